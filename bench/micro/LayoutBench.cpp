// Chart layouts and explorer queries over a synthetic tree of about one
// million nodes: 100 folders of 100 folders of 99 files each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/ExplorerGroupingAndSorting.h"
#include "TreeLayout/ExplorerQueryEngine.h"
#include "TreeLayout/IcicleLayout.h"
#include "TreeLayout/SunburstLayout.h"
#include "TreeLayout/TreemapLayout.h"

namespace {

using namespace duvi;

// Built on the first call and then shared by every benchmark here, which is why it is handed out
// as const. Each caller fetches it before its loop, so the building time enters no result.
const FileTreeArena& millionNodeTree() {
    static const std::unique_ptr<FileTreeArena> tree = [] {
        auto arena = std::make_unique<FileTreeArena>("/bench", 1'010'000);
        arena->appendNode(NewNode{.name = "bench", .flags = NodeFlags::isDirectory});
        std::string name;
        std::uint64_t fileID = 0;
        for (int a = 0; a < 100; ++a) {
            name = "group" + std::to_string(a);
            // Nodes are appended parent first, so a group is followed by its 100 folders of 100
            // nodes each. Group a therefore has ID 1 + a * 10,001: group0 is node 1, its first
            // folder node 2, and group1 node 10,002.
            const NodeID top = arena->appendNode(NewNode{.parentID = 0, .name = name, .flags = NodeFlags::isDirectory});
            for (int b = 0; b < 100; ++b) {
                name = "folder" + std::to_string(b);
                const NodeID mid = arena->appendNode(NewNode{.parentID = top, .name = name, .flags = NodeFlags::isDirectory});
                for (int c = 0; c < 99; ++c) {
                    // With 99 files a folder, each of the three endings gets exactly 33.
                    name = "file" + std::to_string(c) + (c % 3 == 0 ? ".jpg" : c % 3 == 1 ? ".txt" : ".o");
                    // A spread of sizes over five orders of magnitude.
                    const std::int64_t size = 1 + (static_cast<std::int64_t>(c * 7919 + b * 104729 + a * 1299709) % 100000) *
                                                      (1 + (c % 7) * (c % 7) * 50);
                    arena->appendNode(NewNode{.parentID = mid, .name = name, .logicalSize = size, .physicalSize = size,
                                              .reclaimableSize = size, .fileID = ++fileID, .modTime = 1'600'000'000 + c,
                                              .linkCount = 1});
                }
            }
        }
        // Needed once, after the last append and before any layout or query reads the tree.
        arena->finalizeHierarchy();
        return arena;
    }();
    return *tree;
}

void BM_Treemap(benchmark::State& state) {
    const FileTreeArena& tree = millionNodeTree();
    TreemapLayoutOptions options;
    // The first argument picks the tiling and the second the frames. The registration below runs
    // squarified with and without frames, and ordered strips without.
    options.tilingStyle = state.range(0) == 0 ? TreemapTilingStyle::squarified : TreemapTilingStyle::orderedStrip;
    options.framedMode = state.range(1) != 0;
    const ColorMapper mapper(ColorSchemeMode::fileKind, 1'700'000'000);
    std::size_t cells = 0;
    for (auto _ : state) {
        const auto result = TreemapLayout::compute(tree, 0, RectF{0, 0, 1600, 1000}, mapper, options);
        cells = result.size();
        // Passing the result to the library keeps the compiler from dropping a layout nobody
        // reads.
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["nodes"] = static_cast<double>(tree.nodeCount());
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_Treemap)->ArgNames({"strip", "framed"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

void BM_Sunburst(benchmark::State& state) {
    const FileTreeArena& tree = millionNodeTree();
    const ColorMapper mapper(ColorSchemeMode::fileKind, 1'700'000'000);
    for (auto _ : state) {
        const auto arcs = SunburstLayout::compute(tree, 0, SizeMetric::physical, false, mapper, 6, 0.008);
        benchmark::DoNotOptimize(arcs.data());
    }
}
BENCHMARK(BM_Sunburst)->Unit(benchmark::kMillisecond);

void BM_Icicle(benchmark::State& state) {
    const FileTreeArena& tree = millionNodeTree();
    const ColorMapper mapper(ColorSchemeMode::fileKind, 1'700'000'000);
    for (auto _ : state) {
        // The treemap's 1600 x 1000 view less a margin of 4 on each side.
        const auto bars = IcicleLayout::compute(tree, 0, RectF{4, 4, 1592, 992}, SizeMetric::physical, false, mapper, 9, 2);
        benchmark::DoNotOptimize(bars.data());
    }
}
BENCHMARK(BM_Icicle)->Unit(benchmark::kMillisecond);

void BM_Filter(benchmark::State& state) {
    const FileTreeArena& tree = millionNodeTree();
    // The first query joins plain text with a size condition. The second is a regular expression
    // with a path condition: two digits ending in 7 and the .jpg ending, which only numbers
    // divisible by 3 carry, leave file27, file57 and file87 in a folder.
    const char* query = state.range(0) == 0 ? "file1 size:>10k" : "/^file\\d7\\.jpg$/ path:group4";
    std::size_t found = 0;
    for (auto _ : state) {
        const auto ids = ExplorerQueryEngine::filter(tree, 0, query, SizeMetric::physical, true, false, std::nullopt,
                                                     static_cast<std::size_t>(-1), {}, {});
        // The query never changes, so the last iteration's count stands for all of them.
        found = ids.size();
    }
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_Filter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SortByName(benchmark::State& state) {
    const FileTreeArena& tree = millionNodeTree();
    std::vector<NodeID> ids = tree.collectDescendants(1, true, false); // about 10,000 nodes of one group
    // Goes on through the following node IDs, adding the descendants of each until the list is
    // long enough. A file adds nothing, so many steps leave the length as it is.
    for (NodeID g = 2; ids.size() < static_cast<std::size_t>(state.range(0)); ++g) {
        const auto more = tree.collectDescendants(g, true, false);
        ids.insert(ids.end(), more.begin(), more.end());
    }
    // The last append can overshoot, and cutting the list makes the sorted count exactly the
    // benchmark's argument.
    ids.resize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto sorted = ExplorerGroupingAndSorting::sort(ids, tree, ExplorerSortKey::name, true, false);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortByName)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
