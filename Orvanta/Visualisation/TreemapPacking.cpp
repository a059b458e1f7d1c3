/*
 * Turns a file tree into treemap cells and the cells into what a view needs to draw, label, zoom
 * and hit-test them. computeTreemapCells() produces the cell vector, and the packing, the bounding
 * rectangle, the labels and the hit grid then take that vector as input. Position in the vector is
 * drawing order and ties the results together: record i describes cell i, and the hit grid stores
 * such positions instead of cells. The two signatures are plain text keys, the instance one
 * extending the layout one, so a changed layout key changes both. Apart from one constant empty
 * set, the free functions keep no state between calls.
 */
#include "Visualisation/TreemapPacking.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Platform/ByteFormat.h"
#include "Platform/DisplayName.h"
#include "TreeLayout/TreemapLayout.h"

namespace orvanta::ui {

using duvi::FileTreeArena;
using duvi::NodeFlags;
using duvi::NodeID;
using duvi::RectF;
using duvi::TreemapCell;

namespace {

// Marks records that stand for no node. Uniforms::hoveredNodeID starts with the same value.
constexpr NodeID noNodeID = 0xFFFFFFFF;

// A virtual tile is told by its label alone. The functions below test this before they look up a
// cell's nodeID in the arena, so virtual tiles get no node lookups.
bool isVirtualTile(const TreemapCell& cell) { return cell.virtualLabel.has_value(); }

/// Gives each selected record the sides it shares with `outline` (min x,
/// min y, max x, max y): the selected cells together draw one border
/// around the selected node, however small its own cells are.
void markOutlineSides(std::vector<MetalTreemapInstance>& records, const std::array<float, 4>& outline) {
    // Cells that meet the outline end on it up to rounding.
    constexpr float tolerance = 0.01f;
    // The outline comes from the rectangles' own maxX() and maxY(), while a record's far edge is x
    // + width, so exact equality could miss. With a line at 100, an edge at 99.995 counts as on it
    // and one at 99.9 does not.
    const auto on = [](float edge, float line) { return std::abs(edge - line) <= tolerance; };
    for (MetalTreemapInstance& record : records) {
        if (!(record.stateFlags & TreemapStateFlag::selected)) continue;
        const float minX = record.rect[0], minY = record.rect[1];
        const float maxX = minX + record.rect[2], maxY = minY + record.rect[3];
        if (on(minX, outline[0])) record.stateFlags |= TreemapStateFlag::outlineLeft;
        if (on(minY, outline[1])) record.stateFlags |= TreemapStateFlag::outlineTop;
        if (on(maxX, outline[2])) record.stateFlags |= TreemapStateFlag::outlineRight;
        if (on(maxY, outline[3])) record.stateFlags |= TreemapStateFlag::outlineBottom;
    }
}

} // namespace

PackedTreemapInstances packTreemapInstances(const std::vector<TreemapCell>& cells, const FileTreeArena* arena,
                                            const TreemapPackingInputs& inputs) {
    PackedTreemapInstances packed;
    if (!arena || cells.empty()) return packed;

    // The selection of the zoom root shows no border. In the framed treemap a
    // selected folder with a frame cell marks that frame alone.
    std::optional<NodeID> focus = inputs.selectedNodeID;
    // With the focus gone, the selected bit is set on no cell. Otherwise every node cell below the
    // zoom root would count as a descendant and be marked.
    if (focus && *focus == inputs.rootID) focus.reset();
    bool focusIsFramed = false;
    if (focus && inputs.framedMode) {
        // A selected folder without a frame cell leaves this false, and the loop below falls back
        // to marking its descendants.
        focusIsFramed = std::any_of(cells.begin(), cells.end(), [&](const TreemapCell& cell) {
            return !isVirtualTile(cell) && cell.isDirectoryFrame && cell.nodeID == *focus;
        });
    }
    // Static and const, so the reference below can bind to either set without copying one.
    static const TreemapNodeIDSet emptySet;
    const TreemapNodeIDSet& containers = inputs.highlightedKindContainerIDs ? *inputs.highlightedKindContainerIDs : emptySet;
    const TreemapNodeIDSet* const matched = inputs.matchedNodeIDs;
    // Ancestry is asked only when the arena holds both ids. If the selected node is not in the
    // tree, only a cell with exactly that id can match.
    const bool focusIsLive = focus && arena->contains(*focus);
    // The rectangle around the selected cells (min x, min y, max x, max y).
    bool anySelected = false;
    std::array<float, 4> outline{};

    // Sized up front, so records start from their zero defaults, padding included, and keep the
    // index of their cell.
    packed.instances.resize(cells.size());
    for (std::size_t index = 0; index < cells.size(); ++index) {
        const TreemapCell& cell = cells[index];
        MetalTreemapInstance& record = packed.instances[index];
        record.rect[0] = cell.rect.x;
        record.rect[1] = cell.rect.y;
        record.rect[2] = cell.rect.width;
        record.rect[3] = cell.rect.height;
        record.color[0] = cell.color.red;
        record.color[1] = cell.color.green;
        record.color[2] = cell.color.blue;
        record.color[3] = cell.color.alpha;
        for (int i = 0; i < 4; ++i) record.surface[i] = cell.surface[static_cast<std::size_t>(i)];
        // Virtual tiles leave the loop here with at most the frame bit: selection, highlight,
        // search and pulsing do not apply to them.
        if (isVirtualTile(cell)) {
            record.nodeID = noNodeID;
            record.stateFlags = cell.isDirectoryFrame ? TreemapStateFlag::directoryFrame : 0;
            continue;
        }
        const NodeID id = cell.nodeID;
        record.nodeID = id;
        std::uint32_t flags = 0;
        if (focus) {
            if (focusIsFramed) {
                if (id == *focus) flags |= TreemapStateFlag::selected;
            } else if (id == *focus || (focusIsLive && arena->contains(id) && arena->isDescendant(id, *focus))) {
                flags |= TreemapStateFlag::selected;
            }
        }
        const bool inTree = arena->contains(id);
        // A highlighted kind takes precedence over a search: the match set is read only when no
        // kind is set. A frame stays bright if the container set holds its id, any other cell if
        // its own kind matches. With kind 3 highlighted, a file of kind 5 is dimmed. A null
        // container set dims every frame that is in the tree.
        if (inputs.highlightedKindID && inTree) {
            const bool dimmed = cell.isDirectoryFrame ? !containers.contains(id)
                                                      : arena->node(id).kindID != *inputs.highlightedKindID;
            if (dimmed) flags |= TreemapStateFlag::dimmed;
        } else if (!inputs.highlightedKindID && matched) {
            if (!matched->contains(id)) flags |= TreemapStateFlag::dimmed;
        }
        // The summary flag spares callers a scan of the records to learn whether anything pulses.
        if (inTree && arena->node(id).flags.contains(NodeFlags::isGrowingLive)) {
            flags |= TreemapStateFlag::pulsing;
            packed.hasPulsingInstances = true;
        }
        if (cell.isDirectoryFrame) flags |= TreemapStateFlag::directoryFrame;
        record.stateFlags = flags;
        if (flags & TreemapStateFlag::selected) {
            const float minX = cell.rect.x, minY = cell.rect.y, maxX = cell.rect.maxX(), maxY = cell.rect.maxY();
            // The first selected cell seeds the outline. Growing it from the zeros above would
            // pull the minimum to 0 and stretch the border to the view's corner.
            if (!anySelected) {
                outline = {minX, minY, maxX, maxY};
                anySelected = true;
            } else {
                outline = {std::min(outline[0], minX), std::min(outline[1], minY), std::max(outline[2], maxX),
                           std::max(outline[3], maxY)};
            }
        }
    }
    // A second pass is needed because the outline is final only after the last cell. Two selected
    // cells spanning x 10 to 30 and 30 to 50 give an outline from 10 to 50: the first gets
    // outlineLeft, the second outlineRight, and their shared edge at 30 gets no border.
    if (anySelected) markOutlineSides(packed.instances, outline);
    return packed;
}

// Equal texts mean that a layout can be kept, so a new parameter that changes the cells must be
// added here too. spreadOverThreads is not part of the text.
std::string treemapLayoutSignature(const TreemapLayoutParams& params) {
    std::string text;
    text += std::to_string(params.revision);
    text += '-' + std::to_string(params.rootID);
    // Sizes are rounded to whole units, so widths of 800.2 and 800.4 both give 800 and do not ask
    // for a new layout.
    text += '-' + std::to_string(std::lround(params.width)) + 'x' + std::to_string(std::lround(params.height));
    text += params.framedMode ? "-true" : "-false";
    text += '-' + std::string(duvi::rawValue(params.tilingStyle));
    text += '-' + std::string(duvi::rawValue(params.metric));
    text += params.showPackageContents ? "-true" : "-false";
    text += '-' + std::string(duvi::rawValue(params.colorMapper.mode()));
    text += '-' + std::to_string(params.freeSpaceBytes);
    text += '-' + std::to_string(params.otherSpaceBytes);
    return text;
}

std::string treemapInstanceSignature(const std::string& layoutSignature, std::optional<NodeID> selectedNodeID,
                                     std::optional<std::uint16_t> highlightedKindID, std::size_t matchedCount,
                                     std::uint64_t containerRevision, std::uint64_t matchRevision) {
    std::string text = layoutSignature;
    // The letter n keeps "nothing selected" apart from node 0, which prints as 0. The same holds
    // for the kind below.
    text += "|sel:" + (selectedNodeID ? std::to_string(*selectedNodeID) : std::string("n"));
    text += "|k:" + (highlightedKindID ? std::to_string(*highlightedKindID) : std::string("n"));
    text += "|m:" + std::to_string(matchedCount);
    text += "|kr:" + std::to_string(containerRevision);
    text += "|mr:" + std::to_string(matchRevision);
    return text;
}

std::vector<TreemapCell> computeTreemapCells(const FileTreeArena& arena, const TreemapLayoutParams& params, std::stop_token stop) {
    duvi::TreemapLayoutOptions options;
    options.metric = params.metric;
    options.showPackageContents = params.showPackageContents;
    options.framedMode = params.framedMode;
    options.tilingStyle = params.tilingStyle;
    options.initialCushionHeight = 0.5f;
    options.cushionScaleFactor = 0.75f;
    options.minCellAreaPx = 2.0f;
    options.maxDepth = 18;
    options.virtualFreeSpaceBytes = params.freeSpaceBytes;
    options.virtualOtherSpaceBytes = params.otherSpaceBytes;
    // Zero holds the layout to one thread. Otherwise the option keeps its default.
    if (!params.spreadOverThreads) options.separateSubtreeCells = 0;
    // The root fills a rectangle that starts at 0,0, so cell coordinates are view coordinates, as
    // the hit grid expects.
    return duvi::TreemapLayout::compute(arena, params.rootID, RectF{0, 0, params.width, params.height}, params.colorMapper,
                                        options, std::move(stop));
}

// Both directions end at the identity map, origin 0 and scale 1. Zooming in, the layout starts
// squeezed into `from` and grows to the view. Zooming out, it starts enlarged so that `from` fills
// the view, then shrinks. Take a view 400 wide and `from` at x 100, width 200: zooming in starts
// with origin 100 and scale 0.5, zooming out with origin -200 and scale 2, which puts x 100 at 0.
TreemapZoomTransform treemapZoomTransform(RectF from, bool zoomingOut, float width, float height, double t) {
    const double progress = std::clamp(t, 0.0, 1.0);
    // Fast at first, slow at the end: t = 0.5 already gives e = 0.875.
    const double e = 1.0 - std::pow(1.0 - progress, 3.0);
    // At least 1, as both branches scale by the view size and the first divides by it.
    const double w = width > 1 ? width : 1;
    const double h = height > 1 ? height : 1;
    TreemapZoomTransform transform;
    if (!zoomingOut) {
        transform.originX = static_cast<float>((1 - e) * from.x);
        transform.originY = static_cast<float>((1 - e) * from.y);
        transform.scaleX = static_cast<float>((from.width + (w - from.width) * e) / w);
        transform.scaleY = static_cast<float>((from.height + (h - from.height) * e) / h);
    } else {
        // A `from` narrower than one unit counts as 1, which bounds the starting scale and avoids
        // a division by zero.
        const double sx = w / std::max<double>(from.width, 1);
        const double sy = h / std::max<double>(from.height, 1);
        transform.scaleX = static_cast<float>(sx + (1 - sx) * e);
        transform.scaleY = static_cast<float>(sy + (1 - sy) * e);
        transform.originX = static_cast<float>((1 - e) * (-from.x * sx));
        transform.originY = static_cast<float>((1 - e) * (-from.y * sy));
    }
    return transform;
}

std::optional<RectF> treemapBoundingRect(const std::vector<TreemapCell>& cells, const FileTreeArena& arena, NodeID root) {
    if (!arena.contains(root)) return std::nullopt;
    bool any = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const TreemapCell& cell : cells) {
        if (isVirtualTile(cell) || !arena.contains(cell.nodeID)) continue;
        // isDescendant() is asked only after contains() has accepted the id. The root's own cell
        // counts as well as those below it.
        if (cell.nodeID != root && !arena.isDescendant(cell.nodeID, root)) continue;
        if (!any) {
            minX = cell.rect.x, minY = cell.rect.y, maxX = cell.rect.maxX(), maxY = cell.rect.maxY();
            any = true;
        } else {
            minX = std::min(minX, cell.rect.x);
            minY = std::min(minY, cell.rect.y);
            maxX = std::max(maxX, cell.rect.maxX());
            maxY = std::max(maxY, cell.rect.maxY());
        }
    }
    if (!any) return std::nullopt;
    const RectF rect{minX, minY, maxX - minX, maxY - minY};
    // A lone cell of zero width or height ends here, so a caller that gets a rectangle can rely on
    // a positive area.
    if (rect.area() <= 0) return std::nullopt;
    return rect;
}

std::vector<TreemapCellLabel> chooseTreemapLabels(const std::vector<TreemapCell>& cells, const FileTreeArena& arena,
                                                  duvi::SizeMetric metric) {
    std::vector<std::size_t> candidates;
    for (std::size_t index = 0; index < cells.size(); ++index) {
        const TreemapCell& cell = cells[index];
        // Frames qualify at a smaller width than other cells. Both need a height of 28, which also
        // keeps the label heights computed below positive.
        const float minWidth = cell.isDirectoryFrame ? 54 : 66;
        if (cell.rect.width >= minWidth && cell.rect.height >= 28) candidates.push_back(index);
    }
    // The stable sort leaves cells of equal area in drawing order, so the same cells give the same
    // labels each time.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return cells[a].rect.width * cells[a].rect.height > cells[b].rect.width * cells[b].rect.height;
    });
    // The cut comes before the arena checks below. A cell skipped there is not replaced by the
    // next largest, so fewer than 90 labels can result.
    if (candidates.size() > 90) candidates.resize(90);

    std::vector<TreemapCellLabel> labels;
    labels.reserve(candidates.size());
    for (std::size_t index : candidates) {
        const TreemapCell& cell = cells[index];
        const RectF& r = cell.rect;
        TreemapCellLabel label;
        // A virtual tile drawn as a frame takes the other branch, since its text comes from the
        // cell and not from the arena.
        if (cell.isDirectoryFrame && !isVirtualTile(cell)) {
            if (!arena.contains(cell.nodeID)) continue;
            label.text = duvi::DisplayName::visible(arena.rawName(cell.nodeID));
            label.isDirectoryFrame = true;
            const bool small = r.height < 54;
            label.fontSize = small ? 9.0f : 10.0f;
            label.rect = RectF{r.x + 4, r.y + 1, r.width - 8, small ? 11.0f : 14.0f};
        } else {
            std::int64_t bytes = 0;
            if (isVirtualTile(cell)) {
                label.text = *cell.virtualLabel;
                bytes = cell.virtualBytes;
            } else {
                if (!arena.contains(cell.nodeID)) continue;
                label.text = duvi::DisplayName::visible(arena.rawName(cell.nodeID));
                bytes = arena.node(cell.nodeID).size(metric);
            }
            // From a height of 40 the size goes on a second line. A cell 30 high gets the name
            // alone in a box 24 high; one 40 high gets both lines in a box capped at 32.
            if (r.height >= 40) {
                label.text += '\n' + duvi::ByteFormat::string(bytes);
                label.wraps = true;
            }
            label.fontSize = 10.5f;
            label.rect = RectF{r.x + 4, r.y + 3, r.width - 8, std::min(r.height - 6, 32.0f)};
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

// MARK: Hit grid

int TreemapHitGrid::bucketColumn(float x) const {
    // Clamping sends points outside the grid to its nearest bucket. With buckets of 16, x = 35
    // gives column 2, and a point on the far edge still gives the last column.
    const int column = static_cast<int>(std::floor(x / bucketSize));
    return std::clamp(column, 0, columns_ - 1);
}

int TreemapHitGrid::bucketRow(float y) const {
    const int row = static_cast<int>(std::floor(y / bucketSize));
    return std::clamp(row, 0, rows_ - 1);
}

TreemapHitGrid::TreemapHitGrid(const std::vector<TreemapCell>& cells, float width, float height) {
    // Rounded up so that a partial bucket covers the remainder: a width of 100 gives 7 columns. An
    // empty view still gets one bucket.
    columns_ = std::max(1, static_cast<int>(std::ceil(std::max(width, 1.0f) / bucketSize)));
    rows_ = std::max(1, static_cast<int>(std::ceil(std::max(height, 1.0f) / bucketSize)));
    const std::size_t buckets = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    // Two passes (count, then fill) keep each bucket contiguous and in drawing order.
    std::vector<std::uint32_t> counts(buckets + 1, 0);
    // Both passes visit buckets through this one function, so the fill writes exactly as many
    // entries as were counted.
    auto forEachBucket = [&](const RectF& r, auto&& body) {
        // Written as a negation so that NaN sizes are rejected along with negative ones. Zero
        // sizes pass.
        if (!(r.width >= 0 && r.height >= 0)) return;
        // The far edge is included: a cell from 0 to 16 is entered in columns 0 and 1, so a point
        // at x = 16 can find it.
        const int c0 = bucketColumn(r.x), c1 = bucketColumn(r.maxX());
        const int r0 = bucketRow(r.y), r1 = bucketRow(r.maxY());
        for (int row = r0; row <= r1; ++row) {
            for (int column = c0; column <= c1; ++column) body(static_cast<std::size_t>(row) * columns_ + column);
        }
    };
    // Counting one slot ahead lets the running sum turn counts into start offsets. Buckets with 2,
    // 0 and 3 cells are stored as 0, 2, 0, 3 and become 0, 2, 2, 5, so bucket 2 owns entries 2 to
    // 4.
    for (const TreemapCell& cell : cells) forEachBucket(cell.rect, [&](std::size_t bucket) { ++counts[bucket + 1]; });
    for (std::size_t i = 1; i <= buckets; ++i) counts[i] += counts[i - 1];
    offsets_ = counts;
    indices_.resize(offsets_.back());
    // Each bucket's next free slot. It is a copy because offsets_ must keep the starts for later
    // lookups.
    std::vector<std::uint32_t> cursor(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t index = 0; index < cells.size(); ++index) {
        forEachBucket(cells[index].rect, [&](std::size_t bucket) { indices_[cursor[bucket]++] = static_cast<std::uint32_t>(index); });
    }
}

std::optional<std::size_t> TreemapHitGrid::hit(const std::vector<TreemapCell>& cells, float x, float y) const {
    // Rejects a default-built grid, which has no buckets, as well as negative and NaN coordinates,
    // which clamping would otherwise map to a bucket.
    if (columns_ == 0 || !(x >= 0 && y >= 0)) return std::nullopt;
    const std::size_t bucket = static_cast<std::size_t>(bucketRow(y)) * columns_ + bucketColumn(x);
    // Walks backwards so that the cell drawn on top wins, such as a file over the frame behind it.
    // The unsigned counter stays one above the entry it reads, so it can stop at 0 without
    // wrapping.
    for (std::uint32_t i = offsets_[bucket + 1]; i > offsets_[bucket]; --i) {
        const std::uint32_t index = indices_[i - 1];
        if (index < cells.size() && cells[index].rect.contains(x, y)) return index;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> TreemapHitGrid::cellsOverlapping(const std::vector<TreemapCell>& cells, RectF rect) const {
    std::vector<std::uint32_t> found;
    if (columns_ == 0) return found;
    const int c0 = bucketColumn(rect.x), c1 = bucketColumn(rect.maxX());
    const int r0 = bucketRow(rect.y), r1 = bucketRow(rect.maxY());
    for (int row = r0; row <= r1; ++row) {
        for (int column = c0; column <= c1; ++column) {
            const std::size_t bucket = static_cast<std::size_t>(row) * columns_ + column;
            for (std::uint32_t i = offsets_[bucket]; i < offsets_[bucket + 1]; ++i) {
                const std::uint32_t index = indices_[i];
                // `cells` must be the vector the grid was built from, since the stored positions
                // are used directly.
                const RectF& r = cells[index].rect;
                if (r.x <= rect.maxX() && rect.x <= r.maxX() && r.y <= rect.maxY() && rect.y <= r.maxY()) found.push_back(index);
            }
        }
    }
    // A cell that spans several buckets is found once in each. Sorting puts the repeats side by
    // side for unique() and restores drawing order across buckets.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace orvanta::ui
