// The inspector's kinds legend: its rows and texts, the clicks that move and
// clear the highlight, and the mark of the selected node's kind.
#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>

#include "ExplorerPane/KindsLegendModel.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Exercises the kinds legend as a list model over the workspace model, along with the conversion
// between inspector tabs and their titles. Statistics enter either directly through setKindStats
// or by installing a tree, and the tests read them back as row roles. Highlight and selection live
// in the workspace model: legend clicks change the highlight there, and the rows are read again to
// see it reflected. The fixture switches the process-wide default locale to US English for each
// test and puts the former one back afterwards.
struct LegendFixture : PaneModelFixture {
    void SetUp() override {
        PaneModelFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        legend = std::make_unique<KindsLegendModel>(*model);
    }
    void TearDown() override {
        legend.reset();
        QLocale::setDefault(saved);
    }
    QVariant cell(int row, int role) const { return legend->data(legend->index(row), role); }
    /// The rows that carry `role`.
    std::vector<int> rowsWith(int role) const {
        std::vector<int> rows;
        for (int row = 0; row < legend->rowCount(); ++row) {
            // A role that yields an invalid QVariant converts to false, so such rows are simply
            // not counted.
            if (cell(row, role).toBool()) rows.push_back(row);
        }
        return rows;
    }

    // A default-constructed QLocale takes the current default. The fixture object is built before
    // SetUp runs, so this holds the locale from before the switch.
    QLocale saved;
    std::unique_ptr<KindsLegendModel> legend;
};

KindStat stat(std::uint16_t kind, const char* name, RGBAColor color, std::int64_t files, std::int64_t size, double percentage) {
    KindStat entry;
    entry.kindID = kind;
    entry.displayName = name;
    entry.color = color;
    entry.fileCount = files;
    entry.totalSize = size;
    entry.percentage = percentage;
    return entry;
}

TEST(InspectorTabs, TitlesAreTheirIdentifiers) {
    EXPECT_EQ(inspectorTabTitle(allInspectorTabs[0]), "Kinds");
    EXPECT_EQ(inspectorTabTitle(allInspectorTabs[1]), "Inspector");
    // The details tab is titled "Inspector", and the lookup goes by that exact title: neither the
    // enumerator's name nor a different case is accepted.
    EXPECT_EQ(inspectorTabFromTitle("Inspector"), InspectorTab::details);
    EXPECT_EQ(inspectorTabFromTitle("Kinds"), InspectorTab::kinds);
    EXPECT_EQ(inspectorTabFromTitle("kinds"), std::nullopt);
    EXPECT_EQ(inspectorTabFromTitle("details"), std::nullopt);
}

TEST_F(LegendFixture, RowsFollowTheStatisticsInOrderWithTheLocalesTexts) {
    EXPECT_EQ(legend->rowCount(), 0);
    EXPECT_EQ(legend->headerText(), "0 File Kinds");
    // The spy is attached before the statistics are set, so the single signal it counts comes from
    // that one call.
    QSignalSpy header(legend.get(), &KindsLegendModel::headerChanged);
    // The kind ids run 12, 7, 9 and the percentages rise, so sorting by id or by largest share
    // would change the row order and fail the test.
    model->setKindStats({stat(12, "JPEG Image", {1.0f, 0.5f, 0.0f, 0.3f}, 1234, 1'500'000, 0.04),
                         stat(7, "Plain Text", {0.0f, 0.0f, 1.0f, 1.0f}, 1, 999, 12.5),
                         stat(9, "Movie", {0.2f, 0.4f, 0.6f, 0.0f}, 0, 0, 100.0)});
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(legend->headerText(), "3 File Kinds");
    struct Row {
        uint kind;
        QString name, files, size, percent;
        uint rgb;
    };
    // Percentages arrive already scaled to 100, so 0.04 rounds to 0.0% and does not become 4%.
    // Colour channels scale by 255 and round: 0.5 gives 127.5 and so 0x80, and 0.2, 0.4, 0.6 give
    // 51, 102, 153, which is 0x336699.
    const Row expected[] = {
        {12, "JPEG Image", "1,234 files", "1.5 MB", "0.0%", 0xFF8000},
        {7, "Plain Text", "1 file", "999 B", "12.5%", 0x0000FF},
        {9, "Movie", "0 files", "0 B", "100.0%", 0x336699},
    };
    ASSERT_EQ(legend->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const Row& want = expected[row];
        EXPECT_EQ(cell(row, kindIDRole).toUInt(), want.kind) << row;
        EXPECT_EQ(cell(row, Qt::DisplayRole).toString(), want.name) << row;
        EXPECT_EQ(cell(row, kindFileCountTextRole).toString(), want.files) << row;
        EXPECT_EQ(cell(row, kindSizeTextRole).toString(), want.size) << row;
        EXPECT_EQ(cell(row, kindPercentTextRole).toString(), want.percent) << row;
        // Opaque whatever the kind's alpha: the value carries red, green and blue only.
        EXPECT_EQ(cell(row, kindSwatchRGBRole).toUInt(), want.rgb) << row;
    }
    model->setKindStats({});
    EXPECT_EQ(legend->rowCount(), 0);
}

TEST_F(LegendFixture, ClicksMoveOrClearTheHighlightAndShowAllFollowsIt) {
    model->setKindStats({stat(12, "A", {}, 1, 1, 50), stat(7, "B", {}, 1, 1, 50)});
    ASSERT_FALSE(legend->showsShowAll());
    struct Step {
        const char* what;
        std::function<void()> act;
        OptionalKindID highlighted;
        std::vector<int> highlightedRows;
    };
    // The steps share one model and build on each other, so their order matters. A second click on
    // the highlighted row clears it, while a click on another row moves the highlight directly.
    // With two rows, row 2 is the first past the end, and toggling it must leave 99 in place.
    const Step steps[] = {
        {"click A", [&] { legend->toggleRow(0); }, 12, {0}},
        {"click A again", [&] { legend->toggleRow(0); }, std::nullopt, {}},
        {"click A", [&] { legend->toggleRow(0); }, 12, {0}},
        {"click B", [&] { legend->toggleRow(1); }, 7, {1}},
        {"Show All", [&] { legend->showAll(); }, std::nullopt, {}},
        {"an unlisted kind", [&] { model->setHighlightedKindID(uint16_t{99}); }, 99, {}},
        {"a row past the end", [&] { legend->toggleRow(2); }, 99, {}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(model->highlightedKindID(), step.highlighted) << step.what;
        EXPECT_EQ(rowsWith(kindHighlightedRole), step.highlightedRows) << step.what;
        // Show All depends on whether a highlight is set, not on a row showing it: kind 99 marks
        // no row but still offers the button.
        EXPECT_EQ(legend->showsShowAll(), step.highlighted.has_value()) << step.what;
    }
}

TEST_F(LegendFixture, TheSelectedNodesKindIsMarked) {
    TreeBuilder builder("/kinds");
    const NodeID photo = builder.file(0, "a.jpg", 10);
    const NodeID text = builder.file(0, "b.txt", 20);
    const auto tree = builder.finish();
    install(tree);
    // The statistics of an installed tree may arrive later, so the test waits for one row per file
    // kind before looking rows up.
    ASSERT_TRUE(waitUntil([&] { return legend->rowCount() == 2; }));
    // Finds the row by kind id, so the cases do not depend on the order in which the two kinds are
    // listed.
    const auto rowOfKind = [&](NodeID id) {
        for (int row = 0; row < legend->rowCount(); ++row) {
            if (cell(row, kindIDRole).toUInt() == tree->node(id).kindID) return std::vector<int>{row};
        }
        return std::vector<int>{};
    };
    struct Case {
        const char* what;
        OptionalNodeID selected;
        std::vector<int> marked;
    };
    // The last id lies beyond the node count, and the legend must answer it with no mark.
    const Case cases[] = {
        {"nothing selected", std::nullopt, {}},
        {"the photo", photo, rowOfKind(photo)},
        {"the text", text, rowOfKind(text)},
        {"the root folder, a kind not listed", NodeID{0}, {}},
        {"an id past the tree", static_cast<NodeID>(tree->nodeCount() + 3), {}},
    };
    for (const Case& c : cases) {
        // Each case replaces the previous selection, so an exact match of the marked rows also
        // shows that the old mark is gone.
        model->setSelectedNodeID(c.selected);
        EXPECT_EQ(rowsWith(kindSelectedRole), c.marked) << c.what;
    }
    // A selection mark changes no highlight.
    model->setSelectedNodeID(photo);
    EXPECT_EQ(model->highlightedKindID(), std::nullopt);
    EXPECT_TRUE(rowsWith(kindHighlightedRole).empty());
}

} // namespace
