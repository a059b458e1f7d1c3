#pragma once
// The treemap's work that is proportional to the tree, free of Qt so that it
// runs on a worker, in tests and in benchmarks: the 64-byte GPU records of the
// cells and their state bits, the per-frame uniform record, the two text
// signatures that decide between a new layout and a new packing, the zoom
// animation's transform, the bounding rectangle of a subtree, the choice of
// cell labels and a grid that finds the cell under a point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/SizeMetric.h"
#include "TreeLayout/ColorMapper.h"
#include "TreeLayout/VisualizationTypes.h"

namespace orvanta::ui {

/// One cell as the GPU reads it: 64 bytes, array stride 64.
struct MetalTreemapInstance {
    float rect[4] = {0, 0, 0, 0};
    float color[4] = {0, 0, 0, 0};
    float surface[4] = {0, 0, 0, 0};
    std::uint32_t stateFlags = 0;
    std::uint32_t nodeID = 0;
    std::uint32_t pad1 = 0;
    std::uint32_t pad2 = 0;
};
static_assert(sizeof(MetalTreemapInstance) == 64);
static_assert(offsetof(MetalTreemapInstance, rect) == 0);
static_assert(offsetof(MetalTreemapInstance, color) == 16);
static_assert(offsetof(MetalTreemapInstance, surface) == 32);
static_assert(offsetof(MetalTreemapInstance, stateFlags) == 48);
static_assert(offsetof(MetalTreemapInstance, nodeID) == 52);
static_assert(offsetof(MetalTreemapInstance, pad1) == 56);
static_assert(offsetof(MetalTreemapInstance, pad2) == 60);

/// The per-frame record; its offsets are those of the shader's std140 block.
struct Uniforms {
    float viewportSize[2] = {1, 1};
    float zoomOrigin[2] = {0, 0};
    float zoomScale[2] = {1, 1};
    std::uint32_t cushionMode = 1;
    std::uint32_t hoveredNodeID = 0xFFFFFFFF;
    float pulsePhase = 0;
    float pad0 = 0;
};
static_assert(sizeof(Uniforms) == 40);
static_assert(offsetof(Uniforms, viewportSize) == 0);
static_assert(offsetof(Uniforms, zoomOrigin) == 8);
static_assert(offsetof(Uniforms, zoomScale) == 16);
static_assert(offsetof(Uniforms, cushionMode) == 24);
static_assert(offsetof(Uniforms, hoveredNodeID) == 28);
static_assert(offsetof(Uniforms, pulsePhase) == 32);
static_assert(offsetof(Uniforms, pad0) == 36);

/// State bits of `MetalTreemapInstance::stateFlags`.
namespace TreemapStateFlag {
inline constexpr std::uint32_t selected = 1;
inline constexpr std::uint32_t dimmed = 4;
inline constexpr std::uint32_t directoryFrame = 8;
inline constexpr std::uint32_t pulsing = 16;
/// The sides of a selected cell that lie on the selection's outline (the
/// rectangle around the selected node's cells); only they get the yellow
/// band, so a selected folder of tiny files is outlined, not filled.
inline constexpr std::uint32_t outlineLeft = 32;
inline constexpr std::uint32_t outlineTop = 64;
inline constexpr std::uint32_t outlineRight = 128;
inline constexpr std::uint32_t outlineBottom = 256;
inline constexpr std::uint32_t outlineAllSides = outlineLeft | outlineTop | outlineRight | outlineBottom;
} // namespace TreemapStateFlag

using TreemapNodeIDSet = std::unordered_set<duvi::NodeID>;

/// What the state bits depend on besides the cells.
struct TreemapPackingInputs {
    duvi::NodeID rootID = duvi::FileTreeArena::rootID;
    std::optional<duvi::NodeID> selectedNodeID;
    bool framedMode = false;
    std::optional<std::uint16_t> highlightedKindID;
    /// Absent counts as empty.
    const TreemapNodeIDSet* highlightedKindContainerIDs = nullptr;
    /// The matches of a search: every cell it lacks is dimmed (all of them
    /// when it is empty). Absent: no search, nothing dims.
    const TreemapNodeIDSet* matchedNodeIDs = nullptr;
};

struct PackedTreemapInstances {
    std::vector<MetalTreemapInstance> instances;
    bool hasPulsingInstances = false;
};

/// One record per cell, in drawing order. No tree gives no records. The
/// caller holds the tree's read lock (or owns the tree alone).
PackedTreemapInstances packTreemapInstances(const std::vector<duvi::TreemapCell>& cells, const duvi::FileTreeArena* arena,
                                            const TreemapPackingInputs& inputs);

/// The inputs of one layout.
struct TreemapLayoutParams {
    std::int64_t revision = 0;
    duvi::NodeID rootID = duvi::FileTreeArena::rootID;
    float width = 0, height = 0;
    bool framedMode = false;
    duvi::TreemapTilingStyle tilingStyle = duvi::TreemapTilingStyle::squarified;
    duvi::SizeMetric metric = duvi::SizeMetric::physical;
    bool showPackageContents = false;
    duvi::ColorMapper colorMapper{duvi::ColorSchemeMode::fileKind, 0, 1};
    std::int64_t freeSpaceBytes = 0;
    std::int64_t otherSpaceBytes = 0;
    /// Large subtrees are laid out on several threads at once. A resize asks
    /// for a layout at every step; those keep to one thread, so the
    /// processors stay with the window's own repaint meanwhile.
    bool spreadOverThreads = true;
};

/// "revision-root-WxH-framed-tiling-metric-packages-colour mode-free-other".
std::string treemapLayoutSignature(const TreemapLayoutParams& params);
/// The layout signature + "|sel:<id or n>|k:<kind or n>|m:<matched count>",
/// then the revisions of the container and match sets, so that a change of
/// which ids they hold repacks too.
std::string treemapInstanceSignature(const std::string& layoutSignature, std::optional<duvi::NodeID> selectedNodeID,
                                     std::optional<std::uint16_t> highlightedKindID, std::size_t matchedCount,
                                     std::uint64_t containerRevision, std::uint64_t matchRevision);

/// The cells of the layout, in drawing order.
std::vector<duvi::TreemapCell> computeTreemapCells(const duvi::FileTreeArena& arena, const TreemapLayoutParams& params,
                                                   std::stop_token stop = {});

/// The affine map of the full layout during a zoom animation.
struct TreemapZoomTransform {
    float originX = 0, originY = 0;
    float scaleX = 1, scaleY = 1;
};
/// At progress `t` (0 to 1, eased with 1 − (1 − t)³) of a zoom from `from`
/// in a view of `width` × `height` points.
TreemapZoomTransform treemapZoomTransform(duvi::RectF from, bool zoomingOut, float width, float height, double t);

/// The union of the rectangles of the node cells of `root`'s subtree; none
/// when no cell qualifies or the union has no area.
std::optional<duvi::RectF> treemapBoundingRect(const std::vector<duvi::TreemapCell>& cells, const duvi::FileTreeArena& arena,
                                               duvi::NodeID root);

/// One label of the overlay (and of the snapshot).
struct TreemapCellLabel {
    std::string text;
    duvi::RectF rect;
    bool isDirectoryFrame = false;
    /// In points.
    float fontSize = 10.5f;
    bool wraps = false;
};
/// At most 90 labels, on the largest cells wide and tall enough, largest first.
std::vector<TreemapCellLabel> chooseTreemapLabels(const std::vector<duvi::TreemapCell>& cells, const duvi::FileTreeArena& arena,
                                                  duvi::SizeMetric metric);

/// Buckets of cell indices over the view, each in drawing order.
class TreemapHitGrid {
public:
    TreemapHitGrid() = default;
    TreemapHitGrid(const std::vector<duvi::TreemapCell>& cells, float width, float height);
    /// The index of the last-drawn cell containing the point, edges included.
    std::optional<std::size_t> hit(const std::vector<duvi::TreemapCell>& cells, float x, float y) const;
    /// The indices of the cells that overlap `rect` (edges included), ascending.
    std::vector<std::uint32_t> cellsOverlapping(const std::vector<duvi::TreemapCell>& cells, duvi::RectF rect) const;

    static constexpr float bucketSize = 16;

private:
    int bucketColumn(float x) const;
    int bucketRow(float y) const;
    int columns_ = 0, rows_ = 0;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> indices_;
};

} // namespace orvanta::ui
