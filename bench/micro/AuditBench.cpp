// The analysing passes over a finished tree: saving a snapshot, the growth
// diff against it, the hygiene scan and the cold-giant walk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Audit/LeakDetectors.h"
#include "Audit/SnapshotStore.h"
#include "ScanEngine/FileTreeArena.h"

namespace {

using namespace duvi;

/// `folders` folders two levels deep with 100 files each; one file in 20 is
/// above the 1 MiB snapshot floor. `grow` enlarges every 97th file.
void buildTree(FileTreeArena& arena, int folders, bool grow) {
    // The root must come first: the groups below name it as parent 0.
    arena.appendNode(NewNode{.name = "root", .flags = NodeFlags::isDirectory});
    std::string name;
    NodeID group = noNode;
    for (int f = 0; f < folders; ++f) {
        // Also true for f = 0, so group is set before the first folder uses it. 1000 folders make
        // 10 groups.
        if (f % 100 == 0) {
            name = "group" + std::to_string(f / 100);
            group = arena.appendNode(NewNode{.parentID = 0, .name = name, .flags = NodeFlags::isDirectory});
        }
        name = "folder" + std::to_string(f);
        const NodeID folder = arena.appendNode(NewNode{.parentID = group, .name = name, .flags = NodeFlags::isDirectory});
        for (int i = 0; i < 100; ++i) {
            name = "file" + std::to_string(i) + ".dat";
            // Files 0, 20, 40, 60 and 80 of a folder get 2,000,000 bytes or more; the others stay
            // below 100,000. Folder 1, file 20 gives 2,000,000 + 7,939 = 2,007,939. The products
            // are computed in int, which holds them at the 10,000 folders used here (about 1.05
            // billion at most), but not at many more.
            std::int64_t size = i % 20 == 0 ? 2'000'000 + (f * 7919 + i) % 50'000'000 : (i * 7919 + f * 104729) % 100'000;
            // f * 100 + i numbers the files through the whole tree. As 97 and 100 share no factor,
            // the grown files shift position from folder to folder and include both small and
            // large ones. A small file that grows passes the snapshot floor, so it is above it
            // only in the grown tree.
            if (grow && (f * 100 + i) % 97 == 0) size += 3'000'000;
            arena.appendNode(NewNode{.parentID = folder, .name = name, .logicalSize = size, .physicalSize = size,
                                     .reclaimableSize = size, .modTime = 1'600'000'000, .crTime = 1'600'000'000,
                                     .linkCount = 1});
        }
    }
    arena.finalizeHierarchy();
}

std::string databasePath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/duvi-audit-bench.sqlite";
}

// SQLite in write-ahead mode keeps -wal and -shm files beside the database, and leftovers must not
// meet a new one. Removing a file that isn't there just fails, and the result is ignored.
void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void BM_SaveSnapshot(benchmark::State& state) {
    FileTreeArena arena("/bench", 1 << 20);
    buildTree(arena, static_cast<int>(state.range(0)), false);
    const std::string db = databasePath();
    // The path is the same on every run, so an interrupted run may have left a database here.
    removeDatabase(db);
    {
        // The inner scope destroys the store before its files are removed.
        SnapshotStore store(db);
        // The store is not recreated between iterations, so later saves meet whatever earlier ones
        // left in it.
        for (auto _ : state) benchmark::DoNotOptimize(store.saveSnapshot(arena, "", 1'048'576).id);
    }
    removeDatabase(db);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arena.nodeCount()));
}
BENCHMARK(BM_SaveSnapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ComputeDiff(benchmark::State& state) {
    FileTreeArena before("/bench", 1 << 20);
    FileTreeArena after("/bench", 1 << 20);
    buildTree(before, static_cast<int>(state.range(0)), false);
    // Equal folder counts give both trees the same names in the same order; only the sizes of the
    // grown files differ.
    buildTree(after, static_cast<int>(state.range(0)), true);
    const std::string db = databasePath();
    removeDatabase(db);
    {
        SnapshotStore store(db);
        // Saved once before the loop, so the time covers the diff and not the saving.
        const SnapshotMetadata baseline = store.saveSnapshot(before, "", 1'048'576);
        for (auto _ : state) benchmark::DoNotOptimize(store.computeDiff(after, baseline, SizeMetric::physical, 100).netDeltaBytes);
    }
    removeDatabase(db);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(after.nodeCount()));
}
BENCHMARK(BM_ComputeDiff)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HygieneScan(benchmark::State& state) {
    FileTreeArena arena("/bench", 1 << 20);
    buildTree(arena, static_cast<int>(state.range(0)), false);
    const std::unordered_set<std::string> installed;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LeakDetectors::scanHygieneOpportunities(arena, 0, 5'242'880, std::chrono::system_clock::now(), installed).size());
    }
    // Counts nodes, not findings: 10,000 folders make 1 + 100 + 10,000 + 1,000,000 = 1,010,101 per
    // iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arena.nodeCount()));
}
BENCHMARK(BM_HygieneScan)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ColdGiants(benchmark::State& state) {
    FileTreeArena arena("/bench", 1 << 20);
    buildTree(arena, static_cast<int>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(LeakDetectors::findColdGiants(arena, 0, 20'971'520, 90, 100).size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arena.nodeCount()));
}
BENCHMARK(BM_ColdGiants)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
