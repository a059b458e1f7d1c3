/*
 * Checks the geometry of two layouts that draw a folder tree by size: sunburst rings, where a
 * node's share becomes an angle, and icicle rows, where it becomes a width. Each test builds a
 * tree, calls finish() so that folders carry the sum of their contents and children stand largest
 * first, and then compares the arcs or bars in output order. Children too small for a shape of
 * their own are gathered into one Other shape, and a test checks that both layouts put the same
 * bytes there.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "TreeFixture.h"
#include "TreeLayout/IcicleLayout.h"
#include "TreeLayout/SunburstLayout.h"

using namespace duvi;
using duvi::test::TestTree;

namespace {

constexpr double pi = std::numbers::pi;
// Layouts and expectations ask the same mapper, so the tests don't depend on the colours chosen
// for a kind of file.
const ColorMapper kindColors(ColorSchemeMode::fileKind, 1'700'000'000);

// The wrapper takes the minimum angle before the ring count, while compute() takes them the other
// way round.
std::vector<SunburstArc> sunburst(const FileTreeArena& arena, NodeID root, double minAngle = 0.008, int rings = 6,
                                  bool packages = false) {
    return SunburstLayout::compute(arena, root, SizeMetric::physical, packages, kindColors, rings, minAngle);
}

} // namespace

TEST(SunburstLayout, RingsAnglesAndPreOrder) {
    TestTree t;
    const NodeID big = t.file(0, "big", 3);
    const NodeID small = t.file(0, "small", 1);
    t.finish();
    const auto arcs = sunburst(t.arena, 0);
    ASSERT_EQ(arcs.size(), 2u);
    // big holds 3 of 4 bytes, so it sweeps 1.5 pi from the top at -pi/2 round to pi. Each of the
    // six rings is 0.76 / 6 = 0.126667 thick, of which 94% is drawn, so the first ring ends at
    // 0.22 + 0.119067 = 0.339067.
    EXPECT_EQ(arcs[0], (SunburstArc{1, big, 1, -pi / 2, pi, 0.22, 0.22 + 0.94 * (0.76 / 6), kindColors.color(big, t.arena), false, "big", 3}));
    EXPECT_EQ(arcs[1].id, 2u);
    EXPECT_EQ(arcs[1].nodeID, small);
    EXPECT_NEAR(arcs[1].startAngle, pi, 1e-12);
    EXPECT_NEAR(arcs[1].endAngle, 3 * pi / 2, 1e-12);
    EXPECT_NEAR(arcs[0].outerRadiusRatio, 0.339067, 1e-6);

    // Ring 6 of 6, reached through a chain of folders.
    TestTree deep;
    NodeID parent = 0;
    // Seven nested folders and a leaf make eight levels, two more than the rings, so the deepest
    // two get no arc.
    for (int d = 1; d <= 7; ++d) parent = deep.dir(parent, "d" + std::to_string(d));
    deep.file(parent, "leaf", 10);
    deep.finish();
    const auto chain = sunburst(deep.arena, 0);
    ASSERT_EQ(chain.size(), 6u);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].depth, static_cast<int>(i) + 1);
        EXPECT_EQ(chain[i].id, i + 1);
    }
    // Ring six starts after five whole rings, at 0.22 + 5 * 0.126667, gaps included.
    EXPECT_NEAR(chain[5].innerRadiusRatio, 0.853333, 1e-6);
    EXPECT_NEAR(chain[5].outerRadiusRatio, 0.9724, 1e-6);
    EXPECT_TRUE(sunburst(deep.arena, 0, 0.008, 0).empty());
}

TEST(SunburstLayout, ThinChildrenGoToOneOtherArc) {
    TestTree t;
    const NodeID folder = t.dir(0, "folder");
    const NodeID inside = t.file(folder, "inside", 1);
    t.file(0, "c", 1);
    t.file(0, "d", 1);
    t.file(0, "e", 1);
    t.finish();
    // Quarter circles: exactly at the minimum angle each child gets an arc.
    const auto exact = sunburst(t.arena, 0, pi / 2);
    // Four children of the root and the file inside the folder.
    ASSERT_EQ(exact.size(), 5u);
    // The four children are equal in size, so the folder's place among them is searched for, not
    // assumed.
    std::size_t folderArc = 0;
    while (folderArc < exact.size() && exact[folderArc].nodeID != folder) ++folderArc;
    // Also fails when the folder was not found, before the next arc is read.
    ASSERT_LT(folderArc + 1, exact.size());
    // A child's arc is followed by its descendants' before its next sibling's.
    EXPECT_EQ(exact[folderArc + 1].nodeID, inside);
    EXPECT_EQ(exact[folderArc + 1].depth, 2);
    EXPECT_DOUBLE_EQ(exact[folderArc + 1].startAngle, exact[folderArc].startAngle);
    EXPECT_DOUBLE_EQ(exact[folderArc + 1].endAngle, exact[folderArc].endAngle);
    for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_EQ(exact[i].id, i + 1);

    // Just above it, all four go into one Other arc over the whole circle.
    const auto other = sunburst(t.arena, 0, pi / 2 + 1e-9);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].isOtherGroup);
    // An Other arc carries the id of the folder whose children it gathers, here the root, so
    // nodeID alone does not tell it from that folder's own arc.
    EXPECT_EQ(other[0].nodeID, 0u);
    EXPECT_EQ(other[0].label, "Other (4 items)");
    EXPECT_EQ(other[0].sizeBytes, 4);
    EXPECT_DOUBLE_EQ(other[0].startAngle, -pi / 2);
    EXPECT_DOUBLE_EQ(other[0].endAngle, 3 * pi / 2);
    EXPECT_EQ(other[0].color, (RGBAColor{0.38f, 0.40f, 0.46f, 0.85f}));

    // A remainder of 0.002 rad or less gets no Other arc.
    TestTree sliver;
    // tiny gets 2 pi / 100001, about 0.00006 rad, which is below both the minimum angle of 0.001
    // and the limit for an Other arc.
    sliver.file(0, "huge", 100'000);
    sliver.file(0, "tiny", 1);
    sliver.finish();
    const auto noOther = sunburst(sliver.arena, 0, 0.001);
    ASSERT_EQ(noOther.size(), 1u);
    EXPECT_FALSE(noOther[0].isOtherGroup);
}

TEST(SunburstLayout, RootsThatGiveNoArcs) {
    TestTree t;
    const NodeID f = t.file(0, "f", 5);
    const NodeID app = t.dir(0, "Tool.app", NodeFlags::isPackage);
    t.file(app, "bin", 5);
    t.finish();
    EXPECT_TRUE(sunburst(t.arena, f).empty());
    // A package counts as a single item unless its contents are asked for, so it has no children
    // to draw here.
    EXPECT_TRUE(sunburst(t.arena, app).empty());
    EXPECT_EQ(sunburst(t.arena, app, 0.008, 6, true).size(), 1u);
    EXPECT_TRUE(sunburst(t.arena, 12345).empty());
}

TEST(IcicleLayout, RowsWidthsAndNarrowChildren) {
    TestTree t;
    const NodeID a = t.file(0, "a", 3);
    const NodeID b = t.file(0, "b", 1);
    t.finish();
    const RectF bounds{4, 4, 200, 100};
    const auto bars = IcicleLayout::compute(t.arena, 0, bounds, SizeMetric::physical, false, kindColors, 9, 2);
    ASSERT_EQ(bars.size(), 3u);
    // Depths 0 to 9 share 100 px, 10 px a row. A bar starts half a pixel inside its slot and is
    // one pixel narrower and two shorter, which makes 200 by 10 into 199 by 8.
    EXPECT_EQ(bars[0], (IcicleBar{1, 0, 0, RectF{4.5f, 4.5f, 199, 8}, kindColors.color(0, t.arena), "data", 4}));
    EXPECT_EQ(bars[1].nodeID, a);
    EXPECT_EQ(bars[1].rect, (RectF{4.5f, 14.5f, 149, 8}));
    EXPECT_EQ(bars[2].nodeID, b);
    // b's quarter is 50 px wide and starts at 4 + 150, which the inset turns into 154.5 and 49.
    EXPECT_EQ(bars[2].rect, (RectF{154.5f, 14.5f, 49, 8}));
    EXPECT_EQ(bars[2].id, 3u);

    const auto rootOnly = IcicleLayout::compute(t.arena, 0, bounds, SizeMetric::physical, false, kindColors, 0, 2);
    ASSERT_EQ(rootOnly.size(), 1u);
    // With depth 0 the root's row takes the whole 100 px, less the two pixels of gap.
    EXPECT_EQ(rootOnly[0].rect.height, 98.0f);
    EXPECT_TRUE(IcicleLayout::compute(t.arena, 0, bounds, SizeMetric::physical, false, kindColors, -1, 2).empty());
    EXPECT_TRUE(IcicleLayout::compute(t.arena, 0, RectF{0, 0, 1, 100}, SizeMetric::physical, false, kindColors, 9, 2).empty());
    const auto file = IcicleLayout::compute(t.arena, a, bounds, SizeMetric::physical, false, kindColors, 9, 2);
    // Unlike the sunburst, the icicle draws a file given as root, as a bar of its own.
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].label, "a");

    // Widths 96, 2, 1.9 and 0.1 of 100: the last two share one grey Other
    // bar that ends the row, as the sunburst's Other arc does.
    TestTree narrow;
    const NodeID wide = narrow.file(0, "wide", 960);
    const NodeID two = narrow.file(0, "two", 20);
    narrow.file(0, "almost", 19);
    narrow.file(0, "dust", 1);
    narrow.finish();
    const auto row = IcicleLayout::compute(narrow.arena, 0, RectF{0, 0, 100, 20}, SizeMetric::physical, false, kindColors, 1, 2);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1].nodeID, wide);
    EXPECT_EQ(row[2].nodeID, two);
    EXPECT_NEAR(row[2].rect.x, 96.5f, 1e-4);
    // two has exactly the minimum of 2 px and keeps its bar, since the limit is compared before
    // the one pixel gap is taken off.
    EXPECT_EQ(row[2].rect.width, 1.0f);
    EXPECT_TRUE(row[3].isOtherGroup);
    EXPECT_EQ(row[3].nodeID, 0u) << "the parent whose children it gathers";
    EXPECT_EQ(row[3].label, "Other (2 items)");
    EXPECT_EQ(row[3].sizeBytes, 20);
    EXPECT_EQ(row[3].depth, 1);
    EXPECT_NEAR(row[3].rect.x + row[3].rect.width, 99.5f, 1e-4) << "the row's end";
    EXPECT_FALSE(row[1].isOtherGroup);

    // The same children in the sunburst: its Other arc and the icicle's bar hold the same bytes.
    const auto arcs = sunburst(narrow.arena, 0, 0.0195 * 2 * pi, 1);
    // The angle stands for 1.95% of the circle, between two's 2% and almost's 1.9%, so the same
    // children are gathered as in the row above.
    ASSERT_FALSE(arcs.empty());
    EXPECT_TRUE(arcs.back().isOtherGroup);
    EXPECT_EQ(arcs.back().sizeBytes, row[3].sizeBytes);

    // One small child is "1 item"; a share below a pixel draws nothing.
    TestTree lone;
    lone.file(0, "large", 999);
    lone.file(0, "speck", 1);
    lone.finish();
    // speck's share is 0.5 px, so just the root and large are drawn.
    EXPECT_EQ(IcicleLayout::compute(lone.arena, 0, RectF{0, 0, 500, 20}, SizeMetric::physical, false, kindColors, 1, 2).size(), 2u);
    // At 1800 px the share is 1.8 px: under the minimum for a bar of its own, but enough for
    // Other.
    const auto loneOther = IcicleLayout::compute(lone.arena, 0, RectF{0, 0, 1800, 20}, SizeMetric::physical, false, kindColors, 1, 2);
    ASSERT_EQ(loneOther.size(), 3u);
    EXPECT_EQ(loneOther[2].label, "Other (1 item)");
}
