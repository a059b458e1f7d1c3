// The explorer's search: the query text with its 90 ms debounce, the sort
// and grouping settings, and the reader that filters, sorts, caps and groups
// the items under the zoom root.
#include <algorithm>
#include <limits>
#include <vector>

#include "Platform/UnicodeText.h"
#include "TreeLayout/ExplorerQueryEngine.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

/// Whether text holds more than white space and line breaks: typing such a
/// text switches the explorer to the table.
bool hasTypedQuery(std::string_view text) {
    return !UnicodeText::trimmed(text).empty();
}

/// Whether a query is active: text left after trimming white space but not
/// line breaks, so a lone line break still counts.
bool hasActiveQuery(std::string_view text) {
    if (hasTypedQuery(text)) return true;
    for (std::string_view lineBreak : {"\n", "\v", "\f", "\r", "\u0085", "\u2028", "\u2029"}) {
        if (text.find(lineBreak) != std::string_view::npos) return true;
    }
    return false;
}

/// What one filter run publishes.
struct FilterResult {
    NodeIDList ids;
    NodeIDSet matched;
    /// A query was searched: what `matched` lacks is dimmed.
    bool searching = false;
    GroupSectionList groups;
    std::uint64_t matchCount = 0;
};

/// Cuts each group's ids to those among `shown`, a leading part of the list
/// the groups were made from, and drops the groups left without any. Each
/// group keeps the list's order, so its shown ids lead it.
void keepShownRows(GroupSectionList& groups, const NodeIDList& shown, std::size_t nodeCount) {
    std::vector<bool> isShown(nodeCount);
    for (const NodeID id : shown) isShown[id] = true;
    for (ExplorerGroupSection& group : groups) {
        const auto end = std::find_if(group.nodeIDs.begin(), group.nodeIDs.end(), [&](NodeID id) { return !isShown[id]; });
        group.nodeIDs.erase(end, group.nodeIDs.end());
    }
    std::erase_if(groups, [](const ExplorerGroupSection& group) { return group.nodeIDs.empty(); });
}

} // namespace

void WorkspaceViewModel::setQueryText(std::string value) {
    publish(queryText_, std::move(value), &WorkspaceViewModel::queryTextChanged);
    // The first typed character shows the results: the outline and the
    // columns have no place for them.
    if (hasTypedQuery(queryText_) && explorerViewMode_ != ExplorerViewMode::flatTable) {
        setExplorerViewMode(ExplorerViewMode::flatTable);
    }
    scheduleFilterRefresh();
}

void WorkspaceViewModel::scheduleFilterRefresh() {
    // Restarting the single-shot timer drops the pending refresh, so a burst
    // of keystrokes filters once, 90 ms after the last.
    filterDebounceTimer_.start();
}

void WorkspaceViewModel::setGroupBy(ExplorerGroupBy value) {
    publish(groupBy_, value, &WorkspaceViewModel::groupByChanged);
    recomputeFilteredView();
}

void WorkspaceViewModel::setSortKey(ExplorerSortKey value) {
    publish(sortKey_, value, &WorkspaceViewModel::sortKeyChanged);
    recomputeFilteredView();
}

void WorkspaceViewModel::setSortAscending(bool value) {
    publish(sortAscending_, value, &WorkspaceViewModel::sortAscendingChanged);
    recomputeFilteredView();
}

void WorkspaceViewModel::recomputeFilteredView() {
    filterComputeTask_.cancel();
    const auto clearResults = [this] {
        setFilteredTreeIdentity(arena_ ? arena_->identity() : 0);
        setFilteredNodeIDs({});
        setGroupedSections({});
        setSearchIsActive(false);
        setMatchedNodeIDSet({});
        setFilteredMatchCount(0);
        setFilteredResultsRevision(filteredResultsRevision_ + 1);
    };
    if (!arena_) {
        clearResults();
        return;
    }
    const bool hasQuery = hasActiveQuery(queryText_);
    const OptionalKindID kind = highlightedKindID_;
    const bool flatTable = explorerViewMode_ == ExplorerViewMode::flatTable;
    if (!hasQuery && !kind && !flatTable) {
        clearResults();
        return;
    }
    if (deferWhileTreeEdit(filterComputeTask_, [this] { recomputeFilteredView(); })) return;

    // The table lists files unless the query asks for folders; a search in
    // the outline or the columns matches folders too.
    const bool includeDirectories = (flatTable || kind) ? queryText_.find("is:dir") != std::string::npos : true;
    const NodeID under = zoomedRootNodeID_;
    const std::string query = queryText_;
    const SizeMetric metric = sizeMetric_;
    const bool packages = showPackageContents_;
    const ExplorerSortKey key = sortKey_;
    const bool ascending = sortAscending_;
    const ExplorerGroupBy grouping = groupBy_;
    const bool marksMatches = hasQuery || kind.has_value();
    startReader<FilterResult>(
        filterComputeTask_, arena_,
        [=](const FileTreeArena& tree, std::stop_token stop) {
            FilterResult result;
            result.searching = hasQuery;
            std::vector<NodeID> found =
                ExplorerQueryEngine::filter(tree, under, query, metric, includeDirectories, packages, kind,
                                            std::numeric_limits<std::size_t>::max(), stop);
            if (stop.stop_requested()) return result;
            result.ids = ExplorerGroupingAndSorting::sort(found, tree, key, ascending, false, stop);
            result.matchCount = result.ids.size();
            // The groups are made from every match, so that their headers
            // tell whole groups, and then hold the rows that are shown.
            result.groups =
                ExplorerGroupingAndSorting::group(result.ids, tree, grouping, metric, key, ascending, true, stop);
            if (stop.stop_requested()) return result;
            if (result.ids.size() > maxFilteredNodes) {
                result.ids.resize(maxFilteredNodes);
                keepShownRows(result.groups, result.ids, tree.nodeCount());
            }
            if (marksMatches) result.matched = NodeIDSet(result.ids.begin(), result.ids.end());
            return result;
        },
        [this](FilterResult result) {
            // The reader applies only while `arena_` is the tree it read.
            setFilteredTreeIdentity(arena_->identity());
            setFilteredNodeIDs(std::move(result.ids));
            setSearchIsActive(result.searching);
            setMatchedNodeIDSet(std::move(result.matched));
            setGroupedSections(std::move(result.groups));
            setFilteredMatchCount(result.matchCount);
            setFilteredResultsRevision(filteredResultsRevision_ + 1);
        },
        [this] { recomputeFilteredView(); });
}

} // namespace orvanta
