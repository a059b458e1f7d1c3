/*
 * Keeps one column's rows in step with a folder. After `setFolderID`, `sync` compares the current
 * inputs with those of the last build and, if they differ, either sorts the children at once or
 * leaves the rows empty and starts a background sort that ends in `land`. `generation_` ties the
 * two together: `sync` and `release` raise it, and `land` drops a result that carries an older
 * number.
 */
#include "ExplorerPane/MillerColumnModel.h"

#include <algorithm>

#include "ExplorerPane/ChildListSort.h"
#include "Platform/ByteFormat.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

// With the path 0, 3, 7, 9 to a selected file 9 and the zoom root 3, the chain is 3, 7: the part
// above the zoom root is cut off and the file dropped.
std::vector<NodeID> activeColumnChain(const FileTreeArena& tree, NodeID zoomRootID, std::optional<NodeID> selectedID,
                                      bool showPackageContents) {
    const std::vector<NodeID> rootOnly{zoomRootID};
    if (!selectedID || !tree.contains(*selectedID) || tree.node(*selectedID).isRemoved) return rootOnly;
    if (!tree.isDescendant(*selectedID, zoomRootID)) return rootOnly;
    const std::vector<NodeID> path = tree.ancestors(*selectedID);
    const auto rootAt = std::find(path.begin(), path.end(), zoomRootID);
    if (rootAt == path.end()) return rootOnly;
    std::vector<NodeID> chain(rootAt, path.end());
    if (!tree.node(chain.back()).isContainer(showPackageContents)) chain.pop_back();
    // The chain is empty here when the zoom root is itself the selection and not a container.
    return chain.empty() ? rootOnly : chain;
}

// For the chain 3, 7 and the selection 9, column 0 marks 7 and column 1 marks 9.
std::optional<NodeID> highlightedInColumn(const std::vector<NodeID>& chain, std::size_t column, std::optional<NodeID> selectedID) {
    if (column + 1 < chain.size()) return chain[column + 1];
    return selectedID;
}

// Of 200 pixels, 0.5 fills 100, while 0.001 would fill 0.2 and is raised to 2.
double shareBarFillWidth(double fraction, double availableWidth) {
    return std::max(std::clamp(fraction, 0.0, 1.0) * availableWidth, 2.0);
}

MillerColumnModel::MillerColumnModel(WorkspaceViewModel& vm, QObject* parent) : QAbstractListModel(parent), vm_(vm) {}

MillerColumnModel::~MillerColumnModel() {
    stopPendingSort();
    releaseTreeOffGuiThread(arena_);
}

// The stop is only a request, so a sort may still deliver its result; the generation test in
// `land` is what keeps it out.
void MillerColumnModel::stopPendingSort() {
    if (pending_) pending_->request_stop();
    pending_.reset();
}

MillerColumnModel::Inputs MillerColumnModel::currentInputs() const {
    const ArenaPointer& tree = vm_.arena();
    // The values are matched to the fields of `Inputs` by position, so both must keep the same
    // order. Identity 0 stands for no tree.
    return {tree ? tree->identity() : 0, vm_.arenaRevision(), folderID_, vm_.showPackageContents(),
            vm_.sizeMetric(), vm_.sortKey(), vm_.sortAscending()};
}

bool MillerColumnModel::needsSync() const { return !inputs_ || *inputs_ != currentInputs(); }

bool MillerColumnModel::sync() {
    const Inputs inputs = currentInputs();
    if (inputs_ && *inputs_ == inputs) return false;
    const ArenaPointer& tree = vm_.arena();
    beginResetModel();
    // `inputs_` and `generation_` must be set before `startBackgroundSort`, which reads both.
    inputs_ = inputs;
    ++generation_;
    stopPendingSort();
    ids_.clear();
    if (arena_ != tree) releaseTreeOffGuiThread(arena_);
    arena_ = tree;
    scale_ = 1;
    // The floor of 1 keeps the share in `data` from dividing by zero for a folder of size 0.
    if (arena_ && arena_->contains(folderID_)) scale_ = std::max<std::int64_t>(arena_->node(folderID_).size(inputs.metric), 1);
    if (arena_ && hasMoreChildrenThan(*arena_, folderID_, backgroundSortThreshold)) {
        startBackgroundSort();
    } else if (arena_) {
        ids_ = ExplorerGroupingAndSorting::sort(arena_->children(folderID_, inputs.showPackageContents), *arena_,
                                                inputs.sortKey, inputs.sortAscending, false);
        // The cut comes after the sort, so the rows kept are the first of the whole folder in sort
        // order.
        if (ids_.size() > rowLimit) ids_.resize(rowLimit);
        ++rowListsMade_;
    }
    endResetModel();
    return true;
}

void MillerColumnModel::release() {
    if (!inputs_ && !arena_) return;
    beginResetModel();
    inputs_.reset();
    // Raised here too, so that a sort started before the release cannot land after a later `sync`
    // has taken up the same tree again.
    ++generation_;
    stopPendingSort();
    ids_.clear();
    releaseTreeOffGuiThread(arena_);
    scale_ = 1;
    endResetModel();
}

void MillerColumnModel::startBackgroundSort() {
    std::stop_source stop;
    // Copies of a stop source share one state, so a request through `pending_` reaches the running
    // sort.
    pending_ = stop;
    const std::uint64_t generation = generation_;
    startChildListSort<std::vector<NodeID>>(
        vm_, stop, {arena_, folderID_, inputs_->showPackageContents, inputs_->sortKey, inputs_->sortAscending}, this,
        [](std::vector<NodeID>&& sorted, std::stop_token) {
            if (sorted.size() > rowLimit) sorted.resize(rowLimit);
            return std::make_shared<std::vector<NodeID>>(std::move(sorted));
        },
        [this, generation](std::shared_ptr<std::vector<NodeID>> ids, std::uint64_t identity, std::uint64_t revision) {
            land(generation, identity, revision, std::move(ids));
        });
}

void MillerColumnModel::land(std::uint64_t generation, std::uint64_t identity, std::uint64_t revision,
                             std::shared_ptr<std::vector<NodeID>> ids) {
    // A result of generation 5 is dropped once a `sync` has made it 6. This test precedes the
    // reset of `pending_`, which may by then belong to the newer sort.
    if (generation != generation_ || !arena_ || arena_->identity() != identity) return;
    pending_.reset();
    // The generation stays the same, so the repeated sort can land by the same test.
    if (arena_->revision() != revision) {
        // The tree was edited while the sort ran: sort it again.
        startBackgroundSort();
        return;
    }
    beginResetModel();
    ids_ = std::move(*ids);
    ++rowListsMade_;
    endResetModel();
    // Sent after the reset has ended, so receivers already find the new rows.
    emit sortLanded();
}

void MillerColumnModel::setHighlightedID(std::optional<NodeID> id) {
    if (highlightedID_ == id) return;
    const std::optional<NodeID> previous = highlightedID_;
    // Set before the two notices, so that a view repainting the previous row reads it as no longer
    // highlighted.
    highlightedID_ = id;
    notifyRowOf(previous);
    notifyRowOf(id);
}

void MillerColumnModel::notifyRowOf(std::optional<NodeID> id) {
    if (!id) return;
    const int row = rowOfNode(*id);
    if (row >= 0) emit dataChanged(index(row), index(row), {millerHighlightedRole});
}

int MillerColumnModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

NodeID MillerColumnModel::nodeAtRow(int row) const {
    return row >= 0 && row < static_cast<int>(ids_.size()) ? ids_[static_cast<std::size_t>(row)] : noNode;
}

// A linear search, bounded by `rowLimit` ids.
int MillerColumnModel::rowOfNode(NodeID nodeID) const {
    const auto found = std::find(ids_.begin(), ids_.end(), nodeID);
    return found == ids_.end() ? -1 : static_cast<int>(found - ids_.begin());
}

QString MillerColumnModel::folderName() const {
    return arena_ ? displayName(arena_->rawName(folderID_)) : QString();
}

QString MillerColumnModel::folderSizeText() const {
    if (!arena_ || !arena_->contains(folderID_) || !inputs_) return {};
    return treeText(ByteFormat::string(arena_->node(folderID_).size(inputs_->metric)));
}

QVariant MillerColumnModel::data(const QModelIndex& index, int role) const {
    const NodeID id = nodeAtRow(index.isValid() ? index.row() : -1);
    if (id == noNode || !arena_ || !arena_->contains(id) || !inputs_) return {};
    const FileNode& node = arena_->node(id);
    switch (role) {
    case Qt::DisplayRole: return displayName(arena_->rawName(id));
    case cellNodeIDRole: return QVariant::fromValue(id);
    // The folder symbol goes by the directory flag alone: packages show it too.
    case cellIsFolderRole: return node.isDirectory();
    case millerShareRole:
        // A size of 250 in a folder of 1000 gives 0.25. `scale_` dates from the last `sync` while
        // the node is read now, so the clamp holds the share at 1 if the node has outgrown it.
        return std::clamp(static_cast<double>(node.size(inputs_->metric)) / static_cast<double>(scale_), 0.0, 1.0);
    case millerSizeTextRole: return treeText(ByteFormat::string(node.size(inputs_->metric)));
    case millerHighlightedRole: return highlightedID_ == id;
    }
    return {};
}

// Rows are enabled but not selectable; the mark comes from `setHighlightedID`, not from a view's
// selection.
Qt::ItemFlags MillerColumnModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace orvanta
