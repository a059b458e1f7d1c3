// The quick AI and developer sweep of the workspace model: opening, the scan
// with its generations and preselection, and the execution with its tree
// update, ledger entry, banner and follow-up scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "CleanupTestSupport.h"
#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "PrivateMount.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

constexpr std::int64_t MiB = 1'048'576;

// The id is also passed as the third argument, so a text that names the item reads the same by
// either value. `sacred` marks a protected item, which must not be selected or swept even when
// `defaultSelected` is set.
QuickSweepItem folder(const std::string& id, const std::string& path, std::int64_t bytes, bool defaultSelected,
                      bool sacred = false) {
    return QuickSweepItem(id, QuickSweepCategory::workspaceBuildArtifact, id, "", path, bytes, 30.0, false, sacred,
                          defaultSelected, QuickSweepExecutionKind::moveToTrash(path));
}

// The execution kind carries a command to show and no path to move, so such an item is never
// handed to the engine, whatever is selected.
QuickSweepItem advisory(const std::string& id, bool defaultSelected) {
    return QuickSweepItem(id, QuickSweepCategory::managedPackageStore, id, "", "/store/" + id, 40 * MiB, std::nullopt,
                          false, false, defaultSelected, QuickSweepExecutionKind::advisoryOnly("pnpm store prune"));
}

// The sums follow the engine's flags alone, not what the model will accept. For the four items of
// the opening test the total is 30 + 20 + 20 + 40 = 110 MiB and the default share 90 MiB, although
// just the 30 MiB item ends up selected.
QuickSweepReport report(std::vector<QuickSweepItem> items) {
    QuickSweepReport r;
    for (const QuickSweepItem& item : items) {
        r.totalDiscoveredBytes += item.estimatedBytes;
        if (item.defaultSelected) r.defaultSelectedBytes += item.estimatedBytes;
    }
    r.items = std::move(items);
    return r;
}

/// Sweep engine calls that answer from the test's script. Scan n returns
/// `reports[n-1]` (or the last one) once it is released; it also
/// ends, with an empty report, when its run is cancelled, unless
/// `ignoreCancellation`. Executions return `result` and record their items.
class ScriptedSweep {
public:
    // The arguments of one scan as the model passed them. Of the roots and the overrides it keeps
    // whether they were given, which is what the tests ask about.
    struct ScanCall {
        std::string home;
        bool hasRoots;
        std::chrono::system_clock::time_point now;
        int maxDepth;
        double budget;
        std::int64_t minStore, minArtifact;
        bool hasOverrides;
    };

    ~ScriptedSweep() { releaseAll(); }

    // Both functions hold a pointer to this object, so it must outlive whatever calls them. The
    // fixture declares it before the model for that reason.
    QuickSweepEngines engines() {
        QuickSweepEngines e;
        e.scan = [this](const std::string& home, const std::optional<std::vector<std::string>>& roots,
                        const ProtectedPathsStore&, std::chrono::system_clock::time_point now, int maxDepth,
                        double budget, std::int64_t minStore, std::int64_t minArtifact,
                        const std::optional<QuickSweepEngine::ExecutableOverrides>& overrides, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            // The call is recorded before the wait, so `waitForScans` reports a scan as begun
            // while it is still held back. The wait gives up the lock, which lets several scans be
            // held at once.
            scanCalls_.push_back({home, roots.has_value(), now, maxDepth, budget, minStore, minArtifact,
                                  overrides.has_value()});
            // The size after the push is this call's own number, counted from 1 as in
            // `releaseScan`.
            const std::size_t call = scanCalls_.size();
            changed_.notify_all();
            const auto released = [&] { return allReleased_ || released_.contains(call); };
            // Without the stop token a cancelled scan stays here until it is released, which lets
            // a test deliver its result late. With the token the wait also ends on a stop request,
            // even though `released` is still false.
            if (ignoreCancellation) {
                changed_.wait(lock, released);
            } else {
                changed_.wait(lock, stop, released);
            }
            ++ended_;
            // Asking again tells the two ways out of the wait apart. A scan that was both released
            // and cancelled counts as released and returns its report.
            if (!released()) return QuickSweepReport{};
            // Calls beyond the script repeat the last report: with two reports, call 3 gives
            // min(3, 2) - 1 = 1. With none the index wraps around and `at` throws, so fill
            // `reports` before a scan is released.
            return reports.at(std::min(call, reports.size()) - 1);
        };
        // Executions do not wait for a release; they return `result` at once. A test that needs a
        // sweep to stay in progress has to hold the scan instead.
        e.execute = [this](const std::vector<QuickSweepItem>& items, const ProtectedPathsStore&, double timeout,
                           bool checkOpenFiles, const std::optional<QuickSweepEngine::OpenFilesProbe>& probe,
                           const std::optional<QuickSweepEngine::TrashHandler>& trash, std::stop_token) {
            std::lock_guard guard(mutex_);
            // These check what the model passes on each execution: the time limit, the open-files
            // check turned on, and no replacement for the probe or the Trash. They are EXPECT and
            // not ASSERT because ASSERT can be used only in functions returning void.
            EXPECT_EQ(timeout, 30.0);
            EXPECT_TRUE(checkOpenFiles);
            EXPECT_FALSE(probe || trash);
            executed.push_back(items);
            return result;
        };
        return e;
    }

    /// Lets scan number `call` (counted from 1) return.
    void releaseScan(std::size_t call) {
        // The number is kept in a set, so a scan may be released before it has begun, and
        // releasing it twice changes nothing.
        std::lock_guard guard(mutex_);
        released_.insert(call);
        changed_.notify_all();
    }
    /// Lets every scan, running or future, return.
    void releaseAll() {
        std::lock_guard guard(mutex_);
        // This is not undone. After it, and so after `scanAndSettle`, a test can no longer hold a
        // scan back.
        allReleased_ = true;
        changed_.notify_all();
    }
    std::vector<ScanCall> scanCalls() {
        // Returns a copy made under the lock, since a worker may be adding a call at the same
        // moment.
        std::lock_guard guard(mutex_);
        return scanCalls_;
    }
    /// Scans that have returned.
    std::size_t endedScans() {
        std::lock_guard guard(mutex_);
        return ended_;
    }
    /// Blocks until `count` scans have begun (at most 10 s).
    bool waitForScans(std::size_t count) {
        // Returns false when the time runs out, so wrap the call in an ASSERT; a test that carries
        // on would look at calls that are not there.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scanCalls_.size() >= count; });
    }

    // Set `reports` and `result` before starting the run that uses them, and read `executed` after
    // that run has ended. The mutex is held on the engine's side, not by tests touching these
    // fields directly.
    std::vector<QuickSweepReport> reports;
    QuickSweepExecutionResult result;
    std::vector<std::vector<QuickSweepItem>> executed;
    bool ignoreCancellation = false;

private:
    std::mutex mutex_;
    // The `_any` variant is needed because its wait accepts a stop token;
    // `std::condition_variable` has no such overload.
    std::condition_variable_any changed_;
    std::vector<ScanCall> scanCalls_;
    std::set<std::size_t> released_;
    bool allReleased_ = false;
    std::size_t ended_ = 0;
};

std::vector<std::string> idsOf(const std::vector<QuickSweepItem>& items) {
    std::vector<std::string> ids;
    for (const QuickSweepItem& item : items) ids.push_back(item.id);
    return ids;
}

struct QuickSweepFixture : ::testing::Test {
    // Just the sweep's engines are replaced, and before the model exists, as it takes its services
    // when it is made.
    void SetUp() override {
        WorkspaceServices services = env.services(scanner.function());
        services.quickSweep = sweep.engines();
        model = env.makeModel(std::move(services));
    }
    // Runs before the members are destroyed, so no scan is still waiting for a release, not even
    // one that ignores cancellation, when first the model and then the script go away.
    void TearDown() override { sweep.releaseAll(); }
    /// Scans once with every scan released and waits until the report is applied.
    void scanAndSettle() {
        sweep.releaseAll();
        model->runQuickSweepScan();
        // This relies on the model reporting a run as soon as it is asked for one; otherwise the
        // wait could end before the scan had begun.
        ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    ScriptedSweep sweep;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

// MARK: Opening and scanning

TEST_F(QuickSweepFixture, OpeningScansOnceAndPreselectsTheEngineDefaultsThatCanBeCleaned) {
    // Each item differs from "stale" in one respect that keeps it out of the selection: "active"
    // is not a default, "sacred" is protected, and "pnpm" is advisory. The last two are defaults
    // of the engine, so the model has to leave them out itself.
    sweep.reports = {report({folder("stale", "/p/old/node_modules", 30 * MiB, true),
                             folder("active", "/p/live/node_modules", 20 * MiB, false),
                             folder("sacred", "/keep/node_modules", 20 * MiB, true, true), advisory("pnpm", true)})};
    model->openQuickSweep();
    EXPECT_TRUE(model->showQuickSweepSheet());
    EXPECT_TRUE(model->isRunningQuickSweep());
    ASSERT_TRUE(sweep.waitForScans(1));
    // Opening again while the scan runs only shows the sheet.
    model->setShowQuickSweepSheet(false);
    model->openQuickSweep();
    EXPECT_TRUE(model->showQuickSweepSheet());
    sweep.releaseScan(1);
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));

    // One call in total, although the sheet was opened twice.
    ASSERT_EQ(sweep.scanCalls().size(), 1u);
    const ScriptedSweep::ScanCall call = sweep.scanCalls().front();
    EXPECT_EQ(call.home, PlatformPaths::homeDirectory());
    EXPECT_FALSE(call.hasRoots);
    EXPECT_FALSE(call.hasOverrides);
    EXPECT_EQ(call.now, env.services().clock());
    EXPECT_EQ(call.maxDepth, 4);
    EXPECT_EQ(call.budget, 2.0);
    // 33,554,432 bytes are 32 MiB and 16,777,216 are 16 MiB. The build folders in these tests that
    // must be found by the real engine are made 20 MiB for that reason.
    EXPECT_EQ(call.minStore, 33'554'432);
    EXPECT_EQ(call.minArtifact, 16'777'216);
    ASSERT_TRUE(model->quickSweepReport());
    EXPECT_EQ(*model->quickSweepReport(), sweep.reports.front());
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"stale"});
    EXPECT_FALSE(model->alertBannerMessage());
}

TEST_F(QuickSweepFixture, OnlyTheNewestScanIsAppliedAndItReplacesTheSelection) {
    sweep.reports = {report({folder("first", "/p/a/node_modules", 20 * MiB, true)}),
                     report({folder("second", "/p/b/node_modules", 20 * MiB, true),
                             folder("other", "/p/c/node_modules", 20 * MiB, false)})};
    // The first scan finishes late although it was cancelled.
    sweep.ignoreCancellation = true;
    // "other" appears in the second report without being a default, and "chosen-before" in
    // neither. A merge with the old selection would keep at least "other", so {"second"} alone
    // proves a replacement.
    model->setSelectedQuickSweepIDs({"other", "chosen-before"});
    model->runQuickSweepScan();
    ASSERT_TRUE(sweep.waitForScans(1));
    model->runQuickSweepScan();
    ASSERT_TRUE(sweep.waitForScans(2));
    EXPECT_TRUE(model->quickSweepTask().isRunning());
    // The scans are released in reverse order, so the newer result is applied while the older scan
    // is still held.
    sweep.releaseScan(2);
    ASSERT_TRUE(waitUntil([&] { return model->quickSweepReport().has_value(); }));
    EXPECT_EQ(model->quickSweepReport()->items.front().id, "second");
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"second"});
    EXPECT_FALSE(model->isRunningQuickSweep());

    sweep.releaseScan(1);
    // The first scan's late result is dropped.
    ASSERT_TRUE(waitUntil([&] { return sweep.endedScans() == 2; }));
    // Having ended in the script does not mean the result has reached the model. The pause lets
    // the event loop run, so that a wrongly accepted late report would show up in the next check.
    QTest::qWait(50);
    EXPECT_EQ(model->quickSweepReport()->items.front().id, "second");
}

TEST_F(QuickSweepFixture, AScanCancelledByAnotherOperationKeepsTheReportAndEndsTheRun) {
    sweep.reports = {report({folder("kept", "/p/a/node_modules", 20 * MiB, true)})};
    // Just the first scan is released. The second stays held, so the cancellation is the one thing
    // that can end it, and the script then returns an empty report.
    sweep.releaseScan(1);
    model->runQuickSweepScan();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));

    model->runQuickSweepScan();
    // The scan must have begun before it is cancelled; otherwise the test would cover a run that
    // never reached the engine.
    ASSERT_TRUE(sweep.waitForScans(2));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] { edited = true; });
    // Both conditions are needed: the callback shows that the readers are out of the way, the flag
    // that the cancelled run was wound up and does not block later sweeps.
    ASSERT_TRUE(waitUntil([&] { return edited && !model->isRunningQuickSweep(); }));
    EXPECT_EQ(model->quickSweepReport()->items.front().id, "kept");
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"kept"});
}

// MARK: Executing

TEST_F(QuickSweepFixture, NothingHappensWithoutEligibleItemsOrWhileASweepRuns) {
    sweep.reports = {report({folder("sacred", "/keep/node_modules", 20 * MiB, true, true), advisory("pnpm", true),
                             folder("stale", "/p/old/node_modules", 20 * MiB, true)})};
    // Without a report.
    model->setSelectedQuickSweepIDs({"stale"});
    // The id is selected, but without a report there is no item to look it up in.
    model->executeSelectedQuickSweep();
    scanAndSettle();
    const std::size_t scans = sweep.scanCalls().size();

    // A selection of protected, advisory and unknown ids.
    model->setSelectedQuickSweepIDs({"sacred", "pnpm", "gone"});
    model->executeSelectedQuickSweep();
    // Passing the items directly goes around the selection, so this shows that protected and
    // advisory items are refused here as well.
    model->executeQuickSweepItems({sweep.reports[0].items[0], sweep.reports[0].items[1]});
    // A scan in progress blocks an execution.
    sweep.reports.push_back(sweep.reports.front());
    model->setSelectedQuickSweepIDs({"stale"});
    // The execution is asked for straight after the scan is started, with no turn of the event
    // loop between, so the model still counts the scan as running.
    model->runQuickSweepScan();
    model->executeSelectedQuickSweep();
    // There is no event to wait for when nothing should happen. The pause gives an execution
    // started by mistake the time to be recorded.
    QTest::qWait(100);

    EXPECT_TRUE(sweep.executed.empty());
    EXPECT_FALSE(model->alertBannerMessage());
    EXPECT_TRUE(model->ledgerEntries().empty());
    // The one extra scan is the one started above. Any sweep carried out would have added a
    // follow-up scan of its own.
    EXPECT_EQ(sweep.scanCalls().size(), scans + 1);
}

TEST_F(QuickSweepFixture, ASweepLeavesTheTreeRecordsTheSuccessesAndScansAgain) {
    TreeBuilder builder("/data");
    const NodeID old = builder.dir(0, "old");
    const NodeID modules = builder.dir(old, "node_modules");
    builder.file(modules, "x.bin", 20 * MiB);
    const NodeID derived = builder.dir(0, "DerivedData");
    builder.file(derived, "y.bin", 10 * MiB);
    // The one file outside both swept folders. It makes the root's size afterwards predictable: 35
    // MiB less 20 and 10 leaves 5.
    builder.file(0, "kept.bin", 5 * MiB);
    const auto tree = builder.finish();
    installTree(*model, scanner, tree);
    // Leak detection may still be at work after a tree is installed. It is waited out so that the
    // test has just the sweep to follow.
    ASSERT_TRUE(waitUntil([&] { return !model->leakDetectTask().isRunning(); }));

    const QuickSweepItem a = folder("a", "/data/old/node_modules", 20 * MiB, true);
    const QuickSweepItem b = folder("b", "/data/DerivedData", 10 * MiB, true);
    const QuickSweepItem failing = folder("c", "/data/elsewhere", 1 * MiB, true);
    // The second report has a single item, so a size of 1 below proves that the follow-up scan's
    // report was applied and not just that the sweep ended.
    sweep.reports = {report({a, b, failing, advisory("pnpm", false)}), report({failing})};
    scanAndSettle();
    // The engine reports in its own order; the ledger keeps the list's.
    sweep.result.succeededIDs = {"b", "a"};
    sweep.result.bytesReclaimed = 30 * MiB;
    // The last path has no node in the tree. It must be passed over without disturbing the removal
    // of the other two.
    sweep.result.trashedURLs = {"/data/DerivedData", "/data/old/node_modules", "/data/not-in-tree"};
    const auto revision = model->arenaRevision();
    // "pnpm" is selected although it is advisory, so the list handed to the engine must come out
    // as a and b.
    model->setSelectedQuickSweepIDs({"a", "b", "pnpm"});

    model->executeSelectedQuickSweep();
    EXPECT_TRUE(model->isRunningQuickSweep());
    ASSERT_TRUE(waitUntil([&] { return model->quickSweepReport()->items.size() == 1 && !model->isRunningQuickSweep(); }));

    ASSERT_EQ(sweep.executed.size(), 1u);
    EXPECT_EQ(idsOf(sweep.executed.front()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(tree->node(modules).isRemoved);
    EXPECT_TRUE(tree->node(derived).isRemoved);
    EXPECT_EQ(tree->node(0).logicalSize, 5 * MiB);
    EXPECT_GT(model->arenaRevision(), revision);
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::hygieneSweep);
    EXPECT_EQ(entry.summary, "Quick AI & Dev Sweep cleaned 2 items");
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, 30 * MiB);
    // The paths come from the items that succeeded, in the order of the list: a before b, although
    // the engine named b first. The trashed path outside the tree belongs to no item and does not
    // appear.
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{"/data/old/node_modules", "/data/DerivedData"}));
    EXPECT_EQ(model->alertBannerMessage(), "Quick AI & Dev Sweep reclaimed 31.5 MB across 2 items.");
    // The follow-up report brings its own defaults, so the selection made before the sweep is
    // gone.
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"c"});
}

TEST_F(QuickSweepFixture, TheBannerNamesTheFirstFailureAndOnlySuccessesAreRecorded) {
    // `failures` pairs an item's name with the reason. The first case has two failures after three
    // successes and the second has failures alone, which changes the banner's form.
    struct Case {
        std::vector<std::string> succeeded;
        std::vector<std::pair<std::string, std::string>> failures;
        std::string banner;
    };
    const std::vector<Case> cases{
        {{"a", "b", "c"},
         {{"d", "Skipped: held open."}, {"e", "Blocked."}},
         "Quick Sweep reclaimed 3 MB (3 items); d: Skipped: held open."},
        {{}, {{"a", "Blocked: a is locked."}, {"b", "Failed."}}, "a: Blocked: a is locked."},
    };
    std::vector<QuickSweepItem> items;
    for (const char* id : {"a", "b", "c", "d", "e"}) items.push_back(folder(id, std::string("/p/") + id, MiB, true));
    sweep.reports = {report(items)};
    scanAndSettle();
    std::size_t entries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.banner);
        sweep.result = {};
        sweep.result.succeededIDs = c.succeeded;
        // A million bytes for each success gives the round "3 MB" of the first case.
        sweep.result.bytesReclaimed = static_cast<std::int64_t>(c.succeeded.size()) * 1'000'000;
        sweep.result.failures = c.failures;
        // Counted before the sweep, so that the wait below recognises the follow-up scan by one
        // more call.
        const std::size_t scans = sweep.scanCalls().size();
        model->setSelectedQuickSweepIDs({"a", "b", "c", "d", "e"});
        model->executeSelectedQuickSweep();
        // Without a tree the sweep still records, posts and scans again.
        ASSERT_TRUE(waitUntil([&] { return sweep.scanCalls().size() == scans + 1 && !model->isRunningQuickSweep(); }));
        EXPECT_EQ(model->alertBannerMessage(), c.banner);
        // Only a sweep with a success adds an entry: the count is 1 after the first case and still
        // 1 after the second.
        if (!c.succeeded.empty()) ++entries;
        EXPECT_EQ(model->ledgerEntries().size(), entries);
        // The script repeats its one report, in which all five items are defaults, so the
        // follow-up scan selects them all again.
        EXPECT_EQ(model->selectedQuickSweepIDs().size(), 5u);
    }
}

// MARK: With the engine

namespace {

/// A temporary home with the projects "old" and "live", each with a
/// package.json and a 20 MiB node_modules, and a 20 MiB Xcode DerivedData,
/// every file with bytes of its own. The model's clock is 30 days ahead:
/// "old" has been idle 30 days, "live" (its index.js dated then) 2 days.
/// With `ownMount`, ~/Projects is a tmpfs of its own, mounted before the
/// model exists so that its workers see it. Scans of the model are counted.
struct SweepOnDisk {
    // The initialisers build on one another: `projects` needs `env`, and `old` and `live` need
    // `projects`. They run in the order in which the members are declared, so that order must be
    // kept.
    explicit SweepOnDisk(bool ownMount = false)
        : projects(env.home.home() + "/Projects"), old(projects + "/old/node_modules"),
          live(projects + "/live/node_modules"),
          derived(env.home.home() + "/Library/Developer/Xcode/DerivedData") {
        std::filesystem::create_directories(projects);
        if (ownMount) {
            projectsMount = std::make_unique<duvi::test::PrivateMount>("tmpfs", projects, "tmpfs", "size=96m");
            // Leaves early without files or a model. A test that asks for its own mount must check
            // `mounted()` before it uses anything else.
            if (!projectsMount->ok()) return;
        }
        for (const std::string& folder : {old, live, derived}) {
            std::filesystem::create_directories(folder);
            // The folder's path is written first, so the three files have different hashes and one
            // cannot be mistaken for another.
            std::ofstream(folder + "/x.bin") << folder << std::string(20 * MiB, 'x');
        }
        for (const char* project : {"old", "live"}) std::ofstream(projects + "/" + project + "/package.json") << "{}";
        // The clock is moved ahead instead of the files being dated back, so everything written
        // now counts as 30 days old. Only `index.js` needs a date of its own: 30 - 2 = 28 days
        // from today.
        const auto now = std::chrono::system_clock::now() + std::chrono::hours(24 * 30);
        const std::string liveFile = projects + "/live/index.js";
        std::ofstream(liveFile) << "";
        const timespec times[2] = {{std::chrono::system_clock::to_time_t(now) - 2 * 86'400, 0},
                                   {std::chrono::system_clock::to_time_t(now) - 2 * 86'400, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, liveFile.c_str(), times, 0), 0);
        WorkspaceServices services = env.services();
        services.clock = [now] { return now; };
        // The real engine does the work. The count is raised when a scan begins, and the function
        // shares ownership of it, so the counter lasts as long as any copy of the function.
        services.quickSweep.scan = [scans = scans](const auto&... arguments) {
            ++*scans;
            return QuickSweepEngine::scan(arguments...);
        };
        model = env.makeModel(std::move(services));
    }
    bool mounted() const { return projectsMount && projectsMount->ok(); }
    /// Opens the sweep and waits for its report.
    void scan() {
        // A failing ASSERT leaves just this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
        // that the test stops as well.
        model->openQuickSweep();
        ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));
        ASSERT_TRUE(model->quickSweepReport());
    }
    /// The report's item for `path`.
    QuickSweepItem item(const std::string& path) const {
        for (const QuickSweepItem& item : model->quickSweepReport()->items) {
            if (item.path == path) return item;
        }
        ADD_FAILURE() << "no item for " << path;
        return folder("missing", path, 0, false);
    }
    /// Sweeps `items` and waits until the sweep and its follow-up scan have ended.
    void sweep(const std::vector<QuickSweepItem>& items) {
        // Clearing the banner makes sure that a message found afterwards comes from this sweep.
        model->setAlertBannerMessage(std::nullopt);
        const int before = *scans;
        model->executeQuickSweepItems(items);
        // The count rises when the follow-up scan begins, so both conditions together mean that
        // the sweep and the scan are over. Pass at least one item that can be swept; otherwise no
        // scan follows and the wait fails.
        ASSERT_TRUE(waitUntil([&] { return *scans > before && !model->isRunningQuickSweep(); }));
    }
    std::string homeTrash() const { return env.home.dataHome() + "/Trash"; }

    // The order matters on the way out too: the model is destroyed first, then the mount is
    // released, and the environment with the folder it was mounted on goes last.
    ModelEnvironment env;
    std::unique_ptr<duvi::test::PrivateMount> projectsMount;
    std::string projects, old, live, derived;
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST(QuickSweepWithEngine, AStaleProjectsBuildFolderIsPreselectedAndSweptToTheTrash) {
    SweepOnDisk f;
    ASSERT_NO_FATAL_FAILURE(f.scan());
    TextSet found;
    for (const QuickSweepItem& item : f.model->quickSweepReport()->items) found.insert(item.path);
    EXPECT_TRUE(found.contains(f.old) && found.contains(f.live));
    // "live" is found but not preselected, because its `index.js` makes the project 2 days idle
    // instead of 30. The prefixes are part of the ids, so a test has to spell them out.
    EXPECT_EQ(f.model->selectedQuickSweepIDs(), (TextSet{"artifact::" + f.old, "xcode::" + f.derived}));

    // Narrowed to one item, so the DerivedData folder, selected by default, is left out of this
    // sweep.
    f.model->setSelectedQuickSweepIDs({"artifact::" + f.old});
    f.model->executeSelectedQuickSweep();
    ASSERT_TRUE(waitUntil([&] { return !f.model->ledgerEntries().empty() && !f.model->isRunningQuickSweep(); }));
    struct stat st {};
    EXPECT_EQ(::lstat((f.homeTrash() + "/files/node_modules/x.bin").c_str(), &st), 0);
    EXPECT_NE(::lstat(f.old.c_str(), &st), 0);
    EXPECT_EQ(::lstat((f.live + "/x.bin").c_str(), &st), 0);
    EXPECT_EQ(f.model->ledgerEntries().front().affectedPaths, std::vector<std::string>{f.old});
    // The amount is taken from the ledger and formatted the same way, because the size measured on
    // disk depends on the file system.
    EXPECT_EQ(f.model->alertBannerMessage(),
              "Quick AI & Dev Sweep reclaimed " + ByteFormat::string(f.model->ledgerEntries().front().bytesReclaimed) +
                  " across 1 item.");
    // The follow-up report no longer has the swept folder.
    for (const QuickSweepItem& item : f.model->quickSweepReport()->items) EXPECT_NE(item.path, f.old);
}

TEST(QuickSweepWithEngine, OnItsOwnMountAFolderIsTrashedThereAMountInsideIsRefusedAndALockedOneStaysWhole) {
    SweepOnDisk f(true);
    if (!f.mounted()) GTEST_SKIP() << "this run may not mount a tmpfs";
    const std::string outside = f.env.home.root().writeFile("outside/data.bin", "mounted content");
    const std::string outsideHash = fileHash(outside);
    // Hashes of every file are taken before the first sweep; the checks at the end use them to
    // show that no content was lost.
    const auto before = fileHashes(f.projects), derivedBefore = fileHashes(f.derived);
    struct stat oldData {};
    // The file's inode and device are noted now, to tell a rename from a copy later.
    ASSERT_EQ(::stat((f.old + "/x.bin").c_str(), &oldData), 0);
    ASSERT_NO_FATAL_FAILURE(f.scan());
    // The items are kept from this first report, since each sweep is followed by a scan that
    // replaces it.
    const QuickSweepItem old = f.item(f.old), live = f.item(f.live), derived = f.item(f.derived);

    {
        SCOPED_TRACE("a mount inside the folder");
        std::filesystem::create_directory(f.live + "/mnt");
        // Puts the folder holding `outside` under `live`, so `data.bin` can be reached by two
        // paths. Moving or deleting through the mount would reach data that is not part of the
        // project.
        duvi::test::PrivateMount inside(std::filesystem::path(outside).parent_path().string(), f.live + "/mnt", nullptr,
                                        nullptr);
        ASSERT_TRUE(inside.ok());
        ASSERT_NO_FATAL_FAILURE(f.sweep({live}));
        EXPECT_EQ(f.model->alertBannerMessage(), "live/node_modules: Refused to move to the Trash: '" + f.live +
                                                     "' contains the mount point '" + f.live +
                                                     "/mnt'. Nothing was changed; unmount it first.");
        // Checked through the mount and at its source: the first shows that the mount is still in
        // place, the second that the data was not touched.
        EXPECT_EQ(fileHash(f.live + "/mnt/data.bin"), outsideHash);
        EXPECT_EQ(fileHash(outside), outsideHash);
        EXPECT_TRUE(std::filesystem::exists(f.live + "/x.bin"));
        EXPECT_TRUE(f.model->ledgerEntries().empty());
    }
    // This has to come after the block, whose end releases the mount; a folder that is still a
    // mount point cannot be removed.
    std::filesystem::remove(f.live + "/mnt");

    SCOPED_TRACE("a locked folder among others");
    // The immutable flag keeps the folder from being renamed, whoever asks. Setting it takes a
    // privilege and a file system that supports it, so the rest is skipped where either is
    // lacking.
    if (duvi::test::runShell("chattr +i '" + f.live + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available on " << f.projects;
    }
    // A `shared_ptr` runs its deleter even for a null pointer, so this clears the flag however the
    // test ends. It is declared after `f` and so runs first, before the fixture's folders have to
    // be deleted.
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + f.live + "'"); });
    ASSERT_NO_FATAL_FAILURE(f.sweep({old, live, derived}));
    // The locked folder sits between the other two in the list, so its failure must not stop the
    // sweep: both neighbours are reclaimed, and the system's text for EPERM is appended.
    EXPECT_EQ(f.model->alertBannerMessage(), "Quick Sweep reclaimed " +
                                                 ByteFormat::string(old.estimatedBytes + derived.estimatedBytes) +
                                                 " (2 items); live/node_modules: " + std::strerror(EPERM));
    ASSERT_EQ(f.model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = f.model->ledgerEntries().front();
    EXPECT_EQ(entry.summary, "Quick AI & Dev Sweep cleaned 2 items");
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{f.old, f.derived}));
    EXPECT_EQ(entry.bytesReclaimed, old.estimatedBytes + derived.estimatedBytes);
    // The folder on the projects' own mount was renamed into that mount's
    // Trash: the same file, never a copy in the home Trash.
    const std::string ownTrash = f.projects + "/.Trash-" + std::to_string(::getuid());
    struct stat trashed {};
    ASSERT_EQ(::stat((ownTrash + "/files/node_modules/x.bin").c_str(), &trashed), 0);
    // A rename within one file system keeps the inode, while a copy would get a new one.
    EXPECT_EQ(trashed.st_ino, oldData.st_ino);
    EXPECT_EQ(trashed.st_dev, oldData.st_dev);
    // The Trash of a mount records the original place relative to the top of that mount, here
    // `projects`, and not as an absolute path.
    EXPECT_EQ(recordedTrashPath(ownTrash, "node_modules"), "old/node_modules");
    EXPECT_FALSE(std::filesystem::exists(f.homeTrash() + "/files/node_modules"));
    // DerivedData lies outside the projects' mount and therefore goes to the home Trash: one sweep
    // serves two Trash folders.
    EXPECT_TRUE(std::filesystem::exists(f.homeTrash() + "/files/DerivedData/x.bin"));
    EXPECT_EQ(fileHash(f.live + "/x.bin"), before.at(f.live + "/x.bin"));
    EXPECT_EQ(filesLost(before, {ownTrash}), std::vector<std::string>{});
    EXPECT_EQ(filesLost(derivedBefore, {f.homeTrash()}), std::vector<std::string>{});
    // The follow-up scan does not offer what lies in the mount's Trash.
    for (const QuickSweepItem& item : f.model->quickSweepReport()->items) {
        // `rfind` with position 0 can match only at the start, so this asserts that the path does
        // not begin with the Trash folder.
        EXPECT_EQ(item.path.rfind(ownTrash, 0), std::string::npos) << item.path;
    }
}

TEST(QuickSweepWithEngine, AFolderHeldOpenIsSkippedNamingItsProcessAndAllFailedRecordsNothing) {
    SweepOnDisk f;
    ASSERT_NO_FATAL_FAILURE(f.scan());
    const QuickSweepItem old = f.item(f.old), derived = f.item(f.derived);
    // The shell opens the file as standard input, and `exec` then replaces it with `sleep` under
    // the same process id. Without `exec` the shell would remain as a second process and the
    // expected name and id might not match.
    RunningChild holder({"/bin/sh", "-c", "exec sleep 60 < '" + f.old + "/x.bin'"});
    // The child starts on its own time; sweeping before it has opened the file would find nothing
    // in use.
    ASSERT_TRUE(holder.waitUntilHolding(f.old + "/x.bin"));
    const std::string skipped = "old/node_modules: Skipped: 'sleep' (PID " + std::to_string(holder.pid()) +
                                ") currently has open files inside 'node_modules'. Close it before moving to Trash.";

    // The held folder is skipped while the other one in the same sweep is still moved, so the
    // banner joins the amount and the reason.
    ASSERT_NO_FATAL_FAILURE(f.sweep({old, derived}));
    EXPECT_EQ(f.model->alertBannerMessage(),
              "Quick Sweep reclaimed " + ByteFormat::string(derived.estimatedBytes) + " (1 item); " + skipped);
    ASSERT_EQ(f.model->ledgerEntries().size(), 1u);
    EXPECT_EQ(f.model->ledgerEntries().front().affectedPaths, std::vector<std::string>{f.derived});
    EXPECT_TRUE(std::filesystem::exists(f.old + "/x.bin"));

    // Every item fails: the failure alone, nothing recorded, and the sweep
    // (whose helper waits for it) still scans again.
    ASSERT_NO_FATAL_FAILURE(f.sweep({old}));
    EXPECT_EQ(f.model->alertBannerMessage(), skipped);
    // Still the entry from the first sweep: a sweep without any success adds none.
    EXPECT_EQ(f.model->ledgerEntries().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.old + "/x.bin"));
}
