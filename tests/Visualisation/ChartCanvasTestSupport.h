#pragma once
// Helpers of the sunburst and icicle suites: a small tree whose arcs and bars
// are wide enough for pointer events, a model that holds it, where a node is
// drawn, and a right click that looks into the menu while it is open.
#include <QApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "ShellTestSupport.h"
#include "TreemapTestSupport.h"
#include "Visualisation/WindowStyle.h"
#include "Visualisation/IcicleCanvasView.h"
#include "Visualisation/SunburstCanvasView.h"

namespace orvanta::test {

/// /data (200,000 bytes): Movies (movie.mkv, 100,000), Docs (Letters with
/// l1.txt and l2.txt, and d1.txt; 60,000), top.bin (40,000). Movies is the
/// first arc, from straight up to straight down.
struct ChartTree {
    explicit ChartTree(std::string rootPath = "/data") {
        TreeBuilder builder(std::move(rootPath));
        movies = builder.dir(0, "Movies");
        movie = builder.file(movies, "movie.mkv", 100'000);
        docs = builder.dir(0, "Docs");
        letters = builder.dir(docs, "Letters");
        l1 = builder.file(letters, "l1.txt", 30'000);
        builder.file(letters, "l2.txt", 10'000);
        d1 = builder.file(docs, "d1.txt", 20'000);
        top = builder.file(0, "top.bin", 40'000);
        arena = builder.finish();
    }
    duvi::NodeID movies = 0, movie = 0, docs = 0, letters = 0, l1 = 0, d1 = 0, top = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
};

/// A model over `ChartTree`, for canvases made by the test.
struct ChartModel {
    ChartModel() {
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, tree.arena);
    }
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    ChartTree tree;
};

/// The canvas once the layout it asked for has arrived from the reader.
template <class Canvas>
Canvas& settled(Canvas& canvas) {
    EXPECT_TRUE(waitUntil([&] { return !canvas.isLayoutPending(); })) << "no layout arrived";
    return canvas;
}

/// The middle of a node's first arc (middle angle, middle radius).
inline std::optional<QPointF> pointOf(ui::SunburstCanvasView& canvas, duvi::NodeID nodeID) {
    settled(canvas);
    const double radius = ui::SunburstCanvasView::maxRadius(canvas.size());
    for (const duvi::SunburstArc& arc : canvas.arcs()) {
        if (arc.nodeID != nodeID || arc.isOtherGroup) continue;
        const double angle = (arc.startAngle + arc.endAngle) / 2;
        const double r = radius * (arc.innerRadiusRatio + arc.outerRadiusRatio) / 2;
        return canvas.centre() + QPointF(r * std::cos(angle), r * std::sin(angle));
    }
    return std::nullopt;
}

/// The middle of a node's bar.
inline std::optional<QPointF> pointOf(ui::IcicleCanvasView& canvas, duvi::NodeID nodeID) {
    settled(canvas);
    for (const duvi::IcicleBar& bar : canvas.bars()) {
        if (bar.nodeID == nodeID) return QPointF(bar.rect.x + bar.rect.width / 2, bar.rect.y + bar.rect.height / 2);
    }
    return std::nullopt;
}

/// Presses the right button at `at` (which hovers there first); while the
/// menu is open runs `during`, then chooses `choice` (none: closes it).
/// Returns the titles, "-" for separators; `disabled` gets those that cannot be chosen.
inline QStringList rightClickMenu(ui::NodeChartCanvas& canvas, QPoint at, const QString& choice,
                                  const std::function<void()>& during = {}, QStringList* disabled = nullptr) {
    QStringList titles;
    bool opened = false;
    QTimer::singleShot(30, [&] {
        QMenu* menu = canvas.openMenu();
        if (!menu) return;
        opened = true;
        actOnOpenMenu(menu, titles, disabled, during, choice);
    });
    QTest::mousePress(&canvas, Qt::RightButton, {}, at);
    QTest::mouseRelease(&canvas, Qt::RightButton, {}, at);
    if (!opened) QTest::qWait(60); // an empty menu never opens
    return titles;
}

/// Sets the double-click interval for one test.
struct DoubleClickInterval {
    explicit DoubleClickInterval(int milliseconds) : saved(QApplication::doubleClickInterval()) {
        QApplication::setDoubleClickInterval(milliseconds);
    }
    ~DoubleClickInterval() { QApplication::setDoubleClickInterval(saved); }
    int saved;
};

} // namespace orvanta::test
