#include "TreeLayout/TreemapLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "Platform/CountText.h"
#include "Platform/ProcessMemory.h"
#include "Platform/Processors.h"
#include "TreeLayout/FinderNameOrder.h"
#include "TreeLayout/LayoutChildren.h"

namespace duvi::TreemapLayout {

namespace {

/// Directories with more items than this fold their sub-pixel children into one cell.
constexpr std::size_t foldingThreshold = 256;
constexpr RGBAColor foldedCellColor{0.36f, 0.39f, 0.45f, 1};

// A layout makes tens of thousands of cells, and the chart keeps them all.
static_assert(sizeof(TreemapCell) <= 72, "a treemap cell grew");

/// Threads a layout may use, the calling one included: half the processors
/// (at most this many), as the other readers of a new tree run beside it.
constexpr unsigned maxLayoutThreads = 8;
/// Nice levels the helper threads run below the caller, so that they never
/// keep the GUI thread, or the display server drawing the window, waiting
/// for a processor.
constexpr int helperPriorityDrop = 5;

/// About as many cells as a node laid out over `area` can make, to reserve
/// room for: at most one per node of its subtree (two in framed mode, with
/// the headers), and about one per minimum cell area.
std::size_t cellEstimate(const FileNode& node, float area, const TreemapLayoutOptions& options) {
    const double nodes = 3.0 + node.descendantFileCount + node.descendantDirCount;
    const double byArea = static_cast<double>(area) / std::max(options.minCellAreaPx, 0.5f) + 3;
    return static_cast<std::size_t>(std::min(nodes * (options.framedMode ? 2 : 1), byArea));
}

class SubtreeScheduler;

/// One stretch of the drawing order, laid out by one thread: its own cells,
/// and the subtrees handed to other threads, whose cells come before
/// `cells[at]`.
struct Chunk {
    std::vector<TreemapCell> cells;
    struct Insert {
        std::size_t at;
        Chunk* chunk;
    };
    std::vector<Insert> inserts; // ascending `at`
};

struct Pass {
    const FileTreeArena& arena;
    const ColorMapper& mapper;
    const TreemapLayoutOptions& options;
    std::vector<TreemapCell>& out;
    std::optional<FinderNameOrder>& nameOrder; // the thread's own, created on first use by ordered strips
    std::stop_token stop;
    SubtreeScheduler* scheduler = nullptr; // hands large subtrees to other threads
    Chunk* chunk = nullptr;                // where `out` belongs when there is a scheduler

    const FinderNameOrder& names() {
        if (!nameOrder) nameOrder.emplace();
        return *nameOrder;
    }
};

void layoutNode(Pass& pass, NodeID nodeID, RectF rect, CushionSurface parentSurface, int depth);

/// Lays large subtrees out on other threads while the thread that found them
/// goes on, then joins every stretch back in the order one thread would have
/// drawn them: the cells come out the same either way. The helpers start at
/// the first hand-off, so a small tree is laid out by the calling thread alone.
class SubtreeScheduler {
public:
    SubtreeScheduler(const FileTreeArena& arena, const ColorMapper& mapper, const TreemapLayoutOptions& options,
                     std::stop_token stop)
        : arena_(arena), mapper_(mapper), options_(options), stop_(std::move(stop)) {}

    ~SubtreeScheduler() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            finished_ = true;
            queue_.clear();
        }
        wake_.notify_all();
    }

    Chunk& root() { return root_; }

    /// The room to reserve for a child placed in `rect` when it is worth a
    /// thread of its own (it may make at least `separateSubtreeCells` cells),
    /// else 0.
    std::size_t separateRoom(const FileNode& node, RectF rect) const {
        if (!node.isContainer(options_.showPackageContents)) return 0;
        const std::size_t room = cellEstimate(node, rect.area(), options_);
        return room >= options_.separateSubtreeCells ? room : 0;
    }

    /// Leaves the subtree to whichever thread is free first; its cells go in
    /// at the current end of `pass`'s stretch.
    void handOff(Pass& pass, NodeID nodeID, RectF rect, CushionSurface surface, int depth, std::size_t room) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            Chunk& chunk = chunks_.emplace_back();
            pass.chunk->inserts.push_back({pass.out.size(), &chunk});
            queue_.push_back(Task{&chunk, nodeID, rect, surface, depth, room});
            ++pending_;
            if (helpers_.empty()) startHelpers();
        }
        wake_.notify_one();
    }

    /// Takes part in the handed-off work until all of it is done, then
    /// rethrows what any thread failed with.
    void finish() {
        work();
        helpers_.clear(); // joins
        if (failure_) std::rethrow_exception(failure_);
    }

    /// Every stretch joined in drawing order.
    std::vector<TreemapCell> joined() {
        // Nothing was handed off: the calling thread's stretch is the whole layout.
        if (chunks_.empty()) return std::move(root_.cells);
        std::size_t total = root_.cells.size();
        for (const Chunk& chunk : chunks_) total += chunk.cells.size();
        std::vector<TreemapCell> cells;
        cells.reserve(total);
        // Mapped in one go: a first write to each fresh page costs a trap of its own.
        mapPagesForWriting(cells.data(), total * sizeof(TreemapCell));
        append(root_, cells);
        return cells;
    }

private:
    struct Task {
        Chunk* chunk;
        NodeID nodeID;
        RectF rect;
        CushionSurface surface;
        int depth;
        std::size_t room; // cells to reserve: growing a large stretch would copy it and touch fresh pages
    };

    // Under lock_.
    void startHelpers() {
        const unsigned threads = std::clamp(availableProcessorCount() / 2, 1u, maxLayoutThreads);
        helpers_.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers_.emplace_back([this] {
                    lowerCurrentThreadPriority(helperPriorityDrop);
                    work();
                });
            } catch (const std::system_error&) {
                break; // the threads that did start share the work
            }
        }
    }

    void work() {
        std::optional<FinderNameOrder> nameOrder;
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return !queue_.empty() || pending_ == 0 || finished_; });
            if (queue_.empty()) return;
            const Task task = queue_.back();
            queue_.pop_back();
            guard.unlock();
            try {
                task.chunk->cells.reserve(task.room);
                Pass pass{arena_, mapper_, options_, task.chunk->cells, nameOrder, stop_, this, task.chunk};
                if (!failed_.load(std::memory_order_relaxed)) layoutNode(pass, task.nodeID, task.rect, task.surface, task.depth);
            } catch (...) {
                std::lock_guard<std::mutex> failing(lock_);
                if (!failure_) failure_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
            guard.lock();
            if (--pending_ == 0) wake_.notify_all();
        }
    }

    static void append(Chunk& chunk, std::vector<TreemapCell>& out) {
        std::size_t from = 0;
        for (const Chunk::Insert& insert : chunk.inserts) {
            std::move(chunk.cells.begin() + static_cast<std::ptrdiff_t>(from),
                      chunk.cells.begin() + static_cast<std::ptrdiff_t>(insert.at), std::back_inserter(out));
            from = insert.at;
            append(*insert.chunk, out);
        }
        std::move(chunk.cells.begin() + static_cast<std::ptrdiff_t>(from), chunk.cells.end(), std::back_inserter(out));
        // Given back at once, so the stretches and the joined cells are not all held together.
        std::vector<TreemapCell>().swap(chunk.cells);
    }

    const FileTreeArena& arena_;
    const ColorMapper& mapper_;
    const TreemapLayoutOptions& options_;
    std::stop_token stop_;
    Chunk root_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Chunk> chunks_; // addresses stay put as it grows
    std::vector<Task> queue_;
    std::size_t pending_ = 0; // handed off and not yet laid out
    bool finished_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false}; // the rest is skipped once a thread failed
    std::vector<std::jthread> helpers_; // last: joined before the rest goes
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
            const std::size_t room = pass.scheduler ? pass.scheduler->separateRoom(pass.arena.node(item.nodeID), r) : 0;
            if (room > 0) {
                pass.scheduler->handOff(pass, item.nodeID, r, surface, depth + 1, room);
            } else {
                layoutNode(pass, item.nodeID, r, surface, depth + 1);
            }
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
    std::optional<FinderNameOrder> nameOrder;
    Pass pass{arena, colorMapper, options, outCells, nameOrder, {}};
    layoutNode(pass, nodeID, rect, parentSurface, depth);
}

namespace {

/// The cells of `rootID` in `bounds`, appended to `pass.out`.
void layoutRoot(Pass& pass, NodeID rootID, RectF bounds) {
    const FileTreeArena& arena = pass.arena;
    const TreemapLayoutOptions& options = pass.options;
    const CushionSurface flat{0, 0, 0, 0};
    const bool virtualTiles = rootID == FileTreeArena::rootID && (options.virtualFreeSpaceBytes > 0 || options.virtualOtherSpaceBytes > 0);
    if (!virtualTiles) {
        layoutNode(pass, rootID, bounds, flat, 0);
        return;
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
        pass.out.push_back(std::move(tile));
    }
}

} // namespace

std::vector<TreemapCell> compute(const FileTreeArena& arena, NodeID rootID, RectF bounds, const ColorMapper& colorMapper,
                                 const TreemapLayoutOptions& options, std::stop_token stop) {
    std::vector<TreemapCell> cells;
    if (!arena.contains(rootID) || arena.node(rootID).isRemoved || !(bounds.width > 1 && bounds.height > 1)) return cells;
    const std::size_t room = std::max<std::size_t>(4096, cellEstimate(arena.node(rootID), bounds.area(), options));
    std::optional<FinderNameOrder> nameOrder;
    if (options.separateSubtreeCells > 0) {
        SubtreeScheduler scheduler(arena, colorMapper, options, stop);
        scheduler.root().cells.reserve(room);
        Pass pass{arena, colorMapper, options, scheduler.root().cells, nameOrder, std::move(stop), &scheduler, &scheduler.root()};
        layoutRoot(pass, rootID, bounds);
        scheduler.finish();
        return scheduler.joined();
    }
    cells.reserve(room);
    Pass pass{arena, colorMapper, options, cells, nameOrder, std::move(stop)};
    layoutRoot(pass, rootID, bounds);
    return cells;
}

} // namespace duvi::TreemapLayout
