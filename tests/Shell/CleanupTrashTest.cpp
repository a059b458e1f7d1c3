// The Trash flow of the workspace model on real folders: what reaches the
// Trash, what the ledger and the tree say afterwards, the hard blocks, the
// files held open, a confirmation after a rescan, and a partial failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CleanupTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::PartialBatchResult;
namespace fs = std::filesystem;

// One request covers three shapes: a file at the root, a folder with two files and a file two
// levels down. The test checks the same batch in each place that reports it: disk, Trash, ledger
// file, tree and banner.
TEST(CleanupTrash, NodesReachTheTrashAndTheLedgerRecordsWhatMoved) {
    ScannedFixture fixture;
    const std::string file = fixture.write("loose.bin", 10'000);
    fixture.write("folder/one.bin", 5'000);
    fixture.write("folder/two.bin", 7'000);
    const std::string folder = fixture.path("folder");
    const std::string nested = fixture.write("keep/deeper/nested.txt", 3'000);
    fixture.write("keep/stays.txt", 100);
    fixture.scan();
    const auto tree = fixture.model->arena();
    const std::vector<std::string> targets{file, folder, nested};
    NodeIDList ids;
    std::int64_t bytes = 0;
    for (const std::string& path : targets) {
        const auto id = tree->nodeIDForPath(path);
        ASSERT_TRUE(id) << path;
        ids.push_back(*id);
        // Sizes are read from the tree before the move, so the ledger's total is compared with
        // what the scan reported. The folder's node stands for both files inside it, so they are
        // not added separately.
        bytes += tree->node(*id).reclaimableSize;
    }
    // Taken before the move so the check at the end can show that three removed nodes raise the
    // revision by exactly one: the batch reaches the tree as a single change.
    const std::int64_t revision = fixture.model->arenaRevision();

    fixture.model->moveNodesToTrash(ids);
    // The move finishes after the call returns. The single ledger entry is the signal that it is
    // done; checking the disk sooner would race with it.
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));

    for (const std::string& path : targets) {
        // Items land in the Trash under their last path component, whatever their depth:
        // keep/deeper/nested.txt becomes nested.txt directly in the files folder. The info record
        // is what still holds the full original path.
        const std::string name = fs::path(path).filename();
        EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/" + name)) << name;
        EXPECT_EQ(fixture.trashInfoPath(name), path);
    }
    EXPECT_TRUE(fs::exists(fixture.path("keep/stays.txt")));

    struct stat info {};
    ASSERT_EQ(::stat(OperationLedgerStore::defaultFilePath().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. The ledger lists the user's
    // paths, so only the owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const nlohmann::json ledger = readJSON(OperationLedgerStore::defaultFilePath());
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["kind"], "Move to Trash");
    EXPECT_EQ(ledger[0]["summary"], "Moved 3 items to Trash");
    EXPECT_EQ(ledger[0]["itemCount"], 3);
    EXPECT_EQ(ledger[0]["bytesReclaimed"], bytes);
    // The paths are compared as a list, so they must appear in the order they were requested.
    EXPECT_EQ(ledger[0]["affectedPaths"].get<std::vector<std::string>>(), targets);

    // Removed nodes stay in the tree under their old ids and are only flagged, so ids taken before
    // the move can still be looked up here.
    for (const NodeID id : ids) EXPECT_TRUE(tree->node(id).isRemoved);
    EXPECT_FALSE(tree->node(*tree->nodeIDForPath(fixture.path("keep/stays.txt"))).isRemoved);
    EXPECT_EQ(fixture.model->arenaRevision(), revision + 1);
    EXPECT_EQ(fixture.model->alertBannerMessage(), "Moved loose.bin, folder and nested.txt to the Trash.");
}

// The file is listed before the folder that contains it, so the result can't depend on the parent
// coming first in the request.
TEST(CleanupTrash, AFolderAndAFileInsideItBothSucceedAndTheLedgerCountsTheFolderOnce) {
    ScannedFixture fixture;
    const std::string folder = fixture.path("album");
    const std::string inside = fixture.write("album/inside.jpg", 8'000);
    fixture.write("album/other.jpg", 4'000);
    const std::string loose = fixture.write("loose.bin", 2'000);
    fixture.scan();
    const auto tree = fixture.model->arena();
    const std::vector<std::string> targets{inside, folder, loose};
    NodeIDList ids;
    for (const std::string& path : targets) ids.push_back(*tree->nodeIDForPath(path));
    // ids[0], the file inside, is left out on purpose: album's size already includes it. Of the
    // 14,000 bytes written, 12,000 sit in album and 2,000 in loose.bin; adding inside.jpg again
    // would count its 8,000 twice.
    const std::int64_t bytes = tree->node(ids[1]).reclaimableSize + tree->node(ids[2]).reclaimableSize;

    // Chosen in the tree: the file inside goes with its folder.
    fixture.model->moveNodesToTrash(ids);
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
    const auto& entry = fixture.model->ledgerEntries().front();
    // The ledger and the banner count differently: the ledger has all three requested items, while
    // the banner names only the two that were moved in their own right, album and loose.bin.
    EXPECT_EQ(entry.summary, "Moved 3 items to Trash");
    EXPECT_EQ(entry.affectedPaths, targets);
    EXPECT_EQ(entry.bytesReclaimed, bytes);
    EXPECT_EQ(fixture.model->alertBannerMessage(), "Moved album and loose.bin to the Trash.");
    for (const NodeID id : ids) EXPECT_TRUE(tree->node(id).isRemoved);
    // Finding the file still under album in the Trash shows that it travelled with the folder and
    // was not moved out first as a separate item.
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/album/inside.jpg"));
    EXPECT_EQ(fixture.trashInfoPath("album"), folder);

    // Asked for by path: the completion reports both.
    const std::string second = fixture.path("second");
    // Written after the scan, so the scanned tree has no nodes for these paths and the overlap has
    // to be worked out from the paths themselves.
    const std::string secondInside = fixture.write("second/deeper/inside.txt", 100);
    std::vector<PartialBatchResult> answers;
    fixture.model->trashURLs({second, secondInside}, "Dual-Pane Explorer",
                             [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(fixture.settled([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<PartialBatchResult>{PartialBatchResult{{second, secondInside}, std::nullopt}}));
    ASSERT_EQ(fixture.model->ledgerEntries().size(), 2u);
    // The ledger lists the newest entry first, so front() is now this second request, not the one
    // checked above.
    EXPECT_EQ(fixture.model->ledgerEntries().front().affectedPaths, (std::vector<std::string>{second, secondInside}));
    EXPECT_EQ(fixture.model->alertBannerMessage(), "Moved second to the Trash.");
}

// Only the subfolder "tree" is scanned, so items under "outside" have no node to supply a size and
// the byte count has to come from the file system.
TEST(CleanupTrash, PathsOutsideTheTreeRecordTheirAllocatedBlocksAndFoldersCountNothing) {
    ScannedFixture fixture;
    fixture.write("tree/a.bin", 100);
    fixture.scan("tree");
    const std::string outsideFile = fixture.write("outside/file.bin", 20'000);
    const std::string outsideFolder = fixture.path("outside/folder");
    fixture.write("outside/folder/inner.bin", 50'000);
    struct stat info {};
    // Has to run before the move, since the path no longer exists afterwards.
    ASSERT_EQ(::lstat(outsideFile.c_str(), &info), 0);

    struct Case {
        std::string path;
        std::int64_t bytes;
    };
    // st_blocks counts units of 512 bytes, whatever the file system's own block size. With
    // 4,096-byte blocks, for example, the 20,000-byte file takes five of them, so st_blocks is 40
    // and the expected value 20,480. The folder is expected to record 0 although it holds 50,000
    // bytes.
    for (const Case& c : {Case{outsideFile, static_cast<std::int64_t>(info.st_blocks) * 512}, Case{outsideFolder, 0}}) {
        SCOPED_TRACE(c.path);
        std::vector<PartialBatchResult> answers;
        fixture.model->trashURLs({c.path}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
        ASSERT_TRUE(fixture.settled([&] { return !answers.empty(); }));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], (PartialBatchResult{{c.path}, std::nullopt}));
        const auto& entry = fixture.model->ledgerEntries().front();
        EXPECT_EQ(entry.summary, "Moved 1 item to Trash (Dual-Pane Explorer)");
        EXPECT_EQ(entry.itemCount, 1);
        EXPECT_EQ(entry.bytesReclaimed, c.bytes);
        EXPECT_FALSE(fs::exists(c.path));
    }
    // An empty request is answered at once, with nothing.
    std::vector<PartialBatchResult> answers;
    fixture.model->trashURLs({}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    // There is no wait here: the callback must have run before trashURLs returned. A default
    // result means no moved paths and no error, and the ledger keeps its two earlier entries.
    EXPECT_EQ(answers, std::vector<PartialBatchResult>{PartialBatchResult{}});
    EXPECT_EQ(fixture.model->ledgerEntries().size(), 2u);
}

TEST(CleanupTrash, HardBlocksStopTheWholeRequest) {
    ScannedFixture fixture;
    const std::string locked = fixture.path("locked");
    fixture.write("locked/inside.txt", 10);
    const std::string other = fixture.write("other.txt", 10);
    const std::string appFolder = fixture.path("Runner");
    fs::create_directories(appFolder);
    // A private copy of sleep gives a running process whose executable lies inside the folder to
    // be trashed, which is what the running-app case needs.
    fs::copy_file("/bin/sleep", appFolder + "/sleep");
    fixture.scan();
    ASSERT_TRUE(fixture.env.protectedPaths->add(locked));
    RunningChild runner({appFolder + "/sleep", "600"});
    // Without this wait the request could be checked before the child is running the copied
    // executable, and the folder would not yet count as in use.
    ASSERT_TRUE(runner.waitUntilRunning(appFolder + "/sleep"));
    const auto tree = fixture.model->arena();

    struct Case {
        std::string name;
        std::function<void(BatchCompletion)> start;
        std::string banner;
        // Only requests by path take a completion. The node cases ignore the one they are handed,
        // so for them the banner is the only answer to check.
        bool answersCaller;
    };
    // The first case pairs the protected folder with an ordinary file, which must stay as well:
    // one blocked item stops the whole batch. The second asks for three paths, while the expected
    // banner names only /etc and /usr.
    const std::vector<Case> cases{
        {"sacred folder",
         [&](BatchCompletion) {
             fixture.model->moveNodesToTrash({*tree->nodeIDForPath(locked), *tree->nodeIDForPath(other)});
         },
         "Blocked by Pre-Flight Safety Check: Sacred Folder locked: " + locked, false},
        {"system paths",
         [&](BatchCompletion done) { fixture.model->trashURLs({"/etc", "/usr", "/var"}, "Dual-Pane Explorer", done); },
         "Blocked by Pre-Flight Safety Check: System path protected: /etc, /usr", true},
        {"running app",
         [&](BatchCompletion) { fixture.model->moveNodesToTrash({*tree->nodeIDForPath(appFolder)}); },
         "Blocked by Pre-Flight Safety Check: Running app: Runner \u2014 quit first", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's banner. Otherwise the wait below would be satisfied at once
        // by the old text.
        fixture.model->dismissAlertBanner();
        std::vector<PartialBatchResult> answers;
        c.start([&](const PartialBatchResult& r) { answers.push_back(r); });
        ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
        EXPECT_EQ(fixture.model->alertBannerMessage(), std::optional<std::string>(c.banner));
        if (c.answersCaller) {
            // A blocked request still answers its caller, with no moved paths and the banner's
            // text as the error.
            EXPECT_EQ(answers, (std::vector<PartialBatchResult>{{{}, c.banner}}));
        }
    }
    EXPECT_TRUE(fs::exists(locked + "/inside.txt"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(appFolder + "/sleep"));
    EXPECT_TRUE(fixture.model->ledgerEntries().empty());
    // The Trash folder may not exist yet, and fs::is_empty throws on a missing path, so existence
    // is tested first. Either a missing or an empty folder passes.
    EXPECT_FALSE(fs::exists(fixture.trashFiles()) && !fs::is_empty(fixture.trashFiles()));
}

TEST(CleanupTrash, FilesHeldOpenWaitForTheUsersAnswer) {
    ScannedFixture fixture;
    const std::string held = fixture.write("held.log", 4'000);
    fixture.scan();
    // The first exec opens the file on descriptor 3 of the shell itself; the second replaces the
    // shell with sleep, which inherits the descriptor and keeps the process id. That is why the
    // conflict is expected under the name "sleep" with the child's own pid.
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + held + "'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(held));

    // A path request: cancelling answers the caller and leaves the file.
    std::vector<PartialBatchResult> answers;
    fixture.model->trashURLs({held}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingTrashConfirmation().has_value(); }));
    // Copied rather than referenced, because the pending request goes away when it is cancelled
    // and its id is needed for that call.
    const TrashConfirmationRequest request = *fixture.model->pendingTrashConfirmation();
    ASSERT_EQ(request.openConflicts.size(), 1u);
    EXPECT_EQ(request.openConflicts[0].processName, "sleep");
    EXPECT_EQ(request.openConflicts[0].pid, holder.pid());
    EXPECT_EQ(request.openConflicts[0].openPath, held);
    EXPECT_EQ(request.sourceLabel, "Dual-Pane Explorer");
    EXPECT_TRUE(answers.empty());
    fixture.model->cancelPendingTrash(request.id);
    // Checked without waiting: cancelling has to answer the caller before it returns.
    EXPECT_EQ(answers, (std::vector<PartialBatchResult>{{{}, std::string("Cancelled.")}}));
    EXPECT_TRUE(fs::exists(held));

    // A node request: confirming moves it anyway.
    const NodeID node = *fixture.model->arena()->nodeIDForPath(held);
    fixture.model->moveNodesToTrash({node});
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingTrashConfirmation().has_value(); }));
    EXPECT_EQ(fixture.model->pendingTrashConfirmation()->nodeIDs, NodeIDList{node});
    // A confirmation that carries another alert's id must be ignored, so a late click can't
    // approve a request the user was not shown. The pending request stays in place.
    fixture.model->confirmPendingTrash(std::string("an older alert"));
    EXPECT_TRUE(fixture.model->pendingTrashConfirmation().has_value());
    fixture.model->confirmPendingTrash(fixture.model->pendingTrashConfirmation()->id);
    // The request is cleared as soon as it is confirmed, while the move itself may still be
    // running; the wait for the ledger follows.
    EXPECT_FALSE(fixture.model->pendingTrashConfirmation().has_value());
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/held.log"));
    EXPECT_TRUE(fixture.model->arena()->node(node).isRemoved);
    // Still one answer, the earlier cancellation: the node request must not call the completion of
    // the path request before it.
    EXPECT_EQ(answers.size(), 1u);
}

TEST(CleanupTrash, AConfirmationAfterARescanActsOnTheShownPathOnly) {
    ScannedFixture fixture;
    const std::string held = fixture.write("deep/held.log", 4'000);
    for (int i = 0; i < 20; ++i) fixture.write("f" + std::to_string(100 + i) + ".bin", 1'000 + i);
    fixture.scan();
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + held + "'; exec sleep 600"});
    ASSERT_TRUE(holder.waitUntilHolding(held));
    const NodeID oldID = *fixture.model->arena()->nodeIDForPath(held);
    fixture.model->moveNodesToTrash({oldID});
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingTrashConfirmation().has_value(); }));

    // The folder gains items and is scanned again: the items of the root
    // take the first ids, so the shown id now names another item.
    for (int i = 0; i < 10; ++i) fixture.write("g" + std::to_string(100 + i) + ".bin", 500);
    fixture.scan();
    const auto fresh = fixture.model->arena();
    // Preconditions of the test. The root first has 21 direct items, "deep" and twenty f files,
    // and 31 after the g files arrive, so an id just past the first 21 now falls among the root's
    // own items. If the old id still named held.log, the checks below would prove nothing.
    ASSERT_TRUE(fresh->contains(oldID));
    ASSERT_NE(fresh->fullPath(oldID), held);
    const NodeID newID = *fresh->nodeIDForPath(held);
    // Records the path and removed flag of each node in id order from 0, so before[id] can be
    // indexed by node id in the loop at the end.
    std::vector<std::pair<std::string, bool>> before;
    for (NodeID id = 0; id < fresh->nodeCount(); ++id) before.emplace_back(fresh->fullPath(id), fresh->node(id).isRemoved);

    // The request was made against the old tree, so its node id is stale. The move has to go by
    // the path the user saw and find the node again in the new tree.
    fixture.model->confirmPendingTrash(fixture.model->pendingTrashConfirmation()->id);
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
    EXPECT_EQ(fixture.model->ledgerEntries()[0].affectedPaths, std::vector<std::string>{held});
    std::vector<std::string> trashed;
    for (const auto& entry : fs::directory_iterator(fixture.trashFiles())) trashed.push_back(entry.path().filename());
    EXPECT_EQ(trashed, std::vector<std::string>{"held.log"});
    for (NodeID id = 0; id < fresh->nodeCount(); ++id) {
        if (id == newID) {
            EXPECT_TRUE(fresh->node(id).isRemoved);
        } else {
            // Each other node must keep its flag and its file. This would expose a move that acted
            // on the stale id, either in the tree or on disk.
            EXPECT_EQ(fresh->node(id).isRemoved, before[id].second) << before[id].first;
            EXPECT_TRUE(fs::exists(before[id].first)) << before[id].first;
        }
    }
}

TEST(CleanupTrash, ARequestReplacedByANewerOneAnswersItsOwnCaller) {
    ScannedFixture fixture;
    const std::string first = fixture.write("first.log", 10);
    const std::string second = fixture.write("second.log", 10);
    fixture.scan();
    RunningChild holder({"/bin/bash", "-c", "exec 3<'" + first + "' 4<'" + second + "'; exec sleep 600"});
    // The shell opens first.log on descriptor 3 before second.log on 4, so once the second is
    // held, the first is too.
    ASSERT_TRUE(holder.waitUntilHolding(second));
    std::vector<std::string> answered;
    fixture.model->trashURLs({first}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) {
        // Both callbacks write to one list with their own prefix, so the list shows which caller
        // was answered, with what, and in which order.
        answered.push_back("first:" + r.failedError.value_or(""));
    });
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingTrashConfirmation().has_value(); }));
    fixture.model->trashURLs({second}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) {
        answered.push_back("second:" + std::to_string(r.succeededURLs.size()));
    });
    ASSERT_TRUE(fixture.settled([&] {
        // The first request is already pending, so a plain has_value() would pass too early. The
        // wait has to look at the path to know that the second has taken its place.
        return fixture.model->pendingTrashConfirmation() && fixture.model->pendingTrashConfirmation()->urls[0] == second;
    }));
    EXPECT_EQ(answered, std::vector<std::string>{"first:Cancelled."});
    // Called without an id, it confirms whatever request is pending, here the second.
    fixture.model->confirmPendingTrash();
    ASSERT_TRUE(fixture.settled([&] { return answered.size() == 2; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"first:Cancelled.", "second:1"}));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

// The partial failure needs a folder its owner cannot write, which root
// ignores: the checks run in a child as an unprivileged user.
TEST(CleanupTrash, APartialFailureRecordsOnlyWhatMoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs its checks as another user, which needs root";
    // The child runs as a different user and must be able to enter this folder to reach the files.
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    const std::string fix = dir.makeDir("fix");
    dir.writeFile("fix/a.bin", std::string(3000, 'a'));
    dir.writeFile("fix/b.bin", std::string(3000, 'b'));
    dir.writeFile("fix/stuck/c.bin", std::string(3000, 'c'));
    dir.makeDir("tmp");
    ASSERT_EQ(duvi::test::runShell("chown -R 65534:65534 '" + dir.path() + "' && chmod 0755 '" + dir.path() + "'"), 0);
    // Moving a file out of a folder needs write permission on that folder, not on the file. With
    // mode 0555 the child's user can read stuck/ and owns c.bin, yet can't take it out.
    ASSERT_EQ(::chmod((fix + "/stuck").c_str(), 0555), 0);

    // Runs this same test program again as user 65534, limited to the one child test. The
    // environment variable both hands over the folder and switches that test on; TMPDIR points to
    // a folder that user can write to.
    const std::string output = duvi::test::captureShell(
        "env ORV_TEST_UNPRIVILEGED_DIR='" + fix + "' TMPDIR='" + dir.path() +
        "/tmp' setpriv --reuid=65534 --regid=65534 --clear-groups '" + ownExecutable() +
        "' --gtest_filter=CleanupTrashUnprivileged.PartialFailureChild 2>&1");
    ::chmod((fix + "/stuck").c_str(), 0755);
    // Looks for the OK line because a skipped test prints a different one. If the variable failed
    // to arrive, the child would skip, and this check would fail instead of passing with nothing
    // tested.
    EXPECT_NE(output.find("[       OK ] CleanupTrashUnprivileged.PartialFailureChild"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(fix + "/a.bin"));
    EXPECT_FALSE(fs::exists(fix + "/b.bin"));
    EXPECT_TRUE(fs::exists(fix + "/stuck/c.bin"));
}

TEST(CleanupTrashUnprivileged, PartialFailureChild) {
    const char* dir = std::getenv("ORV_TEST_UNPRIVILEGED_DIR");
    // In an ordinary run of the suite the variable is unset and this test skips itself; it does
    // its work only when started by the test above.
    if (dir == nullptr) GTEST_SKIP() << "the unprivileged half of APartialFailureRecordsOnlyWhatMoved";
    // Root ignores the 0555 mode, so the move of c.bin would succeed and there would be no partial
    // failure to observe.
    ASSERT_NE(::geteuid(), 0u);
    ModelEnvironment env;
    const auto model = env.makeModel();
    model->startScan(dir);
    ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    const auto tree = model->arena();
    const std::string root(dir);
    const NodeID a = *tree->nodeIDForPath(root + "/a.bin");
    const NodeID b = *tree->nodeIDForPath(root + "/b.bin");
    const NodeID c = *tree->nodeIDForPath(root + "/stuck/c.bin");
    // The file that can't be moved sits between the two that can, so the test also shows that the
    // batch goes on after a failure: b.bin must still move and the ledger must list a.bin, then
    // b.bin.
    model->moveNodesToTrash({a, c, b});
    // Waits for both the end of the operation and the banner, since the checks below read the
    // ledger, the tree and the message together.
    ASSERT_TRUE(waitUntil([&] { return model->cleanupOperationsInFlight() == 0 && model->alertBannerMessage(); }));
    EXPECT_NE(model->alertBannerMessage()->find("Permission denied"), std::string::npos) << *model->alertBannerMessage();
    // The partial failure is a problem line: it stays until dismissed.
    EXPECT_TRUE(model->alertBannerIsProblem());
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    EXPECT_EQ(model->ledgerEntries()[0].summary, "Moved 2 items to Trash");
    EXPECT_EQ(model->ledgerEntries()[0].affectedPaths, (std::vector<std::string>{root + "/a.bin", root + "/b.bin"}));
    EXPECT_TRUE(tree->node(a).isRemoved);
    EXPECT_TRUE(tree->node(b).isRemoved);
    EXPECT_FALSE(tree->node(c).isRemoved);
}

TEST(CleanupState, TheLedgerIsTheDefaultFileKeptAt250AndReloadsWhatOthersWrote) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    EXPECT_EQ(model->ledgerStore().filePath(), OperationLedgerStore::defaultFilePath());
    EXPECT_EQ(model->ledgerStore().maxEntries(), 250);
    EXPECT_TRUE(model->ledgerEntries().empty());

    // Another writer of the same file (the command-line tool).
    OperationLedgerStore other(OperationLedgerStore::defaultFilePath(), 250);
    // One entry more than the limit, each a second later than the last. With 250 kept and the
    // newest first, "entry 250" ends up at the front, "entry 1" at the back, and "entry 0" is
    // dropped.
    for (int i = 0; i < 251; ++i) {
        other.append(OperationLedgerEntry(LedgerUUID::random(), LedgerTime(std::chrono::seconds(1'700'000'000 + i)),
                                          SafeOperationKind::moveToTrash, "entry " + std::to_string(i), 1, 0, {},
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    // The model works from its own loaded list, so entries written by another store stay unseen
    // until refreshLedger reads the file again.
    EXPECT_TRUE(model->ledgerEntries().empty());
    model->refreshLedger();
    ASSERT_EQ(model->ledgerEntries().size(), 250u);
    EXPECT_EQ(model->ledgerEntries().front().summary, "entry 250");
    EXPECT_EQ(model->ledgerEntries().back().summary, "entry 1");
}
