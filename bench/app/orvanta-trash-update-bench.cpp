// How long the workspace model's Trash flow holds the GUI thread when it
// moves 10,000 files of a 1,000,000-node tree to the Trash.
//
// The tree is built in memory under a real scratch folder; the 10,000 nodes
// that are trashed also exist on disk there (empty files), so the engine
// really moves them to $XDG_DATA_HOME/Trash of a scratch home. The model
// then runs its whole flow: the pre-flight check and the move on its workers,
// the tree update, the basket, the ledger and the refresh on the GUI thread.
//
// Every event the GUI thread delivers to the model or its children is timed
// (the queued results of the workers, the barrier's watchers), so the report
// shows the GUI thread's own time per step, the longest single step, and a
// 1 ms probe timer's longest gap as a cross-check.
//
//   orvanta-trash-update-bench [node-count] [trashed-count]   (defaults 1000000 10000)
#include <QCoreApplication>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using orvanta::bench::spinUntil;

namespace {

/// Times every event delivered to `watched` or one of its children.
class TimingApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (watched == nullptr || (receiver != watched && receiver->parent() != watched)) {
            return QCoreApplication::notify(receiver, event);
        }
        const Clock::time_point start = Clock::now();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double spent = millisecondsBetween(start, Clock::now());
        total += spent;
        longest = std::max(longest, spent);
        ++events;
        steps.push_back(spent);
        return handled;
    }
    QObject* watched = nullptr;
    double total = 0;
    double longest = 0;
    std::size_t events = 0;
    std::vector<double> steps; ///< each event's time, in delivery order
};

/// root -> 100 folders -> 10 subfolders each -> files.
std::shared_ptr<FileTreeArena> buildTree(const std::string& rootPath, std::size_t wantedNodes, std::size_t& filesPerSub) {
    const std::size_t folders = 100, subfolders = 10;
    const std::size_t leaves = folders * subfolders;
    const std::size_t filesWanted = wantedNodes > 1 + folders * (subfolders + 1) ? wantedNodes - 1 - folders * (subfolders + 1) : leaves;
    filesPerSub = std::max<std::size_t>(1, (filesWanted + leaves - 1) / leaves);
    auto arena = std::make_shared<FileTreeArena>(rootPath, static_cast<std::int64_t>(wantedNodes));
    arena->appendNode(NewNode{.name = "tree", .flags = NodeFlags::isDirectory, .linkCount = 1});
    std::uint64_t fileID = 0;
    for (std::size_t f = 0; f < folders; ++f) {
        const NodeID folder = arena->appendNode(
            NewNode{.parentID = 0, .name = "folder" + std::to_string(f), .flags = NodeFlags::isDirectory, .linkCount = 1});
        for (std::size_t s = 0; s < subfolders; ++s) {
            const NodeID sub = arena->appendNode(
                NewNode{.parentID = folder, .name = "sub" + std::to_string(s), .flags = NodeFlags::isDirectory, .linkCount = 1});
            for (std::size_t i = 0; i < filesPerSub; ++i) {
                const std::int64_t size = static_cast<std::int64_t>((i * 7919 + f * 104729 + s * 31) % 100000);
                arena->appendNode(NewNode{.parentID = sub, .name = "file" + std::to_string(i) + ".bin", .logicalSize = size,
                                          .physicalSize = size + 4096, .reclaimableSize = size, .fileID = ++fileID,
                                          .linkCount = 1});
            }
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    std::size_t trashed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000;
    TimingApplication application(argc, argv);

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-trash-bench");
    if (!scratchHome) return 1;
    const std::string& home = *scratchHome;
    const std::string root = home + "/tree";

    std::size_t filesPerSub = 0;
    std::printf("building a tree of about %zu nodes...\n", wanted);
    std::shared_ptr<FileTreeArena> tree = buildTree(root, wanted, filesPerSub);
    std::printf("tree: %zu nodes, %zu files per subfolder\n", tree->nodeCount(), filesPerSub);

    // The trashed files, spread over the first subfolders, also on disk.
    std::vector<NodeID> ids;
    for (std::size_t f = 0; f < 100 && ids.size() < trashed; ++f) {
        for (std::size_t s = 0; s < 10 && ids.size() < trashed; ++s) {
            const std::string folder = root + "/folder" + std::to_string(f) + "/sub" + std::to_string(s);
            std::filesystem::create_directories(folder);
            for (std::size_t i = 0; i < filesPerSub && ids.size() < trashed; i += 2) {
                const std::string path = folder + "/file" + std::to_string(i) + ".bin";
                std::ofstream(path).put('x');
                ids.push_back(*tree->nodeIDForPath(path));
            }
        }
    }
    std::printf("trashing %zu files\n", ids.size());

    WorkspaceServices services;
    services.scan = [&](const std::string&, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler&,
                        std::stop_token) { return tree; };
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);

    model->startScan(root);
    spinUntil([&] { return model->arena() == tree && !model->isScanning(); });
    // Let the post-scan readers finish, so they do not count.
    const Clock::time_point settle = Clock::now();
    spinUntil([&] { return Clock::now() - settle > std::chrono::seconds(2); });

    bench::StallProbe probe;
    probe.start();

    const std::int64_t revision = model->arenaRevision();
    application.watched = model.get();
    probe.restart();
    const Clock::time_point start = Clock::now();
    model->moveNodesToTrash(ids);
    const double callTime = millisecondsBetween(start, Clock::now());
    const bool finished = spinUntil([&] { return model->cleanupOperationsInFlight() == 0; });
    const double elapsed = millisecondsBetween(start, Clock::now());
    application.watched = nullptr;
    probe.stop();

    std::size_t removed = 0;
    for (const NodeID id : ids) removed += tree->node(id).isRemoved ? 1 : 0;
    std::printf("\nfinished: %s; revision %lld -> %lld; nodes removed %zu of %zu; ledger: %s\n", finished ? "yes" : "NO",
                static_cast<long long>(revision), static_cast<long long>(model->arenaRevision()), removed, ids.size(),
                model->ledgerEntries().empty() ? "(none)" : model->ledgerEntries().front().summary.c_str());
    std::printf("elapsed (check and move on workers included): %10.1f ms\n", elapsed);
    std::printf("moveNodesToTrash call on the GUI thread:      %10.2f ms\n", callTime);
    std::printf("GUI thread, model events (%zu): total         %10.2f ms\n", application.events, application.total);
    std::printf("GUI thread, longest model event:              %10.2f ms\n", application.longest);
    std::printf("GUI thread per event, in order (check result, move result and tree update, ...):");
    for (const double step : application.steps) std::printf(" %.2f", step);
    std::printf(" ms\n");
    std::printf("longest gap of the 1 ms probe:                %10.2f ms\n", probe.longestGap());

    model.reset();
    tree.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return finished ? 0 : 1;
}
