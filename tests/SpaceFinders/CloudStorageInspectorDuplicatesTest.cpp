/*
 * Runs Cloud::findHydratedDuplicates over real files in a temporary folder and checks which paths
 * it groups, in what order, and how many bytes it calls wasted or already shared. A test writes
 * files with known contents, wraps their paths as cloud items, puts these in a report and passes
 * it on with a minimum size and the store of protected paths. The sync state comes from two sides:
 * the one recorded in the item and the one the scripted platform reports for the path. Both must
 * be in place before the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "CloudStorageInspectorTestSupport.h"
#include "DuplicateTestSupport.h"
#include "SpaceFinders/DuplicateEngineTestSeam.h"

namespace duvi {
namespace {

using namespace test;

// The recorded state is synced whatever the file is really like, so a test that wants such a file
// left out has to say so through the platform, an attribute or the store.
CloudHydratedFileItem synced(const std::string& path, std::int64_t localBytes = 0) {
    return CloudHydratedFileItem(path, CloudProviderKind::dropbox, localBytes, std::nullopt, 40,
                                 CloudSyncSafetyState::syncedAndEvictable());
}

// Fills only allHydratedItems; candidates stays empty, which matters for the choice tested in
// InputListChoice.
CloudStorageScanReport reportOf(std::vector<CloudHydratedFileItem> items) {
    CloudStorageScanReport report;
    report.allHydratedItems = std::move(items);
    return report;
}

// Keeps the cluster's own order, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> memberPaths(const CloudDuplicateCluster& cluster) {
    std::vector<std::string> paths;
    for (const auto& m : cluster.members) paths.push_back(m.item.fullPath);
    return paths;
}

class CloudStorageDuplicates : public testing::Test {
protected:
    // Declared before the store, which is built from it: members are initialised in declaration
    // order.
    TempDir dir;
    std::unique_ptr<ProtectedPathsStore> store = storeIn(dir);
    ScopedCloudPlatform platform{confirmingPlatform()};
};

TEST_F(CloudStorageDuplicates, HardLinksAreSharedNotWasted) {
    const std::string a = dir.writeFile("a.bin", patternBytes(20000, 1));
    const std::string b = dir / "b.bin";
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    const auto clusters = Cloud::findHydratedDuplicates(reportOf({synced(a), synced(b)}), 1, *store);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].wastedReclaimableBytes, 0);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    EXPECT_EQ(clusters[0].alreadySharedBytes, static_cast<std::int64_t>(statOf(b).st_blocks) * 512);
    EXPECT_EQ(memberPaths(clusters[0]), (std::vector<std::string>{a, b})); // equal dates: by path
    EXPECT_EQ(clusters[0].sha256Hex, sha256Hex(patternBytes(20000, 1)));
    EXPECT_EQ(clusters[0].id, clusters[0].sha256Hex);
    EXPECT_EQ(clusters[0].fileSize, 20000);
}

TEST_F(CloudStorageDuplicates, OnlyConfirmedUnprotectedFilesAreMembers) {
    const std::string content = patternBytes(30000, 2);
    std::vector<std::string> paths;
    for (const char* name : {"ok1", "ok2", "uploading", "failed", "unknown", "pinned", "Work/inside"}) {
        paths.push_back(dir.writeFile(name, content));
    }
    // Protects the folder, and so "Work/inside", the last entry of paths. The indexes used below
    // follow the order of the names in the loop.
    store->add(dir / "Work");
    ASSERT_EQ(::lsetxattr(paths[5].c_str(), cloudPinAttributeName, "1", 1, 0), 0);
    UbiquitousValues unknown;
    ScopedCloudPlatform p(confirmingPlatform(
        {{paths[2], uploading()}, {paths[3], uploadFailed("Quota exceeded")}, {paths[4], unknown}}));
    std::vector<CloudHydratedFileItem> items;
    for (const auto& path : paths) items.push_back(synced(path));
    // The platform gets no special answer for this path, so it is the recorded pending upload that
    // keeps it out.
    items.push_back(CloudHydratedFileItem(dir.writeFile("recorded-unsynced", content), CloudProviderKind::dropbox, 0,
                                          std::nullopt, 40, CloudSyncSafetyState::unsyncedPendingUpload()));
    const auto clusters = Cloud::findHydratedDuplicates(reportOf(items), 1, *store);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(memberPaths(clusters[0]), (std::vector<std::string>{paths[0], paths[1]}));
}

TEST_F(CloudStorageDuplicates, ReplacedFileIsDroppedAndDotPathsCountOnce) {
    const std::string content = patternBytes(40000, 4);
    const std::string x = dir.writeFile("a/x", content);
    const std::string y = dir.writeFile("a/y", content);
    const std::string z = dir.writeFile("a/z", content);
    for (const auto& path : {x, y, z}) setTimes(path, 1'700'000'000, 1'700'000'000);
    // z is replaced by a new file with the same bytes between its check and its open.
    std::atomic<bool> replaced{false};
    // The flag is tested last, so only the opening of z sets it, and exchange lets the replacement
    // happen once. Writing beside z and renaming over it gives the path a new inode with equal
    // bytes, which a comparison of contents alone could not tell apart.
    DuplicateEngine::replaceFileAccessObserverForTesting([&](const DuplicateEngine::FileAccess& access) {
        if (access.kind != DuplicateEngine::FileAccessKind::aboutToOpen || access.path != z || replaced.exchange(true)) return;
        writeBytes(z + ".new", content);
        std::rename((z + ".new").c_str(), z.c_str());
    });
    const auto clusters = Cloud::findHydratedDuplicates(
        reportOf({synced(x), synced(dir / "a/./x"), synced(dir / "a/../a/y"), synced(z)}), 1, *store);
    // The observer holds references to locals of this test, so it must be removed before they go
    // out of scope.
    DuplicateEngine::replaceFileAccessObserverForTesting({});
    EXPECT_TRUE(replaced);
    ASSERT_EQ(clusters.size(), 1u);
    // Equal dates: plain path order ("a/../a/y" before "a/x").
    EXPECT_EQ(memberPaths(clusters[0]), (std::vector<std::string>{dir / "a/../a/y", x}));
    // Had "a/./x" counted beside "a/x", the two would be one inode and show up as shared bytes.
    EXPECT_EQ(clusters[0].alreadySharedBytes, 0);
    EXPECT_GT(clusters[0].wastedReclaimableBytes, 0);
}

TEST_F(CloudStorageDuplicates, TiesOrderByHashAndNothingWastedIsDropped) {
    std::vector<CloudHydratedFileItem> items;
    std::vector<std::string> hashes;
    for (unsigned seed : {10u, 11u, 12u}) {
        const std::string content = patternBytes(9000, seed);
        hashes.push_back(sha256Hex(content));
        for (int copy = 0; copy < 2; ++copy) {
            items.push_back(synced(dir.writeFile("s" + std::to_string(seed) + "-" + std::to_string(copy), content), 12288));
        }
    }
    // Empty files are admitted with a minimum of 0 but waste nothing.
    items.push_back(synced(dir.writeFile("empty1", "")));
    items.push_back(synced(dir.writeFile("empty2", "")));
    const auto clusters = Cloud::findHydratedDuplicates(reportOf(items), 0, *store);
    // The three pairs waste the same amount, so the hash alone decides their order, ascending.
    std::sort(hashes.begin(), hashes.end());
    ASSERT_EQ(clusters.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clusters[i].sha256Hex, hashes[i]);
        // With 4096-byte blocks, 9000 bytes fill three, or 12288 bytes; one copy of each pair is
        // waste.
        EXPECT_EQ(clusters[i].wastedReclaimableBytes, 12288);
    }
}

// Hashing is no use of a file: a check must leave access times alone, or the
// next scan would see the hashed files as recently opened.
TEST_F(CloudStorageDuplicates, AccessTimesStayAsTheyWere) {
    const std::string content = patternBytes(300000, 5);
    const std::string a = dir.writeFile("a.mov", content);
    const std::string b = dir.writeFile("b.mov", content);
    // Access and modification time are equal and old, so that even on a relatime mount an ordinary
    // read would move the access time and be noticed.
    setTimes(a, 1'600'000'000, 1'600'000'000);
    setTimes(b, 1'600'000'000, 1'600'000'000);
    const std::int64_t beforeA = accessTimeNanoseconds(a), beforeB = accessTimeNanoseconds(b);
    const auto clusters = Cloud::findHydratedDuplicates(reportOf({synced(a), synced(b)}), 1, *store);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(accessTimeNanoseconds(a), beforeA);
    EXPECT_EQ(accessTimeNanoseconds(b), beforeB);
}

TEST_F(CloudStorageDuplicates, InputListChoice) {
    const std::string content = patternBytes(5000, 6);
    const std::string a = dir.writeFile("a", content), b = dir.writeFile("b", content);
    CloudStorageScanReport report;
    report.candidates = {synced(a), synced(b)};
    EXPECT_EQ(Cloud::findHydratedDuplicates(report, 1, *store).size(), 1u);
    // One entry here is enough for candidates to be ignored, and a single file has no duplicate.
    report.allHydratedItems = {synced(a)};
    EXPECT_TRUE(Cloud::findHydratedDuplicates(report, 1, *store).empty());
    std::stop_source stopped;
    // Stopped before the call: the same two files that formed a cluster above now give an empty
    // result.
    stopped.request_stop();
    EXPECT_TRUE(Cloud::findHydratedDuplicates(reportOf({synced(a), synced(b)}), 1, *store, {}, stopped.get_token()).empty());
}

} // namespace
} // namespace duvi
