// The sunburst canvas over a real workspace model, without showing it: the
// radius rule, hit testing at the ring's start and on a border, the centre
// hole, the grouped "Other" arc (no click, hover into the footer's virtual
// tile, menu on the selection), label shortening, and the picture it paints.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "ChartCanvasTestSupport.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using ui::SunburstCanvasView;

constexpr double pi = std::numbers::pi;

/// A point at layout angle `angle` and `ratio` of the maximum radius.
QPointF polar(SunburstCanvasView& canvas, double angle, double ratio) {
    const double r = ratio * SunburstCanvasView::maxRadius(canvas.size());
    return canvas.centre() + QPointF(r * std::cos(angle), r * std::sin(angle));
}

class SunburstCanvas : public ::testing::Test {
protected:
    void SetUp() override { canvas.resize(400, 400); }
    WorkspaceViewModel& model() { return *charts.model; }
    const ChartTree& tree() const { return charts.tree; }
    const duvi::SunburstArc* hit(QPointF point) {
        return settled(canvas).hitTest(point, canvas.centre(), SunburstCanvasView::maxRadius(canvas.size()));
    }
    double ring1() { return (settled(canvas).arcs().front().innerRadiusRatio + canvas.arcs().front().outerRadiusRatio) / 2; }

    ChartModel charts;
    SunburstCanvasView canvas{*charts.model};
};

TEST_F(SunburstCanvas, RadiusIsAShareOfTheShorterSideButAtLeastTwenty) {
    EXPECT_DOUBLE_EQ(SunburstCanvasView::maxRadius(QSizeF(400, 300)), 141.0);
    EXPECT_DOUBLE_EQ(SunburstCanvasView::maxRadius(QSizeF(40, 40)), 20.0);
    // A 40-point view hits with the 20-point radius: ring 1 lies 4.4 to 6.8 points from the centre.
    canvas.resize(40, 40);
    const duvi::SunburstArc* arc = hit(QPointF(20, 20 - 5.5));
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->nodeID, tree().movies);
    EXPECT_EQ(hit(QPointF(20, 20 - 3.0)), nullptr);
}

TEST_F(SunburstCanvas, HitTestsTheRingStartAndBordersInLayoutOrder) {
    ASSERT_GE(settled(canvas).arcs().size(), 3u);
    ASSERT_EQ(canvas.arcs().front().nodeID, tree().movies);
    const double r = ring1() * SunburstCanvasView::maxRadius(canvas.size());

    // Straight above the centre: the first arc starts there.
    const duvi::SunburstArc* arc = hit(canvas.centre() - QPointF(0, r));
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->nodeID, tree().movies);

    // Straight below, Movies (half of the bytes) ends and Docs begins: the earlier arc wins.
    arc = hit(canvas.centre() + QPointF(0, r));
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->nodeID, tree().movies);
    EXPECT_EQ(arc->endAngle, pi / 2);

    // A little further round lies Docs; the centre hole and the outside hit nothing.
    arc = hit(polar(canvas, pi / 2 + 0.05, ring1()));
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->nodeID, tree().docs);
    EXPECT_EQ(hit(canvas.centre()), nullptr);
    EXPECT_EQ(hit(polar(canvas, 0, 0.99)), nullptr);
}

TEST_F(SunburstCanvas, CentreHoleZoomsOutAndTheFirstRingSelects) {
    model().zoomIn(tree().letters);
    ASSERT_EQ(model().zoomedRootNodeID(), tree().letters);
    canvas.handleTap(polar(canvas, 0.3, 0.219));
    EXPECT_EQ(model().zoomedRootNodeID(), tree().docs);
    EXPECT_TRUE(canvas.centreLabelLines().contains(QString::fromLatin1(SunburstCanvasView::zoomOutHint)));
    canvas.handleTap(polar(canvas, 0.3, 0.1));
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);
    // At the scan root the hint goes and the model ignores further zoom-outs.
    EXPECT_EQ(canvas.centreLabelLines(), (QStringList{"data", ui::byteText(200'000)}));
    canvas.handleTap(canvas.centre());
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);

    // Just past the hole lies the first ring.
    settled(canvas).handleTap(polar(canvas, 0.3, 0.2205));
    EXPECT_EQ(model().selectedNodeID(), tree().movies);
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);
}

TEST_F(SunburstCanvas, ArcsOfAReplacedTreeAreNeitherHitNorDrawnUntilTheNewLayoutArrives) {
    const QPointF inside = polar(canvas, -1.0, ring1());
    ASSERT_NE(hit(inside), nullptr);
    ChartTree second;
    installTree(model(), charts.scanner, second.arena);
    // The layout of the first tree is still held, but names nothing in the second.
    EXPECT_EQ(canvas.hitTest(inside, canvas.centre(), SunburstCanvasView::maxRadius(canvas.size())), nullptr);
    canvas.hoverAt(inside);
    EXPECT_EQ(model().hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_EQ(canvas.grab().toImage().pixelColor(inside.toPoint()), QColor(20, 23, 28));
    const duvi::SunburstArc* arc = hit(inside);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->nodeID, second.movies);
}

TEST(SunburstCanvasWithoutTree, ShowsOnlyTheBackgroundAndItsCentreClickChangesNothing) {
    ModelEnvironment env;
    auto model = env.makeModel();
    SunburstCanvasView canvas(*model);
    canvas.resize(300, 200);
    EXPECT_TRUE(canvas.arcs().empty());
    EXPECT_TRUE(canvas.centreLabelLines().isEmpty());
    canvas.handleTap(canvas.centre());
    canvas.handleTap(canvas.centre() + QPointF(0, 40));
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
    EXPECT_EQ(canvas.lastClickNodeID(), std::nullopt);
    const QImage picture = canvas.grab().toImage();
    EXPECT_EQ(picture.pixelColor(150, 100), QColor(20, 23, 28));
}

TEST(SunburstLabels, TwelveCharactersShowWholeAndLongerOnesAreShortened) {
    const struct {
        const char* label;
        const char* shown;
    } cases[] = {
        {"abcdefghijkl", "abcdefghijkl"},
        {"abcdefghijklm", "abcdefghijk\u2026"},
        {"short", "short"},
        // Characters are what a reader counts: an accent on a letter is one.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
    };
    for (const auto& c : cases) EXPECT_EQ(SunburstCanvasView::arcLabelText(c.label), QString::fromUtf8(c.shown)) << c.label;
}

TEST(SunburstLabels, ALabelIsGivenOnlyTheRoomItsArcHas) {
    constexpr double pi = std::numbers::pi;
    constexpr double line = 14;
    const struct {
        const char* name;
        double inner, outer, start, end;
        double atLeast, atMost;
    } cases[] = {
        // A broad arc at the bottom holds the whole 120-point label.
        {"broad", 100, 160, pi / 2 - 0.8, pi / 2 + 0.8, 120, 120},
        // A narrow arc at the bottom: about its chord at mid-radius, less the curve.
        {"narrow at the bottom", 100, 130, pi / 2 - 0.15, pi / 2 + 0.15, 20, 2 * 115 * std::sin(0.15)},
        // An arc to the right: the line crosses the ring, about its thickness.
        {"across the ring", 100, 140, -0.3, 0.3, 25, 40},
        // A ring thinner than the line, the line along it: nothing fits.
        {"thinner than a line", 100, 110, pi / 2 - 0.5, pi / 2 + 0.5, 0, 0},
        // An arc nearly all the way round, labelled at the bottom.
        {"almost whole", 30, 80, -pi / 2, 3 * pi / 2 - 0.01, 60, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double room = SunburstCanvasView::labelRoomInArc(c.inner, c.outer, c.start, c.end, line, 120);
        EXPECT_GE(room, c.atLeast);
        EXPECT_LE(room, c.atMost);
        if (room <= 0) continue;
        // Every corner of the line the room allows lies in the segment.
        const double middle = (c.inner + c.outer) / 2;
        const double angle = (c.start + c.end) / 2;
        const QPointF at(middle * std::cos(angle), middle * std::sin(angle));
        for (const double dx : {-room / 2, room / 2}) {
            for (const double dy : {-line / 2, line / 2}) {
                const double x = at.x() + dx, y = at.y() + dy;
                const double r = std::hypot(x, y);
                double a = std::atan2(y, x);
                if (a < -pi / 2) a += 2 * pi;
                EXPECT_TRUE(r >= c.inner - 1e-9 && r <= c.outer + 1e-9 && a >= c.start - 1e-9 && a <= c.end + 1e-9)
                    << dx << "," << dy;
            }
        }
    }
}

/// The channel-wise distance of two colours.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

/// The arc's colour at `opacity` over the canvas background.
QColor blended(const duvi::RGBAColor& c, double opacity) {
    const QColor background = ui::NodeChartCanvas::backgroundColor();
    const auto mix = [&](double channel, double under) { return static_cast<int>(std::lround(255 * (channel * opacity + under * (1 - opacity)))); };
    return QColor(mix(c.red, background.redF()), mix(c.green, background.greenF()), mix(c.blue, background.blueF()));
}

TEST_F(SunburstCanvas, PaintsArcsByTheirStateOnTheDarkBackground) {
    const duvi::SunburstArc movies = settled(canvas).arcs().front();
    // Inside the Movies arc, away from its label and outline.
    const QPointF inside = polar(canvas, -1.0, ring1());
    const QPointF edge = polar(canvas, -1.0, movies.outerRadiusRatio);
    const auto pixel = [&](QPointF at) { return canvas.grab().toImage().pixelColor(at.toPoint()); };
    // The most yellow pixel across the outer edge.
    const auto edgeColour = [&] {
        const QImage image = canvas.grab().toImage();
        QColor best;
        for (const double d : {-1.0, 0.0, 1.0}) {
            const QPointF at = edge + QPointF(d * std::cos(-1.0), d * std::sin(-1.0));
            const QColor c = image.pixelColor(at.toPoint());
            if (!best.isValid() || c.red() + c.green() - c.blue() > best.red() + best.green() - best.blue()) best = c;
        }
        return best;
    };

    const QImage plain = canvas.grab().toImage();
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(20, 23, 28));
    EXPECT_EQ(plain.pixelColor(399, 399), QColor(20, 23, 28));
    EXPECT_LE(distance(plain.pixelColor(inside.toPoint()), blended(movies.color, 0.88)), 2);

    canvas.hoverAt(inside);
    EXPECT_EQ(canvas.hoveredArcID(), movies.id);
    EXPECT_EQ(model().hoverState().hoveredNodeID(), tree().movies);
    EXPECT_LE(distance(pixel(inside), blended(movies.color, 0.98)), 2);
    canvas.hoverAt(std::nullopt);
    EXPECT_EQ(model().hoverState().hoveredNodeID(), std::nullopt);

    const QColor yellow(255, 204, 0);
    EXPECT_GT(distance(edgeColour(), yellow), 60);
    model().setSelectedNodeID(tree().movies);
    EXPECT_LE(distance(edgeColour(), yellow), 40);

    // A search that matches Docs alone dims Movies.
    model().setSelectedNodeID(std::nullopt);
    model().setSearchIsActive(true);
    model().setMatchedNodeIDSet({tree().docs});
    EXPECT_LE(distance(pixel(inside), blended(movies.color, 0.22)), 2);
}

/// /other: big.bin (1,000,000 bytes) and twelve files of 1,000 bytes, each
/// too thin for an arc of its own: they form one "Other" arc.
class SunburstOtherArc : public ::testing::Test {
protected:
    void SetUp() override {
        TreeBuilder builder("/other");
        big = builder.file(0, "big.bin", 1'000'000);
        for (int i = 0; i < 12; ++i) builder.file(0, "small" + std::to_string(i) + ".bin", 1'000);
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, builder.finish());
        canvas = std::make_unique<SunburstCanvasView>(*model);
        canvas->resize(800, 800);
        for (const duvi::SunburstArc& arc : settled(*canvas).arcs()) {
            if (arc.isOtherGroup) other = arc;
        }
        ASSERT_TRUE(other);
        otherPoint = polar(*canvas, (other->startAngle + other->endAngle) / 2,
                           (other->innerRadiusRatio + other->outerRadiusRatio) / 2);
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<SunburstCanvasView> canvas;
    NodeID big = 0;
    std::optional<duvi::SunburstArc> other;
    QPointF otherPoint;
};

TEST_F(SunburstOtherArc, IsHoveredAsAVirtualTileAndIgnoresClicks) {
    EXPECT_EQ(other->label, "Other (12 items)");
    EXPECT_EQ(other->sizeBytes, 12'000);
    model->hoverState().setHoveredNodeID(big);
    canvas->hoverAt(otherPoint);
    EXPECT_EQ(canvas->hoveredArcID(), other->id);
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_EQ(model->hoverState().hoveredVirtual(), (HoveredVirtualTile{"Other (12 items)", 12'000}));

    canvas->handleTap(otherPoint);
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
    EXPECT_EQ(canvas->lastClickNodeID(), std::nullopt);

    // Leaving the canvas clears both.
    canvas->hoverAt(std::nullopt);
    EXPECT_EQ(canvas->hoveredArcID(), std::nullopt);
    EXPECT_EQ(model->hoverState().hoveredVirtual(), std::nullopt);
}

TEST_F(SunburstOtherArc, RightClickOverItTargetsTheSelection) {
    duvi::test::ClipboardLock clipboard;
    canvas->hoverAt(otherPoint);
    EXPECT_TRUE(canvas->makeContextMenu()->isEmpty());

    model->setSelectedNodeID(big);
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    const QStringList titles = rightClickMenu(*canvas, otherPoint.toPoint(), QStringLiteral("Copy Path"));
    EXPECT_FALSE(titles.isEmpty());
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("/other/big.bin"); }));
}

} // namespace
} // namespace orvanta::test
