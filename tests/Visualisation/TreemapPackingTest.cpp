// The treemap's Qt-free work: the GPU record layouts, the state bits of the
// packing, the signatures, the zoom transform and the hit grid.
#include <gtest/gtest.h>

#include <cstddef>

#include "ShellTestSupport.h"
#include "Visualisation/TreemapPacking.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;
using duvi::RectF;
using duvi::TreemapCell;
using ui::TreemapStateFlag::dimmed;
using ui::TreemapStateFlag::directoryFrame;
using ui::TreemapStateFlag::pulsing;
using ui::TreemapStateFlag::selected;

// The shader reads these records by byte position, so a reordered or widened field would still
// compile here but shift what follows it. An instance is three 16-byte groups at 0, 16 and 32,
// then four 4-byte words from 48 to 64.
TEST(TreemapRecords, LayoutsMatchTheShaderRecords) {
    EXPECT_EQ(sizeof(ui::MetalTreemapInstance), 64u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, rect), 0u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, color), 16u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, surface), 32u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, stateFlags), 48u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, nodeID), 52u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, pad1), 56u);
    EXPECT_EQ(offsetof(ui::MetalTreemapInstance, pad2), 60u);
    // Three 8-byte pairs at 0, 8 and 16 are followed by four 4-byte words from 24. The last word,
    // pad0, fills the record from 36 up to 40 bytes, a multiple of 8.
    EXPECT_EQ(sizeof(ui::Uniforms), 40u);
    EXPECT_EQ(offsetof(ui::Uniforms, viewportSize), 0u);
    EXPECT_EQ(offsetof(ui::Uniforms, zoomOrigin), 8u);
    EXPECT_EQ(offsetof(ui::Uniforms, zoomScale), 16u);
    EXPECT_EQ(offsetof(ui::Uniforms, cushionMode), 24u);
    EXPECT_EQ(offsetof(ui::Uniforms, hoveredNodeID), 28u);
    EXPECT_EQ(offsetof(ui::Uniforms, pulsePhase), 32u);
    EXPECT_EQ(offsetof(ui::Uniforms, pad0), 36u);
}

/// /data with a folder of two photos, a folder with a growing log, a movie,
/// and the cells a framed layout would give them plus two virtual tiles.
struct PackingFixture {
    PackingFixture() {
        TreeBuilder builder;
        photos = builder.dir(0, "Photos");
        photoA = builder.file(photos, "a.jpg", 100);
        photoB = builder.file(photos, "b.jpg", 100);
        logs = builder.dir(0, "Logs");
        // Appended to the arena directly because this node needs the isGrowingLive flag, which the
        // file() calls here do not pass.
        growing = builder.arena->appendNode(duvi::NewNode{.parentID = logs, .name = "app.log", .flags = duvi::NodeFlags::isGrowingLive,
                                                          .logicalSize = 50, .physicalSize = 50, .reclaimableSize = 50,
                                                          .fileID = 99, .linkCount = 1});
        movie = builder.file(0, "movie.mkv", 500);
        arena = builder.finish();
        auto cell = [](NodeID id, bool frame) {
            TreemapCell c;
            c.nodeID = id;
            c.rect = RectF{0, 0, 10, 10};
            c.isDirectoryFrame = frame;
            return c;
        };
        TreemapCell freeSpace = cell(duvi::freeSpaceTileID, false);
        freeSpace.virtualLabel = "Free Space";
        freeSpace.virtualBytes = 1000;
        // A frame with no node behind it: the packing has to keep its directoryFrame bit without
        // looking the id up in the tree.
        TreemapCell dust = cell(0xFFFFFFFF, true);
        dust.virtualLabel = "(250 small items)";
        // The expected flag lists and the instance indexes in the tests follow this order, so a
        // cell added or moved here changes them all.
        cells = {cell(photos, true), cell(photoA, false), cell(photoB, false), cell(logs, true),
                 cell(growing, false), cell(movie, false), freeSpace, dust};
    }
    // Packs the cells and keeps only the state bits, one entry for each record in cell order, so a
    // whole case compares as one list.
    std::vector<std::uint32_t> flags(const ui::TreemapPackingInputs& inputs) const {
        std::vector<std::uint32_t> result;
        for (const auto& record : ui::packTreemapInstances(cells, arena.get(), inputs).instances) result.push_back(record.stateFlags);
        return result;
    }

    NodeID photos = 0, photoA = 0, photoB = 0, logs = 0, growing = 0, movie = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
    std::vector<TreemapCell> cells;
};

TEST(TreemapPacking, StateBitsFollowSelectionKindMatchesAndLiveGrowth) {
    PackingFixture f;
    const std::uint16_t photoKind = f.arena->node(f.photoA).kindID;
    // If both files had the same kind, the movie would not be dimmed by the photo highlight and
    // the kind cases below would prove nothing.
    ASSERT_NE(photoKind, f.arena->node(f.movie).kindID);
    const ui::TreemapNodeIDSet containers{f.photos};
    const ui::TreemapNodeIDSet matchMovie{f.movie};
    // An empty set is not the same as no set: a null matchedNodeIDs means no search and dims
    // nothing, while a pointer to this set means a search without hits.
    const ui::TreemapNodeIDSet matchNothing;
    constexpr std::uint32_t fr = directoryFrame;
    constexpr std::uint32_t p = pulsing;
    // The fixture's cells all share one rectangle: each selected one is the whole outline.
    constexpr std::uint32_t sel = selected | ui::TreemapStateFlag::outlineAllSides;
    struct Case {
        const char* name;
        ui::TreemapPackingInputs inputs;
        // Photos frame, a.jpg, b.jpg, Logs frame, app.log, movie, free space, dust.
        std::vector<std::uint32_t> expected;
    };
    // Take the photo highlight: both photos match and Photos is in `containers`, so they stay
    // bright; Logs is not, and app.log and the movie are of other kinds, so they gain `dimmed`.
    // Bits add up, so app.log keeps `pulsing` as well. The last two entries are 0 and fr in each
    // case, as virtual tiles are neither selected nor dimmed.
    const std::vector<Case> cases{
        {"nothing", {}, {fr, 0, 0, fr, p, 0, 0, fr}},
        {"zoom root selected shows no border", {.rootID = 0, .selectedNodeID = 0}, {fr, 0, 0, fr, p, 0, 0, fr}},
        {"framed focus marks its frame alone",
         {.selectedNodeID = f.photos, .framedMode = true},
         {fr | sel, 0, 0, fr, p, 0, 0, fr}},
        {"cushion focus marks its subtree", {.selectedNodeID = f.photos, .framedMode = false},
         {fr | sel, sel, sel, fr, p, 0, 0, fr}},
        {"kind highlight dims other kinds and empty folders",
         {.highlightedKindID = photoKind, .highlightedKindContainerIDs = &containers},
         {fr, 0, 0, fr | dimmed, p | dimmed, dimmed, 0, fr}},
        {"kind highlight wins over matches",
         {.highlightedKindID = photoKind, .highlightedKindContainerIDs = &containers, .matchedNodeIDs = &matchMovie},
         {fr, 0, 0, fr | dimmed, p | dimmed, dimmed, 0, fr}},
        {"matches dim the rest", {.matchedNodeIDs = &matchMovie}, {fr | dimmed, dimmed, dimmed, fr | dimmed, p | dimmed, 0, 0, fr}},
        {"a search matching nothing dims every cell",
         {.matchedNodeIDs = &matchNothing},
         {fr | dimmed, dimmed, dimmed, fr | dimmed, p | dimmed, dimmed, 0, fr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.flags(c.inputs), c.expected);
    }
    const auto packed = ui::packTreemapInstances(f.cells, f.arena.get(), {});
    // Comes from app.log alone, the one cell whose node is growing.
    EXPECT_TRUE(packed.hasPulsingInstances);
    // Free space and dust carry the same id in their records, so a record's id cannot tell virtual
    // tiles apart.
    EXPECT_EQ(packed.instances[6].nodeID, 0xFFFFFFFFu);
    EXPECT_EQ(packed.instances[7].nodeID, 0xFFFFFFFFu);
    EXPECT_EQ(packed.instances[5].nodeID, f.movie);
    // No tree, no records.
    EXPECT_TRUE(ui::packTreemapInstances(f.cells, nullptr, {}).instances.empty());
}

TEST(TreemapPacking, ASelectedFolderOfSmallCellsIsOutlinedNotFilled) {
    // A folder of 4 × 3 one-pixel files beside a larger file: only the sides
    // of the folder's cells that lie on its outline get the band.
    TreeBuilder builder;
    const NodeID folder = builder.dir(0, "many");
    std::vector<NodeID> files;
    for (int i = 0; i < 12; ++i) files.push_back(builder.file(folder, "f" + std::to_string(i), 10));
    const NodeID other = builder.file(0, "other", 120);
    const auto arena = builder.finish();
    std::vector<TreemapCell> cells;
    for (int i = 0; i < 12; ++i) {
        TreemapCell cell;
        cell.nodeID = files[static_cast<std::size_t>(i)];
        // Column is i % 4 and row is i / 4: i = 5 gives column 1, row 1 and the rectangle {11, 21,
        // 1, 1}. Together the files cover x 10 to 14 and y 20 to 23.
        cell.rect = RectF{10.0f + static_cast<float>(i % 4), 20.0f + static_cast<float>(i / 4), 1, 1};
        cells.push_back(cell);
    }
    TreemapCell rest;
    rest.nodeID = other;
    // Touches the folder's right edge at x = 14 over its full height, so that side must count as
    // outline although another cell lies directly beyond it.
    rest.rect = RectF{14, 20, 4, 3};
    cells.push_back(rest);

    using namespace ui::TreemapStateFlag;
    // The folder has no cell of its own in this list, so its outline can only come from the cells
    // of its files.
    const auto packed = ui::packTreemapInstances(cells, arena.get(), {.selectedNodeID = folder});
    const auto sidesOf = [&](int column, int row) { return packed.instances[static_cast<std::size_t>(row * 4 + column)].stateFlags; };
    EXPECT_EQ(sidesOf(0, 0), selected | outlineLeft | outlineTop);
    EXPECT_EQ(sidesOf(3, 0), selected | outlineRight | outlineTop);
    EXPECT_EQ(sidesOf(0, 2), selected | outlineLeft | outlineBottom);
    EXPECT_EQ(sidesOf(3, 2), selected | outlineRight | outlineBottom);
    EXPECT_EQ(sidesOf(1, 0), selected | outlineTop);
    EXPECT_EQ(sidesOf(0, 1), selected | outlineLeft);
    EXPECT_EQ(sidesOf(1, 1), selected) << "an inner cell draws no band";
    EXPECT_EQ(sidesOf(2, 1), selected);
    EXPECT_EQ(packed.instances.back().stateFlags, 0u) << "the file beside the folder is not selected";

    // A selected file alone is outlined on all four sides.
    const auto single = ui::packTreemapInstances(cells, arena.get(), {.selectedNodeID = files[5]});
    // files[5] sits at column 1, row 1, where it drew no band as part of the folder. Now the
    // selection is this one cell, so each of its edges is outline, and its neighbour at index 6
    // stays unmarked.
    EXPECT_EQ(single.instances[5].stateFlags, selected | outlineAllSides);
    EXPECT_EQ(single.instances[6].stateFlags, 0u);
}

TEST(TreemapPacking, SignaturesNameEveryLayoutInput) {
    ui::TreemapLayoutParams params;
    params.revision = 3;
    params.rootID = 0;
    params.width = 800;
    params.height = 600;
    const std::string layout = ui::treemapLayoutSignature(params);
    EXPECT_EQ(layout, "3-0-800x600-false-Squarified-Physical-false-File Kind-0-0");
    const std::string instances = ui::treemapInstanceSignature(layout, std::nullopt, std::nullopt, 0, 4, 5);
    // rfind() with position 0 can match only at the start, so this is a prefix test: the instance
    // signature extends the layout signature, and a layout change therefore changes both.
    EXPECT_EQ(instances.rfind(layout + "|sel:n|k:n|m:0", 0), 0u) << instances;
    // Another set of the same size still changes the signature.
    EXPECT_NE(instances, ui::treemapInstanceSignature(layout, std::nullopt, std::nullopt, 0, 4, 6));
    params.framedMode = true;
    params.tilingStyle = duvi::TreemapTilingStyle::orderedStrip;
    params.metric = duvi::SizeMetric::logical;
    // Written as 800 in the signature below, so a change of a fraction of a point does not ask for
    // a new layout.
    params.width = 800.4f;
    params.freeSpaceBytes = 7;
    EXPECT_EQ(ui::treemapLayoutSignature(params), "3-0-800x600-true-Ordered Strip-Logical-false-File Kind-7-0");
}

TEST(TreemapZoom, TransformEasesFromTheSourceRectangleToRest) {
    const RectF from{100, 50, 200, 150};
    struct Case {
        bool out;
        double t;
        float ox, oy, sx, sy;
    };
    // Zooming in starts at the scale 200 / 800 = 0.25 with the origin at the rectangle's corner.
    // At t = 0.5 the remaining part is (1 - 0.5)^3 = 0.125, so the origin is 100 * 0.125 = 12.5
    // and the scale 1 - 0.75 * 0.125 = 0.90625. Zooming out starts at the inverse, 800 / 200 = 4,
    // with the origin at -100 * 4 = -400.
    const std::vector<Case> cases{
        {false, 0.0, 100, 50, 0.25f, 0.25f},
        {false, 0.5, 12.5f, 6.25f, 0.90625f, 0.90625f},
        {false, 1.0, 0, 0, 1, 1},
        {true, 0.0, -400, -200, 4, 4},
        {true, 1.0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const auto z = ui::treemapZoomTransform(from, c.out, 800, 600, c.t);
        EXPECT_FLOAT_EQ(z.originX, c.ox);
        EXPECT_FLOAT_EQ(z.originY, c.oy);
        EXPECT_FLOAT_EQ(z.scaleX, c.sx);
        EXPECT_FLOAT_EQ(z.scaleY, c.sy);
    }
}

TEST(TreemapHitGrid, LastDrawnCellWinsAndEdgesCount) {
    std::vector<TreemapCell> cells(3);
    cells[0].rect = RectF{0, 0, 100, 100}; // a frame under the other two
    cells[1].rect = RectF{10, 10, 20, 20};
    // Ends at x = 50.5, so the cases at 50.5 and 50.6 show that the exact rectangle decides, with
    // its far edge included, and not a whole grid square.
    cells[2].rect = RectF{30, 10, 20.5f, 20};
    const ui::TreemapHitGrid grid(cells, 100, 100);
    struct Case {
        float x, y;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {5, 5, 0},     {10, 10, 1},   {20, 20, 1}, {30, 30, 2}, // a shared edge goes to the later cell
        {50.5f, 30, 2}, {50.6f, 30, 0}, {100, 100, 0}, {100.1f, 50, std::nullopt}, {-1, 5, std::nullopt},
    };
    // hit() is handed the cells again, so callers have to pass the list the grid was built from.
    // At (30, 30) cells 0, 1 and 2 all contain the point and the highest index wins; at (50.6, 30)
    // only the frame is left.
    for (const Case& c : cases) EXPECT_EQ(grid.hit(cells, c.x, c.y), c.expected) << c.x << "," << c.y;
    // Spans x 29 to 31 and so straddles the edge at 30 between cells 1 and 2. The result also
    // holds the frame below them, in ascending index order.
    EXPECT_EQ(grid.cellsOverlapping(cells, RectF{29, 12, 2, 2}), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(grid.cellsOverlapping(cells, RectF{60, 60, 5, 5}), (std::vector<std::uint32_t>{0}));
}

TEST(TreemapLabels, LargestCellsFirstWithNameAndBytes) {
    PackingFixture f;
    std::vector<TreemapCell> cells(3);
    cells[0] = TreemapCell{.nodeID = f.movie, .rect = RectF{0, 0, 300, 200}};
    // At 65 * 200 = 13'000 it has more area than the third cell's 100 * 30 = 3'000, yet it gets no
    // label: the width rules it out, not the area.
    cells[1] = TreemapCell{.nodeID = f.photoA, .rect = RectF{300, 0, 65, 200}}; // too narrow
    cells[2] = TreemapCell{.nodeID = f.photoB, .rect = RectF{300, 200, 100, 30}};
    const auto labels = ui::chooseTreemapLabels(cells, *f.arena, duvi::SizeMetric::physical);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].text, "movie.mkv\n500 B");
    // The text starts 4 to the right of and 3 below the cell's corner, and its width is 300 - 2 *
    // 4 = 292.
    EXPECT_EQ(labels[0].rect, (RectF{4, 3, 292, 32}));
    EXPECT_EQ(labels[1].text, "b.jpg"); // under 40 points tall: no byte line
}

} // namespace
} // namespace orvanta::test
