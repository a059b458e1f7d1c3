#pragma once
// What the explorer's outline and table share: the item view with the two
// keys and the node menu, the header sorting, a sync with the workspace
// model a turn of the event loop after its changes (many changes, one
// sync), and the row actions on the nodes the view's selection names.
#include <QWidget>

#include <span>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "ExplorerPane/OutlineModel.h"

class QAbstractItemModel;
class QMenu;

namespace orvanta::ui {

class ExplorerCellDelegate;
class ExplorerHeaderSorting;
class KeyHandlingTreeView;

class ExplorerNodeView : public QWidget {
    Q_OBJECT
public:
    /// Syncs with the workspace model now (it also happens a turn after each change).
    virtual void syncNow() = 0;
    /// The nodes the row actions work on: the selected rows in display
    /// order, or else the row at `clicked`.
    virtual NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const = 0;

    /// The node menu for a click at `viewportPos` (nullptr when no node is under it or selected).
    QMenu* makeContextMenu(const QPoint& viewportPos);
    /// Space: the preview of the nodes acted on opens, or closes when open.
    void triggerQuickLook();
    /// Delete, Ctrl+Backspace and "Move to Trash": the nodes acted on go to
    /// the model's Trash flow (the application's menu item finds it by name).
    Q_INVOKABLE void trashSelected();
    /// Enter: one selected folder opens (the zoom moves into it); a file or
    /// several rows do nothing.
    void openSelectedFolder();

    ExplorerHeaderSorting& headerSorting() const { return *headerSorting_; }

protected:
    ExplorerNodeView(WorkspaceViewModel& vm, QWidget* parent);
    /// The tree the rows belong to (none while there are no rows of a tree).
    virtual const ArenaPointer& shownTree() const = 0;
    /// Adds `view` over `model` with the shared settings, the header sorting
    /// of `columns`, the keys and the node menu, and follows the model's changes.
    void install(KeyHandlingTreeView* view, const QString& name, QAbstractItemModel* model, std::span<const ExplorerColumn> columns);
    /// A queued zoom to the first of `ids`, while they still name what was shown.
    void zoomToFirstOf(const NodeIDList& ids);

    WorkspaceViewModel& vm_;
    ExplorerCellDelegate* delegate_ = nullptr;
    ExplorerHeaderSorting* headerSorting_ = nullptr;
    bool isSyncingSelection_ = false;

private:
    KeyHandlingTreeView* itemView_ = nullptr;
    bool syncQueued_ = false;
};

} // namespace orvanta::ui
