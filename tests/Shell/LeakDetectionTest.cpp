// The post-scan diagnostics: the leak detection run and what it publishes,
// the downloaded cloud tally, the developer-tool advisor, and the dashboard's
// tab symbols and starting tab.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <linux/magic.h>
#include <mutex>

#include "CleanupTestSupport.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "native/orv_native.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

/// Engine calls that answer from the test's script. Each step counts its
/// calls; while a step's gate is closed its calls wait there until it opens
/// (those that take a stop token also end when their run is cancelled).
class ScriptedEngines {
public:
    // stepCount must stay last, since it sizes the gate and counter arrays and bounds the loop in
    // openAll.
    enum Step { openFiles, games, devTools, stepCount };

    ScriptedEngines() = default;
    // The functions from engines() capture `this`, so a copy would hold gates and counters that no
    // running call looks at.
    ScriptedEngines(const ScriptedEngines&) = delete;
    // Open-file calls wait without a stop token, so opening the gate is the only thing that
    // releases them.
    ~ScriptedEngines() { openAll(); }

    /// Open files, games and developer tools are named after their call
    /// number ("run<n>"); the tree rooted at `treeWithFindings` has one cold
    /// giant and one hygiene finding, every other tree none.
    DiagnosticsEngines engines() {
        DiagnosticsEngines e;
        // The engine signature has no stop token, so an empty one goes to enter(). A cancelled run
        // therefore stays in this step until the gate opens. The call number doubles as the pid,
        // which lets a test tell whose result it sees: pid 2 comes from the second call.
        e.scanUnlinkedOpenFiles = [this](std::size_t maxItems) {
            EXPECT_EQ(maxItems, 512u);
            const int call = enter(openFiles, {});
            return std::vector<UnlinkedOpenFile>{{call, "run" + std::to_string(call), 7, 1, 4096, "/gone"}};
        };
        // The expectations pin the limits the model passes: 20'971'520 bytes is 20 × 1024 × 1024,
        // with an age of 90 days and at most 100 items. This step has neither gate nor counter,
        // and its answer depends on the root path alone.
        e.findColdGiants = [this](const FileTreeArena& tree, NodeID, std::int64_t minSize, double minDays,
                                  std::size_t limit, std::stop_token) {
            EXPECT_EQ(minSize, 20'971'520);
            EXPECT_EQ(minDays, 90.0);
            EXPECT_EQ(limit, 100u);
            std::vector<ColdGiantItem> found;
            if (tree.rootPath() == treeWithFindings) found.push_back(ColdGiantItem{.nodeID = 1, .fullPath = "/a/old"});
            return found;
        };
        // The minimum size here is 5'242'880, or 5 × 1024 × 1024, lower than for cold giants. The
        // tree's path decides the answer, as above.
        e.scanHygieneOpportunities = [this](const FileTreeArena& tree, NodeID, std::int64_t minSize,
                                            std::chrono::system_clock::time_point, std::stop_token) {
            EXPECT_EQ(minSize, 5'242'880);
            std::vector<HygieneFinding> found;
            if (tree.rootPath() == treeWithFindings) found.push_back(HygieneFinding{.nodeID = 1, .fullPath = "/a/old"});
            return found;
        };
        // Keeps the relocations it was handed so that a test can compare them later. The mutex is
        // needed because the engines run away from the test's thread, which reads and sets these
        // lists.
        e.inspectModels = [this](const AIModelInspector::Roots&, const std::vector<RelocatedItemRecord>& known,
                                 std::stop_token) {
            std::lock_guard guard(mutex_);
            modelRelocations = known;
            return models;
        };
        e.inspectOllamaStore = [this](const std::optional<std::string>& storeURL,
                                      const std::vector<RelocatedItemRecord>& known,
                                      const DiagnosticsEngines::OptionalTexts& processes,
                                      const DiagnosticsEngines::OptionalTexts& bundles, std::stop_token) {
            // The model must pass no overrides, which leaves the choice of store, processes and
            // bundles to the engine.
            EXPECT_FALSE(storeURL || processes || bundles);
            std::lock_guard guard(mutex_);
            ollamaRelocations = known;
            return OllamaStoreStatus{.storeURL = "/store", .modelCount = 3};
        };
        // With the run's stop token, a cancelled call leaves a closed gate early but still returns
        // an entry. Discarding that entry is up to the run.
        e.inspectGames = [this](const GameLibraryInspector::Roots&, std::stop_token stop) {
            const int call = enter(games, stop);
            return std::vector<InstalledGameEntry>{{.name = "run" + std::to_string(call)}};
        };
        e.inspectDevToolOpportunities = [this](double timeout, const std::string& home, bool docker,
                                               const std::optional<DevToolAdvisor::ExecutableOverrides>& overrides,
                                               std::stop_token stop) {
            // These are the arguments the model is expected to pass on every advisor run: a
            // timeout of 4.0, the platform's home folder, docker included and no executable
            // overrides.
            EXPECT_EQ(timeout, 4.0);
            EXPECT_EQ(home, PlatformPaths::homeDirectory());
            EXPECT_TRUE(docker);
            EXPECT_FALSE(overrides);
            const int call = enter(devTools, stop);
            DevToolOpportunity found;
            found.title = "run" + std::to_string(call);
            return std::vector<DevToolOpportunity>{found};
        };
        return e;
    }

    // Closing holds back calls that reach the gate from now on. One that has already passed it
    // carries on.
    void close(Step step) {
        std::lock_guard guard(mutex_);
        gateOpen_[step] = false;
    }
    void open(Step step) {
        std::lock_guard guard(mutex_);
        gateOpen_[step] = true;
        changed_.notify_all();
    }
    void openAll() {
        for (int step = 0; step < stepCount; ++step) open(static_cast<Step>(step));
    }
    /// Blocks until `count` calls of the step have begun (at most 10 s).
    bool waitForCalls(Step step, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_[step] >= count; });
    }
    int calls(Step step) {
        std::lock_guard guard(mutex_);
        return calls_[step];
    }
    void setModels(std::vector<AIModelEntry> list) {
        std::lock_guard guard(mutex_);
        models = std::move(list);
    }
    std::vector<RelocatedItemRecord> relocationsSeen(bool ollama) {
        std::lock_guard guard(mutex_);
        return ollama ? ollamaRelocations : modelRelocations;
    }

    // The engine functions read this without taking the mutex, so it must not change while a run
    // is under way.
    std::string treeWithFindings = "/a";

private:
    // Counts the call, wakes waitForCalls, then waits for the gate or for a stop request. The
    // number is taken before the wait, so it follows the order of arrival: if two calls are held,
    // they return 1 and 2 whichever wakes first. A stopped call gets its number too.
    int enter(Step step, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        const int call = ++calls_[step];
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return gateOpen_[step]; });
        return call;
    }

    std::mutex mutex_;
    // The `_any` variant is required because it is the one whose wait accepts a stop token.
    // Callers waiting for a count and calls waiting at a gate share it, so every wake-up has to be
    // notify_all.
    std::condition_variable_any changed_;
    std::array<bool, stepCount> gateOpen_{true, true, true};
    std::array<int, stepCount> calls_{};
    std::vector<AIModelEntry> models;
    std::vector<RelocatedItemRecord> modelRelocations, ollamaRelocations;
};

// Only the name and the path built from it vary, so two calls with the same name give equal IDs.
// The selection test relies on that.
AIModelEntry aiModel(const std::string& name) {
    return AIModelEntry{.modelName = name, .tagOrRevision = "main", .modelPath = "/models/" + name};
}

std::vector<std::string> gameNames(const WorkspaceViewModel& m) {
    std::vector<std::string> names;
    for (const InstalledGameEntry& game : m.installedGames()) names.push_back(game.name);
    return names;
}

/// A model whose diagnostics answer from a script and whose scans the test hands out.
struct ScriptedFixture : ::testing::Test {
    // The scripted engines must be in the services before the model is made, since the model
    // receives its services at construction.
    void SetUp() override {
        WorkspaceServices services = env.services(scanner.function());
        services.diagnostics = scripted.engines();
        model = env.makeModel(std::move(services));
    }
    // Members are destroyed in reverse order, the model before `scripted`. Opening the gates here
    // releases held calls while the model still exists; the destructor of ScriptedEngines would do
    // so only after the model is gone.
    void TearDown() override { scripted.openAll(); }
    /// Runs the detectors and waits until the run has applied its results.
    void runAndSettle() {
        // The spy must exist before the run starts, or a quick result could be missed. The games
        // list serves as the sign that a run has landed. A failing ASSERT leaves just this helper,
        // and the calling test goes on.
        QSignalSpy applied(model.get(), &WorkspaceViewModel::installedGamesChanged);
        model->runLeakDetectors();
        ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; }));
    }
    std::shared_ptr<FileTreeArena> tree(const std::string& root) {
        TreeBuilder builder(root);
        // At 30'000'000 bytes the file exceeds both minimum sizes the model passes, though the
        // scripted detectors do not look at sizes.
        builder.file(0, "old", 30'000'000);
        return builder.finish();
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    ScriptedEngines scripted;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

// MARK: The run and what it publishes

TEST_F(ScriptedFixture, ANewerCallCancelsTheRunningOneSoOnlyItsResultsAppear) {
    scripted.close(ScriptedEngines::openFiles);
    QSignalSpy openFilesApplied(model.get(), &WorkspaceViewModel::unlinkedOpenFilesChanged);
    model->runLeakDetectors();
    ASSERT_TRUE(scripted.waitForCalls(ScriptedEngines::openFiles, 1));
    // The first run is held in the open-file step, where cancellation cannot wake it. Both runs
    // are thus inside the same step when the gate opens, which is the case in which an old result
    // could slip through.
    model->runLeakDetectors();
    ASSERT_TRUE(scripted.waitForCalls(ScriptedEngines::openFiles, 2));
    scripted.open(ScriptedEngines::openFiles);

    ASSERT_TRUE(waitUntil([&] { return !model->unlinkedOpenFiles().empty(); }));
    // Gives a late result of the cancelled run time to show up. Without this pause the count of 1
    // could be checked too early.
    QTest::qWait(100);
    EXPECT_EQ(openFilesApplied.count(), 1);
    EXPECT_EQ(model->unlinkedOpenFiles().front().pid, 2);
    // The first run stopped right after its first step.
    EXPECT_EQ(scripted.calls(ScriptedEngines::games), 1);
    // Games are numbered by their own counter. The first run did not get that far, so the second
    // run's call is number 1 there, although its open files carry pid 2.
    EXPECT_EQ(gameNames(*model), std::vector<std::string>{"run1"});
    // Without a tree there is nothing of a tree to report.
    EXPECT_TRUE(model->coldGiants().empty());
    EXPECT_EQ(model->findingsTreeIdentity(), 0u);
    // The run's ghost bytes reach the reconciliation (no active volume: all count).
    ASSERT_TRUE(model->reconciliation());
    EXPECT_EQ(model->reconciliation()->ghostUnlinkedBytes, 4096);
    EXPECT_FALSE(model->alertBannerMessage());
}

TEST_F(ScriptedFixture, ARunWhoseTreeWasReplacedPublishesOnlyWhatBelongsToNoTree) {
    const auto first = tree("/a");
    installTree(*model, scanner, first);
    // Installing the first tree starts run 1 by itself. Its findings must be visible first, so
    // that their disappearance later means something.
    ASSERT_TRUE(waitUntil([&] { return !model->hygieneFindings().empty(); }));
    EXPECT_EQ(model->coldGiants().size(), 1u);
    EXPECT_EQ(model->findingsTreeIdentity(), first->identity());

    // What the lists hold each time a run lands.
    struct Landing {
        std::string games;
        std::size_t coldGiants, hygieneFindings;
        std::uint64_t identity;
    };
    std::vector<Landing> landings;
    // Connected after run 1 has landed, so the first entry recorded belongs to run 2. The lists
    // are copied at the moment of the signal because the next run overwrites them.
    QObject::connect(model.get(), &WorkspaceViewModel::installedGamesChanged, [&] {
        landings.push_back({gameNames(*model).front(), model->coldGiants().size(), model->hygieneFindings().size(),
                            model->findingsTreeIdentity()});
    });

    // A scan of another tree is under way when a cleanup asks for a run on
    // the first tree; the run is past its last check when the new tree arrives.
    const auto second = tree("/b");
    model->startScan("/b");
    // The first scan call came from installing /a, so the scan of /b is the second.
    ASSERT_TRUE(scanner.waitForCalls(2));
    scripted.close(ScriptedEngines::games);
    model->runLeakDetectors();
    ASSERT_TRUE(scripted.waitForCalls(ScriptedEngines::games, 2));
    // Read before the release, so that the loop below can recognise the end of this very scan.
    const int ended = scanner.endedScans();
    scanner.release("/b", ScanOutcome{.tree = second});
    // Events wait meanwhile: the new tree is installed only after the run has ended.
    for (int i = 0; i < 1000 && scanner.endedScans() == ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(scanner.endedScans(), ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the scan thread posts its ending
    scripted.open(ScriptedEngines::games);
    // Fetched before any event is handled, while the task still stands for run 2; installing the
    // new tree starts run 3. The blocking wait lets run 2 finish with its result still
    // undelivered.
    QFuture<void> running = model->leakDetectTask().future();
    running.waitForFinished();

    ASSERT_TRUE(waitUntil([&] { return landings.size() == 2; }));
    ASSERT_EQ(model->arena(), second);
    // Run 2 lands after the tree was replaced. Its games are published because they belong to no
    // tree, but its findings about /a are withheld and the identity is 0, the value for "no tree".
    EXPECT_EQ(landings[0].games, "run2");
    EXPECT_EQ(landings[0].coldGiants, 0u);
    EXPECT_EQ(landings[0].hygieneFindings, 0u);
    EXPECT_EQ(landings[0].identity, 0u);
    EXPECT_EQ(landings[1].games, "run3");
    EXPECT_EQ(landings[1].identity, second->identity());
    EXPECT_TRUE(model->coldGiants().empty());
    // Run 3 did examine the new tree. Its lists are empty because the script has findings for /a
    // alone.
    EXPECT_TRUE(model->hygieneFindings().empty());
    // The stale run's open files were published, then the newer run's.
    EXPECT_EQ(model->unlinkedOpenFiles().front().pid, 3);
}

TEST_F(ScriptedFixture, OnANetworkVolumeTheOpenFilesArePublishedEmpty) {
    // Either condition is enough on its own: the scan is flagged as a network scan, or the active
    // volume is a network volume. Each pass sets exactly one of the two.
    for (const bool scanFlag : {true, false}) {
        SCOPED_TRACE(scanFlag ? "network scan" : "network active volume");
        // A local run fills the list first, so the empty list after the second run is a real
        // change.
        runAndSettle();
        ASSERT_FALSE(model->unlinkedOpenFiles().empty());
        const int scans = scripted.calls(ScriptedEngines::openFiles);
        VolumeInfo share = volume("/mnt/share", "Share", 1'000'000'000);
        share.isNetworkVolume = !scanFlag;
        model->setActiveVolume(share);
        model->setActiveScanIsNetworkVolume(scanFlag);
        runAndSettle();
        EXPECT_TRUE(model->unlinkedOpenFiles().empty());
        // The unchanged call count shows that the step was skipped, not run and its result thrown
        // away.
        EXPECT_EQ(scripted.calls(ScriptedEngines::openFiles), scans);
        // Back to a local state, since the next pass begins with a run that must find open files
        // again.
        model->setActiveScanIsNetworkVolume(false);
        model->setActiveVolume(std::nullopt);
    }
}

TEST_F(ScriptedFixture, TheInventoriesKeepOnlyListedSelectionsAndRestorableRelocations) {
    scripted.setModels({aiModel("kept"), aiModel("gone")});
    runAndSettle();
    // Both models are listed at this point, so both selections are valid until the next inventory
    // drops one of them.
    model->setSelectedAIModelIDs({aiModel("kept").id(), aiModel("gone").id()});

    const RelocatedItemRecord restorable{"/home/u/.cache/huggingface/hub/models--a", "/mnt/ssd/a", 10, true};
    const RelocatedItemRecord undone{"/home/u/models/b", "/mnt/ssd/b", 20, true};
    // The three entries differ in what makes a relocation restorable. `moved` has a relocation
    // record and no time in its last argument, `restored` has a record and such a time, and
    // `trashed` has no record at all. Only the first may reach the inspectors.
    OperationLedgerEntry moved(LedgerUUID::random(), {}, SafeOperationKind::symlinkRelocate, "a", 1, 10, {}, std::nullopt,
                               restorable, std::nullopt, std::nullopt);
    OperationLedgerEntry restored(LedgerUUID::random(), {}, SafeOperationKind::symlinkRelocate, "b", 1, 20, {},
                                  std::nullopt, undone, std::nullopt, LedgerTime(std::chrono::seconds(1'700'000'000)));
    OperationLedgerEntry trashed(LedgerUUID::random(), {}, SafeOperationKind::moveToTrash, "c", 1, 5, {}, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
    model->setLedgerEntries({trashed, restored, moved});
    scripted.setModels({aiModel("kept"), aiModel("new")});
    runAndSettle();

    // "gone" leaves the selection along with the list, and "new" is listed without becoming
    // selected.
    EXPECT_EQ(model->selectedAIModelIDs(), TextSet{aiModel("kept").id()});
    ASSERT_EQ(model->aiModels().size(), 2u);
    EXPECT_EQ(model->aiModels()[1].modelName, "new");
    // Both inspectors must get the same filtered list, so each copy is checked.
    EXPECT_EQ(scripted.relocationsSeen(false), std::vector<RelocatedItemRecord>{restorable});
    EXPECT_EQ(scripted.relocationsSeen(true), std::vector<RelocatedItemRecord>{restorable});
    ASSERT_TRUE(model->ollamaStoreStatus());
    EXPECT_EQ(model->ollamaStoreStatus()->modelCount, 3);
    EXPECT_EQ(gameNames(*model), std::vector<std::string>{"run2"});
}

// MARK: Downloaded cloud files

TEST_F(ScriptedFixture, HydratedTallyCountsTheContentOnThisDiskOfTheFoldersTheCloudScanWalks) {
    // The trees below are built from this path, so it is standardised once and used in the same
    // form for folders on disk and tree roots.
    const std::string home = StandardPath::standardize(PlatformPaths::homeDirectory());
    // Folders from the root down to `path` (relative to the tree's root).
    const auto folders = [](TreeBuilder& builder, const std::string& path) {
        NodeID id = 0;
        // Iterating an absolute path yields the root first: "/home/u" gives "/", "home" and "u".
        // The "/" is skipped because node 0 already stands for it.
        for (const auto& part : std::filesystem::path(path)) {
            if (!part.empty() && part != "/") id = builder.dir(id, part.string());
        }
        return id;
    };
    // The cloud folders the cloud-storage scan finds in the home folder.
    for (const char* folder : {"Library/Mobile Documents", "Library/CloudStorage/Drive", "Dropbox", "Google Drive", "OneDrive"}) {
        std::filesystem::create_directories(home + "/" + folder);
    }
    struct Case {
        std::string name;
        // A function and not a finished tree, so each tree is built when its case runs.
        std::function<std::shared_ptr<FileTreeArena>()> tree;
        bool cloudReport;
        std::int64_t bytes, count;
    };
    const std::vector<Case> cases = {
        {"inside CloudStorage",
         [&] {
             // The scan root lies inside a cloud folder, so everything below it counts: 100 + 300
             // = 400 bytes in 2 files. The dataless file has no content on this disk and adds
             // neither its 5000 bytes nor to the count.
             TreeBuilder b(home + "/Library/CloudStorage/Drive");
             b.file(0, "a", 100);
             b.file(0, "evicted", 5000, NodeFlags::isDataless);
             b.file(b.dir(0, "sub"), "c", 300);
             return b.finish();
         },
         false, 400, 2},
        {"every cloud folder under /",
         [&] {
             // Cloud folders are found from above here: 10 + 20 + 40 + 50 + 60 = 180 bytes in 5
             // files. Left out are the dataless file, the file directly in Library, the one in
             // Documents and whatever lies under the removed folder.
             TreeBuilder b("/");
             const NodeID homeFolder = folders(b, home);
             const NodeID library = b.dir(homeFolder, "Library");
             b.file(b.dir(library, "Mobile Documents"), "doc", 10);
             const NodeID storage = b.dir(library, "CloudStorage");
             const NodeID drive = b.dir(storage, "Drive");
             b.file(drive, "sheet", 20);
             b.file(drive, "evicted", 5000, NodeFlags::isDataless);
             // The file sits two levels below the folder that is removed, so the tally must stop
             // at the removed folder instead of checking the file alone.
             const NodeID removed = b.dir(drive, "Removed");
             b.file(b.dir(removed, "deep"), "gone", 7000);
             b.file(library, "outside", 9000);
             b.file(b.dir(homeFolder, "Dropbox"), "photo", 40);
             b.file(b.dir(b.dir(homeFolder, "Google Drive"), "Shared"), "slides", 50);
             b.file(b.dir(homeFolder, "OneDrive"), "notes", 60);
             b.file(b.dir(homeFolder, "Documents"), "local", 8000);
             auto tree = b.finish();
             tree->removeNode(removed);
             return tree;
         },
         false, 180, 5},
        {"a cloud scan's totals stay",
         [&] {
             // Counting this tree would give 100 bytes. The expected 77 is the preset value, which
             // shows that the tally was left alone because a cloud report exists.
             TreeBuilder b(home + "/Library/Mobile Documents");
             b.file(0, "a", 100);
             return b.finish();
         },
         true, 77, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = c.tree();
        // The model is shared by all cases and nothing here clears the report again, so cases
        // without one have to come before this one.
        if (c.cloudReport) {
            model->setCloudScanReport(CloudStorageScanReport{});
            model->setHydratedCloudBytes(77);
            model->setHydratedCloudCount(1);
        }
        // Installing the tree starts the run, so the spy has to be in place beforehand.
        QSignalSpy applied(model.get(), &WorkspaceViewModel::installedGamesChanged);
        installTree(*model, scanner, tree);
        ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; }));
        EXPECT_EQ(model->hydratedCloudBytes(), c.bytes);
        EXPECT_EQ(model->hydratedCloudCount(), c.count);
    }
}

// MARK: Files deleted but still held open, on the real system

TEST(LeakDetectionOnThisMachine, AHeldDeletedFileIsGhostSpaceUnlessTheScanIsOnANetworkVolume) {
    ModelEnvironment env;
    const std::string folder = diskFolderFor(env.home.home());
    if (folder.empty()) GTEST_SKIP() << "no disk file system to write on";
    const std::uint32_t device = encodedDevice(folder);
    // The process ID in the name keeps test processes running at the same time from using the same
    // file.
    const std::string path = folder + "/held-" + std::to_string(::getpid());
    RunningChild holder(holdDeletedFileCommand(path));
    // Linux appends " (deleted)" to the link target of a descriptor whose file has been unlinked.
    // Seeing it proves that the child still holds the file and that its name is gone.
    ASSERT_TRUE(holder.waitUntilHolding(path + " (deleted)"));

    WorkspaceServices services = env.services();
    // The one volume offered carries the device number of the folder with the held file. That ties
    // the file to the active volume, so its bytes count as that volume's ghost space.
    services.volumes.discoverVolumes = [device](bool) {
        VolumeInfo disk = volume("/", "Disk", 1'000'000'000, true);
        disk.deviceID = device;
        return std::vector<VolumeInfo>{disk};
    };
    services.diagnostics.inspectDevToolOpportunities = [](auto&&...) { return std::vector<DevToolOpportunity>{}; };
    auto m = env.makeModel(std::move(services));
    // The volume is discovered in the background. A run started earlier would have no active
    // volume to attribute the file to.
    ASSERT_TRUE(waitUntil([&] { return m->activeVolume().has_value(); }));

    // A Hugging Face model in the home folder.
    const std::string modelFolder = env.home.home() + "/.cache/huggingface/hub/models--tiny";
    std::filesystem::create_directories(modelFolder);
    std::ofstream(modelFolder + "/config.json") << "{}";

    const auto run = [&] {
        QSignalSpy applied(m.get(), &WorkspaceViewModel::installedGamesChanged);
        m->runLeakDetectors();
        ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; }));
    };
    run();
    // Other processes on the machine may hold deleted files as well, so the entry is looked up by
    // the child's pid and not by position.
    const auto held = std::find_if(m->unlinkedOpenFiles().begin(), m->unlinkedOpenFiles().end(),
                                   [&](const UnlinkedOpenFile& file) { return file.pid == holder.pid(); });
    ASSERT_NE(held, m->unlinkedOpenFiles().end());
    // The lower bound is 64 × 1024 × 1024 bytes.
    EXPECT_GE(held->wastedBytes, 67'108'864);
    EXPECT_EQ(held->dev, device);
    ASSERT_TRUE(m->reconciliation());
    // At least, not equal: the total also takes in deleted files that other processes hold on the
    // same device.
    EXPECT_GE(m->reconciliation()->ghostUnlinkedBytes, held->wastedBytes);

    // The child still holds its file during this second run, so the empty list and the total of 0
    // come from the network flag alone. The model inventory does not depend on that flag and still
    // finds the folder created above.
    m->setActiveScanIsNetworkVolume(true);
    run();
    EXPECT_TRUE(m->unlinkedOpenFiles().empty());
    EXPECT_EQ(m->reconciliation()->ghostUnlinkedBytes, 0);
    EXPECT_TRUE(std::any_of(m->aiModels().begin(), m->aiModels().end(), [](const AIModelEntry& entry) {
        return entry.runtime == AIModelRuntime::huggingFace && entry.modelName == "tiny";
    }));
}

// MARK: Developer-tool advisor

TEST_F(ScriptedFixture, OnlyTheNewestAdvisorRunAppliesAndClearsTheFlag) {
    scripted.close(ScriptedEngines::devTools);
    std::vector<bool> flags;
    QObject::connect(model.get(), &WorkspaceViewModel::isScanningDevToolsChanged,
                     [&] { flags.push_back(model->isScanningDevTools()); });
    model->refreshDevToolAdvisor();
    ASSERT_TRUE(scripted.waitForCalls(ScriptedEngines::devTools, 1));
    // This step does receive the stop token, so the cancelled first run leaves the closed gate at
    // once, while the second stays there.
    model->refreshDevToolAdvisor();
    ASSERT_TRUE(scripted.waitForCalls(ScriptedEngines::devTools, 2));
    QTest::qWait(100); // the first run, cancelled, has ended and applies nothing
    // The end of the first run must not clear the flag, because the newer run is still working.
    EXPECT_TRUE(model->isScanningDevTools());
    EXPECT_TRUE(model->devToolOpportunities().empty());

    scripted.open(ScriptedEngines::devTools);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningDevTools(); }));
    ASSERT_EQ(model->devToolOpportunities().size(), 1u);
    EXPECT_EQ(model->devToolOpportunities().front().title, "run2");
    // Each start announces the flag, even though it is already true the second time. The single
    // false comes from the newest run.
    EXPECT_EQ(flags, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(model->alertBannerMessage());
}

TEST_F(ScriptedFixture, EveryLeakRunRestartsTheAdvisor) {
    for (int call = 1; call <= 3; ++call) {
        model->runLeakDetectors();
        // The flag is set and the run counted within the call itself, before any event is
        // processed, so no wait is needed inside the loop.
        EXPECT_TRUE(model->isScanningDevTools());
        EXPECT_EQ(model->devAdvisorTask().runsStarted(), static_cast<std::uint64_t>(call));
    }
    // The advisor and the leak run finish independently, so both are awaited. Three starts still
    // leave one opportunity, since a run's result replaces the list instead of adding to it.
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningDevTools() && !model->installedGames().empty(); }));
    EXPECT_EQ(model->devToolOpportunities().size(), 1u);
    EXPECT_FALSE(model->alertBannerMessage());
}

// MARK: Dashboard tabs

TEST(LeakTabs, SymbolsInCaseOrderExactTitlesAndTheStartingTab) {
    const std::vector<std::string_view> symbols = {
        "chart.line.uptrend.xyaxis", "waveform.path.ecg", "chart.pie.fill",  "exclamationmark.triangle.fill",
        "sparkles",                  "icloud.and.arrow.down", "doc.on.doc.fill", "app.badge.checkmark",
        "checklist.checked"};
    // An ASSERT, because the loop below indexes both lists with the same counter and would run
    // past the shorter one.
    ASSERT_EQ(allLeakTabs.size(), symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i) EXPECT_EQ(systemImage(allLeakTabs[i]), symbols[i]);

    // The raw value is the title shown to the user, here with a capital delta. The match is exact:
    // the enumerator's name, a lower-case variant and the empty text all give no tab.
    EXPECT_EQ(leakTabFromRawValue("Snapshot \u0394"), LeakTab::snapshotDiff);
    for (const char* text : {"snapshotDiff", "snapshot \u0394", ""}) EXPECT_EQ(leakTabFromRawValue(text), std::nullopt);

    ModelEnvironment env;
    {
        // The block destroys the first model before the second is made from the same environment,
        // as if the application had been restarted with its stored preferences.
        auto first = env.makeModel();
        EXPECT_EQ(first->selectedLeakTab(), LeakTab::hygieneAndCold);
        first->setSelectedLeakTab(LeakTab::duplicates);
        // Stores a tab under the preference key by hand. The next model must still start on the
        // hygiene tab, so neither this value nor the earlier selection carries over.
        first->defaults().setValue(WorkspaceViewModel::preferenceKey("selectedLeakTab"), "Duplicates");
    }
    EXPECT_EQ(env.makeModel()->selectedLeakTab(), LeakTab::hygieneAndCold);
}
