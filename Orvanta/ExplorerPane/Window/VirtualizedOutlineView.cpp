/*
 * Keeps an expandable tree view in step with the workspace model. A sync notes which rows to keep,
 * lets the item model rebuild, reopens the kept folders and then mirrors the model's selection.
 * Folders or a selection whose child lists are not there yet are parked in `pendingExpansion_` and
 * `pendingReveal_` and tried again each time a list lands. `isSyncingSelection_` marks selection
 * changes made by this code, so that only the user's own are queued back to the workspace.
 */
#include "ExplorerPane/Window/VirtualizedOutlineView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"

namespace orvanta::ui {

using duvi::NodeID;

VirtualizedOutlineView::VirtualizedOutlineView(WorkspaceViewModel& vm, QWidget* parent) : ExplorerNodeView(vm, parent) {
    model_ = new OutlineModel(vm_, this);
    view_ = new KeyHandlingOutlineView(this);
    // A double click zooms to the node, so it must not open or close the folder as well.
    view_->setExpandsOnDoubleClick(false);
    // Otherwise the last column would take the free width that `fitNameColumn` gives to the name.
    view_->header()->setStretchLastSection(false);
    // A view has no selection model until it has an item model, so this comes before the
    // connections to it.
    install(view_, QStringLiteral("explorerOutline"), model_, outlineColumns);
    // Width changes of the pane and of the other columns go to the name column.
    view_->viewport()->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionResized, this, [this](int section) {
        // `fitNameColumn` resizes the name column itself; reacting to that section too would make
        // it call itself and would undo a width the user drags.
        if (section != OutlineModel::nameColumn) fitNameColumn();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &VirtualizedOutlineView::userSelectionChanged);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const NodeID id = model_->nodeID(index);
        if (id != duvi::noNode) zoomToFirstOf({id});
    });
    // A path can need several lists, so both kinds of waiting work are tried at each landing and
    // may go on waiting.
    connect(model_, &OutlineModel::childListLanded, this, [this] {
        if (pendingExpansion_) expandKeptFolders();
        if (pendingReveal_) syncSelectionFromModel();
    });
    syncNow();
}

bool VirtualizedOutlineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize) fitNameColumn();
    return ExplorerNodeView::eventFilter(watched, event);
}

void VirtualizedOutlineView::fitNameColumn() {
    QHeaderView* header = view_->header();
    const int available = view_->viewport()->width();
    if (available <= 0 || header->count() != static_cast<int>(outlineColumns.size())) return;
    int others = 0;
    for (int section = 0; section < header->count(); ++section) {
        if (section != OutlineModel::nameColumn && !header->isSectionHidden(section)) others += header->sectionSize(section);
    }
    // The name takes the free width. Where the pane is too narrow for all
    // columns it keeps room to be read (up to its usual width) as long as %
    // and Size stay in view; the columns after Size scroll in from the right.
    const ExplorerColumn& name = outlineColumns[OutlineModel::nameColumn];
    // With a usual name width of 260, a minimum of 120, bar and size columns of 150 together and
    // others of 400 in all: a pane of 700 gives max(300, 260) = 300. A pane of 300 leaves 150
    // beside the leading columns, so the name gets max(-100, 150) = 150 and the rest scrolls.
    const int leading = header->sectionSize(OutlineModel::barColumn) + header->sectionSize(OutlineModel::sizeColumn);
    const int readable = std::min(name.width, std::max(name.minimumWidth, available - leading));
    const int width = std::max(available - others, readable);
    if (header->sectionSize(OutlineModel::nameColumn) != width) header->resizeSection(OutlineModel::nameColumn, width);
}

void VirtualizedOutlineView::syncNow() {
    // Taken before the sync, which may replace both tree and root; identity 0 stands for no tree.
    const std::pair<std::uint64_t, duvi::NodeID> shownRoot{model_->arena() ? model_->arena()->identity() : 0, model_->rootID()};
    // Has to run before the sync too, because it reads the expansion state and current row that a
    // reset throws away.
    std::optional<KeptRows> kept = rowsToKeep();
    const bool wasReset = [this] {
        isSyncingSelection_ = true;
        const bool reset = model_->sync();
        isSyncingSelection_ = false;
        return reset;
    }();
    // Another folder (or tree) starts at its top, whatever the last one showed.
    if (shownRoot != std::pair<std::uint64_t, duvi::NodeID>{model_->arena() ? model_->arena()->identity() : 0, model_->rootID()}) {
        view_->scrollToTop();
    }
    if (wasReset) {
        fitNameColumn();
        // The selection sync at the end parks the reveal anew if it still has to wait.
        pendingReveal_.reset();
        // Without kept rows this also drops folders still waiting from an earlier sync.
        pendingExpansion_ = std::move(kept);
        if (compactShown_ != model_->useCompactFont()) {
            compactShown_ = model_->useCompactFont();
            delegate_->setCompact(compactShown_);
        }
        if (pendingExpansion_) {
            // Copied out first, since `expandKeptFolders` clears the successor and may reset the
            // whole `pendingExpansion_`.
            const std::optional<NodeID> successor = pendingExpansion_->successor;
            expandKeptFolders();
            // The removed current row's successor becomes the selection, as
            // in a file manager; the model's selection shows it in every view.
            if (successor) queueSelectionWrite(vm_, captureNodeTarget(model_->arena(), {*successor}));
        }
    }
    if (!isSyncingSelection_) syncSelectionFromModel();
}

std::optional<VirtualizedOutlineView::KeptRows> VirtualizedOutlineView::rowsToKeep() const {
    const ArenaPointer& tree = model_->arena();
    // Rows carry over only within the same tree and zoom root, and an equal revision means that no
    // edit took place.
    if (!tree || vm_.arena() != tree || vm_.zoomedRootNodeID() != model_->rootID() ||
        vm_.arenaRevision() == model_->shownRevision()) {
        return std::nullopt;
    }
    // The rows still name the nodes as they were listed; the tree already holds the edit.
    const auto live = [&](NodeID id) { return id != duvi::noNode && tree->contains(id) && !tree->node(id).isRemoved; };
    KeptRows kept;
    kept.treeIdentity = tree->identity();
    std::vector<std::pair<std::size_t, NodeID>> byDepth;
    for (const NodeID parent : model_->loadedParents()) {
        // The zoom root has no row of its own to expand.
        if (parent == model_->rootID() || !live(parent)) continue;
        const QModelIndex index = model_->indexOfNode(parent);
        // The number of ancestors serves as depth, so sorting puts a folder with two ancestors
        // before its subfolder with three.
        if (index.isValid() && view_->isExpanded(index)) byDepth.emplace_back(tree->ancestors(parent).size(), parent);
    }
    std::sort(byDepth.begin(), byDepth.end());
    for (const auto& entry : byDepth) kept.expanded.push_back(entry.second);

    // For rows A, B, C, D where B is current and both B and C were removed, the walk down passes C
    // and picks D. Were D removed as well, the walk up would pick A.
    const QModelIndex current = view_->currentIndex();
    const NodeID currentID = model_->nodeID(current);
    if (current.isValid() && currentID != duvi::noNode && !live(currentID)) {
        // The next row still in the tree, else the one before.
        QModelIndex successor = view_->indexBelow(current);
        while (successor.isValid() && !live(model_->nodeID(successor))) successor = view_->indexBelow(successor);
        if (!successor.isValid()) {
            successor = view_->indexAbove(current);
            while (successor.isValid() && !live(model_->nodeID(successor))) successor = view_->indexAbove(successor);
        }
        if (successor.isValid()) kept.successor = model_->nodeID(successor);
    }
    if (kept.expanded.empty() && !kept.successor) return std::nullopt;
    return kept;
}

// Runs once after a reset and again as lists land. Removed folders and those outside the zoom root
// are dropped, ready ones are opened, and the rest wait in their parents-first order.
void VirtualizedOutlineView::expandKeptFolders() {
    const ArenaPointer& tree = model_->arena();
    if (!pendingExpansion_ || !tree || tree->identity() != pendingExpansion_->treeIdentity) {
        pendingExpansion_.reset();
        return;
    }
    std::vector<NodeID> waiting;
    for (const NodeID folder : pendingExpansion_->expanded) {
        if (!tree->contains(folder) || tree->node(folder).isRemoved) continue;
        switch (model_->preparePath(folder)) {
        case OutlineModel::PathState::outside: break;
        case OutlineModel::PathState::pending: waiting.push_back(folder); break;
        case OutlineModel::PathState::ready:
            if (const QModelIndex index = model_->indexOfNode(folder); index.isValid()) view_->expand(index);
            break;
        }
    }
    pendingExpansion_->expanded = std::move(waiting);
    // `syncNow` has already taken the successor; it is used for one selection only.
    pendingExpansion_->successor.reset();
    if (pendingExpansion_->expanded.empty()) pendingExpansion_.reset();
}

// Shows the model's selection in the view without reporting it back. Each return after the flag is
// set has to call `done`, or the user's later selections would be ignored.
void VirtualizedOutlineView::syncSelectionFromModel() {
    const ArenaPointer& tree = model_->arena();
    if (!tree || isSyncingSelection_) return;
    const OptionalNodeID selected = vm_.selectedNodeID();
    pendingReveal_.reset();
    QItemSelectionModel* selection = view_->selectionModel();
    isSyncingSelection_ = true;
    const auto done = [this] { isSyncingSelection_ = false; };
    // The zoom root is not a row, so selecting it shows as no selection.
    if (!selected || *selected == model_->rootID()) {
        if (selection->hasSelection()) selection->clearSelection();
        done();
        return;
    }
    switch (model_->preparePath(*selected)) {
    case OutlineModel::PathState::outside: done(); return;
    case OutlineModel::PathState::pending:
        // Shown once the lists on its way have landed.
        pendingReveal_ = std::make_pair(*selected, tree->identity());
        done();
        return;
    case OutlineModel::PathState::ready: break;
    }
    const std::vector<NodeID> path = tree->ancestors(*selected);
    const auto rootAt = std::find(path.begin(), path.end(), model_->rootID());
    // For a path of root, a, b, c with the zoom root at a, this opens b and stops before c, whose
    // row is selected below without being expanded.
    for (auto step = rootAt + 1; step < path.end() - 1; ++step) {
        const QModelIndex folder = model_->indexOfNode(*step);
        if (folder.isValid() && !view_->isExpanded(folder)) view_->expand(folder);
    }
    const QModelIndex row = model_->indexOfNode(*selected);
    // A row that is already selected is left alone, which keeps a selection of several rows whole
    // and the scroll position where the user put it.
    if (row.isValid() && !selection->isRowSelected(row.row(), row.parent())) {
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view_->scrollTo(row);
    }
    done();
}

void VirtualizedOutlineView::userSelectionChanged() {
    if (isSyncingSelection_) return;
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    // The row selected last, as the current index says; else none.
    QModelIndex chosen = view_->selectionModel()->currentIndex();
    // The current row can be unselected, for instance after a Ctrl-click that takes it out of the
    // selection.
    if (!chosen.isValid() || !view_->selectionModel()->isRowSelected(chosen.row(), chosen.parent())) {
        chosen = rows.isEmpty() ? QModelIndex() : rows.last();
    }
    const NodeID id = model_->nodeID(chosen);
    queueSelectionWrite(vm_, id == duvi::noNode ? ExplorerNodeTarget{} : captureNodeTarget(model_->arena(), {id}));
}

// Returns the selected nodes from top to bottom as shown; the clicked row counts only when the
// selection yields no node.
NodeIDList VirtualizedOutlineView::selectedNodeIDs(const QModelIndex& clicked) const {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // Display order: by the chain of rows from the top level down.
    const auto chain = [](QModelIndex index) {
        // The second child of the first top-level row gives {0, 1}, which sorts after its parent
        // {0} and before the next top-level row {1}.
        std::vector<int> rowsFromTop;
        for (; index.isValid(); index = index.parent()) rowsFromTop.push_back(index.row());
        std::reverse(rowsFromTop.begin(), rowsFromTop.end());
        return rowsFromTop;
    };
    std::vector<std::pair<std::vector<int>, NodeID>> ordered;
    ordered.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& row : rows) ordered.emplace_back(chain(row), model_->nodeID(row));
    std::sort(ordered.begin(), ordered.end());
    NodeIDList ids;
    for (const auto& entry : ordered) {
        if (entry.second != duvi::noNode) ids.push_back(entry.second);
    }
    if (ids.empty() && clicked.isValid() && model_->nodeID(clicked) != duvi::noNode) ids.push_back(model_->nodeID(clicked));
    return ids;
}





} // namespace orvanta::ui
