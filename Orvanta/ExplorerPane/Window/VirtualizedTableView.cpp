#include "ExplorerPane/Window/VirtualizedTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "Explorer/QuickLookCoordinator.h"
#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "ExplorerPane/Window/ExplorerHeaderSorting.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"

namespace orvanta::ui {

using duvi::NodeID;

VirtualizedTableView::VirtualizedTableView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    model_ = new FlatTableModel(vm_, this);
    view_ = new KeyHandlingTableView(this);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    delegate_ = configureExplorerView(view_, QStringLiteral("explorerTable"), model_);
    view_->header()->setStretchLastSection(true);
    headerSorting_ = new ExplorerHeaderSorting(vm_, view_->header(), tableColumns);
    column->addWidget(view_);

    view_->onSpacebar = [self = QPointer<VirtualizedTableView>(this)] {
        if (self) self->triggerQuickLook();
    };
    view_->onCommandDelete = [self = QPointer<VirtualizedTableView>(this)] {
        if (self) self->trashSelected();
    };
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VirtualizedTableView::userSelectionChanged);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this] {
        const ExplorerNodeTarget target = captureNodeTarget(model_->arena(), selectedNodeIDs());
        if (target.empty()) return;
        queueTargetedCall(vm_, target, [model = QPointer<WorkspaceViewModel>(&vm_), id = target.ids.front()] {
            if (model) model->zoomIn(id);
        });
    });
    connect(view_, &QWidget::customContextMenuRequested, this, &VirtualizedTableView::showContextMenu);
    connect(&vm_, &WorkspaceViewModel::changed, this, &VirtualizedTableView::scheduleSync);
    syncNow();
}

void VirtualizedTableView::scheduleSync() {
    callOnceLater(this, syncQueued_, [this] { syncNow(); });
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

void VirtualizedTableView::userSelectionChanged() {
    if (isSyncingSelection_) return;
    queueSelectionWrite(vm_, captureNodeTarget(model_->arena(), selectedNodeIDs()));
}

void VirtualizedTableView::triggerQuickLook() {
    if (!model_->arena()) return;
    toggleExplorerPreview(captureNodeTarget(model_->arena(), selectedNodeIDs()));
}

void VirtualizedTableView::trashSelected() {
    queueExplorerAction(vm_, ExplorerMenuAction::trash, captureNodeTarget(model_->arena(), selectedNodeIDs()));
}

QMenu* VirtualizedTableView::makeContextMenu(const QPoint& viewportPos) {
    const ExplorerNodeTarget target = captureNodeTarget(model_->arena(), selectedNodeIDs(view_->indexAt(viewportPos)));
    if (target.empty()) return nullptr;
    return makeExplorerNodeMenu(vm_, target, this);
}

void VirtualizedTableView::showContextMenu(const QPoint& viewportPos) {
    popupNodeMenu(makeContextMenu(viewportPos), view_->viewport(), viewportPos);
}

} // namespace orvanta::ui
