// Construction: starting values, the stores' load problems in the banner, the
// scan of ORV_INITIAL_SCAN_PATH, and destruction while work still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Platform/AtomicFile.h"
#include "SafeOps/StoreLoadState.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

TEST(WorkspaceConstruction, StartsWithItsDefaultsAndTheManagersStatus) {
    ModelEnvironment env;
    env.launchAtLogin->reported = LaunchAtLoginStatus::requiresApproval;
    const auto model = env.makeModel();

    // Revision 0 goes with a null arena. The initial-scan test below expects revision 1 once the
    // first tree is in place, so the number counts installed trees from here.
    EXPECT_EQ(model->arenaRevision(), 0);
    EXPECT_EQ(model->arena(), nullptr);
    EXPECT_EQ(model->zoomedRootNodeID(), 0u);
    EXPECT_TRUE(model->zoomHistoryBack().empty());
    EXPECT_TRUE(model->zoomHistoryForward().empty());
    EXPECT_EQ(rawValue(model->activeSection()), "Visualizer & Explorer");
    EXPECT_EQ(rawValue(model->selectedLeakTab()), "AI & Hygiene");
    EXPECT_TRUE(model->showRightInspector());
    EXPECT_TRUE(model->animatedZoom());
    EXPECT_DOUBLE_EQ(model->cloudMinUnopenedDays(), 30.0);
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::requiresApproval);
    EXPECT_EQ(model->visualizationMode(), VisualizationMode::cushionTreemap);
    EXPECT_EQ(model->treemapTilingStyle(), TreemapTilingStyle::squarified);
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::fileKind);
    EXPECT_EQ(model->explorerViewMode(), ExplorerViewMode::outline);
    EXPECT_EQ(model->sizeMetric(), SizeMetric::physical);
    EXPECT_EQ(model->menuBarLabelMode(), MenuBarLabelMode::always);
    EXPECT_TRUE(model->showMenuBarExtra());
    EXPECT_EQ(model->scheduledInterval(), ScheduledScanInterval::off);
    EXPECT_EQ(model->sortKey(), ExplorerSortKey::physicalSize); // the size the lists show
    EXPECT_EQ(model->duplicateKeepRule(), DuplicateKeepRule::keepNewest);
    EXPECT_FALSE(model->isScanning());
    EXPECT_FALSE(model->isBootstrapping());
    EXPECT_FALSE(model->hasStagingUpdaterToken());
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    EXPECT_EQ(model->ledgerStore().maxEntries(), 250);
    EXPECT_EQ(model->ledgerStore().filePath(), env.home.dataHome() + "/KestruneDuvi/operation-ledger.json");
    EXPECT_NE(model->snapshotStore(), nullptr);
    EXPECT_EQ(model->stagingUpdaterTokenStore().service(), DuviStagingUpdaterTokenStore::defaultService);

    // Bringing the application to the front reads the login item again.
    env.launchAtLogin->reported = LaunchAtLoginStatus::enabled;
    // The manager already reports the new status at this point, but the model is only required to
    // pick it up through this call.
    model->applicationBecameActive();
    EXPECT_EQ(model->launchAtLoginStatus(), LaunchAtLoginStatus::enabled);
}

// Raw values are matched character by character: a change of case, a trailing space or an empty
// string gives nullopt, not a default section. That leaves the caller to decide what an unknown
// text means.
TEST(WorkspaceConstruction, SectionTitlesLookUpExactly) {
    const std::vector<std::pair<std::string, std::optional<WorkspaceSection>>> cases = {
        {"Leaks & Hygiene", WorkspaceSection::leaks},
        {"Visualizer & Explorer", WorkspaceSection::analyzer},
        {"Dual-Pane Manager", WorkspaceSection::dualPane},
        {"leaks & hygiene", std::nullopt},
        {"Leaks & Hygiene ", std::nullopt},
        {"", std::nullopt},
    };
    // The streamed text names the failing row, as all the rows share this one expectation.
    for (const auto& [text, expected] : cases) EXPECT_EQ(workspaceSectionFromRawValue(text), expected) << text;
    EXPECT_EQ(explorerViewModeFromRawValue("Flat List"), ExplorerViewMode::flatTable);
    EXPECT_EQ(scheduledScanIntervalFromRawValue("Every 6 Hours"), ScheduledScanInterval::sixHours);
    EXPECT_EQ(scheduledScanIntervalFromRawValue("daily"), std::nullopt);
    EXPECT_EQ(leakTabFromRawValue("Why Dova Is Full"), LeakTab::systemData);
    EXPECT_EQ(systemImage(WorkspaceSection::leaks), "flame.fill");
}

// Both files hold JSON that breaks off early, and they must be on disk before makeModel because
// the stores are loaded during construction. The test then follows each file to its aside copy and
// to its part of the banner.
TEST(WorkspaceConstruction, UndecodableStoresAreKeptAsideAndReportedInTheBanner) {
    ModelEnvironment env;
    const std::string ledger = env.home.dataHome() + "/KestruneDuvi/operation-ledger.json";
    const std::string protectedFile = env.home.dataHome() + "/KestruneDuvi/protected-paths.json";
    std::filesystem::create_directories(env.home.dataHome() + "/KestruneDuvi");
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // model reads the complete bytes.
    std::ofstream(ledger) << "{";
    std::ofstream(protectedFile) << "[1";

    const auto model = env.makeModel();

    EXPECT_TRUE(model->ledgerEntries().empty());
    // The original name has to be free again, while the unreadable bytes survive unchanged in the
    // one aside copy.
    EXPECT_FALSE(std::filesystem::exists(ledger));
    const auto ledgerAside = StoreFiles::asideCopies(ledger);
    // This check is fatal because front() on an empty vector below would be undefined behaviour.
    ASSERT_EQ(ledgerAside.size(), 1u);
    EXPECT_EQ(AtomicFile::readAll(ledgerAside.front()), "{");
    const auto protectedAside = StoreFiles::asideCopies(protectedFile);
    ASSERT_EQ(protectedAside.size(), 1u);
    EXPECT_EQ(AtomicFile::readAll(protectedAside.front()), "[1");

    ASSERT_TRUE(model->alertBannerMessage());
    const std::string& banner = *model->alertBannerMessage();
    const std::string ledgerLine = "The file " + ledger + " could not be read (it is not a JSON array of entries). It was kept as " +
                                   ledgerAside.front() + ".";
    // Comparing only the prefix pins the ledger's report as the first one in the banner. The
    // report on the protected paths may stand anywhere after it, and its reason in parentheses is
    // left open.
    EXPECT_EQ(banner.substr(0, ledgerLine.size()), ledgerLine);
    EXPECT_NE(banner.find("The file " + protectedFile + " could not be read ("), std::string::npos) << banner;
    EXPECT_NE(banner.find("It was kept as " + protectedAside.front() + "."), std::string::npos) << banner;
}

// The folder is added through the environment's own store before the model is made, so the model
// must show it straight after construction, and a load that succeeds must leave the banner unset.
TEST(WorkspaceConstruction, ReadableStoresLoadWithoutABanner) {
    ModelEnvironment env;
    const std::string folder = env.home.root().makeDir("home/Projects");
    ASSERT_TRUE(env.protectedPaths->add(folder));
    const auto model = env.makeModel();
    EXPECT_EQ(model->protectedUserPaths(), std::vector<std::string>{folder});
    EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
}

namespace {

/// The real scanner behind a counter of its calls.
struct CountingScanner {
    // The list and its mutex are shared pointers so that the closure made by function() and the
    // copy of this struct in the test work on the same objects, and the closure stays valid
    // whatever becomes of the struct.
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    ScanFunction function() const {
        return [calls = calls, mutex = mutex](const std::string& root, const BulkDuviScanner::Options& options,
                                              const BulkDuviScanner::ProgressHandler& progress, std::stop_token stop) {
            {
                // The lock covers only the push. Holding it during the scan would make snapshot()
                // wait until the whole scan ended.
                std::lock_guard<std::mutex> guard(*mutex);
                calls->push_back(root);
            }
            return BulkDuviScanner().scan(root, options, progress, stop);
        };
    }
    // Returns a copy taken under the lock, so the caller can compare it while a scan thread may
    // still add calls.
    std::vector<std::string> snapshot() const {
        std::lock_guard<std::mutex> guard(*mutex);
        return *calls;
    }
};

} // namespace

// Runs one model per row. An existing folder and an existing plain file are each scanned once; an
// empty value, a missing path and an unset variable start nothing. The fixture files belong to the
// outer environment, so they outlive every row.
TEST(WorkspaceConstruction, InitialScanPathStartsOneScanAsTheLastStep) {
    ModelEnvironment env;
    const std::string fixture = env.home.root().makeDir("fixture/photos");
    env.home.root().writeFile("fixture/photos/a.jpg", "jpeg");
    const std::string folder = env.home.root() / "fixture";
    const std::string plainFile = env.home.root().writeFile("fixture/notes.txt", "text");

    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> scanned; // the root the one scan gets, or none
    };
    const std::vector<Case> cases = {
        {folder, folder},
        {plainFile, plainFile},
        {std::string(), std::nullopt},
        {folder + "/missing", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ModelEnvironment caseEnv;
        // The unset row leaves the key out altogether, which is a different input from the row
        // with an empty string.
        if (c.value) caseEnv.environment["ORV_INITIAL_SCAN_PATH"] = *c.value;
        CountingScanner scanner;
        const auto model = caseEnv.makeModel(scanner.function());
        if (!c.scanned) {
            EXPECT_FALSE(model->isScanning());
            // No thread in flight rules out a scan that was started but had not yet reached the
            // scanner, which the empty call list alone could not show.
            EXPECT_EQ(model->scanThreadsInFlight(), 0u);
            EXPECT_TRUE(scanner.snapshot().empty());
            continue;
        }
        // The scan started inside the constructor, after every other step.
        EXPECT_TRUE(model->isScanning());
        ASSERT_TRUE(model->scanProgress());
        // The progress names the root as soon as the constructor returns, so there is a path to
        // show from the start.
        EXPECT_EQ(model->scanProgress()->currentPath, *c.scanned);
        ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
        // Comparing with a list of exactly one root also catches a second scan of the same path.
        EXPECT_EQ(scanner.snapshot(), std::vector<std::string>{*c.scanned});
        // Only the folder row checks the resulting tree; for the plain file, the call and the end
        // of the scan are enough.
        if (*c.scanned == folder) {
            EXPECT_EQ(model->arenaRevision(), 1);
            ASSERT_NE(model->arena(), nullptr);
            EXPECT_EQ(model->arena()->rootPath(), folder);
            EXPECT_TRUE(model->arena()->nodeIDForPath(fixture + "/a.jpg"));
        }
    }
}

// The working directory belongs to the whole process, so it is changed just around the
// construction and put back before the test waits for the call. With "relative" as the current
// directory, "target" must become the full path of relative/target while the constructor runs.
TEST(WorkspaceConstruction, RelativeInitialScanPathIsResolvedAgainstTheCurrentDirectory) {
    ModelEnvironment env;
    const std::string folder = env.home.root().makeDir("relative/target");
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(env.home.root() / "relative");
    env.environment["ORV_INITIAL_SCAN_PATH"] = "target";
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());
    std::filesystem::current_path(previous);
    ASSERT_TRUE(scanner.waitForCalls(1));
    EXPECT_EQ(scanner.calls().front().rootPath, folder);
}

// Resets the model while a kind-statistics reader is blocked on the tree's lock and a second scan
// is running. The destructor has to wait for both, since they work with objects the model owns.
TEST(WorkspaceConstruction, DestructionStopsAndAwaitsTheScanAndTheReaders) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    auto model = env.makeModel(scanner.function());
    TreeBuilder builder;
    const NodeID folder = builder.dir(0, "folder");
    for (int i = 0; i < 100; ++i) builder.file(folder, "f" + std::to_string(i) + ".jpg", 10);
    const auto tree = builder.finish();
    installTree(*model, scanner, tree);
    // The first statistics must be complete, so that the refresh further down starts a reader of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return !model->kindStats().empty(); }));

    // A reader that cannot get the tree's lock yet, and a scan that waits.
    std::promise<void> locked;
    std::thread holder([&, tree] {
        std::lock_guard<duvi::TreeLock> guard(tree->mutex());
        // Signalled only once the lock is held; otherwise the refresh could get the lock first and
        // finish before the reset.
        locked.set_value();
        // The lock is released by time and not by the test, because the destructor waits for the
        // reader and the reader waits for this lock. A release placed after the reset would never
        // be reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    locked.get_future().wait();
    model->refreshKindStats();
    // A QFuture shares its state with the task, so this copy can still be asked after the model is
    // gone.
    const QFuture<void> reader = model->kindStatsTask().future();
    model->startScan("/elsewhere");
    // The first call came from installTree. Waiting for the second makes sure the reset meets a
    // scan that is already inside the scanner.
    ASSERT_TRUE(scanner.waitForCalls(2));

    model.reset();
    // Both ended before the model's engine objects went.
    EXPECT_TRUE(reader.isFinished());
    // Two ended scans: the one that installed the tree and the one of "/elsewhere".
    EXPECT_EQ(scanner.endedScans(), 2);
    holder.join();
}
