#include "TreeLayout/TreemapLayout.h"

#include <algorithm>
#include <cmath>

#include "Platform/CountText.h"
#include "TreeLayout/FinderNameOrder.h"
#include "TreeLayout/LayoutChildren.h"

namespace duvi::TreemapLayout {

namespace {

/// Directories with more items than this fold their sub-pixel children into one cell.
constexpr std::size_t foldingThreshold = 256;
constexpr RGBAColor foldedCellColor{0.36f, 0.39f, 0.45f, 1};

struct Pass {
    const FileTreeArena& arena;
    const ColorMapper& mapper;
    const TreemapLayoutOptions& options;
    std::vector<TreemapCell>& out;
    std::optional<FinderNameOrder> nameOrder; // created on first use by ordered strips
    std::stop_token stop;

    const FinderNameOrder& names() {
        if (!nameOrder) nameOrder.emplace();
        return *nameOrder;
    }
};

TreemapCell cell(NodeID id, RectF rect, CushionSurface surface, RGBAColor color, int depth) {
    TreemapCell c;
    c.nodeID = id;
    c.rect = rect;
    c.surface = surface;
    c.color = color;
    c.depth = static_cast<std::uint16_t>(depth);
    return c;
}

void sortItems(std::vector<ItemWeight>& items, Pass& pass) {
    if (items.size() < 2) return;
    if (pass.options.tilingStyle == TreemapTilingStyle::orderedStrip) {
        struct Keyed {
            std::string key;
            std::size_t index;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) keyed.push_back({pass.names().sortKey(pass.arena.name(items[i].nodeID)), i});
        const auto byName = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
        if (std::is_sorted(keyed.begin(), keyed.end(), byName)) return;
        std::stable_sort(keyed.begin(), keyed.end(), byName);
        std::vector<ItemWeight> sorted;
        sorted.reserve(items.size());
        for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.index]));
        items = std::move(sorted);
    } else {
        const auto heavier = [](const ItemWeight& a, const ItemWeight& b) { return a.weight > b.weight; };
        if (!std::is_sorted(items.begin(), items.end(), heavier)) std::stable_sort(items.begin(), items.end(), heavier);
    }
}

/// Replaces the items that would get less than half a square pixel by one
/// labelled item at the end, whatever its weight.
void foldSmallItems(std::vector<ItemWeight>& items, NodeID parent, RectF inner) {
    const float area = inner.width * inner.height;
    if (items.size() <= foldingThreshold || !(area > 0)) return;
    double total = 0;
    for (const ItemWeight& item : items) total += item.weight;
    if (!(total > 0)) return;
    const double threshold = total * static_cast<double>(0.5f / std::max(area, 1.0f));
    std::vector<ItemWeight> kept;
    kept.reserve(std::min<std::size_t>(items.size(), 512));
    std::size_t foldedCount = 0;
    double foldedTotal = 0;
    for (ItemWeight& item : items) {
        if (item.weight >= threshold) {
            kept.push_back(std::move(item));
        } else {
            ++foldedCount;
            foldedTotal += item.weight;
        }
    }
    if (foldedCount >= 1 && foldedTotal > 0) {
        kept.push_back(ItemWeight{parent, foldedTotal, "(" + countText(static_cast<std::int64_t>(foldedCount), "small item", "small items") + ")", foldedCellColor});
    }
    items = std::move(kept);
}

void layoutNode(Pass& pass, NodeID nodeID, RectF rect, CushionSurface parentSurface, int depth) {
    if (!(rect.width > 0.5f && rect.height > 0.5f) || pass.stop.stop_requested()) return;
    const TreemapLayoutOptions& options = pass.options;
    const FileNode& node = pass.arena.node(nodeID);
    const float h = options.initialCushionHeight * std::pow(options.cushionScaleFactor, static_cast<float>(depth));
    const CushionSurface surface = addRidge(parentSurface, rect, h);

    const auto emitLeaf = [&] { pass.out.push_back(cell(nodeID, rect, surface, pass.mapper.color(nodeID, pass.arena), depth)); };
    const bool leaf = !node.isDirectory() || (node.isPackage() && !options.showPackageContents) || depth >= options.maxDepth ||
                      rect.width * rect.height < 2 * options.minCellAreaPx;
    if (leaf) return emitLeaf();

    const std::vector<WeightedChild> children = pass.arena.weightedChildren(nodeID, options.metric, options.showPackageContents);
    if (children.empty()) return emitLeaf();

    RectF inner = rect;
    if (options.framedMode && depth >= 1 && rect.width >= 38 && rect.height >= 28) {
        const float header = rect.height >= 54 ? 16.0f : 12.0f;
        const RGBAColor c = pass.mapper.color(nodeID, pass.arena);
        TreemapCell frame = cell(nodeID, rect, surface, RGBAColor{0.45f * c.red, 0.45f * c.green, 0.45f * c.blue, 1}, depth);
        frame.isDirectoryFrame = true;
        pass.out.push_back(std::move(frame));
        inner = RectF{rect.x + 2, rect.y + header, std::max(rect.width - 4, 1.0f), std::max(rect.height - header - 2, 1.0f)};
    }

    std::vector<ItemWeight> items;
    items.reserve(children.size());
    for (const WeightedChild& c : children) items.push_back(ItemWeight{c.nodeID, static_cast<double>(c.size), std::nullopt, std::nullopt});
    sortItems(items, pass);
    foldSmallItems(items, nodeID, inner);

    const std::vector<RectF> rects = partition(items, inner, options.tilingStyle);
    const float hc = h * options.cushionScaleFactor;
    const std::size_t count = std::min(items.size(), rects.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ItemWeight& item = items[i];
        const RectF r = rects[i];
        const bool visible = r.width >= 0.75f && r.height >= 0.75f;
        if (item.isVirtual()) {
            // The folded cell is placed last, in the thin strip the larger
            // children leave over, which is nearly always under 0.75 px across;
            // dropping it there would hide what it stands for, so it is kept
            // whenever it has any extent.
            if (!(r.width > 0 && r.height > 0)) continue;
            TreemapCell folded = cell(nodeID, r, addRidge(surface, r, hc), *item.virtualColor, depth + 1);
            folded.virtualLabel = item.virtualLabel;
            folded.virtualBytes = static_cast<std::int64_t>(item.weight);
            pass.out.push_back(std::move(folded));
        } else if (r.area() >= options.minCellAreaPx) {
            layoutNode(pass, item.nodeID, r, surface, depth + 1);
        } else if (visible) {
            pass.out.push_back(cell(item.nodeID, r, addRidge(surface, r, hc), pass.mapper.color(item.nodeID, pass.arena), depth + 1));
        }
    }
}

} // namespace

CushionSurface addRidge(CushionSurface surface, RectF rect, float height) {
    if (rect.width > 0.001f) {
        surface[0] += 4 * height * (2 * rect.x + rect.width) / rect.width;
        surface[1] -= 4 * height / rect.width;
    }
    if (rect.height > 0.001f) {
        surface[2] += 4 * height * (2 * rect.y + rect.height) / rect.height;
        surface[3] -= 4 * height / rect.height;
    }
    return surface;
}

void layoutSubtree(const FileTreeArena& arena, NodeID nodeID, RectF rect, CushionSurface parentSurface, int depth,
                   const ColorMapper& colorMapper, const TreemapLayoutOptions& options, std::vector<TreemapCell>& outCells) {
    if (!arena.contains(nodeID)) return;
    Pass pass{arena, colorMapper, options, outCells, std::nullopt, {}};
    layoutNode(pass, nodeID, rect, parentSurface, depth);
}

std::vector<TreemapCell> compute(const FileTreeArena& arena, NodeID rootID, RectF bounds, const ColorMapper& colorMapper,
                                 const TreemapLayoutOptions& options, std::stop_token stop) {
    std::vector<TreemapCell> cells;
    if (!arena.contains(rootID) || arena.node(rootID).isRemoved || !(bounds.width > 1 && bounds.height > 1)) return cells;
    // Room for every cell the layout can emit when that is known to be more
    // than the usual 4,096: at most one per node of the subtree (plus headers
    // and tiles), and never more than one per minimum cell area.
    const FileNode& root = arena.node(rootID);
    const double subtreeNodes = static_cast<double>(root.descendantFileCount) + root.descendantDirCount + 3;
    const double areaCells = static_cast<double>(bounds.area()) / std::max(options.minCellAreaPx, 0.5f) + 3;
    cells.reserve(static_cast<std::size_t>(std::max(4096.0, std::min(subtreeNodes * (options.framedMode ? 2 : 1), areaCells))));
    Pass pass{arena, colorMapper, options, cells, std::nullopt, std::move(stop)};
    const CushionSurface flat{0, 0, 0, 0};

    const bool virtualTiles = rootID == FileTreeArena::rootID && (options.virtualFreeSpaceBytes > 0 || options.virtualOtherSpaceBytes > 0);
    if (!virtualTiles) {
        layoutNode(pass, rootID, bounds, flat, 0);
        return cells;
    }

    const KindRegistry& kinds = arena.kindRegistry();
    std::vector<ItemWeight> items;
    const std::int64_t rootSize = arena.node(rootID).size(options.metric);
    if (rootSize >= 1) items.push_back(ItemWeight{rootID, static_cast<double>(rootSize), std::nullopt, std::nullopt});
    if (options.virtualOtherSpaceBytes >= 1) {
        items.push_back(ItemWeight{otherSpaceTileID, static_cast<double>(options.virtualOtherSpaceBytes), "Purgeable / Other Space",
                                   kinds.info(KindRegistry::otherSpaceKindID).color});
    }
    if (options.virtualFreeSpaceBytes >= 1) {
        items.push_back(ItemWeight{freeSpaceTileID, static_cast<double>(options.virtualFreeSpaceBytes), "Free Dova Space",
                                   kinds.info(KindRegistry::freeSpaceKindID).color});
    }
    if (options.tilingStyle == TreemapTilingStyle::squarified) {
        std::stable_sort(items.begin(), items.end(), [](const ItemWeight& a, const ItemWeight& b) { return a.weight > b.weight; });
    }
    const std::vector<RectF> rects = partition(items, bounds, options.tilingStyle);
    for (std::size_t i = 0; i < std::min(items.size(), rects.size()); ++i) {
        const ItemWeight& item = items[i];
        if (!item.isVirtual()) {
            layoutNode(pass, item.nodeID, rects[i], flat, 0);
            continue;
        }
        TreemapCell tile = cell(item.nodeID, rects[i], addRidge(flat, rects[i], options.initialCushionHeight), *item.virtualColor, 0);
        tile.virtualLabel = item.virtualLabel;
        tile.virtualBytes = static_cast<std::int64_t>(item.weight);
        cells.push_back(std::move(tile));
    }
    return cells;
}

} // namespace duvi::TreemapLayout
