#pragma once
// The explorer's flat or grouped table as an item model: exactly the list the
// workspace model has filtered, sorted and grouped, one row per node id, and
// with a grouping a header row before each section's ids. The rows are built
// again, in one pass, only when a value that changes them changes, and only
// from a list the workspace model published for the tree it holds now: while
// the lists of an earlier tree are still published the table is empty.
// GUI thread only.
#include <QAbstractItemModel>
#include <QLocale>

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ExplorerPane/ExplorerCells.h"
#include "ExplorerPane/OutlineModel.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

inline constexpr std::array<ExplorerColumn, 6> tableColumns{{
    {"name", "Name", 220, 0, true, true},
    {"size", "Size", 90, 0, true, false},
    {"delta", "\u0394 Growth", 80, 0, true, false},
    {"kind", "Kind", 150, 0, false, false},
    {"modified", "Modified", 142, 0, true, false},
    {"path", "Path", 340, 0, false, false},
}};

/// One table row: a node, or the header of a group (`nodeID` is `noNode`).
struct FlatTableRow {
    duvi::NodeID nodeID = duvi::noNode;
    /// The section a header row stands for (an index into the copied sections).
    std::uint32_t section = 0;
    bool isGroupHeader() const { return nodeID == duvi::noNode; }
};

/// A group header's text: title, "  —  ", the count with the locale's
/// grouping, " items  •  " (" item" for one) and the group's bytes; when only
/// the first `shown` of its items are listed, "  •  showing the first " and
/// that number.
QString groupHeaderText(const QString& title, std::int64_t count, std::int64_t totalSize, std::int64_t shown,
                        const QLocale& locale);

/// The match count of the table: "N matches" ("1 match"), or "showing the
/// first 60,000 of N" when only the first `shown` of `total` are listed.
QString matchCountText(std::uint64_t shown, std::uint64_t total, const QLocale& locale);

class FlatTableModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, sizeColumn, deltaColumn, kindColumn, modifiedColumn, pathColumn };

    explicit FlatTableModel(WorkspaceViewModel& vm, QObject* parent = nullptr);
    ~FlatTableModel() override;

    /// Copies the workspace model's values and rebuilds the rows when the
    /// signature changed (always at the first call). Returns whether it rebuilt.
    bool sync();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<FlatTableRow>& rows() const { return rows_; }
    /// The row of a node id, or -1.
    int rowOfNode(duvi::NodeID nodeID) const;
    /// The node of a row, or `noNode` for a header or a row outside the list.
    duvi::NodeID nodeAtRow(int row) const;
    /// The tree the rows' ids belong to (none while the rows are empty for want of a current list).
    const ArenaPointer& arena() const { return arena_; }
    bool useCompactFont() const { return useCompactFont_; }

    void setLocale(const QLocale& locale) { locale_ = locale; }

private:
    struct Section {
        QString title;
        /// The whole group's items and bytes, listed or not.
        std::int64_t count = 0;
        std::int64_t totalSize = 0;
        std::int64_t shown = 0;
    };
    struct Signature {
        std::int64_t arenaRevision = 0;
        std::uint64_t identity = 0;
        duvi::NodeID rootID = 0;
        duvi::ExplorerGroupBy groupBy = duvi::ExplorerGroupBy::none;
        duvi::ExplorerSortKey sortKey = duvi::ExplorerSortKey::reclaimableSize;
        bool sortAscending = false;
        duvi::SizeMetric metric = duvi::SizeMetric::physical;
        std::uint64_t listIdentity = 0;
        std::uint64_t listRevision = 0;
        bool useCompactFont = false;
        bool operator==(const Signature&) const = default;
    };
    struct RowCache {
        NameCell name;
    };
    const RowCache& rowCache(duvi::NodeID nodeID) const;

    WorkspaceViewModel& vm_;
    ArenaPointer arena_;
    duvi::SizeMetric sizeMetric_ = duvi::SizeMetric::reclaimable;
    bool useCompactFont_ = false;
    std::optional<Signature> lastSignature_;
    std::vector<FlatTableRow> rows_;
    std::vector<Section> sections_;
    std::unordered_map<duvi::NodeID, int> nodeIDToRow_;
    QLocale locale_;
    mutable std::unordered_map<duvi::NodeID, RowCache> rowCaches_;
};

} // namespace orvanta
