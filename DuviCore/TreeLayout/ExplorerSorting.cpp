// Sorting node ids by an explorer key. Keys are computed once per id (sort
// keys for names, scores for staleness) instead of in every comparison, and a
// list already in order is returned without sorting.
#include <algorithm>

#include "TreeLayout/ExplorerGroupingAndSorting.h"
#include "TreeLayout/FinderNameOrder.h"
#include "TreeLayout/RawValueLookup.h"
#include "TreeLayout/UnixTime.h"

namespace duvi {

namespace {

// Counts items while keys are built and comparisons while sorting, between two reads of the token.
constexpr std::size_t cancelCheckInterval = 4096;

// Thrown from the comparison to get out of std::stable_sort, which offers no other way to stop
// early. It is caught in sortByKey and goes no further.
struct Cancelled {};

// Pairs each id with its key and folder mark, sorts the pairs and strips them back to ids. Key
// needs only operator<. An empty result for a non-empty input means the sort was cancelled.
template <class Key, class KeyOf>
std::vector<NodeID> sortByKey(const std::vector<NodeID>& ids, const FileTreeArena& arena, KeyOf keyOf, bool ascending,
                              bool foldersFirst, const std::stop_token& cancel) {
    struct Item {
        Key key;
        NodeID id;
        bool folder;
    };
    std::vector<Item> items;
    items.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % cancelCheckInterval == 0 && cancel.stop_requested()) return {};
        const NodeID id = ids[i];
        items.push_back(Item{keyOf(id), id, arena.node(id).isDirectory()});
    }
    const auto before = [&](const Item& a, const Item& b) {
        // Decided before the direction is looked at, so folders lead in descending order too.
        if (foldersFirst && a.folder != b.folder) return a.folder;
        // Descending swaps the operands instead of negating the result. Equal keys then still
        // compare false both ways, as the standard sort requires, and keep their input order: 5,
        // 5, 9 becomes 9, 5, 5 with the fives in their old order.
        return ascending ? a.key < b.key : b.key < a.key;
    };
    // One linear pass; neighbours with equal keys count as being in order.
    if (!std::is_sorted(items.begin(), items.end(), before)) {
        // Kept outside the lambda and captured by reference, because the algorithm may copy its
        // comparator and each copy must advance the same count.
        std::size_t comparisons = 0;
        const auto checkedBefore = [&](const Item& a, const Item& b) {
            if (++comparisons % cancelCheckInterval == 0 && cancel.stop_requested()) throw Cancelled{};
            return before(a, b);
        };
        try {
            std::stable_sort(items.begin(), items.end(), checkedBefore);
        } catch (const Cancelled&) {
            // The items may be half rearranged at this point, so none of them are handed out.
            return {};
        }
    }
    std::vector<NodeID> out;
    out.reserve(items.size());
    for (const Item& item : items) out.push_back(item.id);
    return out;
}

} // namespace

std::string_view rawValue(ExplorerSortKey key) {
    switch (key) {
    case ExplorerSortKey::reclaimableSize: return "Reclaimable Size";
    case ExplorerSortKey::physicalSize: return "Physical Size";
    case ExplorerSortKey::logicalSize: return "Logical Size";
    // The two escaped bytes are the UTF-8 form of the Greek capital delta.
    case ExplorerSortKey::growthDelta: return "Growth \xCE\x94";
    case ExplorerSortKey::slackWaste: return "Block Slack Waste";
    case ExplorerSortKey::fileCount: return "Item Count";
    case ExplorerSortKey::name: return "Name";
    case ExplorerSortKey::modifiedDate: return "Date Modified";
    case ExplorerSortKey::accessedDate: return "Date Accessed";
    case ExplorerSortKey::createdDate: return "Date Created";
    case ExplorerSortKey::stalenessScore: return "Cold Giant Score";
    }
    return "Name";
}

std::optional<ExplorerSortKey> explorerSortKeyFromRawValue(std::string_view text) {
    return enumFromRawValue(allExplorerSortKeys, text);
}

namespace ExplorerGroupingAndSorting {

std::vector<NodeID> sort(const std::vector<NodeID>& nodeIDs, const FileTreeArena& arena, ExplorerSortKey by,
                         bool ascending, bool foldersFirst, std::stop_token cancel) {
    // Fewer than two ids need no sorting, and they come back even when the token is already
    // stopped.
    if (nodeIDs.size() < 2) return nodeIDs;
    const auto node = [&](NodeID id) -> const FileNode& { return arena.node(id); };
    switch (by) {
    case ExplorerSortKey::reclaimableSize:
        return sortByKey<std::int64_t>(nodeIDs, arena, [&](NodeID id) { return node(id).reclaimableSize; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::physicalSize:
        return sortByKey<std::int64_t>(nodeIDs, arena, [&](NodeID id) { return node(id).physicalSize; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::logicalSize:
        return sortByKey<std::int64_t>(nodeIDs, arena, [&](NodeID id) { return node(id).logicalSize; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::growthDelta:
        return sortByKey<std::int64_t>(nodeIDs, arena, [&](NodeID id) { return node(id).deltaBytes; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::slackWaste:
        return sortByKey<std::int64_t>(nodeIDs, arena, [&](NodeID id) { return node(id).slackWasteBytes(); }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::fileCount:
        // A file counts as 1 and a folder as the files below it, so both share one scale; in
        // ascending order without folders first, an empty folder comes before a file.
        return sortByKey<std::uint32_t>(
            nodeIDs, arena, [&](NodeID id) { return node(id).isDirectory() ? node(id).descendantFileCount : 1u; }, ascending,
            foldersFirst, cancel);
    case ExplorerSortKey::name: {
        // One order object makes all the keys, which are then compared as plain strings, byte by
        // byte.
        const FinderNameOrder order;
        return sortByKey<std::string>(nodeIDs, arena, [&](NodeID id) { return order.sortKey(arena.name(id)); }, ascending,
                                      foldersFirst, cancel);
    }
    case ExplorerSortKey::modifiedDate:
        return sortByKey<std::int32_t>(nodeIDs, arena, [&](NodeID id) { return node(id).modTime; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::accessedDate:
        return sortByKey<std::int32_t>(nodeIDs, arena, [&](NodeID id) { return node(id).accTime; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::createdDate:
        return sortByKey<std::int32_t>(nodeIDs, arena, [&](NodeID id) { return node(id).crTime; }, ascending, foldersFirst, cancel);
    case ExplorerSortKey::stalenessScore: {
        // Read once, so that every score refers to the same moment and the order does not depend
        // on how long building the keys takes.
        const std::int32_t now = currentUnixSeconds32();
        return sortByKey<double>(nodeIDs, arena, [&](NodeID id) { return node(id).stalenessScore(now); }, ascending,
                                 foldersFirst, cancel);
    }
    }
    // Reached only with a value outside the enumeration; the ids then keep their order.
    return nodeIDs;
}

} // namespace ExplorerGroupingAndSorting

} // namespace duvi
