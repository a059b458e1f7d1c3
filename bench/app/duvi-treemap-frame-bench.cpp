// What the OpenGL treemap costs on this machine's GL (under xvfb: Mesa).
//
// Shows a treemap host of 1600 x 1000 points over a tree of 1,000,101 nodes
// and over one of about 1,000 nodes. For each: the longest time the GUI
// thread could not answer while the tree was installed (a 1 ms timer records
// the longest gap between its ticks, from the update until the picture is
// applied and shown; then again for a rescan of the same tree), then the
// medians of a whole frame and of a hover-only frame (the pointer moving
// between cells) on the renderer's thread, each until the GPU is done, and of
// showing a finished frame on the GUI thread.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" duvi-treemap-frame-bench [runs]   (default 30)
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../micro/TreemapBenchTree.h"
#include "Visualisation/TreemapGLView.h"
#include "Visualisation/TreemapHostView.h"
#include "ScanBenchmark.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta::ui;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using duvi::ScanBenchmark::median;

namespace {

/// Runs the event loop until `done` holds, measuring the longest gap of a 1 ms timer.
double longestStallUntil(const std::function<bool()>& done, const std::function<void()>& start) {
    orvanta::bench::StallProbe probe;
    probe.start();
    start();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The applied picture is drawn in the next frames.
    const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.stop();
    return probe.longestGap();
}

void measure(const char* title, std::shared_ptr<FileTreeArena> tree, int runs) {
    TreemapHostView host;
    host.resize(1600, 1000);
    host.show();
    QCoreApplication::processEvents();
    TreemapGLView* gl = host.glView();
    if (!gl) {
        std::fprintf(stderr, "no OpenGL 3.3 core pipeline: the treemap runs its fallback\n");
        std::exit(1);
    }
    gl->finishFrames();

    TreemapHostState state;
    state.arena = tree;
    state.revision = 1;
    const auto shown = [&] { return !host.isRebuildPending() && host.frame() && gl->shownInstances() == host.frame()->instances; };
    const double stall = longestStallUntil([&] { return shown() && host.frame()->arena == tree; }, [&] { host.updateState(state); });
    const std::size_t cells = host.cells().size();
    // A rescan of the same size: the driver's first-use costs are behind us.
    state.revision = 2;
    const std::uint64_t applied = host.framesApplied();
    const double restall = longestStallUntil([&] { return shown() && host.framesApplied() > applied; },
                                             [&] { host.updateState(state); });

    // Frames drawn on the renderer's thread (the GPU included), and what
    // showing a finished one costs the GUI thread (compositing and the window's flush).
    std::vector<double> fullFrames, hoverFrames, composites;
    for (int i = 0; i < runs; ++i) {
        gl->invalidateFrame();
        gl->finishFrames();
        fullFrames.push_back(gl->lastFullFrameMilliseconds());
        const auto start = Clock::now();
        gl->repaint();
        composites.push_back(millisecondsBetween(start, Clock::now()));
    }
    // The pointer moves from cell to cell; each frame redraws the old and the new hovered cell.
    std::mt19937 random(7);
    const auto& all = host.cells();
    for (int i = 0; i < runs; ++i) {
        const TreemapCell& cell = all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random)];
        const QPointF at(cell.rect.x + cell.rect.width / 2, cell.rect.y + cell.rect.height / 2);
        QMouseEvent move(QEvent::MouseMove, at, host.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &move);
        const std::uint64_t before = gl->hoverFrames();
        gl->finishFrames();
        if (gl->hoverFrames() == before + 1) hoverFrames.push_back(gl->lastHoverFrameMilliseconds());
    }
    std::printf("%-10s nodes %9zu  cells %7zu  install stall %7.1f ms (again %7.1f ms)  full frame %7.2f ms  "
                "hover frame %6.2f ms (%zu hover frames)  composite on the GUI thread %6.2f ms\n",
                title, tree->nodeCount(), cells, stall, restall, median(fullFrames), median(hoverFrames), hoverFrames.size(),
                median(composites));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    measure("1,000,101", bench::treemapBenchTree(100, 100, 99), runs);
    measure("1,011", bench::treemapBenchTree(10, 10, 9), runs);
    return 0;
}
