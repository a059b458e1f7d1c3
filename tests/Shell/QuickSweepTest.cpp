// The quick AI and developer sweep of the workspace model: opening, the scan
// with its generations and preselection, and the execution with its tree
// update, ledger entry, banner and follow-up scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

constexpr std::int64_t MiB = 1'048'576;

QuickSweepItem folder(const std::string& id, const std::string& path, std::int64_t bytes, bool defaultSelected,
                      bool sacred = false) {
    return QuickSweepItem(id, QuickSweepCategory::workspaceBuildArtifact, id, "", path, bytes, 30.0, false, sacred,
                          defaultSelected, QuickSweepExecutionKind::moveToTrash(path));
}

QuickSweepItem advisory(const std::string& id, bool defaultSelected) {
    return QuickSweepItem(id, QuickSweepCategory::managedPackageStore, id, "", "/store/" + id, 40 * MiB, std::nullopt,
                          false, false, defaultSelected, QuickSweepExecutionKind::advisoryOnly("pnpm store prune"));
}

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

    QuickSweepEngines engines() {
        QuickSweepEngines e;
        e.scan = [this](const std::string& home, const std::optional<std::vector<std::string>>& roots,
                        const ProtectedPathsStore&, std::chrono::system_clock::time_point now, int maxDepth,
                        double budget, std::int64_t minStore, std::int64_t minArtifact,
                        const std::optional<QuickSweepEngine::ExecutableOverrides>& overrides, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            scanCalls_.push_back({home, roots.has_value(), now, maxDepth, budget, minStore, minArtifact,
                                  overrides.has_value()});
            const std::size_t call = scanCalls_.size();
            changed_.notify_all();
            const auto released = [&] { return allReleased_ || released_.contains(call); };
            if (ignoreCancellation) {
                changed_.wait(lock, released);
            } else {
                changed_.wait(lock, stop, released);
            }
            ++ended_;
            if (!released()) return QuickSweepReport{};
            return reports.at(std::min(call, reports.size()) - 1);
        };
        e.execute = [this](const std::vector<QuickSweepItem>& items, const ProtectedPathsStore&, double timeout,
                           bool checkOpenFiles, const std::optional<QuickSweepEngine::OpenFilesProbe>& probe,
                           const std::optional<QuickSweepEngine::TrashHandler>& trash, std::stop_token) {
            std::lock_guard guard(mutex_);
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
        std::lock_guard guard(mutex_);
        released_.insert(call);
        changed_.notify_all();
    }
    /// Lets every scan, running or future, return.
    void releaseAll() {
        std::lock_guard guard(mutex_);
        allReleased_ = true;
        changed_.notify_all();
    }
    std::vector<ScanCall> scanCalls() {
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
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scanCalls_.size() >= count; });
    }

    std::vector<QuickSweepReport> reports;
    QuickSweepExecutionResult result;
    std::vector<std::vector<QuickSweepItem>> executed;
    bool ignoreCancellation = false;

private:
    std::mutex mutex_;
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
    void SetUp() override {
        WorkspaceServices services = env.services(scanner.function());
        services.quickSweep = sweep.engines();
        model = env.makeModel(std::move(services));
    }
    void TearDown() override { sweep.releaseAll(); }
    /// Scans once with every scan released and waits until the report is applied.
    void scanAndSettle() {
        sweep.releaseAll();
        model->runQuickSweepScan();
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

    ASSERT_EQ(sweep.scanCalls().size(), 1u);
    const ScriptedSweep::ScanCall call = sweep.scanCalls().front();
    EXPECT_EQ(call.home, PlatformPaths::homeDirectory());
    EXPECT_FALSE(call.hasRoots);
    EXPECT_FALSE(call.hasOverrides);
    EXPECT_EQ(call.now, env.services().clock());
    EXPECT_EQ(call.maxDepth, 4);
    EXPECT_EQ(call.budget, 2.0);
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
    model->setSelectedQuickSweepIDs({"other", "chosen-before"});
    model->runQuickSweepScan();
    ASSERT_TRUE(sweep.waitForScans(1));
    model->runQuickSweepScan();
    ASSERT_TRUE(sweep.waitForScans(2));
    EXPECT_TRUE(model->quickSweepTask().isRunning());
    sweep.releaseScan(2);
    ASSERT_TRUE(waitUntil([&] { return model->quickSweepReport().has_value(); }));
    EXPECT_EQ(model->quickSweepReport()->items.front().id, "second");
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"second"});
    EXPECT_FALSE(model->isRunningQuickSweep());

    sweep.releaseScan(1);
    // The first scan's late result is dropped.
    ASSERT_TRUE(waitUntil([&] { return sweep.endedScans() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(model->quickSweepReport()->items.front().id, "second");
}

TEST_F(QuickSweepFixture, AScanCancelledByAnotherOperationKeepsTheReportAndEndsTheRun) {
    sweep.reports = {report({folder("kept", "/p/a/node_modules", 20 * MiB, true)})};
    sweep.releaseScan(1);
    model->runQuickSweepScan();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));

    model->runQuickSweepScan();
    ASSERT_TRUE(sweep.waitForScans(2));
    bool edited = false;
    model->cancelAndAwaitBackgroundReaders([&] { edited = true; });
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
    model->executeSelectedQuickSweep();
    scanAndSettle();
    const std::size_t scans = sweep.scanCalls().size();

    // A selection of protected, advisory and unknown ids.
    model->setSelectedQuickSweepIDs({"sacred", "pnpm", "gone"});
    model->executeSelectedQuickSweep();
    model->executeQuickSweepItems({sweep.reports[0].items[0], sweep.reports[0].items[1]});
    // A scan in progress blocks an execution.
    sweep.reports.push_back(sweep.reports.front());
    model->setSelectedQuickSweepIDs({"stale"});
    model->runQuickSweepScan();
    model->executeSelectedQuickSweep();
    QTest::qWait(100);

    EXPECT_TRUE(sweep.executed.empty());
    EXPECT_FALSE(model->alertBannerMessage());
    EXPECT_TRUE(model->ledgerEntries().empty());
    EXPECT_EQ(sweep.scanCalls().size(), scans + 1);
}

TEST_F(QuickSweepFixture, ASweepLeavesTheTreeRecordsTheSuccessesAndScansAgain) {
    TreeBuilder builder("/data");
    const NodeID old = builder.dir(0, "old");
    const NodeID modules = builder.dir(old, "node_modules");
    builder.file(modules, "x.bin", 20 * MiB);
    const NodeID derived = builder.dir(0, "DerivedData");
    builder.file(derived, "y.bin", 10 * MiB);
    builder.file(0, "kept.bin", 5 * MiB);
    const auto tree = builder.finish();
    installTree(*model, scanner, tree);
    ASSERT_TRUE(waitUntil([&] { return !model->leakDetectTask().isRunning(); }));

    const QuickSweepItem a = folder("a", "/data/old/node_modules", 20 * MiB, true);
    const QuickSweepItem b = folder("b", "/data/DerivedData", 10 * MiB, true);
    const QuickSweepItem failing = folder("c", "/data/elsewhere", 1 * MiB, true);
    sweep.reports = {report({a, b, failing, advisory("pnpm", false)}), report({failing})};
    scanAndSettle();
    // The engine reports in its own order; the ledger keeps the list's.
    sweep.result.succeededIDs = {"b", "a"};
    sweep.result.bytesReclaimed = 30 * MiB;
    sweep.result.trashedURLs = {"/data/DerivedData", "/data/old/node_modules", "/data/not-in-tree"};
    const auto revision = model->arenaRevision();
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
    EXPECT_EQ(entry.summary, "Quick AI & Dev Sweep cleaned 2 item(s)");
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, 30 * MiB);
    EXPECT_EQ(entry.affectedPaths, (std::vector<std::string>{"/data/old/node_modules", "/data/DerivedData"}));
    EXPECT_EQ(model->alertBannerMessage(), "Quick AI & Dev Sweep reclaimed 31.5 MB across 2 item(s).");
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"c"});
}

TEST_F(QuickSweepFixture, TheBannerNamesTheFirstFailureAndOnlySuccessesAreRecorded) {
    struct Case {
        std::vector<std::string> succeeded;
        std::vector<std::pair<std::string, std::string>> failures;
        std::string banner;
    };
    const std::vector<Case> cases{
        {{"a", "b", "c"},
         {{"d", "Skipped: held open."}, {"e", "Blocked."}},
         "Quick Sweep reclaimed 3 MB (3 item(s)); d: Skipped: held open."},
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
        sweep.result.bytesReclaimed = static_cast<std::int64_t>(c.succeeded.size()) * 1'000'000;
        sweep.result.failures = c.failures;
        const std::size_t scans = sweep.scanCalls().size();
        model->setSelectedQuickSweepIDs({"a", "b", "c", "d", "e"});
        model->executeSelectedQuickSweep();
        // Without a tree the sweep still records, posts and scans again.
        ASSERT_TRUE(waitUntil([&] { return sweep.scanCalls().size() == scans + 1 && !model->isRunningQuickSweep(); }));
        EXPECT_EQ(model->alertBannerMessage(), c.banner);
        if (!c.succeeded.empty()) ++entries;
        EXPECT_EQ(model->ledgerEntries().size(), entries);
        EXPECT_EQ(model->selectedQuickSweepIDs().size(), 5u);
    }
}

// MARK: With the engine

TEST(QuickSweepWithEngine, AStaleProjectsBuildFolderIsPreselectedAndSweptToTheTrash) {
    ModelEnvironment env;
    const std::string home = env.home.home();
    const duvi::test::TempDir& root = env.home.root();
    for (const char* project : {"old", "live"}) {
        root.writeFile(std::string("home/Projects/") + project + "/package.json", "{}");
        root.writeFileOfSize(std::string("home/Projects/") + project + "/node_modules/x.bin", 20 * MiB);
    }
    // `live` changes two days before the model's "now", `old` thirty days before it.
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(24 * 30);
    const std::string liveFile = root.writeFile("home/Projects/live/index.js", "");
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(now) - 2 * 86'400, 0},
                               {std::chrono::system_clock::to_time_t(now) - 2 * 86'400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, liveFile.c_str(), times, 0), 0);
    WorkspaceServices services = env.services();
    services.clock = [now] { return now; };
    auto model = env.makeModel(std::move(services));

    model->openQuickSweep();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));
    ASSERT_TRUE(model->quickSweepReport());
    const std::string old = home + "/Projects/old/node_modules";
    const std::string live = home + "/Projects/live/node_modules";
    TextSet found;
    for (const QuickSweepItem& item : model->quickSweepReport()->items) found.insert(item.path);
    EXPECT_TRUE(found.contains(old) && found.contains(live));
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"artifact::" + old});

    model->executeSelectedQuickSweep();
    ASSERT_TRUE(waitUntil([&] { return !model->ledgerEntries().empty() && !model->isRunningQuickSweep(); }));
    struct stat st {};
    EXPECT_EQ(::lstat((env.home.dataHome() + "/Trash/files/node_modules/x.bin").c_str(), &st), 0);
    EXPECT_NE(::lstat(old.c_str(), &st), 0);
    EXPECT_EQ(::lstat((live + "/x.bin").c_str(), &st), 0);
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{old});
    EXPECT_EQ(model->alertBannerMessage(),
              "Quick AI & Dev Sweep reclaimed " + ByteFormat::string(model->ledgerEntries().front().bytesReclaimed) +
                  " across 1 item(s).");
    // The follow-up report no longer has the swept folder.
    for (const QuickSweepItem& item : model->quickSweepReport()->items) EXPECT_NE(item.path, old);
}
