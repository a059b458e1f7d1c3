// How long the workspace model keeps the GUI thread busy with a large tree.
//
// Builds a tree of about 1,000,000 nodes in memory, then drives the model
// under a QCoreApplication event loop: a scan that hands over the tree
// (install and post-scan chain), zoom in and out, a kind highlight, zoom with
// the highlight, the explorer's flat table with a search and a change of the
// sort order, a copy into a folder of the tree (the copy scanned and grafted,
// every list following), and a second scan that replaces the first tree. The
// first tree lies over a scratch folder where that folder exists on disk.
// A 1 ms timer
// on the GUI thread records the longest gap between two of its ticks; a gap
// well above 1 ms is time the GUI thread could not answer.
//
// With `--window` the main window, with its real views (treemap, explorer
// outline and table, navigation bar), is shown over the model (a display is
// needed: `xvfb-run -a`), so its redraws after every change are measured too.
//
//   orvanta-workspace-stall-bench [--window] [node-count]   (default 1000000)
#include <QApplication>
#include <QCoreApplication>
#include <QWindow>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

namespace {

struct Phase {
    std::string name;
    double milliseconds = 0;
    double longestStall = 0;
    double actionMilliseconds = 0; ///< the model call itself, on the GUI thread
};

} // namespace

int main(int argc, char** argv) {
    bool withWindow = false;
    std::size_t wanted = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--window") {
            withWindow = true;
        } else {
            wanted = std::strtoull(argv[i], nullptr, 10);
        }
    }
    std::unique_ptr<QCoreApplication> application =
        withWindow ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-stall-bench");
    if (!scratchHome) return 1;
    const std::string& home = *scratchHome;

    std::printf("building two trees of about %zu nodes...\n", wanted);
    std::shared_ptr<FileTreeArena> first, second;
    const std::string firstRoot = home + "/one";
    std::thread builderA([&] { first = orvanta::bench::buildFolderTree(firstRoot, wanted); });
    std::thread builderB([&] { second = orvanta::bench::buildFolderTree("/bench/two", wanted); });
    builderA.join();
    builderB.join();
    std::printf("trees: %zu and %zu nodes\n", first->nodeCount(), second->nodeCount());

    WorkspaceServices services;
    services.scan = [&](const std::string& root, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler& progress,
                        std::stop_token) -> std::shared_ptr<FileTreeArena> {
        for (int i = 0; i < 10; ++i) {
            ScanProgress report;
            report.filesScanned = i * 100'000;
            report.currentPath = root;
            if (progress) progress(report);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto tree = root == firstRoot ? first : second;
        return tree;
    };
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    std::unique_ptr<ui::MainWorkspaceView> window;
    if (withWindow) {
        ui::registerStandardViews();
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    // The probe.
    bench::StallProbe probe;
    probe.start();

    std::vector<Phase> phases;
    const auto spinUntil = [](const std::function<bool()>& done) { return orvanta::bench::spinUntil(done, std::chrono::seconds(120)); };
    const auto run = [&](const std::string& name, const std::function<void()>& action, const std::function<bool()>& done) {
        spinUntil([&] { return true; });
        probe.restart();
        const Clock::time_point start = Clock::now();
        action();
        const double actionTime = millisecondsBetween(start, Clock::now());
        const bool finished = spinUntil(done);
        phases.push_back(Phase{name + (finished ? "" : " (timed out)"), millisecondsBetween(start, Clock::now()), probe.longestGap(),
                               actionTime});
    };

    // The probe alone, for the timer's own jitter on this machine.
    run("idle event loop (baseline)", [] {}, [start = Clock::now()] { return Clock::now() - start > std::chrono::milliseconds(200); });

    std::uint64_t statsSeen = 0, containersSeen = 0;
    QObject::connect(model.get(), &WorkspaceViewModel::kindStatsChanged, [&] { if (!model->kindStats().empty()) ++statsSeen; });
    QObject::connect(model.get(), &WorkspaceViewModel::highlightedKindContainerIDsChanged,
                     [&] { if (!model->highlightedKindContainerIDs().empty()) ++containersSeen; });

    run("scan hand-over, install and post-scan chain", [&] { model->startScan(firstRoot); },
        [&] { return !model->isScanning() && statsSeen >= 1; });
    // The copy's destination and source on disk; in the tree only the destination.
    const std::string destination = firstRoot + "/folder0/sub0";
    std::error_code made;
    std::filesystem::create_directories(destination, made);
    std::filesystem::create_directories(home + "/outside/album", made);
    for (int i = 0; i < 20; ++i) {
        if (FILE* file = std::fopen((home + "/outside/album/photo" + std::to_string(i) + ".jpg").c_str(), "w")) {
            std::fputs("bytes of a photo", file);
            std::fclose(file);
        }
    }
    const NodeID folder = first->children(0, false).front();
    std::uint64_t target = statsSeen + 1;
    run("zoom in (kind statistics of a folder)", [&] { model->zoomIn(folder); }, [&] { return statsSeen >= target; });
    target = statsSeen + 1;
    run("zoom out (kind statistics of the root)", [&] { model->zoomOut(); }, [&] { return statsSeen >= target; });
    const std::uint16_t jpg = model->kindStats().front().kindID;
    std::uint64_t containerTarget = containersSeen + 1;
    run("kind highlight (containers of a kind)", [&] { model->setHighlightedKindID(jpg); },
        [&] { return containersSeen >= containerTarget; });
    target = statsSeen + 1;
    containerTarget = containersSeen + 1;
    run("zoom in with the highlight", [&] { model->zoomIn(folder); },
        [&] { return statsSeen >= target && containersSeen >= containerTarget; });
    target = statsSeen + 1;
    containerTarget = containersSeen + 1;
    run("zoom out with the highlight", [&] { model->zoomOut(); },
        [&] { return statsSeen >= target && containersSeen >= containerTarget; });

    // The explorer: every file under the root in the table, then a search
    // (published after the 90 ms pause in typing), then another sort order.
    model->setHighlightedKindID(std::nullopt);
    std::uint64_t published = 0, publishedAtDebounce = 0;
    QObject::connect(model.get(), &WorkspaceViewModel::filteredNodeIDsChanged, [&] { ++published; });
    QObject::connect(&model->filterDebounceTimer(), &QTimer::timeout, [&] { publishedAtDebounce = published; });
    const auto filterSettled = [&](std::uint64_t after) {
        return published > after && !model->filterComputeTask().isRunning() && !model->filterDebounceTimer().isActive();
    };
    std::uint64_t before = published;
    run("flat table: every file, sorted by size", [&] { model->setExplorerViewMode(ExplorerViewMode::flatTable); },
        [&] { return filterSettled(before); });
    run("search \"size:>1KB\" (90 ms pause included)", [&] { model->setQueryText("size:>1KB"); },
        [&] { return !model->filterDebounceTimer().isActive() && filterSettled(publishedAtDebounce); });
    const std::size_t matches = model->filteredNodeIDs().size();
    before = published;
    run("sort the search by Name", [&] { model->setSortKey(ExplorerSortKey::name); }, [&] { return filterSettled(before); });
    std::printf("search: %zu ids published (capped at %zu)\n", matches, WorkspaceViewModel::maxFilteredNodes);

    bool copied = false;
    run("dual-pane copy of a folder into the tree", [&] {
            model->copyURLs({home + "/outside/album"}, destination, [&](const WorkspaceViewModel::FileTransferOutcome& outcome) {
                copied = true;
                if (outcome.refusal) std::printf("copy refused: %s\n", outcome.refusal->c_str());
                if (outcome.result.failedError) std::printf("copy failed: %s\n", outcome.result.failedError->c_str());
            });
        },
        [&] { return copied && model->treeReadersIdle() && model->arena()->nodeIDForPath(destination + "/album/photo19.jpg"); });

    target = statsSeen + 1;
    first.reset(); // the model holds the only reference now
    run("second scan replacing the first tree", [&] { model->startScan("/bench/two"); },
        [&] { return model->arena() == second && !model->isScanning() && statsSeen >= target; });
    window.reset();
    run("model destruction", [&] { model.reset(); }, [] { return true; });
    probe.stop();

    double longest = 0;
    std::printf("\n%-48s %12s %14s %18s\n", "phase", "elapsed ms", "call ms", "longest stall ms");
    for (const Phase& phase : phases) {
        std::printf("%-48s %12.1f %14.2f %18.2f\n", phase.name.c_str(), phase.milliseconds, phase.actionMilliseconds,
                    phase.longestStall);
        if (phase.name.find("baseline") == std::string::npos && phase.name.find("destruction") == std::string::npos) {
            longest = std::max(longest, phase.longestStall);
        }
    }
    std::printf("\nlongest GUI-thread stall (install to second scan): %.2f ms\n", longest);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
