// The outline's item model: top rows, lists made only when asked for,
// resets only on a new signature, large folders sorted on the pool, the
// path to a selection, and the barrier before tree edits.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ExplorerPane/OutlineModel.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /data
//   small.bin (100)
//   big/   a/  b/  deep.txt (7000)    b/other (10)
//   empty/ gone.txt (50)
//   mid.bin (3000)
struct OutlineTree {
    OutlineTree() : builder("/data") {
        small = builder.file(0, "small.bin", 100);
        big = builder.dir(0, "big");
        a = builder.dir(big, "a");
        b = builder.dir(a, "b");
        deep = builder.file(b, "deep.txt", 7000);
        other = builder.file(b, "other", 10);
        emptied = builder.dir(0, "empty");
        gone = builder.file(emptied, "gone.txt", 50);
        mid = builder.file(0, "mid.bin", 3000);
        tree = builder.finish();
    }
    TreeBuilder builder;
    NodeID small = 0, big = 0, a = 0, b = 0, deep = 0, other = 0, emptied = 0, gone = 0, mid = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct OutlineFixture : PaneModelFixture {
    void SetUp() override {
        PaneModelFixture::SetUp();
        install(t.tree);
        outline = std::make_unique<OutlineModel>(*model);
        outline->sync();
        // The view asks for the top rows first.
        ASSERT_EQ(outline->rowCount(), 4);
    }
    OutlineTree t;
    std::unique_ptr<OutlineModel> outline;
};

TEST_F(OutlineFixture, TheModelPassesTheItemModelTesterThroughResets) {
    // The tester walks every row and checks each change it is told about.
    QAbstractItemModelTester tester(outline.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->setSortKey(ExplorerSortKey::name);
    outline->sync();
    model->zoomIn(t.big);
    outline->sync();
    EXPECT_EQ(rowNodes(*outline), (std::vector<NodeID>{t.a}));
}

TEST_F(OutlineFixture, TopRowsAreTheZoomRootsChildrenLargestFirstAndNothingElseIsListed) {
    EXPECT_EQ(rowNodes(*outline), (std::vector<NodeID>{t.big, t.mid, t.small, t.emptied}));
    // Only the zoom root's list exists: the folders have triangles but no lists yet.
    EXPECT_EQ(outline->listsRequested(), 1u);
    const QModelIndex big = outline->index(0, 0);
    EXPECT_TRUE(outline->hasChildren(big));
    EXPECT_FALSE(outline->hasChildren(outline->index(1, 0)));
    EXPECT_EQ(outline->listsRequested(), 1u);
    // Expanding lists the folder and its rows know their parent.
    ASSERT_EQ(outline->rowCount(big), 1);
    EXPECT_EQ(outline->listsRequested(), 2u);
    EXPECT_EQ(outline->parent(outline->index(0, 0, big)), big);
}

TEST_F(PaneModelFixture, TheItemsColumnGroupsAFoldersFileCountInTheLocale) {
    TreeBuilder builder("/many");
    const NodeID folder = builder.dir(0, "folder");
    for (int i = 0; i < 1'234; ++i) builder.file(folder, "f" + std::to_string(i), 10);
    builder.file(0, "one.bin", 1);
    install(builder.finish());
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    OutlineModel outline(*model);
    QLocale::setDefault(saved);
    outline.sync();
    ASSERT_EQ(outline.rowCount(), 2);
    EXPECT_EQ(outline.index(0, OutlineModel::itemsColumn).data().toString(), "1,234");
    EXPECT_EQ(outline.index(1, OutlineModel::itemsColumn).data().toString(), "1");
}

TEST_F(OutlineFixture, ZoomingMakesTheNewRootsChildrenTheTopRows) {
    model->zoomIn(t.a);
    EXPECT_TRUE(outline->sync());
    EXPECT_EQ(rowNodes(*outline), (std::vector<NodeID>{t.b}));
}

TEST_F(OutlineFixture, AFolderWhoseChildrenWereAllRemovedOpensToNoRows) {
    ASSERT_EQ(outline->rowCount(outline->indexOfNode(t.emptied)), 1);
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] {
        t.tree->removeNodes({t.gone});
        model->setArenaRevision(model->arenaRevision() + 1);
        edited = true;
    });
    ASSERT_TRUE(waitUntil([&] { return edited; }));
    EXPECT_TRUE(outline->sync());
    outline->rowCount();
    const QModelIndex emptied = outline->indexOfNode(t.emptied);
    ASSERT_TRUE(emptied.isValid());
    EXPECT_EQ(outline->hasChildren(emptied), t.tree->node(t.emptied).firstChildID != noNode);
    EXPECT_EQ(outline->rowCount(emptied), 0);
}

TEST_F(OutlineFixture, OnlyTheReloadSignatureResets) {
    QSignalSpy resets(outline.get(), &QAbstractItemModel::modelReset);
    model->hoverState().setHoveredNodeID(t.small);
    model->setQueryText("mid");
    model->setSelectedNodeID(t.mid);
    settle();
    EXPECT_FALSE(outline->sync());
    EXPECT_EQ(resets.count(), 0);

    // Compact fonts reset and shrink every column's font but "Kind" and "Modified".
    const auto fonts = [&] {
        std::vector<double> sizes;
        outline->rowCount();
        for (int column = 0; column < outline->columnCount(); ++column)
            sizes.push_back(outline->index(1, column).data(cellFontSizeRole).toDouble());
        return sizes;
    };
    const std::vector<double> regular = fonts();
    model->setUseCompactFont(true);
    EXPECT_TRUE(outline->sync());
    EXPECT_EQ(resets.count(), 1);
    const std::vector<double> compact = fonts();
    for (int column = 0; column < outline->columnCount(); ++column) {
        const bool keeps = column == OutlineModel::kindColumn || column == OutlineModel::modifiedColumn;
        if (keeps) {
            EXPECT_EQ(compact[column], regular[column]) << column;
        } else {
            EXPECT_LT(compact[column], regular[column]) << column;
        }
    }
}

TEST_F(OutlineFixture, ThePathToANodeThreeLevelsDownListsOnlyTheFoldersOnIt) {
    EXPECT_EQ(outline->preparePath(t.deep), OutlineModel::PathState::ready);
    // The zoom root, big, a and b.
    EXPECT_EQ(outline->listsRequested(), 4u);
    const QModelIndex deep = outline->indexOfNode(t.deep);
    ASSERT_TRUE(deep.isValid());
    EXPECT_EQ(outline->parent(outline->parent(outline->parent(deep))), outline->indexOfNode(t.big));
    model->zoomIn(t.a);
    outline->sync();
    EXPECT_EQ(outline->preparePath(t.mid), OutlineModel::PathState::outside);
}

// A folder of 6,000 files: sorted on the pool, inserted when it lands.
struct WideTree {
    WideTree() : builder("/wide") {
        folder = builder.dir(0, "wide");
        for (int i = 0; i < 6000; ++i) builder.file(folder, "f" + std::to_string(i), 1 + (i * 7919) % 6000);
        tree = builder.finish();
    }
    TreeBuilder builder;
    NodeID folder = 0;
    std::shared_ptr<FileTreeArena> tree;
};

TEST_F(PaneModelFixture, AWideFolderIsSortedOnThePoolAndItsRowsInsertedWhenTheyLand) {
    WideTree w;
    install(w.tree);
    OutlineModel outline(*model);
    QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
    outline.sync();
    const QModelIndex folder = outline.indexOfNode(w.folder);
    ASSERT_TRUE(folder.isValid());
    QSignalSpy inserted(&outline, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(outline.rowCount(folder), 0);
    EXPECT_EQ(outline.pendingSorts(), 1u);
    ASSERT_TRUE(waitUntil([&] { return outline.rowCount(folder) == 6000; }));
    EXPECT_EQ(inserted.count(), 1);
    const std::vector<NodeID> rows = rowNodes(outline, folder);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(w.tree->node(rows[i - 1]).physicalSize, w.tree->node(rows[i]).physicalSize);
    EXPECT_EQ(outline.parent(outline.index(5999, 0, folder)), folder);
}

// The checking tester follows a user through scan, refresh, zoom, filter and
// removal with the wide folder open and a row far down in it held, as a view's
// selection holds it: every list lands through exactly one insertion.
TEST_F(PaneModelFixture, AWideFolderOpenThroughScanRefreshZoomFilterAndRemovalKeepsTheModelConsistent) {
    WideTree first;
    install(first.tree);
    OutlineModel outline(*model);
    QAbstractItemModelTester tester(&outline, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&outline, &QAbstractItemModel::rowsInserted);
    // Opens `folder` (the top level when invalid), waits until its rows are in
    // and every sort has ended, and holds its row 5,000.
    const auto openAndHold = [&](const QModelIndex& folder, int rows) {
        outline.rowCount(folder);
        EXPECT_TRUE(waitUntil([&] {
            return outline.rowCount(folder) == rows && outline.pendingSorts() == 0 && model->explorerViewReadersInFlight() == 0;
        }));
        settle();
        EXPECT_EQ(outline.pendingSorts(), 0u);
        return QPersistentModelIndex(outline.index(5000, 0, folder));
    };

    outline.sync();
    QPersistentModelIndex held = openAndHold(outline.indexOfNode(first.folder), 6000);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_TRUE(held.isValid());

    // Refresh: a new tree of the same folder; the open folder is listed again.
    WideTree second;
    install(second.tree);
    EXPECT_TRUE(outline.sync());
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(outline.preparePath(second.tree->node(second.folder).firstChildID), OutlineModel::PathState::pending);
    held = openAndHold(outline.indexOfNode(second.folder), 6000);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(outline.nodeID(held), outline.nodeID(outline.index(5000, 0, outline.indexOfNode(second.folder))));

    // Filter: the outline keeps its rows.
    model->setQueryText("f1");
    settle();
    EXPECT_FALSE(outline.sync());
    EXPECT_EQ(held.row(), 5000);

    // Zoom into the wide folder: its list is the top level, sorted on the pool.
    model->zoomIn(second.folder);
    EXPECT_TRUE(outline.sync());
    held = openAndHold(QModelIndex(), 6000);
    EXPECT_EQ(inserted.count(), 3);

    // Removal of a hundred files: the tree's new revision lists the folder again.
    std::vector<NodeID> removed;
    for (int row = 0; row < 100; ++row) removed.push_back(outline.nodeID(outline.index(row, 0)));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] {
        second.tree->removeNodes(removed);
        model->setArenaRevision(model->arenaRevision() + 1);
        edited = true;
    });
    ASSERT_TRUE(waitUntil([&] { return edited; }));
    EXPECT_TRUE(outline.sync());
    held = openAndHold(QModelIndex(), 5900);
    EXPECT_EQ(inserted.count(), 4);
    EXPECT_EQ(rowNodes(outline).size(), 5900u);
}

TEST_F(PaneModelFixture, AResetDropsAPendingSortAndTheBarrierAwaitsIt) {
    WideTree w;
    install(w.tree);
    OutlineModel outline(*model);
    outline.sync();
    ASSERT_EQ(outline.rowCount(), 1);
    const QModelIndex folder = outline.indexOfNode(w.folder);
    EXPECT_EQ(outline.rowCount(folder), 0);
    QSignalSpy inserted(&outline, &QAbstractItemModel::rowsInserted);
    model->setSortAscending(true);
    EXPECT_TRUE(outline.sync());
    EXPECT_EQ(outline.pendingSorts(), 0u);
    ASSERT_TRUE(waitUntil([&] { return model->explorerViewReadersInFlight() == 0; }));
    settle();
    EXPECT_EQ(inserted.count(), 0);

    // A view reader still running holds the edit back until it has seen its stop.
    std::atomic<bool> sawStop{false};
    std::stop_source stop;
    model->startExplorerViewReader(stop, [&](std::stop_token token) {
        while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sawStop = true;
    });
    bool edited = false;
    bool sawStopBeforeEdit = false;
    model->cancelAndAwaitBackgroundReaders([&] {
        sawStopBeforeEdit = sawStop;
        edited = true;
    });
    ASSERT_TRUE(waitUntil([&] { return edited; }));
    EXPECT_TRUE(sawStopBeforeEdit);
}

} // namespace
