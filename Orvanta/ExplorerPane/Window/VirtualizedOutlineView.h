#pragma once
// The explorer's outline over the workspace model: a `KeyHandlingOutlineView`
// over an `OutlineModel`. Every change of the workspace model is synced a
// turn of the event loop later (many changes, one sync): the item model
// resets only when its reload signature changed, and the model's selection
// is then shown, expanding the folders on its way (waiting for the lists
// that are still being sorted). The user's selection, double clicks and menu
// items reach the workspace model as queued calls that carry the tree and
// paths they were made for.
#include <QWidget>

#include <optional>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "ExplorerPane/OutlineModel.h"

class QMenu;

namespace orvanta::ui {

class ExplorerCellDelegate;
class ExplorerHeaderSorting;
class KeyHandlingOutlineView;

class VirtualizedOutlineView final : public QWidget {
    Q_OBJECT
public:
    explicit VirtualizedOutlineView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// Syncs with the workspace model now (it also happens a turn after each change).
    void syncNow();

    KeyHandlingOutlineView* treeView() const { return view_; }
    OutlineModel& model() const { return *model_; }
    ExplorerHeaderSorting& headerSorting() const { return *headerSorting_; }

    /// The nodes the row actions work on: the selected rows in display
    /// order, or else the row at `clicked`.
    NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const;
    /// The node menu for a click at `viewportPos` (nullptr when no node is under it or selected).
    QMenu* makeContextMenu(const QPoint& viewportPos);

    void triggerQuickLook();
    void trashSelectedRows();

private:
    void scheduleSync();
    void syncSelectionFromModel();
    void userSelectionChanged();
    void showContextMenu(const QPoint& viewportPos);

    WorkspaceViewModel& vm_;
    OutlineModel* model_;
    KeyHandlingOutlineView* view_;
    ExplorerCellDelegate* delegate_;
    ExplorerHeaderSorting* headerSorting_;
    bool syncQueued_ = false;
    bool isSyncingSelection_ = false;
    bool compactShown_ = false;
    /// A selection waiting for a list on its path: the node and its tree.
    std::optional<std::pair<duvi::NodeID, std::uint64_t>> pendingReveal_;
};

} // namespace orvanta::ui
