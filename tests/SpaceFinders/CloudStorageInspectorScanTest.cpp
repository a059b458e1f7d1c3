/*
 * Runs Cloud::scan over real folder trees and checks where a file ends up: among the hydrated
 * items and candidates, the protected items, or the cloud-only totals. The fixture builds a
 * Dropbox and an iCloud tree, and its probe injects sizes and dates by path, so the limits can be
 * met exactly against a fixed reference date. Uploads count as confirmed only while a test holds a
 * platform that says so; otherwise downloaded files are pending. Later tests swap the probe, the
 * file system lookup or the stop token, or run the binary again under strace.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CloudStorageInspectorTestSupport.h"

namespace duvi {
namespace {

using namespace test;
using Cloud::RootEntry;
using Kind = CloudSyncSafetyState::Kind;

// Returns the first match by file name, or null. The pointer leads into the vector passed in, so
// that vector must outlive it and stay unchanged.
const CloudHydratedFileItem* itemNamed(const std::vector<CloudHydratedFileItem>& items, const std::string& name) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.fileName == name; });
    return it == items.end() ? nullptr : &*it;
}

// Keeps the order of the list, so comparing the names also checks how the list was sorted.
std::vector<std::string> namesOf(const std::vector<CloudHydratedFileItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.fileName);
    return names;
}

// A fatal assertion needs a void function and leaves only this helper; the calling test carries on
// after a failure.
void pin(const std::string& path) {
    ASSERT_EQ(::lsetxattr(path.c_str(), cloudPinAttributeName, "1", 1, 0), 0) << path;
}

// A Dropbox folder and an iCloud Drive folder with files of every kind.
class CloudStorageScan : public testing::Test {
protected:
    void SetUp() override {
        home = env.home();
        dropbox = env.root().makeDir("home/Dropbox");
        mobile = env.root().makeDir("home/Library/Mobile Documents");
        const TempDir& d = env.root();
        // Fourteen files, of which a scan ignores .DS_Store, .localized and the content of .Trash.
        // The other eleven are the count that later tests rely on. The two spellings of .DS_Store
        // need a file system that tells case apart.
        for (const char* name : {"small.bin", "big.bin", "exact30.bin", "future.bin", "uploading.bin", "failed.bin",
                                 "file10", "file2", "pinned.txt", "Work/plan.pdf", ".DS_Store", ".localized",
                                 ".Trash/inside.bin", ".ds_store"}) {
            d.writeFileOfSize(std::string("home/Dropbox/") + name, 5000);
        }
        pin(dropbox + "/pinned.txt");
        d.writeFileOfSize("outside/linked.bin", 5000);
        // The target lies outside the root, so linked.bin can only appear in a report if the scan
        // follows links.
        EXPECT_EQ(::symlink((d / "outside").c_str(), (dropbox + "/linkdir").c_str()), 0);
        d.writeFile("home/Library/Mobile Documents/com~apple~CloudDocs/Notes/a.txt", "note");
        d.writeFile("home/Library/Mobile Documents/iCloud~com~example~app/Documents/b.txt", "doc");

        store = storeIn(d);
        store->add(dropbox + "/Work");

        const Date old = daysBefore(40);
        // Each entry gives local bytes and last activity. The values sit on the limits: 65,535 is
        // one byte too small and 65,536 just enough, 2,592,000 seconds are exactly 30 days, and
        // future.bin was used an hour after the reference date.
        probe.injected = {
            {dropbox + "/small.bin", {65535, old}},
            {dropbox + "/big.bin", {65536, old}},
            {dropbox + "/exact30.bin", {100000, referenceDate() - std::chrono::seconds(2'592'000)}},
            {dropbox + "/future.bin", {200000, referenceDate() + std::chrono::hours(1)}},
            {dropbox + "/uploading.bin", {300000, old}},
            {dropbox + "/failed.bin", {400000, old}},
            {dropbox + "/Work/plan.pdf", {2000, old}},
            {dropbox + "/pinned.txt", {1000, old}},
        };
    }

    std::vector<RootEntry> roots() const {
        // The reports keep this order, so providers[0] is iCloud Drive and providers[1] is Dropbox
        // in the tests below.
        return {{CloudProviderKind::iCloudDrive, "iCloud Drive", mobile}, {CloudProviderKind::dropbox, "Dropbox", dropbox}};
    }

    CloudStorageScanReport run(const Cloud::MetadataProbe& p) {
        return Cloud::scan(roots(), Cloud::defaultMinUnopenedDays, 65536, *store, referenceDate(), p);
    }

    // Declared before the store, whose files lie under its root, so that the folder is removed
    // only after the store is gone.
    IsolatedHome env;
    std::string home, dropbox, mobile;
    std::unique_ptr<ProtectedPathsStore> store;
    InjectingProbe probe;
};

TEST_F(CloudStorageScan, ConfirmedUploadsSortIntoCandidatesUnsyncedAndProtected) {
    // Uploads are confirmed except for these two paths, one still in progress and one failed with
    // a message.
    ScopedCloudPlatform platform(confirmingPlatform(
        {{dropbox + "/uploading.bin", uploading()}, {dropbox + "/failed.bin", uploadFailed("Quota exceeded")}}));
    const CloudStorageScanReport report = run(probe.probe());

    ASSERT_EQ(report.providers.size(), 2u);
    EXPECT_EQ(report.providers[0].rootPath, mobile);
    EXPECT_EQ(report.providers[1].id, dropbox);

    // Size and age limits of the candidates: at least 65,536 bytes and 30 days.
    EXPECT_EQ(namesOf(report.candidates), (std::vector<std::string>{"exact30.bin", "big.bin"}));
    // Both limits are inclusive, and the larger file comes first: exact30.bin with 100,000 bytes
    // stands before big.bin with 65,536, although big.bin has gone unused for longer.
    const auto* exact = itemNamed(report.candidates, "exact30.bin");
    ASSERT_TRUE(exact);
    EXPECT_DOUBLE_EQ(exact->daysUnopened, 30.0);
    const auto* small = itemNamed(report.allHydratedItems, "small.bin");
    ASSERT_TRUE(small);
    // Being too small for a candidate does not change the safety state; the file stays listed as
    // synced.
    EXPECT_EQ(small->safetyState, CloudSyncSafetyState::syncedAndEvictable());
    const auto* future = itemNamed(report.allHydratedItems, "future.bin");
    ASSERT_TRUE(future);
    // An activity date after the reference date counts as zero days, not as a negative age.
    EXPECT_EQ(future->daysUnopened, 0.0);
    EXPECT_EQ(report.providers[1].evictableCandidateCount, 2);
    // 100,000 + 65,536 bytes, the two candidates above.
    EXPECT_EQ(report.providers[1].evictableCandidateBytes, 165536);

    // Unsynced and protected files keep their reasons.
    const auto* up = itemNamed(report.protectedItems, "uploading.bin");
    const auto* failed = itemNamed(report.protectedItems, "failed.bin");
    const auto* plan = itemNamed(report.protectedItems, "plan.pdf");
    const auto* pinned = itemNamed(report.protectedItems, "pinned.txt");
    // Fatal, because the pointers are dereferenced next and a missing item would be null.
    ASSERT_TRUE(up && failed && plan && pinned);
    EXPECT_EQ(up->safetyState, CloudSyncSafetyState::unsyncedPendingUpload());
    EXPECT_EQ(failed->safetyState, CloudSyncSafetyState::uploadError("Quota exceeded"));
    // The reason names the protected folder by its last component, not by its full path.
    EXPECT_EQ(plan->safetyState, CloudSyncSafetyState::sacredOrPinned("Inside Sacred Folder (Work)"));
    EXPECT_EQ(pinned->safetyState, CloudSyncSafetyState::sacredOrPinned("Pinned (Keep Downloaded)"));
    // A failed upload counts as unsynced just like one in progress.
    EXPECT_EQ(report.skippedUnsyncedCount, 2);
    EXPECT_EQ(report.skippedSacredOrPinnedCount, 2);
    EXPECT_EQ(report.providers[1].skippedUnsyncedCount, 2);
    EXPECT_EQ(report.providers[1].totalProtectedCount, 4);
    // Sorted by local size across all the reasons: 400,000, 300,000, 2,000 and 1,000 bytes.
    EXPECT_EQ(namesOf(report.protectedItems),
              (std::vector<std::string>{"failed.bin", "uploading.bin", "plan.pdf", "pinned.txt"}));
    // Unsynced files still count as local bytes.
    std::int64_t local = 0;
    for (const auto& i : report.allHydratedItems) local += i.localAllocatedBytes;
    for (const auto& i : report.protectedItems) local += i.localAllocatedBytes;
    // The candidates are not added, since they are already among the hydrated items and would be
    // counted twice. Hydrated and protected items must not overlap for this sum to hold.
    EXPECT_EQ(report.totalLocalHydratedBytes, local);

    // Ignored names, links not followed, Finder order, relative paths.
    const std::vector<std::string> walked = namesOf(report.allHydratedItems);
    EXPECT_EQ(itemNamed(report.allHydratedItems, ".DS_Store"), nullptr);
    EXPECT_EQ(itemNamed(report.allHydratedItems, ".localized"), nullptr);
    EXPECT_EQ(itemNamed(report.allHydratedItems, "inside.bin"), nullptr);
    EXPECT_EQ(itemNamed(report.allHydratedItems, "linked.bin"), nullptr);
    // The ignored names are matched with their exact case, so this spelling is an ordinary file.
    EXPECT_NE(itemNamed(report.allHydratedItems, ".ds_store"), nullptr);
    const auto file2 = std::find(walked.begin(), walked.end(), "file2");
    const auto file10 = std::find(walked.begin(), walked.end(), "file10");
    ASSERT_TRUE(file2 != walked.end() && file10 != walked.end());
    // Digits compare as numbers. A plain comparison of characters would put file10 first, because
    // '1' sorts before '2'.
    EXPECT_LT(file2, file10);
    const auto* note = itemNamed(report.allHydratedItems, "a.txt");
    const auto* doc = itemNamed(report.allHydratedItems, "b.txt");
    ASSERT_TRUE(note && doc);
    // The com~apple~CloudDocs folder is dropped from the shown path, while the folder of another
    // app, as in the next line, is kept.
    EXPECT_EQ(note->displayRelativePath, "Notes/a.txt");
    EXPECT_EQ(doc->displayRelativePath, "iCloud~com~example~app/Documents/b.txt");
    EXPECT_EQ(note->providerDisplayName, "iCloud Drive");
    EXPECT_EQ(note->rootPath, mobile);
}

// With no provider state (always so on Linux) a downloaded file's upload is
// unknown: it must never be called synced, offered, or counted evictable.
TEST_F(CloudStorageScan, UnknownUploadStateIsPendingUploadAndNeverEvictable) {
    // No platform is substituted, unlike in the test above; the injected sizes and dates are the
    // same.
    const CloudStorageScanReport report = run(probe.probe());
    EXPECT_TRUE(report.candidates.empty());
    EXPECT_TRUE(report.allHydratedItems.empty());
    ASSERT_EQ(report.providers.size(), 2u);
    EXPECT_EQ(report.providers[1].evictableCandidateCount, 0);
    std::int64_t unsynced = 0;
    for (const auto& item : report.protectedItems) {
        // Protection takes precedence: these two report why they are protected and not that their
        // upload is unknown.
        if (item.fileName == "plan.pdf" || item.fileName == "pinned.txt") {
            EXPECT_EQ(item.safetyState.kind, Kind::sacredOrPinned) << item.fileName;
        } else {
            EXPECT_EQ(item.safetyState, CloudSyncSafetyState::unsyncedPendingUpload()) << item.fileName;
            ++unsynced;
        }
    }
    // 11 files in Dropbox and 2 in iCloud Drive; two of them are protected.
    EXPECT_EQ(unsynced, 11);
    EXPECT_EQ(report.skippedUnsyncedCount, 11);
    EXPECT_EQ(report.skippedSacredOrPinnedCount, 2);
    // Even with a minimum size of 0 there is nothing to compare, as no file was accepted as
    // synced.
    EXPECT_TRUE(Cloud::findHydratedDuplicates(report, 0, *store).empty());
}

// The files the duplicate check leaves out only for want of an upload state
// are counted: unknown state and at least the check's smallest size.
TEST_F(CloudStorageScan, LargeFilesOfUnknownUploadStateAreCountedForTheDuplicateCheck) {
    const std::string box = env.root().makeDir("home/Box");
    const std::int64_t floor = Cloud::duplicateMinFileSizeBytes;
    // Equal in size and well above the minimum, so only their unknown upload state can keep them
    // out of the duplicate check.
    for (const char* name : {"twin-a.bin", "twin-b.bin"}) env.root().writeFileOfSize(std::string("home/Box/") + name, 4 * floor);
    env.root().writeFileOfSize("home/Box/exact.bin", floor);
    // One byte below the minimum: it is skipped as unsynced but must not enter the unknown count.
    env.root().writeFileOfSize("home/Box/below.bin", floor - 1);
    env.root().writeFileOfSize("home/Box/uploading.bin", 2 * floor);
    env.root().writeFileOfSize("home/Box/pinned.bin", 2 * floor);
    pin(box + "/pinned.bin");
    CloudPlatform p = CloudPlatform::defaults();
    p.readUbiquitousValues = [&](const std::string& path) {
        // Default values leave the upload state unset, which means unknown. uploading.bin has a
        // known state instead, so it stays out of the unknown count.
        UbiquitousValues values = path == box + "/uploading.bin" ? uploading() : UbiquitousValues{};
        values.tagNames = SafeFileOperations::finderTags(path);
        return std::optional<UbiquitousValues>(values);
    };
    ScopedCloudPlatform platform(p);
    const auto report = Cloud::scan(std::vector<RootEntry>{{CloudProviderKind::dropbox, "Dropbox", box}}, 0, 0, *store,
                                    referenceDate(), probe.probe());
    ASSERT_EQ(report.providers.size(), 1u);
    EXPECT_EQ(report.providers[0].uploadUnknownCount, 3);  // the twins and exact.bin
    // The twins, exact.bin, below.bin and uploading.bin. The pinned file counts as protected, not
    // as unsynced.
    EXPECT_EQ(report.providers[0].skippedUnsyncedCount, 5);
    EXPECT_TRUE(Cloud::findHydratedDuplicates(report, floor, *store).empty());
}

TEST_F(CloudStorageScan, ProtectedListIsCappedAtTheLargest200) {
    const std::string many = env.root().makeDir("home/OneDrive");
    InjectingProbe sized;
    for (int i = 0; i < 250; ++i) {
        const std::string path = env.root().writeFile("home/OneDrive/f" + std::to_string(i), "x");
        // Sizes rise with the index, from 1,000 for f0 to 1,249 for f249, so the order by size is
        // known. With no platform in place, all the files are pending uploads and land in the
        // protected list.
        sized.injected[path] = {std::int64_t(1000 + i), std::nullopt};
    }
    const auto report = Cloud::scan(std::vector<RootEntry>{{CloudProviderKind::oneDrive, "OneDrive", many}}, 30, 0,
                                    *store, referenceDate(), sized.probe());
    ASSERT_EQ(report.providers.size(), 1u);
    // The count covers all 250 files; only the list is cut.
    EXPECT_EQ(report.providers[0].totalProtectedCount, 250);
    ASSERT_EQ(report.providers[0].protectedItems.size(), 200u);
    EXPECT_EQ(report.providers[0].protectedItems.front().fileName, "f249");
    // The 200 largest run from f249 down to f50, so f0 to f49 are the ones dropped.
    EXPECT_EQ(report.providers[0].protectedItems.back().fileName, "f50");
    EXPECT_EQ(report.protectedItems.size(), 200u);
}

TEST_F(CloudStorageScan, PlaceholdersAreCloudOnlyAndDatalessFoldersAreNotListed) {
    env.root().writeFileOfSize("home/Dropbox/Offline/deep.bin", 100);
    CloudPlatform p = confirmingPlatform();
    // One file and one whole folder are placeholders. Listing such a folder could make a provider
    // fetch its content, so the scan must not look inside.
    p.isDataless = [&](const std::string& path) { return path == dropbox + "/big.bin" || path == dropbox + "/Offline"; };
    ScopedCloudPlatform platform(p);
    const auto report = run(probe.probe());
    EXPECT_EQ(report.totalCloudOnlyFileCount, 1);
    // The size of big.bin on disk, not the 65,536 local bytes injected for it. The 100 bytes of
    // deep.bin are missing because its folder was not listed.
    EXPECT_EQ(report.totalCloudOnlyBytes, 5000);
    EXPECT_EQ(itemNamed(report.allHydratedItems, "big.bin"), nullptr);
    EXPECT_EQ(itemNamed(report.allHydratedItems, "deep.bin"), nullptr);
}

TEST_F(CloudStorageScan, RemoteRootIsCloudOnlyFromLstatAlone) {
    env.root().writeFileOfSize("home/Dropbox/Sub/more.bin", 7000);
    ScopedCloudPlatform platform(confirmingPlatform());
    InjectingProbe counting;
    // Stands in for the lookup of the file system type. Only the root is asked to look remote, and
    // that decides for the whole tree below it.
    const auto fuse = [&](const std::string& path) { return path == dropbox ? "fuse.rclone" : "ext4"; };
    const auto report = Cloud::scan(std::vector<RootEntry>{{CloudProviderKind::dropbox, "Dropbox", dropbox}}, 0, 0,
                                    *store, referenceDate(), counting.probe(), {}, fuse);
    // The files are counted without a probe, as probing each one on a remote mount could start
    // downloads. The counter is reached through a pointer, so calls made by the probe handed to
    // the scan show up here.
    EXPECT_EQ(*counting.calls, 1); // the root alone
    ASSERT_EQ(report.providers.size(), 1u);
    // 11 files of 5,000 bytes (ignored names left out) and one of 7,000; the link is left out.
    EXPECT_EQ(report.providers[0].cloudOnlyFileCount, 12);
    EXPECT_EQ(report.providers[0].cloudOnlyBytes, 11 * 5000 + 7000);
    // The files do lie on the local disk in this test, yet nothing under a remote root counts as
    // local.
    EXPECT_EQ(report.providers[0].localHydratedBytes, 0);
    EXPECT_TRUE(report.allHydratedItems.empty());
    // Neither the pinned file nor the one in the protected folder is listed here, since a remote
    // root only adds to the cloud-only totals.
    EXPECT_TRUE(report.protectedItems.empty());
}

// A file below a path longer than PATH_MAX is read through its open folder
// and reported under its full path.
TEST_F(CloudStorageScan, FilesFarBelowPathMaxAreScanned) {
    ScopedCloudPlatform platform(confirmingPlatform());
    const std::string folder = env.root().makeDir("home/Dropbox/Deep");
    // Nests 3,000 folders named "d". Each adds two characters, so the path gains about 6,000 and
    // passes the 4,096 of PATH_MAX on Linux, where a call with the full path would fail.
    const std::int64_t bytes = writeDeepFile(folder, 3'000, "deep.bin", 100 * 1024);
    ASSERT_GE(bytes, 100 * 1024);
    const auto report = Cloud::scan(std::vector<RootEntry>{{CloudProviderKind::dropbox, "Dropbox", folder}}, 0, 0,
                                    *store, referenceDate());
    ASSERT_EQ(report.providers.size(), 1u);
    EXPECT_EQ(report.providers[0].localHydratedBytes, bytes);
    // The file may be in either list as far as this test is concerned, so both are searched.
    std::vector<CloudHydratedFileItem> items = report.allHydratedItems;
    items.insert(items.end(), report.protectedItems.begin(), report.protectedItems.end());
    const CloudHydratedFileItem* deep = itemNamed(items, "deep.bin");
    ASSERT_NE(deep, nullptr);
    EXPECT_GT(deep->fullPath.size(), 6'000u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(deep->fullPath.rfind(folder + "/d/d/", 0), 0u);
}

TEST_F(CloudStorageScan, CancellationBeforeRootsAndWhileExaminingEntries) {
    ScopedCloudPlatform platform(confirmingPlatform());
    std::stop_source stopped;
    // Requested before the scan starts, so not even the first root may be reported.
    stopped.request_stop();
    auto report = Cloud::scan(roots(), 0, 0, *store, referenceDate(), probe.probe(), stopped.get_token());
    EXPECT_TRUE(report.providers.empty());

    // Stopped while the second root's entries are examined: nothing at all.
    std::stop_source source;
    const auto inner = probe.probe();
    const auto stopping = [&](const std::string& path) {
        // The iCloud root has been finished by the time file2 in Dropbox is probed. Its results
        // must be dropped as well, so a cancelled scan can't be taken for a complete one.
        if (path == dropbox + "/file2") source.request_stop();
        return inner(path);
    };
    report = Cloud::scan(roots(), 0, 0, *store, referenceDate(), stopping, source.get_token());
    EXPECT_TRUE(report.providers.empty());
    EXPECT_TRUE(report.allHydratedItems.empty());
    EXPECT_EQ(report.totalLocalHydratedBytes, 0);
}

// Runs a scan of the folder named by the environment; the test below runs it under strace.
TEST(CloudStorageScanTraced, ScanOfEnvironmentRoot) {
    const char* root = std::getenv("DUVI_CLOUD_TRACE_ROOT");
    if (root == nullptr) GTEST_SKIP() << "runs only under CloudStorageScanTraced.OpensFoldersOnly";
    // The store file lies beside the root, and its path has neither a quote nor a slash right
    // after the root's name, so the trace filter below does not take it for part of the tree.
    ProtectedPathsStore store(std::string(root) + "-protected.json");
    const auto report = Cloud::scan(std::vector<RootEntry>{{CloudProviderKind::dropbox, "Dropbox", root}}, 0, 0, store,
                                    referenceDate());
    // The three files written by the parent test. No platform confirms their upload in this
    // process, so all of them are unsynced.
    EXPECT_EQ(report.skippedUnsyncedCount, 3);
    // Part of the traced run on purpose: the duplicate check must not open these files to compare
    // them either.
    EXPECT_TRUE(Cloud::findHydratedDuplicates(report, 0, store).empty());
}

TEST(CloudStorageScanTraced, OpensFoldersOnly) {
    if (runShell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string root = dir.makeDir("Dropbox");
    dir.writeFileOfSize("Dropbox/a.bin", 70000);
    dir.writeFileOfSize("Dropbox/Sub/b.bin", 70000);
    dir.writeFileOfSize("Dropbox/Sub/Deeper/c.bin", 70000);
    char self[4096] = {};
    // readlink adds no terminating zero. The buffer starts out zeroed and its last byte is held
    // back, so the path is always terminated.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string log = dir / "trace.log";
    // The leak checker stops the process through ptrace, which a traced process cannot.
    const int status = runShell("ASAN_OPTIONS=detect_leaks=0 DUVI_CLOUD_TRACE_ROOT='" + root + "' strace -f -qq -e trace=open,openat,openat2 -o '" +
                                log + "' '" + self + "' --gtest_filter=CloudStorageScanTraced.ScanOfEnvironmentRoot >/dev/null 2>&1");
    // Without a log strace did not get to run, which is a limit of the machine. If there is a log,
    // a failing status is a real failure and is caught by the next line.
    if (status != 0 && !std::ifstream(log)) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(status, 0);
    std::ifstream in(log);
    std::string line;
    int folders = 0;
    while (std::getline(in, line)) {
        // Subfolders are opened relative to their parent, by name alone.
        const bool namesTheTree = line.find("\"" + root + "\"") != std::string::npos ||
                                  line.find(root + "/") != std::string::npos || line.find("\"Sub\"") != std::string::npos ||
                                  line.find("\"Deeper\"") != std::string::npos || line.find(".bin\"") != std::string::npos;
        // Other opens, such as those of libraries, are of no interest. Matching ".bin" too makes
        // sure that a data file opened by name alone would be seen and fail the next check.
        if (!namesTheTree) continue;
        EXPECT_NE(line.find("O_DIRECTORY"), std::string::npos) << line;
        ++folders;
    }
    // Each folder is opened exactly once. The count also fails if the filter matched nothing,
    // which would otherwise let the loop pass without checking a line.
    EXPECT_EQ(folders, 3); // Dropbox, Sub, Deeper
}

} // namespace
} // namespace duvi
