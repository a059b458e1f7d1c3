#pragma once
// The explorer's node menu and what its items do. Every item acts on the
// nodes captured when the menu opened (`ExplorerNodeTarget`), a turn of the
// event loop after it was chosen, and only while the workspace model still
// holds their tree and each node still has the path that was shown; else
// nothing happens and the banner says the action was skipped. The menu's
// own event loop may see a scan install a new tree meanwhile.
#include <QMenu>

#include "ExplorerPane/ExplorerNodeTarget.h"

namespace orvanta::ui {

/// A new menu for the target (empty for no ids), its items wired to `queueExplorerAction`.
QMenu* makeExplorerNodeMenu(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, QWidget* parent);

/// The Miller columns' row menu for the target's one node, wired the same way.
QMenu* makeMillerNodeMenu(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, QWidget* parent);

/// Runs `action` on the target a turn of the event loop later, after checking it is still current.
void queueExplorerAction(WorkspaceViewModel& vm, ExplorerMenuAction action, const ExplorerNodeTarget& target);

/// Runs `body` a turn of the event loop later while the target is still
/// current; otherwise posts the skipped-action banner.
void queueTargetedCall(WorkspaceViewModel& vm, const ExplorerNodeTarget& target, std::function<void()> body);

/// Makes the target's first id the model's selection (none for an empty
/// target) and hands all its paths to the preview, a turn later and only
/// while the target is current.
void queueSelectionWrite(WorkspaceViewModel& vm, const ExplorerNodeTarget& target);

/// Shows a node menu (deleted when closed) at a point of `viewport`; nothing for no menu.
void popupNodeMenu(QMenu* menu, QWidget* viewport, const QPoint& viewportPos);

/// Calls `body` a turn of the event loop later, once however often it is
/// asked before then (`queued` remembers that a call waits).
void callOnceLater(QObject* context, bool& queued, std::function<void()> body);

/// The preview of the target's paths (the preview window opens, or closes when open).
void toggleExplorerPreview(const ExplorerNodeTarget& target);

} // namespace orvanta::ui
