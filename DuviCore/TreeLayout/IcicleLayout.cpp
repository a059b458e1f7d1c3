/*
 * Walks the tree depth first and appends one bar per node that is wide enough, dividing each
 * parent's width among its children by size. `compute` checks the input and fixes the row height,
 * then `emit` recurses with a shared `Pass`, whose output vector and ID counter run through the
 * whole walk. Children arrive largest first, so the ones too narrow to draw come last and their
 * space is one unbroken stretch at the end of the row.
 */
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

// Insets the bar by half a pixel on the left and top, leaving gaps between neighbours: x 10 and
// width 5 give a bar from 10.5 to 14.5, and the next starts at 15.5. Neither side shrinks below 1.
RectF barRect(const Pass& pass, int depth, float x, float width) {
    return RectF{x + 0.5f, pass.bounds.y + static_cast<float>(depth) * pass.rowHeight + 0.5f, std::max(width - 1, 1.0f),
                 std::max(pass.rowHeight - 2, 1.0f)};
}

void emit(Pass& pass, NodeID nodeID, int depth, float x, float width) {
    if (depth > pass.maxDepth || width < pass.minWidth) return;
    const FileNode& node = pass.arena.node(nodeID);
    pass.out.push_back(IcicleBar{pass.nextID++, nodeID, depth, barRect(pass, depth, x, width), pass.mapper.color(nodeID, pass.arena),
                                 std::string(pass.arena.rawName(nodeID)), node.size(pass.metric)});
    // Stops before the children are gathered, so that no Other bar lands in a row below the last
    // one.
    if (depth >= pass.maxDepth || !node.isContainer(pass.showPackageContents)) return;

    std::int64_t total = 0;
    const std::vector<WeightedChild> children = childrenLargestFirst(pass.arena, nodeID, pass.metric, pass.showPackageContents, total);
    if (total <= 0) return;
    float cursor = x;
    std::int64_t otherBytes = 0;
    std::int64_t otherCount = 0;
    for (const WeightedChild& child : children) {
        const float childWidth = width * static_cast<float>(static_cast<double>(child.size) / static_cast<double>(total));
        // With width 100, sizes 60, 38 and 2 and a minimum of 3, two bars are drawn and the last
        // child's 2 pixels go to Other. The cursor does not move for a skipped child.
        if (childWidth < pass.minWidth) {
            otherBytes += child.size;
            ++otherCount;
            continue;
        }
        emit(pass, child.nodeID, depth + 1, cursor, childWidth);
        cursor += childWidth;
    }
    // Children too narrow for a bar of their own share one at the row's end,
    // as the sunburst's Other arc does.
    const float otherWidth = x + width - cursor;
    if (otherBytes >= 1 && otherWidth >= 1) {
        // Carries the parent's node ID, so only the bar's own ID is unique within a layout.
        pass.out.push_back(IcicleBar{pass.nextID++, nodeID, depth + 1, barRect(pass, depth + 1, cursor, otherWidth),
                                     otherGroupColor, otherGroupLabel(otherCount), otherBytes, true});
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
    // Depths run from 0 to `maxDepth`, hence one row more: height 400 with `maxDepth` 3 gives rows
    // of 100.
    const float rowHeight = bounds.height / static_cast<float>(std::max(maxDepth + 1, 1));
    bars.reserve(1024);
    Pass pass{arena, bounds, metric, showPackageContents, colorMapper, maxDepth, minWidthPx, rowHeight, bars};
    emit(pass, rootID, 0, bounds.x, bounds.width);
    return bars;
}

} // namespace duvi::IcicleLayout
