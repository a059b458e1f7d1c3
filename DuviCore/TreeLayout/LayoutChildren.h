#pragma once
// Children as the chart layouts see them: live, with a size of at least 1
// under the metric, largest first (equal sizes keep the tree's order).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/CountText.h"
#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/VisualizationTypes.h"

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

/// The grey of the group that gathers a parent's children too small to draw alone.
inline constexpr RGBAColor otherGroupColor{0.38f, 0.40f, 0.46f, 0.85f};

/// The label of that group: "Other (3 items)", "Other (1 item)".
inline std::string otherGroupLabel(std::int64_t count) {
    return "Other (" + countText(count, "item", "items") + ")";
}

} // namespace duvi
