/*
 * Runs menu commands and selection changes on the workspace model from the event loop rather than
 * inside the handler that asked for them. A menu item calls queueExplorerAction, which goes
 * through queueTargetedCall; when its turn comes, the target is checked against the model, and
 * perform acts only if it is still current. Selecting a node takes the same path. The queued calls
 * hold copies of the target, so they do not depend on the menu or view it came from. callOnceLater
 * is a separate helper that merges repeated requests into one call.
 */
#include "ExplorerPane/Window/ExplorerNodeActions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>

#include "Explorer/QuickLookCoordinator.h"
#include "Explorer/Window/DesktopServices.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

// Needs at least one id and one path, as front() on an empty list is undefined;
// queueExplorerAction turns empty targets away. Commands for one node take the first entry, the
// others the whole list.
void perform(WorkspaceViewModel& vm, ExplorerMenuAction action, const ExplorerNodeTarget& target) {
    const duvi::NodeID first = target.ids.front();
    const std::string& firstPath = target.paths.front();
    switch (action) {
    case ExplorerMenuAction::zoom: vm.zoomIn(first); break;
    case ExplorerMenuAction::refreshSelection:
        vm.setSelectedNodeID(first);
        vm.refreshSelection();
        break;
    case ExplorerMenuAction::quickLook: toggleExplorerPreview(target); break;
    case ExplorerMenuAction::reveal:
        if (DesktopServices::current().reveal) DesktopServices::current().reveal(target.paths);
        break;
    case ExplorerMenuAction::open:
        if (DesktopServices::current().open) DesktopServices::current().open(firstPath);
        break;
    case ExplorerMenuAction::terminal: {
        // A folder opens in itself, a file in its folder; the start may wait, so it runs on a worker.
        const std::string argument = terminalArgument(*vm.arena(), first, firstPath);
        // The argument is worked out before the worker starts, which gets a copied string and does
        // not touch the model.
        QThreadPool::globalInstance()->start([argument] { duvi::SafeFileOperations::openInTerminal(argument); });
        break;
    }
    case ExplorerMenuAction::copyPath:
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(copiedPathsText(target));
        break;
    case ExplorerMenuAction::batchRename: vm.openBatchRename(target.ids); break;
    case ExplorerMenuAction::toggleSacred: vm.toggleUserProtectedPath(firstPath); break;
    case ExplorerMenuAction::relocate: vm.openRelocateSheet(first); break;
    case ExplorerMenuAction::cloudEvict: vm.evictCloudNodes(target.ids); break;
    case ExplorerMenuAction::stage: vm.stageManyInBasket(target.ids); break;
    case ExplorerMenuAction::trash: vm.moveNodesToTrash(target.ids); break;
    }
}

} // namespace

void toggleExplorerPreview(const ExplorerNodeTarget& target) {
    if (target.empty()) return;
    QuickLookCoordinator::shared().togglePreview(target.paths);
}

void queueTargetedCall(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, std::function<void()> body) {
    QPointer<WorkspaceViewModel> model(&vm);
    QMetaObject::invokeMethod(
        &vm,
        [model, target, body = std::move(body)] {
            if (!model) return;
            // The nodes may have changed between the request and this call; a stale target gets
            // the banner and body does not run.
            if (!isNodeTargetCurrent(*model, target)) {
                model->postProblemBanner(MetalTreemapView::actionSkippedMessage);
                return;
            }
            body();
        },
        Qt::QueuedConnection);
}

void queueExplorerAction(WorkspaceViewModel& vm, ExplorerMenuAction action, const ExplorerNodeTarget& target) {
    if (target.empty()) return;
    QPointer<WorkspaceViewModel> model(&vm);
    queueTargetedCall(vm, target, [model, action, target] {
        if (model) perform(*model, action, target);
    });
}

void queueSelectionWrite(WorkspaceViewModel& vm, const ExplorerNodeTarget& target) {
    QPointer<WorkspaceViewModel> model(&vm);
    // With no target there is no node to check, so clearing the selection skips the test for a
    // current target.
    if (target.empty()) {
        QMetaObject::invokeMethod(
            &vm, [model] { if (model) model->setSelectedNodeID(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    queueTargetedCall(vm, target, [model, target] {
        if (!model) return;
        model->setSelectedNodeID(target.ids.front());
        QuickLookCoordinator::shared().updateSelection(target.paths);
    });
}

void popupNodeMenu(QMenu* menu, QWidget* viewport, const QPoint& viewportPos) {
    if (!menu) return;
    // popup returns at once, while the menu is still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport->mapToGlobal(viewportPos));
}

// The flag is held by reference, so it must live at least as long as context; Qt drops the posted
// call if context is destroyed first.
void callOnceLater(QObject* context, bool& queued, std::function<void()> body) {
    if (queued) return;
    queued = true;
    QMetaObject::invokeMethod(
        context,
        [&queued, body = std::move(body)] {
            // Cleared before body runs, so a request made during body queues another call instead
            // of being lost.
            queued = false;
            body();
        },
        Qt::QueuedConnection);
}

namespace {

QMenu* menuOf(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, const std::vector<ExplorerMenuEntry>& entries,
              QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("explorerNodeMenu"));
    for (const ExplorerMenuEntry& entry : entries) {
        if (entry.separatorBefore) menu->addSeparator();
        QAction* item = menu->addAction(menuTitle(entry.title));
        item->setProperty("explorerAction", static_cast<int>(entry.action));
        const ExplorerMenuAction action = entry.action;
        // vm is held by reference and must outlive the menu. The action is posted to vm, not to
        // the menu, so it can still run after the menu has deleted itself.
        QObject::connect(item, &QAction::triggered, menu, [&vm, action, target] { queueExplorerAction(vm, action, target); });
    }
    return menu;
}

} // namespace

QMenu* makeExplorerNodeMenu(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, QWidget* parent) {
    // The outline's and the table's menus offer no eviction: nothing counts as evictable.
    return menuOf(vm, target, explorerMenuEntries(vm, target, false, {}), parent);
}

QMenu* makeMillerNodeMenu(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, QWidget* parent) {
    // Unlike in the other menu, eviction can be offered here: a path is tested together with the
    // store of protected paths.
    const auto evictable = [&vm](const std::string& path) {
        return duvi::SafeFileOperations::isEvictableCloudItem(path, vm.protectedPathsStore());
    };
    return menuOf(vm, target, millerMenuEntries(vm, target, evictable), parent);
}

} // namespace orvanta::ui
