/*
 * Turns each command into one or two calls on the workspace model, which is held by reference and
 * so must outlive this object; only the reveal bypasses the model and goes through a replaceable
 * handler.
 */
#include "Shell/Window/WindowActions.h"

#include <QThreadPool>

#include "Platform/PlatformPaths.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

WindowActions::WindowActions(WorkspaceViewModel& vm) : vm_(vm) {
    revealHandler = [](const std::string& path) {
        // The lambda keeps its own copy of the path, because the caller's string may be gone by
        // the time a pool thread runs it.
        QThreadPool::globalInstance()->start([path] { duvi::SafeFileOperations::revealInFinder({path}); });
    };
}

void WindowActions::scanLocation(const std::string& path) { vm_.startScan(path); }

void WindowActions::scanHomeFolder() { scanLocation(duvi::PlatformPaths::homeDirectory()); }

void WindowActions::chooseFolder() { vm_.openFolderPanel(); }

void WindowActions::rescanCurrentRoot() {
    if (vm_.arena()) scanLocation(vm_.arena()->rootPath());
}

void WindowActions::quickSweep() { vm_.openQuickSweep(); }

void WindowActions::whyDiskFull() { vm_.openSystemDataWhyFull(); }

void WindowActions::openDualPane() { vm_.setActiveSection(WorkspaceSection::dualPane); }

void WindowActions::saveSnapshot() { vm_.saveCurrentSnapshot(""); }

void WindowActions::copyMarkdownSummary() { vm_.copyMarkdownSummary(); }

void WindowActions::exportReport(duvi::AuditReportFormat format) { vm_.exportAuditReport(format); }

void WindowActions::openBasket() {
    vm_.setShowCleanupBasketSheet(true);
    vm_.refreshBasketPreflight();
}

void WindowActions::toggleInspector() { vm_.setShowRightInspector(!vm_.showRightInspector()); }

void WindowActions::openFullAccessSettings() { vm_.openFullDuviAccessSettings(); }

void WindowActions::revealInFileManager(const std::string& path) {
    // Calling an empty std::function throws std::bad_function_call, so clearing the handler turns
    // the reveal into a no-op.
    if (revealHandler) revealHandler(path);
}

} // namespace orvanta::ui
