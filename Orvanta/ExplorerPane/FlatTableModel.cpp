/*
 * Presents the workspace model's filtered or grouped node lists as a flat table for Qt's views. A
 * call to sync compares a signature of the model's state with the last one and, when it differs,
 * rebuilds the rows, the group sections and the map from node to row. The data method then answers
 * from these and from the tree kept with them, so the table changes only through sync. Name cells
 * are made on first use and kept until the next rebuild.
 */
#include "ExplorerPane/FlatTableModel.h"

#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

QString groupHeaderText(const QString& title, std::int64_t count, std::int64_t totalSize, std::int64_t shown,
                        const QLocale& locale) {
    // A full group reads like "Images  —  12 items  •  3 MB"; the last part is added only when
    // fewer rows are listed than the group counts.
    QString text = title + QStringLiteral("  \u2014  ") + itemCountText(count, locale) + QStringLiteral("  \u2022  ") +
                   treeText(ByteFormat::string(totalSize));
    if (shown < count) text += QStringLiteral("  \u2022  showing the first ") + locale.toString(static_cast<qlonglong>(shown));
    return text;
}

QString matchCountText(std::uint64_t shown, std::uint64_t total, const QLocale& locale) {
    if (shown < total) {
        return QStringLiteral("showing the first ") + locale.toString(static_cast<qulonglong>(shown)) + QStringLiteral(" of ") +
               locale.toString(static_cast<qulonglong>(total));
    }
    return countText(static_cast<qint64>(total), QStringLiteral("match"), QStringLiteral("matches"), locale);
}

FlatTableModel::FlatTableModel(WorkspaceViewModel& vm, QObject* parent) : QAbstractItemModel(parent), vm_(vm) {}

// The table may hold the last reference to its tree, so closing the view must not free it on this
// thread.
FlatTableModel::~FlatTableModel() { releaseTreeOffGuiThread(arena_); }

bool FlatTableModel::sync() {
    const ArenaPointer& tree = vm_.arena();
    const std::uint64_t identity = tree ? tree->identity() : 0;
    // The lists name nodes of the tree they were computed from: those of an
    // earlier tree are never read in this one.
    const bool listIsCurrent = tree && vm_.filteredTreeIdentity() == identity;
    // While the list belongs to another tree, its identity and revision are entered as 0. The
    // signature therefore changes once the list catches up, and the rows get filled then.
    const Signature signature{vm_.arenaRevision(),   identity,          vm_.zoomedRootNodeID(),
                              vm_.groupBy(),         vm_.sortKey(),     vm_.sortAscending(),
                              vm_.sizeMetric(),      listIsCurrent ? vm_.filteredTreeIdentity() : 0,
                              listIsCurrent ? vm_.filteredResultsRevision() : 0, vm_.useCompactFont()};
    sizeMetric_ = signature.metric;
    useCompactFont_ = signature.useCompactFont;
    // Returning early spares the views a model reset, which would cost them their selection and
    // current index. The result tells the caller whether a reset took place.
    if (lastSignature_ && *lastSignature_ == signature) return false;
    lastSignature_ = signature;
    std::vector<FlatTableRow> rows;
    std::vector<Section> sections;
    std::unordered_map<NodeID, int> rowOf;
    if (listIsCurrent) {
        const auto appendNodes = [&](const std::vector<NodeID>& ids) {
            for (const NodeID id : ids) {
                // The row number is taken before the row is added. A node listed twice maps to its
                // last row.
                rowOf[id] = static_cast<int>(rows.size());
                rows.push_back({id, 0});
            }
        };
        if (vm_.groupBy() != ExplorerGroupBy::none) {
            const GroupSectionList& groups = vm_.groupedSections();
            // Each group takes one header row besides its nodes: two groups of 3 and 5 nodes need
            // 10 rows.
            std::size_t total = groups.size();
            for (const ExplorerGroupSection& section : groups) total += section.nodeIDs.size();
            rows.reserve(total);
            rowOf.reserve(total);
            sections.reserve(groups.size());
            for (const ExplorerGroupSection& section : groups) {
                // The header stores the index its section is about to get, so it must be added
                // before the section: the first header gets 0.
                rows.push_back({noNode, static_cast<std::uint32_t>(sections.size())});
                sections.push_back({displayName(section.title), static_cast<std::int64_t>(section.itemCount), section.totalSize,
                                    static_cast<std::int64_t>(section.nodeIDs.size())});
                appendNodes(section.nodeIDs);
            }
        } else {
            rows.reserve(vm_.filteredNodeIDs().size());
            rowOf.reserve(vm_.filteredNodeIDs().size());
            appendNodes(vm_.filteredNodeIDs());
        }
    }
    // The new lists are complete by now, so only the swap happens between the begin and end of the
    // reset.
    beginResetModel();
    const ArenaPointer shown = listIsCurrent ? tree : nullptr;
    // The old tree is handed off only when it is really replaced. The table holds its own
    // reference, so its rows stay readable after the model moves to another tree, until the next
    // sync.
    if (arena_ != shown) releaseTreeOffGuiThread(arena_);
    arena_ = shown;
    rows_ = std::move(rows);
    sections_ = std::move(sections);
    nodeIDToRow_ = std::move(rowOf);
    // Cached cells belong to the old rows, and the same id may mean another node in a new tree.
    rowCaches_.clear();
    endResetModel();
    return true;
}

// Group headers are not in the map, so only node rows can be found.
int FlatTableModel::rowOfNode(NodeID id) const {
    const auto found = nodeIDToRow_.find(id);
    return found == nodeIDToRow_.end() ? -1 : found->second;
}

// Gives noNode both for a group header and for a row out of range; flags relies on this to tell
// headers apart.
NodeID FlatTableModel::nodeAtRow(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return noNode;
    return rows_[static_cast<std::size_t>(row)].nodeID;
}

QModelIndex FlatTableModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
    return createIndex(row, column);
}

QModelIndex FlatTableModel::parent(const QModelIndex&) const { return {}; }

// Rows have no children; only the invalid root index reports any.
int FlatTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FlatTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tableColumns.size());
}

// Needs a tree that contains the id, which data checks first. The returned reference survives
// later insertions, as the map does not move its elements, but not the clearing in sync.
const FlatTableModel::RowCache& FlatTableModel::rowCache(NodeID id) const {
    if (const auto found = rowCaches_.find(id); found != rowCaches_.end()) return found->second;
    const bool sacred = vm_.isExactUserProtectedPath(arena_->fullPath(id));
    return rowCaches_.emplace(id, RowCache{makeNameCell(*arena_, id, sacred, BadgeSet::table)}).first->second;
}

QVariant FlatTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const FlatTableRow& row = rows_[static_cast<std::size_t>(index.row())];
    // Headers are answered before the tree is consulted, because they carry no node id and would
    // fail the check below.
    if (row.isGroupHeader()) {
        const Section& section = sections_[row.section];
        switch (role) {
        case cellGroupHeaderRole: return true;
        case Qt::DisplayRole:
            // The whole header text sits in the first column; the others stay empty.
            return index.column() == 0 ? groupHeaderText(section.title, section.count, section.totalSize, section.shown, locale_)
                                       : QVariant();
        case cellFontSizeRole: return 11.5;
        case cellFontWeightRole: return 600;
        case cellColorRole: return int(CellColor::label);
        }
        return {};
    }
    if (!arena_ || !arena_->contains(row.nodeID)) return {};
    const NodeID id = row.nodeID;
    const FileNode& node = arena_->node(id);
    // The node id and the header flag are the same in each column, so they are answered before the
    // switch by column.
    if (role == cellNodeIDRole) return QVariant::fromValue(id);
    if (role == cellGroupHeaderRole) return false;
    const auto rightAligned = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    switch (index.column()) {
    case nameColumn:
        switch (role) {
        case Qt::DisplayRole: return rowCache(id).name.text;
        case Qt::ToolTipRole: return rowCache(id).name.toolTip;
        case cellFontSizeRole: return useCompactFont_ ? 11.0 : 12.0;
        case cellColorRole: return int(rowCache(id).name.hidden ? CellColor::secondary : CellColor::label);
        }
        // An empty value for a role not listed leaves the choice to the view; the other columns do
        // the same.
        return {};
    case sizeColumn:
        switch (role) {
        // Uses the metric stored by the last sync, so the sizes match the rows they stand in.
        case Qt::DisplayRole: return treeText(ByteFormat::string(node.size(sizeMetric_)));
        case cellFontSizeRole: return 11.5;
        case cellFontWeightRole: return 500;
        case Qt::TextAlignmentRole: return rightAligned;
        }
        return {};
    case deltaColumn:
        switch (role) {
        case Qt::DisplayRole: return deltaText(node.deltaBytes);
        case cellColorRole: return int(deltaColor(node.deltaBytes));
        case Qt::TextAlignmentRole: return rightAligned;
        }
        return {};
    case kindColumn:
        switch (role) {
        case Qt::DisplayRole: return displayName(arena_->kindRegistry().info(node.kindID).displayName);
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    case modifiedColumn:
        switch (role) {
        case Qt::DisplayRole: return modifiedText(node.modTime, locale_);
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    case pathColumn:
        switch (role) {
        case Qt::DisplayRole: return displayName(arena_->fullPath(id));
        case cellFontSizeRole: return 11.0;
        case cellColorRole: return int(CellColor::secondary);
        }
        return {};
    }
    return {};
}

QVariant FlatTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(tableColumns.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(tableColumns[static_cast<std::size_t>(section)].title);
    return {};
}

Qt::ItemFlags FlatTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A header stays enabled but cannot be selected, so a selection made through the view holds
    // nodes only.
    if (nodeAtRow(index.row()) == noNode) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace orvanta
