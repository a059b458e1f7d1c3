// The table's rows: flat and grouped, rebuilt for every publication of the
// filtered results, and never from an earlier tree's list.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /table: a.txt (300) b.txt (200) c.jpg (100)
struct TableTree {
    explicit TableTree(const std::string& root = "/table") : builder(root) {
        a = builder.file(0, "a.txt", 300);
        b = builder.file(0, "b.txt", 200);
        c = builder.file(0, "c.jpg", 100);
        tree = builder.finish();
    }
    TreeBuilder builder;
    NodeID a = 0, b = 0, c = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct TableFixture : PaneModelFixture {
    void SetUp() override {
        PaneModelFixture::SetUp();
        install(t.tree);
        table = std::make_unique<FlatTableModel>(*model);
        tester = std::make_unique<QAbstractItemModelTester>(table.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        const std::uint64_t before = model->filteredResultsRevision();
        model->setExplorerViewMode(ExplorerViewMode::flatTable);
        ASSERT_TRUE(filteredFor(t.tree, before));
        table->sync();
    }
    /// "h" for a header row, else the node's name.
    QStringList rowNames() const {
        QStringList names;
        for (const FlatTableRow& row : table->rows()) names << (row.isGroupHeader() ? QStringLiteral("h") : treeText(t.tree->name(row.nodeID)));
        return names;
    }
    TableTree t;
    std::unique_ptr<FlatTableModel> table;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TableFixture, FlatRowsAndGroupedRowsWithTheirHeaders) {
    EXPECT_EQ(rowNames(), (QStringList{"a.txt", "b.txt", "c.jpg"}));
    EXPECT_EQ(table->rowOfNode(t.c), 2);
    // The new grouping publishes the same sorted ids with sections: the table follows.
    const std::uint64_t before = model->filteredResultsRevision();
    model->setGroupBy(ExplorerGroupBy::fileKind);
    ASSERT_TRUE(filteredFor(t.tree, before));
    EXPECT_TRUE(table->sync());
    EXPECT_EQ(rowNames(), (QStringList{"h", "a.txt", "b.txt", "h", "c.jpg"}));
    EXPECT_EQ(table->rowOfNode(t.c), 4);
    EXPECT_EQ(table->nodeAtRow(0), noNode);
    EXPECT_TRUE(table->index(0, 0).data(cellGroupHeaderRole).toBool());
    EXPECT_TRUE(table->index(0, 0).data().toString().contains(QStringLiteral("  \u2014  2 items  \u2022  500 B")));
    EXPECT_FALSE(table->flags(table->index(0, 0)).testFlag(Qt::ItemIsSelectable));
    // Nothing new published: no rebuild.
    EXPECT_FALSE(table->sync());
}

// More matches than the table lists: 11,000 notes of 1,000 bytes, 50,000
// blobs of 10 and 100 logs of 1, largest first. The first 60,000 are listed;
// the headers and the match count still tell every match.
TEST_F(PaneModelFixture, ACutListTellsTheWholeGroupsAndTheMatchCount) {
    TreeBuilder builder("/many");
    for (int i = 0; i < 11'000; ++i) builder.file(0, "n" + std::to_string(i) + ".txt", 1000);
    for (int i = 0; i < 50'000; ++i) builder.file(0, "b" + std::to_string(i) + ".bin", 10);
    for (int i = 0; i < 100; ++i) builder.file(0, "l" + std::to_string(i) + ".log", 1);
    const std::shared_ptr<FileTreeArena> tree = builder.finish();
    install(tree);
    FlatTableModel table(*model);
    table.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    std::uint64_t before = model->filteredResultsRevision();
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    ASSERT_TRUE(filteredFor(tree, before));
    EXPECT_EQ(model->filteredNodeIDs().size(), WorkspaceViewModel::maxFilteredNodes);
    EXPECT_EQ(model->filteredMatchCount(), 61'100u);

    before = model->filteredResultsRevision();
    model->setGroupBy(ExplorerGroupBy::fileKind);
    ASSERT_TRUE(filteredFor(tree, before));
    EXPECT_EQ(model->filteredMatchCount(), 61'100u);
    const GroupSectionList& groups = model->groupedSections();
    // The logs, all past the cut, head no rows and are left out.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].itemCount, 11'000u);
    EXPECT_EQ(groups[0].nodeIDs.size(), 11'000u);
    EXPECT_EQ(groups[1].itemCount, 50'000u);
    EXPECT_EQ(groups[1].totalSize, 500'000);
    EXPECT_EQ(groups[1].nodeIDs.size(), 49'000u);
    table.sync();
    ASSERT_EQ(table.rowCount(), 60'002);
    EXPECT_TRUE(table.index(0, 0).data().toString().endsWith(QStringLiteral("11,000 items  \u2022  11 MB")));
    EXPECT_TRUE(table.index(11'001, 0).data().toString().endsWith(
        QStringLiteral("50,000 items  \u2022  500 KB  \u2022  showing the first 49,000")));
}

TEST_F(TableFixture, AfterARescanNoRowOfTheOldTreeShows) {
    TableTree next("/table");
    const std::uint64_t before = model->filteredResultsRevision();
    // The moment the new tree is installed the old tree's list is still
    // published: the table shows nothing of it.
    int rowsWithNewTree = -1;
    bool hadTree = true;
    QObject::connect(model.get(), &WorkspaceViewModel::arenaChanged, table.get(), [&] {
        if (model->arena() != next.tree || rowsWithNewTree >= 0) return;
        EXPECT_NE(model->filteredTreeIdentity(), next.tree->identity());
        table->sync();
        rowsWithNewTree = table->rowCount();
        hadTree = table->arena() != nullptr;
    });
    install(next.tree);
    EXPECT_EQ(rowsWithNewTree, 0);
    EXPECT_FALSE(hadTree);
    ASSERT_TRUE(filteredFor(next.tree, before));
    table->sync();
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->arena(), next.tree);
}

TEST_F(TableFixture, CellsOfTheTable) {
    EXPECT_EQ(table->index(0, FlatTableModel::pathColumn).data().toString(), "/table/a.txt");
    EXPECT_EQ(table->index(0, FlatTableModel::sizeColumn).data().toString(), "300 B");
    EXPECT_EQ(table->index(0, FlatTableModel::nameColumn).data(cellFontSizeRole).toDouble(), 12.0);
    model->setUseCompactFont(true);
    EXPECT_TRUE(table->sync());
    EXPECT_EQ(table->index(0, FlatTableModel::nameColumn).data(cellFontSizeRole).toDouble(), 11.0);
}

} // namespace
