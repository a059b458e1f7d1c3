#pragma once
// What the main window's controls do. The toolbar, the dashboard, the banners
// and the menus share these, so one control and its twin elsewhere always act
// alike. Each call changes the workspace model or starts one of its
// operations and returns at once.
#include <functional>
#include <string>

#include "Audit/AuditReportFormat.h"

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class WindowActions {
public:
    explicit WindowActions(WorkspaceViewModel& vm);

    /// Scans a folder or volume afresh: no zoom or selection to restore, no snapshot note.
    void scanLocation(const std::string& path);
    void scanHomeFolder();
    void chooseFolder();
    /// Scans the current tree's root again; nothing without a tree.
    void rescanCurrentRoot();
    /// Shows the sweep sheet and starts a sweep unless one is running.
    void quickSweep();
    /// Opens the System Data inspection in the "Leaks & Hygiene" section.
    void whyDiskFull();
    void openDualPane();
    void saveSnapshot();
    void copyMarkdownSummary();
    void exportReport(duvi::AuditReportFormat format);
    /// Opens the basket sheet at once; its pre-flight result follows.
    void openBasket();
    void toggleInspector();
    void openFullAccessSettings();
    /// Shows the file manager with `path` selected, off the GUI thread (the
    /// file manager's D-Bus service may be slow to answer).
    void revealInFileManager(const std::string& path);

    /// Replaces the reveal (tests record the path instead).
    std::function<void(const std::string& path)> revealHandler;

    WorkspaceViewModel& model() const { return vm_; }

private:
    WorkspaceViewModel& vm_;
};

} // namespace orvanta::ui
