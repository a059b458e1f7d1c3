#pragma once
// Children as the chart layouts see them: live, with a size of at least 1
// under the metric, largest first (equal sizes keep the tree's order).
#include <algorithm>
#include <vector>

#include "ScanEngine/FileTreeArena.h"

namespace duvi {

inline void sortLargestFirst(std::vector<WeightedChild>& children) {
    const auto larger = [](const WeightedChild& a, const WeightedChild& b) { return a.size > b.size; };
    // The scanner leaves children in this order, so the check usually saves the sort.
    if (!std::is_sorted(children.begin(), children.end(), larger)) std::stable_sort(children.begin(), children.end(), larger);
}

inline std::vector<WeightedChild> childrenLargestFirst(const FileTreeArena& arena, NodeID id, SizeMetric metric,
                                                       bool showPackageContents, std::int64_t& total) {
    std::vector<WeightedChild> children = arena.weightedChildren(id, metric, showPackageContents);
    total = 0;
    for (const WeightedChild& c : children) total += c.size;
    sortLargestFirst(children);
    return children;
}

} // namespace duvi
