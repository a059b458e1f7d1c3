// Zoom, selection, the histories, jumping to paths, restoring after a rescan
// and the repair after nodes were removed.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /data
//   a/            (folder)
//     a.txt
//     b/
//       c/
//         deep.txt
//   top.bin
struct NavigationTree {
    // Nodes are added parent first, because each call needs the id its parent's call returned; 0
    // is the root. With `cIsFile`, the path `<root>/a/b/c` names a file, so `deep.txt` is not
    // added and `deep` stays `noNode`.
    explicit NavigationTree(const std::string& root = "/data", bool cIsFile = false) : builder(root) {
        a = builder.dir(0, "a");
        aFile = builder.file(a, "a.txt", 10);
        b = builder.dir(a, "b");
        if (cIsFile) {
            c = builder.file(b, "c", 5);
        } else {
            c = builder.dir(b, "c");
            deep = builder.file(c, "deep.txt", 20);
        }
        top = builder.file(0, "top.bin", 30);
        tree = builder.finish();
    }
    TreeBuilder builder;
    // `deep` starts as `noNode` rather than 0, since 0 is the root's id and a test using it by
    // mistake would address a real folder.
    NodeID a = 0, aFile = 0, b = 0, c = 0, deep = noNode, top = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct NavigationFixture : ::testing::Test {
    // Installing the tree uses up the scripted scanner's first call. Tests therefore expect one
    // call when nothing was rescanned, and wait for call 2 after their first rescan.
    void SetUp() override {
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, t.tree);
    }
    // Members are destroyed in reverse order, so the model goes before the tree, the scanner whose
    // function it was given, and the environment. Keep `model` last.
    ModelEnvironment env;
    ScriptedScanner scanner;
    NavigationTree t;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST_F(NavigationFixture, ZoomInOnAFileZoomsToItsFolderAndOnTheZoomRootChangesNothing) {
    model->zoomIn(t.aFile);
    EXPECT_EQ(model->zoomedRootNodeID(), t.a);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.a));
    // The back history receives the zoom root that was left, here the root 0, not the node that
    // was asked for.
    EXPECT_EQ(model->zoomHistoryBack(), NodeIDList{0});

    // Selecting the file first gives the checks below something to detect: a zoom to `a` that was
    // wrongly carried out would move the selection from the file to the folder.
    model->selectNode(t.aFile);
    QSignalSpy anything(model.get(), &WorkspaceViewModel::changed);
    model->zoomIn(t.a);
    model->zoomIn(t.aFile); // its folder is the zoom root already
    EXPECT_EQ(anything.count(), 0);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.aFile));

    // Ids outside the tree do nothing.
    model->zoomIn(static_cast<NodeID>(t.tree->nodeCount()));
    // The spy has been counting since before the two zooms above, so zero covers those as well as
    // the id just past the last node.
    EXPECT_EQ(anything.count(), 0);
}

TEST_F(NavigationFixture, ThreeInThreeBackAndANewZoomClearsForward) {
    model->zoomIn(t.a);
    model->zoomIn(t.b);
    model->zoomIn(t.c);
    // Each zoom appends the root it leaves, so the most recent one is at the end: 0 when going to
    // a, a when going to b, b when going to c.
    EXPECT_EQ(model->zoomHistoryBack(), (NodeIDList{0, t.a, t.b}));
    model->navigateBack();
    model->navigateBack();
    model->navigateBack();
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(0));
    EXPECT_TRUE(model->zoomHistoryBack().empty());
    // Each step back takes the last entry of the back list and appends the root it leaves to the
    // forward list. Leaving c, b and a in turn gives {c, b, a}, with the next forward step again
    // at the end.
    EXPECT_EQ(model->zoomHistoryForward(), (NodeIDList{t.c, t.b, t.a}));

    model->navigateForward();
    EXPECT_EQ(model->zoomedRootNodeID(), t.a);
    EXPECT_EQ(model->zoomHistoryForward(), (NodeIDList{t.c, t.b}));
    // b is also the next entry of the forward list, yet zooming to it is a new step: the list is
    // emptied instead of being reduced to {c}.
    model->zoomIn(t.b);
    EXPECT_TRUE(model->zoomHistoryForward().empty());
    EXPECT_EQ(model->zoomHistoryBack(), (NodeIDList{0, t.a}));
}

TEST_F(NavigationFixture, ZoomOutAndEmptyHistoriesAtTheRootDoNothing) {
    QSignalSpy anything(model.get(), &WorkspaceViewModel::changed);
    model->zoomOut();
    model->navigateBack();
    model->navigateForward();
    EXPECT_EQ(anything.count(), 0);

    // Zooming straight from the root to c separates the two ways up: zooming out leads to the
    // parent b, whereas going back would lead to 0.
    model->zoomIn(t.c);
    model->zoomOut();
    EXPECT_EQ(model->zoomedRootNodeID(), t.b);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.b));
    // Zooming out is recorded like a zoom in, so c is appended to the back list instead of 0 being
    // taken from it.
    EXPECT_EQ(model->zoomHistoryBack(), (NodeIDList{0, t.c}));
}

TEST_F(NavigationFixture, JumpToPath) {
    // A file: its folder becomes the zoom root and the file the selection.
    model->setActiveSection(WorkspaceSection::leaks);
    model->jumpToPath("/data/a/b/c/deep.txt");
    EXPECT_EQ(model->activeSection(), WorkspaceSection::analyzer);
    // The section was set to leaks before the jump, so the change to the analyzer above is the
    // jump's own doing. The zoom root is c because a file cannot be one.
    EXPECT_EQ(model->zoomedRootNodeID(), t.c);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.deep));

    // A folder: zoomed to and selected.
    model->jumpToPath("/data/a");
    EXPECT_EQ(model->zoomedRootNodeID(), t.a);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.a));

    // Missing everywhere: nothing.
    QSignalSpy anything(model.get(), &WorkspaceViewModel::changed);
    model->jumpToPath("/data/none");
    model->jumpToPath(env.home.root() / "nowhere");
    EXPECT_EQ(anything.count(), 0);
    // The only call is still the one from the set-up: a path found neither in the tree nor on disk
    // must not start a scan.
    EXPECT_EQ(scanner.calls().size(), 1u);

    // Existing outside the tree: its standardised path is scanned.
    const std::string outside = env.home.root().makeDir("outside/inner");
    model->setActiveSection(WorkspaceSection::dualPane);
    // The path is spelled with `.` and `..` on purpose. The scanner must receive the plain form
    // held in `outside`, not this spelling.
    model->jumpToPath(env.home.root() / "outside/./inner/../inner");
    EXPECT_EQ(model->activeSection(), WorkspaceSection::analyzer);
    EXPECT_TRUE(model->isScanning());
    ASSERT_TRUE(scanner.waitForCalls(2));
    EXPECT_EQ(scanner.calls().back().rootPath, outside);
}

TEST_F(NavigationFixture, RefreshSelectionRestoresZoomAndSelectionByPath) {
    model->zoomIn(t.c);
    model->selectNode(t.deep);
    model->refreshSelection();
    ASSERT_TRUE(scanner.waitForCalls(2));
    // The rescan covers the tree's root, not the folder that is zoomed to.
    EXPECT_EQ(scanner.calls().back().rootPath, "/data");

    // The new tree numbers its nodes differently.
    TreeBuilder shifted("/data");
    // This extra file is added before the folders so that their ids move on. A restore by old id
    // would land on another node; only a restore by path finds c and `deep.txt` again.
    shifted.file(0, "new-first.bin", 1);
    const NodeID a = shifted.dir(0, "a");
    const NodeID b = shifted.dir(a, "b");
    const NodeID c = shifted.dir(b, "c");
    const NodeID deep = shifted.file(c, "deep.txt", 20);
    const auto next = shifted.finish();
    scanner.release("/data", ScanOutcome{.tree = next});
    ASSERT_TRUE(waitUntil([&] { return model->arena() == next; }));
    EXPECT_EQ(model->zoomedRootNodeID(), c);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(deep));
    // The ids collected by the zoom to c belong to the replaced tree, so the back list is not
    // carried over.
    EXPECT_TRUE(model->zoomHistoryBack().empty());

    // A restore path that now names a file is no zoom root; the selection is
    // restored only where its path still exists.
    model->refreshSelection();
    ASSERT_TRUE(scanner.waitForCalls(3));
    // In this tree `/data/a/b/c` is a file and nothing lies below it. The zoom path exists but
    // cannot be a root, so the zoom falls back to 0; the selected path is gone, so nothing is
    // selected.
    NavigationTree fileInstead("/data", true);
    scanner.release("/data", ScanOutcome{.tree = fileInstead.tree});
    ASSERT_TRUE(waitUntil([&] { return model->arena() == fileInstead.tree; }));
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
}

TEST_F(NavigationFixture, RemovingTheZoomedFolderRepairsNavigation) {
    model->zoomIn(t.a);
    model->zoomIn(t.b);
    model->zoomIn(t.c);
    model->navigateBack(); // forward: c
    model->zoomIn(t.c);    // back: 0, a, b; forward emptied
    // The forward list is filled by hand with one node that survives the removal and one that does
    // not, so the repair has to filter it, not simply clear it.
    model->setZoomHistoryForward({t.top, t.c});
    model->selectNode(t.deep);
    model->hoverState().setHoveredNodeID(t.deep);
    CleanupBasket basket = model->cleanupBasket();
    // The basket is mixed in the same way: `deep` lies below the folder to be removed, `top` does
    // not.
    ASSERT_TRUE(basket.add(t.deep, *t.tree));
    ASSERT_TRUE(basket.add(t.top, *t.tree));
    model->setCleanupBasket(basket);

    bool edited = false;
    // The tree is edited inside the callback, which runs once the background readers have ended,
    // because they read the same nodes. The navigation is repaired in the same step, before
    // anything else can use ids of removed nodes.
    model->cancelAndAwaitBackgroundReaders([&] {
        t.tree->removeNode(t.b);
        model->sanitizeNavigationAfterRemoval();
        edited = true;
    });
    ASSERT_TRUE(waitUntil([&] { return edited; }));
    // The zoom root c went with its parent b, so the zoom moves up to the nearest ancestor that is
    // left, a.
    EXPECT_EQ(model->zoomedRootNodeID(), t.a);
    EXPECT_EQ(model->selectedNodeID(), std::nullopt);
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::nullopt);
    // The list was {0, a, b} and loses just b. The entry a stays although a is now also the zoom
    // root.
    EXPECT_EQ(model->zoomHistoryBack(), (NodeIDList{0, t.a}));
    EXPECT_EQ(model->zoomHistoryForward(), NodeIDList{t.top});
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), std::unordered_set<NodeID>{t.top});

    // A live selection and hover stay.
    model->selectNode(t.aFile);
    model->hoverState().setHoveredNodeID(t.aFile);
    model->sanitizeNavigationAfterRemoval();
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(t.aFile));
    EXPECT_EQ(model->hoverState().hoveredNodeID(), std::optional<NodeID>(t.aFile));
}
