/*
 * Shares a parent's angle among its children by size, appends an arc for each child that is wide
 * enough, and descends into it with that arc as the new span. The parent's own arc is made by the
 * level above, so the root gets none, and a root that is not a container yields no arcs. All
 * levels write to one vector and draw IDs from one counter in `Pass`.
 */
#include "TreeLayout/SunburstLayout.h"

#include <cmath>
#include <numbers>
#include <string>

#include "TreeLayout/LayoutChildren.h"

namespace duvi::SunburstLayout {

namespace {

struct Pass {
    const FileTreeArena& arena;
    SizeMetric metric;
    bool showPackageContents;
    const ColorMapper& mapper;
    int maxRings;
    double minAngle;
    double ringWidth;
    std::vector<SunburstArc>& out;
    std::uint64_t nextID = 1;
};

void walk(Pass& pass, NodeID nodeID, int depth, double start, double sweep) {
    if (depth > pass.maxRings || sweep < pass.minAngle) return;
    if (!pass.arena.node(nodeID).isContainer(pass.showPackageContents)) return;
    std::int64_t total = 0;
    const std::vector<WeightedChild> children =
        childrenLargestFirst(pass.arena, nodeID, pass.metric, pass.showPackageContents, total);
    if (total <= 0) return;

    // Radii are fractions of the chart's radius, with 0.22 left for the centre and 6% of each ring
    // as a gap. With 4 rings the ring width is 0.19: the first spans 0.22 to 0.3986 and the last
    // ends at 0.9686.
    const double inner = 0.22 + pass.ringWidth * (depth - 1);
    const double outer = inner + 0.94 * pass.ringWidth;
    double cursor = start;
    std::int64_t otherBytes = 0;
    std::int64_t otherCount = 0;
    for (const WeightedChild& child : children) {
        const double angle = sweep * (static_cast<double>(child.size) / static_cast<double>(total));
        // Children come largest first, so once one is too thin the rest are too, and their angles
        // lie together after the cursor.
        if (angle < pass.minAngle) {
            otherBytes += child.size;
            ++otherCount;
            continue;
        }
        pass.out.push_back(SunburstArc{pass.nextID++, child.nodeID, depth, cursor, cursor + angle, inner, outer,
                                       pass.mapper.color(child.nodeID, pass.arena), false, std::string(pass.arena.rawName(child.nodeID)),
                                       child.size});
        if (depth < pass.maxRings) walk(pass, child.nodeID, depth + 1, cursor, angle);
        cursor += angle;
    }
    // The margin of 0.002 radians keeps out slivers, including those left by rounding. The arc
    // ends exactly at the parent's edge, whatever error the cursor has gathered.
    if (otherBytes >= 1 && cursor < start + sweep - 0.002) {
        pass.out.push_back(SunburstArc{pass.nextID++, nodeID, depth, cursor, start + sweep, inner, outer, otherGroupColor, true,
                                       otherGroupLabel(otherCount), otherBytes});
    }
}

} // namespace

std::vector<SunburstArc> compute(const FileTreeArena& arena, NodeID rootID, SizeMetric metric, bool showPackageContents,
                                 const ColorMapper& colorMapper, int maxRings, double minAngleRadians) {
    std::vector<SunburstArc> arcs;
    if (!arena.contains(rootID) || arena.node(rootID).isRemoved || arena.node(rootID).size(metric) < 1) return arcs;
    arcs.reserve(1024);
    Pass pass{arena, metric, showPackageContents, colorMapper, maxRings, minAngleRadians,
              0.76 / static_cast<double>(std::max(maxRings, 1)), arcs};
    // The children of the root form ring 1 and share a full turn that starts at -π/2.
    walk(pass, rootID, 1, -std::numbers::pi / 2, 2 * std::numbers::pi);
    return arcs;
}

} // namespace duvi::SunburstLayout
