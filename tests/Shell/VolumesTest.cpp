// Volumes and the storage watch (active volume, low-space banner and alerts,
// a listing that never returns) and the scheduled rescans.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "Platform/PlatformPaths.h"

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Feeds invented volumes and scripted scans to a view model and checks the banner, alerts, active
// volume and rescan timer that result. FakeVolumes counts its listings and ScriptedScanner records
// its calls, so a test can wait for the background step it caused before reading the model. A
// counted listing still has to reach the model through the event loop, which is why short waits
// follow. No test waits for a timer to fire: they call storageWatchTick() and runScheduledCheck()
// themselves.
constexpr std::int64_t plenty = 500'000'000'000;

// The volumes are set before the model is made, because it lists them as it starts. The model is
// declared last and so destroyed first, while the volumes and scanner behind its services still
// exist.
struct WatchFixture {
    explicit WatchFixture(std::vector<VolumeInfo> initial) {
        volumes.set(std::move(initial));
        WorkspaceServices services = env.services(scanner.function());
        services.volumes = volumes.discovery();
        model = env.makeModel(std::move(services));
        settle();
    }
    /// Lets the start-up's two passes (plain, then with snapshots) reach the model.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return volumes.listings() >= 2; }));
        // The listing count can rise before the result is applied, so the event loop gets a moment
        // to deliver it.
        QTest::qWait(50);
    }
    /// One storage-watch tick over `list`, applied.
    void tick(std::vector<VolumeInfo> list) {
        volumes.set(std::move(list));
        // Read before the tick, so that the tick's own listing cannot be missed.
        const int before = volumes.listings();
        model->storageWatchTick();
        ASSERT_TRUE(waitUntil([&] { return volumes.listings() > before; }));
        QTest::qWait(50);
    }
    ModelEnvironment env;
    ScriptedScanner scanner;
    FakeVolumes volumes;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST(StorageWatch, BannerAndAlertByFreeSpaceOnTheBootVolume) {
    struct Case {
        std::int64_t free;
        OptionalText banner;
        std::optional<std::string> alertTitle;
    };
    // The limits compare bytes, not the rounded text. Exactly 20,000,000,000 gives no warning; one
    // byte less does, though it still prints as 20 GB. Likewise 9,999,999,999 is critical yet
    // prints as 10 GB.
    const std::vector<Case> cases = {
        {20'000'000'000, std::nullopt, std::nullopt},
        {19'999'999'999, "Low disk space on Root: only 20 GB free (0 B purgeable).",
         "Kestrune Dova — Low Space Warning (<20 GB)"},
        {9'999'999'999, "Critical low disk space on Root: only 10 GB free (0 B purgeable).",
         "Kestrune Dova — Critical Low Space (<10 GB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        // The boot volume comes second, so the watch must find it by its mark and not by its
        // position.
        WatchFixture f({volume("/mnt/data", "Data", plenty), volume("/", "Root", c.free, true)});
        EXPECT_EQ(f.model->alertBannerMessage(), c.banner);
        EXPECT_EQ(f.model->activeLowSpaceBannerMount(), c.banner ? OptionalText("/") : std::nullopt);
        ASSERT_EQ(f.env.deliverer->alerts.size(), c.alertTitle ? 1u : 0u);
        if (c.alertTitle) {
            EXPECT_EQ(f.env.deliverer->alerts.front().title, *c.alertTitle);
        }
        // Without a tree the first listed volume is the active one.
        ASSERT_TRUE(f.model->activeVolume());
        EXPECT_EQ(f.model->activeVolume()->id, "/mnt/data");
        ASSERT_TRUE(f.model->reconciliation());
    }
}

TEST(StorageWatch, AnotherBannerIsNotCoveredButTheEvaluatorIsStillAsked) {
    WatchFixture f({volume("/", "Root", plenty, true)});
    // An unrelated message holds the banner. The tick leaves it alone and ties no mount to it, but
    // the alert goes out all the same.
    f.model->postBannerMessage("Moved 3 items to Trash (Explorer)");
    f.tick({volume("/", "Root", 5'000'000'000, true)});
    EXPECT_EQ(f.model->alertBannerMessage(), OptionalText("Moved 3 items to Trash (Explorer)"));
    EXPECT_FALSE(f.model->activeLowSpaceBannerMount());
    ASSERT_EQ(f.env.deliverer->alerts.size(), 1u);
    EXPECT_EQ(f.env.deliverer->alerts.front().identifier, "kestrune-disk-low-space-critical");

    // Once that banner goes, the next tick shows the warning; dismissed, it stays away.
    f.model->dismissAlertBanner();
    f.tick({volume("/", "Root", 5'000'000'000, true)});
    EXPECT_EQ(f.model->activeLowSpaceBannerMount(), OptionalText("/"));
    // This dismissal records "/" because the low-space banner was showing. The earlier one
    // recorded nothing, or the tick in between would have shown no warning.
    f.model->dismissAlertBanner();
    EXPECT_TRUE(f.model->dismissedLowSpaceMounts().contains("/"));
    f.tick({volume("/", "Root", 5'000'000'000, true)});
    EXPECT_FALSE(f.model->alertBannerMessage());
    // The cooldown keeps the same alert from repeating within 12 hours.
    EXPECT_EQ(f.env.deliverer->alerts.size(), 1u);
}

TEST(StorageWatch, WithoutABootVolumeTheFirstListedIsWatched) {
    // Neither volume is marked as boot and both are below 10 GB, so only the list order explains
    // why Alpha is named.
    WatchFixture f({volume("/mnt/a", "Alpha", 1'000'000'000), volume("/mnt/b", "Beta", 2'000'000'000)});
    EXPECT_EQ(f.model->alertBannerMessage(), OptionalText("Critical low disk space on Alpha: only 1 GB free (0 B purgeable)."));
}

TEST(StorageWatch, TheActiveVolumeHoldsTheTreesRoot) {
    // The first tree lies under both mounts, and the deeper /mnt/ext must win although "/" is
    // listed first. The second lies under "/" alone, so the active volume has to move back.
    WatchFixture f({volume("/", "Root", plenty, true), volume("/mnt/ext", "External", plenty)});
    TreeBuilder builder("/mnt/ext/photos");
    builder.file(0, "a.jpg", 10);
    installTree(*f.model, f.scanner, builder.finish());
    ASSERT_TRUE(waitUntil([&] { return f.model->activeVolume() && f.model->activeVolume()->id == "/mnt/ext"; }));

    TreeBuilder home("/home/user");
    home.file(0, "b.txt", 10);
    installTree(*f.model, f.scanner, home.finish());
    ASSERT_TRUE(waitUntil([&] { return f.model->activeVolume() && f.model->activeVolume()->id == "/"; }));
}

TEST(StorageWatch, AListingThatNeverReturnsLeavesTheGUIFreeAndStartsNothingFurther) {
    ModelEnvironment env;
    FakeVolumes volumes;
    volumes.set({volume("/", "Root", plenty, true)});
    // Closed before the model is made, so the first listing of its start-up already hangs.
    volumes.closeGate();
    WorkspaceServices services = env.services();
    services.volumes = volumes.discovery();
    const auto model = env.makeModel(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return volumes.listings() == 1; }));

    // The GUI thread goes on: ticks, refreshes and searches return at once.
    for (int i = 0; i < 5; ++i) model->storageWatchTick();
    model->refreshVolumes();
    model->refreshVolumes();
    QTest::qWait(100);
    EXPECT_EQ(volumes.listings(), 1);
    EXPECT_TRUE(model->volumes().empty());

    // Once the mount answers, the queued refresh runs (a plain pass and one
    // with snapshots), not one pass per request.
    volumes.openGate();
    ASSERT_TRUE(waitUntil([&] { return !model->volumes().empty(); }));
    QTest::qWait(100);
    // The held listing and the two passes of one queued refresh make 3, although five ticks and
    // two refreshes were asked for.
    EXPECT_EQ(volumes.listings(), 3);
}

TEST(StorageWatch, TheWatchTicksEveryMinute) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    ASSERT_NE(model->storageWatchTimer(), nullptr);
    EXPECT_EQ(model->storageWatchTimer()->interval(), 60'000);
    EXPECT_TRUE(model->storageWatchTimer()->isActive());
}

// MARK: Scheduled rescans

TEST(ScheduledRescans, AStoredIntervalIsArmedAfterLoadingAndReArmedOnEveryAssignment) {
    ModelEnvironment env;
    {
        // The interval is loaded when the model is made, so the file must exist first. An output
        // stream creates no directories, hence the parent.
        std::filesystem::create_directories(std::filesystem::path(PlatformPaths::userDefaultsPath()).parent_path());
        std::ofstream(PlatformPaths::userDefaultsPath()) << R"({"kestrune.duvi.scheduledInterval":"Daily"})";
    }
    const auto model = env.makeModel();
    ASSERT_NE(model->scheduleTimer(), nullptr);
    EXPECT_EQ(model->scheduleTimer()->interval(), 86'400'000);
    EXPECT_TRUE(model->scheduleTimer()->isActive());

    model->setScheduledInterval(ScheduledScanInterval::hourly);
    ASSERT_NE(model->scheduleTimer(), nullptr);
    EXPECT_EQ(model->scheduleTimer()->interval(), 3'600'000);
    QTest::qWait(1'100); // the timer counts whole seconds
    const int remaining = model->scheduleTimer()->remainingTime();
    // Assigning the same value must restart the timer. After 1.1 s about 3,598,900 ms remain; a
    // restart returns to about 3,600,000, a gain of 1,100, of which the check asks for more than
    // 500.
    model->setScheduledInterval(ScheduledScanInterval::hourly);
    EXPECT_GT(model->scheduleTimer()->remainingTime(), remaining + 500);

    // Switching between intervals leaves exactly one timer, with the new interval.
    const auto timersOf = [&](int milliseconds) {
        const auto timers = model->findChildren<QTimer*>();
        return std::count_if(timers.begin(), timers.end(), [&](const QTimer* timer) {
            return timer->isActive() && timer->interval() == milliseconds;
        });
    };
    model->setScheduledInterval(ScheduledScanInterval::sixHours);
    model->setScheduledInterval(ScheduledScanInterval::hourly);
    EXPECT_EQ(timersOf(3'600'000), 1);
    EXPECT_EQ(timersOf(21'600'000) + timersOf(86'400'000), 0);

    model->setScheduledInterval(ScheduledScanInterval::off);
    EXPECT_EQ(model->scheduleTimer(), nullptr);
    EXPECT_EQ(timersOf(3'600'000), 0);
    // Rescans are the application's own timer: no launch agent, no systemd unit.
    EXPECT_FALSE(std::filesystem::exists(env.home.configHome() + "/LaunchAgents"));
    EXPECT_FALSE(std::filesystem::exists(env.home.configHome() + "/systemd/user"));
}

TEST(ScheduledRescans, IntervalTitlesLookUpExactlyAndGiveTheTimerSeconds) {
    // Case and surrounding spaces must match, and any other text gives no interval instead of a
    // default.
    const std::vector<std::pair<std::string, std::optional<ScheduledScanInterval>>> lookups = {
        {"Off", ScheduledScanInterval::off},         {"Every Hour", ScheduledScanInterval::hourly},
        {"Every 6 Hours", ScheduledScanInterval::sixHours}, {"Daily", ScheduledScanInterval::daily},
        {"every hour", std::nullopt},                {" Every Hour", std::nullopt},
        {"Every Hour ", std::nullopt},               {"", std::nullopt},
    };
    for (const auto& [text, expected] : lookups) EXPECT_EQ(scheduledScanIntervalFromRawValue(text), expected) << text;

    // Paired by position with allScheduledScanIntervals, so a new interval needs its value at the
    // same place here. Off has no seconds.
    const std::array<std::optional<double>, 4> expectedSeconds{std::nullopt, 3600.0, 21600.0, 86400.0};
    for (std::size_t i = 0; i < allScheduledScanIntervals.size(); ++i) {
        const auto interval = allScheduledScanIntervals[i];
        EXPECT_EQ(seconds(interval), expectedSeconds[i]) << rawValue(interval);
        EXPECT_EQ(id(interval), rawValue(interval));
    }
}

TEST(ScheduledRescans, AFiringRescansTheRootWithTheSnapshotNoteAndRestoresNothing) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    FakeVolumes volumes;
    WorkspaceServices services = env.services(scanner.function());
    services.volumes = volumes.discovery();
    const auto model = env.makeModel(std::move(services));

    // No tree: only the volumes are refreshed.
    int listings = volumes.listings();
    model->runScheduledCheck();
    ASSERT_TRUE(waitUntil([&] { return volumes.listings() > listings; }));
    EXPECT_TRUE(scanner.calls().empty());

    TreeBuilder builder("/data");
    const NodeID folder = builder.dir(0, "folder");
    builder.file(folder, "a.txt", 10);
    installTree(*model, scanner, builder.finish());
    // Gives the rescan a zoom that it could wrongly restore.
    model->zoomIn(folder);

    model->runScheduledCheck();
    // Installing the tree took the first scan, so the scheduled one is the second. It stays
    // unreleased until the end, which keeps the model scanning during the next firing.
    ASSERT_TRUE(scanner.waitForCalls(2));
    EXPECT_EQ(scanner.calls().back().rootPath, "/data");
    EXPECT_EQ(model->runningScanSnapshotNote(), OptionalText("Scheduled snapshot"));

    // During the scan a firing only refreshes the volumes.
    listings = volumes.listings();
    model->runScheduledCheck();
    ASSERT_TRUE(waitUntil([&] { return volumes.listings() > listings; }));
    EXPECT_EQ(scanner.calls().size(), 2u);

    TreeBuilder again("/data");
    const NodeID folderAgain = again.dir(0, "folder");
    again.file(folderAgain, "a.txt", 10);
    const auto tree = again.finish();
    scanner.release("/data", ScanOutcome{.tree = tree});
    ASSERT_TRUE(waitUntil([&] { return model->arena() == tree && !model->isScanning(); }));
    // The new tree again has a folder named "folder", yet the zoom returns to the root and nothing
    // is selected.
    EXPECT_EQ(model->zoomedRootNodeID(), FileTreeArena::rootID);
    EXPECT_FALSE(model->selectedNodeID());
}
