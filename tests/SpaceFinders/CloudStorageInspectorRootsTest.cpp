/*
 * Pins three steps that come before a scan: finding the cloud roots under a home folder, naming
 * the provider of a folder or path, and probing one path for its metadata. The root tests build a
 * real home tree, whereas the classification tests work on strings alone. The probe tests use real
 * files and swap in a platform or a status function for states the disk can't show. The observer
 * they pass counts resource reads, so it tells whether the probe stopped at the file status.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "CloudStorageInspectorTestSupport.h"

namespace duvi {
namespace {

using namespace test;
using Cloud::RootEntry;

TEST(CloudStorageRoots, StandardRootsInFinderOrderThenLinuxClients) {
    IsolatedHome env;
    const std::string home = env.home();
    const TempDir& dir = env.root();
    // A home without any cloud folder gives an empty list, not an error.
    EXPECT_TRUE(Cloud::standardRoots(home).empty());

    // The expected iCloud root is the parent, "Mobile Documents", so the folders of other apps
    // beside this one are covered too.
    dir.makeDir("home/Library/Mobile Documents/com~apple~CloudDocs");
    // Created out of order on purpose, as the expected list is sorted by name. The hidden folder
    // must be left out, as must the plain file and the link made below.
    for (const char* name : {"OneDrive-Personal", "GoogleDrive-someone", "Dropbox", "Box-Box", ".Hidden-Drive"}) {
        dir.makeDir(std::string("home/Library/CloudStorage/") + name);
    }
    dir.writeFile("home/Library/CloudStorage/Readme-file", "x");
    dir.makeDir("elsewhere");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (home + "/Library/CloudStorage/Linked-Drive").c_str()), 0);
    // A second Dropbox beside the one in CloudStorage: both are roots with the same kind and name,
    // and only the path tells them apart.
    dir.makeDir("home/Dropbox");
    dir.makeDir("home/OneDrive");
    // A link in place of a client's folder is not a root.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (home + "/Google Drive").c_str()), 0);

    const std::string cs = home + "/Library/CloudStorage/";
    const std::vector<RootEntry> expected{
        {CloudProviderKind::iCloudDrive, "iCloud Drive", home + "/Library/Mobile Documents"},
        {CloudProviderKind::box, "Box-Box", cs + "Box-Box"},
        {CloudProviderKind::dropbox, "Dropbox", cs + "Dropbox"},
        {CloudProviderKind::googleDrive, "GoogleDrive-someone", cs + "GoogleDrive-someone"},
        {CloudProviderKind::oneDrive, "OneDrive-Personal", cs + "OneDrive-Personal"},
        {CloudProviderKind::dropbox, "Dropbox", home + "/Dropbox"},
        {CloudProviderKind::oneDrive, "OneDrive", home + "/OneDrive"},
    };
    EXPECT_EQ(Cloud::standardRoots(home), expected);
}

TEST(CloudStorageRoots, FolderNamesClassifyByPrefix) {
    // Case, outer spaces and underscores don't matter, and a prefix is enough: "Boxer" counts as
    // Box. "MyCloud" has its match in the wrong place and falls to the general kind.
    const std::pair<const char*, CloudProviderKind> cases[] = {
        {" Google_Drive ", CloudProviderKind::googleDrive},
        {"ICLOUD DRIVE", CloudProviderKind::iCloudDrive},
        {"com~apple~CloudDocs", CloudProviderKind::iCloudDrive},
        {"MyCloud", CloudProviderKind::otherFileProvider},
        {"Dropbox-Team", CloudProviderKind::dropbox},
        {"Boxer", CloudProviderKind::box},
        {"One_Drive - Work", CloudProviderKind::oneDrive},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(Cloud::classifyCloudStorageFolder(name), kind) << name;
}

TEST(CloudStorageRoots, ProviderOfAnyPath) {
    const std::string home = "/home/alice";
    using C = Cloud::ProviderClassification;
    // Here a client folder directly in the home must match as a whole component, so "OneDriveOld"
    // is not OneDrive. "Mobile Documents" is recognised under another user's home as well.
    // "CloudStorage/" with no folder after it names no provider.
    const std::pair<std::string, C> cases[] = {
        {home + "/Library/CloudStorage/OneDrive-Personal/a/b.txt", {CloudProviderKind::oneDrive, "OneDrive-Personal"}},
        {"/home/bob/Library/Mobile Documents/x/y", {CloudProviderKind::iCloudDrive, "iCloud Drive"}},
        {home + "/Library/Mobile Documents", {CloudProviderKind::iCloudDrive, "iCloud Drive"}},
        {home + "/Dropbox/Work/plan.pdf", {CloudProviderKind::dropbox, "Dropbox"}},
        {home + "/Google Drive/x", {CloudProviderKind::googleDrive, "Google Drive"}},
        {home + "/OneDrive", {CloudProviderKind::oneDrive, "OneDrive"}},
        {home + "/OneDriveOld/x", {CloudProviderKind::otherFileProvider, "Cloud FileProvider"}},
        {home + "/Library/CloudStorage/", {CloudProviderKind::otherFileProvider, "Cloud FileProvider"}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(Cloud::classifyProvider(path, home), expected) << path;

    // The fallback asks the platform whether the item is ubiquitous.
    CloudPlatform platform = CloudPlatform::defaults();
    // Answers yes for any path, so the CloudStorage folder that had no provider in the table above
    // now comes out as iCloud Drive.
    platform.isUbiquitousItem = [](const std::string&) { return std::optional<bool>(true); };
    ScopedCloudPlatform scoped(platform);
    EXPECT_EQ(Cloud::classifyProvider(home + "/Library/CloudStorage", home),
              (C{CloudProviderKind::iCloudDrive, "iCloud Drive"}));
}

TEST(CloudStorageProbe, KindsSizesAndNoResourceReadsForLinksOrPlaceholders) {
    TempDir dir;
    int observed = 0;
    const auto observer = [&] { ++observed; };
    // A path that does not exist gives no snapshot at all, which callers must tell apart from a
    // snapshot with zero sizes.
    EXPECT_EQ(Cloud::probeMetadata(dir / "missing", {}, observer), std::nullopt);

    const std::string big = dir.writeFileOfSize("big.bin", 200000);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(big.c_str(), link.c_str()), 0);
    auto snapshot = Cloud::probeMetadata(link, {}, observer);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isSymlink);
    EXPECT_FALSE(snapshot->isRegularFile);
    // Here big.size() is the length of the path string, which is what lstat reports as the size of
    // a link, and not the 200,000 bytes of the target.
    EXPECT_EQ(snapshot->logicalBytes, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(snapshot->localAllocatedBytes, 0);

    snapshot = Cloud::probeMetadata(dir.path(), {}, observer);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isDirectory);
    // Still zero after a missing path, a link and a folder: none of them led to a resource read.
    EXPECT_EQ(observed, 0);

    // A placeholder is known from its status alone.
    CloudPlatform platform = CloudPlatform::defaults();
    platform.isDataless = [&](const std::string& path) { return path == big; };
    {
        // The inner block limits the substitute platform to this one probe; the checks after it
        // need the ordinary platform back.
        ScopedCloudPlatform scoped(platform);
        snapshot = Cloud::probeMetadata(big, {}, observer);
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(snapshot->isRegularFile && snapshot->isDataless);
        EXPECT_EQ(snapshot->logicalBytes, 200000);
        // The file does occupy blocks on this disk, but one that is reported as dataless must
        // count as holding nothing locally.
        EXPECT_EQ(snapshot->localAllocatedBytes, 0);
        EXPECT_FALSE(snapshot->lastActivityDate);
        EXPECT_EQ(observed, 0);
    }

    // A downloaded file: allocated bytes, newest date, upload state, pin.
    snapshot = Cloud::probeMetadata(big, {}, observer);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(observed, 1);
    struct stat st {};
    ASSERT_EQ(::lstat(big.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system.
    EXPECT_EQ(snapshot->localAllocatedBytes, static_cast<std::int64_t>(st.st_blocks) * 512);
    EXPECT_EQ(snapshot->logicalBytes, 200000);
    ASSERT_TRUE(snapshot->lastActivityDate);
    // Only a lower bound: the newest date may be a later access time, and the whole seconds used
    // here drop the fraction.
    EXPECT_GE(*snapshot->lastActivityDate, Date(std::chrono::seconds(st.st_mtim.tv_sec)));
    // No value means that the upload state is unknown, which is different from the false expected
    // below for a failed upload.
    EXPECT_EQ(snapshot->ubiquitousIsUploaded, std::nullopt);
    EXPECT_FALSE(snapshot->isPinned);
    ASSERT_EQ(::lsetxattr(big.c_str(), cloudPinAttributeName, "1", 1, 0), 0);
    {
        ScopedCloudPlatform scoped(confirmingPlatform({{big, uploadFailed("Quota exceeded")}}));
        // Must run inside the block, while the platform that reports the failed upload is in
        // force.
        snapshot = Cloud::defaultMetadataProbe(big);
    }
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isPinned);
    EXPECT_EQ(snapshot->ubiquitousIsUploaded, false);
    EXPECT_EQ(snapshot->ubiquitousUploadingError, "Quota exceeded");
}

TEST(CloudStorageProbe, StatusFunctionDecidesTheKind) {
    TempDir dir;
    const std::string file = dir.writeFile("a.txt", "abc");
    // Returns -1 as lstat does on failure. The file exists, so an empty result proves that the
    // probe relies on this function.
    const auto failing = [](const std::string&, struct stat*) { return -1; };
    EXPECT_EQ(Cloud::probeMetadata(file, failing), std::nullopt);
    // A status saying "folder" makes a folder snapshot, whatever is on disk.
    const auto folder = [](const std::string&, struct stat* st) {
        *st = {};
        st->st_mode = S_IFDIR | 0755;
        return 0;
    };
    const auto snapshot = Cloud::probeMetadata(file, folder);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isDirectory);
    EXPECT_FALSE(snapshot->isRegularFile);
}

// A file dated 2300 (its access and modification times; ext4 holds them) is
// the newest the clock can tell, not a time wrapped round to the past.
TEST(CloudStorageProbe, ADateBeyondTheClockIsItsLatestTime) {
    TempDir dir;
    const std::string file = dir.writeFileOfSize("future.bin", 70000);
    // Access time first, then modification time. 10,413,792,000 seconds is the start of 2300,
    // while a clock of signed 64-bit nanoseconds ends near 9,223,372,036 seconds, in 2262. The
    // conversion must therefore stop at the maximum before it multiplies.
    const struct timespec year2300[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), year2300, 0), 0);
    const auto snapshot = Cloud::probeMetadata(file);
    ASSERT_TRUE(snapshot && snapshot->lastActivityDate);
    EXPECT_EQ(*snapshot->lastActivityDate, Date::max());
}

} // namespace
} // namespace duvi
