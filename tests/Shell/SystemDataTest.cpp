// The "Why Dova Is Full" operations: the System Data inspection and which of
// its runs publishes, staging a finding marked safe to rebuild in the cleanup
// basket, and thinning local snapshots through the Time Machine tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <mutex>

#include "CallGate.h"
#include "CleanupTestSupport.h"
#include "PrivateMount.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

/// An inspector whose calls wait until the test releases them by number
/// (ignoring cancellation, as an engine past its last check would) unless
/// told to honour the stop token. Call n reports the mount "run<n>".
class GatedInspector {
public:
    // The returned function keeps a pointer to this object, so the GatedInspector has to outlive
    // each model that was given the function.
    std::function<SystemDataReport(const SystemDataInspector::InspectOptions&, std::stop_token)> function() {
        return [this](const SystemDataInspector::InspectOptions& options, std::stop_token stop) {
            // A default-made stop token can never report a stop, so with honourStop_ off a
            // cancelled run stays in its call until the test releases it. The options are stored
            // under the lock because the test thread reads them while runs may still be going.
            const int call = calls_.enter(honourStop_ ? stop : std::stop_token{}, [&](int) {
                std::lock_guard guard(mutex_);
                seen_.push_back(options);
            });
            SystemDataReport report;
            report.volumeLayers.mountPath = "run" + std::to_string(call);
            return report;
        };
    }
    // The flag is set before the gate closes. A call reads it once on entry, so changing it later
    // has no effect on a call that is already waiting.
    void gate(bool honourStop) {
        honourStop_ = honourStop;
        calls_.gate();
    }
    void release(int call) { calls_.release(call); }
    void releaseAll() { calls_.releaseAll(); }
    bool waitForCalls(int count) { return calls_.waitForCalls(count); }
    // The index counts from 0 while calls count from 1: options(0) belongs to the run that reports
    // "run1". Wait for the call first, since at() throws when nothing has been recorded at that
    // index. The result is a copy, so it stays valid after the lock is gone.
    SystemDataInspector::InspectOptions options(std::size_t index) {
        std::lock_guard guard(mutex_);
        return seen_.at(index);
    }

private:
    std::mutex mutex_;
    std::vector<SystemDataInspector::InspectOptions> seen_;
    // Atomic because the test thread writes it and a run reads it without taking mutex_.
    std::atomic<bool> honourStop_ = false;
    CallGate calls_;  // last, so it releases waiting calls before the rest goes
};

// An empty string stands for "no report", which no stubbed run can produce because their mounts
// start with "run".
std::string reportMount(const WorkspaceViewModel& model) {
    return model.systemDataReport() ? model.systemDataReport()->volumeLayers.mountPath : "";
}

struct InspectionFixture : ::testing::Test {
    void SetUp() override {
        WorkspaceServices services = env.services();
        // The stub has to be in place before the services are moved into the model.
        services.diagnostics.inspectSystemData = inspector.function();
        model = env.makeModel(std::move(services));
    }
    // Runs before the members are destroyed, so a test that ends with a call still gated does not
    // leave that run waiting while the model goes away.
    void TearDown() override { inspector.releaseAll(); }

    // Members are destroyed in reverse order: the model first, then the inspector its function
    // points into, then the environment. Reordering them would leave the model with a dangling
    // inspector.
    ModelEnvironment env;
    GatedInspector inspector;
    std::unique_ptr<WorkspaceViewModel> model;
};

/// Waits until the slot's run has ended and its queued result was applied.
void settle(WorkspaceViewModel& model) {
    QFuture<void> running = model.systemDataTask().future();
    // Waiting on the future alone is not enough: it does not process this thread's events, so a
    // queued result would still be pending. The short qWait afterwards runs the event loop to
    // deliver it.
    running.waitForFinished();
    QTest::qWait(50);
}

} // namespace

// MARK: Inspection

TEST_F(InspectionFixture, OnlyTheNewestRunPublishesAndTheFlagWaitsForIt) {
    // Stop requests are ignored here, so run 1 is still inside the engine after run 2 has replaced
    // it. That is the overlap this test needs.
    inspector.gate(false);
    // One open file is set for run 1 and the list is emptied before run 2, so the recorded options
    // show which state each run was started with.
    model->setUnlinkedOpenFiles({UnlinkedOpenFile{1, "proc", 7, 1, 4096, "/gone"}});
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(1));
    model->setUnlinkedOpenFiles({});
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(2));

    // The superseded run ends later than the newer one began: it writes nothing.
    inspector.release(1);
    // Nothing signals that a result was dropped, so the test gives run 1 a fixed time to deliver
    // its report before checking that none appeared. The flag must stay up because run 2 is still
    // held.
    QTest::qWait(200);
    EXPECT_TRUE(model->isInspectingSystemData());
    EXPECT_FALSE(model->systemDataReport());
    inspector.release(2);
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    EXPECT_EQ(reportMount(*model), "run2");

    // What the engine was given: the held open files only when there are any.
    const SystemDataInspector::InspectOptions first = inspector.options(0), second = inspector.options(1);
    // An empty list reaches the engine as an absent optional, not as a list of size 0. Run 1 had
    // one file and gets a list of 1; run 2 had none and gets no value.
    ASSERT_TRUE(first.unlinkedOpenFiles);
    EXPECT_EQ(first.unlinkedOpenFiles->size(), 1u);
    EXPECT_FALSE(second.unlinkedOpenFiles);
    EXPECT_EQ(second.timeBudgetSeconds, 2.5);
    EXPECT_TRUE(second.includeSystemPaths);
    EXPECT_EQ(second.homeDirectory, PlatformPaths::homeDirectory());
    EXPECT_FALSE(second.volume);
    EXPECT_EQ(second.arena, nullptr);
}

TEST_F(InspectionFixture, TheReaderBarrierEndsARunAndKeepsTheEarlierReport) {
    model->runSystemDataInspection();
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    ASSERT_EQ(reportMount(*model), "run1");

    // Run 1 went through ungated and left a report to protect. Now calls wait but honour the stop
    // token, and call 2 is not released by the test, so cancellation is what has to end it.
    inspector.gate(true);
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(2));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] { edited = true; });
    // Waiting for the callback here also keeps `edited` alive for as long as the callback may
    // write to it.
    ASSERT_TRUE(waitUntil([&] { return edited && !model->isInspectingSystemData(); }));
    // The stub builds a "run2" report even when it was stopped. Letting late results arrive first
    // makes the next check meaningful: a published report from the cancelled run would show up as
    // "run2".
    settle(*model);
    EXPECT_EQ(reportMount(*model), "run1");
}

TEST_F(InspectionFixture, OpeningWhyFullShowsTheTabAndStartsARunAtOnce) {
    // The gate keeps the run going, so the in-progress flag can be checked without racing against
    // its end.
    inspector.gate(true);
    // Starts from another section, so the section seen below must come from the call under test.
    model->setActiveSection(WorkspaceSection::analyzer);
    model->openSystemDataWhyFull();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::systemData);
    EXPECT_TRUE(model->isInspectingSystemData());
    EXPECT_TRUE(inspector.waitForCalls(1));
}

TEST(SystemDataInspection, WithNoVolumeAndNoTreeTheRealEngineReportsTheRootFileSystem) {
    ModelEnvironment env;
    // No stub is installed in this test, so the model keeps the inspection function that the
    // environment's services give it.
    const auto model = env.makeModel();
    model->runSystemDataInspection();
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    ASSERT_TRUE(model->systemDataReport());
    const SystemDataReport& report = *model->systemDataReport();
    // statvfs counts f_blocks in units of f_frsize, not f_bsize, so the size is their product:
    // 1,000,000 blocks of 4,096 bytes make 4,096,000,000 bytes. The casts make the product a
    // signed 64-bit value like the report's field.
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    EXPECT_EQ(report.volumeLayers.mountPath, "/");
    EXPECT_EQ(report.volumeLayers.totalBytes,
              static_cast<std::int64_t>(root.f_blocks) * static_cast<std::int64_t>(root.f_frsize));
    EXPECT_TRUE(report.snapshots.empty());
}

// MARK: Staging a finding

namespace {

// A finding that meets the conditions for staging: it has a path, is marked safe to rebuild and
// recommends staging. The guard test breaks one of these at a time. The default size is only a
// claim and does not match the small folders the tests create.
SystemDataFinding safeFinding(const std::string& path, std::optional<std::int64_t> bytes = 123'456'789) {
    SystemDataFinding finding;
    finding.id = "caches";
    finding.path = path;
    finding.bytes = bytes;
    finding.safetyLevel = SystemDataSafetyLevel::safeRebuildable;
    finding.recommendedAction = SystemDataAction::stageSafeCache;
    return finding;
}

/// A folder of `size` bytes of one file; returns the folder.
std::string folderWithFile(const std::string& folder, std::size_t size) {
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the bytes are written before a
    // caller hashes, scans or opens the file. An existing data.bin is replaced.
    std::ofstream(folder + "/data.bin") << std::string(size, 'x');
    return folder;
}

struct StagingFixture : ::testing::Test {
    void SetUp() override {
        // Put in standard form so that paths built from it can be compared as plain strings with
        // the full paths the tree returns.
        caches = StandardPath::standardize(PlatformPaths::cachesDirectory());
        // Entries that must stay out of the basket in each test: Apple names and a hidden one.
        // They are also why a cache folder without any other entry still has something to refuse.
        for (const char* name : {"com.apple.Safari", "CloudKit", "familycircled", ".hidden"}) {
            folderWithFile(caches + "/" + name, 1000);
        }
    }
    std::string trashFiles() const { return fixture.trashFiles(); }
    /// Scans the cache folder and waits for the new tree.
    void scanCaches() {
        // Waiting for isScanning() to be false is not enough, since that already holds before the
        // scan begins. The tree must also differ from the previous one.
        const auto previous = fixture.model->arena();
        fixture.model->startScan(caches);
        ASSERT_TRUE(waitUntil([&] { return fixture.model->arena() != previous && !fixture.model->isScanning(); }));
    }
    /// The paths of the staged nodes, sorted.
    std::vector<std::string> stagedPaths() const {
        // Node IDs mean something only within the current tree, so call this before another scan
        // replaces it. The paths are sorted because the expected lists are written in path order.
        std::vector<std::string> paths;
        for (const NodeID id : fixture.model->cleanupBasket().stagedNodeIDs()) {
            paths.push_back(fixture.model->arena()->fullPath(id));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    /// Stages the finding of `path` and waits until its listing has been applied.
    void stage(const std::string& path) {
        // Clears the old banner so that any text seen afterwards comes from this staging. Staging
        // may also succeed without a banner, which is why the wait below does not ask for one.
        fixture.model->setAlertBannerMessage(std::nullopt);
        fixture.model->stageSafeSystemDataFinding(safeFinding(path));
        ASSERT_TRUE(fixture.settled([] { return true; }));
    }

    ScannedFixture fixture;
    std::string caches;
};

} // namespace

TEST_F(StagingFixture, TheCacheFolderStagesOnlyRebuildableEntriesAndNothingLeavesBeforeTheBasket) {
    // Model stores of the AI inventory, the program's own cache, a busy cache
    // and two rebuildable ones.
    folderWithFile(caches + "/huggingface/hub/models--org--tiny/blobs", 30'000);
    folderWithFile(caches + "/whisper", 20'000);
    folderWithFile(caches + "/Kestrune/Kestrune Dova/qtshadercache-x86_64-little_endian-lp64", 500);
    // folderWithFile returns the folder it was given, so this is the inner "pip/http". Staging
    // works on the direct entries of the cache folder and is expected to pick "pip" as a whole.
    const std::string pip = folderWithFile(caches + "/pip/http", 40'000);
    const std::string app = folderWithFile(caches + "/org.example.app", 4'000);
    const std::string busy = folderWithFile(caches + "/org.example.busy", 2'000);
    // The shell opens the file as descriptor 3, and exec then replaces the shell with sleep, which
    // inherits it. The child process itself therefore keeps the file in use.
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + busy + "/data.bin'; exec sleep 600"});
    // The child starts on its own time. Without this wait, staging could look before the file is
    // open and take the folder for an idle one.
    ASSERT_TRUE(holder.waitUntilHolding(busy + "/data.bin"));
    // Taken before the scan as the baseline for two checks: staging leaves each file as it was,
    // and after the move no file has been lost.
    const auto before = fileHashes(caches);
    scanCaches();

    stage(caches);
    EXPECT_EQ(stagedPaths(), (std::vector<std::string>{caches + "/org.example.app", caches + "/pip"}));
    EXPECT_TRUE(fixture.model->showCleanupBasketSheet());
    EXPECT_FALSE(fixture.model->alertBannerMessage()) << *fixture.model->alertBannerMessage();
    // Staged only: nothing moved, nothing recorded, no new inspection.
    EXPECT_EQ(fileHashes(caches), before);
    EXPECT_FALSE(fs::exists(trashFiles()));
    EXPECT_TRUE(fixture.model->ledgerEntries().empty());
    EXPECT_EQ(fixture.model->systemDataInspectionGeneration(), 0u);

    // The basket's own Trash moves what it holds, and only that.
    ASSERT_TRUE(fixture.model->trashBasketItems());
    // The inner folder disappears from its old place because its parent "pip" moves with
    // everything in it.
    ASSERT_TRUE(fixture.settled([&] { return !fs::exists(pip); }));
    EXPECT_TRUE(fs::exists(trashFiles() + "/pip/http/data.bin"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/org.example.app/data.bin"));
    EXPECT_EQ(fixture.trashInfoPath("pip"), caches + "/pip");
    EXPECT_FALSE(fs::exists(app));
    for (const char* kept : {"huggingface/hub/models--org--tiny/blobs", "whisper", "org.example.busy", "com.apple.Safari",
                             "CloudKit", "familycircled", ".hidden"}) {
        EXPECT_TRUE(fs::exists(caches + "/" + std::string(kept) + "/data.bin")) << kept;
    }
    EXPECT_TRUE(fs::exists(caches + "/Kestrune/Kestrune Dova/qtshadercache-x86_64-little_endian-lp64/data.bin"));
    // The Trash is named as a further place to look, so files that were moved there do not count
    // as lost.
    EXPECT_EQ(filesLost(before, {fixture.env.home.dataHome() + "/Trash"}), std::vector<std::string>{});
}

TEST_F(StagingFixture, ALockedEntryStaysWhileTheOtherStagedOneLeavesThroughTheBasket) {
    const std::string movable = folderWithFile(caches + "/org.example.c", 4'000);
    const std::string locked = folderWithFile(caches + "/org.example.d", 9'000);
    // An immutable folder cannot be renamed, which makes the move fail with EPERM. Setting the
    // attribute needs both the privilege and a file system that supports it, so the test is
    // skipped where either is absent.
    if (duvi::test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available on " << caches;
    }
    // A shared_ptr runs its deleter even for a null pointer, so this clears the attribute on each
    // way out, including a failed ASSERT. Otherwise the locked folder could not be deleted during
    // cleanup.
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + locked + "'"); });
    scanCaches();
    stage(caches);
    // Staging accepts the locked folder; the lock only shows once the move is tried.
    ASSERT_EQ(stagedPaths(), (std::vector<std::string>{movable, locked}));
    ASSERT_TRUE(fixture.model->trashBasketItems());
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
    // The banner names what left, then what stayed and why; what left is recorded.
    EXPECT_EQ(*fixture.model->alertBannerMessage(), std::string("Moved org.example.c to the Trash. 'org.example.d' could "
                                                                "not be moved to the Trash: ") + std::strerror(EPERM) + ".");
    EXPECT_TRUE(fs::exists(locked + "/data.bin"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/org.example.c/data.bin"));
    // A partly successful move is still one record, and it lists just the path that really left.
    ASSERT_EQ(fixture.model->ledgerEntries().size(), 1u);
    EXPECT_EQ(fixture.model->ledgerEntries().front().affectedPaths, std::vector<std::string>{movable});
}

TEST_F(StagingFixture, GuardsAnswerWithTheirBannerAndStageNothing) {
    const std::string sacred = fixture.path("sacred");
    folderWithFile(sacred, 100);
    ASSERT_TRUE(fixture.env.protectedPaths->add(sacred));
    const std::string appleOnly = fixture.env.home.home() + "/Library/Caches";
    folderWithFile(appleOnly + "/com.apple.Music", 100);
    const std::string outside = folderWithFile(fixture.path("outside"), 100);
    // Every entry of the cache folder is a model store.
    folderWithFile(caches + "/whisper", 100);
    // Only the cache folder is scanned, so "outside" exists on disk but has no node in the tree.
    scanCaches();

    // Each of these three differs from a valid finding in one respect. The path "x" is never
    // created, so the level or the action has to be what gets the first two refused.
    SystemDataFinding review = safeFinding(fixture.path("x"));
    review.safetyLevel = SystemDataSafetyLevel::reviewRequired;
    SystemDataFinding noAction = safeFinding(fixture.path("x"));
    noAction.recommendedAction = SystemDataAction::openInFinder;
    SystemDataFinding noPath = safeFinding("");
    noPath.path.reset();
    // Banners name the last part of the path: "sacred/" with its trailing slash still gives
    // "sacred", and the cache folder gives ".cache".
    const struct {
        const char* name;
        SystemDataFinding finding;
        std::string banner;
    } cases[] = {
        {"review required", review, "This item is protected or requires manual review in Finder."},
        {"not for staging", noAction, "This item is protected or requires manual review in Finder."},
        {"no path", noPath, "This item is protected or requires manual review in Finder."},
        {"banned from one click", safeFinding("/System/Library/Caches"),
         "This item is protected or requires manual review in Finder."},
        {"sacred folder", safeFinding(sacred + "/"), "Blocked: sacred is protected."},
        {"apple names only", safeFinding(appleOnly), "No safe non-Apple cache subfolders found inside Caches."},
        {"model stores only", safeFinding(caches), "No safe non-Apple cache subfolders found inside .cache."},
        {"outside the scan", safeFinding(outside),
         "Nothing was staged: outside is outside the current scan. Scan it to review it in the Cleanup Basket."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases in a row expect the same text. Without this reset, the wait below would be
        // satisfied at once by the banner of the case before.
        fixture.model->setAlertBannerMessage(std::nullopt);
        fixture.model->stageSafeSystemDataFinding(c.finding);
        ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
        EXPECT_EQ(*fixture.model->alertBannerMessage(), c.banner);
    }
    EXPECT_TRUE(fixture.model->cleanupBasket().stagedNodeIDs().empty());
    EXPECT_FALSE(fixture.model->showCleanupBasketSheet());
    EXPECT_TRUE(fs::exists(sacred + "/data.bin"));
    EXPECT_TRUE(fs::exists(outside + "/data.bin"));
    EXPECT_TRUE(fs::exists(caches + "/whisper/data.bin"));
    EXPECT_TRUE(fs::exists(appleOnly + "/com.apple.Music/data.bin"));
    EXPECT_FALSE(fs::exists(trashFiles()));
    EXPECT_TRUE(fixture.model->ledgerEntries().empty());
}

TEST_F(StagingFixture, AFolderOfTheTreeGoesToTheBasketAndEntriesNewerThanTheScanAreNamed) {
    const std::string inTree = folderWithFile(fixture.path("build"), 3'000);
    fixture.scan();
    fixture.model->stageSafeSystemDataFinding(safeFinding(inTree));
    // Checked without waiting: a folder that already has a node in the tree is in the basket when
    // the call returns, unlike the cache folder, whose entries must first be listed.
    EXPECT_TRUE(fixture.model->showCleanupBasketSheet());
    ASSERT_EQ(fixture.model->cleanupBasket().stagedNodeIDs().size(), 1u);
    EXPECT_EQ(*fixture.model->arena()->nodeIDForPath(inTree), *fixture.model->cleanupBasket().stagedNodeIDs().begin());
    EXPECT_TRUE(fs::exists(inTree + "/data.bin"));

    // Cache entries made after the scan cannot be staged: the banner counts them.
    fixture.model->clearBasket();
    folderWithFile(caches + "/pip", 100);
    scanCaches();
    // These two are on disk but have no node in the scanned tree. Of three entries fit for
    // staging, "pip" is staged and two are left over, which gives the banner its "1" and "2
    // others".
    folderWithFile(caches + "/uv", 100);
    folderWithFile(caches + "/go-build", 100);
    stage(caches);
    EXPECT_EQ(stagedPaths(), std::vector<std::string>{caches + "/pip"});
    EXPECT_EQ(fixture.model->alertBannerMessage(),
              OptionalText("Staged 1 safe item from .cache in the Cleanup Basket; 2 others are outside the current scan."));
    EXPECT_TRUE(fs::exists(caches + "/uv/data.bin"));
    EXPECT_FALSE(fs::exists(trashFiles()));
}

TEST(StagingOnItsOwnMount, StagedEntriesGoToTheMountsTrashThroughTheBasketAndAMountInsideOrALockStopsThem) {
    ModelEnvironment env;
    const std::string caches = StandardPath::standardize(PlatformPaths::cachesDirectory());
    // Mounted before any entry is created, because a mount hides whatever the folder held until
    // then.
    duvi::test::PrivateMount cacheMount("tmpfs", caches, "tmpfs", "size=16m");
    if (!cacheMount.ok()) GTEST_SKIP() << "this run may not mount a tmpfs";
    for (const char* name : {"com.apple.Safari", "CloudKit", "familycircled", ".hidden"}) {
        folderWithFile(caches + "/" + name, 1000);
    }
    const std::string app = folderWithFile(caches + "/org.example.app", 40'000);
    std::ofstream(app + "/index.db") << "index of org.example.app";
    const std::string locked = folderWithFile(caches + "/org.example.locked", 9'000);
    const std::string busy = folderWithFile(caches + "/org.example.busy", 2'000);
    const std::string outside = folderWithFile(env.home.root().path() + "/outside", 500);
    const auto before = fileHashes(caches);
    const std::string outsideHash = fileHash(outside + "/data.bin");
    // Keeps the inode and device from before the move, to tell a rename from a copy later.
    struct stat appData {};
    ASSERT_EQ(::stat((app + "/data.bin").c_str(), &appData), 0);
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + busy + "/data.bin'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(busy + "/data.bin"));
    // Made after the mount, so the model's workers see it too.
    const auto model = env.makeModel();
    const auto scanCaches = [&] {
        const auto previous = model->arena();
        model->startScan(caches);
        return waitUntil([&] { return model->arena() != previous && !model->isScanning(); });
    };
    // Stages the cache folder's entries, then empties the basket into the Trash.
    const auto stageAndTrash = [&] {
        // The second round must not start with entries staged in the first, which was refused.
        model->clearBasket();
        model->setAlertBannerMessage(std::nullopt);
        model->stageSafeSystemDataFinding(safeFinding(caches));
        // Returns false if nothing gets staged. The banner must still be empty at this point, so
        // the one awaited after trashBasketItems() can only come from the move.
        if (!cleanupSettled(*model, [&] { return !model->cleanupBasket().stagedNodeIDs().empty(); })) return false;
        EXPECT_FALSE(model->alertBannerMessage()) << *model->alertBannerMessage();
        return model->trashBasketItems() && cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); });
    };
    // Files on a mount other than the home's go to a per-user folder named .Trash-<uid> at the top
    // of that mount, as the freedesktop.org Trash rules describe.
    const std::string ownTrash = caches + "/.Trash-" + std::to_string(::getuid());

    {
        SCOPED_TRACE("a mount inside an entry");
        fs::create_directory(app + "/mnt");
        // Makes the outside folder appear inside the staged entry. Moving or deleting through it
        // would reach files that do not belong to the cache, so their hash is checked below. The
        // block's end unmounts it.
        duvi::test::PrivateMount inside(outside, app + "/mnt", nullptr, nullptr);
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(scanCaches());
        ASSERT_TRUE(stageAndTrash());
        EXPECT_EQ(*model->alertBannerMessage(), "Refused to move to the Trash: '" + app +
                                                    "' contains the mount point '" + app +
                                                    "/mnt'. Nothing was changed; unmount it first.");
        EXPECT_EQ(fileHash(app + "/mnt/data.bin"), outsideHash);
        EXPECT_TRUE(fs::exists(app + "/data.bin"));
        EXPECT_TRUE(fs::exists(locked + "/data.bin"));
        // The refusal covers the whole basket: the other staged entry has no mount inside it and
        // still stays.
        EXPECT_FALSE(fs::exists(ownTrash + "/files"));
        EXPECT_TRUE(model->ledgerEntries().empty());
    }
    // Removes the now empty mount point so the next scan finds a plain folder. This has to come
    // after the block, since a folder that is still a mount point cannot be removed.
    fs::remove(app + "/mnt");

    SCOPED_TRACE("a locked entry");
    if (duvi::test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available on " << caches;
    }
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + locked + "'"); });
    ASSERT_TRUE(scanCaches());
    ASSERT_TRUE(stageAndTrash());
    EXPECT_EQ(*model->alertBannerMessage(), std::string("Moved org.example.app to the Trash. 'org.example.locked' could "
                                                        "not be moved to the Trash: ") + std::strerror(EPERM) + ".");
    // Renamed into the Trash at the top of its own mount: the same file, no copy.
    struct stat trashed {};
    ASSERT_EQ(::stat((ownTrash + "/files/org.example.app/data.bin").c_str(), &trashed), 0);
    // A rename within one file system keeps the inode, while a copy would get a new one. The
    // device is compared too because inode numbers are unique only within a device.
    EXPECT_EQ(trashed.st_ino, appData.st_ino);
    EXPECT_EQ(trashed.st_dev, appData.st_dev);
    // In a mount's own Trash the original path is recorded relative to the top of that mount,
    // whereas the home Trash holds the absolute path.
    EXPECT_EQ(recordedTrashPath(ownTrash, "org.example.app"), "org.example.app");
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/Trash/files/org.example.app"));
    EXPECT_TRUE(fs::exists(locked + "/data.bin"));
    EXPECT_TRUE(fs::exists(busy + "/data.bin")) << "in use: never staged";
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{app});
    EXPECT_EQ(filesLost(before, {ownTrash, env.home.dataHome() + "/Trash"}), std::vector<std::string>{});
}

// MARK: Snapshot thinning

namespace {

struct ThinningFixture : ::testing::Test {
    void SetUp() override {
        tool = env.home.root().path() + "/tmutil";
        arguments = env.home.root().path() + "/arguments";
    }
    /// A stub tool that records its arguments, prints `output` and exits with `status`.
    void makeModel(const std::string& output, int status) {
        // The first printf writes each argument on its own line, replacing the previous recording;
        // the second prints the answer. Both texts stand in single quotes in the script, so
        // `output` and the path must not contain a single quote.
        std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments << "'\nprintf '%s' '" << output
                            << "'\nexit " << status << "\n";
        // A newly written file is not executable, and the model could not launch the stub without
        // this.
        fs::permissions(tool, fs::perms::owner_all);
        WorkspaceServices services = env.services();
        services.snapshotToolPath = tool;
        // Returns an empty report at once, so an inspection that follows a thinning can be counted
        // without running the real engine.
        services.diagnostics.inspectSystemData = [](const SystemDataInspector::InspectOptions&, std::stop_token) {
            return SystemDataReport{};
        };
        model = env.makeModel(std::move(services));
    }
    void thinAndSettle(std::int64_t bytes, const OptionalText& mount = std::nullopt) {
        model->setAlertBannerMessage(std::nullopt);
        model->thinAPFSSnapshots(bytes, mount);
        // Success and failure both end in a banner, so one wait serves both. It depends on the
        // banner having been cleared first.
        ASSERT_TRUE(cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); }));
    }
    std::string recordedArguments() const {
        std::ifstream in(arguments);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ModelEnvironment env;
    std::string tool, arguments;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST_F(ThinningFixture, TheToolsAnswerIsTheBannerAndSuccessIsRecordedWithTheMeasuredGain) {
    makeModel("", 0);
    // The banner uses decimal units, so 10,000,000,000 bytes read as "10 GB", while the tool
    // receives the exact number. With no mount given and no active volume set, "/" is thinned.
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(*model->alertBannerMessage(), "Requested APFS snapshot thinning for 10 GB.");
    EXPECT_EQ(recordedArguments(), "thinlocalsnapshots\n/\n10000000000\n4\n");
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::hygieneSweep);
    EXPECT_EQ(entry.summary, "Thinned APFS local snapshots on /");
    EXPECT_EQ(entry.itemCount, 1);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{"/"});
    // The stub freed nothing, so nothing is claimed (others may write meanwhile: never more than a trace).
    EXPECT_LT(entry.bytesReclaimed, 1'000'000'000);
    // No report yet: no inspection either.
    EXPECT_EQ(model->systemDataInspectionGeneration(), 0u);

    // With a report on screen a new inspection starts.
    model->setSystemDataReport(SystemDataReport{});
    // The ledger grows from one record to two, but the inspection count only from 0 to 1, because
    // the first thinning had no report to refresh.
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(model->systemDataInspectionGeneration(), 1u);
    EXPECT_EQ(model->ledgerEntries().size(), 2u);
}

TEST_F(ThinningFixture, TheGivenMountIsThinnedWhateverTheActiveVolume) {
    makeModel("Thinned 2 snapshots", 0);
    const std::string mount = env.home.root().path();
    // The active volume is deliberately a different one, so the recorded path shows that the
    // argument wins.
    model->setActiveVolume(volume("/", "Root", 1'000'000'000, true));
    thinAndSettle(10'000'000'000, mount);
    // Text printed by the tool becomes the banner as it is; the "Requested..." wording appears
    // when the tool prints nothing.
    EXPECT_EQ(*model->alertBannerMessage(), "Thinned 2 snapshots");
    EXPECT_EQ(recordedArguments(), "thinlocalsnapshots\n" + mount + "\n10000000000\n4\n");
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries().front().summary, "Thinned APFS local snapshots on " + mount);

    // Without a mount path the active volume's is used.
    model->setActiveVolume(volume(mount, "Data", 1'000'000'000));
    thinAndSettle(5);
    EXPECT_EQ(recordedArguments(), "thinlocalsnapshots\n" + mount + "\n5\n4\n");
}

TEST_F(ThinningFixture, FailuresShowTheirTextAndRecordNothing) {
    makeModel("", 3);
    // With a report present, a successful thinning would start an inspection. That makes the count
    // of 0 below evidence that failures do not.
    model->setSystemDataReport(SystemDataReport{});
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(*model->alertBannerMessage(), "Snapshot thinning failed: tmutil exited with status 3.");
    // Zero is refused with its own message, which differs from the exit status text the stub would
    // cause if it were launched.
    thinAndSettle(0);
    EXPECT_EQ(*model->alertBannerMessage(), "Requested snapshot purge size must be greater than zero.");
    EXPECT_TRUE(model->ledgerEntries().empty());
    EXPECT_EQ(model->systemDataInspectionGeneration(), 0u);

    // The system's own tool does not exist here.
    WorkspaceServices services = env.services();
    ASSERT_EQ(services.snapshotToolPath, "/usr/bin/tmutil");
    model = env.makeModel(std::move(services));
    thinAndSettle(10'000'000'000);
    // rfind with position 0 matches only at the start, so this checks the prefix. The rest is the
    // system's own error text and may vary.
    EXPECT_EQ(model->alertBannerMessage()->rfind("Failed to launch tmutil: ", 0), 0u) << *model->alertBannerMessage();
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(ThinningFixture, AToolThatHangsIsStoppedAtItsTimeLimitAndNothingIsRecorded) {
    // The limit has no seam: this run waits its 15 seconds.
    makeModel("", 0);
    // Rewriting an existing file keeps its permissions, so the stub stays executable. It sleeps
    // far longer than the limit, so it cannot end by itself before it is stopped.
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\nsleep 60\n";
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(*model->alertBannerMessage(), "tmutil timed out after 15 seconds.");
    EXPECT_TRUE(model->ledgerEntries().empty());
}
