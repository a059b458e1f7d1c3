// The explorer pane's outline and table over a tree of about 1,000,000 nodes
// held in memory, one folder of which has 200,000 files:
//   BM_OutlineWideFolder: the outline's reset (a new sort direction), the
//     expansion of the wide folder until its sorted rows have landed (the
//     list and the sort run on the model's reader pool), the GUI thread's
//     longest stall meanwhile (a 1 ms probe timer and the longest single
//     event), and the GUI time to draw one screen of rows in its middle;
//   BM_TableRebuild: the table's rebuild of 60,000 rows in kind groups (the
//     model's capped, grouped list), as after every publication;
//   BM_MillerWideColumn: the Miller columns with the wide folder selected
//     and a new sort direction each time: the GUI time of the view's sync
//     (which starts the column's sort on the reader pool), the time until
//     its first 1,500 sorted rows are in place, the GUI time to draw the
//     first screen of them, and the GUI thread's longest stall meanwhile.
//
//   QT_QPA_PLATFORM=offscreen orvanta-explorer-pane-bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../app/AppBenchSupport.h"
#include "../app/StallProbe.h"
#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPane/OutlineModel.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/MillerColumnsView.h"
#include "ExplorerPane/Window/VirtualizedOutlineView.h"
#include "Shell/WorkspaceViewModel.h"

namespace {

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

constexpr std::size_t wideChildren = 200'000;
constexpr std::size_t totalNodes = 1'000'000;

/// Times every event the GUI thread delivers: the longest single event since the last reset.
class TimingApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const Clock::time_point start = Clock::now();
        const int type = event->type();
        const char* receiverClass = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        const double took = millisecondsBetween(start, Clock::now());
        if (took > longest) {
            longest = took;
            longestWhat = std::string(receiverClass) + " event " + std::to_string(type);
        }
        return handled;
    }
    double longest = 0;
    std::string longestWhat;
};

/// root -> wide/ (200,000 files) and 100 folders x 10 subfolders of files, to about 1,000,000 nodes.
std::shared_ptr<FileTreeArena> buildTree() {
    auto arena = std::make_shared<FileTreeArena>("/bench", static_cast<std::int64_t>(totalNodes));
    arena->appendNode(NewNode{.name = "bench", .flags = NodeFlags::isDirectory, .linkCount = 1});
    static const char* extensions[] = {".jpg", ".txt", ".o", ".mp4", ".pdf"};
    std::uint64_t fileID = 0;
    const auto addFile = [&](NodeID parent, std::size_t i, std::size_t salt) {
        const std::string name = "file" + std::to_string(i) + extensions[(i + salt) % 5];
        const std::int64_t size = static_cast<std::int64_t>((i * 7919 + salt * 104729) % 1'000'003);
        arena->appendNode(NewNode{.parentID = parent, .name = name, .logicalSize = size, .physicalSize = size + 4096,
                                  .reclaimableSize = size, .fileID = ++fileID,
                                  .modTime = 1'600'000'000 + static_cast<std::int32_t>(i % 100000), .linkCount = 1});
    };
    const NodeID wide = arena->appendNode(NewNode{.parentID = 0, .name = "wide", .flags = NodeFlags::isDirectory, .linkCount = 1});
    for (std::size_t i = 0; i < wideChildren; ++i) addFile(wide, i, 7);
    const std::size_t rest = totalNodes - wideChildren - 2;
    const std::size_t perSub = rest / 1000 - 1;
    for (std::size_t f = 0; f < 100; ++f) {
        const NodeID folder = arena->appendNode(
            NewNode{.parentID = 0, .name = "folder" + std::to_string(f), .flags = NodeFlags::isDirectory, .linkCount = 1});
        for (std::size_t s = 0; s < 10; ++s) {
            const NodeID sub = arena->appendNode(
                NewNode{.parentID = folder, .name = "sub" + std::to_string(s), .flags = NodeFlags::isDirectory, .linkCount = 1});
            for (std::size_t i = 0; i < perSub; ++i) addFile(sub, i, f * 10 + s);
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

struct Workspace {
    Workspace() {
        tree = buildTree();
        WorkspaceServices services;
        services.scan = [this](const std::string&, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler&,
                               std::stop_token) { return tree; };
        orvanta::bench::listNoVolumes(services);
        model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
        model->startScan("/bench");
        orvanta::bench::spinUntil([&] { return model->arena() == tree && !model->isScanning(); });
        wide = *tree->nodeIDForPath("/bench/wide");
    }
    std::shared_ptr<FileTreeArena> tree;
    std::unique_ptr<WorkspaceViewModel> model;
    NodeID wide = 0;
};

Workspace& workspace() {
    static Workspace shared;
    return shared;
}

TimingApplication* application() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

/// Lets the events that follow a landing run (the view lays its new rows out
/// in a later event, which the probe sees only at its next tick), then keeps
/// the longest stall and the longest single event so far.
void recordStalls(benchmark::State& state, const bench::StallProbe& probe, double& stallWorst, double& eventWorst) {
    const Clock::time_point landed = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - landed > std::chrono::milliseconds(150); }, std::chrono::seconds(2));
    stallWorst = std::max(stallWorst, probe.longestGap());
    if (application()->longest > eventWorst) {
        eventWorst = application()->longest;
        state.SetLabel("longest event: " + application()->longestWhat);
    }
}

void BM_OutlineWideFolder(benchmark::State& state) {
    Workspace& w = workspace();
    ui::VirtualizedOutlineView view(*w.model);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    bench::StallProbe probe;
    probe.start();
    double resetTotal = 0, landTotal = 0, stallWorst = 0, eventWorst = 0, screenTotal = 0;
    for (auto _ : state) {
        // A new sort direction: the signature changes and the outline resets.
        w.model->setSortAscending(!w.model->sortAscending());
        Clock::time_point start = Clock::now();
        view.syncNow();
        resetTotal += millisecondsBetween(start, Clock::now());

        // The top rows, as the view asks for them when it draws.
        view.model().rowCount();
        const QModelIndex folder = view.model().indexOfNode(w.wide);
        if (!folder.isValid()) {
            state.SkipWithError("the wide folder has no row");
            break;
        }
        probe.restart();
        application()->longest = 0;
        start = Clock::now();
        view.treeView()->expand(folder);
        if (!orvanta::bench::spinUntil([&] { return view.model().rowCount(folder) == static_cast<int>(wideChildren); },
                                       std::chrono::seconds(60))) {
            state.SkipWithError("the wide folder's rows did not land");
            break;
        }
        landTotal += millisecondsBetween(start, Clock::now());
        recordStalls(state, probe, stallWorst, eventWorst);

        // One screen in the middle of the wide folder's rows.
        view.treeView()->scrollTo(view.model().index(static_cast<int>(wideChildren / 2), 0, folder), QAbstractItemView::PositionAtTop);
        start = Clock::now();
        view.treeView()->viewport()->repaint();
        screenTotal += millisecondsBetween(start, Clock::now());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reset_ms"] = resetTotal / n;
    state.counters["expand_until_landed_ms"] = landTotal / n;
    state.counters["longest_stall_ms"] = stallWorst;
    state.counters["longest_event_ms"] = eventWorst;
    state.counters["screen_paint_ms"] = screenTotal / n;
}
BENCHMARK(BM_OutlineWideFolder)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_TableRebuild(benchmark::State& state) {
    Workspace& w = workspace();
    w.model->setExplorerViewMode(ExplorerViewMode::flatTable);
    const std::uint64_t before = w.model->filteredResultsRevision();
    w.model->setGroupBy(ExplorerGroupBy::fileKind);
    orvanta::bench::spinUntil([&] {
        return w.model->filteredResultsRevision() > before && !w.model->filterComputeTask().isRunning() &&
               w.model->groupBy() == ExplorerGroupBy::fileKind;
    });
    FlatTableModel table(*w.model);
    table.sync();
    for (auto _ : state) {
        // Compact fonts on and off: each sync rebuilds every row from the published sections.
        w.model->setUseCompactFont(!w.model->useCompactFont());
        if (!table.sync()) state.SkipWithError("no rebuild");
    }
    state.counters["rows"] = static_cast<double>(table.rowCount());
    state.counters["ids"] = static_cast<double>(w.model->filteredNodeIDs().size());
}
BENCHMARK(BM_TableRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MillerWideColumn(benchmark::State& state) {
    Workspace& w = workspace();
    w.model->setExplorerViewMode(ExplorerViewMode::millerColumns);
    w.model->setSelectedNodeID(w.wide);
    ui::MillerColumnsView view(*w.model);
    view.resize(1000, 800);
    view.show();
    QCoreApplication::processEvents();
    if (view.columnCount() != 2) {
        state.SkipWithError("the wide folder has no column");
        return;
    }
    bench::StallProbe probe;
    probe.start();
    double syncTotal = 0, landTotal = 0, screenTotal = 0, stallWorst = 0, eventWorst = 0;
    for (auto _ : state) {
        // A new sort direction: the wide column's inputs change and it sorts again.
        w.model->setSortAscending(!w.model->sortAscending());
        probe.restart();
        application()->longest = 0;
        Clock::time_point start = Clock::now();
        view.syncNow();
        syncTotal += millisecondsBetween(start, Clock::now());
        ui::MillerColumn* column = view.column(1);
        if (!orvanta::bench::spinUntil([&] { return !column->model().isSorting() && column->model().rowCount() > 0; },
                                       std::chrono::seconds(60))) {
            state.SkipWithError("the wide column's rows did not land");
            break;
        }
        landTotal += millisecondsBetween(start, Clock::now());
        start = Clock::now();
        column->list()->viewport()->repaint();
        screenTotal += millisecondsBetween(start, Clock::now());
        recordStalls(state, probe, stallWorst, eventWorst);
        if (column->model().rowCount() != static_cast<int>(MillerColumnModel::rowLimit)) state.SkipWithError("not 1,500 rows");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sync_ms"] = syncTotal / n;
    state.counters["sort_until_landed_ms"] = landTotal / n;
    state.counters["first_screen_paint_ms"] = screenTotal / n;
    state.counters["longest_stall_ms"] = stallWorst;
    state.counters["longest_event_ms"] = eventWorst;
}
BENCHMARK(BM_MillerWideColumn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::optional<std::string> home = orvanta::bench::makeScratchHome("orvanta-explorer-pane-bench");
    if (!home) return 1;
    TimingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(*home, ignored);
    return 0;
}
