// Building and finalising a synthetic tree: the cost the scanner pays after
// the file system has answered.
#include <benchmark/benchmark.h>

#include <string>

#include "ScanEngine/FileTreeArena.h"

namespace {

/// `linkEvery` > 0: every such file of a folder has a second link.
void buildTree(duvi::FileTreeArena& arena, int folders, int filesPerFolder, int linkEvery = 0) {
    using namespace duvi;
    arena.appendNode(NewNode{.parentID = noNode, .name = "root", .flags = NodeFlags::isDirectory});
    std::string name;
    for (int f = 0; f < folders; ++f) {
        name = "folder" + std::to_string(f);
        const NodeID folder = arena.appendNode(NewNode{.parentID = 0, .name = name, .flags = NodeFlags::isDirectory});
        for (int i = 0; i < filesPerFolder; ++i) {
            name = "file" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : i % 3 == 1 ? ".txt" : ".o");
            const std::int64_t size = (i * 7919 + f * 104729) % 100000;
            arena.appendNode(NewNode{.parentID = folder, .name = name, .logicalSize = size, .physicalSize = size + 4096,
                                     .reclaimableSize = size, .fileID = static_cast<std::uint64_t>(f * filesPerFolder + i + 1),
                                     .linkCount = static_cast<std::uint16_t>(linkEvery > 0 && i % linkEvery == 0 ? 2 : 1)});
        }
    }
}

void BM_AppendAndFinalize(benchmark::State& state) {
    const int folders = static_cast<int>(state.range(0));
    for (auto _ : state) {
        duvi::FileTreeArena arena("/bench", 65536);
        buildTree(arena, folders, 100);
        arena.finalizeHierarchy();
        benchmark::DoNotOptimize(arena.summary().totalPhysicalBytes);
    }
    state.SetItemsProcessed(state.iterations() * folders * 101);
}
BENCHMARK(BM_AppendAndFinalize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RemoveManySiblings(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        duvi::FileTreeArena arena("/bench", 65536);
        buildTree(arena, 1, static_cast<int>(state.range(0)));
        arena.finalizeHierarchy();
        std::vector<duvi::NodeID> victims;
        for (duvi::NodeID id = 2; id < arena.nodeCount(); id += 2) victims.push_back(id);
        state.ResumeTiming();
        arena.removeNodes(victims);
    }
}
BENCHMARK(BM_RemoveManySiblings)->Arg(100000)->Unit(benchmark::kMillisecond);

// A restored folder of 1,000 x 100 files put into a 1,000,000-node tree in
// place of its link leaf: the time the GUI thread holds the tree.
void graftScannedFolder(benchmark::State& state, int linkEvery) {
    duvi::FileTreeArena scanned("/bench/folder0", 65536);
    buildTree(scanned, static_cast<int>(state.range(0)), 100, linkEvery);
    scanned.finalizeHierarchy();
    for (auto _ : state) {
        state.PauseTiming();
        duvi::FileTreeArena arena("/bench", 1 << 20);
        buildTree(arena, 10000, 100);
        arena.finalizeHierarchy();
        const duvi::NodeID leaf = *arena.nodeIDForPath("/bench/folder0");
        arena.markNodeRelocatedAsSymlink(leaf);
        state.ResumeTiming();
        benchmark::DoNotOptimize(arena.graftScannedTree(leaf, scanned));
    }
    state.SetItemsProcessed(state.iterations() * scanned.nodeCount());
}

void BM_GraftScannedFolder(benchmark::State& state) { graftScannedFolder(state, 0); }
BENCHMARK(BM_GraftScannedFolder)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same folder where every 100th file is a link made since the scan to a
// file of the tree outside it (the tree read those with one link each).
void BM_GraftScannedFolderWithNewLinks(benchmark::State& state) { graftScannedFolder(state, 100); }
BENCHMARK(BM_GraftScannedFolderWithNewLinks)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
