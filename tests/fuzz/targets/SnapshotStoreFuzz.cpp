// The snapshot store opened on a damaged database file: opening, listing and
// diffing either work or fail with an error; nothing crashes.
#include <cstdint>
#include <memory>

#include "Audit/SnapshotStore.h"
#include "FuzzSupport.h"
#include "ScanEngine/FileTreeArena.h"

using namespace duvi;

namespace {

/// A fresh small tree rooted at `root` (the diff writes its deltas into it).
std::unique_ptr<FileTreeArena> currentTree(const std::string& root) {
    auto tree = std::make_unique<FileTreeArena>(root.empty() ? "/data" : root, 8);
    FileTreeArena& arena = *tree;
    const auto slash = arena.rootPath().find_last_of('/');
    const std::string name = slash == std::string::npos ? arena.rootPath() : arena.rootPath().substr(slash + 1);
    arena.appendNode(NewNode{.name = name, .flags = NodeFlags::isDirectory});
    const NodeID media = arena.appendNode(NewNode{.parentID = 0, .name = "Media", .flags = NodeFlags::isDirectory, .linkCount = 1});
    arena.appendNode(NewNode{.parentID = media, .name = "clip.mov", .logicalSize = 2'900'000, .physicalSize = 3'000'000,
                             .reclaimableSize = 3'000'000, .linkCount = 1});
    arena.appendNode(NewNode{.parentID = 0, .name = "big.bin", .logicalSize = 5'000'000, .physicalSize = 5'000'000,
                             .reclaimableSize = 5'000'000, .linkCount = 1});
    arena.finalizeHierarchy();
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::freshFile("snapshots.sqlite", data, size);
    try {
        SnapshotStore store(path);
        const std::vector<SnapshotMetadata> snapshots = store.listSnapshots();
        std::size_t diffed = 0;
        for (const SnapshotMetadata& snapshot : snapshots) {
            if (diffed++ == 3) break;
            (void)store.listSnapshots(snapshot.rootPath);
            const auto tree = currentTree(snapshot.rootPath);
            for (const SizeMetric metric : allSizeMetrics) (void)store.computeDiff(*tree, snapshot, metric, 10);
        }
    } catch (const std::exception&) {
        // Every failure of the store is reported to the user as its error.
    }
    return 0;
}
