#pragma once
// What the application's benchmarks share: a temporary home, a model whose
// volume listing is empty (one that scans a tree built in memory), a large
// tree of folders and files, the main window over a scanned tree, and running
// the event loop until a condition holds.
#include <QCoreApplication>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/WorkspaceViewModel.h"
#include "StallProbe.h"

namespace orvanta::bench {

/// Makes "/tmp/<tag>-XXXXXX" and points HOME, the XDG folders and TMPDIR
/// into it, so the model's stores, the Trash and the ledger stay out of the
/// user's folders; its path, or nothing when the folder cannot be made.
inline std::optional<std::string> makeScratchHome(const std::string& tag) {
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const std::string& home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::setenv("TMPDIR", home.c_str(), 1);
    return pattern;
}

/// No volumes, no network mounts: the machine's own mounts stay out of the figures.
inline void listNoVolumes(WorkspaceServices& services) {
    services.volumes.discoverVolumes = [](bool) { return std::vector<duvi::VolumeInfo>{}; };
    services.volumes.isNetworkMount = [](const std::string&) { return false; };
    services.volumes.fileSystemTypeName = [](const std::string&) { return std::string(); };
}

/// Services whose every scan hands out `tree` at once and that list no
/// volumes; a benchmark adds the engines it measures before making its model.
inline WorkspaceServices servicesScanning(std::shared_ptr<duvi::FileTreeArena> tree) {
    WorkspaceServices services;
    services.scan = [tree](const std::string&, const duvi::BulkDuviScanner::Options&,
                           const duvi::BulkDuviScanner::ProgressHandler&, std::stop_token) { return tree; };
    listNoVolumes(services);
    return services;
}

/// A model over `servicesScanning(tree)`.
inline std::unique_ptr<WorkspaceViewModel> makeModelScanning(std::shared_ptr<duvi::FileTreeArena> tree) {
    return std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, servicesScanning(std::move(tree)));
}

/// root -> folders -> subfolders -> files, with five file kinds.
inline std::shared_ptr<duvi::FileTreeArena> buildFolderTree(const std::string& rootPath, std::size_t wantedNodes) {
    const std::size_t folders = 100, subfolders = 10;
    const std::size_t leaves = folders * subfolders;
    const std::size_t filesWanted = wantedNodes > 1 + folders * (subfolders + 1) ? wantedNodes - 1 - folders * (subfolders + 1) : leaves;
    const std::size_t filesPerSubfolder = std::max<std::size_t>(1, (filesWanted + leaves - 1) / leaves);
    auto arena = std::make_shared<duvi::FileTreeArena>(rootPath, static_cast<std::int64_t>(wantedNodes));
    arena->appendNode(duvi::NewNode{.name = "bench", .flags = duvi::NodeFlags::isDirectory, .linkCount = 1});
    static const char* extensions[] = {".jpg", ".txt", ".o", ".mp4", ".pdf"};
    std::string name;
    std::uint64_t fileID = 0;
    for (std::size_t f = 0; f < folders; ++f) {
        name = "folder" + std::to_string(f);
        const duvi::NodeID folder = arena->appendNode(duvi::NewNode{.parentID = 0, .name = name, .flags = duvi::NodeFlags::isDirectory, .linkCount = 1});
        for (std::size_t s = 0; s < subfolders; ++s) {
            name = "sub" + std::to_string(s);
            const duvi::NodeID sub = arena->appendNode(duvi::NewNode{.parentID = folder, .name = name, .flags = duvi::NodeFlags::isDirectory, .linkCount = 1});
            for (std::size_t i = 0; i < filesPerSubfolder; ++i) {
                name = "file" + std::to_string(i) + extensions[(i + f) % 5];
                const std::int64_t size = static_cast<std::int64_t>((i * 7919 + f * 104729 + s * 31) % 100000);
                arena->appendNode(duvi::NewNode{.parentID = sub, .name = name, .logicalSize = size, .physicalSize = size + 4096,
                                          .reclaimableSize = size, .fileID = ++fileID, .linkCount = 1});
            }
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

/// Runs this thread's events until `done` holds or `timeout` passes; whether it holds.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(600)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

/// One timed step: how long until its condition held, and the GUI thread's
/// longest stall meanwhile.
struct TimedStep {
    double milliseconds = 0;
    double longestStall = 0;
    bool done = false;
};

/// Runs `action`, then the event loop until `finished` holds; times both and
/// probes the GUI thread meanwhile, and for `settle` longer (a list drawing
/// its rows) without counting that in the time.
template <class Action, class Finished>
TimedStep measureStep(Action action, Finished finished, std::chrono::milliseconds settle = {}) {
    StallProbe probe;
    probe.start();
    const Clock::time_point start = Clock::now();
    action();
    TimedStep step;
    step.done = spinUntil(finished);
    step.milliseconds = millisecondsBetween(start, Clock::now());
    if (settle.count() > 0) {
        const Clock::time_point after = Clock::now();
        spinUntil([&] { return Clock::now() - after > settle; });
    }
    probe.stop();
    step.longestStall = probe.longestGap();
    return step;
}

/// One line of a step's figures.
inline void printStep(const char* what, const TimedStep& step, std::size_t rows) {
    std::printf("%-34s %s %10.1f ms   longest GUI stall %8.1f ms   rows %zu\n", what, step.done ? "   " : "(!)",
                step.milliseconds, step.longestStall, rows);
}

/// The main window over `model` at the benchmarks' size, shown, once the
/// model's scan of `root` has handed out its tree.
inline std::unique_ptr<ui::MainWorkspaceView> showWindowAfterScan(WorkspaceViewModel& model, const std::string& root) {
    auto window = std::make_unique<ui::MainWorkspaceView>(model);
    window->resize(1280, 820);
    window->show();
    model.startScan(root);
    spinUntil([&] { return model.arena() && !model.isScanning(); });
    return window;
}

} // namespace orvanta::bench
