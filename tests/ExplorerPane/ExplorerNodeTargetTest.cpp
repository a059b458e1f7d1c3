// The node menu's items, its copied paths and terminal argument, and the
// check that captured ids still name what was shown.
#include <gtest/gtest.h>

#include "ExplorerPane/ExplorerNodeTarget.h"
#include "ExplorerPaneTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Tests the node menu, the text made from a set of captured nodes, and the check that such a
// capture still holds. Each test starts from a fresh tree with one folder, a file inside it and
// two files beside it, installed in the model. Ids are captured together with their tree, and the
// later tests change or replace that tree to see the capture rejected.
struct TargetFixture : PaneModelFixture {
    void SetUp() override {
        PaneModelFixture::SetUp();
        TreeBuilder builder("/menu");
        folder = builder.dir(0, "folder");
        one = builder.file(folder, "one.txt", 10);
        two = builder.file(0, "two.txt", 20);
        three = builder.file(0, "three.txt", 30);
        tree = builder.finish();
        install(tree);
    }
    // Flattens the menu to its titles, with "-|" before an entry that follows a separator, so one
    // list comparison covers items, order and separators. The evictable flag is the predicate's
    // answer for whatever path it is asked about.
    QStringList titles(const NodeIDList& ids, bool evictable = false) {
        QStringList out;
        for (const ExplorerMenuEntry& entry :
             explorerMenuEntries(*model, captureNodeTarget(tree, ids), true, [&](const std::string&) { return evictable; })) {
            out << (entry.separatorBefore ? "-|" : "") + entry.title;
        }
        return out;
    }
    NodeID folder = 0, one = 0, two = 0, three = 0;
    std::shared_ptr<FileTreeArena> tree;
};

TEST_F(TargetFixture, MenuItemsForOneAndForThreeNodes) {
    const QStringList common{"Refresh Selection", "Quick Look (Space)", "Reveal in Finder", "Open", "Open in Terminal",
                             "Copy Path"};
    const QStringList forOne = QStringList{"Zoom Visualization Here"} + common +
                               QStringList{"-|Batch Rename (1 item)...", "Lock as Sacred Folder",
                                           "Safe Relocate (Move & Leave Symlink)...", "Stage in Cleanup Basket",
                                           "Move to Trash"};
    EXPECT_EQ(titles({folder}), forOne);
    // Files give the chart nothing to zoom into.
    const QStringList forThree = common + QStringList{"-|Batch Rename (3 items)...", "Stage in Cleanup Basket", "Move to Trash"};
    // Locking and relocating are offered for the single folder above but not for three nodes.
    EXPECT_EQ(titles({one, two, three}), forThree);
    EXPECT_EQ(titles({two}).first(), "Refresh Selection");
    // One folder among the selected nodes is enough to bring the zoom item back.
    EXPECT_EQ(titles({folder, two}).first(), "Zoom Visualization Here");
    EXPECT_TRUE(titles({two, three}, true).contains("Evict Local Cloud Copy (Free Up Space)"));
    EXPECT_TRUE(titles({}).isEmpty());
    model->toggleUserProtectedPath("/menu/folder");
    EXPECT_TRUE(titles({folder}).contains("Unlock Sacred Folder"));
}

TEST_F(TargetFixture, CopiedPathsAndTheTerminalsFolder) {
    // Paths come in capture order, not tree order, with a newline between them and none at the
    // end.
    EXPECT_EQ(copiedPathsText(captureNodeTarget(tree, {two, one})), "/menu/two.txt\n/menu/folder/one.txt");
    // A folder's path gains a trailing slash, while a file's path is passed on unchanged.
    EXPECT_EQ(terminalArgument(*tree, folder, "/menu/folder"), "/menu/folder/");
    EXPECT_EQ(terminalArgument(*tree, one, "/menu/folder/one.txt"), "/menu/folder/one.txt");
}

TEST_F(TargetFixture, ATargetOutlivesNeitherItsTreeNorItsNodesPath) {
    const ExplorerNodeTarget target = captureNodeTarget(tree, {one, two});
    EXPECT_TRUE(isNodeTargetCurrent(*model, target));
    // Renamed: the id names another path now.
    tree->renameNode(two, "renamed.txt");
    // Only one of the two nodes was renamed, and that already invalidates the whole target.
    EXPECT_FALSE(isNodeTargetCurrent(*model, target));
    // Removed.
    const ExplorerNodeTarget single = captureNodeTarget(tree, {one});
    tree->removeNodes({one});
    EXPECT_FALSE(isNodeTargetCurrent(*model, single));
    // A new tree with the same paths: the ids belong to the old one.
    const ExplorerNodeTarget ofOld = captureNodeTarget(tree, {three});
    TreeBuilder again("/menu");
    again.file(0, "three.txt", 30);
    install(again.finish());
    EXPECT_FALSE(isNodeTargetCurrent(*model, ofOld));
}

} // namespace
