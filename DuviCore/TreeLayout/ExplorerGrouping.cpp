// Grouping node ids into titled sections with totals.
#include <algorithm>
#include <unordered_map>

#include "TreeLayout/ExplorerGroupingAndSorting.h"
#include "TreeLayout/RawValueLookup.h"
#include "TreeLayout/UnixTime.h"

namespace duvi {

namespace {

// How many ids group() handles between two looks at the stop token.
constexpr std::size_t cancelCheckInterval = 4096;
/// The most ancestors a top-folder walk visits.
constexpr std::size_t maxAncestorSteps = 4096;

// Lower bounds are inclusive and units decimal: exactly 1,000,000 bytes is Small, 999,999 is Tiny.
// The text doubles as the bucket key, so two tiers must not share a label.
std::string sizeTierLabel(std::int64_t size) {
    if (size < 1'000'000) return "Tiny (< 1 MB)";
    if (size < 10'000'000) return "Small (1 \u2013 10 MB)";
    if (size < 100'000'000) return "Medium (10 \u2013 100 MB)";
    if (size < 1'000'000'000) return "Large (100 MB \u2013 1 GB)";
    if (size < 10'000'000'000) return "Very Large (1 \u2013 10 GB)";
    return "Huge (\u2265 10 GB)";
}

// Here the upper bounds are inclusive, unlike the size tiers: 7.0 days is This Week, 7.5 is This
// Month.
std::string ageTierLabel(double days) {
    if (days <= 1) return "Today (\u2264 24h)";
    if (days <= 7) return "This Week (1 \u2013 7d)";
    if (days <= 30) return "This Month (7 \u2013 30d)";
    if (days <= 180) return "1 \u2013 6 Months";
    if (days <= 365) return "6 \u2013 12 Months";
    return "Cold (> 1 Year)";
}

// A node can carry several of these flags but gets one label, the first that matches: a purgeable
// clone is listed as purgeable.
std::string apfsStatusLabel(NodeFlags flags) {
    if (flags.contains(NodeFlags::isDataless)) return "Cloud Evicted (Dataless)";
    if (flags.contains(NodeFlags::isPurgeable)) return "APFS Purgeable";
    if (flags.contains(NodeFlags::isSharedClone)) return "APFS Cloned (Shared Blocks)";
    if (flags.contains(NodeFlags::isHardlinked)) return "Hardlinked";
    if (flags.contains(NodeFlags::isSparse)) return "Sparse File";
    if (flags.contains(NodeFlags::isCompressed)) return "APFS Compressed";
    return "Standard Resident";
}

// Climbs the parent links until the next step would be the root. For root > Users > ann >
// notes.txt the label is Users; an item directly under the root is labelled with its own name, and
// so is the root itself.
std::string topFolderLabel(NodeID id, const FileTreeArena& arena) {
    NodeID current = id;
    // The step limit ends the walk even if parent links form a loop; the label is then empty.
    for (std::size_t visited = 0; visited < maxAncestorSteps; ++visited) {
        if (current == FileTreeArena::rootID) return std::string(arena.rawName(current));
        const NodeID parent = arena.node(current).parentID;
        // A parent id outside the tree also ends the climb, and the last node reached gives the
        // label.
        if (parent == FileTreeArena::rootID || !arena.contains(parent)) return std::string(arena.rawName(current));
        current = parent;
    }
    return {};
}

std::int64_t totalSize(const std::vector<NodeID>& ids, const FileTreeArena& arena, SizeMetric metric) {
    std::int64_t total = 0;
    for (const NodeID id : ids) total += arena.node(id).size(metric);
    return total;
}

} // namespace

std::string_view rawValue(ExplorerGroupBy groupBy) {
    switch (groupBy) {
    case ExplorerGroupBy::none: return "None";
    case ExplorerGroupBy::fileKind: return "File Kind";
    case ExplorerGroupBy::fileExtension: return "Extension";
    case ExplorerGroupBy::sizeTier: return "Size Tier";
    case ExplorerGroupBy::ageTier: return "Age / Staleness";
    case ExplorerGroupBy::topFolder: return "Top-Level Folder";
    case ExplorerGroupBy::leakCategory: return "Cleanup Safety";
    case ExplorerGroupBy::apfsStatus: return "APFS Status";
    case ExplorerGroupBy::owner: return "Owner (UID)";
    case ExplorerGroupBy::finderTag: return "Finder Tag";
    }
    return "None";
}

std::optional<ExplorerGroupBy> explorerGroupByFromRawValue(std::string_view text) {
    return enumFromRawValue(allExplorerGroupBys, text);
}

namespace ExplorerGroupingAndSorting {

// The id must be a node of the tree, as it is read unchecked. The metric matters only to size
// tiers, `now` only to age tiers, and the lookups only to safety and Finder tags.
std::string groupLabel(NodeID nodeID, const FileTreeArena& arena, ExplorerGroupBy by, SizeMetric metric,
                       std::int32_t now, const NodeLookups& lookups) {
    const FileNode& n = arena.node(nodeID);
    switch (by) {
    case ExplorerGroupBy::none: return "all";
    case ExplorerGroupBy::fileKind: return arena.kindRegistry().info(n.kindID).displayName;
    case ExplorerGroupBy::fileExtension: {
        // Plain folders are set apart before the extension is read, so a folder named old.txt does
        // not join the .txt files. Packages go on and are grouped by extension.
        if (n.isDirectory() && !n.isPackage()) return "(Folders)";
        const std::string extension = arena.fileExtension(nodeID);
        return extension.empty() ? std::string("(No Extension)") : "." + extension;
    }
    case ExplorerGroupBy::sizeTier: return sizeTierLabel(n.size(metric));
    case ExplorerGroupBy::ageTier: return ageTierLabel(n.daysSinceActivity(now));
    case ExplorerGroupBy::topFolder: return topFolderLabel(nodeID, arena);
    case ExplorerGroupBy::leakCategory: {
        // Without the safety rules no tier is known; such nodes are shown
        // as user data, the tier that claims nothing is safe to remove.
        const auto tier = lookups.tierOf(arena, nodeID);
        return std::string(label(tier.value_or(CleanupSafetyTier::userData)));
    }
    case ExplorerGroupBy::apfsStatus: return apfsStatusLabel(n.flags);
    case ExplorerGroupBy::owner: return "UID " + std::to_string(n.uid);
    case ExplorerGroupBy::finderTag: {
        // Tags are looked up by path, so the full path is built for each node. Only the first tag
        // counts, which keeps a node in one section and its size in one total.
        const std::vector<std::string> tags = lookups.tagsOf(arena.fullPath(nodeID));
        return tags.empty() ? std::string("(Untagged)") : tags.front();
    }
    }
    return {};
}

std::vector<ExplorerGroupSection> group(const std::vector<NodeID>& nodeIDs, const FileTreeArena& arena, ExplorerGroupBy by,
                                        SizeMetric metric, ExplorerSortKey sortKey, bool ascending, bool alreadySorted,
                                        std::stop_token cancel, const NodeLookups& lookups) {
    // Sorting the whole list once and then bucketing it in that order gives
    // every section the order a stable sort of its own ids would give.
    std::vector<NodeID> ordered = alreadySorted ? nodeIDs : sort(nodeIDs, arena, sortKey, ascending, false, cancel);
    // A stopped sort may return an unfinished list, which must not be grouped.
    if (cancel.stop_requested()) return {};

    if (by == ExplorerGroupBy::none) {
        ExplorerGroupSection all{.id = "all", .title = "All Items"};
        all.totalSize = totalSize(ordered, arena, metric);
        // Total and count are read before the ids are moved out on the next line.
        all.itemCount = ordered.size();
        all.nodeIDs = std::move(ordered);
        return {std::move(all)};
    }

    // Read once, so that all nodes are aged against the same moment, however long the pass takes.
    const std::int32_t now = currentUnixSeconds32();
    std::vector<ExplorerGroupSection> sections;
    // Holds positions rather than pointers, because sections may be reallocated as it grows.
    std::unordered_map<std::string, std::size_t> sectionByLabel;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i % cancelCheckInterval == 0 && cancel.stop_requested()) return {};
        const NodeID id = ordered[i];
        std::string label = groupLabel(id, arena, by, metric, now, lookups);
        // The size before insertion is the index a new section will get: labels A, B, A give 0, 1,
        // 0. The map copies the label, so it is still whole for the section made below, where the
        // id is copied before the title takes the string.
        auto [slot, inserted] = sectionByLabel.try_emplace(label, sections.size());
        if (inserted) sections.push_back(ExplorerGroupSection{.id = label, .title = std::move(label)});
        // The reference is taken after the possible push_back, which could have invalidated an
        // earlier one.
        ExplorerGroupSection& section = sections[slot->second];
        section.nodeIDs.push_back(id);
        section.totalSize += arena.node(id).size(metric);
    }
    for (ExplorerGroupSection& section : sections) section.itemCount = section.nodeIDs.size();
    // Sections with equal totals keep the order in which their labels first appeared.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ExplorerGroupSection& a, const ExplorerGroupSection& b) { return a.totalSize > b.totalSize; });
    return sections;
}

} // namespace ExplorerGroupingAndSorting

} // namespace duvi
