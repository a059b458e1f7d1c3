#pragma once
// The explorer's flat or grouped table over the workspace model: a
// `KeyHandlingTableView` (a flat tree view whose group rows span all
// columns) over a `FlatTableModel`. Each sync rebuilds the rows only when
// their signature changed, then shows the model's selection. The user's
// selection, double clicks and menu items reach the workspace model as
// queued calls that carry the tree and paths they were made for. An empty
// list says so in words, and the columns give way so that the path column
// starts in view.
#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPane/Window/ExplorerNodeView.h"

class QLabel;

namespace orvanta::ui {

class KeyHandlingTableView;

class VirtualizedTableView final : public ExplorerNodeView {
    Q_OBJECT
public:
    explicit VirtualizedTableView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    void syncNow() override;
    /// The selected node rows in ascending row order, or else the node row at `clicked`.
    NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const override;

    /// The width the path column keeps in view before the others shrink.
    static constexpr int pathRoom = 180;

    KeyHandlingTableView* tableView() const { return view_; }
    QLabel* emptyState() const { return emptyState_; }
    FlatTableModel& model() const { return *model_; }

protected:
    const ArenaPointer& shownTree() const override { return model_->arena(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncSelectionFromModel();
    void syncEmptyState();
    /// Sets the widths of the columns before the path for the view's width.
    void fitColumns();

    FlatTableModel* model_;
    KeyHandlingTableView* view_;
    QLabel* emptyState_;
};

} // namespace orvanta::ui
