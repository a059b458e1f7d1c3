/*
 * Checks the treemap from the tiling of plain weights up to whole layouts of a tree. TL::partition
 * divides a rectangle among weights, and TL::compute applies such tiling folder by folder and
 * returns the drawn cells with depth, colour and cushion surface. On top of that come header
 * frames, tiles for space outside the tree, folding of many tiny files into one cell, and layout
 * of subtrees on other threads, which must give the same cells in the same order. Most tests call
 * finish() first, because a folder's area depends on its rolled-up size.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "TreeFixture.h"
#include "TreeLayout/TreemapLayout.h"

using namespace duvi;
using duvi::test::TestTree;
namespace TL = TreemapLayout;

namespace {

// All items share id 0, so a rectangle can be matched to its weight by position alone.
std::vector<TL::ItemWeight> weights(std::initializer_list<double> ws) {
    std::vector<TL::ItemWeight> out;
    for (const double w : ws) out.push_back(TL::ItemWeight{0, w, std::nullopt, std::nullopt});
    return out;
}

// The tolerance of 0.0005 fits expected values rounded to three decimals.
void expectRects(const std::vector<RectF>& actual, const std::vector<RectF>& expected, const std::string& what) {
    // A failed ASSERT leaves this helper before it can index past the shorter list, but the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 0.0005) << what << " item " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 0.0005) << what << " item " << i;
        EXPECT_NEAR(actual[i].width, expected[i].width, 0.0005) << what << " item " << i;
        EXPECT_NEAR(actual[i].height, expected[i].height, 0.0005) << what << " item " << i;
    }
}

const ColorMapper kindColors(ColorSchemeMode::fileKind, 1'700'000'000);

} // namespace

TEST(TreemapTiling, SquarifiedAndOrderedStripRectangles) {
    const auto items = weights({6, 6, 4, 3, 2, 2, 1});
    const RectF rect{0, 0, 6, 4};
    // The weights add up to 24, the area of the rectangle, so each weight is its item's area. The
    // two sixes fill a column 12 / 4 = 3 wide; 4 and 3 then form a row 7 / 3 = 2.333 high in the
    // remaining width of 3, and 2, 2 and 1 take the rest.
    expectRects(TL::partition(items, rect, TreemapTilingStyle::squarified),
                {{0, 0, 3, 2}, {0, 2, 3, 2}, {3, 0, 1.714f, 2.333f}, {4.714f, 0, 1.286f, 2.333f}, {3, 2.333f, 1.2f, 1.667f},
                 {4.2f, 2.333f, 1.2f, 1.667f}, {5.4f, 2.333f, 0.6f, 1.667f}},
                "squarified");
    // Strips run across the full width and keep the input order. The first holds 6 + 6 and is 12 /
    // 6 = 2 high, the second holds 4 + 3 + 2 + 2 and is 11 / 6 = 1.833 high, and the last item is
    // left with a thin strip of its own.
    expectRects(TL::partition(items, rect, TreemapTilingStyle::orderedStrip),
                {{0, 0, 3, 2}, {3, 0, 3, 2}, {0, 2, 2.182f, 1.833f}, {2.182f, 2, 1.636f, 1.833f}, {3.818f, 2, 1.091f, 1.833f},
                 {4.909f, 2, 1.091f, 1.833f}, {0, 3.833f, 6, 0.167f}},
                "ordered strips");
    expectRects(TL::partition(weights({300, 100}), RectF{0, 0, 400, 100}, TreemapTilingStyle::squarified),
                {{0, 0, 300, 100}, {300, 0, 100, 100}}, "two items");
    for (const auto style : allTreemapTilingStyles) {
        const std::string name(rawValue(style));
        expectRects(TL::partition(weights({7}), RectF{1, 2, 30, 40}, style), {{1, 2, 30, 40}}, name + ": one item");
        // The result still has one rectangle per item, empty and placed at the corner, so callers
        // can go on indexing it by item.
        expectRects(TL::partition(weights({0, 0}), RectF{1, 2, 30, 40}, style), {{1, 2, 0, 0}, {1, 2, 0, 0}}, name + ": no weight");
        expectRects(TL::partition(weights({1, 2}), RectF{1, 2, 0, 40}, style), {{1, 2, 0, 0}, {1, 2, 0, 0}}, name + ": no width");
        EXPECT_TRUE(TL::partition({}, RectF{0, 0, 10, 10}, style).empty());
    }
}

TEST(TreemapTiling, LastItemOfARowReachesTheFarEdgeExactly) {
    // Thirds and sevenths are not exact in floating point.
    const RectF rect{0.1f, 0.3f, 7.0f, 1.0f};
    const auto strips = TL::partition(weights({1, 1, 1}), rect, TreemapTilingStyle::orderedStrip);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[0].x, rect.x);
    // Compared without tolerance: a difference of one rounding step would leave a gap or an
    // overlap between neighbours.
    for (std::size_t i = 1; i < strips.size(); ++i) EXPECT_EQ(strips[i].x, strips[i - 1].x + strips[i - 1].width);
    EXPECT_EQ(strips[2].x + strips[2].width, rect.x + rect.width);
    EXPECT_EQ(strips[2].y + strips[2].height, rect.y + rect.height);

    const auto rows = TL::partition(weights({1, 1, 1, 1, 1, 1, 1}), RectF{0, 0, 3, 7}, TreemapTilingStyle::squarified);
    float bottom = 0;
    // Which item ends the last row is left open; only the lowest edge reached counts.
    for (const RectF& r : rows) bottom = std::max(bottom, r.y + r.height);
    EXPECT_EQ(bottom, 7.0f);
}

TEST(TreemapLayout, DegenerateRootsAndTheCushion) {
    TestTree t;
    const NodeID f = t.file(0, "f", 10);
    const NodeID emptyDir = t.dir(0, "empty");
    t.finish();
    EXPECT_TRUE(TL::compute(t.arena, 0, RectF{0, 0, 1, 300}, kindColors, {}).empty());
    EXPECT_TRUE(TL::compute(t.arena, 999, RectF{0, 0, 400, 100}, kindColors, {}).empty());

    const auto leaf = TL::compute(t.arena, f, RectF{0, 0, 400, 100}, kindColors, {});
    ASSERT_EQ(leaf.size(), 1u);
    EXPECT_EQ(leaf[0].nodeID, f);
    EXPECT_EQ(leaf[0].rect, (RectF{0, 0, 400, 100}));
    EXPECT_EQ(leaf[0].depth, 0);
    // The values are the linear and quadratic terms for x, then for y. With height 0.5 and a width
    // of 400 the x terms are 4 * 0.5 * (0 + 400) / 400 = 2 and -4 * 0.5 / 400 = -0.005; the height
    // of 100 gives -0.02 in the same way.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(leaf[0].surface[i], (CushionSurface{2, -0.005f, 2, -0.02f})[i], 1e-6);

    const auto empty = TL::compute(t.arena, emptyDir, RectF{0, 0, 400, 100}, kindColors, {});
    // An empty folder has no children to tile, yet as the root it still gives one cell over the
    // whole area.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].rect, (RectF{0, 0, 400, 100}));

    // A removed root draws nothing; removed and empty children take no room.
    const NodeID gone = t.file(0, "gone", 500);
    t.file(0, "zero", 0);
    // finish() has already run, so the 500 bytes of the late file are added to the root by hand.
    t.arena.node(0).physicalSize += 500;
    t.arena.removeNode(gone);
    const auto root = TL::compute(t.arena, 0, RectF{0, 0, 400, 100}, kindColors, {});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].nodeID, f);
    // f fills the whole width, so neither the removed file's 500 bytes nor the empty items hold
    // back any room.
    EXPECT_EQ(root[0].rect, (RectF{0, 0, 400, 100}));
    EXPECT_TRUE(TL::compute(t.arena, gone, RectF{0, 0, 400, 100}, kindColors, {}).empty());
    // A layout asked to stop ends at once, before any cell.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(TL::compute(t.arena, 0, RectF{0, 0, 400, 100}, kindColors, {}, stopped.get_token()).empty());
}

TEST(TreemapLayout, RidgesShrinkByTheScaleFactorPerLevel) {
    TestTree t;
    const NodeID folder = t.dir(0, "folder");
    const NodeID a = t.file(folder, "a", 300);
    const NodeID b = t.file(0, "b", 100);
    t.finish();
    const RectF bounds{0, 0, 400, 100};
    const auto cells = TL::compute(t.arena, 0, bounds, kindColors, {});
    // The folder adds no cell of its own here; it shows only as a ridge in the surface of the file
    // inside it.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].nodeID, a);
    EXPECT_EQ(cells[1].nodeID, b);
    // The root's ridge at 0.5, the folder's at 0.375 and the file's at 0.28125.
    const CushionSurface root = TL::addRidge({}, bounds, 0.5f);
    // a is the folder's only child and fills it, so a's rectangle serves as the folder's too.
    const CushionSurface folderSurface = TL::addRidge(root, cells[0].rect, 0.375f);
    EXPECT_EQ(cells[0].depth, 2);
    // Each step multiplies the height by 0.75, and 0.5, 0.375 and 0.28125 are exact in binary, so
    // the surfaces can be compared exactly. Ridges must be added from the root downwards, as the
    // layout does, for the rounding to match.
    EXPECT_EQ(cells[0].surface, TL::addRidge(folderSurface, cells[0].rect, 0.28125f));
    EXPECT_EQ(cells[1].depth, 1);
    EXPECT_EQ(cells[1].surface, TL::addRidge(root, cells[1].rect, 0.375f));
    // An extent of 0.001 or less adds nothing along that axis.
    EXPECT_EQ(TL::addRidge({1, 2, 3, 4}, RectF{5, 5, 0.001f, 0}, 1), (CushionSurface{1, 2, 3, 4}));
}

TEST(TreemapLayout, VirtualTilesOnlyAtTheTreeRoot) {
    TestTree t;
    const NodeID sub = t.dir(0, "sub");
    t.file(sub, "f", 300);
    t.finish();
    TreemapLayoutOptions options;
    options.virtualFreeSpaceBytes = 100;
    const auto cells = TL::compute(t.arena, 0, RectF{0, 0, 400, 100}, kindColors, options);
    ASSERT_EQ(cells.size(), 2u);
    // The tree's 300 bytes and the 100 free bytes share 400 px, one pixel of width per byte.
    EXPECT_EQ(cells[0].rect, (RectF{0, 0, 300, 100}));
    const TreemapCell& free = cells[1];
    // The tile has no node in the arena. Its id is a marker, so code that looks nodes up by a
    // cell's id has to test for it first.
    EXPECT_EQ(free.nodeID, freeSpaceTileID);
    EXPECT_EQ(free.rect, (RectF{300, 0, 100, 100}));
    EXPECT_EQ(free.virtualLabel, "Free Dova Space");
    EXPECT_EQ(free.depth, 0);
    EXPECT_EQ(free.virtualBytes, 100);
    EXPECT_EQ(free.color, t.arena.kindRegistry().info(KindRegistry::freeSpaceKindID).color);

    // Ordered strips keep root, other space, free space in that order.
    options.virtualOtherSpaceBytes = 600;
    // Other space is larger than the tree, 600 against 300 bytes, so an order by size would put it
    // first.
    options.tilingStyle = TreemapTilingStyle::orderedStrip;
    const auto strips = TL::compute(t.arena, 0, RectF{0, 0, 400, 100}, kindColors, options);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[1].nodeID, otherSpaceTileID);
    EXPECT_EQ(strips[1].virtualLabel, "Purgeable / Other Space");
    EXPECT_EQ(strips[2].nodeID, freeSpaceTileID);

    // The options still ask for both tiles; starting from a subfolder is what leaves them out.
    const auto zoomed = TL::compute(t.arena, sub, RectF{0, 0, 400, 100}, kindColors, options);
    ASSERT_EQ(zoomed.size(), 1u);
    EXPECT_FALSE(zoomed[0].virtualLabel);

    // A copied tile holds words of its own, and no words are not empty words.
    std::vector<TreemapCell> copies = strips;
    TreemapCell assigned;
    assigned = copies[1];
    // Destroys the tile that was copied from. A label that pointed into its source would no longer
    // be readable in the checks below.
    copies.clear();
    EXPECT_EQ(assigned, strips[1]);
    EXPECT_EQ(assigned.virtualLabel, "Purgeable / Other Space");
    EXPECT_NE(VirtualTileLabel(std::string()), VirtualTileLabel());
    EXPECT_NE(VirtualTileLabel("Free Dova Space"), VirtualTileLabel("Purgeable / Other Space"));
}

TEST(TreemapLayout, FramedHeadersDepthLimitAndNameOrder) {
    TestTree t;
    const NodeID folder = t.dir(0, "folder");
    const NodeID inner = t.dir(folder, "inner");
    t.file(inner, "x", 50);
    t.file(folder, "item10", 100);
    t.file(folder, "item2", 100);
    t.finish();

    TreemapLayoutOptions framed;
    framed.framedMode = true;
    std::vector<TreemapCell> cells;
    // Called directly with depth 1, because compute() gives its own root no header.
    TL::layoutSubtree(t.arena, folder, RectF{10, 10, 100, 60}, {}, 1, kindColors, framed, cells);
    ASSERT_GE(cells.size(), 2u);
    // The frame comes before its contents and covers the whole rectangle, so drawing in output
    // order puts the contents on top.
    EXPECT_TRUE(cells[0].isDirectoryFrame);
    EXPECT_EQ(cells[0].nodeID, folder);
    EXPECT_EQ(cells[0].rect, (RectF{10, 10, 100, 60}));
    const RGBAColor c = kindColors.color(folder, t.arena);
    EXPECT_EQ(cells[0].color, (RGBAColor{0.45f * c.red, 0.45f * c.green, 0.45f * c.blue, 1}));
    for (std::size_t i = 1; i < cells.size(); ++i) {
        // The contents keep 2 px free at the sides and the bottom and 16 px at the top, which
        // leaves x from 12 to 108 and y from 26 to 68. The extra 0.001 on the far edges allows for
        // float rounding.
        EXPECT_GE(cells[i].rect.x, 12.0f);
        EXPECT_GE(cells[i].rect.y, 26.0f);
        EXPECT_LE(cells[i].rect.maxX(), 108.001f);
        EXPECT_LE(cells[i].rect.maxY(), 68.001f);
    }
    // Emptied so that the frame from the first call cannot be taken for one from the second.
    cells.clear();
    // A folder 37 px wide is too narrow for a header, and so is the folder inside it.
    TL::layoutSubtree(t.arena, folder, RectF{10, 10, 37, 60}, {}, 1, kindColors, framed, cells);
    for (const TreemapCell& cell : cells) EXPECT_FALSE(cell.isDirectoryFrame);
    // The layout root never gets a header.
    for (const TreemapCell& cell : TL::compute(t.arena, folder, RectF{0, 0, 400, 300}, kindColors, framed)) {
        // Frames of folders further down are still allowed, hence the test on the id as well.
        EXPECT_FALSE(cell.isDirectoryFrame && cell.nodeID == folder);
    }

    TreemapLayoutOptions shallow;
    shallow.maxDepth = 1;
    const auto leaves = TL::compute(t.arena, 0, RectF{0, 0, 400, 300}, kindColors, shallow);
    // At the depth limit a folder is drawn as one cell of its own, not opened.
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].nodeID, folder);
    EXPECT_EQ(leaves[0].depth, 1);

    TreemapLayoutOptions strips;
    strips.tilingStyle = TreemapTilingStyle::orderedStrip;
    std::vector<NodeID> order;
    for (const TreemapCell& cell : TL::compute(t.arena, folder, RectF{0, 0, 400, 300}, kindColors, strips)) order.push_back(cell.nodeID);
    // at() throws if there are fewer than three cells, instead of reading past the end.
    const std::vector<std::string> names{t.arena.name(order.at(0)), t.arena.name(order.at(1)), t.arena.name(order.at(2))};
    // item2 and item10 are equal in size, and their numbers compare by value, so 2 comes before
    // 10.
    EXPECT_EQ(names, (std::vector<std::string>{"x", "item2", "item10"})); // "inner" holds x
}

TEST(TreemapLayout, FoldsTheDustOfLargeFolders) {
    // 300 children are above the folding limit, while 50 + 206 = 256 lies exactly on it and must
    // not fold.
    for (const auto& [big, tiny] : std::vector<std::pair<int, int>>{{50, 250}, {50, 206}}) {
        TestTree t;
        const NodeID folder = t.dir(0, "folder");
        for (int i = 0; i < big; ++i) t.file(folder, "big" + std::to_string(i), 1'000'000);
        // Sizes run through 1, 2, 3. The 250 small files add up to 83 * 6 + 1 = 499 bytes beside
        // 50 million, about 16 square pixels out of 1.6 million.
        for (int i = 0; i < tiny; ++i) t.file(folder, "tiny" + std::to_string(i), 1 + i % 3);
        t.finish();
        std::int64_t tinyTotal = 0;
        for (int i = 0; i < tiny; ++i) tinyTotal += 1 + i % 3;

        const auto cells = TL::compute(t.arena, 0, RectF{0, 0, 1600, 1000}, kindColors, {});
        std::size_t bigCells = 0;
        // Finding "big" at position 0 is a prefix test. The folded cell has the folder's id and so
        // its name, and is not counted.
        for (const TreemapCell& cell : cells) bigCells += t.arena.name(cell.nodeID).rfind("big", 0) == 0 ? 1 : 0;
        EXPECT_EQ(bigCells, static_cast<std::size_t>(big));
        if (big + tiny > 256) {
            // One cell for each big file and a single one for everything folded.
            ASSERT_EQ(cells.size(), static_cast<std::size_t>(big + 1));
            const TreemapCell& folded = cells.back();
            EXPECT_EQ(folded.nodeID, folder);
            // The folded cell lies one level below the folder, like the children it replaces,
            // although it carries the folder's own id.
            EXPECT_EQ(folded.depth, 2);
            EXPECT_EQ(folded.virtualLabel, "(" + std::to_string(tiny) + " small items)");
            EXPECT_EQ(folded.virtualBytes, tinyTotal);
            EXPECT_EQ(folded.color, (RGBAColor{0.36f, 0.39f, 0.45f, 1}));
            // It lies in the leftover strip, thinner than the 0.75 px that
            // would drop an ordinary small child, and is kept all the same.
            EXPECT_LT(std::min(folded.rect.width, folded.rect.height), 0.75f);
            // Being thin must not mean being empty, or the folded bytes would vanish from the
            // picture.
            EXPECT_GT(folded.rect.area(), 0.0f);
        } else {
            for (const TreemapCell& cell : cells) EXPECT_FALSE(cell.virtualLabel) << "256 children fold nothing";
        }
    }
}

TEST(TreemapLayout, SubtreesLaidOutOnOtherThreadsComeOutInTheSameOrder) {
    // Nested folders of varied sizes, a package and a folder large enough to
    // fold its dust: every container is a subtree another thread may take.
    TestTree t;
    for (int a = 0; a < 6; ++a) {
        const NodeID top = t.dir(0, "top" + std::to_string(a));
        for (int b = 0; b < 5; ++b) {
            const NodeID mid = t.dir(top, "mid" + std::to_string(b));
            for (int c = 0; c < 3; ++c) {
                const NodeID low = t.dir(mid, "low" + std::to_string(c));
                // The formula spreads sizes over 1 to 400 without random numbers, so every run
                // lays out the same tree.
                for (int f = 0; f < 12; ++f) t.file(low, "f" + std::to_string(f) + ".txt", 1 + (a * 977 + b * 131 + c * 17 + f * 7) % 400);
            }
            t.file(mid, "m.jpg", 50 + a * 40 + b);
        }
    }
    const NodeID package = t.dir(0, "Tool.app", NodeFlags::isPackage);
    t.file(package, "binary", 900);
    const NodeID dust = t.dir(0, "dust");
    for (int i = 0; i < 40; ++i) t.file(dust, "big" + std::to_string(i), 2000);
    // With 340 children the folder is above the folding limit of 256.
    for (int i = 0; i < 300; ++i) t.file(dust, "tiny" + std::to_string(i), 1);
    t.finish();

    for (const bool framed : {false, true}) {
        for (const auto style : allTreemapTilingStyles) {
            TreemapLayoutOptions options;
            options.framedMode = framed;
            options.tilingStyle = style;
            // Gives the framed passes a free space tile as well, so its place in the output is
            // compared too.
            options.virtualFreeSpaceBytes = framed ? 5000 : 0;
            // Zero keeps the layout on one thread and gives the result that the others are
            // measured against.
            options.separateSubtreeCells = 0;
            const auto oneThread = TL::compute(t.arena, 0, RectF{0, 0, 800, 500}, kindColors, options);
            // Guards the comparison: a nearly empty layout would match itself without showing
            // much.
            ASSERT_GT(oneThread.size(), 500u);
            // From 1 cell nearly any folder may be handed over, from 60 just the larger ones, so
            // the cells are joined from pieces of different sizes.
            for (const std::uint32_t separate : {1u, 8u, 60u}) {
                options.separateSubtreeCells = separate;
                const auto separated = TL::compute(t.arena, 0, RectF{0, 0, 800, 500}, kindColors, options);
                // A plain == keeps a failure message to the two counts instead of printing
                // hundreds of cells.
                EXPECT_TRUE(separated == oneThread) << "framed " << framed << ", " << rawValue(style) << ", from " << separate
                                                    << " cells: " << separated.size() << " against " << oneThread.size();
            }
        }
    }

    // A thread that fails hands its failure to the caller.
    const NodeID deep = t.arena.nodeIDForPath("/data/top3/mid2/low1/f4.txt").value();
    // Fails for a single file four levels down, so the exception starts deep inside a subtree and
    // not at the root.
    const ColorMapper failing(ColorSchemeMode::cleanupSafety, 1'700'000'000, 1, [deep](const FileTreeArena&, NodeID id) {
        if (id == deep) throw std::runtime_error("no tier");
        return CleanupSafetyTier::userData;
    });
    TreemapLayoutOptions options;
    options.separateSubtreeCells = 1;
    // An exception that escaped a std::thread would end the program, so it has to be carried back
    // and thrown again from compute().
    EXPECT_THROW(TL::compute(t.arena, 0, RectF{0, 0, 800, 500}, failing, options), std::runtime_error);
}

TEST(VisualizationTypes, RawValuesRectanglesAndDefaults) {
    EXPECT_EQ(visualizationModeFromRawValue("Cushion Treemap"), VisualizationMode::cushionTreemap);
    // Raw values match byte for byte: neither another case nor a trailing space is accepted.
    EXPECT_FALSE(visualizationModeFromRawValue("cushion treemap"));
    EXPECT_FALSE(visualizationModeFromRawValue("Cushion Treemap "));
    for (const auto m : allColorSchemeModes) EXPECT_EQ(colorSchemeModeFromRawValue(rawValue(m)), m);
    for (const auto m : allVisualizationModes) EXPECT_EQ(visualizationModeFromRawValue(rawValue(m)), m);
    for (const auto s : allTreemapTilingStyles) EXPECT_EQ(treemapTilingStyleFromRawValue(rawValue(s)), s);
    EXPECT_EQ(rawValue(ColorSchemeMode::growthDelta).size(), 17u);

    EXPECT_EQ((RectF{0, 0, -3, 5}).area(), 0.0f);
    // Comparisons with NaN are false, so a test for a negative width alone would let NaN through
    // into the area.
    EXPECT_EQ((RectF{0, 0, std::nanf(""), 5}).area(), 0.0f);
    // The far edges belong to the rectangle, so a point on the border between two neighbours lies
    // in both.
    EXPECT_TRUE((RectF{1, 1, 2, 2}).contains(3, 3));
    EXPECT_FALSE((RectF{1, 1, 2, 2}).contains(3.0001f, 2));

    // Other tests pass {} as options and depend on these values; the expected ridge heights, for
    // example, come from 0.5 and 0.75.
    const TreemapLayoutOptions o;
    EXPECT_EQ(o.metric, SizeMetric::physical);
    EXPECT_FALSE(o.showPackageContents);
    EXPECT_FALSE(o.framedMode);
    EXPECT_EQ(o.tilingStyle, TreemapTilingStyle::squarified);
    EXPECT_EQ(o.initialCushionHeight, 0.5f);
    EXPECT_EQ(o.cushionScaleFactor, 0.75f);
    EXPECT_EQ(o.minCellAreaPx, 2.0f);
    EXPECT_EQ(o.maxDepth, 18);
    EXPECT_EQ(o.virtualFreeSpaceBytes, 0);
    EXPECT_EQ(o.virtualOtherSpaceBytes, 0);
}
