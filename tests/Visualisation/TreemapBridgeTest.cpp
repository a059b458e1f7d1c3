// The treemap over a real workspace model: clicks, double clicks and menus
// reach the model a turn later; the node menu and "Copy Path"; and ids of a
// tree that the model no longer holds are never applied (menus open across a
// new scan, late callbacks, a rescan while zoomed in).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "Explorer/QuickLookCoordinator.h"
#include "TreemapTestSupport.h"
#include "Visualisation/MetalTreemapView.h"

namespace orvanta::test {
namespace {

using duvi::NodeID;

/// /data: Movies/movie.mkv (large), Docs/a.txt, Docs/b.txt, top.bin.
struct SmallTree {
    SmallTree() {
        TreeBuilder builder;
        movies = builder.dir(0, "Movies");
        movie = builder.file(movies, "movie.mkv", 60'000);
        docs = builder.dir(0, "Docs");
        builder.file(docs, "a.txt", 8'000);
        builder.file(docs, "b.txt", 7'000);
        builder.file(0, "top.bin", 25'000);
        arena = builder.finish();
    }
    NodeID movies = 0, movie = 0, docs = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
};

class TreemapBridge : public ::testing::Test {
protected:
    void SetUp() override {
        model = env.makeModel(scanner.function());
        view = std::make_unique<ui::MetalTreemapView>(*model);
        view->resize(600, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->hooks.moveNodesToTrash = [this](const std::vector<NodeID>& ids) { trashed.push_back(ids); };
        install(first.arena);
    }
    void TearDown() override {
        view.reset();
        model.reset();
    }
    void install(const std::shared_ptr<duvi::FileTreeArena>& tree) {
        installTree(*model, scanner, tree);
        ASSERT_TRUE(showsTree(tree));
    }
    bool showsTree(const std::shared_ptr<duvi::FileTreeArena>& tree) {
        return waitUntil([&] { return host()->frame() && host()->frame()->arena == tree && !host()->isRebuildPending(); });
    }
    ui::TreemapHostView* host() const { return view->host(); }
    QPoint centreOf(NodeID id) const {
        const auto index = cellIndexOf(*host(), id);
        EXPECT_TRUE(index);
        return index ? cellCentre(host()->cells()[*index]) : QPoint();
    }
    /// Right-clicks at `at`; while the menu is open runs `during`, then
    /// chooses `choice` (none: closes it). Returns the titles, "-" for separators.
    QStringList rightClick(QPoint at, const QString& choice, const std::function<void()>& during = {},
                           QStringList* disabled = nullptr) {
        QStringList titles;
        QTimer::singleShot(30, [&] {
            if (QMenu* menu = host()->openMenu()) actOnOpenMenu(menu, titles, disabled, during, choice);
        });
        QTest::mousePress(host(), Qt::RightButton, {}, at);
        QTest::mouseRelease(host(), Qt::RightButton, {}, at);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return titles;
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MetalTreemapView> view;
    SmallTree first;
    std::vector<std::vector<NodeID>> trashed;
};

TEST_F(TreemapBridge, ClicksSelectAndZoomThroughTheModel) {
    QTest::mouseClick(host(), Qt::LeftButton, {}, centreOf(first.movie));
    // A turn later, not during the click.
    EXPECT_TRUE(waitUntil([&] { return model->selectedNodeID() == first.movie; }));
    QTest::mouseDClick(host(), Qt::LeftButton, {}, centreOf(first.movie));
    EXPECT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == first.movies; }));
    EXPECT_TRUE(waitUntil([&] { return host()->frame()->rootID == first.movies && !host()->isRebuildPending(); }));
}

TEST_F(TreemapBridge, NodeMenuListsItsActionsAndCopiesThePath) {
    duvi::test::ClipboardLock clipboard;
    QStringList disabled;
    const QStringList titles = rightClick(centreOf(first.movie), QStringLiteral("Copy Path"), {}, &disabled);
    // A file is named a file, and its zoom shows the folder holding it.
    EXPECT_EQ(titles, (QStringList{"Zoom to Enclosing Folder", "Zoom Out", "Refresh Selection", "-", "Quick Look",
                                   "Reveal in Finder", "Open", "Copy Path", "-", "Lock as Sacred File",
                                   "Safe Relocate (Symlink)...", "Stage in Cleanup Basket", "Move to Trash"}));
    // Every item is connected now.
    EXPECT_TRUE(disabled.isEmpty()) << disabled.join(u',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("/data/Movies/movie.mkv"); }));
    // The right click selected the node before the menu opened.
    EXPECT_EQ(model->selectedNodeID(), first.movie);

    // "Quick Look" hands the item to the application's preview coordinator.
    rightClick(centreOf(first.movie), QStringLiteral("Quick Look"));
    EXPECT_EQ(QuickLookCoordinator::shared().previewURLs(), std::vector<std::string>{"/data/Movies/movie.mkv"});

    // The space bar asks for a preview of the selection.
    std::vector<std::string> previewed;
    view->hooks.quickLook = [&](const std::vector<std::string>& paths) { previewed = paths; };
    host()->setFocus();
    QTest::keyClick(host(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return previewed == std::vector<std::string>{"/data/Movies/movie.mkv"}; }));
}

TEST_F(TreemapBridge, AFileZoomsToItsFolderOnlyWhereThatMovesTheZoom) {
    // A file below the zoom root zooms to the folder that holds it (one at
    // the root's top finds the item disabled: the chart canvases' menus show it).
    rightClick(centreOf(first.movie), QStringLiteral("Zoom to Enclosing Folder"));
    EXPECT_TRUE(waitUntil([&] { return model->zoomedRootNodeID() == first.movies; }));
}

TEST_F(TreemapBridge, MenuStagesInTheBasketAndLocksAsSacredFolder) {
    rightClick(centreOf(first.movie), QStringLiteral("Stage in Cleanup Basket"));
    ASSERT_TRUE(waitUntil([&] { return model->cleanupBasket().stagedNodeIDs().count(first.movie) == 1; }));
    rightClick(centreOf(first.movie), QStringLiteral("Lock as Sacred File"));
    ASSERT_TRUE(waitUntil([&] { return model->protectedUserPaths() == std::vector<std::string>{"/data/Movies/movie.mkv"}; }));
    EXPECT_EQ(model->alertBannerMessage(),
              std::optional<std::string>(
                  "Locked Sacred Folder: 'movie.mkv' is now protected from Trash, Delete, Move, Rename & Relocate."));
}

TEST_F(TreemapBridge, MenuChoiceAfterANewTreeArrivedIsSkippedWithABanner) {
    // Unchanged tree: the choice reaches the model's Trash flow.
    rightClick(centreOf(first.movie), QStringLiteral("Move to Trash"));
    ASSERT_TRUE(waitUntil([&] { return trashed.size() == 1; }));
    EXPECT_EQ(trashed[0], std::vector<NodeID>{first.movie});

    // A scan installs a tree of the same shape while the menu is open: the id
    // names a node there too, but not the one the menu showed.
    SmallTree second;
    rightClick(centreOf(first.movie), QStringLiteral("Move to Trash"), [&] { installTree(*model, scanner, second.arena); });
    ASSERT_EQ(model->arena(), second.arena);
    QTest::qWait(50);
    EXPECT_EQ(trashed.size(), 1u);
    EXPECT_EQ(model->alertBannerMessage(), std::string(ui::MetalTreemapView::actionSkippedMessage));
}

TEST_F(TreemapBridge, CallbacksOfAReplacedTreeAreDropped) {
    const std::uint64_t oldIdentity = first.arena->identity();
    SmallTree second;
    install(second.arena);
    host()->onSelect(first.movie, oldIdentity);
    host()->onZoomIn(first.movie, oldIdentity);
    host()->onHover(first.movie, std::nullopt, oldIdentity);
    QTest::qWait(50);
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);

    // The same calls for the tree the model holds go through.
    host()->onSelect(second.movie, second.arena->identity());
    host()->onHover(second.movie, std::nullopt, second.arena->identity());
    EXPECT_TRUE(waitUntil([&] { return model->selectedNodeID() == second.movie; }));
    EXPECT_EQ(model->hoverState().hoveredNodeID(), second.movie);
}

TEST_F(TreemapBridge, RescanWhileZoomedInDoesNotAnimateAcrossTrees) {
    std::uint64_t started = host()->zoomAnimationsStarted();
    model->zoomIn(first.docs);
    ASSERT_TRUE(waitUntil([&] { return host()->frame()->rootID == first.docs && !host()->isRebuildPending(); }));
    EXPECT_EQ(host()->zoomAnimationsStarted(), started + 1);
    ASSERT_TRUE(waitUntil([&] { return !host()->isZoomAnimating(); }));

    // The new tree's root holds a node of the previous root's id: no zoom-out from it.
    started = host()->zoomAnimationsStarted();
    SmallTree second;
    install(second.arena);
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_EQ(host()->frame()->rootID, 0u);
    EXPECT_EQ(host()->zoomAnimationsStarted(), started);
}

TEST_F(TreemapBridge, TreeEditsWaitForTheTreemapReader) {
    std::atomic<bool> started{false}, release{false}, laterRan{false};
    model->startChartReader([&](std::stop_token) {
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] {
        edited = true;
        EXPECT_FALSE(laterRan.load()) << "a reader ran during the edit";
    });
    // A reader requested meanwhile starts only after the edit.
    model->startChartReader([&](std::stop_token) { laterRan = true; });
    QTest::qWait(50);
    EXPECT_FALSE(edited);
    release = true;
    EXPECT_TRUE(waitUntil([&] { return edited && laterRan.load(); }));
}

TEST_F(TreemapBridge, SearchMatchesDimTheOtherCells) {
    const auto dimmedOf = [&](NodeID id) {
        const auto index = cellIndexOf(*host(), id);
        return index && ((*host()->frame()->instances)[*index].stateFlags & ui::TreemapStateFlag::dimmed) != 0;
    };
    model->setSearchIsActive(true);
    model->setMatchedNodeIDSet({first.movie});
    ASSERT_TRUE(waitUntil([&] { return !host()->isRebuildPending() && !dimmedOf(first.movie) && dimmedOf(first.movies + 3); }));
    // A new set of the same size with other ids repacks too.
    const NodeID other = first.movies + 3;
    model->setMatchedNodeIDSet({other});
    EXPECT_TRUE(waitUntil([&] { return !host()->isRebuildPending() && dimmedOf(first.movie) && !dimmedOf(other); }));
    // A search that matched nothing dims every cell; without a search none is dimmed.
    model->setMatchedNodeIDSet({});
    EXPECT_TRUE(waitUntil([&] { return !host()->isRebuildPending() && dimmedOf(first.movie) && dimmedOf(other); }));
    model->setSearchIsActive(false);
    model->setMatchedNodeIDSet({});
    EXPECT_TRUE(waitUntil([&] { return !host()->isRebuildPending() && !dimmedOf(first.movie) && !dimmedOf(other); }));
}

} // namespace
} // namespace orvanta::test
