/*
 * Tests which scanned nodes a cleanup basket accepts and how many bytes it says their removal
 * would free. The fixture's helpers append nodes to a tree; a test then calls finalizeHierarchy
 * and stages node ids, and the basket consults the shared protected-path store. computeImpact
 * looks at tree and store again when called, so changes made after staging count. Premises and
 * refusals are kept per staged id and must disappear together with it.
 */
#include <gtest/gtest.h>

#include "SafeOps/CleanupBasket.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

constexpr std::int64_t MB = 1'000'000;

class CleanupBasketTest : public ::testing::Test {
protected:
    NodeID dir(NodeID parent, std::string_view name) {
        return tree.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory, .linkCount = 1});
    }
    // Parent, name and both sizes in extra are overwritten. A reclaimable size or link count of
    // zero counts as not given and becomes the full size or 1, so a test sets them only when they
    // differ, as the clones with 100 reclaimable bytes do.
    NodeID file(NodeID parent, std::string_view name, std::int64_t size, NewNode extra = {}) {
        extra.parentID = parent;
        extra.name = name;
        extra.logicalSize = size;
        extra.physicalSize = size;
        if (extra.reclaimableSize == 0) extra.reclaimableSize = size;
        if (extra.linkCount == 0) extra.linkCount = 1;
        return tree.appendNode(extra);
    }

    // Members are built from top to bottom: store and tree take their paths from home, and basket
    // takes the store. Reordering them would use an object before it exists.
    test::IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    FileTreeArena tree{home.root() / "scan", 64};
    NodeID root = tree.appendNode(NewNode{.name = "scan", .flags = NodeFlags::isDirectory});
    CleanupBasket basket{store};
};

} // namespace

TEST_F(CleanupBasketTest, StagingKeepsOnlyIndependentUnprotectedItems) {
    const NodeID a = dir(root, "A");
    const NodeID b = file(a, "b.txt", 10);
    const NodeID c = file(a, "c.txt", 10);
    const NodeID other = dir(root, "Other");
    const NodeID taxes = dir(other, "Taxes");
    const NodeID receipt = file(taxes, "receipt.pdf", 10);
    const NodeID gone = file(root, "gone", 10);
    tree.finalizeHierarchy();
    // The id of a removed node stays usable as an argument, and the basket has to refuse it, just
    // like 12345, which was never handed out.
    tree.removeNode(gone);
    ASSERT_TRUE(store.add(tree.fullPath(taxes)));

    EXPECT_FALSE(basket.add(FileTreeArena::rootID, tree));
    EXPECT_FALSE(basket.add(gone, tree));
    EXPECT_FALSE(basket.add(12345, tree));
    // Protection works in both directions: a file below the protected folder is refused, and so is
    // a folder above it, since removing that would take the protected one along.
    EXPECT_FALSE(basket.add(receipt, tree));
    EXPECT_FALSE(basket.add(other, tree)) << "a folder containing a Sacred Folder was staged";

    EXPECT_TRUE(basket.add(b, tree));
    // Staging the parent replaces the child staged before it, so that no bytes are counted twice.
    // After that, c cannot be added, because it is already covered.
    EXPECT_TRUE(basket.add(a, tree));
    EXPECT_EQ(basket.stagedNodeIDs(), std::unordered_set<NodeID>{a});
    EXPECT_FALSE(basket.add(c, tree));
    EXPECT_TRUE(basket.containsOrCovered(c, tree));

    // The child absorbed earlier does not come back when its folder is unstaged.
    basket.remove(a);
    EXPECT_TRUE(basket.stagedNodeIDs().empty());
    EXPECT_FALSE(basket.containsOrCovered(b, tree));

    basket.addMany({b, c}, tree);
    tree.removeNode(c);
    // Removing a node from the tree leaves its id in the basket until this call, so it has to
    // follow removals.
    basket.pruneRemoved(tree);
    EXPECT_EQ(basket.stagedNodeIDs(), std::unordered_set<NodeID>{b});
}

TEST_F(CleanupBasketTest, HardLinksAndClonesFreeSharedBytesOnlyWhenAllGo) {
    const NodeID links = dir(root, "links");
    const NodeID link1 = file(links, "one", MB, {.fileID = 77, .linkCount = 2});
    const NodeID link2 = file(links, "two", MB, {.fileID = 77, .linkCount = 2});
    // Three links are recorded but the tree holds just one of them, so staging this node can never
    // account for the other two.
    const NodeID partial = file(root, "three-links", MB, {.fileID = 88, .linkCount = 3});
    // Each clone has 100 bytes of its own; the remaining 999,900 of its 1,000,000 are shared by
    // the group of three.
    const NewNode clone{.reclaimableSize = 100, .cloneID = 5, .cloneRefCount = 3};
    const NodeID clone1 = file(root, "c1", MB, clone);
    const NodeID clone2 = file(root, "c2", MB, clone);
    const NodeID clone3 = file(root, "c3", MB, clone);
    tree.finalizeHierarchy();
    const std::int64_t cloneShared = tree.cloneGroupSharedSize().at(5);
    ASSERT_EQ(cloneShared, MB - 100);

    ASSERT_TRUE(basket.add(link1, tree));
    // The second link still holds the data, so removing the first alone frees nothing.
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, 0);
    ASSERT_TRUE(basket.add(link2, tree));
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, MB);
    basket.clear();
    ASSERT_TRUE(basket.add(links, tree));
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, MB) << "the folder frees the linked file once";

    basket.clear();
    ASSERT_TRUE(basket.add(partial, tree));
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, 0) << "a link outside the tree keeps the bytes";

    basket.clear();
    basket.addMany({clone1, clone2}, tree);
    // Two clones give back their own 100 bytes each; the shared part stays in use by the third.
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, 200);
    basket.add(clone3, tree);
    const CleanupBasketImpact all = basket.computeImpact(tree);
    // With the last clone staged, the shared bytes are added once: 300 + 999,900 = 1,000,200. The
    // physical total still counts each file in full, 3,000,000.
    EXPECT_EQ(all.netReclaimableBytes, 300 + cloneShared);
    EXPECT_EQ(all.effectiveItemCount, 3);
    EXPECT_EQ(all.totalPhysicalBytes, 3 * MB);
}

// Equal inode numbers on two devices are two files: staging both links of
// the pair on one device frees its bytes, whatever the other device holds.
TEST_F(CleanupBasketTest, HardLinksOnAnotherDeviceDoNotHoldBytes) {
    const NodeID here = dir(root, "here");
    const NodeID there = dir(root, "there");
    // The four files share inode number 77. Grouped by that number alone, they would look like one
    // file with four names, and the two links staged here would not seem to be the full set.
    file(here, "one", MB, {.fileID = 77, .device = 0x801, .linkCount = 2});
    file(here, "two", MB, {.fileID = 77, .device = 0x801, .linkCount = 2});
    const NodeID away = file(there, "one", 2 * MB, {.fileID = 77, .device = 0x802, .linkCount = 2});
    file(there, "two", 2 * MB, {.fileID = 77, .device = 0x802, .linkCount = 2});
    tree.finalizeHierarchy();

    ASSERT_TRUE(basket.add(here, tree));
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, MB);
    ASSERT_TRUE(basket.add(away, tree));
    EXPECT_EQ(basket.computeImpact(tree).netReclaimableBytes, MB) << "one of two links on the other device frees nothing";
}

TEST_F(CleanupBasketTest, ItemsProtectedAfterStagingAreBlocked) {
    const NodeID keep = file(root, "keep.bin", 5 * MB);
    const NodeID later = file(root, "later.bin", 7 * MB);
    tree.finalizeHierarchy();
    basket.addMany({keep, later}, tree);
    // Protecting the path after staging does not unstage the node. The impact leaves its 7 MB out
    // of each total and reports it as one blocked item.
    ASSERT_TRUE(store.add(tree.fullPath(later)));

    const CleanupBasketImpact impact = basket.computeImpact(tree);
    EXPECT_EQ(impact, (CleanupBasketImpact{.effectiveItemCount = 1,
                                           .totalLogicalBytes = 5 * MB,
                                           .totalPhysicalBytes = 5 * MB,
                                           .netReclaimableBytes = 5 * MB,
                                           .blockedProtectedCount = 1}));
}

// A premise belongs to its staged id: it leaves with it, and the user's own
// staging of the node outranks a finding's.
TEST_F(CleanupBasketTest, APremiseStaysWithItsStagedNodeOnly) {
    const NodeID downloads = dir(root, "Downloads");
    const NodeID empty = dir(downloads, "Empty");
    const NodeID copy = file(root, "copy.bin", 10);
    const NodeID link = file(root, "link", 0);
    tree.finalizeHierarchy();
    const FindingPremise unchanged = FindingPremise::unchangedFile(10, 1'600'000'000);
    // Turns a missing map entry into an empty optional, so that "staged without a premise" can be
    // compared directly.
    const auto premiseOf = [&](NodeID id) {
        const auto found = basket.premises().find(id);
        return found == basket.premises().end() ? std::nullopt : std::optional<FindingPremise>(found->second);
    };

    ASSERT_TRUE(basket.add(copy, tree, unchanged));
    ASSERT_TRUE(basket.add(empty, tree, FindingPremise::emptyFolder()));
    ASSERT_TRUE(basket.add(link, tree));
    EXPECT_EQ(premiseOf(copy), unchanged);
    EXPECT_EQ(premiseOf(empty), FindingPremise::emptyFolder());
    EXPECT_EQ(premiseOf(link), std::nullopt);

    // A newer finding replaces the premise and the refusal; the user's own staging drops both.
    basket.noteRefusal(copy, "'copy.bin' changed since it was found: it was not moved to the Trash.");
    ASSERT_NE(basket.refusal(copy), nullptr);
    // The result is false because the node is already staged, yet the call still takes effect: it
    // swaps the premise and clears the refusal.
    EXPECT_FALSE(basket.add(copy, tree, FindingPremise::unchangedFile(11, 1'600'000'001)));
    EXPECT_EQ(premiseOf(copy), FindingPremise::unchangedFile(11, 1'600'000'001));
    EXPECT_EQ(basket.refusal(copy), nullptr);
    basket.noteRefusal(copy, "refused");
    EXPECT_FALSE(basket.add(copy, tree));
    EXPECT_EQ(premiseOf(copy), std::nullopt);
    EXPECT_EQ(basket.refusal(copy), nullptr);
    // A finding adds no premise to what the user staged.
    EXPECT_FALSE(basket.add(link, tree, FindingPremise::brokenLink()));
    EXPECT_EQ(premiseOf(link), std::nullopt);

    // A folder staged over it, a removal and a prune take the premise along.
    basket.noteRefusal(empty, "refused");
    // Staging the parent absorbs the empty folder's id, and its premise and refusal go with it, as
    // neither may outlive the staging.
    ASSERT_TRUE(basket.add(downloads, tree));
    EXPECT_EQ(premiseOf(empty), std::nullopt);
    EXPECT_EQ(basket.refusal(empty), nullptr);
    basket.remove(downloads);
    ASSERT_TRUE(basket.add(empty, tree, FindingPremise::emptyFolder()));
    basket.remove(empty);
    EXPECT_TRUE(basket.premises().empty());
    ASSERT_TRUE(basket.add(empty, tree, FindingPremise::emptyFolder()));
    tree.removeNode(empty);
    basket.pruneRemoved(tree);
    EXPECT_TRUE(basket.premises().empty());
    // The id is no longer staged, so the refusal is dropped instead of being kept for a later
    // staging.
    basket.noteRefusal(empty, "not staged");
    EXPECT_TRUE(basket.refusals().empty());
}
