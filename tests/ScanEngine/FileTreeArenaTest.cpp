/*
 * Builds small and very large trees by hand in a FileTreeArena and checks the links, totals and
 * look-ups that come out. A test appends or claims nodes, parents before children, mostly then
 * calls finalizeHierarchy, and compares summaries, child order and intervals with values worked
 * out by hand or by a second, simpler computation. Node ids follow the order of appending, and
 * several tests compute ids from that, so inserting a node early in such a test shifts the later
 * ones. Other tests change a finalised tree by removal, relocation, eviction or renaming and
 * expect the ancestors' figures to follow without another finalisation.
 */
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>
#include <tuple>

#include "ScanEngine/FileTreeArena.h"

using namespace duvi;

namespace {

constexpr std::int64_t MB = 1'000'000;

// Builds small trees in memory the way the scanner fills them.
struct Tree {
    // The root is appended here, so it is node 0 in each test. Its name stays "data" whatever path
    // is passed: paths are built from the root path, which is why a tree on "/" reports "/" for
    // node 0.
    explicit Tree(std::string root = "/data") : arena(root, 16) {
        arena.appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
    }
    // Takes flags only. A test that needs times on a folder sets them on the node afterwards, or
    // appends the node itself.
    NodeID dir(NodeID parent, std::string_view name, NodeFlags extra = {}) {
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory | extra, .linkCount = 1});
    }
    // The parent, name and sizes given as arguments overwrite those in `extra`, so `extra` is for
    // the remaining fields: file id, device, flags, times. A link count left at 0 becomes 1, an
    // ordinary file; hard-link tests pass 2.
    NodeID file(NodeID parent, std::string_view name, std::int64_t logical, std::int64_t physical, NewNode extra = {}) {
        extra.parentID = parent;
        extra.name = name;
        extra.logicalSize = logical;
        extra.physicalSize = physical;
        if (extra.linkCount == 0) extra.linkCount = 1;
        return arena.appendNode(extra);
    }
    // Passing true also lists what is inside a package, which children() otherwise hides. The
    // names come in chain order, so after finalisation they show the sorting.
    std::vector<std::string> childNames(NodeID id) {
        std::vector<std::string> out;
        for (const NodeID c : arena.children(id, true)) out.push_back(arena.name(c));
        return out;
    }
    FileTreeArena arena;
};

} // namespace

TEST(FileTreeArena, AppendBuildsReversedChainsAndPaths) {
    Tree t("/");
    const NodeID users = t.dir(0, "Users");
    const NodeID a = t.file(users, "a", 1, 1);
    const NodeID b = t.file(users, "b", 1, 1);
    // Each append puts the new node at the head of its parent's chain, so before finalisation the
    // children read newest first.
    EXPECT_EQ(t.arena.children(users, false), (std::vector<NodeID>{b, a}));
    EXPECT_EQ(t.arena.fullPath(users), "/Users");
    EXPECT_EQ(t.arena.fullPath(a), "/Users/a");
    EXPECT_EQ(t.arena.fullPath(0), "/");
    // An id beyond the last node gives the root path instead of failing.
    EXPECT_EQ(t.arena.fullPath(12345), "/");
    EXPECT_EQ(t.arena.relativePath(a), "Users/a");
    EXPECT_EQ(t.arena.ancestors(a), (std::vector<NodeID>{0, users, a}));
    EXPECT_EQ(t.arena.ancestors(0), std::vector<NodeID>{0});
    EXPECT_TRUE(t.arena.ancestors(noNode).empty());
    // An id counts as its own descendant even when no such node exists and no intervals have been
    // computed yet.
    EXPECT_TRUE(t.arena.isDescendant(777, 777));

    // The root path is normalised on construction: "." is dropped and "b/.." cancels out, with the
    // trailing slash, leaving "/a".
    Tree other("/a/./b/../");
    EXPECT_EQ(other.arena.rootPath(), "/a");
    EXPECT_EQ(other.arena.fullPath(other.dir(0, "Users")), "/a/Users");
}

TEST(FileTreeArena, StopsAppendingAtTheLastRealID) {
    // No reservation is asked for, and the root goes in before the array grows, so that node 0 is
    // a real folder for the later appends to hang from.
    FileTreeArena arena("/x", 0);
    arena.appendNode(NewNode{.name = "root", .flags = NodeFlags::isDirectory});
    // Grow the array to its limit without touching the memory: untouched pages stay virtual.
    try {
        // This leaves ids 0 to maxRealNodeID - 1 in use, so exactly one more id can be given out.
        arena.nodes().resize(maxRealNodeID);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "this machine refuses a 480 GB virtual reservation";
    }
    EXPECT_EQ(arena.appendNode(NewNode{.parentID = 0, .name = "last"}), maxRealNodeID);
    // A refused append must change nothing: the count stays at maxRealNodeID + 1 and the root's
    // chain still starts with "last", as the two checks below confirm.
    EXPECT_EQ(arena.appendNode(NewNode{.parentID = 0, .name = "one too many"}), noNode);
    EXPECT_EQ(arena.nodeCount(), std::size_t{maxRealNodeID} + 1);
    EXPECT_EQ(arena.node(0).firstChildID, maxRealNodeID);
}

// Claimed ranges are filled later (by the scanner, outside its lock); the
// result must be the tree that appending the same nodes would build.
TEST(FileTreeArena, ClaimedNodesBuildTheSameTreeAsAppends) {
    Tree appended;
    FileTreeArena claimed("/data", 1); // tiny reservation: the claims must grow it
    claimed.appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
    const std::vector<std::string> names{"a.txt", "sub", "b"};
    // The entries have logical sizes 1, 11 and 21 and the same physical size, so the sorting has
    // to fall back on the logical size. Only the middle entry is a folder, and the next round goes
    // into it.
    const auto entry = [&](NodeID parent, std::size_t i) {
        return NewNode{.parentID = parent, .name = names[i], .flags = i == 1 ? NodeFlags::isDirectory : NodeFlags{},
                       .logicalSize = static_cast<std::int64_t>(10 * i + 1), .physicalSize = 4096, .linkCount = 1};
    };
    // Claims ids and name bytes for all three entries in one step, then fills them one by one. The
    // names need 5 + 3 + 1 = 9 bytes and start at offsets 0, 5 and 8 from the range's nameOffset.
    const auto claimAll = [&](NodeID parent) {
        std::size_t nameBytes = 0;
        for (const std::string& n : names) nameBytes += n.size();
        const FileTreeArena::ClaimedRange range = claimed.claimNodes(names.size(), nameBytes);
        EXPECT_EQ(range.count, names.size());
        EXPECT_TRUE(range.namesStored);
        std::uint32_t offset = range.nameOffset;
        for (std::size_t i = 0; i < names.size(); ++i) {
            claimed.fillClaimedNode(range, range.firstID + static_cast<NodeID>(i), entry(parent, i), offset, 0);
            // Must advance by exactly the length of the name just stored, or the next name would
            // overlap it or leave a gap and run past the claimed bytes.
            offset += static_cast<std::uint32_t>(names[i].size());
        }
        return range.firstID + 1; // "sub"
    };
    // Round r fills ids 3r + 1 to 3r + 3, and its folder is 3r + 2. The parent for round r is
    // therefore the folder of the round before, 3(r - 1) + 2 = 3r - 1; round 1 goes into node 2
    // and returns 5. The result is a chain of 3000 nested folders.
    for (int round = 0; round < 3000; ++round) {
        const NodeID parent = round == 0 ? 0 : static_cast<NodeID>(3 * round - 1);
        for (std::size_t i = 0; i < names.size(); ++i) appended.arena.appendNode(entry(parent, i), 0);
        EXPECT_EQ(claimAll(parent), static_cast<NodeID>(3 * round + 2));
    }
    appended.arena.finalizeHierarchy();
    claimed.finalizeHierarchy();
    // Both trees gave out ids in the same order, so nodes can be compared id by id, links
    // included. The count has to match first, since the loop indexes both trees.
    ASSERT_EQ(claimed.nodeCount(), appended.arena.nodeCount());
    for (NodeID id = 0; id < claimed.nodeCount(); ++id) {
        const FileNode& x = claimed.node(id);
        const FileNode& y = appended.arena.node(id);
        ASSERT_EQ(claimed.rawName(id), appended.arena.rawName(id)) << id;
        ASSERT_EQ(std::tie(x.parentID, x.firstChildID, x.nextSiblingID, x.physicalSize, x.logicalSize),
                  std::tie(y.parentID, y.firstChildID, y.nextSiblingID, y.physicalSize, y.logicalSize))
            << id;
    }

    // Past the last real id a claim is cut short; a full name pool stores no names.
    FileTreeArena edge("/x", 0);
    edge.appendNode(NewNode{.name = "root", .flags = NodeFlags::isDirectory});
    try {
        // Ids 0 to maxRealNodeID - 2 are now in use, which leaves two.
        edge.nodes().resize(maxRealNodeID - 1);
        // Makes room for the last two ids as well, maxRealNodeID + 1 nodes in all, so that the
        // claim below fits in the capacity already there.
        edge.nodes().reserve(std::size_t{maxRealNodeID} + 1);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "this machine refuses a 480 GB virtual reservation";
    }
    // Only three bytes remain below 0xFFFFFFFF, so the eight name bytes of the next claim cannot
    // fit.
    edge.stringPool().setLogicalSizeForTesting(0xFFFFFFFFull - 3);
    const FileTreeArena::ClaimedRange range = edge.claimNodes(5, 8);
    EXPECT_EQ(range.firstID, maxRealNodeID - 1);
    // Five ids were asked for and two were left. The caller has to go by range.count, not by the
    // number it requested.
    EXPECT_EQ(range.count, 2u);
    EXPECT_FALSE(range.namesStored);
    // When namesStored is false, filling still links the node and sets its fields, but the name is
    // dropped and reads back as empty.
    edge.fillClaimedNode(range, range.firstID, NewNode{.parentID = 0, .name = "nameless"}, range.nameOffset, 0);
    EXPECT_EQ(edge.rawName(range.firstID), "");
    // With every id given out, a claim returns a count of 0; nothing may be filled from it.
    EXPECT_EQ(edge.claimNodes(1, 1).count, 0u);
}

// Two links to one file lie in different folders. Physical bytes are counted once and logical
// bytes for each link, which gives 1 MB and 2 MB at the root.
TEST(FileTreeArena, FinalizeCountsHardLinksOnce) {
    Tree t;
    const NodeID a = t.dir(0, "A");
    const NodeID b = t.dir(0, "B");
    const NodeID inA = t.file(a, "f", MB, MB, {.fileID = 42, .linkCount = 2});
    const NodeID inB = t.file(b, "f", MB, MB, {.fileID = 42, .linkCount = 2});
    t.arena.finalizeHierarchy();

    const FileNode& root = t.arena.node(0);
    EXPECT_EQ(root.physicalSize, MB);
    EXPECT_EQ(root.logicalSize, 2 * MB);
    EXPECT_EQ(t.arena.summary().hardlinkDeduplicatedBytes, MB);
    // Both links count as files, although only one carries bytes.
    EXPECT_EQ(t.arena.summary().totalFiles, 2);
    EXPECT_EQ(t.arena.summary().totalDirectories, 2);
    const bool aDeduped = t.arena.node(inA).flags.contains(NodeFlags::isDedupedHardlink);
    const bool bDeduped = t.arena.node(inB).flags.contains(NodeFlags::isDedupedHardlink);
    // Exactly one of the pair is marked. If both were, the bytes would vanish from the totals; if
    // neither, they would count twice.
    EXPECT_NE(aDeduped, bDeduped);
    // Before finalisation B (appended last) heads the root's chain, so its
    // subtree is rolled up first and its occurrence carries the bytes.
    EXPECT_TRUE(aDeduped);
    // No device was set, so the identity uses device 0.
    EXPECT_EQ(t.arena.hardlinkOccurrences().at(FileIdentity{0, 42}), 2);
    EXPECT_EQ(t.arena.hardlinkNodesByIdentity().at(FileIdentity{0, 42}), (std::vector<NodeID>{inA, inB}));

    // Removing the occurrence that carries the bytes hands them to the other one.
    const NodeID carrier = aDeduped ? inB : inA;
    const NodeID other = aDeduped ? inA : inB;
    const NodeID otherFolder = aDeduped ? a : b;
    // The total physical size stays at 1 MB because the remaining link takes over the bytes and
    // loses its mark, so they move from one folder to the other. Only the logical total falls,
    // from 2 MB to 1 MB.
    t.arena.removeNode(carrier);
    EXPECT_EQ(t.arena.node(0).physicalSize, MB);
    EXPECT_EQ(t.arena.summary().totalPhysicalBytes, MB);
    EXPECT_EQ(t.arena.summary().totalLogicalBytes, MB);
    EXPECT_EQ(t.arena.node(otherFolder).physicalSize, MB);
    EXPECT_FALSE(t.arena.node(other).flags.contains(NodeFlags::isDedupedHardlink));
    EXPECT_EQ(t.arena.hardlinkOccurrences().at(FileIdentity{0, 42}), 1);
}

// Inode numbers repeat across file systems: a linked pair on each of two
// devices with the same inode number is two files, each counted once, and a
// removal hands bytes only to an occurrence of the same file.
TEST(FileTreeArena, HardLinksAreOneFileOnlyOnOneDevice) {
    Tree t;
    const NodeID one = t.dir(0, "one");
    const NodeID two = t.dir(0, "two");
    const NodeID a1 = t.file(one, "a", MB, MB, {.fileID = 42, .device = 0x801, .linkCount = 2});
    const NodeID b1 = t.file(one, "b", MB, MB, {.fileID = 42, .device = 0x801, .linkCount = 2});
    // The second pair is filled through a claim, as the scanner fills nodes,
    // its devices handed over afterwards.
    const FileTreeArena::ClaimedRange range = t.arena.claimNodes(2, 2);
    // An assertion that stops the test, because the two fills below write to both claimed ids.
    ASSERT_EQ(range.count, 2u);
    t.arena.fillClaimedNode(range, range.firstID, {.parentID = two, .name = "a", .logicalSize = 3 * MB,
                                                   .physicalSize = 3 * MB, .fileID = 42, .linkCount = 2},
                            range.nameOffset, 0);
    // The first name, "a", takes one byte, so "b" starts one byte further on.
    t.arena.fillClaimedNode(range, range.firstID + 1, {.parentID = two, .name = "b", .logicalSize = 3 * MB,
                                                       .physicalSize = 3 * MB, .fileID = 42, .linkCount = 2},
                            range.nameOffset + 1, 0);
    // The device is half of the file's identity, so it has to be set before finalizeHierarchy
    // groups the links. Left at its default, this pair would not be found under device 0x802.
    t.arena.setDevice(range.firstID, 0x802);
    t.arena.setDevice(range.firstID + 1, 0x802);
    t.arena.finalizeHierarchy();

    // One pair brings 1 MB and the other 3 MB. The same 4 MB are saved, since each pair holds its
    // bytes twice. Matching on the inode number alone would merge all four nodes into one file.
    EXPECT_EQ(t.arena.node(0).physicalSize, 4 * MB);
    EXPECT_EQ(t.arena.node(one).physicalSize, MB);
    EXPECT_EQ(t.arena.node(two).physicalSize, 3 * MB);
    EXPECT_EQ(t.arena.summary().totalPhysicalBytes, 4 * MB);
    EXPECT_EQ(t.arena.summary().hardlinkDeduplicatedBytes, 4 * MB);
    EXPECT_EQ(t.arena.hardlinkOccurrences().at(FileIdentity{0x801, 42}), 2);
    EXPECT_EQ(t.arena.hardlinkOccurrences().at(FileIdentity{0x802, 42}), 2);
    EXPECT_EQ(t.arena.fileIdentity(a1), (FileIdentity{0x801, 42}));
    // The folder was given no device and reports 0.
    EXPECT_EQ(t.arena.device(one), 0u);

    // Both occurrences on the first device go: its bytes leave the totals,
    // and nothing is handed to the pair on the other device.
    t.arena.removeNodes({a1, b1});
    EXPECT_EQ(t.arena.node(0).physicalSize, 3 * MB);
    EXPECT_EQ(t.arena.summary().totalPhysicalBytes, 3 * MB);
    EXPECT_EQ(t.arena.node(two).physicalSize, 3 * MB);
    // When the last link is gone the entry itself is erased, not kept with a count of 0.
    EXPECT_EQ(t.arena.hardlinkOccurrences().count(FileIdentity{0x801, 42}), 0u);
    EXPECT_EQ(t.arena.hardlinkOccurrences().at(FileIdentity{0x802, 42}), 2);
}

TEST(FileTreeArena, RemovingTheDedupedOccurrenceKeepsPhysicalSizes) {
    Tree t;
    const NodeID a = t.dir(0, "A");
    const NodeID b = t.dir(0, "B");
    t.file(a, "f", MB, MB, {.fileID = 7, .linkCount = 2});
    t.file(b, "f", MB, MB, {.fileID = 7, .linkCount = 2});
    t.file(b, "zero-id", 5, 5, {.fileID = 0, .linkCount = 2}); // no file id: an ordinary file
    t.arena.finalizeHierarchy();
    // The linked pair counts once, and the five bytes of "zero-id" count in full despite its link
    // count of 2.
    EXPECT_EQ(t.arena.node(0).physicalSize, MB + 5);
    // Finds the marked link from the flags: A's only child if it has the mark, otherwise B's first
    // child. B is rolled up first because it was appended last, so A's link is the one expected to
    // have it.
    const NodeID deduped = t.arena.node(t.arena.node(a).firstChildID).flags.contains(NodeFlags::isDedupedHardlink)
                               ? t.arena.node(a).firstChildID
                               : t.arena.children(b, false).front();
    ASSERT_TRUE(t.arena.node(deduped).flags.contains(NodeFlags::isDedupedHardlink));
    const auto physicalBefore = std::make_pair(t.arena.node(a).physicalSize, t.arena.node(b).physicalSize);
    // The marked link adds no physical bytes, so both folders keep theirs. Its logical megabyte
    // does go, from 2 MB + 5 to MB + 5 at the root.
    t.arena.removeNode(deduped);
    EXPECT_EQ(std::make_pair(t.arena.node(a).physicalSize, t.arena.node(b).physicalSize), physicalBefore);
    EXPECT_EQ(t.arena.node(0).logicalSize, MB + 5);
}

TEST(FileTreeArena, OrdersChildrenLargestFirstAndNestsIntervals) {
    Tree t;
    const NodeID folder = t.dir(0, "F");
    t.file(folder, "p5l1", 1, 5);
    t.file(folder, "p9l2", 2, 9);
    t.file(folder, "p9l3", 3, 9);
    const NodeID sub = t.dir(folder, "sub");
    t.file(sub, "x", 1, 1);
    // Equal sizes keep their chain position: "tie2" was appended later, so it comes first in the chain.
    const NodeID ties = t.dir(0, "T");
    t.file(ties, "tie1", 4, 4);
    t.file(ties, "tie2", 4, 4);
    t.arena.finalizeHierarchy();

    // Children sort by physical size and then by logical size, both largest first: the two files
    // of 9 bytes are separated by 3 against 2, then come 5 and the folder's 1.
    EXPECT_EQ(t.childNames(folder), (std::vector<std::string>{"p9l3", "p9l2", "p5l1", "sub"}));
    EXPECT_EQ(t.childNames(ties), (std::vector<std::string>{"tie2", "tie1"}));

    const auto& in = t.arena.dfsIn();
    const auto& out = t.arena.dfsOut();
    ASSERT_EQ(in.size(), t.arena.nodeCount());
    // Numbering starts at 1, because 0 is the value of nodes that are not in the tree.
    EXPECT_EQ(in[0], 1u);
    for (NodeID id = 1; id < t.arena.nodeCount(); ++id) {
        const NodeID parent = t.arena.node(id).parentID;
        // A child starts strictly after its parent but may end together with it, as the last node
        // visited in a folder shares the folder's end. That is why only the first comparison is
        // strict.
        EXPECT_GT(in[id], in[parent]);
        EXPECT_LE(out[id], out[parent]);
        EXPECT_TRUE(t.arena.isDescendant(id, parent));
        EXPECT_FALSE(t.arena.isDescendant(parent, id));
    }
    // Siblings have separate intervals, so a node in one is not a descendant of the other.
    EXPECT_FALSE(t.arena.isDescendant(t.arena.children(ties, false).front(), folder));
    // The pre-order visits the last child of each chain first.
    EXPECT_EQ(in[t.arena.children(0, false).back()], 2u);
}

// Large trees are rolled up on several threads, one depth at a time. The
// result must equal a plain recursive walk over the parent links: sizes,
// counts, child order (ties keep chain order: later appends first) and
// intervals that nest and count every node.
TEST(FileTreeArena, LargeTreeFinalizesLikeARecursiveWalk) {
    Tree t;
    // The fixed seed makes the tree and the later removals the same on each run.
    std::mt19937 random(7);
    std::vector<NodeID> folders{0};
    for (int i = 0; i < 120'000; ++i) {
        // Mostly the newest folders, so the tree grows deep as well as wide.
        const std::size_t back = random() % 4 == 0 ? random() % folders.size() : random() % std::min<std::size_t>(folders.size(), 40);
        // `back` counts from the newest folder, 0 being the newest. One pick in four ranges over
        // all folders, the rest over the last 40.
        const NodeID parent = folders[folders.size() - 1 - back];
        if (random() % 6 == 0) {
            folders.push_back(t.dir(parent, "d" + std::to_string(i)));
        } else {
            // Physical sizes take only five values, 0 to 16384, and the logical size adds 0 or 1.
            // Equal keys are therefore common, and the order of ties gets tested.
            const std::int64_t size = static_cast<std::int64_t>(random() % 5) * 4096; // many ties
            t.file(parent, "f" + std::to_string(i), size + static_cast<std::int64_t>(random() % 2), size);
        }
    }
    FileTreeArena& a = t.arena;
    // Compares the finalised tree with a recursive walk over the live nodes
    // linked below the root, and the census with a count of all live nodes.
    // Equal children keep their chain order: newest first as scanned, and
    // their earlier order when finalised again.
    const auto expectLikeARecursiveWalk = [&a](bool asScanned) {
        a.finalizeHierarchy();
        const std::size_t count = a.nodeCount();
        std::vector<std::int64_t> logical(count), physical(count);
        std::vector<std::uint32_t> files(count), dirs(count);
        std::vector<std::vector<NodeID>> children(count);
        // Collects children from the parent links alone, without using the sibling chains that
        // finalisation rebuilds. Ids rise, so each list is in order of appending.
        for (NodeID id = 1; id < count; ++id) {
            if (!a.node(id).isRemoved && !a.node(a.node(id).parentID).isRemoved) children[a.node(id).parentID].push_back(id);
        }
        std::vector<char> live(count, 0);
        live[0] = 1;
        std::int64_t liveFiles = 0, liveFolders = 0;
        // A parent's id is lower than its children's, so one rising pass settles which nodes hang
        // from the root. A node that is not removed but lies below a removed folder is not live
        // here, yet it still enters the census of files and folders.
        for (NodeID id = 1; id < count; ++id) {
            live[id] = !a.node(id).isRemoved && live[a.node(id).parentID];
            if (!a.node(id).isRemoved) ++(a.node(id).isDirectory() ? liveFolders : liveFiles);
        }
        // Runs from the highest id down to 0, so a folder's children are summed before the folder
        // itself. The decrement sits in the condition so that node 0 is visited as well.
        for (NodeID id = static_cast<NodeID>(count); id-- > 0;) {
            if (!live[id]) {
                // Nodes outside the tree must have their interval start cleared, or isDescendant
                // could match them against old numbers.
                EXPECT_EQ(a.dfsIn()[id], 0u) << id;
                continue;
            }
            const FileNode& n = a.node(id);
            if (!n.isDirectory()) {
                logical[id] = n.logicalSize;
                physical[id] = n.physicalSize;
                continue;
            }
            for (const NodeID c : children[id]) {
                logical[id] += logical[c];
                physical[id] += physical[c];
                // A file counts as one; a folder passes on the files below it and, in the next
                // line, adds itself to the folders.
                files[id] += a.node(c).isDirectory() ? files[c] : 1;
                dirs[id] += a.node(c).isDirectory() ? dirs[c] + 1 : 0;
            }
            ASSERT_EQ(n.logicalSize, logical[id]) << id;
            ASSERT_EQ(n.physicalSize, physical[id]) << id;
            ASSERT_EQ(n.descendantFileCount, files[id]) << id;
            ASSERT_EQ(n.descendantDirCount, dirs[id]) << id;

            const std::vector<NodeID> ordered = a.children(id, true);
            ASSERT_EQ(ordered.size(), children[id].size()) << id;
            for (std::size_t k = 1; k < ordered.size(); ++k) {
                const FileNode& x = a.node(ordered[k - 1]);
                const FileNode& y = a.node(ordered[k]);
                const auto key = [](const FileNode& f) { return std::pair(f.physicalSize, f.logicalSize); };
                // Neighbours must fall in size or be equal. Equal ones follow falling ids only in
                // a freshly scanned tree, so that part is checked only when `asScanned` is true.
                ASSERT_TRUE(key(x) > key(y) || (key(x) == key(y) && (!asScanned || ordered[k - 1] > ordered[k]))) << id;
            }
            // The children's intervals tile the folder's, last child first.
            std::uint32_t next = a.dfsIn()[id] + 1;
            // The walk goes against the child order because the last child is numbered first. Each
            // child has to start right after the end of the one before, so gaps and overlaps both
            // fail.
            for (auto c = ordered.rbegin(); c != ordered.rend(); ++c) {
                ASSERT_EQ(a.dfsIn()[*c], next) << *c;
                next = a.dfsOut()[*c] + 1;
            }
            ASSERT_EQ(next, a.dfsOut()[id] + 1) << id;
        }
        // The root's interval is as long as the number of nodes reached from the root, itself
        // included.
        EXPECT_EQ(a.dfsOut()[0] - a.dfsIn()[0] + 1, 1 + files[0] + dirs[0]);
        EXPECT_EQ(a.summary().totalPhysicalBytes, physical[0]);
        // The census counts nodes that are not removed, including those the root no longer
        // reaches, while the bytes above count only what hangs from the root.
        EXPECT_EQ(a.summary().totalFiles, liveFiles);
        EXPECT_EQ(a.summary().totalDirectories, liveFolders);
    };
    {
        SCOPED_TRACE("as scanned");
        expectLikeARecursiveWalk(true);
    }
    // Adding 1 keeps the root out of the draw. The same node, or one whose folder has already
    // gone, can be drawn again, which also tests that such removals are harmless.
    for (int i = 0; i < 200; ++i) a.removeNode(1 + static_cast<NodeID>(random() % (a.nodeCount() - 1)));
    {
        SCOPED_TRACE("after removals");
        expectLikeARecursiveWalk(false);
    }
    // Nodes appended below a removed folder are live but not in the tree.
    NodeID removedFolder = 1;
    while (!(a.node(removedFolder).isRemoved && a.node(removedFolder).isDirectory())) ++removedFolder;
    // The search above relies on at least one folder having been removed, as it has no other end.
    // The three nodes added here raise the census by one folder and two files but must leave the
    // root's sizes alone.
    const NodeID orphan = t.dir(removedFolder, "orphan");
    t.file(orphan, "inside", 5, 4096);
    t.file(removedFolder, "beside", 7, 4096);
    {
        SCOPED_TRACE("with live nodes below a removed folder");
        expectLikeARecursiveWalk(false);
    }
}

TEST(FileTreeArena, FinalizeAccountsClonesSparseDatalessAndPackages) {
    Tree t;
    for (const char* name : {"c1", "c2", "c3"}) {
        // Three clones share one block of 10 bytes: 10 bytes are shared and the other two copies
        // make an overhead of 2 * 10 = 20.
        t.file(0, name, 10, 10, {.flags = NodeFlags::isSharedClone, .cloneID = 99});
    }
    t.file(0, "sparse", 100, 30, {.flags = NodeFlags::isSparse});
    // This one is sparse too, but its missing 500 bytes count as dataless and not as sparse
    // savings. Those stay at 100 - 30 = 70, from the file above.
    t.file(0, "gone", 500, 0, {.flags = NodeFlags::isSparse | NodeFlags::isDataless});
    const NodeID pkg = t.dir(0, "Thing.app", NodeFlags::isPackage);
    // The folder starts older than its content. A package takes over the newest time inside it,
    // 5000, while the plain folder below keeps its own 100.
    t.arena.node(pkg).modTime = 100;
    t.file(pkg, "inner", 1, 1, {.modTime = 5000});
    const NodeID plain = t.dir(0, "plain");
    t.arena.node(plain).modTime = 100;
    t.file(plain, "inner", 1, 1, {.modTime = 5000});
    t.arena.finalizeHierarchy();

    const ScanSummary& s = t.arena.summary();
    EXPECT_EQ(t.arena.cloneGroupOccurrences().at(99), 3);
    EXPECT_EQ(t.arena.cloneGroupSharedSize().at(99), 10);
    EXPECT_EQ(s.sharedCloneBytes, 10);
    EXPECT_EQ(s.duplicateCloneOverheadBytes, 20);
    EXPECT_EQ(s.sparseSavedBytes, 70);
    EXPECT_EQ(s.datalessLogicalBytes, 500);
    EXPECT_EQ(t.arena.node(pkg).modTime, 5000);
    EXPECT_EQ(t.arena.node(plain).modTime, 100);
    // Without the second argument a package looks like a single item with no children.
    EXPECT_TRUE(t.arena.children(pkg, false).empty());
    EXPECT_EQ(t.arena.children(pkg, true).size(), 1u);
}

// Removing clones leaves the clone figures a tree finalised without them has.
TEST(FileTreeArena, RemovingClonesTakesTheirBytesOutOfTheCloneFigures) {
    const auto build = [](Tree& t, int clones) {
        std::vector<NodeID> ids;
        for (int i = 0; i < clones; ++i) {
            ids.push_back(t.file(0, "c" + std::to_string(i), 10, 10, {.flags = NodeFlags::isSharedClone, .cloneID = 99}));
        }
        t.arena.finalizeHierarchy();
        return ids;
    };
    Tree three;
    const std::vector<NodeID> ids = build(three, 3);
    // Removes the last clone each time and compares with a fresh tree of `left` clones. Going from
    // three to two takes the overhead from 20 to 10. Comparing with a fresh tree also covers one
    // clone and none without fixed figures.
    for (int left = 2; left >= 0; --left) {
        SCOPED_TRACE(left);
        three.arena.removeNode(ids[static_cast<std::size_t>(left)]);
        Tree expected;
        build(expected, left);
        EXPECT_EQ(three.arena.summary().sharedCloneBytes, expected.arena.summary().sharedCloneBytes);
        EXPECT_EQ(three.arena.summary().duplicateCloneOverheadBytes, expected.arena.summary().duplicateCloneOverheadBytes);
    }
}

TEST(FileTreeArena, FinalizeOfTrivialTrees) {
    Tree onlyRoot;
    onlyRoot.arena.finalizeHierarchy();
    // The root is not counted among the folders, so a lone root gives an empty summary.
    EXPECT_EQ(onlyRoot.arena.summary(), ScanSummary{});

    // Here the root is itself a file, and it does count as one, with its physical bytes.
    FileTreeArena single("/f.bin", 1);
    single.appendNode(NewNode{.name = "f.bin", .logicalSize = 7, .physicalSize = 8, .linkCount = 1});
    single.finalizeHierarchy();
    EXPECT_EQ(single.summary().totalFiles, 1);
    EXPECT_EQ(single.summary().totalPhysicalBytes, 8);
}

TEST(FileTreeArena, FindsNodesByPathUnderCanonicalEquivalence) {
    Tree t;
    const NodeID nfd = t.dir(0, "Cafe\xCC\x81"); // "Café" with a combining accent
    const NodeID inside = t.file(nfd, "x", 1, 1);
    t.arena.finalizeHierarchy();
    EXPECT_EQ(t.arena.nodeIDForPath("/data/Caf\xC3\xA9/x"), inside); // precomposed spelling
    // A trailing slash is ignored, and the root path leads to node 0.
    EXPECT_EQ(t.arena.nodeIDForPath("/data/"), 0u);
    EXPECT_EQ(t.arena.nodeIDForPath("/data/cafe\xCC\x81/x"), std::nullopt); // case-sensitive
    // A path outside the root finds nothing.
    EXPECT_EQ(t.arena.nodeIDForPath("/elsewhere/x"), std::nullopt);

    // A root of "/" already ends in a slash, so stripping it from a path differs from "/data" and
    // needs its own check.
    Tree root("/");
    const NodeID var = root.dir(0, "var");
    const NodeID x = root.file(var, "x", 1, 1);
    EXPECT_EQ(root.arena.nodeIDForPath("/var/x"), x);
    EXPECT_EQ(root.arena.nodeIDForPath("/"), 0u);
}

// Linux keeps both spellings of "é" apart, so they can be siblings; each
// path finds its own node, whichever comes first in the chain.
TEST(FileTreeArena, ExactNameWinsOverACanonicallyEquivalentSibling) {
    const std::string composed = "\xC3\xA9", decomposed = "e\xCC\x81";
    for (const bool composedFirst : {true, false}) {
        for (const bool finalized : {false, true}) {
            SCOPED_TRACE(std::string(composedFirst ? "composed" : "decomposed") + " appended first" +
                         (finalized ? ", finalized" : ""));
            Tree t;
            // The second folder heads the chain in both states: unsorted because it came later,
            // and sorted because its file is larger, 2 against 1. Swapping which spelling is
            // appended first thus puts each spelling in front once.
            const NodeID first = t.dir(0, composedFirst ? composed : decomposed);
            const NodeID second = t.dir(0, composedFirst ? decomposed : composed);
            const NodeID inFirst = t.file(first, "x", 1, 1);
            const NodeID inSecond = t.file(second, "x", 2, 2);
            if (finalized) t.arena.finalizeHierarchy();
            const NodeID composedID = composedFirst ? first : second;
            const NodeID decomposedID = composedFirst ? second : first;
            EXPECT_EQ(t.arena.nodeIDForPath("/data/" + composed), composedID);
            EXPECT_EQ(t.arena.nodeIDForPath("/data/" + decomposed), decomposedID);
            EXPECT_EQ(t.arena.nodeIDForPath("/data/" + std::string(t.arena.rawName(first)) + "/x"), inFirst);
            EXPECT_EQ(t.arena.nodeIDForPath("/data/" + std::string(t.arena.rawName(second)) + "/x"), inSecond);
        }
    }
}

TEST(FileTreeArena, WalksAndKindStatistics) {
    Tree t;
    const NodeID photos = t.dir(0, "photos");
    t.file(photos, "a.jpg", 300, 300);
    t.file(photos, "b.JPG", 100, 100);
    t.file(0, "notes.txt", 100, 100);
    const NodeID empty = t.dir(0, "empty");
    t.dir(empty, "deeper");
    t.arena.finalizeHierarchy();

    // Of the six nodes below the root three are files. The root is not part of its own
    // descendants.
    EXPECT_EQ(t.arena.collectDescendants(0, false, false).size(), 3u);
    EXPECT_EQ(t.arena.collectDescendants(0, true, false).size(), 6u);
    EXPECT_TRUE(t.arena.collectDescendants(empty, false, false).empty());

    const auto stats = t.arena.kindStatistics(0, SizeMetric::physical, false);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].displayName, "Image (.jpg)");
    EXPECT_EQ(stats[0].fileCount, 2);
    // Extensions compare without regard to case, so "b.JPG" joins the .jpg files: 400 of 500 bytes
    // make 80 percent.
    EXPECT_DOUBLE_EQ(stats[0].percentage, 80.0);
    // Starting from a file gives no statistics, not even for the file itself.
    EXPECT_TRUE(t.arena.kindStatistics(t.arena.children(photos, false).front(), SizeMetric::physical, false).empty());

    const auto containers = t.arena.containerIDsContaining(stats[0].kindID, 0, false);
    // Contains the folder holding such files and its ancestors up to the starting node, which is
    // included.
    EXPECT_EQ(containers, (std::unordered_set<NodeID>{photos, 0}));

    const auto weighted = t.arena.weightedChildren(0, SizeMetric::physical, false);
    EXPECT_EQ(weighted.size(), 2u); // "empty" has size 0 and is left out
}

TEST(FileTreeArena, StoppedWalksEndEarlyAndPathLookUpNeedsNoLock) {
    Tree t;
    const NodeID folder = t.dir(0, "many");
    for (int i = 0; i < 10'000; ++i) t.file(folder, "f" + std::to_string(i) + ".jpg", 1, 1);
    t.arena.finalizeHierarchy();
    // The first file was appended right after the folder, so its id is folder + 1. Finalisation
    // reorders the chains but keeps the ids.
    const std::uint16_t jpg = t.arena.node(folder + 1).kindID;

    std::stop_source stop;
    // The stop is requested before the walks begin, so each must return an empty result and not a
    // partial one.
    stop.request_stop();
    EXPECT_TRUE(t.arena.collectDescendants(0, true, false, stop.get_token()).empty());
    EXPECT_TRUE(t.arena.kindStatistics(0, SizeMetric::physical, false, stop.get_token()).empty());
    EXPECT_TRUE(t.arena.containerIDsContaining(jpg, 0, false, stop.get_token()).empty());
    // A token that is never stopped changes nothing.
    EXPECT_EQ(t.arena.collectDescendants(0, true, false, std::stop_source().get_token()).size(), 10'001u);
    EXPECT_EQ(t.arena.kindStatistics(0, SizeMetric::physical, false, std::stop_source().get_token()).front().fileCount, 10'000);

    // Another thread holds the lock (a long reader); the writer's own look-up still answers.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread reader([&] {
        // Held until `release` is set, which happens only after the look-ups. If they took the
        // lock, the test would hang here instead of failing.
        std::lock_guard<duvi::TreeLock> guard(t.arena.mutex());
        locked.set_value();
        release.get_future().wait();
    });
    // Waits until the reader really holds the lock; without this the look-ups could run first and
    // prove nothing.
    locked.get_future().wait();
    EXPECT_EQ(t.arena.nodeIDForPathWithoutLock("/data/many/f7.jpg"), folder + 1 + 7);
    EXPECT_EQ(t.arena.nodeIDForPathWithoutLock("/data/many/none"), std::nullopt);
    // Must come before the join, because the reader waits for it.
    release.set_value();
    reader.join();
}

TEST(FileTreeArena, RelocatingAFolderLeavesASymlinkLeaf) {
    Tree t;
    const NodeID top = t.dir(0, "top");
    const NodeID moved = t.dir(top, "moved");
    const NodeID sub = t.dir(moved, "sub");
    t.file(moved, "a", 10, 10);
    t.file(sub, "b", 20, 20);
    t.file(sub, "c", 30, 30);
    t.file(top, "stays", 5, 5);
    t.arena.finalizeHierarchy();
    ASSERT_EQ(t.arena.summary().totalDirectories, 3);
    // Read before the relocation, which turns the node into a leaf. It holds one folder ("sub")
    // and three files.
    const std::uint32_t dirsBelow = t.arena.node(moved).descendantDirCount;
    const std::uint32_t filesBelow = t.arena.node(moved).descendantFileCount;

    t.arena.markNodeRelocatedAsSymlink(moved);
    const FileNode& link = t.arena.node(moved);
    EXPECT_TRUE(link.flags.contains(NodeFlags::isSymlink));
    EXPECT_FALSE(link.isDirectory());
    EXPECT_EQ(link.kindID, KindRegistry::unknownFileKindID);
    EXPECT_FALSE(link.isRemoved);
    EXPECT_EQ(link.linkCount, 1);
    EXPECT_EQ(link.physicalSize + link.logicalSize + link.reclaimableSize, 0);
    EXPECT_TRUE(t.arena.children(moved, true).empty());
    // What lay below the folder is marked as removed, not merely cut off from it.
    EXPECT_TRUE(t.arena.node(sub).isRemoved);
    // Three folders less "moved" and "sub" leave one, and four files less three plus the link
    // leave two.
    EXPECT_EQ(t.arena.summary().totalDirectories, 3 - (dirsBelow + 1));
    // The link itself is a file, as a scan after the move counts it.
    EXPECT_EQ(t.arena.summary().totalFiles, 4 - filesBelow + 1);
    EXPECT_EQ(t.arena.node(top).physicalSize, 5);
    EXPECT_EQ(t.arena.node(top).descendantDirCount, 0u);
    EXPECT_EQ(t.arena.node(top).descendantFileCount, 2u);
}

TEST(FileTreeArena, RemovalAdjustsCountsAndIgnoresRepeats) {
    Tree t;
    const NodeID top = t.dir(0, "top");
    const NodeID victim = t.dir(top, "victim");
    const NodeID inner = t.dir(victim, "inner");
    t.file(victim, "1", 1, 1);
    t.file(victim, "2", 1, 1);
    t.file(inner, "3", 1, 1);
    t.arena.finalizeHierarchy();
    const ScanSummary before = t.arena.summary();
    const auto revision = t.arena.revision();

    // The root cannot be removed, and the repeated removal below must not subtract again. One
    // removal takes out "victim" and "inner" with three files; had the root gone too, the folder
    // "top" could not be checked afterwards.
    t.arena.removeNode(0);
    t.arena.removeNode(victim);
    t.arena.removeNode(victim);
    EXPECT_GT(t.arena.revision(), revision);
    EXPECT_EQ(t.arena.node(top).descendantFileCount, 0u);
    EXPECT_EQ(t.arena.node(top).descendantDirCount, 0u);
    EXPECT_EQ(t.arena.summary().totalDirectories, before.totalDirectories - 2);
    EXPECT_EQ(t.arena.summary().totalFiles, 0);
    EXPECT_TRUE(t.arena.children(top, false).empty());
    EXPECT_EQ(t.arena.nodeIDForPath("/data/top/victim"), std::nullopt);
}

TEST(FileTreeArena, BatchRemovalMatchesOneByOne) {
    auto build = [](Tree& t) {
        const NodeID folder = t.dir(0, "many");
        // Five file identities are shared by ten nodes each, and nodes of one identity differ in
        // size. A different choice of the node that carries the bytes would therefore show up in
        // the sizes.
        for (int i = 0; i < 50; ++i) t.file(folder, "f" + std::to_string(i), i + 1, i + 1, {.fileID = static_cast<std::uint64_t>(i % 5 + 1), .linkCount = 2});
        t.arena.finalizeHierarchy();
        return folder;
    };
    Tree one, batch;
    const NodeID folder = build(one);
    // Building both trees the same way gives them the same ids, so the victims picked from one are
    // valid in the other.
    build(batch);
    std::vector<NodeID> victims;
    for (const NodeID c : one.arena.children(folder, false)) {
        // The files have ids 2 to 51. The 17 divisible by 3 stay and 33 go. They are collected
        // first because removal changes the chain being read.
        if (c % 3 != 0) victims.push_back(c);
    }
    for (const NodeID v : victims) one.arena.removeNode(v);
    batch.arena.removeNodes(victims);
    EXPECT_EQ(batch.arena.summary(), one.arena.summary());
    EXPECT_EQ(batch.arena.children(folder, false), one.arena.children(folder, false));
    for (NodeID id = 0; id < one.arena.nodeCount(); ++id) {
        // Equal summaries could hide bytes handed to the wrong link, so each node's size and flags
        // are compared as well.
        EXPECT_EQ(batch.arena.node(id).physicalSize, one.arena.node(id).physicalSize) << id;
        EXPECT_EQ(batch.arena.node(id).flags, one.arena.node(id).flags) << id;
    }
}

TEST(FileTreeArena, EvictionCloneRenameDeltasAndLiveFlags) {
    Tree t;
    const NodeID a = t.dir(0, "a");
    const NodeID b = t.dir(a, "b");
    const NodeID c = t.dir(b, "c");
    const NodeID d = t.dir(c, "d");
    const NodeID e = t.dir(d, "e");
    const NodeID file = t.file(e, "movie.mov", 5 * MB, 5 * MB, {.reclaimableSize = 5 * MB});
    t.arena.finalizeHierarchy();

    t.arena.markNodeCloudEvicted(a); // a folder: nothing happens
    t.arena.markNodeCloudEvicted(file);
    t.arena.markNodeCloudEvicted(file); // already dataless: nothing happens
    // Eviction clears the physical size up to the ancestors, while the logical size stays. The
    // repeated call must not count the 5 MB a second time.
    EXPECT_EQ(t.arena.node(a).physicalSize, 0);
    EXPECT_EQ(t.arena.node(0).logicalSize, 5 * MB);
    EXPECT_EQ(t.arena.summary().datalessLogicalBytes, 5 * MB);

    Tree clones;
    const NodeID twin = clones.file(0, "twin", 8, 8, {.reclaimableSize = 8, .cloneID = 3});
    clones.arena.finalizeHierarchy();
    // Passing 0 as the clone id keeps the id the node already has, here 3.
    clones.arena.markNodeDeduplicatedClone(twin, 0);
    EXPECT_EQ(clones.arena.node(twin).cloneID, 3u);
    // The eight bytes no longer count as reclaimable, at the root as well as at the node, and
    // appear as clone overhead instead.
    EXPECT_EQ(clones.arena.node(0).reclaimableSize, 0);
    EXPECT_EQ(clones.arena.summary().duplicateCloneOverheadBytes, 8);

    t.arena.renameNode(file, "movie.MP4");
    EXPECT_EQ(t.arena.name(file), "movie.MP4");
    // Renaming works out the kind again from the new extension.
    EXPECT_EQ(t.arena.kindRegistry().info(t.arena.node(file).kindID).displayName, "Video (.mp4)");

    // An id with no node is skipped without harm to the other entries.
    t.arena.applySnapshotDeltas({{file, 12}, {9999, 5}});
    EXPECT_EQ(t.arena.node(file).deltaBytes, 12);
    // Each call replaces the previous deltas, so an empty set resets them to 0.
    t.arena.applySnapshotDeltas({});
    EXPECT_EQ(t.arena.node(file).deltaBytes, 0);

    const std::unordered_set<std::string> hot{"/data/a/b/c/d/e"};
    // Returns whether a flag changed, so repeating the same set gives false. The mark goes on the
    // named folder and three levels above it, e, d, c and b, and stops short of "a".
    EXPECT_TRUE(t.arena.updateLiveGrowingFlags(hot));
    EXPECT_FALSE(t.arena.updateLiveGrowingFlags(hot));
    for (const NodeID id : {e, d, c, b}) EXPECT_TRUE(t.arena.node(id).flags.contains(NodeFlags::isGrowingLive)) << id;
    EXPECT_FALSE(t.arena.node(a).flags.contains(NodeFlags::isGrowingLive));
    // An empty set clears the marks on the ancestors too.
    EXPECT_TRUE(t.arena.updateLiveGrowingFlags({}));
    for (const NodeID id : {e, d, c, b}) EXPECT_FALSE(t.arena.node(id).flags.contains(NodeFlags::isGrowingLive)) << id;
}

TEST(FileTreeArena, RecentDevelopmentActivity) {
    const std::int32_t now = 1'700'000'000;
    // 45 days is old enough to count as inactive and the 3 days used below are recent. The limit
    // lies somewhere between and is not pinned down here.
    const std::int32_t old = now - 45 * 86400;
    Tree t;
    const NodeID project = t.dir(0, "project");
    const NodeID modules = t.arena.appendNode(NewNode{.parentID = project, .name = "node_modules",
                                                      .flags = NodeFlags::isDirectory | NodeFlags::isDevArtifact,
                                                      .modTime = old, .crTime = old});
    // A dev artifact inside another: the check has to climb out of both to reach the project's own
    // files.
    const NodeID nested = t.arena.appendNode(NewNode{.parentID = modules, .name = "lib",
                                                     .flags = NodeFlags::isDirectory | NodeFlags::isDevArtifact,
                                                     .modTime = old, .crTime = old});
    t.file(project, "README.md", 1, 1, {.modTime = old, .crTime = old});
    EXPECT_FALSE(t.arena.isDevProjectRecentlyActive(nested, now));
    // Only the modification time is recent, so that alone makes the project active. The question
    // is still asked about the inner folder, whose own times are old.
    t.file(project, "main.c", 1, 1, {.modTime = now - 3 * 86400, .crTime = old});
    EXPECT_TRUE(t.arena.isDevProjectRecentlyActive(nested, now));
}
