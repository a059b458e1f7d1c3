#pragma once
// A subtree as concentric rings of arcs around an empty centre (the root),
// each arc's angle proportional to its node's size. Children too thin to see
// are gathered into one grey Other arc per parent. Pure; the caller keeps the
// tree unchanged.
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/ColorMapper.h"
#include "TreeLayout/VisualizationTypes.h"

namespace duvi::SunburstLayout {

/// Arcs in pre-order: a child's arc, then its descendants' arcs, then its
/// next sibling's; a parent's Other arc closes its children.
std::vector<SunburstArc> compute(const FileTreeArena& arena, NodeID rootID, SizeMetric metric, bool showPackageContents,
                                 const ColorMapper& colorMapper, int maxRings, double minAngleRadians);

} // namespace duvi::SunburstLayout
