// The icicle canvas over a real workspace model, without showing it: the
// layout inside the 4-point margin, the top bar that zooms out however fast
// it is clicked, the margin and the gaps, label widths, small views, and the
// picture it paints.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "ChartCanvasTestSupport.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using ui::IcicleCanvasView;

// Runs on the charts' model with an unshown canvas. Tests reach a layout through settled() and may
// read bars() directly afterwards, until a zoom or resize calls for another.
class IcicleCanvas : public ::testing::Test {
protected:
    // Taking the 4-point margin off each side leaves a round 200 x 100 area, which keeps the
    // expected coordinates below easy to check by hand.
    void SetUp() override { canvas.resize(208, 108); }
    WorkspaceViewModel& model() { return *charts.model; }
    const ChartTree& tree() const { return charts.tree; }

    ChartModel charts;
    // Declared after charts because it is built on that model: members are destroyed in reverse
    // order, so the canvas goes before the model does.
    IcicleCanvasView canvas{*charts.model};
};

TEST_F(IcicleCanvas, LaysOutTheRootBarInsideTheMargin) {
    ASSERT_FALSE(settled(canvas).bars().empty());
    const duvi::IcicleBar& root = canvas.bars().front();
    EXPECT_EQ(root.nodeID, 0u);
    EXPECT_EQ(root.depth, 0);
    // The area is 200 wide from x = 4. Half a point is inset on each side, giving x = 4.5 and
    // width 199. The 8-point height ends the bar at 12.5, two points above the next row.
    EXPECT_EQ(root.rect, (duvi::RectF{4.5f, 4.5f, 199.0f, 8.0f}));
    EXPECT_EQ(canvas.lastSize(), QSizeF(208, 108));
    // The next row starts one row (10 points) lower.
    const auto movies = pointOf(canvas, tree().movies);
    ASSERT_TRUE(movies);
    // 14.5 is the top of the second row (4.5 + 10) and 4 is half the 8-point bar, so the point is
    // at the vertical middle.
    EXPECT_FLOAT_EQ(movies->y(), 14.5f + 4.0f);
}

TEST_F(IcicleCanvas, TopBarZoomsOutOnEveryClickAndNeverIn) {
    model().zoomIn(tree().letters);
    ASSERT_EQ(model().zoomedRootNodeID(), tree().letters);
    // The top bar spans y 4.5 to 12.5 whichever folder is zoomed, so one point serves all three
    // taps.
    const QPointF top(100, 8);
    // Each zoom changes which node the top bar stands for, so the layout is settled again before
    // every tap.
    settled(canvas).handleTap(top);
    EXPECT_EQ(model().zoomedRootNodeID(), tree().docs);
    settled(canvas).handleTap(top);
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);
    // At the scan root there is no parent left, and the tap must leave the zoom at node 0.
    settled(canvas).handleTap(top);
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);
    // Taps on the top bar leave no last click behind, so a quick second tap has nothing to pair
    // with.
    EXPECT_EQ(canvas.lastClickNodeID(), std::nullopt);
}

TEST_F(IcicleCanvas, MarginAndGapsHitNothing) {
    settled(canvas);
    // Taken before the taps, so the check is that they change nothing, whatever the model had
    // selected at the start.
    const std::optional<NodeID> before = model().selectedNodeID();
    // The margin, the gap between the top row and the next, and the right margin.
    for (const QPointF point : {QPointF(2, 2), QPointF(100, 13.5), QPointF(205, 60), QPointF(100, 106)}) {
        EXPECT_EQ(canvas.hitTest(point), nullptr) << point.x() << "," << point.y();
        canvas.handleTap(point);
    }
    EXPECT_EQ(model().selectedNodeID(), before);
    EXPECT_EQ(model().zoomedRootNodeID(), 0u);
    EXPECT_EQ(canvas.lastClickNodeID(), std::nullopt);
    // Edges count: the top bar's corner point is in it.
    ASSERT_NE(canvas.hitTest(QPointF(4.5, 4.5)), nullptr);
    EXPECT_EQ(canvas.hitTest(QPointF(4.5, 4.5))->depth, 0);
}

TEST(IcicleLabels, WidthDecidesBetweenNothingTheNameAndTheNameWithItsSize) {
    // Each limit is tested on both sides: a name needs a width of 48, the size is added from 120,
    // and below a height of 16 even a 300-point bar stays without text.
    const struct {
        float width, height;
        std::optional<QString> text;
    } cases[] = {
        {47, 30, std::nullopt},
        {48, 30, QStringLiteral("Docs")},
        {119, 30, QStringLiteral("Docs")},
        {120, 30, QStringLiteral("Docs (") + ui::byteText(60'000) + QStringLiteral(")")},
        {300, 15, std::nullopt},
        {300, 16, QStringLiteral("Docs (") + ui::byteText(60'000) + QStringLiteral(")")},
    };
    for (const auto& c : cases) {
        duvi::IcicleBar bar;
        bar.label = "Docs";
        bar.sizeBytes = 60'000;
        bar.rect = duvi::RectF{4, 4, c.width, c.height};
        EXPECT_EQ(IcicleCanvasView::barLabelText(bar), c.text) << c.width << " x " << c.height;
    }
}

TEST_F(IcicleCanvas, TinyViewsHaveNoBarsAndGrowingLaysThemOut) {
    // The margins take 8 points from each dimension, so a side of 3 or 4 leaves no room, however
    // long the other side is.
    for (const QSize size : {QSize(4, 300), QSize(300, 4), QSize(3, 3)}) {
        canvas.resize(size);
        EXPECT_TRUE(canvas.bars().empty()) << size.width() << " x " << size.height();
    }
    canvas.resize(400, 300);
    ASSERT_FALSE(settled(canvas).bars().empty());
    // 400 less two 4-point margins is 392, less the two half-point insets is 391.
    EXPECT_EQ(canvas.bars().front().rect.width, 391.0f);
}

TEST_F(IcicleCanvas, PaintsTheRootBarOnTopAndRowsBelow) {
    canvas.resize(600, 400);
    settled(canvas);
    const QImage picture = canvas.grab().toImage();
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(20, 23, 28));
    EXPECT_EQ(picture.pixelColor(599, 399), QColor(20, 23, 28));
    // Every bar's middle left of its label is its colour, not the background.
    const QColor background(20, 23, 28);
    int rows = 0;
    for (const duvi::IcicleBar& bar : canvas.bars()) {
        // Two points in from the left edge and halfway down, clear of the label text, whose pixels
        // would say nothing about the fill.
        const QPoint inside(static_cast<int>(bar.rect.x + 2), static_cast<int>(bar.rect.y + bar.rect.height / 2));
        EXPECT_NE(picture.pixelColor(inside), background) << bar.label;
        // Depth counts from 0 at the root, so the deepest bar's depth plus one is the number of
        // rows.
        rows = std::max(rows, bar.depth + 1);
    }
    EXPECT_EQ(rows, 4); // the root, its children, Letters' and Docs' files, Letters' files
    EXPECT_EQ(canvas.bars().front().rect.y, 4.5f);

    // Hover brightens a bar; the pointer leaving clears the node but not a virtual tile of another chart.
    model().hoverState().setHoveredVirtual(HoveredVirtualTile{"Free Dova Space", 7});
    const auto movies = pointOf(canvas, tree().movies);
    ASSERT_TRUE(movies);
    // Both pictures are read at this same pixel, so the hover is the only thing that can make the
    // two colours differ.
    const QPoint sample(static_cast<int>(movies->x()) - 40, static_cast<int>(movies->y()) + 10);
    const QColor plain = picture.pixelColor(sample);
    canvas.hoverAt(*movies);
    EXPECT_EQ(model().hoverState().hoveredNodeID(), tree().movies);
    EXPECT_EQ(model().hoverState().hoveredVirtual(), std::nullopt);
    const QColor hovered = canvas.grab().toImage().pixelColor(sample);
    // Brightness is judged as the summed red, green and blue distance from the background, which
    // must grow under the pointer.
    EXPECT_GT(std::abs(hovered.red() - background.red()) + std::abs(hovered.green() - background.green()) +
                  std::abs(hovered.blue() - background.blue()),
              std::abs(plain.red() - background.red()) + std::abs(plain.green() - background.green()) +
                  std::abs(plain.blue() - background.blue()));
    // Set again because hovering Movies cleared it. It stands for a tile hovered in another chart,
    // which this canvas must not wipe when its own pointer leaves.
    model().hoverState().setHoveredVirtual(HoveredVirtualTile{"Free Dova Space", 7});
    canvas.hoverAt(std::nullopt);
    EXPECT_EQ(canvas.hoveredBarID(), std::nullopt);
    EXPECT_EQ(model().hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_EQ(model().hoverState().hoveredVirtual(), (HoveredVirtualTile{"Free Dova Space", 7}));
}

TEST(IcicleOtherBar, GathersWhatTheSunburstGathersIsHoveredAsAVirtualTileAndIsNeverSelected) {
    // A large file and twelve under a pixel wide each.
    TreeBuilder builder("/other");
    const NodeID big = builder.file(0, "big.bin", 1'000'000);
    // Each small file gets about 792 * 1,000 / 1,012,000 = 0.78 points of the width, too little
    // for a bar of its own.
    for (int i = 0; i < 12; ++i) builder.file(0, "small" + std::to_string(i) + ".bin", 1'000);
    ModelEnvironment env;
    ScriptedScanner scanner;
    auto model = env.makeModel(scanner.function());
    installTree(*model, scanner, builder.finish());
    IcicleCanvasView canvas(*model);
    canvas.resize(800, 300);
    // Holds a copy, so its rectangle stays usable after the loop without pointing into the
    // canvas's list of bars.
    std::optional<duvi::IcicleBar> other;
    for (const duvi::IcicleBar& bar : settled(canvas).bars()) {
        if (bar.isOtherGroup) other = bar;
    }
    ASSERT_TRUE(other);
    EXPECT_EQ(other->label, "Other (12 items)");
    EXPECT_EQ(other->sizeBytes, 12'000);
    EXPECT_EQ(other->depth, 1);
    const QPointF point(other->rect.x + other->rect.width / 2, other->rect.y + other->rect.height / 2);

    // A real node is hovered first, to show that moving onto the Other bar replaces it with the
    // virtual tile.
    model->hoverState().setHoveredNodeID(big);
    canvas.hoverAt(point);
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);
    EXPECT_EQ(model->hoverState().hoveredVirtual(), (HoveredVirtualTile{"Other (12 items)", 12'000}));
    canvas.handleTap(point);
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
    EXPECT_EQ(canvas.lastClickNodeID(), std::nullopt);

    // Selecting the folder it belongs to outlines the folder's bar, not the Other bar.
    canvas.hoverAt(std::nullopt);
    model->setSelectedNodeID(duvi::FileTreeArena::rootID);
    const QImage picture = canvas.grab().toImage();
    // Counts pixels close to the selection yellow. The bounds are loose enough to accept blended
    // edge pixels, and the left and right edge columns are included because an outline runs there.
    const auto yellowIn = [&](const duvi::RectF& rect) {
        int count = 0;
        for (int y = static_cast<int>(std::ceil(rect.y)) + 1; y < static_cast<int>(rect.maxY()); ++y) {
            for (int x = static_cast<int>(std::ceil(rect.x)); x <= static_cast<int>(rect.maxX()); ++x) {
                const QColor c = picture.pixelColor(x, y);
                if (c.red() > 230 && c.green() > 180 && c.green() < 225 && c.blue() < 60) ++count;
            }
        }
        return count;
    };
    EXPECT_GT(yellowIn(canvas.bars().front().rect), 0) << "the folder's own bar";
    EXPECT_EQ(yellowIn(other->rect), 0);
}

} // namespace
} // namespace orvanta::test
