// Whether anything the treemap draws changed between two builds.
//
// Lays out two fixed trees made in memory (1,000,101 and 1,011 nodes) in a
// treemap host of 1600 x 1000 points, in the cushion and the framed treemap,
// and for each writes three pictures: the frame on screen, the frame on
// screen with the pointer over a cell (a hover-only redraw), and the
// offscreen snapshot that the window-picture export draws. With --reference
// it compares each with the picture of the same name written by another
// build and prints how many pixels differ. The trees are built the same way
// every time, so two builds that draw alike write the same pixels.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" duvi-treemap-picture-check DIR [--reference DIR]
#include <QApplication>
#include <QMouseEvent>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "../micro/TreemapBenchTree.h"
#include "PictureComparison.h"
#include "Visualisation/TreemapGLView.h"
#include "Visualisation/TreemapHostView.h"

using namespace duvi;
using namespace orvanta::ui;

namespace {

bool waitForPicture(TreemapHostView& host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!host.isRebuildPending() && host.frame()) return true;
    }
    return false;
}

int check(const char* name, std::shared_ptr<FileTreeArena> tree, const QString& folder, const QString& reference) {
    int differing = 0;
    for (const bool framed : {false, true}) {
        TreemapHostView host;
        host.resize(1600, 1000);
        host.show();
        QCoreApplication::processEvents();
        if (!host.glView()) {
            std::fprintf(stderr, "no OpenGL 3.3 core pipeline: the treemap runs its fallback\n");
            return -1;
        }
        TreemapHostState state;
        state.arena = tree;
        state.revision = 1;
        state.framedMode = framed;
        host.updateState(state);
        if (!waitForPicture(host)) return -1;
        const QString stem = QStringLiteral("%1-%2").arg(QLatin1String(name), framed ? QStringLiteral("framed") : QStringLiteral("cushion"));
        const auto compare = [&](const QImage& picture, const QString& suffix) {
            const auto difference = orvanta::bench::writeAndCompare(picture, folder, stem + suffix, reference);
            if (!reference.isEmpty()) orvanta::bench::printDifference(stem + suffix, difference);
            if (difference.pixels != 0) ++differing;
        };
        compare(host.glView()->readFrame(), QStringLiteral("-on-screen"));
        compare(host.renderSnapshotImage(), QStringLiteral("-snapshot"));
        // The pointer over the cell in the middle of the view.
        const QPointF middle(800, 500);
        QMouseEvent move(QEvent::MouseMove, middle, host.mapToGlobal(middle), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &move);
        compare(host.glView()->readFrame(), QStringLiteral("-hovered"));
    }
    return differing;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QString folder, reference;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reference") == 0 && i + 1 < argc) {
            reference = QString::fromLocal8Bit(argv[++i]);
        } else {
            folder = QString::fromLocal8Bit(argv[i]);
        }
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: duvi-treemap-picture-check DIR [--reference DIR]\n");
        return 2;
    }
    const int large = check("tree1000101", duvi::bench::treemapBenchTree(100, 100, 99), folder, reference);
    const int small = check("tree1011", duvi::bench::treemapBenchTree(10, 10, 9), folder, reference);
    if (large < 0 || small < 0) return 1;
    if (!reference.isEmpty()) std::printf("pictures differing from the reference: %d of 12\n", large + small);
    return large + small == 0 ? 0 : 3;
}
