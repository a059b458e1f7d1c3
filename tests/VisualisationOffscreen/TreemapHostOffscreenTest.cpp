// The treemap host on the offscreen platform, which has no OpenGL: the
// fallback drawing, and the host's decisions that do not depend on the GPU
// (zoom animations, repacking without relayout, hit testing, menus, hover).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "../Visualisation/TreemapTestSupport.h"
#include "Visualisation/TreemapGLView.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;

/// /data: Huge (97 % of the bytes), A and B (siblings), each with files.
struct ZoomTree {
    ZoomTree() {
        TreeBuilder builder;
        huge = builder.dir(0, "Huge");
        builder.file(huge, "h1.bin", 9000);
        builder.file(huge, "h2.bin", 700);
        a = builder.dir(0, "A");
        a1 = builder.file(a, "a1.bin", 150);
        builder.file(a, "a2.bin", 50);
        b = builder.dir(0, "B");
        builder.file(b, "b1.bin", 100);
        arena = builder.finish();
    }
    NodeID huge = 0, a = 0, a1 = 0, b = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
};

class TreemapHostOffscreen : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(800, 600);
        host.show();
        state = hostState(tree.arena);
        host.updateState(state);
        ASSERT_TRUE(waitForPicture(host));
    }
    void moveTo(NodeID root, bool animated = true) {
        state.rootID = root;
        state.animatedZoom = animated;
        host.updateState(state);
        ASSERT_TRUE(waitForPicture(host));
    }

    ZoomTree tree;
    ui::TreemapHostView host;
    ui::TreemapHostState state;
};

TEST_F(TreemapHostOffscreen, RunsTheFallbackWithoutOpenGL) {
    EXPECT_FALSE(ui::TreemapGLView::pipelineAvailable());
    EXPECT_TRUE(host.isFallback());
    EXPECT_EQ(host.glView(), nullptr);
    EXPECT_TRUE(host.renderSnapshotImage().isNull());
    ASSERT_FALSE(host.cells().empty());

    // Flat cells outlined in black at alpha 0.28: the edge is the colour darkened, the inside the colour.
    const QImage picture = host.grab().toImage();
    const auto index = cellIndexOf(host, tree.a1);
    ASSERT_TRUE(index);
    const duvi::TreemapCell& cell = host.cells()[*index];
    const QColor inside = picture.pixelColor(cellCentre(cell));
    const QColor colour = QColor::fromRgbF(cell.color.red, cell.color.green, cell.color.blue);
    EXPECT_NEAR(inside.red(), colour.red(), 1);
    EXPECT_NEAR(inside.green(), colour.green(), 1);
    EXPECT_NEAR(inside.blue(), colour.blue(), 1);
    const QColor edge = picture.pixelColor(QPoint(static_cast<int>(cell.rect.x), cellCentre(cell).y()));
    EXPECT_LT(edge.red() + edge.green() + edge.blue(), inside.red() + inside.green() + inside.blue());
}

TEST_F(TreemapHostOffscreen, ZoomAnimatesOnlyIntoOrOutOfADistinctPartOfOneTree) {
    const auto aIndex = cellIndexOf(host, tree.a1);
    ASSERT_TRUE(aIndex);
    const auto aRect = ui::treemapBoundingRect(host.cells(), *tree.arena, tree.a);
    ASSERT_TRUE(aRect);

    // Into A: the new layout starts squeezed into where A stood.
    std::uint64_t started = host.zoomAnimationsStarted();
    moveTo(tree.a);
    EXPECT_EQ(host.zoomAnimationsStarted(), started + 1);
    EXPECT_EQ(host.lastZoomAnimFromRect(), aRect);
    const auto atStart = ui::treemapZoomTransform(*aRect, false, 800, 600, 0);
    EXPECT_FLOAT_EQ(atStart.originX, aRect->x);
    EXPECT_FLOAT_EQ(atStart.scaleX, aRect->width / 800);

    // A to its sibling B: no animation.
    started = host.zoomAnimationsStarted();
    moveTo(tree.b);
    EXPECT_EQ(host.zoomAnimationsStarted(), started);

    // Out of B to the root: zooming out from B's place in the new layout.
    moveTo(0);
    EXPECT_EQ(host.zoomAnimationsStarted(), started + 1);
    EXPECT_EQ(host.lastZoomAnimFromRect(), ui::treemapBoundingRect(host.cells(), *tree.arena, tree.b));
    ASSERT_TRUE(waitUntil([&] { return !host.isZoomAnimating(); }));
    EXPECT_EQ(host.zoomTransformAt(0.5).scaleX, 1.0f);

    // Into a child covering 96 % or more, or with animated zoom off: no animation.
    const std::uint64_t beforeHuge = host.zoomAnimationsStarted();
    moveTo(tree.huge);
    EXPECT_EQ(host.zoomAnimationsStarted(), beforeHuge);
    moveTo(0, false);
    moveTo(tree.a, false);
    EXPECT_EQ(host.zoomAnimationsStarted(), beforeHuge);
}

TEST_F(TreemapHostOffscreen, LiveWriteTickRepacksWithoutLayingOutAgain) {
    const std::uint64_t frames = host.framesApplied();
    const std::uint64_t layouts = host.layoutsApplied();
    state.liveRadarTick += 1;
    host.updateState(state);
    ASSERT_TRUE(waitUntil([&] { return host.framesApplied() == frames + 1; }));
    EXPECT_EQ(host.layoutsApplied(), layouts);

    // The colour mapper's reference time alone changes nothing.
    state.colorMapper = duvi::ColorMapper(duvi::ColorSchemeMode::fileKind, 12345, 1);
    host.updateState(state);
    EXPECT_FALSE(host.isRebuildPending());

    // A size change lays out again.
    host.resize(700, 500);
    ASSERT_TRUE(waitUntil([&] { return host.layoutsApplied() == layouts + 1 && !host.isRebuildPending(); }));
    EXPECT_LE(host.cells().front().rect.maxX(), 700.0f);
}

TEST_F(TreemapHostOffscreen, HitTestsIncludeEdgesAndFindNothingDuringAnimation) {
    const auto& cells = host.cells();
    const duvi::TreemapCell& last = cells.back();
    for (const QPointF corner : {QPointF(last.rect.x, last.rect.y), QPointF(last.rect.maxX(), last.rect.y),
                                 QPointF(last.rect.x, last.rect.maxY()), QPointF(last.rect.maxX(), last.rect.maxY())}) {
        EXPECT_EQ(host.hitTestCell(corner), cells.size() - 1) << corner.x() << "," << corner.y();
    }
    EXPECT_FALSE(host.hitTestCell(QPointF(800.5, 10)));
    moveTo(tree.a);
    ASSERT_TRUE(host.isZoomAnimating());
    EXPECT_FALSE(host.hitTestCell(QPointF(400, 300)));
}

TEST_F(TreemapHostOffscreen, HoverAndMenusWorkInTheFallback) {
    std::vector<std::optional<NodeID>> hovered;
    host.onHover = [&](std::optional<NodeID> id, std::optional<HoveredVirtualTile>, std::uint64_t identity) {
        EXPECT_EQ(identity, tree.arena->identity());
        hovered.push_back(id);
    };
    const auto index = cellIndexOf(host, tree.a1);
    ASSERT_TRUE(index);
    QTest::mouseMove(&host, cellCentre(host.cells()[*index]));
    ASSERT_FALSE(hovered.empty());
    EXPECT_EQ(hovered.back(), tree.a1);

    // The free-space tile's menu offers only "Zoom Out" for the current root.
    state.freeSpaceBytes = 100000;
    host.updateState(state);
    ASSERT_TRUE(waitForPicture(host));
    std::optional<std::size_t> tile;
    for (std::size_t i = 0; i < host.cells().size(); ++i) {
        if (host.cells()[i].virtualLabel) tile = i;
    }
    ASSERT_TRUE(tile);
    QStringList titles;
    std::vector<ui::TreemapMenuItem> chosen;
    host.onContextAction = [&](const ui::TreemapMenuItem& item) { chosen.push_back(item); };
    QTimer::singleShot(50, [&] {
        if (QMenu* menu = host.openMenu()) {
            for (QAction* action : menu->actions()) titles << action->text();
            menu->actions().front()->trigger();
            menu->close();
        }
    });
    QTest::mousePress(&host, Qt::RightButton, {}, cellCentre(host.cells()[*tile]));
    EXPECT_EQ(titles, QStringList{QStringLiteral("Zoom Out")});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].action, ui::TreemapContextAction::zoomOut);
    EXPECT_EQ(chosen[0].nodeID, 0u);
}

} // namespace
} // namespace orvanta::test
