#pragma once
// The treemap of a subtree as a flat list of drawable cells: cushion leaves
// (and, in framed mode, darkened directory headers), optional free-space and
// other-space tiles at the tree root, and one folded cell for the dust of
// very large directories. Pure functions; the caller keeps the tree unchanged.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/ColorMapper.h"
#include "TreeLayout/VisualizationTypes.h"

namespace duvi::TreemapLayout {

/// One node or virtual tile to be placed. It is virtual when it carries both
/// a label and a colour.
struct ItemWeight {
    NodeID nodeID = 0;
    double weight = 0;
    std::optional<std::string> virtualLabel;
    std::optional<RGBAColor> virtualColor;
    bool isVirtual() const { return virtualLabel.has_value() && virtualColor.has_value(); }
};

/// Cells in drawing order. Empty for an id that is no live node of the tree
/// and for bounds of 1 or less in either direction. A stop request ends the
/// layout early, leaving the cells incomplete: the caller discards them.
std::vector<TreemapCell> compute(const FileTreeArena& arena, NodeID rootID, RectF bounds, const ColorMapper& colorMapper,
                                 const TreemapLayoutOptions& options, std::stop_token stop = {});

/// The surface with a parabolic ridge of `height` added over the rectangle:
/// 0 at its edges, `height` in its middle.
CushionSurface addRidge(CushionSurface surface, RectF rect, float height);

/// Lays out one node in `rect` at `depth`, appending its cells.
void layoutSubtree(const FileTreeArena& arena, NodeID nodeID, RectF rect, CushionSurface parentSurface, int depth,
                   const ColorMapper& colorMapper, const TreemapLayoutOptions& options, std::vector<TreemapCell>& outCells);

/// One rectangle per item, in the items' order, with areas proportional to
/// the weights. Zero-size rectangles at the origin when nothing can be placed.
std::vector<RectF> partition(const std::vector<ItemWeight>& items, RectF rect, TreemapTilingStyle style);
/// Squarified rows: columns along the left or bands along the top edge.
std::vector<RectF> squarify(const std::vector<ItemWeight>& items, double totalWeight, RectF rect);
/// Horizontal strips from the top edge down, each across the full width.
std::vector<RectF> stripLayout(const std::vector<ItemWeight>& items, double totalWeight, RectF rect);

} // namespace duvi::TreemapLayout
