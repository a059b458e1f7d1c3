#include "ExplorerPane/Window/VirtualizedTableView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>

#include <algorithm>

#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "Shell/DisplayName.h"
#include "Visualisation/WindowStyle.h"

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
    // Words where the list is empty, centred over the rows' place.
    emptyState_ = new QLabel(view_->viewport());
    emptyState_->setObjectName(QStringLiteral("explorerTableEmptyState"));
    emptyState_->setTextFormat(Qt::PlainText);
    emptyState_->setAlignment(Qt::AlignCenter);
    emptyState_->setWordWrap(true);
    emptyState_->setForegroundRole(QPalette::PlaceholderText);
    emptyState_->setFont(sizedFont(12));
    emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyState_->hide();
    view_->viewport()->installEventFilter(this);
    syncNow();
}

bool VirtualizedTableView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize) {
        emptyState_->setGeometry(view_->viewport()->rect().adjusted(16, 16, -16, -16));
        fitColumns();
    }
    return ExplorerNodeView::eventFilter(watched, event);
}

void VirtualizedTableView::fitColumns() {
    QHeaderView* header = view_->header();
    const int available = view_->viewport()->width();
    if (available <= 0 || header->count() != static_cast<int>(tableColumns.size())) return;
    // The name, the size and the path say most about a match. Each column
    // has its usual width while all fit; where the pane is narrower, the
    // name, the kind and the date shrink in turn (each down to a readable
    // width), and then the kind, the date and the growth step aside, so
    // that the path keeps room at the trailing edge. They come back when
    // the pane is wide enough again. A width the user drags stays until the
    // pane's width changes.
    std::array<int, tableColumns.size()> widths{};
    std::array<bool, tableColumns.size()> hidden{};
    int used = 0;
    for (std::size_t i = 0; i < tableColumns.size(); ++i) {
        widths[i] = tableColumns[i].width;
        if (i != FlatTableModel::pathColumn) used += widths[i];
    }
    int excess = used + pathRoom - available;
    for (const auto& [column, narrowest] : {std::pair{FlatTableModel::nameColumn, 140}, std::pair{FlatTableModel::kindColumn, 96},
                                            std::pair{FlatTableModel::modifiedColumn, 112}}) {
        if (excess <= 0) break;
        const int give = std::min(excess, widths[column] - narrowest);
        widths[column] -= give;
        excess -= give;
    }
    for (const int column : {FlatTableModel::kindColumn, FlatTableModel::modifiedColumn, FlatTableModel::deltaColumn}) {
        if (excess <= 0) break;
        hidden[column] = true;
        excess -= widths[column];
    }
    for (std::size_t i = 0; i < tableColumns.size(); ++i) {
        if (header->isSectionHidden(int(i)) != hidden[i]) header->setSectionHidden(int(i), hidden[i]);
        if (i != FlatTableModel::pathColumn && !hidden[i] && header->sectionSize(int(i)) != widths[i])
            header->resizeSection(int(i), widths[i]);
    }
}

void VirtualizedTableView::syncEmptyState() {
    // Only a list of the tree shown can be empty of matches; before one
    // arrives there is nothing to say.
    const bool empty = model_->arena() && model_->rowCount() == 0;
    if (empty) {
        const QString query = QString::fromStdString(vm_.queryText()).trimmed();
        emptyState_->setText(query.isEmpty() ? QStringLiteral("No files in this folder.")
                                             : QStringLiteral("No items match \u201c") + displayName(query) +
                                                   QStringLiteral("\u201d.\nPress Escape in the search field to clear it."));
    }
    emptyState_->setVisible(empty);
}

void VirtualizedTableView::syncNow() {
    isSyncingSelection_ = true;
    const bool rebuilt = model_->sync();
    isSyncingSelection_ = false;
    if (rebuilt) delegate_->setCompact(model_->useCompactFont());
    syncEmptyState();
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
