#pragma once
// The Miller columns of the explorer: the chain of folders from the zoom root
// down to the selection, and one column's rows as an item model.
//
// A column lists the children of one folder, sorted by the workspace model's
// sort key and direction (folders not first), the first `rowLimit` of them
// only, each with its share of the folder's size under the size metric. Its
// rows are made again only when their inputs change: the tree (identity and
// `arenaRevision`), the folder, the sort, the metric or the package setting.
// A folder of more than `backgroundSortThreshold` children is sorted on the
// model's reader pool and shows no rows until the sort lands. An index's
// internal id is the node id, so no object exists per row. GUI thread only;
// the tree is read without its lock, except by the background sorts.
#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "ExplorerPane/ExplorerCells.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

/// The folders whose columns are shown, never empty: the zoom root alone
/// without a selection or for a selection outside it (or no longer in the
/// tree); else the path from the zoom root down to the selection, without
/// the selection itself when it is not a container under the package setting.
std::vector<duvi::NodeID> activeColumnChain(const duvi::FileTreeArena& tree, duvi::NodeID zoomRootID,
                                            std::optional<duvi::NodeID> selectedID, bool showPackageContents);

/// The node highlighted in column `column` of `chain`: the next folder of
/// the chain, or for the last column the model's selection.
std::optional<duvi::NodeID> highlightedInColumn(const std::vector<duvi::NodeID>& chain, std::size_t column,
                                                std::optional<duvi::NodeID> selectedID);

/// The width of a share bar's fill: the fraction of the width, at least 2 pixels.
double shareBarFillWidth(double fraction, double availableWidth);

/// Data roles of a column's rows beyond the explorer's cell roles.
enum MillerColumnRole {
    /// double: the row's size over the folder's, 0...1.
    millerShareRole = Qt::UserRole + 40,
    /// QString: the row's size as byte text.
    millerSizeTextRole,
    /// bool: the row is its column's highlighted node.
    millerHighlightedRole,
};

class MillerColumnModel final : public QAbstractListModel {
    Q_OBJECT
public:
    /// Folders with more children than this are sorted on the reader pool.
    static constexpr std::size_t backgroundSortThreshold = 4000;
    /// A column shows at most this many rows.
    static constexpr std::size_t rowLimit = 1500;

    explicit MillerColumnModel(WorkspaceViewModel& vm, QObject* parent = nullptr);
    ~MillerColumnModel() override;

    /// The folder the column lists from the next `sync()` on.
    void setFolderID(duvi::NodeID folderID) { folderID_ = folderID; }
    duvi::NodeID folderID() const { return folderID_; }
    /// Copies the workspace model's values and makes the rows again when
    /// their inputs changed (always at the first call). Returns whether it did.
    bool sync();
    /// Whether `sync()` would make the rows again.
    bool needsSync() const;
    /// Drops the rows and the tree (a column out of view); the next `sync()` makes them again.
    void release();
    /// The row drawn highlighted; the rows that change are announced.
    void setHighlightedID(std::optional<duvi::NodeID> id);
    std::optional<duvi::NodeID> highlightedID() const { return highlightedID_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// The node of a row (`duvi::noNode` for none) and the row of a node (-1 for none).
    duvi::NodeID nodeAtRow(int row) const;
    int rowOfNode(duvi::NodeID nodeID) const;
    /// The tree the rows belong to (none before the first sync or after a release).
    const ArenaPointer& arena() const { return arena_; }
    /// The folder's name and its size as byte text under the metric.
    QString folderName() const;
    QString folderSizeText() const;
    /// The size the shares are taken of: the folder's, at least 1.
    std::int64_t scale() const { return scale_; }
    /// A sort is running for the current inputs.
    bool isSorting() const { return pending_.has_value(); }
    /// Rows made (at once or when a sort landed) since construction.
    std::size_t rowListsMade() const { return rowListsMade_; }

signals:
    /// The rows of a background sort were put in place.
    void sortLanded();

private:
    struct Inputs {
        std::uint64_t identity = 0;
        std::int64_t arenaRevision = 0;
        duvi::NodeID folderID = 0;
        bool showPackageContents = false;
        duvi::SizeMetric metric = duvi::SizeMetric::physical;
        duvi::ExplorerSortKey sortKey = duvi::ExplorerSortKey::reclaimableSize;
        bool sortAscending = false;
        bool operator==(const Inputs&) const = default;
    };
    Inputs currentInputs() const;
    void startBackgroundSort();
    void land(std::uint64_t generation, std::uint64_t identity, std::uint64_t revision, std::shared_ptr<std::vector<duvi::NodeID>> ids);
    void stopPendingSort();
    void notifyRowOf(std::optional<duvi::NodeID> id);

    WorkspaceViewModel& vm_;
    duvi::NodeID folderID_ = 0;
    std::optional<Inputs> inputs_;
    ArenaPointer arena_;
    std::vector<duvi::NodeID> ids_;
    std::int64_t scale_ = 1;
    std::optional<duvi::NodeID> highlightedID_;
    /// Raised by every change of inputs: a sort of an earlier generation is dropped.
    std::uint64_t generation_ = 0;
    std::optional<std::stop_source> pending_;
    std::size_t rowListsMade_ = 0;
};

} // namespace orvanta
