#include "TreeLayout/IcicleLayout.h"

#include <algorithm>

#include "TreeLayout/LayoutChildren.h"

namespace duvi::IcicleLayout {

namespace {

struct Pass {
    const FileTreeArena& arena;
    RectF bounds;
    SizeMetric metric;
    bool showPackageContents;
    const ColorMapper& mapper;
    int maxDepth;
    float minWidth;
    float rowHeight;
    std::vector<IcicleBar>& out;
    std::uint64_t nextID = 1;
};

void emit(Pass& pass, NodeID nodeID, int depth, float x, float width) {
    if (depth > pass.maxDepth || width < pass.minWidth) return;
    const FileNode& node = pass.arena.node(nodeID);
    const RectF rect{x + 0.5f, pass.bounds.y + static_cast<float>(depth) * pass.rowHeight + 0.5f, std::max(width - 1, 1.0f),
                     std::max(pass.rowHeight - 2, 1.0f)};
    pass.out.push_back(IcicleBar{pass.nextID++, nodeID, depth, rect, pass.mapper.color(nodeID, pass.arena),
                                 pass.arena.name(nodeID), node.size(pass.metric)});
    if (depth >= pass.maxDepth || !node.isContainer(pass.showPackageContents)) return;

    std::int64_t total = 0;
    const std::vector<WeightedChild> children = childrenLargestFirst(pass.arena, nodeID, pass.metric, pass.showPackageContents, total);
    if (total <= 0) return;
    float cursor = x;
    for (const WeightedChild& child : children) {
        const float childWidth = width * static_cast<float>(static_cast<double>(child.size) / static_cast<double>(total));
        if (childWidth >= pass.minWidth) emit(pass, child.nodeID, depth + 1, cursor, childWidth);
        cursor += childWidth;
    }
}

} // namespace

std::vector<IcicleBar> compute(const FileTreeArena& arena, NodeID rootID, RectF bounds, SizeMetric metric,
                               bool showPackageContents, const ColorMapper& colorMapper, int maxDepth, float minWidthPx) {
    std::vector<IcicleBar> bars;
    if (!arena.contains(rootID) || arena.node(rootID).isRemoved || !(bounds.width > 1 && bounds.height > 1) ||
        arena.node(rootID).size(metric) < 1) {
        return bars;
    }
    const float rowHeight = bounds.height / static_cast<float>(std::max(maxDepth + 1, 1));
    bars.reserve(1024);
    Pass pass{arena, bounds, metric, showPackageContents, colorMapper, maxDepth, minWidthPx, rowHeight, bars};
    emit(pass, rootID, 0, bounds.x, bounds.width);
    return bars;
}

} // namespace duvi::IcicleLayout
