#pragma once
// The explorer's flat or grouped table over the workspace model: a
// `KeyHandlingTableView` (a flat tree view whose group rows span all
// columns) over a `FlatTableModel`. Each sync rebuilds the rows only when
// their signature changed, then shows the model's selection. The user's
// selection, double clicks and menu items reach the workspace model as
// queued calls that carry the tree and paths they were made for.
#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPane/Window/ExplorerNodeView.h"

namespace orvanta::ui {

class KeyHandlingTableView;

class VirtualizedTableView final : public ExplorerNodeView {
    Q_OBJECT
public:
    explicit VirtualizedTableView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    void syncNow() override;
    /// The selected node rows in ascending row order, or else the node row at `clicked`.
    NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const override;

    KeyHandlingTableView* tableView() const { return view_; }
    FlatTableModel& model() const { return *model_; }

protected:
    const ArenaPointer& shownTree() const override { return model_->arena(); }

private:
    void syncSelectionFromModel();

    FlatTableModel* model_;
    KeyHandlingTableView* view_;
};

} // namespace orvanta::ui
