// Sharing the blocks of duplicate copies: on a reflink-capable XFS volume
// where the machine allows one, and the refusal on a file system that cannot
// share blocks, which always runs; the probe that tells the two apart.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>

#include "DuplicateTestSupport.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "TracedChild.h"
#include "native/orv_native.h"

using namespace duvi;
using namespace duvi::test;

namespace {

std::uint64_t cloneIDOf(const std::string& path) {
    std::uint64_t id = 0;
    std::uint32_t references = 0;
    EXPECT_EQ(orv_clone_id(path.c_str(), &id, &references), 0) << path;
    return id;
}

struct FileFacts {
    ino_t inode;
    mode_t mode;
    time_t modified;
    std::string digest;
    bool operator==(const FileFacts&) const = default;
};

FileFacts factsOf(const std::string& path) {
    const struct stat st = statOf(path);
    return {st.st_ino, st.st_mode, st.st_mtim.tv_sec, sha256Hex(fileBytes(path))};
}

class DuplicateDedup : public ReflinkVolumeSuite {
protected:
    // Three independent copies, A newest, with their own modes.
    void writeThree(const std::string& bytes) {
        a_ = write("a", bytes);
        b_ = write("b", bytes);
        c_ = write("c", bytes);
        ASSERT_EQ(::chmod(b_.c_str(), 0600), 0);
        setTimes(a_, 1700000000, 1700000000);
        setTimes(b_, 1600000000, 1600000000);
        setTimes(c_, 1500000000, 1500000000);
    }
    DuplicateCluster onlyCluster() {
        tree_ = scanFolder(folder_);
        const auto clusters = findUnder(*tree_, folder_);
        EXPECT_EQ(clusters.size(), 1u);
        return clusters.empty() ? DuplicateCluster{} : clusters.front();
    }
    std::string a_, b_, c_;
    std::shared_ptr<FileTreeArena> tree_;
};

TEST_F(DuplicateDedup, ClusterOfThreeSharesBlocksAndKeepsEveryFile) {
    // Larger than one 16 MiB de-duplication request, so the shared run of
    // blocks is handed over in pieces and must still give one clone id.
    writeThree(patternBytes(17 * (1 << 20) + 777, 71));
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    EXPECT_EQ(cluster.members[0].fullPath, a_);
    EXPECT_GT(cluster.wastedReclaimableBytes, 0);
    const FileFacts before[] = {factsOf(a_), factsOf(b_), factsOf(c_)};

    const auto result = DuplicateEngine::deduplicateViaAPFSClone(cluster);
    EXPECT_EQ(result.filesCloned, 2);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.bytesReclaimed, cluster.members[1].reclaimableSize + cluster.members[2].reclaimableSize);
    const FileFacts after[] = {factsOf(a_), factsOf(b_), factsOf(c_)};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << i;
    const std::uint64_t id = cloneIDOf(a_);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(cloneIDOf(b_), id);
    EXPECT_EQ(cloneIDOf(c_), id);
    for (const std::string& path : {a_, b_, c_}) {
        EXPECT_NE(captureShell("filefrag -v '" + path + "'").find("shared"), std::string::npos) << path;
    }

    // The same record again: everything already shares the keeper's blocks.
    const auto again = DuplicateEngine::deduplicateViaAPFSClone(cluster);
    EXPECT_EQ(again.filesCloned, 0);
    EXPECT_EQ(again.bytesReclaimed, 0);
    EXPECT_TRUE(again.failures.empty());

    // A new search sees the copies as shared and nothing as wasted.
    const DuplicateCluster rescanned = onlyCluster();
    EXPECT_EQ(rescanned.wastedReclaimableBytes, 0);
    EXPECT_EQ(rescanned.alreadySharedBytes, 2 * rescanned.members[0].physicalSize);
    const auto all = DuplicateEngine::deduplicateAllClustersViaAPFSClone({rescanned}, DuplicateKeepRule::keepNewest);
    EXPECT_EQ(all.result.filesCloned, 0);
    EXPECT_TRUE(all.clonedByCluster.empty());
}

// A retry of a cluster whose record predates a partly done run: the member
// that already shares the keeper's blocks is neither cloned nor counted again,
// and the ids to mark carry the keeper's real clone id.
TEST_F(DuplicateDedup, RetryOfAPartlyDoneClusterClonesOnlyTheRest) {
    writeThree(patternBytes(1 << 20, 72));
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    for (const auto& m : cluster.members) ASSERT_EQ(m.cloneID, 0u);
    const struct stat a = statOf(a_), b = statOf(b_);
    ASSERT_EQ(orv_dedup_clone_replace(a_.c_str(), b_.c_str(), a.st_ino, a.st_mtim.tv_sec, b.st_ino, b.st_mtim.tv_sec, nullptr), 0);

    const auto batch = DuplicateEngine::deduplicateAllClustersViaAPFSClone({cluster}, DuplicateKeepRule::keepNewest);
    EXPECT_EQ(batch.result.filesCloned, 1);
    EXPECT_EQ(batch.result.bytesReclaimed, cluster.members[2].reclaimableSize);
    EXPECT_TRUE(batch.result.failures.empty());
    ASSERT_EQ(batch.clonedByCluster.count(cluster.id), 1u);
    const auto& cloned = batch.clonedByCluster.at(cluster.id);
    EXPECT_EQ(cloned.clonedNodeIDs, (std::vector<NodeID>{cluster.members[1].nodeID, cluster.members[2].nodeID}));
    EXPECT_NE(cloned.canonicalCloneID, 0u);
    EXPECT_EQ(cloned.canonicalCloneID, cloneIDOf(c_));
    EXPECT_EQ(batch.processedClusterIDs, std::set<std::string>{cluster.id});
}

TEST_F(DuplicateDedup, ReflinkedCopiesAreAlreadyShared) {
    const std::string a = write("orig", patternBytes(1 << 20, 73));
    ASSERT_EQ(runShell("cp --reflink=always '" + a + "' '" + folder_ + "/copy1' && cp --reflink=always '" + a + "' '" +
                       folder_ + "/copy2'"),
              0);
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    EXPECT_EQ(cluster.wastedReclaimableBytes, 0);
    EXPECT_EQ(cluster.alreadySharedBytes, 2 * cluster.members[0].physicalSize);
}

TEST_F(DuplicateDedup, TheProbeFindsAFileSystemThatSharesBlocksAndLeavesNothingBehind) {
    EXPECT_EQ(DuplicateEngine::fileSystemSharesBlocks(folder_), std::optional<bool>(true));
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(DuplicateDedup, AMemberChangedSinceTheScanIsRefused) {
    writeThree(patternBytes(1 << 20, 74));
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    setTimes(c_, 1500000100, 1500000100);
    const auto result = DuplicateEngine::deduplicateViaAPFSClone(cluster);
    EXPECT_EQ(result.filesCloned, 1);
    EXPECT_EQ(result.failures, (std::vector<CoWDedupResult::Failure>{{c_, "Device or resource busy"}}));
    EXPECT_EQ(cloneIDOf(c_), 0u);

    const auto batch = DuplicateEngine::deduplicateAllClustersViaAPFSClone({cluster}, DuplicateKeepRule::keepNewest);
    EXPECT_TRUE(batch.processedClusterIDs.empty());
}

// A program writes into a duplicate while its blocks are being shared: the
// kernel finds the bytes differ and refuses, and the file keeps the time of
// that write, so a backup that compares size and time still sees the change.
TEST_F(DuplicateDedup, AWriteDuringTheShareKeepsItsModificationTime) {
    writeThree(patternBytes(1 << 20, 76));
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    std::optional<struct timespec> written;
    const auto run = runTraced(
        [&] {
            const auto result = DuplicateEngine::deduplicateViaAPFSClone(cluster);
            std::string text = std::to_string(result.filesCloned) + " " + std::to_string(result.bytesReclaimed);
            for (const auto& failure : result.failures) text += "; " + failure.path + ": " + failure.reason;
            return text;
        },
        [&](const TracedStep& step) {
            // The first share is b's: the write lands just before it.
            if (!written && step.arguments[1] == FIDEDUPERANGE) {
                std::fstream(b_, std::ios::in | std::ios::out | std::ios::binary) << "new bytes";
                written = statOf(b_).st_mtim;
            }
            return StepDecision::proceed;
        },
        {SYS_ioctl});
    if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
    ASSERT_TRUE(written);
    EXPECT_EQ(run.output, "1 " + std::to_string(cluster.members[2].reclaimableSize) + "; " + b_ +
                              ": Device or resource busy");
    const struct stat b = statOf(b_);
    EXPECT_EQ(b.st_mtim.tv_sec, written->tv_sec);
    EXPECT_EQ(b.st_mtim.tv_nsec, written->tv_nsec);
    EXPECT_EQ(fileBytes(b_).substr(0, 9), "new bytes");
    EXPECT_EQ(statOf(c_).st_mtim.tv_sec, 1500000000);
}

// A member replaced by a hard link of the keeper after the search is a change
// since the scan: refused, and neither counted nor its bytes.
TEST_F(DuplicateDedup, AMemberReplacedByALinkOfTheKeeperIsAChangeAndReclaimsNothing) {
    writeThree(patternBytes(1 << 20, 77));
    const DuplicateCluster cluster = onlyCluster();
    ASSERT_EQ(cluster.members.size(), 3u);
    ASSERT_EQ(runShell("ln -f '" + a_ + "' '" + b_ + "'"), 0);
    const auto result = DuplicateEngine::deduplicateViaAPFSClone(cluster);
    EXPECT_EQ(result.filesCloned, 1);
    EXPECT_EQ(result.bytesReclaimed, cluster.members[2].reclaimableSize);
    EXPECT_EQ(result.failures, (std::vector<CoWDedupResult::Failure>{{b_, "Device or resource busy"}}));
    EXPECT_EQ(statOf(b_).st_ino, statOf(a_).st_ino);
}

// The test folder's file system cannot share blocks (a private tmpfs when it can).
TEST(DuplicateDedupRefused, EveryMemberFailsAndNothingChanges) {
    TempDir dir;
    std::string folder = dir.makeDir("plain");
    std::unique_ptr<PrivateMount> tmpfs;
    {
        const std::string probe = dir.writeFile("plain/probe", "x");
        if (orv_clone_file(probe.c_str(), (dir / "plain/probe2").c_str()) == 0) {
            tmpfs = std::make_unique<PrivateMount>("tmpfs", folder, "tmpfs", "size=8m");
            if (!tmpfs->ok()) GTEST_SKIP() << "the test folder shares blocks and no tmpfs can be mounted";
        }
        ::unlink(probe.c_str());
        ::unlink((dir / "plain/probe2").c_str());
    }
    // The probe sees it too, and cannot tell where it cannot make a temporary file.
    EXPECT_EQ(DuplicateEngine::fileSystemSharesBlocks(folder), std::optional<bool>(false));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(DuplicateEngine::fileSystemSharesBlocks(folder + "/missing"), std::nullopt);
    const std::string bytes = patternBytes(200000, 75);
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c"}) {
        paths.push_back(folder + "/" + name);
        writeBytes(paths.back(), bytes);
    }
    setTimes(paths[0], 1700000000, 1700000000);
    setTimes(paths[1], 1600000000, 1600000000);
    setTimes(paths[2], 1500000000, 1500000000);
    const auto tree = scanFolder(dir.path());
    const auto clusters = findUnder(*tree, folder);
    ASSERT_EQ(clusters.size(), 1u);
    const FileFacts before[] = {factsOf(paths[0]), factsOf(paths[1]), factsOf(paths[2])};
    const auto batch = DuplicateEngine::deduplicateAllClustersViaAPFSClone(clusters, DuplicateKeepRule::keepNewest);
    EXPECT_EQ(batch.result.filesCloned, 0);
    EXPECT_EQ(batch.result.bytesReclaimed, 0);
    EXPECT_EQ(batch.result.failures, (std::vector<CoWDedupResult::Failure>{{paths[1], "Operation not supported"},
                                                                          {paths[2], "Operation not supported"}}));
    EXPECT_TRUE(batch.clonedByCluster.empty());
    EXPECT_TRUE(batch.processedClusterIDs.empty());
    const FileFacts after[] = {factsOf(paths[0]), factsOf(paths[1]), factsOf(paths[2])};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

} // namespace
