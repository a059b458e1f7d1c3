// The workspace model's cleanup basket on real folders: staging, the ordered
// pre-flight, the impact on a worker, archive then Trash (its own pre-flight,
// the tree it captured, a partial failure), archive only and the permanent
// delete; and what every action that removes does with the items it refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>

#include "CleanupTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// Looks the path up in the tree the model holds now, so an id must be fetched again after each
// scan. An unknown path records a failure and gives `noNode` instead of stopping, which allows
// calls inside larger expressions.
NodeID idOf(const WorkspaceViewModel& model, const std::string& path) {
    const auto id = model.arena()->nodeIDForPath(path);
    EXPECT_TRUE(id) << path;
    return id.value_or(noNode);
}

// Returns a sorted copy, so comparisons do not depend on the order in which the basket keeps its
// ids.
std::vector<NodeID> staged(const WorkspaceViewModel& model) {
    std::vector<NodeID> ids(model.cleanupBasket().stagedNodeIDs().begin(), model.cleanupBasket().stagedNodeIDs().end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(CleanupBasket, StagingKeepsFoldersOverTheirChildrenAndRefusesWhatMayNotGo) {
    ScannedFixture fixture;
    const std::string child = fixture.write("folder/child.bin", 100);
    const std::string folder = fixture.path("folder");
    const std::string locked = fixture.path("locked");
    fixture.write("locked/inside.bin", 100);
    const std::string gone = fixture.write("gone.bin", 100);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    // The lock is added after the scan, so the folder has a node in the tree and it is the staging
    // that has to refuse it.
    ASSERT_TRUE(fixture.env.protectedPaths->add(locked));
    const auto tree = model.arena();
    // The node is removed from the tree only; the file stays on disk. Staging must go by the
    // tree's mark.
    tree->removeNode(idOf(model, gone));

    model.stageInBasket(idOf(model, child));
    // The child was staged first, so adding its folder has to drop it. Otherwise its bytes would
    // count twice and the move would look for a file already gone with the folder.
    model.stageInBasket(idOf(model, folder));
    EXPECT_EQ(staged(model), std::vector<NodeID>{idOf(model, folder)});
    // Refused: the root, a locked folder and a file inside it, a removed node, a covered child.
    model.stageManyInBasket({FileTreeArena::rootID, idOf(model, locked), idOf(model, locked + "/inside.bin"),
                             *tree->nodeIDForPathWithoutLock(gone), idOf(model, child)});
    // All five ids are turned down without disturbing the folder staged before.
    EXPECT_EQ(staged(model), std::vector<NodeID>{idOf(model, folder)});
    // Closed sheet: staging starts no check.
    EXPECT_EQ(model.basketPreflightsInFlight(), 0);
    EXPECT_EQ(model.basketPreflight(), std::nullopt);

    model.openCleanupBasket();
    EXPECT_TRUE(model.showCleanupBasketSheet());
    // Opening the sheet starts the check for what was staged while it was closed.
    EXPECT_EQ(model.basketPreflightsInFlight(), 1);
    // The check and the impact are separate results, so both are awaited before either is read.
    ASSERT_TRUE(waitUntil([&] { return model.basketPreflight().has_value() && model.isBasketImpactCurrent(); }));
    EXPECT_EQ(model.basketImpact()->effectiveItemCount, 1);
    // The total equals the folder's own size, which already includes the child.
    EXPECT_EQ(model.basketImpact()->totalPhysicalBytes, tree->node(idOf(model, folder)).physicalSize);

    model.removeFromBasket(idOf(model, folder));
    EXPECT_TRUE(model.cleanupBasket().stagedNodeIDs().empty());
    // Removing the last item also drops the published check, which described a basket that no
    // longer exists.
    EXPECT_EQ(model.basketPreflight(), std::nullopt);
}

TEST(CleanupBasket, AnItemInATrashIsNotStagedAndABannerSaysWhy) {
    ScannedFixture fixture;
    // A trash folder of the freedesktop layout, named after the user's id, so the path is built
    // from the id the test runs under.
    const std::string trashed = fixture.write(".Trash-" + std::to_string(::getuid()) + "/files/old.bin", 100);
    const std::string kept = fixture.write("kept.bin", 100);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;

    model.stageInBasket(idOf(model, trashed));
    EXPECT_TRUE(model.cleanupBasket().stagedNodeIDs().empty());
    EXPECT_EQ(model.alertBannerMessage(), "'old.bin' is in the Trash. Restore it from the Trash before you stage it.");
    // In a mixed selection the trashed item is left out and the rest is staged; one refusal does
    // not reject the whole list.
    model.stageManyInBasket({idOf(model, trashed), idOf(model, kept)});
    EXPECT_EQ(staged(model), std::vector<NodeID>{idOf(model, kept)});
}

// A check that is still running when the basket changes must not publish:
// the sheet would show the blocks of another basket, or of another tree.
TEST(CleanupBasket, OnlyTheNewestPreflightPublishes) {
    ScannedFixture fixture;
    const std::string held = fixture.write("held.txt", 100);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    // `exec` replaces the shell with sleep, which keeps held.txt open as its standard input. The
    // conflict found at the end therefore carries the name "sleep" and not "sh".
    RunningChild holder({"/bin/sh", "-c", "exec sleep 600 < '" + held + "'"});
    // The child needs a moment to open the file. A check made earlier would find no conflict and
    // prove nothing.
    ASSERT_TRUE(holder.waitUntilHolding(held));

    // Cleared while its check runs: the cleared state stays.
    model.stageInBasket(idOf(model, held));
    model.openCleanupBasket();
    model.clearBasket();
    // The superseded check must have ended before the result is read; an empty result while it
    // still runs would not show that it was held back.
    ASSERT_TRUE(waitUntil([&] { return model.basketPreflightsInFlight() == 0; }));
    EXPECT_EQ(model.basketPreflight(), std::nullopt);

    // Another basket while the first one's check runs: only the second's result shows.
    const std::string other = fixture.write("other.txt", 100);
    // other.txt gets a node only through another scan. That replaces the tree, so the ids are
    // looked up again afterwards.
    fixture.scan();
    model.stageInBasket(idOf(model, held));
    model.refreshBasketPreflight();
    model.clearBasket();
    model.stageInBasket(idOf(model, other));
    ASSERT_TRUE(waitUntil([&] { return model.basketPreflightsInFlight() == 0; }));
    ASSERT_TRUE(model.basketPreflight().has_value());
    // held.txt is open in the child, so the first basket's check would have listed a conflict. An
    // empty list shows the result belongs to the second basket.
    EXPECT_TRUE(model.basketPreflight()->openFileConflicts.empty());
    model.clearBasket();

    // Undisturbed, the check publishes.
    model.stageInBasket(idOf(model, held));
    // The control case: without it, a check that never reported conflicts would pass the two parts
    // above.
    model.refreshBasketPreflight();
    ASSERT_TRUE(waitUntil([&] { return model.basketPreflight().has_value(); }));
    ASSERT_EQ(model.basketPreflight()->openFileConflicts.size(), 1u);
    EXPECT_EQ(model.basketPreflight()->openFileConflicts[0].processName, "sleep");
}

TEST(CleanupBasket, AStagedFolderLockedLaterCountsNothingAndIsNotTrashed) {
    ScannedFixture fixture;
    const std::string folder = fixture.path("folder");
    fixture.write("folder/a.bin", 5000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    // With the sheet open, staging itself starts the check and the impact, so no refresh is needed
    // here.
    model.openCleanupBasket();
    model.stageInBasket(idOf(model, folder));
    ASSERT_TRUE(waitUntil([&] { return model.isBasketImpactCurrent(); }));
    EXPECT_EQ(model.basketImpact()->effectiveItemCount, 1);

    // The folder is locked while it is already staged, past the point where staging could refuse
    // it.
    model.toggleUserProtectedPath(folder);
    // The check made before the lock stays shown until the new one is in.
    ASSERT_TRUE(waitUntil([&] {
        // One blocked path tells the new check from the earlier one, which ran before the lock.
        return model.isBasketImpactCurrent() && model.basketPreflight() &&
               model.basketPreflight()->blockedUserProtectedPaths.size() == 1;
    }));
    EXPECT_EQ(model.basketImpact()->effectiveItemCount, 0);
    // The folder is still staged, but nothing in the basket may be moved, so the call reports that
    // no move was started.
    EXPECT_FALSE(model.trashBasketItems());
    EXPECT_TRUE(fs::exists(folder + "/a.bin"));
}

TEST(CleanupBasket, ArchiveOnlyWritesTheArchiveAndChangesNothingElse) {
    RecordedPanels panels;
    // The function from `panels` puts recording panels in place of the real ones in the model's
    // services.
    ScannedFixture fixture({}, panels.install());
    const std::string a = fixture.write("a.bin", 4000);
    const std::string b = fixture.write("dir/b.bin", 4000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.stageManyInBasket({idOf(model, a), idOf(model, fixture.path("dir"))});
    // Basket and tree revision are noted now, to show below that archiving leaves both alone.
    const auto basketBefore = staged(model);
    const std::int64_t revision = model.arenaRevision();

    // Cancelled: no banner, nothing started.
    model.archiveBasketToZip();
    // No answer has been set yet, so the chooser returns as if cancelled. The request itself is
    // still recorded.
    ASSERT_EQ(panels.saveRequests.size(), 1u);
    EXPECT_EQ(panels.saveRequests[0].proposedName, "KestruneDuvi-Archive.zip");
    EXPECT_EQ(panels.saveRequests[0].allowedExtension, "zip");
    EXPECT_EQ(model.alertBannerMessage(), std::nullopt);
    EXPECT_EQ(model.cleanupOperationsInFlight(), 0);

    const std::string archive = fixture.env.home.root().path() + "/out/KestruneDuvi-Archive.zip";
    // The target folder is created first, so the archive has a place to be written.
    fs::create_directories(fs::path(archive).parent_path());
    panels.saveAnswer = archive;
    model.archiveBasketToZip();
    // Read straight after the call, so the progress line has to be posted before the work is
    // finished.
    EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>("Archiving 2 items to KestruneDuvi-Archive.zip..."));
    // The condition adds nothing of its own; only the operation's end is awaited, because
    // archiving leaves no ledger entry to look for.
    ASSERT_TRUE(fixture.settled([&] { return true; }));
    EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>("Created archive KestruneDuvi-Archive.zip."));
    // bsdtar is used because it can list zip files. Finding b.bin shows that a staged folder is
    // archived with its contents.
    const std::string listing = duvi::test::captureShell("bsdtar -tf '" + archive + "'");
    EXPECT_NE(listing.find("a.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("b.bin"), std::string::npos) << listing;
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(staged(model), basketBefore);
    // An unchanged revision means the tree was not touched, as the originals are still on disk.
    EXPECT_EQ(model.arenaRevision(), revision);
    EXPECT_TRUE(model.ledgerEntries().empty());
    // The file manager call can come after the final banner, so it is awaited separately.
    ASSERT_TRUE(waitUntil([&] { return !panels.reveals().empty(); }));
    EXPECT_EQ(panels.reveals(), std::vector<std::string>{archive});
}

TEST(CleanupBasket, TheBackupNameCarriesTheUTCDate) {
    // 2024-03-05 23:30 UTC, already the 6th east of UTC.
    const auto lateEvening = std::chrono::system_clock::from_time_t(1709681400);
    EXPECT_EQ(WorkspaceViewModel::backupArchiveName(lateEvening), "KestruneDuvi-Backup-2024-03-05.zip");
    // An hour later it is 00:30 UTC on the next day, so the name moves on. Local time would shift
    // this boundary on machines in other zones.
    EXPECT_EQ(WorkspaceViewModel::backupArchiveName(lateEvening + std::chrono::hours(1)),
              "KestruneDuvi-Backup-2024-03-06.zip");
}

// The sheet's check may predate a running program in a staged folder: the
// action checks its own snapshot and stops before anything is archived.
TEST(CleanupBasket, ZipAndTrashStopsOnHardBlocksItsOwnCheckFinds) {
    RecordedPanels panels;
    ScannedFixture fixture({}, panels.install());
    const std::string appFolder = fixture.path("Runner");
    fs::create_directories(appFolder);
    // A real executable inside the folder, so a process started from it counts as a program
    // running from the staged folder.
    fs::copy_file("/bin/sleep", appFolder + "/sleep");
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.stageInBasket(idOf(model, appFolder));
    // Started only after the staging, so no earlier knowledge of the basket can include it.
    RunningChild runner({appFolder + "/sleep", "600"});
    // Waits until the process runs the copied file; before that the check could miss it.
    ASSERT_TRUE(runner.waitUntilRunning(appFolder + "/sleep"));
    const std::string archive = fixture.env.home.root().path() + "/backup.zip";
    panels.saveAnswer = archive;

    model.archiveBasketAndTrash();
    ASSERT_TRUE(fixture.settled([&] { return true; }));
    EXPECT_EQ(model.alertBannerMessage(),
              std::optional<std::string>("Blocked by Pre-Flight Safety Check: Running app: Runner \u2014 quit first"));
    // The absence of the archive shows the order: the check comes before the first byte is
    // written, not just before the move.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(appFolder + "/sleep"));
    EXPECT_TRUE(model.ledgerEntries().empty());
    // A stopped action must leave the tree as it is, since the folder is still on disk.
    EXPECT_FALSE(model.arena()->node(idOf(model, appFolder)).isRemoved);
}

TEST(CleanupBasket, ZipAndTrashArchivesTrashesAndRecords) {
    RecordedPanels panels;
    ScannedFixture fixture({}, panels.install());
    const std::string a = fixture.write("a.bin", 5000);
    const std::string folder = fixture.path("dir");
    fixture.write("dir/b.bin", 9000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    // Keeps a share in the tree, so its nodes can be inspected after the action has run.
    const auto tree = model.arena();
    const NodeID aID = idOf(model, a);
    model.stageManyInBasket({aID, idOf(model, folder)});
    // Computed beforehand, because a successful action empties the basket and the expected bytes
    // could no longer be derived from it.
    const std::int64_t net = model.cleanupBasket().computeImpact(*tree).netReclaimableBytes;
    const std::string archive = fixture.env.home.root().path() + "/backup.zip";
    panels.saveAnswer = archive;

    model.archiveBasketAndTrash();
    ASSERT_EQ(panels.saveRequests.size(), 1u);
    // The proposed name takes its date from the clock in the services, so the expected value asks
    // the same source instead of the system clock.
    EXPECT_EQ(panels.saveRequests[0].proposedName,
              WorkspaceViewModel::backupArchiveName(fixture.env.services().clock()));
    EXPECT_EQ(model.alertBannerMessage(),
              std::optional<std::string>("Archiving 2 items to backup.zip before moving to Trash..."));
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>("Archived to backup.zip and trashed 2 items."));
    const OperationLedgerEntry& entry = model.ledgerEntries()[0];
    EXPECT_EQ(entry.kind, SafeOperationKind::archiveAndTrash);
    EXPECT_EQ(entry.summary, "Archived 2 items to backup.zip and moved originals to Trash");
    // A staged folder counts as one item, however many files it holds: a.bin and dir make 2.
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, net);
    EXPECT_EQ(entry.archivePath, std::optional<std::string>(archive));
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/a.bin"));
    // The folder arrives in the Trash as a whole, with b.bin still inside it.
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/dir/b.bin"));
    EXPECT_TRUE(tree->node(aID).isRemoved);
    EXPECT_TRUE(model.cleanupBasket().stagedNodeIDs().empty());
    ASSERT_TRUE(waitUntil([&] { return !panels.reveals().empty(); }));
    EXPECT_EQ(panels.reveals(), std::vector<std::string>{archive});
}

// The tree is replaced while the finished archive waits for a reader to let
// go: the ids it captured name other nodes now, so they are not applied.
TEST(CleanupBasket, ZipAndTrashRemovesCapturedIdsOnlyFromTheirOwnTree) {
    RecordedPanels panels;
    ScannedFixture fixture({}, panels.install());
    const std::string a = fixture.write("a.bin", 5000);
    for (int i = 0; i < 4; ++i) fixture.write("keep" + std::to_string(i) + ".bin", 100);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    // Just a number, meaningful in this first tree only. The rest of the test is about it being
    // read against another tree.
    const NodeID captured = idOf(model, a);
    model.stageInBasket(captured);
    panels.saveAnswer = fixture.env.home.root().path() + "/backup.zip";

    // If a check ends the test early, the promise is destroyed before the fixture, which also
    // wakes the waiting reader. It cannot block the teardown.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> readerRunning{false};
    // A reader that ignores its stop token and holds on to the tree until the test lets go, so the
    // finished move cannot apply its removals yet.
    model.startChartReader([released, &readerRunning](std::stop_token) {
        readerRunning = true;
        released.wait();
    });
    // The action may begin only when the reader is really active; otherwise it could finish before
    // there is anything to wait for.
    ASSERT_TRUE(waitUntil([&] { return readerRunning.load(); }));
    model.archiveBasketAndTrash();
    // The file in the Trash shows that the disk work is over. The operation still in flight after
    // the pause can then only be waiting to update the tree.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(fixture.trashFiles() + "/a.bin"); }));
    QTest::qWait(100);
    ASSERT_EQ(model.cleanupOperationsInFlight(), 1);

    // A rescan with other files: the captured id is some other node now.
    for (int i = 0; i < 4; ++i) fixture.write("new" + std::to_string(i) + ".bin", 100);
    fixture.scan();
    const auto replaced = model.arena();
    // The two conditions that give the test its meaning: the old id exists in the new tree and
    // names something other than a.bin. Without them a wrong removal would go unnoticed.
    ASSERT_LT(captured, replaced->nodeCount());
    ASSERT_NE(replaced->fullPath(captured), a);
    // The same number is staged in the new tree, so taking the old ids out of the basket would
    // show as well.
    model.stageInBasket(captured);
    release.set_value();
    // The ledger entry is still written: the files did move, whatever became of the tree.
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));

    // Checks each node and not just the captured id, so a removal that hit a neighbour is caught
    // too.
    for (NodeID id = 0; id < replaced->nodeCount(); ++id) EXPECT_FALSE(replaced->node(id).isRemoved) << replaced->fullPath(id);
    EXPECT_EQ(staged(model), std::vector<NodeID>{captured});
    EXPECT_EQ(model.alertBannerMessage(), std::optional<std::string>("Archived to backup.zip and trashed 1 item."));
}

// A partial failure needs a folder its owner cannot write, which root
// ignores: the checks run in a child as an unprivileged user.
TEST(CleanupBasket, APartialZipAndTrashRecordsTheNetBytesOfWhatMoved) {
    // Root is needed twice: to give the files to another user and to start the child as that user.
    if (::geteuid() != 0) GTEST_SKIP() << "runs its checks as another user, which needs root";
    // Created so that other users can get into it, because the child works there without root's
    // rights.
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    const std::string fix = dir.makeDir("fix");
    dir.writeFile("fix/a.bin", std::string(3000, 'a'));
    dir.writeFile("fix/stuck/c.bin", std::string(20000, 'c'));
    dir.makeDir("tmp");
    // The child's user has to own everything, so that the mode set next is the only obstacle it
    // meets.
    ASSERT_EQ(duvi::test::runShell("chown -R 65534:65534 '" + dir.path() + "' && chmod 0755 '" + dir.path() + "'"), 0);
    // Mode 0555 leaves the folder readable but not writable. c.bin can thus be read for the
    // archive, while moving it out fails, since a rename needs write access to the containing
    // folder.
    ASSERT_EQ(::chmod((fix + "/stuck").c_str(), 0555), 0);

    const std::string output = runUnprivilegedChild("ORV_TEST_UNPRIVILEGED_DIR", fix, dir.path() + "/tmp",
                                                    "CleanupBasketUnprivileged.PartialZipAndTrashChild");
    ::chmod((fix + "/stuck").c_str(), 0755);
    // The test's own OK line is required. A child that was skipped or did not run at all prints no
    // such line and would otherwise pass as a success.
    EXPECT_NE(output.find("[       OK ] CleanupBasketUnprivileged.PartialZipAndTrashChild"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(fix + "/a.bin"));
    EXPECT_TRUE(fs::exists(fix + "/stuck/c.bin"));
    // Both files are in the archive although only one was moved, because archiving finishes before
    // the first move.
    const std::string listing = duvi::test::captureShell("bsdtar -tf '" + dir.path() + "/backup.zip'");
    EXPECT_NE(listing.find("a.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("c.bin"), std::string::npos) << listing;
}

// Does its work only when the parent test sets the variable; in an ordinary run it skips itself.
TEST(CleanupBasketUnprivileged, PartialZipAndTrashChild) {
    const char* dir = std::getenv("ORV_TEST_UNPRIVILEGED_DIR");
    if (dir == nullptr) GTEST_SKIP() << "the unprivileged half of APartialZipAndTrashRecordsTheNetBytesOfWhatMoved";
    // As root the write-protected folder would be no obstacle and the move would succeed
    // completely.
    ASSERT_NE(::geteuid(), 0u);
    const std::string root(dir);
    RecordedPanels panels;
    // The archive goes beside the scanned folder, not into it, so it does not become part of what
    // is being cleaned.
    panels.saveAnswer = fs::path(root).parent_path().string() + "/backup.zip";
    ModelEnvironment env;
    WorkspaceServices services = env.services();
    panels.install()(services);
    const auto model = env.makeModel(std::move(services));
    // Scans the folder prepared by the parent instead of using ScannedFixture, which brings its
    // own.
    model->startScan(root);
    ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    const auto tree = model->arena();
    const NodeID a = *tree->nodeIDForPath(root + "/a.bin");
    const NodeID c = *tree->nodeIDForPath(root + "/stuck/c.bin");
    model->stageManyInBasket({a, c});
    const std::int64_t whole = model->cleanupBasket().computeImpact(*tree).netReclaimableBytes;
    const std::int64_t moved = tree->node(a).reclaimableSize;
    // The part must be smaller than the whole, or the byte check below could not tell a correct
    // entry from one that counts everything staged.
    ASSERT_LT(moved, whole);

    model->archiveBasketAndTrash();
    ASSERT_TRUE(waitUntil([&] { return model->cleanupOperationsInFlight() == 0 && model->ledgerEntries().size() == 1; }));
    EXPECT_NE(model->alertBannerMessage()->find("Permission denied"), std::string::npos) << *model->alertBannerMessage();
    const OperationLedgerEntry& entry = model->ledgerEntries()[0];
    // Two items were archived, but the entry counts what left its place: one item, its bytes and
    // its path.
    EXPECT_EQ(entry.itemCount, 1);
    EXPECT_EQ(entry.bytesReclaimed, moved);
    EXPECT_EQ(entry.summary, "Archived 1 item to backup.zip and moved originals to Trash");
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{root + "/a.bin"});
    EXPECT_TRUE(tree->node(a).isRemoved);
    EXPECT_FALSE(tree->node(c).isRemoved);
    // The item that could not be moved stays staged, so the user can try again.
    EXPECT_EQ(staged(*model), std::vector<NodeID>{c});
}

TEST(CleanupBasket, PermanentDeleteAsksOnAShareAndTrashesLocally) {
    // The folder "share" stands for a network volume without a Trash, next to ordinary local
    // files.
    ScannedFixture fixture("share");
    const std::string local = fixture.write("local.bin", 4000);
    const std::string remote = fixture.write("share/remote.bin", 6000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    const auto tree = model.arena();

    // Local items go to the Trash.
    model.stageInBasket(idOf(model, local));
    // Without a confirmation, and still no warning: a local item goes to the Trash even through
    // this command, so nothing is lost for good.
    model.permanentlyDeleteBasket(std::nullopt);
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    EXPECT_TRUE(fs::exists(fixture.trashFiles() + "/local.bin"));

    // Share items wait for the permanent-delete warning, then go for good.
    const NodeID remoteID = idOf(model, remote);
    model.stageInBasket(remoteID);
    model.permanentlyDeleteBasket(std::nullopt);
    // The command stops at the warning and starts no deletion. The file checked below is still
    // there until a confirmation comes.
    ASSERT_TRUE(fixture.settled([&] { return model.pendingRemoteDeleteWarning().has_value(); }));
    const RemoteDeleteWarningRequest request = *model.pendingRemoteDeleteWarning();
    EXPECT_EQ(request.volumeName, "Share");
    EXPECT_EQ(request.sourceLabel, "Cleanup Basket");
    EXPECT_TRUE(request.requiresPermanentFallback);
    EXPECT_EQ(request.urls, std::vector<std::string>{remote});
    EXPECT_TRUE(fs::exists(remote));

    // The confirmation names the volume and the exact paths agreed to, with the flag for permanent
    // deletion set.
    model.permanentlyDeleteBasket(
        RemoteVolumeDeleteConfirmation{"Share", fixture.path("share"), {remote}, true, std::chrono::system_clock::now()});
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 2; }));
    EXPECT_FALSE(fs::exists(remote));
    // New entries stand at the front of the ledger, so index 0 is the share's deletion and the
    // local move has gone to index 1.
    const OperationLedgerEntry& entry = model.ledgerEntries()[0];
    EXPECT_EQ(entry.kind, SafeOperationKind::permanentDelete);
    EXPECT_EQ(entry.summary, "Permanently deleted 1 item on non-Trashable volume 'Share'");
    // A removed node keeps its size in the tree, which is why the expected bytes can still be read
    // from it.
    EXPECT_EQ(entry.bytesReclaimed, tree->node(remoteID).reclaimableSize);
    EXPECT_TRUE(tree->node(remoteID).isRemoved);
    EXPECT_TRUE(model.cleanupBasket().stagedNodeIDs().empty());
}

// Redundant copies are staged as the files the search compared: one
// rewritten since (same size, another time) stays in place and in the
// basket with the reason, the unchanged one goes.
TEST(CleanupBasket, ARedundantCopyChangedSinceTheSearchIsNotTrashed) {
    ScannedFixture fixture;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) fixture.write(name, 20'000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.runDuplicateScan(0.01);
    // The three files have equal contents, so they form one group. One copy is kept and the other
    // two get staged.
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates() && model.duplicateClusters().size() == 1; }));
    model.stageAllRedundantDuplicates();
    const std::vector<NodeID> redundant = staged(model);
    ASSERT_EQ(redundant.size(), 2u);
    const std::string changed = model.arena()->fullPath(redundant[0]);
    const std::string unchanged = model.arena()->fullPath(redundant[1]);
    // Rewritten after staging, with the size unchanged, so a comparison of sizes alone would let
    // it through.
    ASSERT_TRUE(rewriteLater(changed, 20'000));

    ASSERT_TRUE(model.trashBasketItems());
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    const std::string name = fs::path(changed).filename().string();
    const std::string reason = "'" + name + "' changed since it was found: it was not moved to the Trash.";
    const std::string moved = fs::path(unchanged).filename().string();
    // The success comes first and the refusal after it, in one banner. The moved file's name shows
    // that the refusal did not stop the rest of the action.
    EXPECT_EQ(model.alertBannerMessage(), "Moved " + moved + " to the Trash. " + reason);
    EXPECT_EQ(model.ledgerEntries()[0].affectedPaths, std::vector<std::string>{unchanged});
    // The start of the new contents is read back, so the file in place is the rewritten one and
    // not a restored copy.
    EXPECT_EQ(duvi::test::captureShell("head -c 3 '" + changed + "'"), "yyy");
    EXPECT_FALSE(fs::exists(fixture.trashFiles() + "/" + name));
    EXPECT_EQ(staged(model), std::vector<NodeID>{redundant[0]});
    // Fatal on a missing reason, because the next line dereferences the pointer.
    ASSERT_NE(model.cleanupBasket().refusal(redundant[0]), nullptr);
    EXPECT_EQ(*model.cleanupBasket().refusal(redundant[0]), reason);
}

namespace {

/// How the refusal test acts on the basket.
enum class BasketAction { moveAllToTrash, archiveThenTrash, moveAllToTrashOnShare, deleteOnShare, deleteOnShareConfirmed };

/// Confirms the network-share warning waiting on `model`, the permanent delete's when `permanent`.
void confirmShareWarning(ScannedFixture& fixture, bool permanent) {
    WorkspaceViewModel& model = *fixture.model;
    // Waits for the warning of the requested kind. Where two warnings follow each other, the
    // second call must not answer the first one again.
    ASSERT_TRUE(fixture.settled([&] {
        const auto& pending = model.pendingRemoteDeleteWarning();
        return pending && pending->requiresPermanentFallback == permanent;
    }));
    model.confirmPendingRemoteDelete(model.pendingRemoteDeleteWarning()->id);
}

// Compares full paths instead of node ids, so the answer does not depend on which tree a finding
// was made from.
bool hasFindingAt(const WorkspaceViewModel& model, const std::string& path) {
    const auto& findings = model.hygieneFindings();
    return std::any_of(findings.begin(), findings.end(), [&](const HygieneFinding& f) { return f.fullPath == path; });
}

} // namespace

// Two "empty" folders that filled up and a broken link that resolves again
// since the scan stay in place, whichever basket action ran: its banner
// names the first and counts the other two, and their findings leave the
// hygiene list (the detectors that run afterwards see the folders' files).
TEST(CleanupBasket, EveryBasketActionCountsItsRefusalsAndTheirFindingsLeaveTheList) {
    struct Case {
        const char* name;
        BasketAction action;
        const char* folder;
        const char* outcome; ///< what the banner says before the refusals
    };
    // The same three refusals run through each action. `folder` is the prefix that places the
    // files on the share or beside it.
    const Case cases[] = {
        {"Move All to Trash", BasketAction::moveAllToTrash, "", "Moved loose.bin to the Trash. "},
        // A move cut short says where it stopped instead of the count.
        {"Archive, then Trash", BasketAction::archiveThenTrash, "", ""},
        {"Move All to Trash on a share", BasketAction::moveAllToTrashOnShare, "share/", "Permanently deleted loose.bin. "},
        {"Delete Permanently on a share", BasketAction::deleteOnShare, "share/", "Permanently deleted loose.bin. "},
        {"Delete Permanently, confirmed", BasketAction::deleteOnShareConfirmed, "share/", "Permanently deleted loose.bin. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedPanels panels;
        // Each case gets its own files and model, so ledger, banner and basket start empty.
        ScannedFixture fixture("share", panels.install());
        WorkspaceViewModel& model = *fixture.model;
        const std::string folder = c.folder;
        const std::string downloads = fixture.path(folder + "Downloads");
        const std::string photos = fixture.path(folder + "Photos");
        const std::string link = fixture.path(folder + "link");
        fs::create_directories(downloads);
        fs::create_directories(photos);
        // The target is not created, so the link is broken at the time of the scan and is reported
        // as such.
        fs::create_symlink(fixture.path(folder + "target.txt"), link);
        const std::string loose = fixture.write(folder + "loose.bin", 5'000);
        fixture.scan();
        // The findings come from a detection run after the scan, so they are awaited before they
        // are staged.
        ASSERT_TRUE(waitUntil([&] {
            return hasFindingAt(model, downloads) && hasFindingAt(model, photos) && hasFindingAt(model, link);
        }));
        // Staged as the findings' own Stage buttons stage them: with their premises.
        NodeIDList ids{idOf(model, loose)};
        CleanupBasket::PremiseMap premises;
        for (const HygieneFinding& finding : model.hygieneFindings()) {
            // A finding without a premise or without a node has nothing to be checked against
            // later, so it is passed over.
            if (!finding.premise || !finding.nodeID) continue;
            ids.push_back(*finding.nodeID);
            premises[*finding.nodeID] = *finding.premise;
        }
        // One loose file plus two folders and one link. Fewer would mean that a finding was staged
        // without its premise.
        ASSERT_EQ(ids.size(), 4u);
        model.stageManyInBasket(ids, premises);
        const std::int64_t safeItemsBefore = model.safeReclaimSummary().safeCachesCount;

        // Another program fills both folders and makes the link's target.
        fixture.write(folder + "Downloads/a.pdf", 3'000);
        fixture.write(folder + "Photos/b.jpg", 4'000);
        fixture.write(folder + "target.txt", 10);

        // The number of runs is noted before the action, so that the wait further down can tell a
        // new detection from the one that followed the scan.
        const std::uint64_t detectionsBefore = model.leakDetectTask().runsStarted();
        switch (c.action) {
        case BasketAction::moveAllToTrash: ASSERT_TRUE(model.trashBasketItems()); break;
        case BasketAction::archiveThenTrash:
            panels.saveAnswer = fixture.env.home.root().path() + "/backup.zip";
            model.archiveBasketAndTrash();
            break;
        case BasketAction::moveAllToTrashOnShare:
            ASSERT_TRUE(model.trashBasketItems());
            // On a share the move to the Trash asks twice: first whether to go on at all, then, as
            // there is no Trash, whether to delete for good.
            confirmShareWarning(fixture, false);
            confirmShareWarning(fixture, true);
            break;
        case BasketAction::deleteOnShare:
            model.permanentlyDeleteBasket(std::nullopt);
            confirmShareWarning(fixture, true);
            break;
        case BasketAction::deleteOnShareConfirmed:
            // The confirmation is handed over at once, so this path has to check the premises
            // without passing through a warning.
            model.permanentlyDeleteBasket(RemoteVolumeDeleteConfirmation{
                "Share", fixture.path("share"), {loose, downloads, photos, link}, true, std::chrono::system_clock::now()});
            break;
        }
        ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
        // A new run must have started and ended. Reading the list earlier would miss a detector
        // that puts a refused item back.
        ASSERT_TRUE(waitUntil([&] {
            return model.leakDetectTask().runsStarted() > detectionsBefore && !model.leakDetectTask().isRunning();
        }));
        // Delivers what the finished run may still have queued for this thread before the findings
        // are read.
        QCoreApplication::processEvents();

        EXPECT_FALSE(fs::exists(loose));
        EXPECT_TRUE(fs::exists(downloads + "/a.pdf"));
        EXPECT_TRUE(fs::exists(photos + "/b.jpg"));
        EXPECT_TRUE(fs::is_symlink(link));
        // Each refused item stays staged with its sentence; the banner names the first and counts the rest.
        std::vector<std::string> reasons;
        // The refused items remain in the tree, so their ids can still be looked up by path.
        for (const std::string& path : {downloads, photos, link}) {
            const std::string* reason = model.cleanupBasket().refusal(idOf(model, path));
            ASSERT_NE(reason, nullptr) << path;
            reasons.push_back(*reason);
        }
        const std::string banner = model.alertBannerMessage().value_or("");
        // The order of the items within the action is not fixed here, so whichever of the three
        // reasons follows the outcome is accepted as the first.
        const auto first = std::find_if(reasons.begin(), reasons.end(), [&](const std::string& reason) {
            return banner.starts_with(c.outcome + reason);
        });
        ASSERT_NE(first, reasons.end()) << banner;
        // Three refusals make one sentence in full and a count of 2 for the others.
        EXPECT_EQ(banner, c.outcome + *first + " 2 more items were left in place too: see the basket.");
        // The findings are gone, and the link no longer counts among the safe items.
        EXPECT_FALSE(hasFindingAt(model, downloads));
        EXPECT_FALSE(hasFindingAt(model, photos));
        EXPECT_FALSE(hasFindingAt(model, link));
        // Of the three only the link was counted as a safe item, so the figure falls by exactly
        // one.
        EXPECT_EQ(model.safeReclaimSummary().safeCachesCount, safeItemsBefore - 1);
    }
}

// A Refresh that lands while a refused folder's scan waits has read more
// than that scan: the new tree keeps what it read (the folder's file added
// since) instead of taking the older scan, whichever basket action refused it.
TEST(CleanupBasket, ARefusedItemsScanIsNotTakenIntoATreeThatReplacedItsOwn) {
    struct Case {
        const char* name;
        BasketAction action;
        const char* folder;
    };
    // One action for the local path and one for the share, as both have to recognise that the tree
    // was replaced.
    const Case cases[] = {
        {"Move All to Trash", BasketAction::moveAllToTrash, ""},
        {"Delete Permanently on a share, confirmed", BasketAction::deleteOnShareConfirmed, "share/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedFixture fixture("share");
        WorkspaceViewModel& model = *fixture.model;
        const std::string folder = c.folder;
        const std::string downloads = fixture.path(folder + "Downloads");
        fs::create_directories(downloads);
        const std::string loose = fixture.write(folder + "loose.bin", 5'000);
        fixture.scan();
        ASSERT_TRUE(waitUntil([&] { return hasFindingAt(model, downloads); }));
        CleanupBasket::PremiseMap premises;
        for (const HygieneFinding& finding : model.hygieneFindings()) {
            // Only the folder gets a premise. The loose file is staged without one and has nothing
            // that could refuse it.
            if (finding.fullPath == downloads && finding.premise) premises[*finding.nodeID] = *finding.premise;
        }
        ASSERT_EQ(premises.size(), 1u);
        model.stageManyInBasket({idOf(model, loose), idOf(model, downloads)}, premises);
        // The empty folder fills up: the action refuses it and scans it again.
        fixture.write(folder + "Downloads/a.pdf", 3'000);

        // Stops the reading of this folder until it is released, which keeps the refused folder's
        // own scan open while the test replaces the tree.
        HeldFolderRead held(downloads);
        if (c.action == BasketAction::moveAllToTrash) {
            ASSERT_TRUE(model.trashBasketItems());
        } else {
            model.permanentlyDeleteBasket(RemoteVolumeDeleteConfirmation{
                "Share", fixture.path("share"), {loose, downloads}, true, std::chrono::system_clock::now()});
        }
        // The older scan has to be under way before the next file is written; otherwise it would
        // simply start later and see the same files as the Refresh.
        ASSERT_TRUE(held.waitUntilRead());
        fixture.write(folder + "Downloads/c.pdf", 8'000);
        fixture.scan();
        // Released only after the new tree is in place, so the older result arrives at a tree it
        // does not belong to.
        held.release();
        ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1 && model.treeReadersIdle(); }));

        EXPECT_FALSE(fs::exists(loose));
        const auto tree = model.arena();
        EXPECT_TRUE(tree->nodeIDForPath(downloads + "/c.pdf"));
        // 3,000 bytes of a.pdf and 8,000 of c.pdf. Taking in an older scan without c.pdf would
        // leave 3,000.
        EXPECT_EQ(tree->node(idOf(model, downloads)).logicalSize, 11'000);
        expectTreeMatchesDisk(*tree, {fixture.root, downloads});
    }
}

// Two staged files that cannot be moved (immutable) stay in the basket, each
// row with the sentence naming it and the system's reason; the banner names
// the moved files apart by their folders, then the first failure and the
// refusal as separate sentences, and counts the other failure for the basket
// while the basket holds it; after a Refresh emptied the basket it names it.
TEST(CleanupBasket, AFailedItemIsNamedInTheBannerAndItsRowKeepsTheReason) {
    ScannedFixture fixture;
    WorkspaceViewModel& model = *fixture.model;
    const std::string q2019 = fixture.write("2019/q1.pdf", 5'000);
    const std::string q2020 = fixture.write("2020/q1.pdf", 6'000);
    const std::string c = fixture.write("locked/c.bin", 7'000);
    const std::string d = fixture.write("locked/d.bin", 8'000);
    const std::string downloads = fixture.path("Downloads");
    fs::create_directories(downloads);
    // The immutable flag stops even root from moving the files, but setting it needs privileges
    // and a file system that supports it, hence the skip.
    if (duvi::test::runShell("chattr +i '" + c + "' '" + d + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "chattr +i is not available in " << fixture.root;
    }
    // Used as a scope guard: the deleter runs even for a null pointer. It is declared after the
    // fixture and so runs first, clearing the flag before the fixture removes its files.
    const std::shared_ptr<void> unlock(nullptr, [&](void*) { duvi::test::runShell("chattr -i '" + c + "' '" + d + "'"); });
    fixture.scan();
    ASSERT_TRUE(waitUntil([&] { return hasFindingAt(model, downloads); }));
    CleanupBasket::PremiseMap premises;
    for (const HygieneFinding& finding : model.hygieneFindings()) {
        if (finding.fullPath == downloads && finding.premise && finding.nodeID) premises[*finding.nodeID] = *finding.premise;
    }
    ASSERT_EQ(premises.size(), 1u);
    // In this order, so the banner's order is known.
    const NodeIDList ids{idOf(model, q2019), idOf(model, q2020), idOf(model, c), idOf(model, downloads), idOf(model, d)};
    model.stageManyInBasket(ids, premises);
    // Fills the folder that was staged as empty, which makes it the one refusal among the two
    // failures.
    fixture.write("Downloads/a.pdf", 3'000);

    // The list is passed directly so that the items are handled in the order written above, which
    // the basket does not promise.
    model.moveNodesToTrash(ids, model.cleanupBasket().premises());
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    EXPECT_FALSE(fs::exists(q2019) || fs::exists(q2020));
    EXPECT_TRUE(fs::exists(c) && fs::exists(d) && fs::exists(downloads + "/a.pdf"));
    std::vector<NodeID> left{idOf(model, c), idOf(model, d), idOf(model, downloads)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(staged(model), left);
    const std::string* cRow = model.cleanupBasket().refusal(idOf(model, c));
    const std::string* dRow = model.cleanupBasket().refusal(idOf(model, d));
    const std::string* refusal = model.cleanupBasket().refusal(idOf(model, downloads));
    // All three pointers are checked before they are used in the comparisons below.
    ASSERT_TRUE(cRow && dRow && refusal);
    EXPECT_EQ(*cRow, "'c.bin' could not be moved to the Trash: Operation not permitted.");
    EXPECT_EQ(*dRow, "'d.bin' could not be moved to the Trash: Operation not permitted.");
    // Both moved files are called q1.pdf, so each is shown with its folder; the bare name would
    // appear twice and tell the reader nothing.
    const std::string named = "Moved \u2026/2019/q1.pdf and \u2026/2020/q1.pdf to the Trash. " + *cRow + " " + *refusal;
    // Three items stayed: c.bin with its failure, Downloads with its refusal, and d.bin as the one
    // that is only counted.
    EXPECT_EQ(model.alertBannerMessage(), named + " 1 more item was left in place too: see the basket.");
    EXPECT_TRUE(model.alertBannerIsProblem());

    // The new scan empties the basket, so a pointer to the basket would lead nowhere. The banner
    // names d.bin itself from then on.
    fixture.scan();
    EXPECT_TRUE(model.cleanupBasket().stagedNodeIDs().empty());
    EXPECT_EQ(model.alertBannerMessage(), named + " Also left in place: d.bin.");
    EXPECT_TRUE(model.alertBannerIsProblem());
}

// A redundant copy rewritten since the search is not a copy any more: it
// leaves its group, whose waste and the duplicates' figure fall to the one
// copy that is still there and staged by no one.
TEST(CleanupBasket, ARefusedCopyLeavesItsGroupAndTheDuplicateFigure) {
    ScannedFixture fixture;
    // Four equal files: one copy to keep and three redundant ones, one for each fate tried below.
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) fixture.write(name, 20'000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates() && model.duplicateClusters().size() == 1; }));
    // The waste and the summary figure are noted before staging, as both expected results are
    // derived from them.
    const std::int64_t wastedBefore = model.duplicateClusters()[0].wastedReclaimableBytes;
    const std::int64_t figureBefore = model.safeReclaimSummary().duplicatesAndCloudBytes;
    model.stageAllRedundantDuplicates();
    const std::vector<NodeID> redundant = staged(model);
    ASSERT_EQ(redundant.size(), 3u);
    std::set<std::string> kept;
    // The kept copy is found by elimination: it is the one member of the group that was not
    // staged.
    for (const DuplicateFileMember& member : model.duplicateClusters()[0].members) {
        if (model.cleanupBasket().stagedNodeIDs().count(member.nodeID) == 0) kept.insert(member.fullPath);
    }
    ASSERT_EQ(kept.size(), 1u);
    // One copy is taken out of the basket again, one is rewritten, one goes.
    model.removeFromBasket(redundant[2]);
    // This copy stays on disk, so it now belongs to the members expected to remain.
    kept.insert(model.arena()->fullPath(redundant[2]));
    // redundant[0] is rewritten and will be refused, redundant[1] is left alone and will be moved.
    const std::string changed = model.arena()->fullPath(redundant[0]);
    ASSERT_TRUE(rewriteLater(changed, 20'000));

    ASSERT_TRUE(model.trashBasketItems());
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    ASSERT_NE(model.cleanupBasket().refusal(redundant[0]), nullptr);
    ASSERT_EQ(model.duplicateClusters().size(), 1u);
    const DuplicateCluster& group = model.duplicateClusters()[0];
    std::set<std::string> members;
    for (const DuplicateFileMember& member : group.members) members.insert(member.fullPath);
    // The moved and the rewritten copy are both out of the group; the kept one and the unstaged
    // one still match each other.
    EXPECT_EQ(members, kept);
    // The earlier waste covered three redundant copies and one is left. If each took up 20,480
    // bytes, it would fall from 61,440 to 20,480.
    EXPECT_EQ(group.wastedReclaimableBytes, wastedBefore / 3);
    // Two copies no longer count: the one that was moved and the one that stopped being a
    // duplicate. Each takes a third of the earlier waste out of the figure.
    EXPECT_EQ(model.safeReclaimSummary().duplicatesAndCloudBytes, figureBefore - 2 * (wastedBefore / 3));
}
