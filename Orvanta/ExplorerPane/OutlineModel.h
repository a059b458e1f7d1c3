#pragma once
// The explorer's outline as an item model: its top-level rows are the
// children of the workspace model's zoom root and every folder row expands
// to its own children, in seven columns. An index's internal id is the node
// id, so no object exists per row. A folder's child list is made on the first
// request for it, sorted by the model's sort key, with the row of each child,
// so `parent()` never searches. A list of more than
// `backgroundSortThreshold` children (the zoom root's too) is listed and
// sorted on the model's reader pool, and its rows are inserted when it lands.
//
// `sync()` copies the workspace model's state; only a change of the reload
// signature (tree, revision, zoom root, package setting, metric, sort key and
// direction, compact font) resets the model, which drops every list, every
// row's cached name cell and every pending sort. GUI thread only; the tree is
// read without its lock, except by the background sorts.
#include <QAbstractItemModel>
#include <QLocale>

#include <array>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "ExplorerPane/ExplorerCells.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

/// One column of an explorer view: its identifier, title, width, minimum
/// width, and whether (and in which direction first) a header click sorts.
struct ExplorerColumn {
    const char* identifier;
    const char* title;
    int width;
    int minimumWidth;
    bool sorts;
    bool firstAscending;
};

inline constexpr std::array<ExplorerColumn, 7> outlineColumns{{
    {"name", "Name", 240, 140, true, true},
    {"bar", "%", 118, 108, false, false},
    {"size", "Size", 94, 76, true, false},
    {"delta", "\u0394 Growth", 84, 65, true, false},
    {"items", "Items", 72, 54, true, false},
    {"kind", "Kind", 132, 90, false, false},
    {"modified", "Modified", 128, 95, true, false},
}};

/// The sort key a header of that identifier stands for under `metric`; none
/// for a column that does not sort.
std::optional<duvi::ExplorerSortKey> sortKeyForColumn(const char* identifier, duvi::SizeMetric metric);

class OutlineModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, barColumn, sizeColumn, deltaColumn, itemsColumn, kindColumn, modifiedColumn };
    /// Lists longer than this are sorted on the reader pool.
    static constexpr std::size_t backgroundSortThreshold = 4000;

    explicit OutlineModel(WorkspaceViewModel& vm, QObject* parent = nullptr);
    ~OutlineModel() override;

    /// Copies the workspace model's values; resets when the reload signature
    /// changed (always at the first call). Returns whether it reset.
    bool sync();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// The node of an index (`duvi::noNode` for the invisible top level).
    duvi::NodeID nodeID(const QModelIndex& index) const;
    /// The index of the node in column 0 while its parent's list is loaded; invalid otherwise.
    QModelIndex indexOfNode(duvi::NodeID nodeID) const;

    /// Whether `nodeID` can be shown: `ready` when every list from the zoom
    /// root down to its parent is loaded (small ones are made now), `pending`
    /// while one of them is still being sorted (its sort is started), and
    /// `outside` when the node is not below the zoom root or there is no tree.
    enum class PathState { ready, pending, outside };
    PathState preparePath(duvi::NodeID nodeID);

    const ArenaPointer& arena() const { return arena_; }
    duvi::NodeID rootID() const { return rootID_; }
    /// The tree revision the rows show (0 before the first sync).
    std::int64_t shownRevision() const { return lastSignature_ ? lastSignature_->arenaRevision : 0; }
    /// The folders whose child lists are loaded (the zoom root's among them).
    std::vector<duvi::NodeID> loadedParents() const;
    bool useCompactFont() const { return useCompactFont_; }
    /// Child lists made (small ones at once, large ones when their sort started) since construction.
    std::size_t listsRequested() const { return listsRequested_; }
    /// Sorts started and not yet landed or dropped.
    std::size_t pendingSorts() const { return pending_.size(); }

signals:
    /// The rows of `parentID` were inserted after its background sort.
    void childListLanded(duvi::NodeID parentID);

private:
    struct ChildList {
        std::vector<duvi::NodeID> ids;
        std::unordered_map<duvi::NodeID, int> rowOf;
    };
    struct Signature {
        std::int64_t arenaRevision = 0;
        std::uint64_t identity = 0;
        duvi::NodeID rootID = 0;
        bool showPackageContents = false;
        duvi::SizeMetric metric = duvi::SizeMetric::physical;
        duvi::ExplorerSortKey sortKey = duvi::ExplorerSortKey::reclaimableSize;
        bool sortAscending = false;
        bool useCompactFont = false;
        bool operator==(const Signature&) const = default;
    };
    struct RowCache {
        NameCell name;
    };

    duvi::NodeID parentIDOf(const QModelIndex& parent) const;
    /// The loaded list of `parentID`: made at once when small, else its sort
    /// is started and nullptr returned until it lands.
    const ChildList* obtainList(duvi::NodeID parentID) const;
    const ChildList* loadedList(duvi::NodeID parentID) const;
    void startBackgroundSort(duvi::NodeID parentID) const;
    void landList(duvi::NodeID parentID, std::uint64_t generation, std::uint64_t identity, std::uint64_t revision,
                  std::shared_ptr<ChildList> list);
    void dropPendingSorts();
    const RowCache& rowCache(duvi::NodeID nodeID) const;

    WorkspaceViewModel& vm_;
    ArenaPointer arena_;
    duvi::NodeID rootID_ = 0;
    bool showPackageContents_ = false;
    duvi::SizeMetric sizeMetric_ = duvi::SizeMetric::reclaimable;
    duvi::ExplorerSortKey sortKey_ = duvi::ExplorerSortKey::reclaimableSize;
    bool sortAscending_ = false;
    bool useCompactFont_ = false;
    std::optional<Signature> lastSignature_;
    /// Raised by every reset: a sort of an earlier generation is dropped.
    std::uint64_t generation_ = 0;
    QLocale locale_;

    mutable std::unordered_map<duvi::NodeID, std::unique_ptr<ChildList>> lists_;
    /// The list found last (lists keep their address until a reset or a landing replaces them).
    mutable duvi::NodeID lastListParent_ = duvi::noNode;
    mutable const ChildList* lastList_ = nullptr;
    mutable std::unordered_map<duvi::NodeID, std::stop_source> pending_;
    mutable std::unordered_map<duvi::NodeID, RowCache> rowCaches_;
    mutable KindIconNames iconNames_;
    mutable std::size_t listsRequested_ = 0;
};

} // namespace orvanta
