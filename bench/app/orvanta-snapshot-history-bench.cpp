// How long saving a baseline snapshot and comparing a rescan against it take
// on a large tree, and how long they keep the GUI thread busy.
//
// Builds two trees of about 1,000,000 nodes in memory with the same paths (a
// quarter of the files at least 1 MiB, so they are stored; in the second tree
// every tenth file grew and some folders gained files), scans the first into
// the workspace model under a QCoreApplication event loop, saves it with
// `saveCurrentSnapshot`, scans the second and compares it against the saved
// baseline with `compareAgainstSnapshot` several times. Each step reports its
// time from the call until its result is published and the longest gap of a
// 1 ms timer on the GUI thread meanwhile (an idle baseline first shows the
// machine's own jitter); the comparison's gap includes writing the deltas
// into the tree, which happens on the GUI thread.
//
//   orvanta-snapshot-history-bench [node-count] [runs]   (defaults 1000000 and 3)
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

namespace {

constexpr std::int64_t MiB = 1'048'576;

/// root -> 100 folders -> 10 subfolders -> files; `grown` makes every tenth
/// file 600 KB larger and adds 20 files of 2 MiB to every tenth subfolder.
std::shared_ptr<FileTreeArena> buildTree(const std::string& rootPath, std::size_t wantedNodes, bool grown) {
    const std::size_t folders = 100, subfolders = 10, leaves = folders * subfolders;
    const std::size_t filesWanted = wantedNodes > 1 + folders * (subfolders + 1) ? wantedNodes - 1 - folders * (subfolders + 1) : leaves;
    const std::size_t perSubfolder = std::max<std::size_t>(1, filesWanted / leaves);
    auto arena = std::make_shared<FileTreeArena>(rootPath, static_cast<std::int64_t>(wantedNodes + 30'000));
    arena->appendNode(NewNode{.name = "snap", .flags = NodeFlags::isDirectory, .linkCount = 1});
    std::string name;
    std::uint64_t fileID = 0;
    const auto file = [&](NodeID parent, const std::string& fileName, std::int64_t size) {
        arena->appendNode(NewNode{.parentID = parent, .name = fileName, .logicalSize = size, .physicalSize = size,
                                  .reclaimableSize = size, .fileID = ++fileID, .linkCount = 1});
    };
    for (std::size_t f = 0; f < folders; ++f) {
        const NodeID folder = arena->appendNode(
            NewNode{.parentID = 0, .name = "folder" + std::to_string(f), .flags = NodeFlags::isDirectory, .linkCount = 1});
        for (std::size_t s = 0; s < subfolders; ++s) {
            const NodeID sub = arena->appendNode(
                NewNode{.parentID = folder, .name = "sub" + std::to_string(s), .flags = NodeFlags::isDirectory, .linkCount = 1});
            for (std::size_t i = 0; i < perSubfolder; ++i) {
                name = "file" + std::to_string(i) + ".bin";
                std::int64_t size = i % 4 == 0 ? MiB + static_cast<std::int64_t>((i * 7919 + f) % (2 * MiB))
                                                : static_cast<std::int64_t>((i * 7919 + f * 104729) % 100'000);
                if (grown && i % 10 == 0) size += 600'000;
                file(sub, name, size);
            }
            if (grown && s == f % subfolders) {
                for (int k = 0; k < 20; ++k) file(sub, "new" + std::to_string(k) + ".bin", 2 * MiB);
            }
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QCoreApplication application(argc, argv);
    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-snapshot-bench");
    if (!scratchHome) return 1;

    const std::string root = "/bench/snap";
    std::printf("building two trees of about %zu nodes...\n", wanted);
    const std::shared_ptr<FileTreeArena> before = buildTree(root, wanted, false);
    const std::shared_ptr<FileTreeArena> after = buildTree(root, wanted, true);
    std::printf("trees: %zu and %zu nodes\n", before->nodeCount(), after->nodeCount());

    std::shared_ptr<FileTreeArena> next = before;
    WorkspaceServices services;
    services.scan = [&next](const std::string&, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler&,
                            std::stop_token) { return next; };
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    if (model->snapshotStore() == nullptr) {
        std::fprintf(stderr, "the snapshot database did not open\n");
        return 1;
    }

    bench::StallProbe probe;
    probe.start();
    model->startScan(root);
    if (!orvanta::bench::spinUntil([&] { return model->arena() == before && !model->isScanning(); })) return 1;
    // Let the post-scan readers finish, so the figures are the snapshot work's own.
    const Clock::time_point settleStart = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - settleStart > std::chrono::seconds(3); });

    probe.restart();
    const Clock::time_point idleStart = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - idleStart > std::chrono::milliseconds(1000); });
    std::printf("idle event loop (baseline): longest gap %.2f ms\n", probe.longestGap());

    probe.restart();
    Clock::time_point start = Clock::now();
    model->saveCurrentSnapshot("bench");
    if (!orvanta::bench::spinUntil([&] { return model->savedSnapshots().size() == 1; })) return 1;
    const double saveTime = millisecondsBetween(start, Clock::now());
    const double saveStall = probe.longestGap();
    const SnapshotMetadata baseline = model->savedSnapshots().front();
    std::printf("save: %.1f ms until listed (a tree of %lld folders and %lld files); longest stall %.2f ms\n",
                saveTime, static_cast<long long>(baseline.dirCount), static_cast<long long>(baseline.fileCount), saveStall);

    next = after;
    model->startScan(root);
    if (!orvanta::bench::spinUntil([&] { return model->arena() == after && !model->isScanning(); })) return 1;
    const Clock::time_point rescanSettle = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - rescanSettle > std::chrono::seconds(3); });

    std::printf("\n%-6s %12s %18s %14s\n", "run", "compare ms", "longest stall ms", "growing dirs");
    double longest = saveStall, total = 0;
    for (int run = 1; run <= runs; ++run) {
        const std::int64_t revision = model->arenaRevision();
        probe.restart();
        start = Clock::now();
        model->compareAgainstSnapshot(baseline);
        if (!orvanta::bench::spinUntil([&] { return model->arenaRevision() > revision && model->activeDiffReport(); })) return 1;
        const double elapsed = millisecondsBetween(start, Clock::now());
        // The filtered view the comparison asked for runs on the pool; its apply is part of the stall.
        const Clock::time_point tail = Clock::now();
        orvanta::bench::spinUntil([&] { return Clock::now() - tail > std::chrono::milliseconds(500); });
        std::printf("%-6d %12.1f %18.2f %14zu\n", run, elapsed, probe.longestGap(),
                    model->activeDiffReport()->topGrowingDirs.size());
        longest = std::max(longest, probe.longestGap());
        total += elapsed;
    }
    probe.stop();
    std::printf("\nsave %.1f ms; mean compare %.1f ms; longest GUI-thread stall %.2f ms\n", saveTime,
                total / std::max(1, runs), longest);

    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*scratchHome, ignored);
    return 0;
}
