// What the sunburst and icicle canvases cost: the layout each asks for after
// a change of its inputs (computed on the model's chart reader; the time from
// the request until the result is applied, and the GUI thread's share of
// it), and one paint of the result, in a 1600 x 1000 view over the
// workspace model.
//
// Two trees: the layout benchmarks' tree of 1,000,101 nodes (100 folders of
// 100 folders of 99 files), and a tree whose root holds one folder of
// 200,000 files beside two small ones (measured from the root and from
// inside the large folder). Medians of the given number of runs.
//
//   duvi-chart-canvas-bench [runs]   (default 30; the offscreen platform unless QT_QPA_PLATFORM says otherwise)
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../micro/TreemapBenchTree.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "ScanBenchmark.h"
#include "StallProbe.h"
#include "Visualisation/IcicleCanvasView.h"
#include "Visualisation/SunburstCanvasView.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using duvi::ScanBenchmark::median;

namespace {

/// /wide: "many" with 200,000 files of varied sizes, and two small folders.
std::shared_ptr<FileTreeArena> wideFolderTree() {
    constexpr int files = 200'000;
    auto arena = std::make_shared<FileTreeArena>("/wide", files + 16);
    arena->appendNode(NewNode{.name = "wide", .flags = NodeFlags::isDirectory, .linkCount = 1});
    const NodeID many = arena->appendNode(NewNode{.parentID = 0, .name = "many", .flags = NodeFlags::isDirectory, .linkCount = 1});
    std::string name;
    std::uint64_t fileID = 0;
    for (int i = 0; i < files; ++i) {
        name = "item" + std::to_string(i) + (i % 2 ? ".dat" : ".log");
        const std::int64_t size = 1 + (static_cast<std::int64_t>(i) * 7919 % 100'000) * (1 + i % 13);
        arena->appendNode(NewNode{.parentID = many, .name = name, .logicalSize = size, .physicalSize = size, .reclaimableSize = size,
                                  .fileID = ++fileID, .linkCount = 1});
    }
    for (const char* folder : {"small-a", "small-b"}) {
        const NodeID id = arena->appendNode(NewNode{.parentID = 0, .name = folder, .flags = NodeFlags::isDirectory, .linkCount = 1});
        for (int i = 0; i < 5; ++i) {
            name = "f" + std::to_string(i) + ".txt";
            arena->appendNode(NewNode{.parentID = id, .name = name, .logicalSize = 5'000'000, .physicalSize = 5'000'000,
                                      .reclaimableSize = 5'000'000, .fileID = ++fileID, .linkCount = 1});
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

struct Figures {
    double layout = 0;
    double request = 0;
    double paint = 0;
    std::size_t items = 0;
};

/// `relayout` fires a layout trigger, `layout` lays out and returns the item count.
Figures measure(ui::NodeChartCanvas& canvas, WorkspaceViewModel& model, const std::function<std::size_t()>& layout, int runs) {
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> layouts, requests, paints;
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        // Assigning the colour scheme, also the same one, is a trigger of both canvases.
        model.setColorSchemeMode(model.colorSchemeMode());
        Clock::time_point start = Clock::now();
        canvas.isLayoutPending(); // asks for the layout
        requests.push_back(millisecondsBetween(start, Clock::now()));
        while (canvas.isLayoutPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        layouts.push_back(millisecondsBetween(start, Clock::now()));
        figures.items = layout();
        start = Clock::now();
        canvas.render(&target);
        paints.push_back(millisecondsBetween(start, Clock::now()));
    }
    figures.layout = median(layouts);
    figures.request = median(requests);
    figures.paint = median(paints);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("duvi-chart-bench");
    if (!scratchHome) return 1;
    const std::string& home = *scratchHome;

    std::printf("building the trees...\n");
    std::shared_ptr<FileTreeArena> million = duvi::bench::treemapBenchTree();
    std::shared_ptr<FileTreeArena> wide = wideFolderTree();

    WorkspaceServices services;
    services.scan = [&](const std::string& root, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler&,
                        std::stop_token) -> std::shared_ptr<FileTreeArena> { return root == "/bench" ? million : wide; };
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);

    const auto install = [&](const std::shared_ptr<FileTreeArena>& tree) {
        model->startScan(tree->rootPath());
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (!(model->arena() == tree && !model->isScanning()) && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return model->arena() == tree;
    };

    ui::SunburstCanvasView sunburst(*model);
    ui::IcicleCanvasView icicle(*model);
    sunburst.resize(1600, 1000);
    icicle.resize(1600, 1000);

    std::printf("\n%-40s %10s %9s %10s %7s %10s %9s %10s %7s\n", "tree (zoom root)", "sunburst", "(GUI)", "paint", "arcs",
                "icicle", "(GUI)", "paint", "bars");
    const auto row = [&](const char* title) {
        const Figures s = measure(sunburst, *model, [&] { return sunburst.arcs().size(); }, runs);
        const Figures i = measure(icicle, *model, [&] { return icicle.bars().size(); }, runs);
        std::printf("%-40s %7.2f ms %6.3f ms %7.2f ms %7zu %7.2f ms %6.3f ms %7.2f ms %7zu\n", title, s.layout, s.request, s.paint,
                    s.items, i.layout, i.request, i.paint, i.items);
    };

    if (!install(million)) return 1;
    row("1,000,101 nodes (root)");
    model->zoomIn(million->children(0, false).front());
    row("1,000,101 nodes (a top folder)");

    if (!install(wide)) return 1;
    row("folder of 200,000 files (root)");
    model->zoomIn(1);
    row("folder of 200,000 files (that folder)");

    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
