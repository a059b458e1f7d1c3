#include "ExplorerPane/Window/VirtualizedTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"

namespace orvanta::ui {

using duvi::NodeID;

VirtualizedTableView::VirtualizedTableView(WorkspaceViewModel& vm, QWidget* parent) : ExplorerNodeView(vm, parent) {
    model_ = new FlatTableModel(vm_, this);
    view_ = new KeyHandlingTableView(this);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->header()->setStretchLastSection(true);
    install(view_, QStringLiteral("explorerTable"), model_, tableColumns);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!isSyncingSelection_) queueSelectionWrite(vm_, captureNodeTarget(model_->arena(), selectedNodeIDs()));
    });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this] { zoomToFirstOf(selectedNodeIDs()); });
    syncNow();
}

void VirtualizedTableView::syncNow() {
    isSyncingSelection_ = true;
    const bool rebuilt = model_->sync();
    isSyncingSelection_ = false;
    if (rebuilt) delegate_->setCompact(model_->useCompactFont());
    syncSelectionFromModel();
}

void VirtualizedTableView::syncSelectionFromModel() {
    if (isSyncingSelection_ || !vm_.selectedNodeID()) return;
    const int row = model_->rowOfNode(*vm_.selectedNodeID());
    if (row < 0) return;
    QItemSelectionModel* selection = view_->selectionModel();
    if (selection->isRowSelected(row, {})) return;
    isSyncingSelection_ = true;
    const QModelIndex index = model_->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(index);
    isSyncingSelection_ = false;
}

NodeIDList VirtualizedTableView::selectedNodeIDs(const QModelIndex& clicked) const {
    std::vector<int> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    NodeIDList ids;
    for (const int row : rows) {
        const NodeID id = model_->nodeAtRow(row);
        if (id != duvi::noNode) ids.push_back(id);
    }
    if (ids.empty() && clicked.isValid()) {
        const NodeID id = model_->nodeAtRow(clicked.row());
        if (id != duvi::noNode) ids.push_back(id);
    }
    return ids;
}






} // namespace orvanta::ui
