// How long the basket's impact takes, and how long the GUI thread stalls,
// when the cleanup basket sheet opens over a basket holding one folder of
// 1,000,000 files.
//
// The tree is built in memory (root -> "big" -> 1,000 subfolders -> files);
// the staged folder does not exist on disk, so the pre-flight check is quick
// and the figures are those of the impact. The main window is shown on the
// display (run under xvfb-run), the sheet is opened from the toolbar, and
// the report gives the time until the impact figures land, the longest gap
// of a 1 ms probe timer on the GUI thread meanwhile, and for comparison the
// engine's impact computed once directly.
//
//   orvanta-basket-sheet-bench [file-count]   (default 1000000)
#include <QAction>
#include <QApplication>
#include <QDialog>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using orvanta::bench::spinUntil;

namespace {

std::shared_ptr<FileTreeArena> buildTree(const std::string& rootPath, std::size_t files) {
    const std::size_t subfolders = 1000;
    const std::size_t perSub = std::max<std::size_t>(1, (files + subfolders - 1) / subfolders);
    auto arena = std::make_shared<FileTreeArena>(rootPath, static_cast<std::int64_t>(files + subfolders + 8));
    arena->appendNode(NewNode{.name = "tree", .flags = NodeFlags::isDirectory, .linkCount = 1});
    arena->appendNode(NewNode{.parentID = 0, .name = "small.bin", .logicalSize = 10, .physicalSize = 4096,
                              .reclaimableSize = 4096, .fileID = 1, .linkCount = 1});
    const NodeID big = arena->appendNode(NewNode{.parentID = 0, .name = "big", .flags = NodeFlags::isDirectory, .linkCount = 1});
    std::uint64_t fileID = 1;
    for (std::size_t s = 0; s < subfolders; ++s) {
        const NodeID sub = arena->appendNode(
            NewNode{.parentID = big, .name = "sub" + std::to_string(s), .flags = NodeFlags::isDirectory, .linkCount = 1});
        for (std::size_t i = 0; i < perSub; ++i) {
            const std::int64_t size = static_cast<std::int64_t>((i * 7919 + s * 31) % 100000);
            arena->appendNode(NewNode{.parentID = sub, .name = "file" + std::to_string(i) + ".bin", .logicalSize = size,
                                      .physicalSize = size + 4096, .reclaimableSize = size + 4096, .fileID = ++fileID,
                                      .linkCount = 1});
        }
    }
    arena->finalizeHierarchy();
    return arena;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    QApplication application(argc, argv);
    orvanta::ui::registerStandardViews();

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-basket-bench");
    if (!scratchHome) return 1;
    const std::string& home = *scratchHome;
    const std::string root = home + "/tree";

    std::printf("building a tree with one folder of %zu files...\n", files);
    std::shared_ptr<FileTreeArena> tree = buildTree(root, files);
    std::printf("tree: %zu nodes\n", tree->nodeCount());

    auto model = orvanta::bench::makeModelScanning(tree);
    auto window = orvanta::bench::showWindowAfterScan(*model, root);
    const Clock::time_point settle = Clock::now();
    spinUntil([&] { return Clock::now() - settle > std::chrono::seconds(3); });

    const NodeID big = *tree->nodeIDForPath(root + "/big");
    model->stageManyInBasket({big, *tree->nodeIDForPath(root + "/small.bin")});

    // The engine's impact, once, directly: what a synchronous redraw would cost.
    const Clock::time_point direct = Clock::now();
    const CleanupBasketImpact reference = model->cleanupBasket().computeImpact(*tree);
    const double directTime = millisecondsBetween(direct, Clock::now());

    bench::StallProbe probe;
    probe.start();
    const Clock::time_point start = Clock::now();
    window->toolbar()->basketAction()->trigger();
    const bool shown = spinUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) != nullptr; });
    const double sheetShown = millisecondsBetween(start, Clock::now());
    const bool landed = spinUntil([&] { return model->isBasketImpactCurrent(); });
    const double impactTime = millisecondsBetween(start, Clock::now());
    // A few more turns, so the sheet draws the figures.
    const Clock::time_point after = Clock::now();
    spinUntil([&] { return Clock::now() - after > std::chrono::milliseconds(300); });
    probe.stop();

    const bool matches = landed && *model->basketImpact() == reference;
    std::printf("\nsheet shown: %s, impact landed: %s, equals the direct computation: %s\n", shown ? "yes" : "NO",
                landed ? "yes" : "NO", matches ? "yes" : "NO");
    std::printf("impact: %lld items, %lld physical bytes, %lld net bytes\n",
                static_cast<long long>(reference.effectiveItemCount), static_cast<long long>(reference.totalPhysicalBytes),
                static_cast<long long>(reference.netReclaimableBytes));
    std::printf("engine impact computed directly:              %10.1f ms\n", directTime);
    std::printf("sheet on screen after the toolbar click:      %10.1f ms\n", sheetShown);
    std::printf("impact figures landed after the click:        %10.1f ms\n", impactTime);
    std::printf("longest gap of the 1 ms probe (GUI thread):   %10.2f ms\n", probe.longestGap());

    window.reset();
    model.reset();
    tree.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return matches ? 0 : 1;
}
