// How long the post-scan diagnostics take on a large tree, and how long they
// keep the GUI thread busy.
//
// Builds a tree of about 1,000,000 nodes in memory (application cache
// folders, old installers, large files untouched for a year, and a mass of
// small project files), hands it to the workspace model as a finished scan,
// and then runs `runLeakDetectors()` several times under a QCoreApplication
// event loop with the engines as the application uses them (the open-file
// scan of this machine, the AI model, Ollama and game inventories of an empty
// scratch home). Each run reports its time from the call until its results
// are applied, the GUI thread's time in the call and in the apply, and the
// longest gap of a 1 ms timer on the GUI thread (an idle baseline first shows
// the machine's own jitter), with the sizes of what the GUI thread applied.
//
//   orvanta-leak-detection-bench [node-count] [runs]   (defaults 1000000 and 5)
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

namespace {

constexpr std::int64_t MiB = 1'048'576;

/// root/
///   Library/Caches/com.vendor.appN/        1,000 caches of 40 files (8 MiB each)
///   Downloads/Installer-N.dmg               1,000 installers of 60 MiB, 400 days old
///   Archive/Footage-N.mov                   2,000 files of 120 MiB, 400 days old
///   Projects/project-N/module-M/file-K.txt  the rest, small and recent
std::shared_ptr<FileTreeArena> buildTree(const std::string& rootPath, std::size_t wantedNodes) {
    const auto now = std::chrono::system_clock::now();
    const auto secondsAgo = [&](std::int64_t days) {
        return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() -
                                         days * 86'400);
    };
    const std::int32_t old = secondsAgo(400), recent = secondsAgo(2);
    auto arena = std::make_shared<FileTreeArena>(rootPath, static_cast<std::int64_t>(wantedNodes));
    std::uint64_t fileID = 0;
    std::string name;
    const auto folder = [&](NodeID parent, const std::string& folderName) {
        return arena->appendNode(NewNode{.parentID = parent, .name = folderName, .flags = NodeFlags::isDirectory,
                                         .modTime = recent, .crTime = recent, .linkCount = 1});
    };
    const auto file = [&](NodeID parent, const std::string& fileName, std::int64_t size, std::int32_t time) {
        arena->appendNode(NewNode{.parentID = parent, .name = fileName, .logicalSize = size, .physicalSize = size,
                                  .reclaimableSize = size, .fileID = ++fileID, .modTime = time, .accTime = time,
                                  .crTime = time, .linkCount = 1});
    };
    arena->appendNode(NewNode{.name = "leak", .flags = NodeFlags::isDirectory, .linkCount = 1});

    const NodeID caches = folder(folder(0, "Library"), "Caches");
    for (int app = 0; app < 1000; ++app) {
        const NodeID cache = folder(caches, "com.vendor.app" + std::to_string(app));
        for (int i = 0; i < 40; ++i) file(cache, "blob-" + std::to_string(i), 8 * MiB / 40, recent);
    }
    const NodeID downloads = folder(0, "Downloads");
    for (int i = 0; i < 1000; ++i) file(downloads, "Installer-" + std::to_string(i) + ".dmg", 60 * MiB, old);
    const NodeID archive = folder(0, "Archive");
    for (int i = 0; i < 2000; ++i) file(archive, "Footage-" + std::to_string(i) + ".mov", 120 * MiB, old);

    const NodeID projects = folder(0, "Projects");
    const std::size_t used = arena->nodeCount();
    const std::size_t remaining = wantedNodes > used + 11'000 ? wantedNodes - used - 11'000 : 1000;
    const std::size_t perModule = std::max<std::size_t>(1, remaining / 10'000);
    for (int p = 0; p < 1000; ++p) {
        const NodeID project = folder(projects, "project-" + std::to_string(p));
        for (int m = 0; m < 10; ++m) {
            const NodeID module = folder(project, "module-" + std::to_string(m));
            for (std::size_t k = 0; k < perModule; ++k) {
                name = "file-" + std::to_string(k) + ".txt";
                file(module, name, static_cast<std::int64_t>(1000 + (k * 7919 + p) % 50'000), recent);
            }
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QCoreApplication application(argc, argv);
    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-leak-bench");
    if (!scratchHome) return 1;

    std::printf("building a tree of about %zu nodes...\n", wanted);
    std::shared_ptr<FileTreeArena> tree = buildTree("/bench/leak", wanted);
    std::printf("tree: %zu nodes\n", tree->nodeCount());

    auto model = orvanta::bench::makeModelScanning(tree);
    // The apply sets the open files first and the safe-reclaim summary last.
    std::uint64_t applied = 0;
    Clock::time_point applyStart;
    double applyTime = 0;
    QObject::connect(model.get(), &WorkspaceViewModel::unlinkedOpenFilesChanged, [&] { applyStart = Clock::now(); });
    QObject::connect(model.get(), &WorkspaceViewModel::installedGamesChanged, [&] { ++applied; });
    QObject::connect(model.get(), &WorkspaceViewModel::safeReclaimSummaryChanged, [&] {
        if (applyStart != Clock::time_point()) applyTime = millisecondsBetween(applyStart, Clock::now());
        applyStart = {};
    });

    bench::StallProbe probe;
    probe.start();
    model->startScan("/bench/leak");
    if (!orvanta::bench::spinUntil([&] { return applied >= 1; })) {
        std::fprintf(stderr, "the post-scan run did not finish\n");
        return 1;
    }
    std::printf("first run after the scan: %zu open files, %zu cold giants, %zu hygiene findings\n",
                model->unlinkedOpenFiles().size(), model->coldGiants().size(), model->hygieneFindings().size());

    // The probe alone, for the timer's own jitter on this machine now.
    probe.restart();
    const Clock::time_point idleStart = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - idleStart > std::chrono::milliseconds(1000); });
    std::printf("idle event loop (baseline): longest gap %.2f ms\n", probe.longestGap());

    std::printf("\n%-6s %12s %14s %14s %18s\n", "run", "elapsed ms", "call ms", "apply ms", "longest stall ms");
    double longest = 0, total = 0;
    for (int run = 1; run <= runs; ++run) {
        orvanta::bench::spinUntil([] { return true; });
        const std::uint64_t target = applied + 1;
        probe.restart();
        const Clock::time_point start = Clock::now();
        model->runLeakDetectors();
        const double callTime = millisecondsBetween(start, Clock::now());
        orvanta::bench::spinUntil([&] { return applied >= target; });
        const double elapsed = millisecondsBetween(start, Clock::now());
        std::printf("%-6d %12.1f %14.2f %14.2f %18.2f\n", run, elapsed, callTime, applyTime, probe.longestGap());
        longest = std::max(longest, probe.longestGap());
        total += elapsed;
    }
    probe.stop();
    std::printf("\napplied per run: %zu open files (at most %zu), %zu cold giants (at most %zu), %zu hygiene findings\n",
                model->unlinkedOpenFiles().size(), WorkspaceViewModel::maxUnlinkedOpenFiles, model->coldGiants().size(),
                WorkspaceViewModel::maxColdGiants, model->hygieneFindings().size());
    std::printf("mean run time: %.1f ms; longest GUI-thread stall: %.2f ms\n", total / std::max(1, runs), longest);

    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*scratchHome, ignored);
    return 0;
}
