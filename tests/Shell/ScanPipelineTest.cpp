// The scan pipeline: superseded scans, worker counts and the network flag,
// failures, cancellation, installing a tree and the reader barrier.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Sets just the path and the file count; the other fields keep their defaults. The tests pass
// values no starting scan reports by itself, such as "/a/x" with 99 files, so leaked progress
// would be recognisable.
ScanProgress progressOf(const std::string& path, std::int64_t files) {
    ScanProgress progress;
    progress.currentPath = path;
    progress.filesScanned = files;
    return progress;
}

// Node 0 is the root, and the id returned for "folder" becomes the parent of a.jpg, giving
// root/folder/a.jpg (100) and root/b.txt (50). Two calls build trees of the same shape under
// different roots, so tests tell them apart by pointer.
std::shared_ptr<FileTreeArena> smallTree(const std::string& root) {
    TreeBuilder builder(root);
    const NodeID folder = builder.dir(0, "folder");
    builder.file(folder, "a.jpg", 100);
    builder.file(0, "b.txt", 50);
    return builder.finish();
}

} // namespace

// The older scan is made to finish after it was replaced, and the fall of the in-flight thread
// count from 2 to 1 marks the moment its result has come back. Only then do the checks prove that
// the result was dropped and not merely still on its way.
TEST(ScanPipeline, ANewerScanSupersedesTheOlderOnesLateProgressAndTree) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    scanner.ignoreCancellation("/a"); // A finishes anyway, late
    const auto model = env.makeModel(scanner.function());
    QSignalSpy revisions(model.get(), &WorkspaceViewModel::arenaRevisionChanged);

    model->startScan("/a");
    // Waiting here makes sure the scan of /a has entered the scanner before /b replaces it;
    // otherwise the order of the two calls would be open.
    ASSERT_TRUE(scanner.waitForCalls(1));
    model->startScan("/b");
    ASSERT_TRUE(scanner.waitForCalls(2));
    // Replacing a scan does not wait for the old one: both threads run side by side until /a is
    // released.
    EXPECT_EQ(model->scanThreadsInFlight(), 2u);

    scanner.release("/a", ScanOutcome{.tree = smallTree("/a"), .progress = {progressOf("/a/x", 99)}});
    ASSERT_TRUE(waitUntil([&] { return model->scanThreadsInFlight() == 1; }));
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(model->arena(), nullptr);
    ASSERT_TRUE(model->scanProgress());
    // Starting a scan seeds the progress with its own root and zero files. Seeing "/b" and 0 here,
    // not "/a/x" and 99, shows that the late report of /a was ignored.
    EXPECT_EQ(model->scanProgress()->currentPath, "/b");
    EXPECT_EQ(model->scanProgress()->filesScanned, 0);

    const auto treeB = smallTree("/b");
    scanner.release("/b", ScanOutcome{.tree = treeB, .progress = {progressOf("/b/y", 7)}});
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    // Compares pointers: the model publishes the very tree the scanner returned. The revision and
    // the signal count of 1 below show that the tree of /a was never installed, not even briefly.
    EXPECT_EQ(model->arena(), treeB);
    EXPECT_EQ(model->arenaRevision(), 1);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(model->scanProgress()->currentPath, "/b/y");
    EXPECT_EQ(model->scanThreadsInFlight(), 0u);
}

TEST(ScanPipeline, ASupersededScanThatFailsLeavesTheNewerOneAlone) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    scanner.ignoreCancellation("/a");
    const auto model = env.makeModel(scanner.function());
    model->startScan("/a");
    ASSERT_TRUE(scanner.waitForCalls(1));
    model->startScan("/b");
    ASSERT_TRUE(scanner.waitForCalls(2));
    // The error belongs to a scan that has been replaced, so it must neither show a message nor
    // end the scanning state, which now belongs to /b.
    scanner.release("/a", ScanOutcome{.error = DuviScanError::invalidPath("/a")});
    ASSERT_TRUE(waitUntil([&] { return model->scanThreadsInFlight() == 1; }));
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(model->scanErrorMessage(), std::nullopt);
    scanner.release("/b", ScanOutcome{.tree = smallTree("/b")});
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
}

// Runs a whole scan for each row and reads the options the scanner was given. The rows pin both
// ends of the worker count: one processor still gets 2 workers, while 16 get 8 on a local volume
// and 4 on a network one.
TEST(ScanPipeline, WorkerCountAndNetworkTargets) {
    struct Case {
        unsigned processors;
        bool networkMount;    // the file system says network
        bool listedAsNetwork; // the published volume list says network
        std::int64_t workers;
        bool network;
    };
    // Either source alone is enough to make a target a network one: the two 16-processor network
    // rows set one flag each and expect the same 4 workers.
    const std::vector<Case> cases = {
        {1, false, false, 2, false}, {2, false, false, 2, false}, {16, false, false, 8, false},
        {16, true, false, 4, true},  {16, false, true, 4, true},  {1, true, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processors) + (c.networkMount ? " mount" : "") + (c.listedAsNetwork ? " listed" : ""));
        ModelEnvironment env;
        ScriptedScanner scanner;
        WorkspaceServices services = env.services(scanner.function());
        services.processorCount = [p = c.processors] { return p; };
        services.volumes.isNetworkMount = [n = c.networkMount](const std::string&) { return n; };
        // Answers "nfs4" for local rows as well, so the empty type expected for them below shows
        // that the model reports a type only for network scans.
        services.volumes.fileSystemTypeName = [](const std::string&) { return std::string("nfs4"); };
        VolumeInfo share;
        share.id = share.mountURL = "/mnt/share";
        share.isNetworkVolume = c.listedAsNetwork;
        services.volumes.discoverVolumes = [share](bool) { return std::vector<VolumeInfo>{share}; };
        const auto model = env.makeModel(services);
        // The volume list arrives some time after the model is made. A scan started earlier could
        // miss the "listed" flag and be taken for a local one.
        ASSERT_TRUE(waitUntil([&] { return !model->volumes().empty(); }));
        // Switched on beforehand so that a network scan turning it off can be seen; with the
        // switch off from the start, both outcomes would look alike.
        model->setAllowNetworkDuplicateScan(true);

        // The target lies below the mount point, so the listed volume has to be matched by
        // containment and not by an equal path.
        model->startScan("/mnt/share/photos");
        ASSERT_TRUE(scanner.waitForCalls(1));
        const BulkDuviScanner::Options options = scanner.calls().front().options;
        EXPECT_EQ(options.maxConcurrency, c.workers);
        EXPECT_EQ(options.networkMode, std::optional<bool>(c.network));
        EXPECT_EQ(options.followRootFirmlinks, !c.network);
        EXPECT_TRUE(options.stayOnSingleVolume);
        EXPECT_FALSE(options.preferPosixFallback);
        scanner.release("/mnt/share/photos", ScanOutcome{.tree = smallTree("/mnt/share/photos")});
        ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));

        EXPECT_EQ(model->activeScanIsNetworkVolume(), c.network);
        EXPECT_EQ(model->activeNetworkFileSystemType(), c.network ? "nfs4" : "");
        // A local scan leaves the duplicate finder's network switch as it was.
        EXPECT_EQ(model->allowNetworkDuplicateScan(), !c.network);
        // Asking for options again after the scan must give the same worker count as the scan
        // itself used.
        EXPECT_EQ(model->makeScanOptions("/mnt/share/photos").maxConcurrency, c.workers);
    }
}

TEST(ScanPipeline, MissingRootFailsAndKeepsThePreviousTreeAndNavigation) {
    ModelEnvironment env;
    const std::string root = env.home.root().makeDir("scanned");
    env.home.root().makeDir("scanned/inner/deeper");
    env.home.root().writeFile("scanned/inner/file.bin", "bytes");
    const auto model = env.makeModel(); // the real scanner
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    const auto tree = model->arena();
    ASSERT_NE(tree, nullptr);
    const NodeID inner = *tree->nodeIDForPath(root + "/inner");
    const NodeID file = *tree->nodeIDForPath(root + "/inner/file.bin");
    // Zoom and selection are moved away from their starting state first, so that a failed scan
    // resetting them would show. Zooming in also puts the root, node 0, on the back history, which
    // is checked at the end.
    model->zoomIn(inner);
    model->selectNode(file);

    model->startScan("/nope");
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(model->scanErrorMessage(), std::optional<std::string>("Path does not exist or cannot be inspected: /nope"));
    // The same tree object and an unchanged revision mean that the failure installed nothing, so
    // the node ids held by zoom, selection and history still fit the tree.
    EXPECT_EQ(model->arena(), tree);
    EXPECT_EQ(model->arenaRevision(), 1);
    EXPECT_EQ(model->zoomedRootNodeID(), inner);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(file));
    EXPECT_EQ(model->zoomHistoryBack(), NodeIDList{0});

    // The next scan clears the message.
    model->startScan(root);
    // Checked before waiting for the scan to end: the message goes when a scan starts, not when
    // one succeeds.
    EXPECT_EQ(model->scanErrorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
}

namespace {

// Resolves the link Linux keeps to the running program, so the test can start itself again. If the
// link can't be read, the result is an empty string, not an exception.
std::string ownExecutable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

} // namespace

// Permission bits do not hold root back, so the denied scan has to run in a child process under
// another user id. This half prepares the folders and judges the child by its printed output.
TEST(ScanPipeline, PermissionDeniedRootKeepsThePreviousTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs its scan as another user, which needs root";
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    // The other user must be able to pass through the top folder; otherwise "open" would be out of
    // reach too.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.writeFile("open/inner/file.bin", "bytes");
    const std::string inner = dir.makeDir("closed") + "/inner";
    // The folder is created before its parent is closed. It therefore exists but can't be
    // inspected, which has to be reported as denied access and not as a missing path.
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0000), 0);

    // The same suite, run as the unprivileged user with the real scanner.
    const std::string command = "env ORV_TEST_UNPRIVILEGED_DIR='" + dir.path() +
                                "' TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups '" + ownExecutable() +
                                "' --gtest_filter=ScanPipelineUnprivileged.PermissionDeniedChild 2>&1";
    // The filter picks the child test alone, and the environment variable in the command is what
    // keeps it from skipping itself. Error output is merged in, so a failing child explains itself
    // in the message below.
    const std::string output = duvi::test::captureShell(command);
    ::chmod((dir / "closed").c_str(), 0755);
    // The child ran its checks (it was not skipped) and they held.
    EXPECT_NE(output.find("[       OK ] ScanPipelineUnprivileged.PermissionDeniedChild"), std::string::npos) << output;
}

// Kept in a suite of its own so that the parent's filter can name it. In an ordinary run the
// variable is unset and the test skips.
TEST(ScanPipelineUnprivileged, PermissionDeniedChild) {
    const char* dir = std::getenv("ORV_TEST_UNPRIVILEGED_DIR");
    if (dir == nullptr) GTEST_SKIP() << "the unprivileged half of PermissionDeniedRootKeepsThePreviousTree";
    // Guards against a child that still runs as root, for which the closed folder would be
    // readable and the denial would never occur.
    ASSERT_NE(::geteuid(), 0u);
    ModelEnvironment env;
    const auto model = env.makeModel();
    const std::string open = std::string(dir) + "/open";
    model->startScan(open);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    const auto tree = model->arena();
    ASSERT_NE(tree, nullptr);
    const NodeID innerFolder = *tree->nodeIDForPath(open + "/inner");
    model->zoomIn(innerFolder);
    const NodeID file = *tree->nodeIDForPath(open + "/inner/file.bin");
    model->selectNode(file);

    const std::string closed = std::string(dir) + "/closed/inner";
    model->startScan(closed);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(model->scanErrorMessage(),
              std::optional<std::string>("Permission denied accessing " + closed + ". Grant Full Dova Access in System Settings."));
    // As with a missing root, a denied one leaves the installed tree and the ids pointing into it
    // untouched.
    EXPECT_EQ(model->arena(), tree);
    EXPECT_EQ(model->zoomedRootNodeID(), innerFolder);
    EXPECT_EQ(model->selectedNodeID(), std::optional<NodeID>(file));
}

TEST(ScanPipeline, CancelScanClearsScanningAtOnceWithoutAMessage) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());

    // A scanner that honours the stop token ends with "cancelled".
    model->startScan("/held");
    ASSERT_TRUE(scanner.waitForCalls(1));
    model->cancelScan();
    // No wait comes before this check: cancelling clears the flag within the call, even if the
    // scan's thread has yet to end.
    EXPECT_FALSE(model->isScanning());
    // Once the thread has ended, its "cancelled" result has been handled too, so the checks below
    // cover both the cancel call and the late ending.
    ASSERT_TRUE(waitUntil([&] { return model->scanThreadsInFlight() == 0; }));
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(model->scanErrorMessage(), std::nullopt);

    // One that returns its tree anyway has it dropped, and its late progress too.
    scanner.ignoreCancellation("/late");
    model->startScan("/late");
    // The scanner counts calls over its whole life, so the second scan is call 2.
    ASSERT_TRUE(scanner.waitForCalls(2));
    model->cancelScan();
    scanner.release("/late", ScanOutcome{.tree = smallTree("/late"), .progress = {progressOf("/late/x", 5)}});
    ASSERT_TRUE(waitUntil([&] { return model->scanThreadsInFlight() == 0; }));
    EXPECT_EQ(model->arena(), nullptr);
    EXPECT_EQ(model->arenaRevision(), 0);
    // The progress still holds the value seeded at the start, "/late", and not the "/late/x" sent
    // after the cancel.
    EXPECT_EQ(model->scanProgress()->currentPath, "/late");
    EXPECT_FALSE(model->isScanning());
}

TEST(ScanPipeline, InstallingEmptiesTheOldTreesIdsBeforeTheNewTreeIsPublished) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());
    const auto first = smallTree("/first");
    installTree(*model, scanner, first);
    // The first tree's statistics must be filled before the second install, or finding them empty
    // later would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !model->kindStats().empty(); }));
    // Fills the model's state with ids of the first tree by hand. Both trees have the same shape,
    // so an id left over from the first would look valid in the second while meaning another
    // tree's node.
    model->setFilteredNodeIDs({1, 2});
    model->setGroupedSections({ExplorerGroupSection{.id = "all", .nodeIDs = {1, 2}}});
    model->setMatchedNodeIDSet({1, 2});
    model->setZoomHistoryBack({0});
    model->setSelectedNodeID(2);
    model->hoverState().setHoveredNodeID(2);
    model->setActiveDiffReport(SnapshotDiffReport{});

    // One snapshot of the model, in which true means that the state in question is empty.
    struct Seen {
        bool filtered, grouped, matched, kinds, containers, selection, hover, histories, diff;
    };
    std::vector<Seen> seen;
    // Runs inside the signal, so it sees what a listener would see at that moment. Reading the
    // model after the install returns would miss state that was cleared too late.
    const auto record = [&] {
        seen.push_back(Seen{model->filteredNodeIDs().empty(), model->groupedSections().empty(),
                            model->matchedNodeIDSet().empty(), model->kindStats().empty(),
                            model->highlightedKindContainerIDs().empty(), !model->selectedNodeID(),
                            !model->hoverState().hoveredNodeID(), model->zoomHistoryBack().empty(),
                            !model->activeDiffReport()});
    };
    // Connected after the first install, so only the second is recorded: one snapshot for each of
    // the two signals, which makes the 2 asserted below.
    QObject::connect(model.get(), &WorkspaceViewModel::arenaChanged, record);
    QObject::connect(model.get(), &WorkspaceViewModel::arenaRevisionChanged, record);

    const auto second = smallTree("/second");
    installTree(*model, scanner, second);
    // Stops the test if no signal came, since the loop below would pass on an empty list.
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.filtered && s.grouped && s.matched && s.kinds && s.containers && s.selection && s.hover &&
                    s.histories && s.diff);
    }
    EXPECT_EQ(model->arenaRevision(), 2);
    // The post-scan chain fills the statistics of the new tree.
    ASSERT_TRUE(waitUntil([&] { return !model->kindStats().empty(); }));
}

TEST(ScanPipeline, RefreshesWithoutATreeDoNothing) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());
    model->refreshSelection();
    model->refreshAll();
    EXPECT_FALSE(model->isScanning());
    EXPECT_TRUE(scanner.calls().empty());

    installTree(*model, scanner, smallTree("/data"));
    model->refreshAll();
    // Installing the tree took call 1, so the refresh is call 2. Its root "/data" comes from the
    // installed tree, as no path is passed.
    ASSERT_TRUE(scanner.waitForCalls(2));
    EXPECT_EQ(scanner.calls().back().rootPath, "/data");
    // The second call is never released, so the scan can't have finished before this check.
    EXPECT_TRUE(model->isScanning());
}

TEST(ScanPipeline, OpenFolderPanelScansTheChosenFolderOnly) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    WorkspaceServices services = env.services(scanner.function());
    std::vector<FolderChooserRequest> requests;
    // Empty stands for a dismissed chooser. The lambda captures it by reference, so assigning it
    // later changes what the next request gets.
    std::optional<std::string> answer;
    services.chooseFolder = [&](const FolderChooserRequest& request) {
        requests.push_back(request);
        return answer;
    };
    const auto model = env.makeModel(services);
    model->openFolderPanel();
    EXPECT_FALSE(model->isScanning());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].prompt, "Scan Folder");
    EXPECT_EQ(requests[0].message, "Choose a folder or volume to analyze");

    answer = "/chosen";
    model->openFolderPanel();
    // Scanning is reported as soon as the panel call returns, before the wait for the scanner.
    EXPECT_TRUE(model->isScanning());
    ASSERT_TRUE(scanner.waitForCalls(1));
    EXPECT_EQ(scanner.calls().front().rootPath, "/chosen");
}

// Holding the tree's lock freezes a reader at a known point, which makes the order testable: the
// reader ends, the edit runs, and only then does a new reader start.
TEST(ScanPipeline, EditsWaitForRunningReadersAndReaderStartsWaitForTheEdit) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    const auto model = env.makeModel(scanner.function());
    TreeBuilder builder;
    const NodeID photos = builder.dir(0, "photos");
    const NodeID jpg = builder.file(photos, "a.jpg", 100);
    builder.file(0, "b.txt", 50);
    const auto tree = builder.finish();
    installTree(*model, scanner, tree);
    // Waits for both kinds, of a.jpg and b.txt, and for leak detection to end. A reader still at
    // work would delay the edit that is expected to run at once.
    ASSERT_TRUE(waitUntil([&] { return model->kindStats().size() == 2 && !model->leakDetectTask().isRunning(); }));

    // Nothing runs: the edit runs at once.
    bool ranAtOnce = false;
    model->cancelAndAwaitBackgroundReaders([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);

    // A reader waits for the tree's lock, held here like a long reader would.
    tree->mutex().lock();
    model->refreshKindStats();
    const std::uint64_t runsBefore = model->kindStatsTask().runsStarted();
    bool edited = false;
    // Starts as true so that only the edit itself, on finding no reader running, can turn it
    // false.
    bool readerRunningDuringEdit = true;
    model->cancelAndAwaitBackgroundReaders([&] {
        readerRunningDuringEdit = model->kindStatsTask().isRunning();
        tree->removeNode(jpg);
        model->refreshKindStats(); // waits until the edit has returned
        edited = true;
    });
    // The reader is still blocked on the lock, so the edit must not have run yet.
    EXPECT_FALSE(edited);
    model->refreshKindStats(); // requested while the edit waits: no new reader yet
    EXPECT_EQ(model->kindStatsTask().runsStarted(), runsBefore);
    // Has to come before the wait below: the edit waits for the reader, and the reader waits for
    // this lock.
    tree->mutex().unlock();

    ASSERT_TRUE(waitUntil([&] { return edited; }));
    EXPECT_FALSE(readerRunningDuringEdit);
    // The count falls from 2 kinds to 1 because a.jpg is gone and b.txt remains. That result needs
    // a reader that started after the edit, so the postponed refreshes were not lost.
    ASSERT_TRUE(waitUntil([&] { return model->kindStats().size() == 1; }));
    EXPECT_EQ(model->kindStats().front().fileCount, 1);
}
