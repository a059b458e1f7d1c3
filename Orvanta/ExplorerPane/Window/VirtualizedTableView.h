#pragma once
// The explorer's flat or grouped table over the workspace model: a
// `KeyHandlingTableView` (a flat tree view whose group rows span all
// columns) over a `FlatTableModel`. Changes of the workspace model are
// synced a turn of the event loop later; the rows are rebuilt only when
// their signature changed, and the model's selection is then shown. The
// user's selection, double clicks and menu items reach the workspace model
// as queued calls that carry the tree and paths they were made for.
#include <QWidget>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "ExplorerPane/FlatTableModel.h"

class QMenu;

namespace orvanta::ui {

class ExplorerCellDelegate;
class ExplorerHeaderSorting;
class KeyHandlingTableView;

class VirtualizedTableView final : public QWidget {
    Q_OBJECT
public:
    explicit VirtualizedTableView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    void syncNow();

    KeyHandlingTableView* tableView() const { return view_; }
    FlatTableModel& model() const { return *model_; }
    ExplorerHeaderSorting& headerSorting() const { return *headerSorting_; }

    /// The selected node rows in ascending row order, or else the node row at `clicked`.
    NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const;
    /// The node menu for a click at `viewportPos` (nullptr when it would be empty).
    QMenu* makeContextMenu(const QPoint& viewportPos);

    void triggerQuickLook();
    void trashSelected();

private:
    void scheduleSync();
    void syncSelectionFromModel();
    void userSelectionChanged();
    void showContextMenu(const QPoint& viewportPos);

    WorkspaceViewModel& vm_;
    FlatTableModel* model_;
    KeyHandlingTableView* view_;
    ExplorerCellDelegate* delegate_;
    ExplorerHeaderSorting* headerSorting_;
    bool syncQueued_ = false;
    bool isSyncingSelection_ = false;
};

} // namespace orvanta::ui
