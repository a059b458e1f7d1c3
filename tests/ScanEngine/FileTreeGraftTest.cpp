// Putting a fresh scan of one path into a finished tree: the tree afterwards
// reads like a tree finalised whole with the new contents at that path, for
// a link leaf that became a folder again, a folder that shrank and a file
// that grew, with hard links inside and outside the grafted part, also links
// made or removed since the tree was scanned. Removals and relocations to a
// link leave a tree that reads like one finalised whole without what left.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "TestSupport.h"

using namespace duvi;

namespace duvi {
// Names each figure when two summaries differ.
void PrintTo(const ScanSummary& s, std::ostream* out) {
    *out << "{files " << s.totalFiles << ", folders " << s.totalDirectories << ", logical " << s.totalLogicalBytes
         << ", physical " << s.totalPhysicalBytes << ", reclaimable " << s.totalReclaimableBytes << ", shared clone "
         << s.sharedCloneBytes << ", clone overhead " << s.duplicateCloneOverheadBytes << ", hard-link saving "
         << s.hardlinkDeduplicatedBytes << ", sparse saving " << s.sparseSavedBytes << ", dataless "
         << s.datalessLogicalBytes << ", denied " << s.permissionDeniedCount << ", unreadable " << s.readFailureCount
         << "}";
}
} // namespace duvi

namespace {

constexpr std::int64_t MB = 1'000'000;

/// One entry below the grafted item; "" is the item itself. A negative size makes a folder.
struct Entry {
    std::string path;
    std::int64_t bytes = -1;
    std::uint64_t fileID = 0;
    std::uint16_t links = 1;
    std::uint32_t device = 0;
    NodeFlags flags{};
    /// A file's allocated bytes when they differ from its size (sparse, dataless).
    std::int64_t allocated = -1;
    /// The errno of a failure to read the entry; 0 when it was read.
    int readError = 0;
};
using Content = std::vector<Entry>;

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Appends `content` as `name` below `parent`; parents come before their children.
NodeID addItem(FileTreeArena& arena, NodeID parent, const std::string& name, const Content& content) {
    std::map<std::string, NodeID> ids;
    for (const Entry& entry : content) {
        const bool isFolder = entry.bytes < 0;
        const std::string own = entry.path.empty() ? name : nameOf(entry.path);
        const NodeID above = entry.path.empty() ? parent : ids.at(parentOf(entry.path));
        const std::int64_t allocated = isFolder ? 4096 : entry.allocated >= 0 ? entry.allocated : entry.bytes;
        NewNode node{.parentID = above, .name = own,
                     .flags = (isFolder ? NodeFlags::isDirectory : NodeFlags{}) | entry.flags,
                     .logicalSize = isFolder ? 0 : entry.bytes, .physicalSize = allocated,
                     .reclaimableSize = isFolder ? 0 : entry.bytes, .fileID = entry.fileID, .device = entry.device,
                     .linkCount = entry.links};
        ids[entry.path] = arena.appendNode(node);
        arena.recordReadFailure(ids[entry.path], entry.readError);
    }
    return ids.at("");
}

/// /data with top/{stays, link44, <item>} and other/{big, link42, solo},
/// solo (file 46) having `soloLinks` links (none: no solo). Before finalisation `other`
/// heads the root's chain and `item` heads top's, so a link in other/
/// carries its bytes before one in the item, and one in the item before
/// top/link44.
std::unique_ptr<FileTreeArena> baseTree(const Content& item, std::uint16_t soloLinks = 1) {
    auto arena = std::make_unique<FileTreeArena>("/data", 16);
    arena->appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
    const NodeID top = addItem(*arena, FileTreeArena::rootID, "top", {{""}, {"stays", 5}, {"link44", MB, 44, 2}});
    Content other{{""}, {"big", 4 * MB}, {"link42", MB, 42, 2}};
    if (soloLinks > 0) other.push_back({"solo", 2 * MB, 46, soloLinks});
    addItem(*arena, FileTreeArena::rootID, "other", other);
    if (!item.empty()) addItem(*arena, top, "item", item);
    arena->finalizeHierarchy();
    return arena;
}

/// The finalised tree of the item alone, as a scan of its path makes it.
std::unique_ptr<FileTreeArena> scanOf(const Content& item) {
    auto arena = std::make_unique<FileTreeArena>("/data/top/item", 16);
    addItem(*arena, noNode, "item", item);
    arena->finalizeHierarchy();
    return arena;
}

/// The finalised tree /data holding `whole`, whose "" entry is /data itself.
std::unique_ptr<FileTreeArena> treeOf(const Content& whole) {
    auto arena = std::make_unique<FileTreeArena>("/data", 16);
    addItem(*arena, noNode, "data", whole);
    arena->finalizeHierarchy();
    return arena;
}

/// Every live node of `expected`, found by path in `actual`, has the same
/// figures and its children in the same order.
void expectSameTree(const FileTreeArena& actual, const FileTreeArena& expected) {
    EXPECT_EQ(actual.summary(), expected.summary());
    std::vector<NodeID> stack{FileTreeArena::rootID};
    while (!stack.empty()) {
        const NodeID id = stack.back();
        stack.pop_back();
        const std::string path = expected.fullPath(id);
        SCOPED_TRACE(path);
        const std::optional<NodeID> found = actual.nodeIDForPath(path);
        ASSERT_TRUE(found);
        const FileNode& a = actual.node(*found);
        const FileNode& e = expected.node(id);
        EXPECT_EQ(a.isDirectory(), e.isDirectory());
        EXPECT_EQ(a.logicalSize, e.logicalSize);
        EXPECT_EQ(a.physicalSize, e.physicalSize);
        EXPECT_EQ(a.reclaimableSize, e.reclaimableSize);
        EXPECT_EQ(a.descendantFileCount, e.descendantFileCount);
        EXPECT_EQ(a.descendantDirCount, e.descendantDirCount);
        EXPECT_EQ(a.flags.contains(NodeFlags::isDedupedHardlink), e.flags.contains(NodeFlags::isDedupedHardlink));
        EXPECT_EQ(actual.kindRegistry().info(a.kindID).displayName, expected.kindRegistry().info(e.kindID).displayName);
        std::vector<std::string> actualNames, expectedNames;
        for (const NodeID c : actual.children(*found, true)) actualNames.push_back(actual.name(c));
        for (const NodeID c : expected.children(id, true)) {
            expectedNames.push_back(expected.name(c));
            stack.push_back(c);
        }
        EXPECT_EQ(actualNames, expectedNames);
        for (const NodeID c : actual.children(*found, true)) EXPECT_TRUE(actual.isDescendant(c, *found));
    }
    // A file the tree holds once carries its bytes whatever link count it
    // last read for it (a graft cannot see that a link elsewhere went), so
    // only the files it holds more than once are compared.
    const auto repeated = [](const FileTreeArena& tree) {
        std::map<std::pair<std::uint32_t, std::uint64_t>, std::int64_t> files;
        for (const auto& [file, count] : tree.hardlinkOccurrences()) {
            if (count >= 2) files[{file.device, file.fileID}] = count;
        }
        return files;
    };
    EXPECT_EQ(repeated(actual), repeated(expected));
}

} // namespace

TEST(FileTreeGraft, AGraftedScanReadsLikeATreeFinalisedWhole) {
    struct Case {
        std::string name;
        Content before;
        bool relocatedFirst = false;
        Content after;
        // The links of other/solo before the change and after it.
        std::uint16_t soloLinksBefore = 1, soloLinksAfter = 1;
    };
    const Entry soloLink{"solo-link", 2 * MB, 46, 2};
    const std::vector<Case> cases{
        // Moved back from another drive: the link leaf becomes the folder,
        // and its link to other/link42 adds no bytes a second time.
        {"restored folder",
         {{""}, {"old.bin", 2 * MB}},
         true,
         {{""}, {"sub"}, {"sub/b.mp4", 2 * MB}, {"sub/c.txt", MB / 2}, {"link42", MB, 42, 2}, {"d.jpg", 3}}},
        // A tool pruned its store: what it deleted goes, and the bytes of a
        // hard-linked file whose carrier went pass to its other link.
        {"pruned folder",
         {{""}, {"gone"}, {"gone/1.bin", 30 * MB}, {"gone/2.bin", 20 * MB}, {"keep.bin", MB}, {"link44", MB, 44, 2}},
         false,
         {{""}, {"keep.bin", MB}}},
        // A file grown past its sibling takes its place before it.
        {"grown file", {{"", 3}}, false, {{"", 3 * MB}}},
        // A folder replaced by a file, and an empty folder.
        {"folder to file", {{""}, {"x", 7}}, false, {{"", 9}}},
        {"empty folder", {{"", 9}}, false, {{""}}},
        // A link made in the folder since the scan to other/solo, which the
        // tree read with one link: its bytes count once, carried by solo.
        {"new link to an outside file", {{""}, {"a", 5}}, false, {{""}, {"a", 5}, soloLink}, 1, 2},
        {"new link grafted as the item itself", {{"", 5}}, false, {{"", 2 * MB, 46, 2}}, 1, 2},
        // The same inode on another device is another file.
        {"new link on another device", {{""}, {"a", 5}}, false, {{""}, {"a", 5}, {"solo-link", 2 * MB, 46, 2, 9}}},
        // The folder's link to solo went: solo carries the bytes alone.
        {"removed link", {{""}, {"a", 5}, soloLink}, false, {{""}, {"a", 5}}, 2, 1},
        {"unchanged link", {{""}, {"a", 5}, soloLink}, false, {{""}, {"a", 5}, soloLink}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = baseTree(c.before, c.soloLinksBefore);
        const NodeID item = *tree->nodeIDForPath("/data/top/item");
        if (c.relocatedFirst) tree->markNodeRelocatedAsSymlink(item);
        const auto revision = tree->revision();
        ASSERT_TRUE(tree->graftScannedTree(item, *scanOf(c.after)));
        EXPECT_GT(tree->revision(), revision);
        EXPECT_EQ(tree->nodeIDForPath("/data/top/item"), item);
        expectSameTree(*tree, *baseTree(c.after, c.soloLinksAfter));
    }
}

// An item copied, moved or made in a folder where the tree held nothing
// joins it as a new child: the tree reads like one finalised whole with the
// item there, a hard link of a file the tree holds adding no bytes again.
TEST(FileTreeGraft, AScanGraftedBelowAFolderReadsLikeATreeFinalisedWithTheItem) {
    struct Case {
        std::string name;
        Content item;
        // The links of other/solo before and after.
        std::uint16_t soloLinksBefore = 1, soloLinksAfter = 1;
    };
    const std::vector<Case> cases{
        {"folder", {{""}, {"sub"}, {"sub/b.mp4", 2 * MB}, {"sub/c.txt", MB / 2}, {"d.jpg", 3}}},
        {"file", {{"", 3 * MB}}},
        {"empty folder", {{""}}},
        {"link moved in, its other link in the tree", {{"", 2 * MB, 46, 2}}, 2, 2},
        {"link made since the scan to a file the tree read with one", {{""}, {"solo-link", 2 * MB, 46, 2}}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = baseTree({}, c.soloLinksBefore);
        const auto revision = tree->revision();
        const NodeID id = tree->graftScannedTreeBelow(*tree->nodeIDForPath("/data/top"), *scanOf(c.item));
        ASSERT_NE(id, noNode);
        EXPECT_GT(tree->revision(), revision);
        EXPECT_EQ(tree->nodeIDForPath("/data/top/item"), id);
        expectSameTree(*tree, *baseTree(c.item, c.soloLinksAfter));
    }
}

// Removing nodes, or leaving a link in a folder's place, settles every figure
// of the tree as a finalisation of what stays would: the hard-link saving of
// a link that leaves and of one that takes over a leaving link's bytes, the
// node-by-node counts of the summary, and the order of every folder whose
// size changed, up to the root.
TEST(FileTreeRemoval, WhatLeavesLeavesATreeLikeOneFinalisedWithoutIt) {
    struct Case {
        std::string name;
        Content whole;
        std::vector<std::string> paths; // below /data
        bool relocated = false;         // the one path becomes a link leaf instead of leaving
    };
    // Appended last, other/ heads the root's chain before finalisation: its
    // link42 carries the bytes, the one below top/ is the repeated one.
    const Content linkedTwice{{""},          {"top"},           {"top/fill", 2 * MB},       {"top/inner"},
                              {"top/inner/x", 3 * MB / 2},      {"top/inner/link42", MB, 42, 2},
                              {"other"},     {"other/big", 4 * MB}, {"other/link42", MB, 42, 2}};
    const Content unusual{{""},
                          {"top"},
                          {"top/keep", MB},
                          {"top/odd"},
                          {.path = "top/odd/denied", .flags = NodeFlags::permissionDenied},
                          {.path = "top/odd/unlisted", .readError = EIO},
                          {.path = "top/odd/unreadable", .bytes = 300, .readError = EIO},
                          {.path = "top/odd/sparse", .bytes = 8 * MB, .flags = NodeFlags::isSparse, .allocated = 2 * MB},
                          {.path = "top/odd/dataless", .bytes = 6 * MB, .flags = NodeFlags::isDataless, .allocated = 0},
                          {"other"},
                          {"other/big", 5 * MB / 2}};
    // Here top/ is appended last: the link below top/moved carries the bytes.
    const Content movedLink{{""},
                            {"other"},
                            {"other/big", 2 * MB},
                            {"other/link42", MB, 42, 2},
                            {"top"},
                            {"top/stays", 5},
                            {"top/moved"},
                            {"top/moved/a", 3 * MB},
                            {"top/moved/link42", MB, 42, 2},
                            {.path = "top/moved/sparse", .bytes = 4 * MB, .flags = NodeFlags::isSparse, .allocated = MB}};
    const std::vector<Case> cases{
        {"the repeated link", linkedTwice, {"top/inner/link42"}},
        // Its other link takes the bytes over: top/inner grows past top/fill,
        // and top/ past other/.
        {"the link that carries the bytes", linkedTwice, {"other/link42"}},
        // top/ falls behind other/.
        {"a folder of denied, unreadable, sparse and dataless entries", unusual, {"top/odd"}},
        {"several at once", unusual, {"top/odd/sparse", "top/odd/denied", "top/odd/unlisted", "other/big"}},
        // other/link42 takes the bytes over, and other/ moves before top/.
        {"a folder relocated to a link", movedLink, {"top/moved"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = treeOf(c.whole);
        std::vector<NodeID> ids;
        for (const std::string& path : c.paths) {
            const std::optional<NodeID> id = tree->nodeIDForPath("/data/" + path);
            ASSERT_TRUE(id) << path;
            ids.push_back(*id);
        }
        const auto revision = tree->revision();
        if (c.relocated) {
            tree->markNodeRelocatedAsSymlink(ids.front());
        } else if (ids.size() == 1) {
            tree->removeNode(ids.front());
        } else {
            tree->removeNodes(ids);
        }
        EXPECT_GT(tree->revision(), revision);
        Content rest;
        for (const Entry& entry : c.whole) {
            const auto left = [&](const std::string& path) {
                return entry.path == path || entry.path.starts_with(path + "/");
            };
            if (std::none_of(c.paths.begin(), c.paths.end(), left)) {
                rest.push_back(entry);
            } else if (c.relocated && entry.path == c.paths.front()) {
                rest.push_back({.path = entry.path, .bytes = 0, .flags = NodeFlags::isSymlink});
            }
        }
        expectSameTree(*tree, *treeOf(rest));
    }
}

// On disk, where the scanner reads the devices: a graft of item/ after each
// change to a link from it to other/solo gives a scan of the whole tree's totals.
TEST(FileTreeGraft, OnDiskAGraftAfterALinkChangeHasAWholeScansTotals) {
    const test::TempDir dir;
    dir.writeFileOfSize("other/solo", 300'000);
    dir.writeFileOfSize("item/a", 5'000);
    BulkDuviScanner::Options options;
    options.stayOnSingleVolume = true;
    const auto scan = [&](const std::string& path) { return BulkDuviScanner().scan(path, options); };
    const auto tree = scan(dir.path());
    const std::string solo = dir / "other/solo", link = dir / "item/solo-link";
    const std::pair<const char*, std::function<int()>> changes[] = {
        {"new link to an outside file", [&] { return ::link(solo.c_str(), link.c_str()); }},
        {"unchanged link", [] { return 0; }},
        {"removed link", [&] { return ::unlink(link.c_str()); }},
    };
    for (const auto& [change, act] : changes) {
        SCOPED_TRACE(change);
        ASSERT_EQ(act(), 0);
        ASSERT_TRUE(tree->graftScannedTree(*tree->nodeIDForPath(dir / "item"), *scan(dir / "item")));
        const ScanSummary whole = scan(dir.path())->summary();
        const ScanSummary& grafted = tree->summary();
        EXPECT_EQ(grafted.totalPhysicalBytes, whole.totalPhysicalBytes);
        EXPECT_EQ(grafted.hardlinkDeduplicatedBytes, whole.hardlinkDeduplicatedBytes);
        EXPECT_EQ(grafted.totalLogicalBytes, whole.totalLogicalBytes);
        EXPECT_EQ(grafted.totalFiles, whole.totalFiles);
    }
}

TEST(FileTreeGraft, AFileJoinedByAGraftedLinkHandsItsBytesToTheLinkWhenItGoes) {
    const Content withLink{{""}, {"a", 5}, {"solo-link", 2 * MB, 46, 2}};
    auto tree = baseTree({{""}, {"a", 5}});
    ASSERT_TRUE(tree->graftScannedTree(*tree->nodeIDForPath("/data/top/item"), *scanOf(withLink)));
    tree->removeNode(*tree->nodeIDForPath("/data/other/solo"));
    // The bytes stay on the disk through the link, which counts them now.
    const auto expected = baseTree(withLink, 0);
    const NodeID link = *tree->nodeIDForPath("/data/top/item/solo-link");
    EXPECT_FALSE(tree->node(link).flags.contains(NodeFlags::isDedupedHardlink));
    for (const std::string path : {"/data", "/data/top", "/data/top/item"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tree->node(*tree->nodeIDForPath(path)).physicalSize,
                  expected->node(*expected->nodeIDForPath(path)).physicalSize);
    }
    EXPECT_EQ(tree->summary().totalPhysicalBytes, expected->summary().totalPhysicalBytes);
}

TEST(FileTreeGraft, TheRootRemovedNodesFilesAndTakenNamesAreRefused) {
    auto tree = baseTree({{""}, {"a", 1}});
    const auto scanned = scanOf({{""}, {"b", 2}});
    const NodeID item = *tree->nodeIDForPath("/data/top/item");
    tree->removeNode(item);
    const ScanSummary summary = tree->summary();
    const std::size_t count = tree->nodeCount();
    EXPECT_FALSE(tree->graftScannedTree(FileTreeArena::rootID, *scanned));
    EXPECT_FALSE(tree->graftScannedTree(item, *scanned));
    // Below a removed folder, below a file, and beside a node of the same name.
    FileTreeArena stays("/data/top/stays", 4);
    addItem(stays, noNode, "stays", {{"", 7}});
    stays.finalizeHierarchy();
    EXPECT_EQ(tree->graftScannedTreeBelow(item, *scanned), noNode);
    EXPECT_EQ(tree->graftScannedTreeBelow(*tree->nodeIDForPath("/data/top/stays"), *scanned), noNode);
    EXPECT_EQ(tree->graftScannedTreeBelow(*tree->nodeIDForPath("/data/top"), stays), noNode);
    EXPECT_EQ(tree->summary(), summary);
    EXPECT_EQ(tree->nodeCount(), count);
}

TEST(FileTreeGraft, TheLiveMonitorsMarkOfTheNodeStays) {
    auto tree = baseTree({{""}, {"log.txt", 1}});
    const NodeID item = *tree->nodeIDForPath("/data/top/item");
    ASSERT_TRUE(tree->updateLiveGrowingFlags({"/data/top/item"}));
    ASSERT_TRUE(tree->graftScannedTree(item, *scanOf({{""}, {"log.txt", 5}})));
    EXPECT_TRUE(tree->node(item).flags.contains(NodeFlags::isGrowingLive));
    // The monitor's next report that nothing grows takes the mark away again.
    EXPECT_TRUE(tree->updateLiveGrowingFlags({}));
    EXPECT_FALSE(tree->node(item).flags.contains(NodeFlags::isGrowingLive));
}

// A reading of the disk made before an edit of its part is older than the
// tree there: `editedSince` names the paths at, below and above an edited
// node, and a node added since, and leaves the rest of the tree alone.
TEST(FileTreeEdits, AnEditCountsForThePathsAtBelowAndAboveIt) {
    struct Case {
        std::string name;
        std::function<void(FileTreeArena&)> edit;
        std::vector<std::string> edited, untouched;
    };
    const auto at = [](FileTreeArena& tree, const std::string& path) { return *tree.nodeIDForPath(path); };
    const std::vector<Case> cases{
        {"a file removed",
         [&](FileTreeArena& tree) { tree.removeNode(at(tree, "/data/top/item/a")); },
         {"/data/top/item", "/data/top/item/a", "/data/top", "/data"},
         {"/data/top/item/b", "/data/top/stays", "/data/other"}},
        {"files removed together",
         [&](FileTreeArena& tree) { tree.removeNodes({at(tree, "/data/top/item/a"), at(tree, "/data/other/big")}); },
         {"/data/top/item/a", "/data/other/big", "/data/other"},
         {"/data/top/item/b", "/data/other/link42", "/data/top/stays"}},
        {"a file renamed",
         [&](FileTreeArena& tree) { tree.renameNode(at(tree, "/data/other/big"), "huge"); },
         {"/data/other/big", "/data/other/huge", "/data/other"},
         {"/data/top/item", "/data/other/solo"}},
        {"a folder relocated behind a link",
         [&](FileTreeArena& tree) { tree.markNodeRelocatedAsSymlink(at(tree, "/data/top/item")); },
         {"/data/top/item", "/data/top/item/a", "/data/top"},
         {"/data/top/stays", "/data/other"}},
        {"a folder taking a newer scan",
         [&](FileTreeArena& tree) { ASSERT_TRUE(tree.graftScannedTree(at(tree, "/data/top/item"), *scanOf({{""}, {"a", 3}}))); },
         {"/data/top/item", "/data/top/item/a", "/data/top/item/b", "/data/top"},
         {"/data/top/stays", "/data/other/big"}},
        {"an item joining its folder",
         [&](FileTreeArena& tree) { ASSERT_NE(tree.graftScannedTreeBelow(at(tree, "/data/other"), *scanOf({{"", 7}})), noNode); },
         {"/data/other/item", "/data/other"},
         {"/data/other/big", "/data/top/item"}},
        {"marks only",
         [&](FileTreeArena& tree) {
             tree.setDuplicateNodeIDs({at(tree, "/data/top/item/a")});
             tree.updateLiveGrowingFlags({"/data/top/item"});
         },
         {},
         {"/data/top/item", "/data/top/item/a", "/data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = baseTree({{""}, {"a", 10}, {"b", 20}});
        const FileTreeArena::EditMark mark = tree->editMark();
        EXPECT_FALSE(tree->editedSince(mark, "/data/top/item"));
        c.edit(*tree);
        for (const std::string& path : c.edited) EXPECT_TRUE(tree->editedSince(mark, path)) << path;
        for (const std::string& path : c.untouched) EXPECT_FALSE(tree->editedSince(mark, path)) << path;
        // Taken after the edit, a mark sees none of it; another tree's mark sees everything changed.
        EXPECT_FALSE(tree->editedSince(tree->editMark(), "/data/top/item"));
        EXPECT_TRUE(tree->editedSince(baseTree({})->editMark(), "/data/other"));
    }
}
