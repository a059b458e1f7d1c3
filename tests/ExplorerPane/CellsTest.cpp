// What the outline's and the table's cells show: the share bar, growth,
// badges with their tooltips and colours, and icons.
#include <gtest/gtest.h>

#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPane/OutlineModel.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Checks what outline cells return for a small in-memory tree, and the strings built for the
// table's group headers and match count. The fixture installs the tree in the workspace model,
// builds an OutlineModel on that model and syncs it. The outline tests then find a node by id,
// move to the wanted column and compare the data roles there. The last two suites need no model:
// they call the text functions directly with a fixed US locale, so separators do not depend on the
// machine.
constexpr std::int64_t GB = 1'000'000'000;

// /cells
//   ten/  huge.bin (9.99 GB)  small.dat (10 MB)
//   four/ part.bin (4)  rest.bin (96)
//   zero/ nothing (0)
//   .link (hidden symbolic link; a locked Sacred Folder)
//   README (no extension)   notes.txt
struct CellTree {
    CellTree() : builder("/cells") {
        ten = builder.dir(0, "ten");
        huge = builder.file(ten, "huge.bin", 9'990'000'000);
        builder.file(ten, "small.dat", 10'000'000);
        four = builder.dir(0, "four");
        part = builder.file(four, "part.bin", 4);
        builder.file(four, "rest.bin", 96);
        zero = builder.dir(0, "zero");
        nothing = builder.file(zero, "nothing", 0);
        // The builder.file calls here take only a parent, a name and a size, so the link goes
        // straight into the arena to carry its flags. Like the other nodes, it is added before
        // finish().
        link = builder.arena->appendNode(NewNode{.parentID = 0, .name = ".link",
                                                 .flags = NodeFlags::isSymlink | NodeFlags::isHidden, .linkCount = 1});
        readme = builder.file(0, "README", 5);
        notes = builder.file(0, "notes.txt", 6);
        tree = builder.finish();
        // One delta of each sign, written on the finished tree for the growth test.
        tree->node(part).deltaBytes = 0;
        tree->node(readme).deltaBytes = -4096;
        tree->node(notes).deltaBytes = 2000;
    }
    TreeBuilder builder;
    NodeID ten = 0, huge = 0, four = 0, part = 0, zero = 0, nothing = 0, link = 0, readme = 0, notes = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct CellFixture : PaneModelFixture {
    void SetUp() override {
        // The base SetUp creates the model, which both install() and the OutlineModel constructor
        // dereference, so it has to run first.
        PaneModelFixture::SetUp();
        install(t.tree);
        outline = std::make_unique<OutlineModel>(*model);
        outline->sync();
    }
    // The node's path must be ready before its index is looked up. The lookup gives the row and
    // parent, and the requested column is then taken from that same row. The check is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    QModelIndex cell(NodeID id, int column) {
        EXPECT_EQ(outline->preparePath(id), OutlineModel::PathState::ready);
        const QModelIndex row = outline->indexOfNode(id);
        return outline->index(row.row(), column, row.parent());
    }
    CellTree t;
    // Members of the derived fixture are destroyed before those of its base, so the outline goes
    // before the model it was built on.
    std::unique_ptr<OutlineModel> outline;
};

TEST_F(CellFixture, TheShareBarOfEachCase) {
    // The expected tooltips name the metric, so another default would make every case fail for an
    // unrelated reason.
    ASSERT_EQ(model->sizeMetric(), SizeMetric::physical);
    struct Case {
        NodeID node;
        const char* text;
        const char* toolTip;
    };
    // huge.bin is 9.99 GB of its folder's 10 GB, hence 99.9 % and five blocks. part.bin is 4 of
    // 100 bytes: 0.04 times five is 0.2, which rounds to no block, and the text then has no
    // leading space. The empty file in an empty folder must read 0.0 % although the parent's size
    // is zero.
    const Case cases[] = {
        {t.huge, "\u2588\u2588\u2588\u2588\u2588 99.9%", "99.9% of parent folder (Physical)"},
        {t.part, "4.0%", "4.0% of parent folder (Physical)"},
        {t.nothing, "0.0%", "0.0% of parent folder (Physical)"},
    };
    for (const Case& c : cases) {
        const QModelIndex bar = cell(c.node, OutlineModel::barColumn);
        EXPECT_EQ(bar.data().toString(), QString::fromUtf8(c.text)) << c.node;
        EXPECT_EQ(bar.data(Qt::ToolTipRole).toString(), QString::fromUtf8(c.toolTip)) << c.node;
        EXPECT_TRUE(bar.data(cellMonospacedRole).toBool());
    }
    // Blocks are the share in fifths, rounded: 61.2 % gives three.
    EXPECT_EQ(shareOfParent(*t.tree, t.ten, 0, SizeMetric::physical).blocks, 5);
}

TEST_F(CellFixture, GrowthReadsADashAtZeroAndShrinkingInGreen) {
    struct Case {
        NodeID node;
        const char* text;
        CellColor color;
    };
    // Units are decimal: -4096 is -4.096 KB and reads -4.1 KB, while 2000 is a whole 2 KB and
    // shows no decimals.
    for (const Case& c : {Case{t.part, "\u2014", CellColor::tertiary}, Case{t.readme, "-4.1 KB", CellColor::shrinking},
                          Case{t.notes, "+2 KB", CellColor::growing}}) {
        const QModelIndex delta = cell(c.node, OutlineModel::deltaColumn);
        EXPECT_EQ(delta.data().toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(delta.data(cellColorRole).toInt(), int(c.color));
    }
    // A time of 0 reads as a dash.
    EXPECT_EQ(cell(t.readme, OutlineModel::modifiedColumn).data().toString(), QStringLiteral("\u2014"));
}

TEST_F(CellFixture, AHiddenLinkThatIsALockedSacredFolderShowsBothBadgesInTheSecondaryColour) {
    model->toggleUserProtectedPath("/cells/.link");
    ASSERT_TRUE(model->isExactUserProtectedPath("/cells/.link"));
    // The lock was set after the sync in SetUp, so the outline is synced again before its cell is
    // read.
    outline->sync();
    const QModelIndex name = cell(t.link, OutlineModel::nameColumn);
    EXPECT_EQ(name.data().toString(), ".link [Sacred] [Symlink]");
    EXPECT_EQ(name.data(cellColorRole).toInt(), int(CellColor::secondary));
    EXPECT_EQ(name.data(Qt::ToolTipRole).toString(),
              "/cells/.link\nSacred Folder: protected from Trash, Delete, Move, Rename & Relocate.\n"
              "Symbolic link: points to a location on this or another volume.");
    // The table names the link with its own, shorter line.
    EXPECT_EQ(makeNameCell(*t.tree, t.link, false, BadgeSet::table).toolTip, "/cells/.link\nSymbolic link.");
}

TEST_F(CellFixture, IconsByKind) {
    EXPECT_EQ(cell(t.readme, OutlineModel::nameColumn).data(cellIconNameRole).toString(), KindIconNames::genericFileIconName());
    EXPECT_EQ(cell(t.notes, OutlineModel::nameColumn).data(cellIconNameRole).toString(), "text-plain");
    EXPECT_EQ(cell(t.ten, OutlineModel::nameColumn).data(cellIconNameRole).toString(), KindIconNames::folderIconName());
    EXPECT_TRUE(cell(t.ten, OutlineModel::nameColumn).data(cellIsFolderRole).toBool());
    // Items: a folder's file count, "1" for a file.
    EXPECT_EQ(cell(t.ten, OutlineModel::itemsColumn).data().toString(), "2");
    EXPECT_EQ(cell(t.notes, OutlineModel::itemsColumn).data().toString(), "1");
}

TEST(GroupHeader, ReadsTitleCountAndBytesWithTheLocalesGroupingAndHowManyAreListed) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The second argument counts the whole group and the fourth the rows listed. When they are
    // equal, nothing is added; 20,615 listed of 204,705 adds the closing phrase.
    EXPECT_EQ(groupHeaderText("Images", 1234, 5'600'000, 1234, us), QStringLiteral("Images  \u2014  1,234 items  \u2022  5.6 MB"));
    EXPECT_EQ(groupHeaderText("Notes", 1, 300, 1, us), QStringLiteral("Notes  \u2014  1 item  \u2022  300 B"));
    EXPECT_EQ(groupHeaderText("Generic File", 204'705, 1'130'000'000, 20'615, us),
              QStringLiteral("Generic File  \u2014  204,705 items  \u2022  1.13 GB  \u2022  showing the first 20,615"));
}

TEST(MatchCount, CountsMatchesOrSaysHowManyAreListed) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Here the listed count comes first and the total second, and the total is shown separately
    // only when the two differ.
    EXPECT_EQ(matchCountText(0, 0, us), QStringLiteral("0 matches"));
    EXPECT_EQ(matchCountText(1, 1, us), QStringLiteral("1 match"));
    EXPECT_EQ(matchCountText(1234, 1234, us), QStringLiteral("1,234 matches"));
    EXPECT_EQ(matchCountText(60'000, 204'705, us), QStringLiteral("showing the first 60,000 of 204,705"));
}

} // namespace
