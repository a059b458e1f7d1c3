// Keep rules: which member stays, which may go, and what protection withholds.
#include <gtest/gtest.h>

#include "DuplicateTestSupport.h"
#include "SafeOps/ProtectedPathsStore.h"

using namespace duvi;
using namespace duvi::test;

namespace {

// Fills a record in memory and creates no file for it. modSeconds counts from the epoch, and
// fileID is offset by 1000, so members with different ids also have different inode numbers.
DuplicateFileMember member(NodeID id, std::string path, std::int64_t modSeconds) {
    DuplicateFileMember m;
    m.nodeID = id;
    m.fullPath = std::move(path);
    m.physicalSize = 4096;
    m.reclaimableSize = 4096;
    m.fileID = 1000 + id;
    m.modTime = std::chrono::system_clock::time_point(std::chrono::seconds(modSeconds));
    return m;
}

// Needs at least one member, because size() - 1 is unsigned and wraps for an empty list. One copy
// is taken as the one that stays, so three members give 2 * 4096 = 8192 wasted bytes. The count
// comes from c.members, since the parameter has been moved from by then.
DuplicateCluster clusterOf(std::vector<DuplicateFileMember> members) {
    DuplicateCluster c;
    c.id = c.sha256Hex = std::string(64, 'a');
    c.fileSize = 4000;
    c.members = std::move(members);
    c.wastedReclaimableBytes = 4096 * static_cast<std::int64_t>(c.members.size() - 1);
    return c;
}

// Each title must lead back to its own rule, so two rules cannot share one. The last lookup shows
// that a text matching no title gives an empty result instead of some default rule.
TEST(DuplicateKeepRules, TitlesNameTheRules) {
    for (const DuplicateKeepRule rule : DuplicateEngine::allKeepRules()) {
        EXPECT_EQ(DuplicateEngine::keepRuleFromTitle(DuplicateEngine::title(rule)), rule);
    }
    EXPECT_EQ(DuplicateEngine::title(DuplicateKeepRule::keepOldest), "Keep Oldest (Original)");
    EXPECT_FALSE(DuplicateEngine::keepRuleFromTitle("keep newest modified").has_value());
}

TEST(DuplicateKeepRules, KeeperAndRedundantByRule) {
    TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    // The literal is split because a hex escape takes every hex digit that follows: "\x81e" would
    // be read as one number. With the "/d/" prefix the path has 6 visible characters but 12 bytes,
    // against 7 of both for "/d/abcd", so counting bytes would keep the wrong member.
    const std::string e3 = "e\xCC\x81" "e\xCC\x81" "e\xCC\x81"; // three characters, nine bytes
    struct Case {
        const char* what;
        DuplicateKeepRule rule;
        std::vector<DuplicateFileMember> members;
        NodeID keeper;
        std::vector<NodeID> redundant;
    };
    // In the first row members 1 and 2 tie at time 100 and the shorter path wins, while member 3
    // loses by its time of 50. The redundant ids are compared as a list, so their order counts
    // too: cluster order without the keeper.
    const std::vector<Case> cases = {
        {"newest, equal times: shorter path", DuplicateKeepRule::keepNewest,
         {member(1, "/home/u/deeper/folder/x", 100), member(2, "/home/u/x", 100), member(3, "/home/u/old/x", 50)}, 2, {1, 3}},
        {"newest: later time beats shorter path", DuplicateKeepRule::keepNewest,
         {member(1, "/home/u/x", 50), member(2, "/home/u/long/x", 100)}, 2, {1}},
        {"oldest, equal times: shorter path", DuplicateKeepRule::keepOldest,
         {member(1, "/home/u/deeper/x", 100), member(2, "/home/u/x", 100), member(3, "/home/u/new/x", 200)}, 2, {1, 3}},
        {"shortest, equal lengths: newer", DuplicateKeepRule::keepShortestPath,
         {member(1, "/home/u/a/x", 100), member(2, "/home/u/b/x", 200)}, 2, {1}},
        {"shortest counts characters, not bytes", DuplicateKeepRule::keepShortestPath,
         {member(1, "/d/abcd", 100), member(2, "/d/" + e3, 100)}, 2, {1}},
        {"equal in every key: cluster order", DuplicateKeepRule::keepShortestPath,
         {member(1, "/home/u/a/x", 100), member(2, "/home/u/b/x", 100)}, 1, {2}},
        {"outside downloads beats a shorter download", DuplicateKeepRule::preferOutsideDownloads,
         {member(1, "/home/u/Downloads/x.iso", 100), member(2, "/home/u/Projects/a/x.iso", 100)}, 2, {1}},
        {"TMP and Temp are volatile in any case", DuplicateKeepRule::preferOutsideDownloads,
         {member(1, "/home/u/TMP/x", 100), member(2, "/home/u/Temp/x", 100), member(3, "/home/u/Archive2024/x", 100)}, 3, {1, 2}},
        {"only whole folder names are volatile", DuplicateKeepRule::preferOutsideDownloads,
         {member(1, "/home/u/mytmp/x", 100), member(2, "/home/u/Desktop/x", 100)}, 1, {2}},
        {"a system path is never redundant", DuplicateKeepRule::keepNewest,
         {member(1, "/home/u/x", 200), member(2, "/usr/share/x", 100), member(3, "/home/u/y", 50)}, 1, {3}},
    };
    for (const Case& c : cases) {
        const auto selection = DuplicateEngine::selectRedundantMembers(clusterOf(c.members), c.rule, store);
        ASSERT_TRUE(selection.has_value()) << c.what;
        EXPECT_EQ(selection->keeper.nodeID, c.keeper) << c.what;
        std::vector<NodeID> redundant;
        for (const auto& m : selection->redundant) redundant.push_back(m.nodeID);
        EXPECT_EQ(redundant, c.redundant) << c.what;
    }
    // A lone member gives no selection at all, which differs from a selection whose redundant list
    // is empty because of protection.
    EXPECT_FALSE(DuplicateEngine::selectRedundantMembers(clusterOf({member(1, "/home/u/x", 1)}),
                                                         DuplicateKeepRule::keepNewest, store));
}

TEST(DuplicateKeepRules, SacredFoldersWithholdMembersAndRefuseAProtectedKeeper) {
    TempDir dir;
    const std::string sacred = dir.makeDir("sacred"), open = dir.makeDir("open");
    ProtectedPathsStore store(dir / "protected.json");
    ASSERT_TRUE(store.add(sacred));
    const std::string bytes = patternBytes(9000, 61);
    const std::string kept = dir.writeFile("open/kept", bytes);
    const std::string s1 = dir.writeFile("sacred/one", bytes), s2 = dir.writeFile("sacred/two", bytes);
    // These times make the unprotected file the newest and fix the member order as kept, s1, s2.
    // The call below that picks members[1] as keeper depends on it.
    setTimes(kept, 1700000000, 1700000000);
    setTimes(s1, 1600000000, 1600000000);
    setTimes(s2, 1500000000, 1500000000);
    const auto tree = scanFolder(dir.path());
    const auto clusters = findUnder(*tree, dir.path());
    ASSERT_EQ(clusters.size(), 1u);
    const DuplicateCluster& cluster = clusters[0];
    ASSERT_EQ(cluster.members.front().fullPath, kept);

    const auto selection = DuplicateEngine::selectRedundantMembers(cluster, DuplicateKeepRule::keepNewest, store);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->keeper.fullPath, kept);
    EXPECT_TRUE(selection->redundant.empty());

    const struct stat before = statOf(kept);
    // Names s1, which lies in the protected folder, as the keeper. The whole run is refused with
    // one failure for the keeper itself; the unprotected file is neither changed nor reported.
    const auto result = DuplicateEngine::deduplicateViaAPFSClone(cluster, cluster.members[1].nodeID, store);
    EXPECT_EQ(result.filesCloned, 0);
    EXPECT_EQ(result.bytesReclaimed, 0);
    EXPECT_EQ(result.failures, (std::vector<CoWDedupResult::Failure>{{s1, "Protected path"}}));
    // An unchanged inode number and modification time show that the file was not replaced by a
    // clone of the keeper.
    EXPECT_EQ(statOf(kept).st_ino, before.st_ino);
    EXPECT_EQ(statOf(kept).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(fileBytes(s2), bytes);

    // Protection fails closed: while the folder list cannot be read, nothing is offered.
    const std::string brokenFile = dir / "broken.json";
    // The unreadable list has to be on disk before the store that is given its path is
    // constructed.
    writeBytes(brokenFile, "{ not json");
    ProtectedPathsStore broken(brokenFile);
    const auto none = DuplicateEngine::selectRedundantMembers(cluster, DuplicateKeepRule::keepNewest, broken);
    // The selection still exists here; only its redundant list is empty, even for the file outside
    // the protected folder.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->redundant.empty());
}

} // namespace
