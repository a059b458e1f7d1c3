// The Miller columns without a display: the chain of column folders, one
// column's rows (sorted, capped, made again only when their inputs change,
// wide folders sorted on the pool), the share bars and the row menu.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "ExplorerPane/MillerColumnModel.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /data
//   a/ b/ c/ deep.txt (5)        b/ file.txt (10)   b/ Tool.app/ inner.txt (20)
//   top.bin (100)
//   gone.txt (7)
struct ChainTree {
    // A parent's id must exist before its children can name it, so the nodes are added from the
    // root, id 0, downwards. finish() comes last because it gives the tree the tests read.
    ChainTree() : builder("/data") {
        a = builder.dir(0, "a");
        b = builder.dir(a, "b");
        c = builder.dir(b, "c");
        deep = builder.file(c, "deep.txt", 5);
        file = builder.file(b, "file.txt", 10);
        package = builder.dir(b, "Tool.app", NodeFlags::isPackage);
        inner = builder.file(package, "inner.txt", 20);
        top = builder.file(0, "top.bin", 100);
        gone = builder.file(0, "gone.txt", 7);
        tree = builder.finish();
    }
    TreeBuilder builder;
    NodeID a = 0, b = 0, c = 0, deep = 0, file = 0, package = 0, inner = 0, top = 0, gone = 0;
    std::shared_ptr<FileTreeArena> tree;
};

TEST(MillerChain, RunsFromTheZoomRootToTheSelectionsFolder) {
    ChainTree t;
    // Removed before the cases run, so t.gone is an id the tree once gave out but no longer a node
    // to follow. The chain then falls back to the zoom root alone, as it does for 9999.
    t.tree->removeNode(t.gone);
    using Chain = std::vector<NodeID>;
    struct Case {
        const char* what;
        NodeID zoomRoot;
        std::optional<NodeID> selected;
        bool showPackageContents;
        Chain chain;
    };
    // Reading one row: file.txt lies in /data/a/b, so its chain is {0, a, b}, a file getting no
    // column of its own, while the folder c adds itself as the last column. A package counts as a
    // file until its contents are shown, and then as a folder. Selecting the zoom root must not
    // list it twice.
    const Case cases[] = {
        {"no selection", 0, std::nullopt, false, {0}},
        {"the zoom root selected", t.a, t.a, false, {t.a}},
        {"a node outside the zoom root", t.a, t.top, false, {t.a}},
        {"an id past the tree", 0, NodeID(9999), false, {0}},
        {"a removed node", 0, t.gone, false, {0}},
        {"a file three levels below", 0, t.file, false, {0, t.a, t.b}},
        {"a folder three levels below", 0, t.c, false, {0, t.a, t.b, t.c}},
        {"below a zoomed folder", t.a, t.deep, false, {t.a, t.b, t.c}},
        {"a package, contents hidden", 0, t.package, false, {0, t.a, t.b}},
        {"a package, contents shown", 0, t.package, true, {0, t.a, t.b, t.package}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activeColumnChain(*t.tree, c.zoomRoot, c.selected, c.showPackageContents), c.chain) << c.what;
    }
    // Each column highlights the next folder; the last one the selection,
    // which for a selected folder is no row of its own column.
    const Chain toFile = activeColumnChain(*t.tree, 0, t.file, false);
    // toFile is {0, a, b}: column 0 highlights toFile[1], which is a, and column 1 toFile[2],
    // which is b. Column 2 has no later folder in the chain, so it takes the selected file.
    EXPECT_EQ(highlightedInColumn(toFile, 0, t.file), std::optional<NodeID>(t.a));
    EXPECT_EQ(highlightedInColumn(toFile, 1, t.file), std::optional<NodeID>(t.b));
    EXPECT_EQ(highlightedInColumn(toFile, 2, t.file), std::optional<NodeID>(t.file));
    EXPECT_EQ(highlightedInColumn({0}, 0, std::nullopt), std::nullopt);
}

/// The column's rows in order.
std::vector<NodeID> columnRows(const MillerColumnModel& column) {
    std::vector<NodeID> ids;
    for (int row = 0; row < column.rowCount(); ++row) ids.push_back(column.nodeAtRow(row));
    return ids;
}

/// The first `count` of the folder's children in the model's order.
std::vector<NodeID> firstSorted(const WorkspaceViewModel& model, const FileTreeArena& tree, NodeID folder, std::size_t count) {
    // Sorts straight from the tree with the model's current settings, without going through the
    // column under test. The whole folder is sorted before the cut; cutting first would keep the
    // first children in tree order, not in sort order.
    std::vector<NodeID> ids = ExplorerGroupingAndSorting::sort(tree.children(folder, model.showPackageContents()), tree,
                                                               model.sortKey(), model.sortAscending(), false);
    if (ids.size() > count) ids.resize(count);
    return ids;
}

// A folder of `count` files whose sizes repeat, so equal keys keep their order.
std::shared_ptr<FileTreeArena> wideTree(int count, NodeID& folder) {
    TreeBuilder builder("/wide");
    folder = builder.dir(0, "wide");
    builder.dir(folder, "sub");
    // 7919 % 997 is 940 and 997 is prime, so the sizes jump about between 0 and 996 and repeat
    // after 997 files: f0, f997 and f1994 all get 0. With sub, the folder has count + 1 children.
    for (int i = 0; i < count; ++i) builder.file(folder, "f" + std::to_string(i), (i * 7919) % 997);
    return builder.finish();
}

// 2000 files and sub make 2001 children: more than the 1500 rows shown, but few enough for sync()
// to sort them before it returns, hence isSorting() is false right after it.
TEST_F(PaneModelFixture, AColumnShowsTheFirst1500ChildrenInTheModelsOrderAndRemakesThemOnlyForNewInputs) {
    NodeID folder = 0;
    const auto tree = wideTree(2000, folder);
    install(tree);
    MillerColumnModel column(*model);
    QAbstractItemModelTester tester(&column, QAbstractItemModelTester::FailureReportingMode::Fatal);
    column.setFolderID(folder);
    EXPECT_TRUE(column.sync());
    EXPECT_FALSE(column.isSorting());
    EXPECT_EQ(column.rowCount(), 1500);
    EXPECT_EQ(columnRows(column), firstSorted(*model, *tree, folder, 1500));
    EXPECT_EQ(column.folderName(), "wide");

    // Only the column's inputs make the rows again: not a new selection.
    model->setSelectedNodeID(column.nodeAtRow(3));
    EXPECT_FALSE(column.sync());
    EXPECT_FALSE(column.needsSync());
    model->setSortKey(ExplorerSortKey::name);
    model->setSortAscending(true);
    EXPECT_TRUE(column.needsSync());
    EXPECT_TRUE(column.sync());
    EXPECT_EQ(columnRows(column), firstSorted(*model, *tree, folder, 1500));
    EXPECT_EQ(column.nodeAtRow(0), *tree->nodeIDForPath("/wide/wide/f0"));
    // The rows are in name order by now, yet the size metric still counts as an input, and so does
    // a bare revision bump with no edit behind it.
    model->setSizeMetric(SizeMetric::logical);
    EXPECT_TRUE(column.sync());
    model->setArenaRevision(model->arenaRevision() + 1);
    EXPECT_TRUE(column.sync());
    // One list each for the first sync, the name order, the metric and the revision. Key and
    // direction changed before a single sync, so they cost one list together.
    EXPECT_EQ(column.rowListsMade(), 4u);

    // The highlighted row is announced when it moves.
    QSignalSpy changed(&column, &QAbstractItemModel::dataChanged);
    column.setHighlightedID(column.nodeAtRow(5));
    column.setHighlightedID(column.nodeAtRow(9));
    // The first call announces row 5 alone, as no row was highlighted before. The second announces
    // row 5 losing the mark and row 9 gaining it: 1 + 2 = 3.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(column.index(9).data(millerHighlightedRole).toBool());
    EXPECT_FALSE(column.index(5).data(millerHighlightedRole).toBool());

    // release() lets go of the tree as well as the rows, so the column must ask for a sync again
    // although its inputs did not change.
    column.release();
    EXPECT_EQ(column.rowCount(), 0);
    EXPECT_EQ(column.arena(), nullptr);
    EXPECT_TRUE(column.needsSync());
}

// 6001 children are too many to sort within the call, so sync() returns with no rows yet. Changing
// the direction at that point makes the first request stale while its sort may still be running.
TEST_F(PaneModelFixture, AWideColumnIsSortedOnThePoolAndANewerRequestDropsTheOlderSort) {
    NodeID folder = 0;
    const auto tree = wideTree(6000, folder);
    install(tree);
    MillerColumnModel column(*model);
    QAbstractItemModelTester tester(&column, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy landed(&column, &MillerColumnModel::sortLanded);
    column.setFolderID(folder);
    column.sync();
    EXPECT_TRUE(column.isSorting());
    EXPECT_EQ(column.rowCount(), 0);
    // The header is known before the rows.
    EXPECT_EQ(column.folderName(), "wide");
    model->setSortAscending(true);
    column.sync();
    ASSERT_TRUE(waitUntil([&] { return !column.isSorting() && column.rowCount() > 0; }));
    // The dropped sort may outlast the newer one. Waiting until no reader is left gives a stale
    // result its chance to land; counting earlier could pass merely because it had not arrived
    // yet.
    ASSERT_TRUE(waitUntil([&] { return model->explorerViewReadersInFlight() == 0; }));
    settle();
    EXPECT_EQ(landed.count(), 1);
    EXPECT_EQ(column.rowListsMade(), 1u);
    EXPECT_EQ(columnRows(column), firstSorted(*model, *tree, folder, 1500));
}

TEST_F(PaneModelFixture, SharesAreTakenOfTheFolderAtLeastOneByteAndTheBarKeepsTwoPixels) {
    // /tiny   one/ (1 byte: byte.bin 1, empty.bin 0)   none/ (0 bytes: zero.bin 0)
    TreeBuilder builder("/tiny");
    const NodeID one = builder.dir(0, "one");
    const NodeID byte = builder.file(one, "byte.bin", 1);
    const NodeID empty = builder.file(one, "empty.bin", 0);
    const NodeID none = builder.dir(0, "none");
    builder.file(none, "zero.bin", 0);
    install(builder.finish());
    MillerColumnModel column(*model);
    const auto share = [&](NodeID id) { return column.index(column.rowOfNode(id)).data(millerShareRole).toDouble(); };
    column.setFolderID(one);
    column.sync();
    // The folder one holds 1 byte in all, so its shares are 1 / 1 and 0 / 1. The folder none holds
    // 0 bytes; raising its scale to 1 gives 0 / 1 instead of a division by zero.
    EXPECT_EQ(column.scale(), 1);
    EXPECT_DOUBLE_EQ(share(byte), 1.0);
    EXPECT_DOUBLE_EQ(share(empty), 0.0);
    column.setFolderID(none);
    column.sync();
    EXPECT_EQ(column.scale(), 1);
    EXPECT_DOUBLE_EQ(column.index(0).data(millerShareRole).toDouble(), 0.0);
    // The fill: the fraction of the width, never below 2 pixels nor past the width.
    EXPECT_DOUBLE_EQ(shareBarFillWidth(0.0, 180), 2.0);
    EXPECT_DOUBLE_EQ(shareBarFillWidth(-0.5, 180), 2.0);
    EXPECT_DOUBLE_EQ(shareBarFillWidth(0.5, 180), 90.0);
    EXPECT_DOUBLE_EQ(shareBarFillWidth(1.0, 180), 180.0);
}

TEST_F(PaneModelFixture, TheRowMenuOffersEvictionOnlyForAnEvictableItemAndFollowsTheLockedFolders) {
    ChainTree t;
    install(t.tree);
    const ExplorerNodeTarget target = captureNodeTarget(model->arena(), {t.b});
    // Builds the menu anew at each call and puts a | before an entry with a separator above it, so
    // comparing the lists checks the grouping as well as the titles and their order.
    const auto titles = [&](bool evictable) {
        QStringList list;
        for (const ExplorerMenuEntry& entry : millerMenuEntries(*model, target, [&](const std::string&) { return evictable; })) {
            list << (entry.separatorBefore ? "|" : "") + entry.title;
        }
        return list;
    };
    EXPECT_EQ(titles(false), (QStringList{"Zoom Visualization Here", "Quick Look", "Reveal in Finder", "|Lock as Sacred Folder",
                                          "Safe Relocate (Symlink)...", "Stage in Cleanup Basket", "Move to Trash"}));
    EXPECT_EQ(titles(true), (QStringList{"Zoom Visualization Here", "Quick Look", "Reveal in Finder", "|Lock as Sacred Folder",
                                         "Safe Relocate (Symlink)...", "Evict Local Cloud Copy", "Stage in Cleanup Basket",
                                         "Move to Trash"}));
    // The target was captured before this lock, yet its menu changes: the lock state is read from
    // the model when the entries are built, not kept in the target.
    model->setProtectedUserPaths({"/data/a/b"});
    EXPECT_TRUE(titles(false).contains("|Unlock Sacred Folder"));
    // A file, and a package while package contents are hidden, offer no zoom.
    const auto zooms = [&](NodeID id) {
        // The zoom entry comes first where it is offered, so the first title is enough to tell.
        // front() needs a menu with entries, which a captured node gives and an empty target does
        // not.
        const QString first = millerMenuEntries(*model, captureNodeTarget(model->arena(), {id}), {}).front().title;
        return first == "Zoom Visualization Here";
    };
    EXPECT_FALSE(zooms(t.file));
    EXPECT_FALSE(zooms(t.package));
    EXPECT_TRUE(zooms(t.c));
    // A folder inside the locked one is not itself locked.
    const ExplorerNodeTarget inside = captureNodeTarget(model->arena(), {t.c});
    // c has the zoom entry, which puts the lock entry fourth, at index 3.
    EXPECT_EQ(millerMenuEntries(*model, inside, {})[3].title, "Lock as Sacred Folder");
    EXPECT_TRUE(millerMenuEntries(*model, ExplorerNodeTarget{}, {}).empty());
}

} // namespace
