// The workspace model's cloud-storage operations: which scan publishes and
// what an applied report changes, the duplicate check behind it, the panel's
// eviction with its banner and ledger entry, and the eviction of tree nodes
// from the context menus.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "CleanupTestSupport.h"
#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "CallGate.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

using Latch = CallGate;

// The item always claims to be synced and evictable, so when an eviction below is refused, the
// refusal comes from what the fake platform answers for the path and not from the item. The
// default of 4096 bytes is what the expected texts build on: two evicted candidates make 8192
// bytes.
CloudHydratedFileItem candidate(const std::string& path, std::int64_t bytes = 4096,
                                CloudProviderKind provider = CloudProviderKind::dropbox) {
    return CloudHydratedFileItem(path, provider, bytes, std::nullopt, 45, CloudSyncSafetyState::syncedAndEvictable());
}

/// A report of call n: one candidate "/cloud/run<n>/a" plus the given paths.
CloudStorageScanReport reportOf(int call, const std::vector<std::string>& more = {}) {
    // The first candidate carries the call number, so a test can tell from the front path which
    // scan a published report came from. The total is 1000 times the call and is not the sum of
    // the candidates: call 2 with one extra path reports 2000 bytes, though its two candidates
    // claim 8192.
    CloudStorageScanReport report;
    report.candidates.push_back(candidate("/cloud/run" + std::to_string(call) + "/a"));
    for (const std::string& path : more) report.candidates.push_back(candidate(path));
    report.totalLocalHydratedBytes = 1000 * call;
    return report;
}

// Replaces the model's cloud scan and duplicate check with fakes that note their arguments and
// then pass a gate. A test closes a gate before it starts the work, waits until the call has
// arrived, checks the state in between and then releases calls by number. The mutex guards what
// the fakes write.
struct CloudScanFixture : ::testing::Test {
    void SetUp() override {
        WorkspaceServices services = env.services();
        services.cloudStorage.scan = [this](const auto&, double days, std::int64_t minSize, const ProtectedPathsStore&,
                                            auto, std::stop_token) {
            {
                // Noted before the gate is entered, so once a test has seen call n arrive, entry n
                // - 1 is already in the list.
                std::lock_guard guard(mutex);
                scanArguments.emplace_back(days, minSize);
            }
            // The gate's call number decides the content of the report, so a scan that is held and
            // released late still answers with its own number.
            const int call = scans.enter();
            return reportOf(call, {"/cloud/kept"});
        };
        services.cloudStorage.findDuplicates = [this](const CloudStorageScanReport& report, std::int64_t minSize,
                                                      const ProtectedPathsStore&, std::stop_token) {
            {
                std::lock_guard guard(mutex);
                // The front path names the scan whose report is being checked, for example
                // "/cloud/run2/a" for the second one.
                duplicateReports.push_back(report.candidates.front().fullPath);
                duplicateMinSize = minSize;
            }
            duplicates.enter();
            CloudDuplicateCluster cluster;
            cluster.id = cluster.sha256Hex = "hash";
            return std::vector<CloudDuplicateCluster>{cluster};
        };
        model = env.makeModel(std::move(services));
    }
    void TearDown() override {
        // A test that stops early at a failed assertion may leave calls waiting at a gate; they
        // are let go here, before the members they use are destroyed.
        scans.releaseAll();
        duplicates.releaseAll();
    }
    std::vector<std::string> duplicateCalls() {
        std::lock_guard guard(mutex);
        return duplicateReports;
    }

    ModelEnvironment env;
    Latch scans, duplicates;
    std::mutex mutex;
    std::vector<std::pair<double, std::int64_t>> scanArguments;
    std::vector<std::string> duplicateReports;
    std::int64_t duplicateMinSize = 0;
    // Declared last and so destroyed first, while the gates, the mutex and the lists that its
    // service functions reach through the fixture still exist.
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

// MARK: Scan and duplicate check

TEST_F(CloudScanFixture, OnlyTheNewestScanPublishesAndStartsOneDuplicateCheck) {
    // Both gates close before any work starts: the first keeps two scans open at once, the second
    // keeps the check running long enough for its flag to be seen.
    scans.gate();
    duplicates.gate();
    // Every report of the fake holds "/cloud/kept" and none holds "/cloud/dropped", so the
    // selection shows whether a report was applied: two paths before, one after.
    model->setSelectedCloudItemPaths({"/cloud/kept", "/cloud/dropped"});
    model->setCloudMinUnopenedDays(90);
    model->runCloudStorageScan();
    // Waiting for the first call before starting the second scan fixes the numbering: call 1 is
    // the superseded scan and call 2 the newest.
    ASSERT_TRUE(scans.waitForCalls(1));
    model->runCloudStorageScan();
    ASSERT_TRUE(scans.waitForCalls(2));

    // The superseded scan ends after the newer one began: nothing changes.
    scans.release(1);
    // That nothing happens cannot be waited for as a condition, so the event loop runs for a while
    // to give a wrongly published report the chance to arrive.
    QTest::qWait(200);
    EXPECT_TRUE(model->isScanningCloudStorage());
    EXPECT_FALSE(model->cloudScanReport());
    EXPECT_EQ(model->selectedCloudItemPaths().size(), 2u);

    scans.release(2);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningCloudStorage(); }));
    ASSERT_TRUE(model->cloudScanReport());
    EXPECT_EQ(model->cloudScanReport()->candidates.front().fullPath, "/cloud/run2/a");
    // Both figures belong to call 2: 1000 * 2 bytes, and two candidates, "/cloud/run2/a" and
    // "/cloud/kept".
    EXPECT_EQ(model->hydratedCloudBytes(), 2000);
    EXPECT_EQ(model->hydratedCloudCount(), 2);
    EXPECT_EQ(model->selectedCloudItemPaths(), TextSet{"/cloud/kept"});
    // Index 1 is the second scan. The 90 days are the value set above; the test sets no minimum
    // size, so 65,536 is the model's own.
    EXPECT_EQ(scanArguments.at(1), std::make_pair(90.0, std::int64_t{65'536}));

    // The applied report, and only it, starts a check over itself.
    EXPECT_TRUE(model->isScanningCloudDuplicates());
    ASSERT_TRUE(duplicates.waitForCalls(1));
    duplicates.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningCloudDuplicates(); }));
    // A single entry proves two things: the superseded scan started no check, and the check that
    // ran was given the report of scan 2.
    EXPECT_EQ(duplicateCalls(), std::vector<std::string>{"/cloud/run2/a"});
    EXPECT_EQ(duplicateMinSize, 1'048'576);
    EXPECT_EQ(model->cloudDuplicateClusters().size(), 1u);
}

TEST_F(CloudScanFixture, ANewScanEndsTheRunningCheckWhoseCancellationClearsItsFlag) {
    // Only the check is held here. The first scan passes its open gate, its report is applied, and
    // the check that follows stays inside the fake.
    duplicates.gate();
    model->runCloudStorageScan();
    // The check starts once the report is applied on this thread.
    ASSERT_TRUE(waitUntil([&] { return duplicates.calls() >= 1; }));
    ASSERT_TRUE(model->isScanningCloudDuplicates());

    // The second scan has to stay open: if its report were applied, it would start a check of its
    // own and raise the flag again, and the wait below could not tell the two checks apart.
    scans.gate();
    model->runCloudStorageScan();
    ASSERT_TRUE(scans.waitForCalls(2));
    duplicates.release(1);
    // The cancelled check drops its clusters but ends its flag: the scan did not raise its generation.
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningCloudDuplicates(); }));
    // The fake returned one cluster for the released call, so an empty list means that the result
    // was discarded and not that nothing was found.
    EXPECT_TRUE(model->cloudDuplicateClusters().empty());
    EXPECT_TRUE(model->isScanningCloudStorage());
}

TEST_F(CloudScanFixture, ACheckWithoutAnyReportEmptiesTheClusters) {
    // Clusters and flag are first set to values that differ from the expected end state; otherwise
    // the checks would pass even if the call did nothing. They are read right after the call
    // without a wait, so the clearing must happen within it.
    model->setCloudDuplicateClusters({CloudDuplicateCluster{}});
    model->setIsScanningCloudDuplicates(true);
    model->runCloudDuplicateScan();
    EXPECT_TRUE(model->cloudDuplicateClusters().empty());
    EXPECT_FALSE(model->isScanningCloudDuplicates());
    EXPECT_EQ(duplicates.calls(), 0);
}

// MARK: Eviction

namespace {

/// The platform's cloud state for the test's files: everything is uploaded
/// except the paths marked uploading, the dataless paths are placeholders,
/// and the evictor fails the paths marked failing and may wait at a latch.
/// Evicting moves no bytes: it only records the path.
struct FakeCloud {
    // Starts from the default platform and replaces just the two reads that the tests control. The
    // platform is set through a static function and is therefore shared state, and the functions
    // capture this object, so it must stay at its address while it is installed.
    FakeCloud() {
        CloudPlatform platform = CloudPlatform::defaults();
        platform.readUbiquitousValues = [this](const std::string& path) {
            std::lock_guard guard(mutex);
            UbiquitousValues values;
            // The two values are exact opposites: a path in the uploading set is not uploaded, and
            // any other path is uploaded and idle.
            values.isUploaded = uploading.count(path) == 0;
            values.isUploading = uploading.count(path) > 0;
            return std::optional<UbiquitousValues>(values);
        };
        platform.isDataless = [this](const std::string& path) {
            std::lock_guard guard(mutex);
            return dataless.count(path) > 0;
        };
        CloudPlatform::setCurrent(std::move(platform));
    }
    ~FakeCloud() {
        // Waiting evictions are released first, then the default platform is put back, because the
        // installed functions point into this object.
        latch.releaseAll();
        CloudPlatform::setCurrent(CloudPlatform::defaults());
    }
    CloudStorageInspector::Evictor evictor() {
        return [this](const std::string& path) {
            // The latch is entered before the mutex is taken. An eviction waiting with the mutex
            // held would block every platform read and evictedPaths() until its release.
            latch.enter();
            std::lock_guard guard(mutex);
            // Throwing is how this evictor reports a failure. It happens before the path is noted,
            // so the evicted list holds successes only.
            if (failing.count(path) > 0) throw std::runtime_error("The provider refused.");
            evicted.push_back(path);
        };
    }
    std::vector<std::string> evictedPaths() {
        std::lock_guard guard(mutex);
        return evicted;
    }

    std::mutex mutex;
    std::set<std::string> uploading, dataless, failing;
    std::vector<std::string> evicted;
    Latch latch;
};

/// A model whose cloud engine is the real one over a fake platform; every
/// cloud scan answers an empty report at once.
struct CloudEvictionFixture : ::testing::Test {
    // Only prepares the folders. Each test builds its model itself, because some need a scripted
    // disk scan that can install a tree and others do not.
    void SetUp() override {
        home = StandardPath::standardize(PlatformPaths::homeDirectory());
        dropbox = home + "/Dropbox";
        icloud = home + "/Library/Mobile Documents/com~apple~CloudDocs";
        fs::create_directories(dropbox);
        fs::create_directories(icloud);
    }
    void makeModel(ScanFunction scan = {}) {
        WorkspaceServices services = env.services(std::move(scan));
        services.cloudStorage.scan = [this](const auto&, double, std::int64_t, const ProtectedPathsStore&, auto,
                                            std::stop_token stop) {
            // Rescans pass straight through unless a test closes this gate. The empty report they
            // then deliver would clear the selection, as none of the selected paths is in it.
            rescans.enter(stop);
            return CloudStorageScanReport{};
        };
        services.cloudStorage.findDuplicates = [](auto&&...) { return std::vector<CloudDuplicateCluster>{}; };
        services.cloudStorage.evictor = cloud.evictor();
        services.cloudStorage.evictItems = [this](const std::vector<CloudHydratedFileItem>& items,
                                                  const ProtectedPathsStore& store,
                                                  const CloudStorageInspector::Evictor& evictor) {
            {
                // Notes what the model asked for before the real engine decides, so handedPaths()
                // can hold items that the engine then skips or refuses, while
                // FakeCloud::evictedPaths() holds those that went through.
                std::lock_guard guard(handedMutex);
                for (const CloudHydratedFileItem& item : items) handed.push_back(item.fullPath);
            }
            return CloudStorageInspector::evictItems(items, store, {}, evictor);
        };
        model = env.makeModel(std::move(services));
    }
    // The files are real but small. Their 100 bytes differ from the sizes that the candidates and
    // tree nodes claim, so an expected total such as 8192 can only come from the claimed sizes and
    // not from the disk.
    static std::string write(const std::string& path, std::size_t size) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << std::string(size, 'c');
        return path;
    }
    std::vector<std::string> handedPaths() {
        std::lock_guard guard(handedMutex);
        return handed;
    }
    bool bannerPosted() {
        // Returns for any banner, including one left from an earlier step, so a test that evicts
        // more than once has to clear the banner before each further eviction.
        return waitUntil([&] { return model->alertBannerMessage().has_value(); });
    }

    void TearDown() override { rescans.releaseAll(); }

    ModelEnvironment env;
    FakeCloud cloud;
    /// The cloud scans a successful eviction starts.
    Latch rescans;
    /// The disk scans that install the tests' trees.
    ScriptedScanner scanner;
    std::string home, dropbox, icloud;
    std::mutex handedMutex;
    std::vector<std::string> handed;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST_F(CloudEvictionFixture, TheBannerAndLedgerFollowWhatTheEngineEvictedSkippedOrFailed) {
    const std::string a = write(dropbox + "/a.bin", 100), b = write(dropbox + "/b.bin", 100),
                      c = write(dropbox + "/c.bin", 100), stub = write(dropbox + "/stub.bin", 100),
                      cloudDoc = write(icloud + "/Notes.pages", 100);
    const std::string guidance(manualEvictionGuidance(CloudProviderKind::iCloudDrive));
    const std::string twoItems = ByteFormat::string(8192);
    // One row describes the input, the state of the fake cloud and the outcome. A ledgerItems of 0
    // means that nothing was evicted, and then neither a ledger entry nor a new cloud scan may
    // follow.
    struct Case {
        const char* name;
        std::vector<CloudHydratedFileItem> items;
        std::set<std::string> uploading, dataless, failing;
        std::string banner;
        std::optional<std::string> reveal;
        int ledgerItems;
    };
    // In both rows that evict something, a and b are the files that succeed, and the third is held
    // back by an upload or by a failure. That is why the checks below can expect the same two
    // paths and 8192 bytes for either row.
    const std::vector<Case> cases = {
        {"already cloud-only", {candidate(stub)}, {}, {stub}, {},
         "Cloud item is already cloud-only (0 local SSD bytes used).", std::nullopt, 0},
        {"one still uploading", {candidate(a), candidate(b), candidate(c)}, {c}, {}, {},
         "Evicted 2 cloud items (" + twoItems + "). Protected 1 unsynced/uploading item.", std::nullopt, 2},
        {"one failure, nothing evicted", {candidate(cloudDoc, 4096, CloudProviderKind::iCloudDrive)}, {}, {}, {cloudDoc},
         "Notes.pages (iCloud Drive): " + guidance, cloudDoc, 0},
        {"one of three fails", {candidate(a), candidate(cloudDoc, 4096, CloudProviderKind::iCloudDrive), candidate(b)},
         {}, {}, {cloudDoc},
         "Evicted 2 cloud items (" + twoItems + "). 1 item requires Finder action (Notes.pages): " + guidance,
         cloudDoc, 2},
    };
    makeModel();
    // The rescans stay open, so no report trims the selection under the checks.
    rescans.gate();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string docHash = fileHash(cloudDoc);
        {
            std::lock_guard guard(cloud.mutex);
            cloud.uploading = test.uploading;
            cloud.dataless = test.dataless;
            cloud.failing = test.failing;
        }
        // The model is shared by all rows, so ledger and scan generation are compared with their
        // values before the row: the last row starts with the entry that the second one left.
        const std::size_t ledgerBefore = model->ledgerEntries().size();
        const std::uint64_t scansBefore = model->cloudStorageScanGeneration();
        TextSet selection;
        for (const CloudHydratedFileItem& item : test.items) selection.insert(item.fullPath);
        model->setSelectedCloudItemPaths(selection);
        // Without this the wait below would return at once on the previous row's banner.
        model->setAlertBannerMessage(std::nullopt);

        model->evictSelectedCloudItems(test.items);
        // Read directly after the call, so the flag must go up before evictSelectedCloudItems
        // returns. By the time the banner is there it must be down again.
        EXPECT_TRUE(model->isEvictingCloudStorage());
        ASSERT_TRUE(bannerPosted());
        EXPECT_EQ(*model->alertBannerMessage(), test.banner);
        EXPECT_EQ(model->alertBannerRevealURL(), test.reveal);
        EXPECT_FALSE(model->isEvictingCloudStorage());
        // The failures are those of the last eviction alone and do not add up over the rows: the
        // sizes are 0, 0, 1 and 1.
        EXPECT_EQ(model->lastCloudEvictionFailures().size(), test.failing.size());
        // The failed file is untouched on disk.
        EXPECT_EQ(fileHash(cloudDoc), docHash);

        if (test.ledgerItems == 0) {
            EXPECT_EQ(model->ledgerEntries().size(), ledgerBefore);
            EXPECT_EQ(model->cloudStorageScanGeneration(), scansBefore);
            continue;
        }
        ASSERT_EQ(model->ledgerEntries().size(), ledgerBefore + 1);
        // The newest entry stands at the front of the ledger, so this is the one that the current
        // row added.
        const OperationLedgerEntry& entry = model->ledgerEntries().front();
        EXPECT_EQ(entry.kind, SafeOperationKind::cloudEvict);
        EXPECT_EQ(entry.summary, "Evicted local cached copy for 2 cloud items");
        EXPECT_EQ(entry.itemCount, test.ledgerItems);
        EXPECT_EQ(entry.bytesReclaimed, 8192);
        EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{a, b}));
        // The entry must also have reached the stored ledger, not just the list in the model.
        EXPECT_EQ(model->ledgerStore().loadEntries().size(), ledgerBefore + 1);
        // The evicted paths leave the selection; the others stay; a fresh scan starts.
        for (const std::string& path : entry.affectedPaths) EXPECT_EQ(model->selectedCloudItemPaths().count(path), 0u);
        // Three paths were selected and two evicted, so one stays: c, which is still uploading, in
        // the second row, and the refused document in the last.
        EXPECT_EQ(model->selectedCloudItemPaths().size(), selection.size() - 2);
        EXPECT_EQ(model->cloudStorageScanGeneration(), scansBefore + 1);
    }
}

TEST_F(CloudEvictionFixture, ASecondPanelEvictionWhileOneRunsIsIgnored) {
    const std::string a = write(dropbox + "/a.bin", 100), b = write(dropbox + "/b.bin", 100);
    makeModel();
    // The first eviction is stopped inside the evictor, so the second request certainly arrives
    // while the first is running.
    cloud.latch.gate();
    model->evictSelectedCloudItems({candidate(a)});
    ASSERT_TRUE(cloud.latch.waitForCalls(1));
    model->evictSelectedCloudItems({candidate(b)});
    cloud.latch.releaseAll();
    ASSERT_TRUE(bannerPosted());
    ASSERT_TRUE(waitUntil([&] { return !model->isEvictingCloudStorage(); }));
    // Gives a request that was queued instead of dropped the time to show itself. The handed list
    // then proves that b did not even reach the engine.
    QTest::qWait(100);
    EXPECT_EQ(cloud.evictedPaths(), std::vector<std::string>{a});
    EXPECT_EQ(handedPaths(), std::vector<std::string>{a});
    // Nothing at all starts the panel path.
    model->evictSelectedCloudItems({});
    EXPECT_FALSE(model->isEvictingCloudStorage());
}

namespace {

/// A tree over real files below ~/Dropbox: folder "mixed" with two
/// downloaded files and one placeholder, folder "stubs" with placeholders only.
struct CloudTree {
    // The sizes in the tree, 5000 and 7000, are what the expected totals rest on; the files on
    // disk have 100 bytes each. A placeholder is marked twice, by its flag in the tree and by its
    // path in the fake cloud, so the model and the engine see the same state. The node numbers are
    // kept for use with the tree that the builder's finish() returns.
    CloudTree(const std::string& root, FakeCloud& cloud) : builder(root), root(root) {
        const NodeID top = 0;
        mixed = builder.dir(top, "mixed");
        first = builder.file(mixed, "one.bin", 5000);
        second = builder.file(mixed, "two.bin", 7000);
        placeholder = builder.file(mixed, "cloud.bin", 0, NodeFlags::isDataless);
        stubs = builder.dir(top, "stubs");
        builder.file(stubs, "s1.bin", 0, NodeFlags::isDataless);
        builder.file(stubs, "s2.bin", 0, NodeFlags::isDataless);
        for (const char* name : {"mixed/one.bin", "mixed/two.bin", "mixed/cloud.bin", "stubs/s1.bin", "stubs/s2.bin"}) {
            CloudEvictionFixture::write(root + "/" + name, 100);
        }
        std::lock_guard guard(cloud.mutex);
        cloud.dataless = {root + "/mixed/cloud.bin", root + "/stubs/s1.bin", root + "/stubs/s2.bin"};
    }
    TreeBuilder builder;
    std::string root;
    NodeID mixed = 0, first = 0, second = 0, placeholder = 0, stubs = 0;
};

bool isDataless(const FileTreeArena& tree, NodeID id) { return tree.node(id).flags.contains(NodeFlags::isDataless); }

} // namespace

TEST_F(CloudEvictionFixture, AFolderFromTheMenuHandsOverItsDownloadedFilesAndMarksThem) {
    makeModel(scanner.function());
    CloudTree fixture(dropbox, cloud);
    installTree(*model, scanner, fixture.builder.finish());
    // Holding the pointer lets the checks below look at the very tree that was installed, and so
    // prove that its nodes were changed in place.
    const std::shared_ptr<FileTreeArena> tree = model->arena();
    const std::int64_t revision = model->arenaRevision();

    model->evictCloudNodes({fixture.mixed});
    ASSERT_TRUE(bannerPosted());
    const std::vector<std::string> given = handedPaths();
    // Compared as a set because the order of the files does not matter here. The count below
    // catches a file handed over twice, which the set would hide.
    EXPECT_EQ(std::set<std::string>(given.begin(), given.end()),
              (std::set<std::string>{dropbox + "/mixed/one.bin", dropbox + "/mixed/two.bin"}));
    EXPECT_EQ(given.size(), 2u);
    EXPECT_TRUE(isDataless(*tree, fixture.first));
    EXPECT_TRUE(isDataless(*tree, fixture.second));
    // The folder's total must follow its files: 5000 + 7000 before, and 0 once both are
    // placeholders.
    EXPECT_EQ(tree->node(fixture.mixed).reclaimableSize, 0);
    // Two files were marked, but the revision rises by one, so an eviction counts as a single
    // change of the tree.
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries().front().bytesReclaimed, 12'000);
    EXPECT_EQ(model->ledgerEntries().front().itemCount, 2);
    EXPECT_EQ(*model->alertBannerMessage(),
              "Evicted local copy of 2 cloud items, freeing " + ByteFormat::string(12'000) + ".");
    // Without a cloud report no cloud scan starts.
    EXPECT_EQ(model->cloudStorageScanGeneration(), 0u);

    // A folder of placeholders only is handed over itself; the engine refuses a folder.
    {
        std::lock_guard guard(handedMutex);
        handed.clear();
    }
    model->setAlertBannerMessage(std::nullopt);
    model->evictCloudNodes({fixture.stubs});
    ASSERT_TRUE(bannerPosted());
    EXPECT_EQ(handedPaths(), std::vector<std::string>{dropbox + "/stubs"});
    // The banner still appears, but as nothing was evicted, the ledger and the tree's revision
    // stay where the first eviction left them.
    EXPECT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->arenaRevision(), revision + 1);
}

TEST_F(CloudEvictionFixture, NoListOrNoTreeDoesNothing) {
    makeModel(scanner.function());
    // No tree is installed yet, so even the number of a root node leads nowhere. The second call
    // further down has a tree but an empty list.
    model->evictCloudNodes({0});
    CloudTree fixture(dropbox, cloud);
    installTree(*model, scanner, fixture.builder.finish());
    model->evictCloudNodes({});
    QTest::qWait(200);
    EXPECT_TRUE(handedPaths().empty());
    EXPECT_FALSE(model->alertBannerMessage());
}

TEST_F(CloudEvictionFixture, AnEvictionThatEndsAfterARescanMarksTheCurrentTreeByPath) {
    makeModel(scanner.function());
    CloudTree older(dropbox, cloud);
    installTree(*model, scanner, older.builder.finish());
    const std::shared_ptr<FileTreeArena> oldTree = model->arena();

    // The latch holds the eviction open while the tree is replaced. The model must then find the
    // evicted file by its path, as the node number it was given belongs to the older tree.
    cloud.latch.gate();
    model->evictCloudNodes({older.first});
    ASSERT_TRUE(waitUntil([&] { return cloud.latch.calls() >= 1; }));
    // A rescan replaces the tree while the engine evicts; the new tree
    // numbers its nodes differently.
    TreeBuilder newer(dropbox);
    const NodeID mixed = newer.dir(0, "mixed");
    // The decoy is added where the older tree had "one.bin", directly after the folder, so that
    // marking by the old number instead of by path would show up on the wrong file.
    const NodeID decoy = newer.file(mixed, "zzz.bin", 3000);
    const NodeID first = newer.file(mixed, "one.bin", 5000);
    installTree(*model, scanner, newer.finish());
    const std::shared_ptr<FileTreeArena> current = model->arena();
    const std::int64_t revision = model->arenaRevision();

    cloud.latch.releaseAll();
    ASSERT_TRUE(bannerPosted());
    EXPECT_TRUE(isDataless(*current, first));
    EXPECT_FALSE(isDataless(*current, decoy));
    // The folder held 3000 + 5000 bytes; with "one.bin" marked as a placeholder, the decoy's 3000
    // are left.
    EXPECT_EQ(current->node(mixed).reclaimableSize, 3000);
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    // The replaced tree is left alone.
    EXPECT_FALSE(isDataless(*oldTree, older.first));

    // A file the current tree does not hold changes neither tree nor revision.
    const std::string outside = write(home + "/Dropbox-elsewhere/x.bin", 100);
    model->setAlertBannerMessage(std::nullopt);
    model->evictSelectedCloudItems({candidate(outside)});
    ASSERT_TRUE(bannerPosted());
    EXPECT_EQ(cloud.evictedPaths().back(), outside);
    EXPECT_EQ(model->arenaRevision(), revision + 1);
}
