/*
 * Feeds a Qt tree view from a node tree, building a folder's sorted child list only once its rows
 * are asked for. `rowCount()`, `fetchMore()` and `preparePath()` go through `obtainList()`, which
 * either sorts on the spot or starts a pool sort that comes back through `landList()`. `index()`,
 * `indexOfNode()` and `parent()` only read lists already held in `lists_`. All of them work on the
 * state copied by the last `sync()`, so no rows exist before its first call. `pending_` marks
 * sorts under way, and `generation_` tells a landing whether it still belongs to the current
 * state.
 */
#include "ExplorerPane/OutlineModel.h"

#include <cstring>

#include "ExplorerPane/ChildListSort.h"
#include "Platform/ByteFormat.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

// Compares by content, so `identifier` must be a non-null C string. Only the size column's key
// depends on `metric`; "bar", "kind" and unknown identifiers fall through to no key.
std::optional<ExplorerSortKey> sortKeyForColumn(const char* identifier, SizeMetric metric) {
    const auto is = [identifier](const char* name) { return std::strcmp(identifier, name) == 0; };
    if (is("name")) return ExplorerSortKey::name;
    if (is("size")) return sizeSortKey(metric);
    if (is("delta")) return ExplorerSortKey::growthDelta;
    if (is("items")) return ExplorerSortKey::fileCount;
    if (is("modified")) return ExplorerSortKey::modifiedDate;
    return std::nullopt;
}

// `arena_` stays null until the first `sync()`, and the accessors answer a null tree with no rows
// and no data.
OutlineModel::OutlineModel(WorkspaceViewModel& vm, QObject* parent) : QAbstractItemModel(parent), vm_(vm) {}

OutlineModel::~OutlineModel() {
    dropPendingSorts();
    releaseTreeOffGuiThread(arena_);
}

// Compares a snapshot of the workspace state with the one taken at the last reset. The lists are
// not rebuilt here: they are dropped, and made again as the view asks for rows.
bool OutlineModel::sync() {
    const ArenaPointer& tree = vm_.arena();
    // A missing tree counts as identity 0, so losing or gaining a tree changes the signature too.
    const Signature signature{vm_.arenaRevision(), tree ? tree->identity() : 0, vm_.zoomedRootNodeID(),
                              vm_.showPackageContents(), vm_.sizeMetric(), vm_.sortKey(), vm_.sortAscending(),
                              vm_.useCompactFont()};
    if (lastSignature_ && *lastSignature_ == signature) return false;
    beginResetModel();
    lastSignature_ = signature;
    // A stop request cannot call back a result already on its way. The new number makes
    // `landList()` ignore it.
    ++generation_;
    dropPendingSorts();
    // Points into a list owned by `lists_`, so it must be forgotten before the map is cleared.
    lastList_ = nullptr;
    lists_.clear();
    rowCaches_.clear();
    // A revision or setting change can keep the same tree; the old pointer is given up only when
    // another tree replaces it.
    if (arena_ != tree) releaseTreeOffGuiThread(arena_);
    arena_ = tree;
    rootID_ = signature.rootID;
    showPackageContents_ = signature.showPackageContents;
    sizeMetric_ = signature.metric;
    sortKey_ = signature.sortKey;
    sortAscending_ = signature.sortAscending;
    useCompactFont_ = signature.useCompactFont;
    endResetModel();
    return true;
}

// Only asks the sorts to stop and does not wait for them. Clearing the map lets the same parents
// be requested again.
void OutlineModel::dropPendingSorts() {
    for (auto& [parentID, stop] : pending_) stop.request_stop();
    pending_.clear();
}

NodeID OutlineModel::nodeID(const QModelIndex& index) const {
    return index.isValid() ? static_cast<NodeID>(index.internalId()) : noNode;
}

// Qt's invalid index stands for the invisible top level, which here is the zoom root.
NodeID OutlineModel::parentIDOf(const QModelIndex& parent) const { return parent.isValid() ? nodeID(parent) : rootID_; }

// Never builds anything. Only hits are remembered: a miss must be looked up again, because the
// list may be made or land later.
const OutlineModel::ChildList* OutlineModel::loadedList(NodeID parentID) const {
    // The view asks for the rows of one parent many times in a row.
    if (lastList_ && lastListParent_ == parentID) return lastList_;
    const auto found = lists_.find(parentID);
    if (found == lists_.end()) return nullptr;
    lastListParent_ = parentID;
    lastList_ = found->second.get();
    return lastList_;
}

// Returns nullptr both for a parent that cannot be listed and for one whose sort is under way;
// `preparePath()` tells the two apart through `pending_`. The check of `pending_` also keeps
// repeated row counts from starting a second sort of the same folder.
const OutlineModel::ChildList* OutlineModel::obtainList(NodeID parentID) const {
    if (const ChildList* list = loadedList(parentID)) return list;
    if (!arena_ || !arena_->contains(parentID) || pending_.contains(parentID)) return nullptr;
    const FileNode& parent = arena_->node(parentID);
    if (parent.isRemoved || !parent.isContainer(showPackageContents_)) return nullptr;
    ++listsRequested_;
    // A huge folder is listed on the pool.
    if (hasMoreChildrenThan(*arena_, parentID, backgroundSortThreshold)) {
        // The caller sees no rows for now. `landList()` inserts them later.
        startBackgroundSort(parentID);
        return nullptr;
    }
    auto list = std::make_unique<ChildList>();
    list->ids = ExplorerGroupingAndSorting::sort(arena_->children(parentID, showPackageContents_), *arena_, sortKey_,
                                                 sortAscending_, false);
    // `rowOf` is the inverse of `ids`: for ids 7, 3, 9 it holds 7 at 0, 3 at 1 and 9 at 2.
    // `indexOfNode()` relies on the two agreeing.
    list->rowOf.reserve(list->ids.size());
    for (std::size_t row = 0; row < list->ids.size(); ++row) list->rowOf.emplace(list->ids[row], static_cast<int>(row));
    // The map owns the list through a pointer, so the returned address survives a rehash when
    // other lists are added.
    return lists_.emplace(parentID, std::move(list)).first->second.get();
}

// Const because `rowCount()` leads here; it changes only mutable members itself.
void OutlineModel::startBackgroundSort(NodeID parentID) const {
    std::stop_source stop;
    // Copies of a stop source share one state, so a stop requested through the map reaches the
    // running job. Registering before the start means the parent already counts as pending when
    // the job begins.
    pending_.emplace(parentID, stop);
    // The landing inserts rows and emits a signal, which need a non-const model.
    auto* self = const_cast<OutlineModel*>(this);
    // Captured by value, so the landing can compare the generation at the start with the current
    // one.
    const std::uint64_t generation = generation_;
    startChildListSort<ChildList>(
        vm_, stop, {arena_, parentID, showPackageContents_, sortKey_, sortAscending_}, self,
        [](std::vector<NodeID>&& ids, std::stop_token token) -> std::shared_ptr<ChildList> {
            auto list = std::make_shared<ChildList>();
            list->ids = std::move(ids);
            list->rowOf.reserve(list->ids.size());
            for (std::size_t row = 0; row < list->ids.size(); ++row) {
                // Looks for a stop at rows 0, 65536, 131072 and so on, which keeps the check cheap
                // yet lets a huge list be abandoned midway.
                if ((row & 0xFFFF) == 0 && token.stop_requested()) return nullptr;
                list->rowOf.emplace(list->ids[row], static_cast<int>(row));
            }
            return list;
        },
        [self, parentID, generation](std::shared_ptr<ChildList> list, std::uint64_t identity, std::uint64_t revision) {
            self->landList(parentID, generation, identity, revision, std::move(list));
        });
}

// Takes over a finished background list. A result is dropped when the model was reset since the
// start or shows another tree, and is sorted again when only the revision differs.
void OutlineModel::landList(NodeID parentID, std::uint64_t generation, std::uint64_t identity, std::uint64_t revision,
                            std::shared_ptr<ChildList> list) {
    if (generation != generation_ || !arena_ || arena_->identity() != identity) return;
    if (arena_->revision() != revision) {
        // The tree was edited while the sort ran: sort it again.
        pending_.erase(parentID);
        // The old entry had to go first: `emplace` leaves an existing key alone, so the new stop
        // source would not have been stored.
        startBackgroundSort(parentID);
        return;
    }
    // The invalid index is right for the zoom root, but for any other parent it means that the
    // parent has no index at present, for example because its own parent's list is not loaded.
    // Then the list is stored without announcing rows. An empty list is not announced either, as
    // its range would be 0 to -1; 5000 children are announced as 0 to 4999.
    const QModelIndex parent = parentID == rootID_ ? QModelIndex() : indexOfNode(parentID);
    const bool announced = parentID == rootID_ || parent.isValid();
    const int count = static_cast<int>(list->ids.size());
    // The sort stays pending until the insertion has begun: the view counts
    // the parent's rows inside beginInsertRows, and must find none there and
    // start no second sort, whose landing would announce the rows again.
    if (announced && count > 0) beginInsertRows(parent, 0, count - 1);
    pending_.erase(parentID);
    // The assignment below may free a list this pointer refers to.
    lastList_ = nullptr;
    lists_[parentID] = std::make_unique<ChildList>(std::move(*list));
    if (announced && count > 0) endInsertRows();
    // Emitted after the insertion has ended, so a receiver can already look up the new rows.
    emit childListLanded(parentID);
}

// The order is that of the hash map, thus unspecified, and parents still being sorted are left
// out.
std::vector<NodeID> OutlineModel::loadedParents() const {
    std::vector<NodeID> parents;
    parents.reserve(lists_.size());
    for (const auto& entry : lists_) parents.push_back(entry.first);
    return parents;
}

// Reads loaded lists only, so asking for an index never starts a sort. The zoom root has no index,
// since it is the invisible top level.
QModelIndex OutlineModel::indexOfNode(NodeID id) const {
    if (!arena_ || !arena_->contains(id) || id == rootID_) return {};
    const ChildList* list = loadedList(arena_->node(id).parentID);
    if (!list) return {};
    const auto row = list->rowOf.find(id);
    if (row == list->rowOf.end()) return {};
    return createIndex(row->second, 0, static_cast<quintptr>(id));
}

// Stops at the first list that is not available, so deeper sorts are not started yet. After a
// `pending` answer the caller has to ask again once that list has landed.
OutlineModel::PathState OutlineModel::preparePath(NodeID id) {
    if (!arena_ || !arena_->contains(id) || id == rootID_ || !arena_->isDescendant(id, rootID_)) return PathState::outside;
    const std::vector<NodeID> path = arena_->ancestors(id);
    // The path runs from the top down to the node itself. With path 0, 4, 9, 12 and zoom root 4,
    // the loop obtains the lists of 4 and 9 and leaves out 12, the node.
    const auto rootAt = std::find(path.begin(), path.end(), rootID_);
    if (rootAt == path.end()) return PathState::outside;
    // Every list from the root down to the node's parent.
    for (auto parent = rootAt; parent + 1 != path.end(); ++parent) {
        if (!obtainList(*parent)) return pending_.contains(*parent) ? PathState::pending : PathState::outside;
    }
    return PathState::ready;
}

// Only column 0 has children. Rows beyond the loaded list get an invalid index, so a parent's rows
// must have been counted or fetched first.
QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount() || (parent.isValid() && parent.column() != 0)) return {};
    const ChildList* list = loadedList(parentIDOf(parent));
    if (!list || row >= static_cast<int>(list->ids.size())) return {};
    return createIndex(row, column, static_cast<quintptr>(list->ids[static_cast<std::size_t>(row)]));
}

// The index must come from the current tree, as its id is used without a `contains` check. The
// result is in column 0, where the children hang.
QModelIndex OutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !arena_) return {};
    const NodeID parentID = arena_->node(nodeID(child)).parentID;
    if (parentID == rootID_ || parentID == noNode) return {};
    return indexOfNode(parentID);
}

// Counting is what makes a small list. A large one counts as 0 rows until it lands.
int OutlineModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const ChildList* list = obtainList(parentIDOf(parent));
    return list ? static_cast<int>(list->ids.size()) : 0;
}

int OutlineModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : static_cast<int>(outlineColumns.size());
}

// Answers from the node record alone, so drawing a triangle does not list the folder.
bool OutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!arena_) return false;
    if (!parent.isValid()) return true;
    if (parent.column() != 0) return false;
    const FileNode& node = arena_->node(nodeID(parent));
    // A folder whose children were all removed keeps its triangle and opens to no rows.
    return node.isContainer(showPackageContents_) && node.firstChildID != noNode;
}

// False while a sort is pending, so the view does not keep asking for rows already on their way.
bool OutlineModel::canFetchMore(const QModelIndex& parent) const {
    if (!arena_ || (parent.isValid() && parent.column() != 0)) return false;
    const NodeID parentID = parentIDOf(parent);
    return !loadedList(parentID) && !pending_.contains(parentID) && hasChildren(parent);
}

void OutlineModel::fetchMore(const QModelIndex& parent) {
    // A small list is made at once, before anyone has counted its rows; a
    // large one is inserted when its sort lands.
    if (canFetchMore(parent)) obtainList(parentIDOf(parent));
}

// Works out the full path and its protection once per node and keeps the name cell until the next
// reset. The reference survives later insertions, because an unordered map does not move its
// elements.
const OutlineModel::RowCache& OutlineModel::rowCache(NodeID id) const {
    if (const auto found = rowCaches_.find(id); found != rowCaches_.end()) return found->second;
    const bool sacred = vm_.isExactUserProtectedPath(arena_->fullPath(id));
    return rowCaches_.emplace(id, RowCache{makeNameCell(*arena_, id, sacred, BadgeSet::outline)}).first->second;
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !arena_) return {};
    const NodeID id = nodeID(index);
    if (!arena_->contains(id)) return {};
    const FileNode& node = arena_->node(id);
    const bool compact = useCompactFont_;
    // Answered before the column switch, so every cell of a row can name its node.
    if (role == cellNodeIDRole) return QVariant::fromValue(id);
    const auto rightAligned = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    const auto leftAligned = QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    switch (index.column()) {
    case nameColumn:
        switch (role) {
        case Qt::DisplayRole: return rowCache(id).name.text;
        case Qt::ToolTipRole: return rowCache(id).name.toolTip;
        case cellFontSizeRole: return compact ? 11.5 : 12.5;
        case cellFontWeightRole: return 400;
        case cellColorRole: return int(rowCache(id).name.hidden ? CellColor::secondary : CellColor::label);
        case cellIconNameRole: return iconNames_.iconName(*arena_, id, showPackageContents_);
        case cellIsFolderRole: return node.isDirectory() && !node.isPackage();
        case Qt::TextAlignmentRole: return leftAligned;
        }
        return {};
    case barColumn: {
        switch (role) {
        // Computed on each request, unlike the name cell, with the zoom root passed along.
        case Qt::DisplayRole: return shareOfParent(*arena_, id, rootID_, sizeMetric_).text;
        case Qt::ToolTipRole: return shareOfParent(*arena_, id, rootID_, sizeMetric_).toolTip;
        case cellFontSizeRole: return compact ? 10.5 : 11.0;
        case cellFontWeightRole: return 400;
        case cellMonospacedRole: return true;
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    }
    case sizeColumn:
        switch (role) {
        // The text follows the chosen metric, while the tooltip lists all three sizes.
        case Qt::DisplayRole: return treeText(ByteFormat::string(node.size(sizeMetric_)));
        case Qt::ToolTipRole:
            return QStringLiteral("Physical: ") + treeText(ByteFormat::string(node.physicalSize)) + QStringLiteral(" \u2022 Logical: ") +
                   treeText(ByteFormat::string(node.logicalSize)) + QStringLiteral(" \u2022 Reclaimable: ") +
                   treeText(ByteFormat::string(node.reclaimableSize));
        case cellFontSizeRole: return compact ? 11.0 : 12.0;
        case cellFontWeightRole: return 500;
        case cellColorRole: return int(CellColor::label);
        case Qt::TextAlignmentRole: return rightAligned;
        }
        return {};
    case deltaColumn:
        switch (role) {
        case Qt::DisplayRole: return deltaText(node.deltaBytes);
        case cellFontSizeRole: return compact ? 10.5 : 11.5;
        case cellFontWeightRole: return 500;
        case cellColorRole: return int(deltaColor(node.deltaBytes));
        case Qt::TextAlignmentRole: return rightAligned;
        }
        return {};
    case itemsColumn:
        switch (role) {
        // A file counts as one item.
        case Qt::DisplayRole: return node.isDirectory() ? locale_.toString(node.descendantFileCount) : QStringLiteral("1");
        case cellFontSizeRole: return compact ? 10.5 : 11.5;
        case cellFontWeightRole: return 400;
        case cellColorRole: return int(CellColor::secondary);
        case Qt::TextAlignmentRole: return rightAligned;
        }
        return {};
    case kindColumn:
        switch (role) {
        case Qt::DisplayRole: return displayName(arena_->kindRegistry().info(node.kindID).displayName);
        case cellFontSizeRole: return 12.0;
        case cellFontWeightRole: return 400;
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    case modifiedColumn:
        switch (role) {
        case Qt::DisplayRole: return modifiedText(node.modTime, locale_);
        case cellFontSizeRole: return 11.0;
        case cellFontWeightRole: return 400;
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    }
    return {};
}

QVariant OutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(outlineColumns.size())) return {};
    // Decoded as UTF-8 because the growth title contains a Greek letter.
    if (role == Qt::DisplayRole) return QString::fromUtf8(outlineColumns[static_cast<std::size_t>(section)].title);
    return {};
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace orvanta
