// The "Why Dova Is Full" operations: the System Data inspection and which of
// its runs publishes, reclaiming a finding marked safe to rebuild, and
// thinning local snapshots through the Time Machine tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
#include "Advisors/DevToolAdvisor.h"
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
    std::function<SystemDataReport(const SystemDataInspector::InspectOptions&, std::stop_token)> function() {
        return [this](const SystemDataInspector::InspectOptions& options, std::stop_token stop) {
            const int call = calls_.enter(honourStop_ ? stop : std::stop_token{}, [&](int) {
                std::lock_guard guard(mutex_);
                seen_.push_back(options);
            });
            SystemDataReport report;
            report.volumeLayers.mountPath = "run" + std::to_string(call);
            return report;
        };
    }
    void gate(bool honourStop) {
        honourStop_ = honourStop;
        calls_.gate();
    }
    void release(int call) { calls_.release(call); }
    void releaseAll() { calls_.releaseAll(); }
    bool waitForCalls(int count) { return calls_.waitForCalls(count); }
    SystemDataInspector::InspectOptions options(std::size_t index) {
        std::lock_guard guard(mutex_);
        return seen_.at(index);
    }

private:
    std::mutex mutex_;
    std::vector<SystemDataInspector::InspectOptions> seen_;
    std::atomic<bool> honourStop_ = false;
    CallGate calls_;  // last, so it releases waiting calls before the rest goes
};

std::string reportMount(const WorkspaceViewModel& model) {
    return model.systemDataReport() ? model.systemDataReport()->volumeLayers.mountPath : "";
}

struct InspectionFixture : ::testing::Test {
    void SetUp() override {
        WorkspaceServices services = env.services();
        services.diagnostics.inspectSystemData = inspector.function();
        model = env.makeModel(std::move(services));
    }
    void TearDown() override { inspector.releaseAll(); }

    ModelEnvironment env;
    GatedInspector inspector;
    std::unique_ptr<WorkspaceViewModel> model;
};

/// Waits until the slot's run has ended and its queued result was applied.
void settle(WorkspaceViewModel& model) {
    QFuture<void> running = model.systemDataTask().future();
    running.waitForFinished();
    QTest::qWait(50);
}

} // namespace

// MARK: Inspection

TEST_F(InspectionFixture, OnlyTheNewestRunPublishesAndTheFlagWaitsForIt) {
    inspector.gate(false);
    model->setUnlinkedOpenFiles({UnlinkedOpenFile{1, "proc", 7, 1, 4096, "/gone"}});
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(1));
    model->setUnlinkedOpenFiles({});
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(2));

    // The superseded run ends later than the newer one began: it writes nothing.
    inspector.release(1);
    QTest::qWait(200);
    EXPECT_TRUE(model->isInspectingSystemData());
    EXPECT_FALSE(model->systemDataReport());
    inspector.release(2);
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    EXPECT_EQ(reportMount(*model), "run2");

    // What the engine was given: the held open files only when there are any.
    const SystemDataInspector::InspectOptions first = inspector.options(0), second = inspector.options(1);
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

    inspector.gate(true);
    model->runSystemDataInspection();
    ASSERT_TRUE(inspector.waitForCalls(2));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] { edited = true; });
    ASSERT_TRUE(waitUntil([&] { return edited && !model->isInspectingSystemData(); }));
    settle(*model);
    EXPECT_EQ(reportMount(*model), "run1");
}

TEST_F(InspectionFixture, OpeningWhyFullShowsTheTabAndStartsARunAtOnce) {
    inspector.gate(true);
    model->setActiveSection(WorkspaceSection::analyzer);
    model->openSystemDataWhyFull();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::systemData);
    EXPECT_TRUE(model->isInspectingSystemData());
    EXPECT_TRUE(inspector.waitForCalls(1));
}

TEST(SystemDataInspection, WithNoVolumeAndNoTreeTheRealEngineReportsTheRootFileSystem) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    model->runSystemDataInspection();
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    ASSERT_TRUE(model->systemDataReport());
    const SystemDataReport& report = *model->systemDataReport();
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    EXPECT_EQ(report.volumeLayers.mountPath, "/");
    EXPECT_EQ(report.volumeLayers.totalBytes,
              static_cast<std::int64_t>(root.f_blocks) * static_cast<std::int64_t>(root.f_frsize));
    EXPECT_TRUE(report.snapshots.empty());
}

// MARK: Staging a finding

namespace {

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
    std::ofstream(folder + "/data.bin") << std::string(size, 'x');
    return folder;
}

/// The allocated bytes of the folder and its one file.
std::int64_t allocated(const std::string& folder) {
    return DevToolAdvisor::measureDirectoryBytes(folder);
}

struct StagingFixture : ::testing::Test {
    void SetUp() override {
        caches = StandardPath::standardize(PlatformPaths::cachesDirectory());
        for (const char* name : {"com.apple.Safari", "CloudKit", "familycircled", ".hidden"}) {
            folderWithFile(caches + "/" + name, 1000);
        }
    }
    std::string trashFiles() const { return fixture.trashFiles(); }

    ScannedFixture fixture;
    std::string caches;
};

} // namespace

TEST_F(StagingFixture, TheCacheFolderKeepsItselfAppleNamesHiddenAndBusyEntries) {
    const std::string app = folderWithFile(caches + "/org.example.app", 40'000);
    const std::string busy = folderWithFile(caches + "/org.example.busy", 2'000);
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + busy + "/data.bin'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(busy + "/data.bin"));
    const std::int64_t appBytes = allocated(app);

    fixture.model->stageSafeSystemDataFinding(safeFinding(caches));
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));

    EXPECT_EQ(*fixture.model->alertBannerMessage(), "Moved 1 safe item from .cache to Trash.");
    EXPECT_TRUE(fs::is_directory(trashFiles() + "/org.example.app"));
    EXPECT_EQ(fixture.trashInfoPath("org.example.app"), app);
    EXPECT_FALSE(fs::exists(app));
    for (const char* name : {"com.apple.Safari", "CloudKit", "familycircled", ".hidden", "org.example.busy"}) {
        EXPECT_TRUE(fs::exists(caches + "/" + std::string(name) + "/data.bin")) << name;
    }
    ASSERT_EQ(fixture.model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = fixture.model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::hygieneSweep);
    EXPECT_EQ(entry.summary, "Moved 1 safe cache item from .cache to Trash");
    EXPECT_EQ(entry.itemCount, 1);
    // Only part of the kept entries left: their measured bytes, not the finding's.
    EXPECT_EQ(entry.bytesReclaimed, appBytes);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{app});
    // The ledger file holds it too, and a fresh inspection was started.
    EXPECT_EQ(fixture.model->ledgerStore().loadEntries().size(), 1u);
    EXPECT_GE(fixture.model->systemDataInspectionGeneration(), 1u);
}

TEST_F(StagingFixture, EveryEntryMovedRecordsTheFindingsBytesAndAFailureShowsInTheBanner) {
    const std::string first = folderWithFile(caches + "/org.example.a", 4'000);
    const std::string second = folderWithFile(caches + "/org.example.b", 9'000);
    {
        SCOPED_TRACE("every entry moved");
        fixture.model->stageSafeSystemDataFinding(safeFinding(caches));
        ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
        EXPECT_EQ(fixture.model->ledgerEntries().front().bytesReclaimed, 123'456'789);
        EXPECT_EQ(*fixture.model->alertBannerMessage(), "Moved 2 safe items from .cache to Trash.");
    }
    // One of two entries cannot be renamed: the other moves alone.
    const std::string movable = folderWithFile(caches + "/org.example.c", 4'000);
    const std::string locked = folderWithFile(caches + "/org.example.d", 9'000);
    if (duvi::test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available on " << caches;
    }
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + locked + "'"); });
    const std::int64_t movableBytes = allocated(movable);
    fixture.model->setAlertBannerMessage(std::nullopt);
    fixture.model->stageSafeSystemDataFinding(safeFinding(caches));
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 2; }));
    ASSERT_TRUE(fixture.model->alertBannerMessage());
    // The banner is the failure's text, not the success line.
    EXPECT_EQ(*fixture.model->alertBannerMessage(), std::strerror(EPERM));
    const OperationLedgerEntry& entry = fixture.model->ledgerEntries().front();
    EXPECT_EQ(entry.summary, "Moved 1 safe cache item from .cache to Trash");
    EXPECT_EQ(entry.bytesReclaimed, movableBytes);
    EXPECT_TRUE(fs::exists(locked + "/data.bin"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/org.example.c/data.bin"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/org.example.a/data.bin"));
    EXPECT_TRUE(fs::exists(trashFiles() + "/org.example.b/data.bin"));
}

TEST_F(StagingFixture, GuardsAnswerWithTheirBannerAndMoveNothing) {
    const std::string sacred = fixture.path("sacred");
    folderWithFile(sacred, 100);
    ASSERT_TRUE(fixture.env.protectedPaths->add(sacred));
    const std::string appleOnly = fixture.env.home.home() + "/Library/Caches";
    folderWithFile(appleOnly + "/com.apple.Music", 100);
    const std::string busy = folderWithFile(fixture.path("busy"), 100);
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + busy + "/data.bin'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(busy + "/data.bin"));

    SystemDataFinding review = safeFinding(fixture.path("x"));
    review.safetyLevel = SystemDataSafetyLevel::reviewRequired;
    SystemDataFinding noAction = safeFinding(fixture.path("x"));
    noAction.recommendedAction = SystemDataAction::openInFinder;
    SystemDataFinding noPath = safeFinding("");
    noPath.path.reset();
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
        {"held open", safeFinding(busy), "Skipped: items inside busy are currently open or protected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.model->setAlertBannerMessage(std::nullopt);
        fixture.model->stageSafeSystemDataFinding(c.finding);
        ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
        EXPECT_EQ(*fixture.model->alertBannerMessage(), c.banner);
    }
    EXPECT_TRUE(fs::exists(sacred + "/data.bin"));
    EXPECT_TRUE(fs::exists(busy + "/data.bin"));
    EXPECT_TRUE(fs::exists(appleOnly + "/com.apple.Music/data.bin"));
    EXPECT_TRUE(fixture.model->ledgerEntries().empty());
}

TEST_F(StagingFixture, AFolderOfTheTreeGoesToTheBasketAnotherOneToTheTrash) {
    const std::string inTree = folderWithFile(fixture.path("build"), 3'000);
    fixture.scan();
    fixture.model->stageSafeSystemDataFinding(safeFinding(inTree));
    EXPECT_TRUE(fixture.model->showCleanupBasketSheet());
    ASSERT_EQ(fixture.model->cleanupBasket().stagedNodeIDs().size(), 1u);
    EXPECT_EQ(*fixture.model->arena()->nodeIDForPath(inTree), *fixture.model->cleanupBasket().stagedNodeIDs().begin());
    EXPECT_TRUE(fs::exists(inTree + "/data.bin"));

    // Outside the tree the folder itself goes; "CachesOld" is no cache folder.
    const std::string cachesOld = folderWithFile(fixture.env.home.home() + "/Library/CachesOld", 2'000);
    folderWithFile(cachesOld + "/org.example.inner", 100);
    fixture.model->stageSafeSystemDataFinding(safeFinding(cachesOld, std::nullopt));
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
    EXPECT_EQ(*fixture.model->alertBannerMessage(), "Moved 1 safe item from CachesOld to Trash.");
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/CachesOld/org.example.inner/data.bin"));
    EXPECT_EQ(fixture.model->ledgerEntries().front().affectedPaths, std::vector<std::string>{cachesOld});
    // Every entry moved and the finding has no byte count.
    EXPECT_EQ(fixture.model->ledgerEntries().front().bytesReclaimed, 0);
    EXPECT_TRUE(fs::exists(inTree + "/data.bin"));
}

TEST(StagingOnItsOwnMount, EntriesGoToTheMountsTrashAMountInsideRefusesAllAndALockedEntryStays) {
    ModelEnvironment env;
    const std::string caches = StandardPath::standardize(PlatformPaths::cachesDirectory());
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
    struct stat appData {};
    ASSERT_EQ(::stat((app + "/data.bin").c_str(), &appData), 0);
    const std::int64_t appBytes = allocated(app);
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + busy + "/data.bin'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(busy + "/data.bin"));
    // Made after the mount, so the model's workers see it too.
    const auto model = env.makeModel();
    const auto stage = [&] {
        model->setAlertBannerMessage(std::nullopt);
        model->stageSafeSystemDataFinding(safeFinding(caches));
        return cleanupSettled(*model, [&] { return model->alertBannerMessage().has_value(); });
    };
    const std::string ownTrash = caches + "/.Trash-" + std::to_string(::getuid());

    {
        SCOPED_TRACE("a mount inside an entry");
        fs::create_directory(app + "/mnt");
        duvi::test::PrivateMount inside(outside, app + "/mnt", nullptr, nullptr);
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(stage());
        EXPECT_EQ(*model->alertBannerMessage(), "Refused to move to the Trash: '" + app +
                                                    "' contains the mount point '" + app +
                                                    "/mnt'. Nothing was changed; unmount it first.");
        EXPECT_EQ(fileHash(app + "/mnt/data.bin"), outsideHash);
        EXPECT_TRUE(fs::exists(app + "/data.bin"));
        EXPECT_TRUE(fs::exists(locked + "/data.bin"));
        EXPECT_FALSE(fs::exists(ownTrash + "/files"));
        EXPECT_TRUE(model->ledgerEntries().empty());
    }
    fs::remove(app + "/mnt");

    SCOPED_TRACE("a locked entry");
    if (duvi::test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available on " << caches;
    }
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + locked + "'"); });
    ASSERT_TRUE(stage());
    EXPECT_EQ(*model->alertBannerMessage(), std::strerror(EPERM));
    // Renamed into the Trash at the top of its own mount: the same file, no copy.
    struct stat trashed {};
    ASSERT_EQ(::stat((ownTrash + "/files/org.example.app/data.bin").c_str(), &trashed), 0);
    EXPECT_EQ(trashed.st_ino, appData.st_ino);
    EXPECT_EQ(trashed.st_dev, appData.st_dev);
    EXPECT_EQ(recordedTrashPath(ownTrash, "org.example.app"), "org.example.app");
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/Trash/files/org.example.app"));
    EXPECT_TRUE(fs::exists(locked + "/data.bin"));
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.summary, "Moved 1 safe cache item from .cache to Trash");
    EXPECT_EQ(entry.bytesReclaimed, appBytes);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{app});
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
        std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments << "'\nprintf '%s' '" << output
                            << "'\nexit " << status << "\n";
        fs::permissions(tool, fs::perms::owner_all);
        WorkspaceServices services = env.services();
        services.snapshotToolPath = tool;
        services.diagnostics.inspectSystemData = [](const SystemDataInspector::InspectOptions&, std::stop_token) {
            return SystemDataReport{};
        };
        model = env.makeModel(std::move(services));
    }
    void thinAndSettle(std::int64_t bytes, const OptionalText& mount = std::nullopt) {
        model->setAlertBannerMessage(std::nullopt);
        model->thinAPFSSnapshots(bytes, mount);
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
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(model->systemDataInspectionGeneration(), 1u);
    EXPECT_EQ(model->ledgerEntries().size(), 2u);
}

TEST_F(ThinningFixture, TheGivenMountIsThinnedWhateverTheActiveVolume) {
    makeModel("Thinned 2 snapshots", 0);
    const std::string mount = env.home.root().path();
    model->setActiveVolume(volume("/", "Root", 1'000'000'000, true));
    thinAndSettle(10'000'000'000, mount);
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
    model->setSystemDataReport(SystemDataReport{});
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(*model->alertBannerMessage(), "Snapshot thinning failed: tmutil exited with status 3.");
    thinAndSettle(0);
    EXPECT_EQ(*model->alertBannerMessage(), "Requested snapshot purge size must be greater than zero.");
    EXPECT_TRUE(model->ledgerEntries().empty());
    EXPECT_EQ(model->systemDataInspectionGeneration(), 0u);

    // The system's own tool does not exist here.
    WorkspaceServices services = env.services();
    ASSERT_EQ(services.snapshotToolPath, "/usr/bin/tmutil");
    model = env.makeModel(std::move(services));
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(model->alertBannerMessage()->rfind("Failed to launch tmutil: ", 0), 0u) << *model->alertBannerMessage();
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(ThinningFixture, AToolThatHangsIsStoppedAtItsTimeLimitAndNothingIsRecorded) {
    // The limit has no seam: this run waits its 15 seconds.
    makeModel("", 0);
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\nsleep 60\n";
    thinAndSettle(10'000'000'000);
    EXPECT_EQ(*model->alertBannerMessage(), "tmutil timed out after 15 seconds.");
    EXPECT_TRUE(model->ledgerEntries().empty());
}
