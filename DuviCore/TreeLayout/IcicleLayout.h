#pragma once
// A subtree as stacked rows: the root spans the top row, and each node's
// children share its width in the row below in proportion to their sizes,
// largest first. Pure; the caller keeps the tree unchanged.
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/ColorMapper.h"
#include "TreeLayout/VisualizationTypes.h"

namespace duvi::IcicleLayout {

/// Bars in pre-order: a node's bar, then its descendants' bars, then its next
/// sibling's. Children narrower than `minWidthPx` get no bar of their own:
/// one grey Other bar at the end of their row holds their share.
std::vector<IcicleBar> compute(const FileTreeArena& arena, NodeID rootID, RectF bounds, SizeMetric metric,
                               bool showPackageContents, const ColorMapper& colorMapper, int maxDepth, float minWidthPx);

} // namespace duvi::IcicleLayout
