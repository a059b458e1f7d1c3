#pragma once
// Sorting node ids by one of the explorer's keys, and grouping them into
// titled sections with totals. Both read the tree only; the caller keeps it
// unchanged (holds its read lock) for the duration of the call.
#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/NodeLookups.h"

namespace duvi {

enum class ExplorerSortKey {
    reclaimableSize, physicalSize, logicalSize, growthDelta, slackWaste, fileCount, name, modifiedDate, accessedDate,
    createdDate, stalenessScore
};

inline constexpr std::array<ExplorerSortKey, 11> allExplorerSortKeys{
    ExplorerSortKey::reclaimableSize, ExplorerSortKey::physicalSize, ExplorerSortKey::logicalSize,
    ExplorerSortKey::growthDelta,     ExplorerSortKey::slackWaste,   ExplorerSortKey::fileCount,
    ExplorerSortKey::name,            ExplorerSortKey::modifiedDate, ExplorerSortKey::accessedDate,
    ExplorerSortKey::createdDate,     ExplorerSortKey::stalenessScore};

/// The sort key of the size a list shows under `metric`.
constexpr ExplorerSortKey sizeSortKey(SizeMetric metric) {
    switch (metric) {
    case SizeMetric::reclaimable: return ExplorerSortKey::reclaimableSize;
    case SizeMetric::logical: return ExplorerSortKey::logicalSize;
    case SizeMetric::physical: break;
    }
    return ExplorerSortKey::physicalSize;
}

/// True for the keys that order by one of the three sizes.
constexpr bool isSizeSortKey(ExplorerSortKey key) {
    return key == ExplorerSortKey::reclaimableSize || key == ExplorerSortKey::physicalSize ||
           key == ExplorerSortKey::logicalSize;
}

enum class ExplorerGroupBy { none, fileKind, fileExtension, sizeTier, ageTier, topFolder, leakCategory, apfsStatus, owner, finderTag };

inline constexpr std::array<ExplorerGroupBy, 10> allExplorerGroupBys{
    ExplorerGroupBy::none,      ExplorerGroupBy::fileKind,     ExplorerGroupBy::fileExtension, ExplorerGroupBy::sizeTier,
    ExplorerGroupBy::ageTier,   ExplorerGroupBy::topFolder,    ExplorerGroupBy::leakCategory,  ExplorerGroupBy::apfsStatus,
    ExplorerGroupBy::owner,     ExplorerGroupBy::finderTag};

/// The display title, which is also the identity.
std::string_view rawValue(ExplorerSortKey key);
std::string_view rawValue(ExplorerGroupBy groupBy);
/// Exact, case-sensitive matches of the title.
std::optional<ExplorerSortKey> explorerSortKeyFromRawValue(std::string_view text);
std::optional<ExplorerGroupBy> explorerGroupByFromRawValue(std::string_view text);

struct ExplorerGroupSection {
    std::string id;
    std::string title;
    std::vector<NodeID> nodeIDs;
    std::int64_t totalSize = 0;
    std::size_t itemCount = 0;
    bool operator==(const ExplorerGroupSection&) const = default;
};

namespace ExplorerGroupingAndSorting {

/// The ids in the key's order, a stable sort: ids that compare equal keep
/// their input order in both directions. With `foldersFirst` folders (and
/// packages) precede everything else. Every id must be a node of the tree.
/// When `cancel` is stopped the call returns early with a result to drop.
std::vector<NodeID> sort(const std::vector<NodeID>& nodeIDs, const FileTreeArena& arena, ExplorerSortKey by,
                         bool ascending, bool foldersFirst, std::stop_token cancel = {});

/// The ids bucketed by their label under `by`, each section's ids in sorted
/// order (the input order when `alreadySorted`), sections largest total first.
/// When `cancel` is stopped the call returns early with a result to drop.
std::vector<ExplorerGroupSection> group(const std::vector<NodeID>& nodeIDs, const FileTreeArena& arena, ExplorerGroupBy by,
                                        SizeMetric metric, ExplorerSortKey sortKey, bool ascending, bool alreadySorted,
                                        std::stop_token cancel = {}, const NodeLookups& lookups = NodeLookups::standard());

/// The section label of one node.
std::string groupLabel(NodeID nodeID, const FileTreeArena& arena, ExplorerGroupBy by, SizeMetric metric,
                       std::int32_t now, const NodeLookups& lookups = NodeLookups::standard());

} // namespace ExplorerGroupingAndSorting

} // namespace duvi
