/*
 * Exercises Cloud::evictItems, which takes recorded items, a protected-paths store, a probe and an
 * evictor, and sorts the batch into evicted paths, skipped unsynced paths and failures, with a sum
 * of reclaimed bytes. The tests pass callbacks that count or log their calls, so they show how far
 * an item got: stopped by its record, stopped by the fresh probe, or handed to the evictor. The
 * files are real ones in a temporary folder. Upload state comes from a ScopedCloudPlatform, which
 * has to be in place before evictItems runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <stdexcept>

#include "CloudStorageInspectorTestSupport.h"
#include "DuplicateTestSupport.h"

namespace duvi {
namespace {

using namespace test;

// The byte count is what the record claims, not what the file holds, so a test can make record and
// disk disagree.
CloudHydratedFileItem itemFor(const std::string& path, CloudSyncSafetyState state, std::int64_t localBytes = 8192,
                              CloudProviderKind provider = CloudProviderKind::dropbox) {
    return CloudHydratedFileItem(path, provider, localBytes, std::nullopt, 40, std::move(state));
}

class CloudStorageEviction : public testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it; members are initialised in declaration
    // order and destroyed in reverse.
    std::unique_ptr<ProtectedPathsStore> store = storeIn(dir);
};

TEST_F(CloudStorageEviction, EmptyListTouchesNothing) {
    int probes = 0, evictions = 0;
    // The empty braces are the item list. Both callbacks only count, which proves that an empty
    // batch reaches neither of them.
    const auto result = Cloud::evictItems(
        {}, *store, [&](const std::string&) { ++probes; return std::optional<CloudItemMetadataSnapshot>(); },
        [&](const std::string&) { ++evictions; });
    EXPECT_TRUE(result.evictedURLs.empty() && result.skippedUnsyncedPaths.empty() && result.failures.empty());
    EXPECT_EQ(result.bytesReclaimed, 0);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(evictions, 0);
}

TEST_F(CloudStorageEviction, DefaultEvictorRefusesAndTheFileStaysIntact) {
    const std::string file = dir.writeFile("Dropbox/report.pdf", patternBytes(50000, 3));
    const std::string before = sha256Hex(fileBytes(file));
    // With the upload confirmed the item passes the sync check and gets as far as the default
    // evictor. Without this line it would be skipped as unsynced, as in the next test, and there
    // would be no failure to examine.
    ScopedCloudPlatform platform(confirmingPlatform());
    const auto result = Cloud::evictItems({itemFor(file, CloudSyncSafetyState::syncedAndEvictable())}, *store);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].underlyingError,
              "Cloud eviction is not available on this system: no cloud provider manages this item.");
    // When the evictor refuses, the advice is the manual route for the item's own provider.
    EXPECT_EQ(result.failures[0].guidance, manualEvictionGuidance(CloudProviderKind::dropbox));
    EXPECT_TRUE(result.evictedURLs.empty());
    EXPECT_EQ(sha256Hex(fileBytes(file)), before);
}

// A recorded "synced" state is not enough: the live upload state must be
// confirmed before the evictor sees the file.
TEST_F(CloudStorageEviction, UnconfirmedUploadIsSkippedNotEvicted) {
    const std::string file = dir.writeFile("Dropbox/a.bin", "abc");
    int evictions = 0;
    // No platform is substituted here, so nothing confirms the upload even though the record says
    // synced.
    const auto result = Cloud::evictItems({itemFor(file, CloudSyncSafetyState::syncedAndEvictable())}, *store, {},
                                          [&](const std::string&) { ++evictions; });
    EXPECT_EQ(evictions, 0);
    // A skipped item is reported by path alone and does not count as a failure.
    EXPECT_EQ(result.skippedUnsyncedPaths, std::vector<std::string>{file});
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.evictedURLs.empty());
}

// Eleven items go in: six fail, two are evicted, two are skipped as unsynced, and the recorded
// placeholder appears in none of the lists.
TEST_F(CloudStorageEviction, EachItemIsCheckedAgainAndFailuresDoNotStopTheBatch) {
    const std::string sacred = dir.makeDir("Dropbox/Work");
    store->add(sacred);
    const std::string inSacred = dir.writeFile("Dropbox/Work/plan.pdf", "p");
    const std::string recordedPinned = dir.writeFile("Dropbox/recorded-pinned.txt", "r");
    const std::string pinnedNow = dir.writeFile("Dropbox/pinned-now.txt", "n");
    // Pinned on disk while its record below still says synced, so only the fresh probe can find
    // the pin.
    ASSERT_EQ(::lsetxattr(pinnedNow.c_str(), cloudPinAttributeName, "1", 1, 0), 0);
    // Only the path is formed; no file is created, which stands for an item deleted after it was
    // recorded.
    const std::string deleted = dir / "Dropbox/deleted.bin";
    const std::string nowFolder = dir.makeDir("Dropbox/now-a-folder");
    const std::string zeroRecorded = dir.writeFileOfSize("Dropbox/zero.bin", 4096);
    const std::string throwing = dir.writeFile("Dropbox/throws.bin", "t");
    const std::string good = dir.writeFileOfSize("Dropbox/good.bin", 10000);
    const std::string uploadingNow = dir.writeFile("Dropbox/uploading-now.bin", "u");
    const std::string unsyncedRecorded = dir.writeFile("Dropbox/unsynced.bin", "s");

    ScopedCloudPlatform platform(confirmingPlatform({{uploadingNow, uploading()}}));
    int probed = 0;
    std::vector<std::string> probedPaths;
    const auto probe = [&](const std::string& path) {
        ++probed;
        probedPaths.push_back(path);
        auto snapshot = Cloud::defaultMetadataProbe(path);
        // Fixes the live size at 4096, so that the byte sum below does not depend on how the file
        // system allocates blocks.
        if (snapshot && path == zeroRecorded) snapshot->localAllocatedBytes = 4096;
        return snapshot;
    };
    std::vector<std::string> handed;
    const auto evictor = [&](const std::string& path) {
        // Logged before the throw, so the failing path still shows up among those handed over.
        handed.push_back(path);
        if (path == throwing) throw std::runtime_error("provider busy");
    };
    const auto synced = CloudSyncSafetyState::syncedAndEvictable();
    // The first item is recorded as unsynced yet is expected as a protected-folder failure, which
    // shows that the protection check comes before the recorded state.
    const std::vector<CloudHydratedFileItem> items{
        itemFor(inSacred, CloudSyncSafetyState::unsyncedPendingUpload()),
        itemFor(recordedPinned, CloudSyncSafetyState::sacredOrPinned("Pinned (Keep Downloaded)")),
        itemFor(pinnedNow, synced),
        itemFor(deleted, synced, 8192, CloudProviderKind::oneDrive),
        itemFor(nowFolder, synced),
        itemFor(zeroRecorded, synced, 0),
        itemFor(throwing, synced),
        itemFor(good, synced, 12288),
        itemFor(uploadingNow, synced),
        itemFor(unsyncedRecorded, CloudSyncSafetyState::unsyncedPendingUpload()),
        itemFor(good + "-placeholder", CloudSyncSafetyState::cloudOnlyDataless()),
    };
    const auto result = Cloud::evictItems(items, *store, probe, evictor);

    // Fatal, because the lines below index the list. Failures come out in the order of the input.
    ASSERT_EQ(result.failures.size(), 6u);
    EXPECT_EQ(result.failures[0].path, inSacred);
    EXPECT_EQ(result.failures[0].underlyingError, SafeFileError::userProtectedPath(inSacred, sacred).what());
    EXPECT_EQ(result.failures[0].guidance,
              "Unlock Sacred Folder '" + sacred + "' in Settings -> Safety before evicting files inside it.");
    // A recorded pin passes its stored reason on as the error, while a pin found by the probe has
    // a wording and guidance of its own.
    EXPECT_EQ(result.failures[1].underlyingError, "Pinned (Keep Downloaded)");
    EXPECT_EQ(result.failures[1].guidance, "Unpin or unlock this item before evicting its local copy.");
    EXPECT_EQ(result.failures[2].underlyingError, "Item is pinned (Keep Downloaded).");
    EXPECT_EQ(result.failures[2].guidance, "Unpin or turn off Keep Downloaded in Finder before evicting this file.");
    EXPECT_EQ(result.failures[3].underlyingError, "File does not exist or could not be inspected.");
    // This item alone was recorded under OneDrive, so the guidance must follow the item's provider
    // and not a fixed default.
    EXPECT_EQ(result.failures[3].guidance, manualEvictionGuidance(CloudProviderKind::oneDrive));
    EXPECT_EQ(result.failures[4].underlyingError, "Only regular locally downloaded cloud files can be evicted.");
    EXPECT_EQ(result.failures[4].guidance, manualEvictionGuidance(CloudProviderKind::dropbox));
    EXPECT_EQ(result.failures[5].path, throwing);
    EXPECT_EQ(result.failures[5].underlyingError, "provider busy");

    // The evictor threw between these two, and good was still evicted after it.
    EXPECT_EQ(result.evictedURLs, (std::vector<std::string>{zeroRecorded, good}));
    // The first item was recorded with 0 bytes, so its 4096 comes from the probe; the second adds
    // its recorded 12288. The throwing item adds nothing.
    EXPECT_EQ(result.bytesReclaimed, 4096 + 12288);
    // Live and recorded unsynced states end in the same list, in input order.
    EXPECT_EQ(result.skippedUnsyncedPaths, (std::vector<std::string>{uploadingNow, unsyncedRecorded}));
    EXPECT_EQ(handed, (std::vector<std::string>{zeroRecorded, throwing, good}));
    // Protected, recorded-pinned, recorded-unsynced and placeholder items are never probed.
    EXPECT_EQ(probed, 7);
    EXPECT_EQ(std::count(probedPaths.begin(), probedPaths.end(), recordedPinned), 0);
}

} // namespace
} // namespace duvi
