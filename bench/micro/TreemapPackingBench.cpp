// The treemap's worker over the 1,000,101-node tree in a 1600 x 1000 view:
// the layout, then the packing of the GPU records with a selection, a kind
// highlight and a search's matches, then the labels and the hit grid. Each
// part is reported as its own average time per run.
#ifdef DUVI_BENCH_TREEMAP_PACKING
#include <benchmark/benchmark.h>

#include <chrono>

#include "TreemapBenchTree.h"
#include "Visualisation/TreemapPacking.h"

namespace {

using namespace duvi;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_TreemapLayoutAndPacking(benchmark::State& state) {
    static const std::shared_ptr<FileTreeArena> tree = bench::treemapBenchTree();
    orvanta::ui::TreemapLayoutParams params;
    params.revision = 1;
    params.width = 1600;
    params.height = 1000;
    params.framedMode = state.range(0) != 0;
    params.colorMapper = ColorMapper(ColorSchemeMode::fileKind, 1'700'000'000);
    // A selected top folder, the kind of the ".jpg" files with the folders holding them, and every
    // twentieth file matched.
    const NodeID selected = tree->children(0, false).at(3);
    const std::uint16_t kind = tree->node(tree->nodeCount() - 3).kindID;
    const orvanta::ui::TreemapNodeIDSet containers = tree->containerIDsContaining(kind, 0, false, {});
    orvanta::ui::TreemapNodeIDSet matched;
    for (NodeID id = 1; id < tree->nodeCount(); id += 20) matched.insert(id);
    orvanta::ui::TreemapPackingInputs inputs{.rootID = 0, .selectedNodeID = selected, .framedMode = params.framedMode,
                                             .highlightedKindID = kind, .highlightedKindContainerIDs = &containers,
                                             .matchedNodeIDs = &matched};

    double layoutMs = 0, packMs = 0, labelsAndGridMs = 0;
    std::size_t cells = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto layout = orvanta::ui::computeTreemapCells(*tree, params);
        layoutMs += millisecondsSince(start);
        start = Clock::now();
        const auto packed = orvanta::ui::packTreemapInstances(layout, tree.get(), inputs);
        packMs += millisecondsSince(start);
        start = Clock::now();
        const auto labels = orvanta::ui::chooseTreemapLabels(layout, *tree, params.metric);
        const orvanta::ui::TreemapHitGrid grid(layout, params.width, params.height);
        labelsAndGridMs += millisecondsSince(start);
        cells = layout.size();
        benchmark::DoNotOptimize(packed.instances.data());
        benchmark::DoNotOptimize(labels.data());
        benchmark::DoNotOptimize(&grid);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["nodes"] = static_cast<double>(tree->nodeCount());
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["layout_ms"] = layoutMs / runs;
    state.counters["packing_ms"] = packMs / runs;
    state.counters["labels_grid_ms"] = labelsAndGridMs / runs;
    state.counters["packing_per_layout"] = layoutMs > 0 ? packMs / layoutMs : 0;
}
BENCHMARK(BM_TreemapLayoutAndPacking)->ArgName("framed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
#endif
