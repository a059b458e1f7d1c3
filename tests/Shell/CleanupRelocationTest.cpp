// Relocation behind a symbolic link and its restore through the workspace
// model, on real folders: what lands on the drive, what the link, the ledger,
// the banner and the tree say afterwards, the failures that change nothing,
// a target id that a rescan gave to another node, and the Ollama store.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "CallGate.h"
#include "Platform/ByteFormat.h"
#include "RelocationTestSupport.h"
#include "SafeOps/RelocationJournal.h"
#include "ScanEngine/BulkDuviScanner.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

// The failure test compares this sentence word for word, both as the returned failure and as the
// banner text.
const std::string parentRefusal = "Choose a different destination folder than the source's current parent directory.";

// Reads the ledger from disk at each call, so a check sees what was persisted and not the model's
// own list. A ledger file that does not exist yet counts as an empty array, which lets size and
// emptiness checks work before the first operation.
nlohmann::json ledgerFile() {
    if (!fs::exists(OperationLedgerStore::defaultFilePath())) return nlohmann::json::array();
    return readJSON(OperationLedgerStore::defaultFilePath());
}

} // namespace

// Takes one successful relocation from the sheet to its end and then checks the same facts in four
// places: the disk, the ledger file, the model with its banner, and the tree.
TEST(CleanupRelocation, AFolderMovesBehindAVerifiedLinkAndTheLedgerKeepsItsRecord) {
    RelocationFixture fixture;
    fixture.writePhotos();
    fixture.scan();
    const std::string photos = fixture.path("photos");
    // The copy has to be made before the move: afterwards the original path is only a link into
    // the target, and nothing independent would be left to compare the moved bytes with.
    const std::string before = fixture.copyAside("photos");
    // This arena is held across the relocation and read again at the end, so those checks hold
    // only if the model edits the tree in place instead of replacing it.
    const auto tree = fixture.model->arena();
    const NodeID id = fixture.node("photos");
    // Both sizes are taken as plain numbers now, because the relocation changes the root and the
    // item in this same arena.
    const std::int64_t rootSize = tree->node(FileTreeArena::rootID).physicalSize;
    const std::int64_t photosSize = tree->node(id).physicalSize;
    // With a size of zero, the required-space check and the subtraction at the root would pass
    // without showing anything.
    ASSERT_GT(photosSize, 0);
    const std::int64_t revision = fixture.model->arenaRevision();

    fixture.model->openRelocateSheet(id);
    EXPECT_TRUE(fixture.model->showRelocateSheet());
    EXPECT_EQ(fixture.model->relocateTargetNodeID(), id);
    EXPECT_EQ(fixture.model->relocateTargetPath(), photos);
    EXPECT_EQ(fixture.model->relocateTargetNode(), id);
    // A target with a node in the tree needs its physical size plus a fixed margin; a target
    // without a node leaves only the margin, as the test of an outside path shows.
    EXPECT_EQ(fixture.model->relocateRequiredBytes(), photosSize + WorkspaceViewModel::relocationSpaceMargin);

    const std::string folder = fixture.relocationFolder();
    ASSERT_EQ(fixture.relocate(photos, folder), std::nullopt);

    const std::string target = folder + "/photos";
    EXPECT_EQ(linkText(photos), target);
    EXPECT_TRUE(sameTrees(before, target));

    const nlohmann::json ledger = ledgerFile();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["kind"], "Symlink Drive Relocate");
    // The summary names the folder that was chosen, not the final path: the item's own name is
    // appended only in targetPath and in the affected paths.
    EXPECT_EQ(ledger[0]["summary"], "Relocated photos \u2192 " + folder + " with symlink");
    EXPECT_EQ(ledger[0]["itemCount"], 1);
    // The order counts: the original path, now the link, comes first and the place of the data
    // second.
    EXPECT_EQ(ledger[0]["affectedPaths"].get<std::vector<std::string>>(), (std::vector<std::string>{photos, target}));
    const nlohmann::json& record = ledger[0]["relocation"];
    EXPECT_EQ(record["symlinkPath"], photos);
    EXPECT_EQ(record["targetPath"], target);
    EXPECT_EQ(record["isDirectory"], true);
    // The figure is read from the record and then expected again in bytesReclaimed and in the
    // banner, so all three must agree. The check below it sets only a lower bound.
    const std::int64_t moved = record["bytesMoved"];
    EXPECT_GE(moved, 90'000);
    EXPECT_EQ(ledger[0]["bytesReclaimed"], moved);
    // The key is absent, not null, until a restore succeeds. Its presence is what the restore
    // tests look for in the file.
    EXPECT_FALSE(ledger[0].contains("undoneAt"));
    ASSERT_EQ(fixture.model->ledgerEntries().size(), 1u);
    EXPECT_TRUE(fixture.model->ledgerEntries()[0].canRestoreRelocation());
    // The size in the banner is what the engine moved, not the tree's figure.
    EXPECT_EQ(fixture.model->alertBannerMessage(), "Relocated photos (" + ByteFormat::string(moved) + ") and left a verified symlink.");

    // The id stays valid through the relocation, but the node changes its kind: the former folder
    // is now a link leaf without size.
    const FileNode& leaf = tree->node(id);
    EXPECT_TRUE(leaf.flags.contains(NodeFlags::isSymlink));
    EXPECT_FALSE(leaf.isDirectory());
    EXPECT_EQ(leaf.physicalSize, 0);
    // Since the leaf counts nothing, the root loses the folder's whole size: a root of 500 with a
    // folder of 300 would end at 200.
    EXPECT_EQ(tree->node(FileTreeArena::rootID).physicalSize, rootSize - photosSize);
    // Exactly one step, so the change of the leaf and of its ancestors reaches observers as a
    // single update.
    EXPECT_EQ(fixture.model->arenaRevision(), revision + 1);
}

TEST(CleanupRelocation, AFailureShowsTheEngineSentenceAndChangesNothing) {
    RelocationFixture fixture;
    fixture.writePhotos();
    fixture.scan();
    const std::string photos = fixture.path("photos");
    fixture.model->openRelocateSheet(fixture.node("photos"));
    // Taken after the sheet is opened and before the first case, so one value serves for all three
    // failures.
    const std::int64_t revision = fixture.model->arenaRevision();
    struct Case {
        std::string destination;
        std::string failure;
    };
    // One destination is the folder that already holds the item, one lies below the item itself,
    // and one does not exist. The last must also not be created by the attempt, which the check
    // for an empty drive covers.
    const std::vector<Case> cases{
        {fixture.root, parentRefusal},
        {photos + "/raw", "Destination folder cannot be inside the folder being relocated."},
        {fixture.drive + "/missing", "Destination folder does not exist: " + fixture.drive + "/missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(fixture.relocate(photos, c.destination), c.failure);
        // The banner is compared as a whole, so a sentence left over from the case before would
        // fail here too.
        EXPECT_EQ(fixture.model->alertBannerMessage(), c.failure);
        // symlink_status does not follow links. With plain status, a link that leads to a folder
        // would pass as a folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(photos)));
        // An iterator equal to the default one is already at its end, which means the drive folder
        // is empty: no partial copy and no hidden working folder stayed behind.
        EXPECT_EQ(fs::directory_iterator(fixture.drive), fs::directory_iterator());
        EXPECT_TRUE(ledgerFile().empty());
        EXPECT_FALSE(fixture.model->arena()->node(fixture.node("photos")).flags.contains(NodeFlags::isSymlink));
        EXPECT_EQ(fixture.model->arenaRevision(), revision);
    }
}

// Relocates, restores, and then compares the disk with the copy made beforehand and the tree with
// the figures of the first scan.
TEST(CleanupRelocation, RestorePutsTheFolderBackOnceOnDiskAndInTheTree) {
    RelocationFixture fixture;
    fixture.writePhotos();
    fixture.scan();
    const std::string photos = fixture.path("photos");
    const std::string before = fixture.copyAside("photos");
    const NodeID id = fixture.node("photos");
    const auto tree = fixture.model->arena();
    // Node and summary are copied, not referenced: the relocation and the restore both edit this
    // arena, and a reference would show the edited values.
    const FileNode scanned = tree->node(id);
    const ScanSummary scannedSummary = tree->summary();
    const std::string folder = fixture.relocationFolder();
    ASSERT_EQ(fixture.relocate(photos, folder), std::nullopt);
    // A copy again, since the model's list changes when the restore is recorded. This one keeps
    // the state before the undo and is passed in twice.
    const OperationLedgerEntry entry = fixture.model->ledgerEntries().at(0);
    const std::int64_t revision = fixture.model->arenaRevision();

    fixture.model->restoreLedgerRelocation(entry);
    // Checked before any event is processed, so the restore must mark itself as running within the
    // call. The flag is raised for an ordinary folder as well, not only for model stores.
    EXPECT_TRUE(fixture.model->isMutatingAIModels());
    EXPECT_EQ(fixture.model->cleanupOperationsInFlight(), 1);
    // A second press while the first runs does nothing.
    fixture.model->restoreLedgerRelocation(entry);
    // The count would be 2 if the second call had started another restore of the same entry.
    EXPECT_EQ(fixture.model->cleanupOperationsInFlight(), 1);
    ASSERT_TRUE(fixture.settled([&] {
        return !fixture.model->isMutatingAIModels() &&
               fixture.model->alertBannerMessage() == OptionalText("Restored photos back to its original path.");
    }));

    EXPECT_TRUE(fs::is_directory(fs::symlink_status(photos)));
    EXPECT_TRUE(sameTrees(before, photos));
    // Asked through symlink_status, so even a dangling link left at the old target would count as
    // existing and fail the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/photos")));
    const nlohmann::json ledger = ledgerFile();
    // The restore marks the existing entry as undone. It neither removes that entry nor adds a
    // second one.
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_TRUE(ledger[0].contains("undoneAt"));
    ASSERT_EQ(fixture.model->ledgerEntries().size(), 1u);
    EXPECT_FALSE(fixture.model->ledgerEntries()[0].canRestoreRelocation());

    // The link leaf is the folder again, with what came back below it, and
    // the tree's figures are those of the scan before the relocation.
    ASSERT_EQ(fixture.model->arena(), tree);
    const FileNode& restored = tree->node(id);
    EXPECT_TRUE(restored.isDirectory());
    EXPECT_FALSE(restored.flags.contains(NodeFlags::isSymlink));
    // Logical size and the counts depend only on content, so they must match the first scan
    // exactly, unlike the physical size checked further down.
    EXPECT_EQ(restored.logicalSize, scanned.logicalSize);
    EXPECT_EQ(restored.descendantFileCount, scanned.descendantFileCount);
    EXPECT_EQ(restored.descendantDirCount, scanned.descendantDirCount);
    EXPECT_EQ(tree->summary().totalFiles, scannedSummary.totalFiles);
    EXPECT_EQ(tree->summary().totalDirectories, scannedSummary.totalDirectories);
    EXPECT_EQ(tree->summary().totalLogicalBytes, scannedSummary.totalLogicalBytes);
    // The restored files may occupy a different number of blocks than the originals, so the total
    // is expected to shift by just that difference. With a total of 1000 and a folder that went
    // from 400 to 404, the summary must say 1004.
    EXPECT_EQ(tree->summary().totalPhysicalBytes,
              scannedSummary.totalPhysicalBytes - scanned.physicalSize + restored.physicalSize);
    // A lookup by path below the folder shows that the children were put back and hang under the
    // old id, not only that the totals were corrected.
    const std::optional<NodeID> raw = tree->nodeIDForPath(photos + "/raw");
    ASSERT_TRUE(raw);
    EXPECT_TRUE(tree->isDescendant(*raw, id));
    // Only growth is required here, so the restore may publish its tree change in more than one
    // step.
    EXPECT_GT(fixture.model->arenaRevision(), revision);

    // An entry already undone is ignored without a word.
    fixture.model->dismissAlertBanner();
    // The entry is taken from the model this time, because the copy made earlier still lacks the
    // undo mark.
    fixture.model->restoreLedgerRelocation(fixture.model->ledgerEntries()[0]);
    EXPECT_FALSE(fixture.model->isMutatingAIModels());
    EXPECT_EQ(fixture.model->alertBannerMessage(), std::nullopt);
}

// A destination inside the scanned tree holds the item's bytes from then on:
// the tree takes in what arrived there and lets it go on restore, without a
// new scan.
TEST(CleanupRelocation, ADestinationInsideTheTreeJoinsTheTreeAndLeavesItOnRestore) {
    RelocationFixture fixture;
    // The two files lie at different depths, so taking the item in and letting it go must both
    // handle a nested folder, not only direct children.
    fixture.write("RelocMe/a.bin", 600'000);
    fixture.write("RelocMe/sub/b.bin", 300'000);
    fixture.write("notes.txt", 1'000);
    // The folder is made before the scan, so it already has a node of its own, still empty, when
    // the moved item arrives under it.
    fs::create_directories(fixture.path("Targets"));
    fixture.scan();
    const auto tree = fixture.model->arena();
    const std::string source = fixture.path("RelocMe");
    const std::string targets = fixture.path("Targets");

    ASSERT_EQ(fixture.relocate(source, targets), std::nullopt);
    ASSERT_TRUE(fs::is_symlink(source));
    ASSERT_EQ(fixture.model->arena(), tree);
    // The link's own path is left out here because its logical size differs from what a scan
    // gives; only the destination and the arrived item are compared in full.
    expectTreeMatchesDisk(*tree, {targets, targets + "/RelocMe"});
    // The link leaf counts no bytes where a scan counts its text as logical
    // size: the root is compared by what it occupies and holds.
    const auto fresh = BulkDuviScanner().scan(fixture.root, WorkspaceViewModel::scanOptions(false, 2));
    // The link occupies nothing and the moved bytes lie in the same tree, so a root that failed to
    // take in the new place would come out too small, and one that kept the old place as well too
    // large.
    EXPECT_EQ(tree->node(FileTreeArena::rootID).physicalSize, fresh->node(FileTreeArena::rootID).physicalSize);
    EXPECT_EQ(tree->node(FileTreeArena::rootID).descendantFileCount, fresh->node(FileTreeArena::rootID).descendantFileCount);

    fixture.model->restoreLedgerRelocation(fixture.model->ledgerEntries().at(0));
    ASSERT_TRUE(fixture.settled([&] {
        return !fixture.model->isMutatingAIModels() &&
               fixture.model->alertBannerMessage() == OptionalText("Restored RelocMe back to its original path.");
    }));
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(source)));
    ASSERT_EQ(fixture.model->arena(), tree);
    // The lookup must fail once the data has moved back, otherwise its bytes would be counted in
    // two places.
    EXPECT_FALSE(tree->nodeIDForPath(targets + "/RelocMe"));
    // With no link left, the root's logical size can be compared with a scan again, so the root
    // and the source join the list.
    expectTreeMatchesDisk(*tree, {fixture.root, targets, source});
}

TEST(CleanupRelocation, ARestoreThatFailsLeavesTheEntryRestorable) {
    RelocationFixture fixture;
    fixture.writePhotos();
    fixture.scan();
    const std::string photos = fixture.path("photos");
    const std::string folder = fixture.relocationFolder();
    ASSERT_EQ(fixture.relocate(photos, folder), std::nullopt);
    const OperationLedgerEntry entry = fixture.model->ledgerEntries().at(0);

    // The link was replaced by a real folder meanwhile.
    fs::remove(photos);
    // fs::remove took away only the link and did not follow it, so the relocated data still lies
    // on the drive. Writing this file creates a real folder under the link's name.
    fixture.write("photos/new.txt", 10);
    fixture.model->restoreLedgerRelocation(entry);
    // The wait asks only for the end of the work. A wrong sentence then shows as a failed
    // comparison below instead of a timeout.
    ASSERT_TRUE(fixture.settled([&] { return !fixture.model->isMutatingAIModels(); }));
    EXPECT_EQ(fixture.model->alertBannerMessage(), "Cannot restore: " + photos + " is no longer a symbolic link.");
    // Both sides must survive the refusal: the folder that took the link's place is not
    // overwritten, and the relocated copy is not removed.
    EXPECT_TRUE(fs::exists(photos + "/new.txt"));
    EXPECT_TRUE(fs::exists(folder + "/photos/a.jpg"));
    // Since the entry carries no undo mark, in the file or in the model, the restore can be tried
    // again once the path is put right.
    EXPECT_FALSE(ledgerFile()[0].contains("undoneAt"));
    EXPECT_TRUE(fixture.model->ledgerEntries().at(0).canRestoreRelocation());
}

// Two attempts on the same entry: one while the process runs, which must change nothing, and one
// after it has gone, which must succeed.
TEST(CleanupRelocation, TheOllamaStoreIsRestoredOnlyWhileOllamaIsQuit) {
    RelocationFixture fixture;
    const std::string home = fixture.env.home.home();
    // The store lies in the test's own home and is relocated by path alone; this test makes no
    // scan.
    const std::string store = home + "/.ollama/models";
    fs::create_directories(store + "/blobs");
    std::ofstream(store + "/blobs/sha256-1") << std::string(50'000, 'w');
    const std::string folder = fixture.relocationFolder();
    ASSERT_EQ(fixture.relocate(store, folder), std::nullopt);
    const std::string target = folder + "/models";
    ASSERT_EQ(linkText(store), target);
    const OperationLedgerEntry entry = fixture.model->ledgerEntries().at(0);
    {
        // The process object belongs to this block, so its lifetime covers the refused attempt
        // only. The pid is checked because without a running process the restore would not be
        // refused.
        FakeOllama running(fixture.env.home.root().path() + "/fakebin");
        ASSERT_NE(running.pid(), 0);
        fixture.model->restoreLedgerRelocation(entry);
        ASSERT_TRUE(fixture.settled([&] { return !fixture.model->isMutatingAIModels(); }));
    }
    // Kept in a variable because it is expected twice: alone after the refusal, and as the
    // beginning of the joined banner after the success.
    const std::string blocked = "Blocked while Ollama is active (ollama). Quit Ollama.app and stop 'ollama serve' "
                                "before moving or restoring the Ollama model store.";
    EXPECT_EQ(fixture.model->alertBannerMessage(), blocked);
    EXPECT_EQ(linkText(store), target);
    EXPECT_TRUE(fs::exists(target + "/blobs/sha256-1"));
    EXPECT_TRUE(fixture.model->ledgerEntries().at(0).canRestoreRelocation());

    // The second attempt must not start before this holds, or it would meet the same refusal.
    ASSERT_TRUE(ollamaQuits());
    fixture.model->restoreLedgerRelocation(fixture.model->ledgerEntries().at(0));
    ASSERT_TRUE(fixture.settled([&] { return !fixture.model->isMutatingAIModels(); }));
    // The refusal stays until dismissed; the outcome joins it.
    EXPECT_EQ(fixture.model->alertBannerMessage(), blocked + " Restored models back to its original path.");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(store)));
}

// The target's id belongs to the tree it was taken from: after a rescan it
// may name another node, and only the node at the relocated path may change.
TEST(CleanupRelocation, ATargetIdThatARescanGaveToAnotherNodeIsNotUsed) {
    RelocationFixture fixture;
    fixture.writePhotos();
    fixture.scan();
    const std::string photos = fixture.path("photos");
    const NodeID oldID = fixture.node("photos");
    fixture.model->openRelocateSheet(oldID);

    // New entries scanned first take the old id over.
    for (int i = 0; i < 6; ++i) fixture.write("aaa" + std::to_string(i) + "/f.bin", 5'000 + i);
    // The six folders with a file each add twelve entries to the fixture, and the new scan hands
    // out its ids afresh. The sheet stays open meanwhile with the id from the first tree.
    fixture.scan();
    const auto tree = fixture.model->arena();
    // These two conditions make the test meaningful: the old id must exist in the new tree and
    // must name something else, otherwise using it by mistake would go unnoticed.
    ASSERT_TRUE(tree->contains(oldID));
    ASSERT_NE(tree->fullPath(oldID), photos);
    const std::string otherPath = tree->fullPath(oldID);
    const NodeID photosID = fixture.node("photos");
    // The model still reports the id it was opened with, while relocateTargetNode gives the node
    // that is now at the target's path. The required space has to follow that node, not the stale
    // id.
    EXPECT_EQ(fixture.model->relocateTargetNodeID(), oldID);
    EXPECT_EQ(fixture.model->relocateTargetNode(), photosID);
    EXPECT_EQ(fixture.model->relocateRequiredBytes(),
              tree->node(photosID).physicalSize + WorkspaceViewModel::relocationSpaceMargin);
    const std::int64_t otherSize = tree->node(oldID).physicalSize;
    const std::int64_t revision = fixture.model->arenaRevision();

    ASSERT_EQ(fixture.relocate(photos, fixture.relocationFolder()), std::nullopt);
    EXPECT_TRUE(tree->node(photosID).flags.contains(NodeFlags::isSymlink));
    EXPECT_FALSE(tree->node(oldID).flags.contains(NodeFlags::isSymlink));
    // Size and path of the node that inherited the id are compared with values taken before the
    // move, so a change made to the wrong node would show up.
    EXPECT_EQ(tree->node(oldID).physicalSize, otherSize);
    EXPECT_EQ(tree->fullPath(oldID), otherPath);
    EXPECT_EQ(fixture.model->arenaRevision(), revision + 1);
}

TEST(CleanupRelocation, APathOutsideTheTreeIsRecordedWithoutTouchingTheTree) {
    RelocationFixture fixture;
    fixture.writePhotos();
    // Only the photos folder is scanned and becomes the root, which leaves the sibling written
    // next outside the tree.
    fixture.scan("photos");
    const std::string outside = fixture.write("elsewhere/movie.mkv", 70'000);
    fixture.model->openRelocateSheetForPath(outside);
    EXPECT_TRUE(fixture.model->showRelocateSheet());
    EXPECT_EQ(fixture.model->relocateTargetNodeID(), std::nullopt);
    EXPECT_EQ(fixture.model->relocateTargetPath(), outside);
    EXPECT_EQ(fixture.model->relocateTargetNode(), std::nullopt);
    // Without a node there is no known size, so only the margin is asked for.
    EXPECT_EQ(fixture.model->relocateRequiredBytes(), WorkspaceViewModel::relocationSpaceMargin);
    const auto tree = fixture.model->arena();
    // Two counters are watched: the arena's own, which would show an edit of the tree, and the
    // model's, which would show an update announced without one.
    const std::uint64_t treeRevision = tree->revision();
    const std::int64_t revision = fixture.model->arenaRevision();

    const std::string folder = fixture.relocationFolder();
    ASSERT_EQ(fixture.relocate(outside, folder), std::nullopt);
    EXPECT_EQ(linkText(outside), folder + "/movie.mkv");
    EXPECT_EQ(fixture.model->arena(), tree);
    EXPECT_EQ(tree->revision(), treeRevision);
    EXPECT_EQ(fixture.model->arenaRevision(), revision);
    ASSERT_EQ(ledgerFile().size(), 1u);
    EXPECT_EQ(ledgerFile()[0]["summary"], "Relocated movie.mkv \u2192 " + folder + " with symlink");
    const std::int64_t moved = ledgerFile()[0]["bytesReclaimed"];
    EXPECT_EQ(fixture.model->alertBannerMessage(),
              "Relocated movie.mkv (" + ByteFormat::string(moved) + ") and left a verified symlink.");
}

TEST(CleanupRelocation, OpeningIgnoresTheRootAndIdsOutsideTheTree) {
    RelocationFixture fixture;
    // Asked before the first scan, when there is no scanned tree the id could refer to.
    fixture.model->openRelocateSheet(1);
    EXPECT_FALSE(fixture.model->showRelocateSheet());
    fixture.writePhotos();
    fixture.scan();
    // The cast gives the count the type of the ids, since a braced list in a range-for needs one
    // common type.
    const NodeID count = static_cast<NodeID>(fixture.model->arena()->nodeCount());
    // The count is the first id past the end, the edge an off-by-one check would let through: with
    // 6 nodes the ids tried are 6 and 13, besides the root.
    for (const NodeID id : {FileTreeArena::rootID, count, count + 7}) {
        fixture.model->openRelocateSheet(id);
        EXPECT_FALSE(fixture.model->showRelocateSheet()) << id;
        EXPECT_EQ(fixture.model->relocateTargetNodeID(), std::nullopt);
        EXPECT_EQ(fixture.model->relocateTargetPath(), std::nullopt);
    }
}

TEST(CleanupRelocation, QuickTargetsAreWritableVolumesOutsideSystemMountsAndTheScannedOne) {
    // Declared before the model so that it is destroyed after it, as the model's services draw on
    // its discovery.
    FakeVolumes volumes;
    ModelEnvironment env;
    const std::string home = env.home.home();
    WorkspaceServices services = env.services();
    services.volumes = volumes.discovery();
    auto readOnly = volume("/media/someone/Archive", "Archive", 1'000);
    readOnly.isReadOnly = true;
    // Eight volumes go in and two are expected back. The mount at /mnt is dropped while
    // /mnt/nas/share stays, so that folder is ruled out as a mount itself and not as a prefix of
    // others.
    volumes.set({volume("/", "System", 10, true), volume("/home", "Home", 10), volume("/boot/efi", "EFI", 10),
                 volume("/mnt", "Mounts", 10), volume(home, "Own Home", 10), readOnly,
                 volume("/media/someone/USB", "USB", 10), volume("/mnt/nas/share", "Share", 10)});
    auto model = env.makeModel(std::move(services));
    // Waiting for all eight shows that the listing arrived in full, so what is absent below was
    // filtered out and not merely late.
    ASSERT_TRUE(waitUntil([&] { return model->volumes().size() == 8; }));
    std::vector<std::string> mounts;
    for (const auto& target : model->relocateQuickTargetVolumes()) mounts.push_back(target.mountURL);
    EXPECT_EQ(mounts, (std::vector<std::string>{"/media/someone/USB", "/mnt/nas/share"}));
}

TEST(CleanupRelocation, TheChosenVolumeReceivesItsRelocationFolderAndTheChooserAllowsNewFolders) {
    RelocationFixture fixture;
    const std::string folder = fixture.drive + "/KestruneRelocated";
    // Twice: the second time the folder is already there.
    for (int i = 0; i < 2; ++i) {
        std::optional<std::string> prepared;
        // The answer comes through a callback that writes to a local variable by reference, so
        // each turn must wait for it before the variable goes out of scope.
        fixture.model->prepareRelocationFolder(fixture.drive, [&](std::string path) { prepared = path; });
        ASSERT_TRUE(waitUntil([&] { return prepared.has_value(); }));
        EXPECT_EQ(prepared, folder);
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // A mount whose folder cannot be made gives the mount itself.
    const std::string blocked = fixture.env.home.root().path() + "/Blocked";
    fs::create_directories(blocked);
    // A regular file under the folder's name makes its creation fail, even for a user with full
    // rights.
    std::ofstream(blocked + "/KestruneRelocated") << "a file";
    std::optional<std::string> prepared;
    fixture.model->prepareRelocationFolder(blocked, [&](std::string path) { prepared = path; });
    ASSERT_TRUE(waitUntil([&] { return prepared.has_value(); }));
    EXPECT_EQ(prepared, blocked);

    fixture.chosenFolder = fixture.drive;
    // The chooser's answer is returned as it is: the relocation folder is added only by
    // prepareRelocationFolder.
    EXPECT_EQ(fixture.model->chooseRelocationDestination(), fixture.drive);
    ASSERT_EQ(fixture.chooserRequests.size(), 1u);
    EXPECT_EQ(fixture.chooserRequests[0].prompt, "Select Destination");
    EXPECT_TRUE(fixture.chooserRequests[0].canCreateFolders);
}

// A start that finds a relocation cut short: whether the start's scan ended
// before the recovery or read the disk before it and ended after, the tree
// shows what the recovery left, with the figures a new scan gives, and never
// the set-aside original it removed or put back.
TEST(CleanupRelocation, TheTreeFollowsWhatTheStartsRecoveryLeft) {
    // The two orders differ in which side finds the other's result: either a finished tree has to
    // be corrected, or a scan that ends late brings in a state of the disk that is already out of
    // date.
    enum class Order { scanFirst, scanAcrossRecovery };
    struct Case {
        const char* name;
        bool swapped; ///< cut short after the swap (finished), else with the original set aside (rolled back)
        Order order;
    };
    for (const Case& c : {Case{"finished, scanned before", true, Order::scanFirst},
                          Case{"finished, scan across the recovery", true, Order::scanAcrossRecovery},
                          Case{"rolled back, scanned before", false, Order::scanFirst},
                          Case{"rolled back, scan across the recovery", false, Order::scanAcrossRecovery}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own gate, shared with the scan function, which reads the disk with the
        // real scanner and then waits at the gate before it returns the tree.
        auto gate = std::make_shared<CallGate>();
        ScannedFixture fixture({}, scanEndingAt(gate));
        // "projects/photos" relocated to a drive outside the tree, cut short
        // with the original under its hidden name beside the item.
        fixture.write("projects/photos/a.jpg", 400'000);
        // Together with a.jpg this makes 600'000 bytes, the size given in the journal record
        // below.
        fixture.write("projects/photos/raw/c.dng", 200'000);
        fixture.write("projects/notes.txt", 1'000);
        const std::string photos = fixture.path("projects/photos");
        const std::string setAside = fixture.path("projects/.kestrune_orig_4885EA33");
        const std::string drive = fixture.env.home.root().path() + "/Backup";
        fs::create_directories(drive);
        // The copy is complete before the original is renamed, so either outcome finds intact
        // data: the target when finishing, the set-aside original when rolling back.
        fs::copy(photos, drive + "/photos", fs::copy_options::recursive);
        fs::rename(photos, setAside);
        // With the link in place the recovery has only to finish. Without it nothing exists at the
        // original path, and the original must return there.
        if (c.swapped) fs::create_symlink(drive + "/photos", photos);
        (void)RelocationJournal::begin(RelocationJournal::Relocation{
            photos, drive + "/.kestrune_reloc_4885EA33", drive + "/photos", setAside, true, 600'000,
            RelocationJournal::deviceOf(drive), std::nullopt, fileIdentityAt(setAside), fileIdentityAt(drive + "/photos")});

        if (c.order == Order::scanFirst) {
            gate->releaseAll();
            fixture.scan();
            // Makes sure the scan really saw the set-aside original, so that its absence later is
            // the work of the recovery.
            ASSERT_TRUE(fixture.model->arena()->nodeIDForPath(setAside));
            fixture.model->finishInterruptedRelocations();
        } else {
            // The scan reads the disk, the recovery runs to its end, then the scan ends.
            gate->gate();
            fixture.model->startScan(fixture.root);
            ASSERT_TRUE(gate->waitForCalls(1));
            fixture.model->finishInterruptedRelocations();
            // The banner appears while the scan is still held at the gate, which proves that the
            // recovery ended first. Only then may the scan deliver its outdated tree.
            ASSERT_TRUE(fixture.settled([&] { return fixture.model->alertBannerMessage().has_value(); }));
            gate->releaseAll();
        }
        const std::string outcome = c.swapped ? "Finished" : "Rolled back";
        // The tree can still be null when the scan was held. Comparing rfind at position 0 with 0
        // tests that the banner begins with the expected outcome.
        ASSERT_TRUE(fixture.settled([&] {
            const auto tree = fixture.model->arena();
            return tree && !fixture.model->isScanning() && !tree->nodeIDForPath(setAside) &&
                   fixture.model->alertBannerMessage().value_or("").rfind(outcome, 0) == 0;
        })) << fixture.model->alertBannerMessage().value_or("");
        EXPECT_EQ(fs::is_symlink(photos), c.swapped);
        EXPECT_FALSE(fs::exists(fs::symlink_status(setAside)));

        const auto tree = fixture.model->arena();
        // A new scan of the settled disk serves as the reference, so no figure has to be written
        // out for each of the four cases.
        const auto fresh = BulkDuviScanner().scan(fixture.root, WorkspaceViewModel::scanOptions(false, 2));
        for (const std::string& item : {fixture.root, photos}) {
            SCOPED_TRACE(item);
            const auto id = tree->nodeIDForPath(item);
            const auto freshID = fresh->nodeIDForPath(item);
            ASSERT_TRUE(id && freshID);
            // Logical size is compared for the item itself too, so a link leaf must carry the
            // figure a scan gives it.
            EXPECT_EQ(tree->node(*id).logicalSize, fresh->node(*freshID).logicalSize);
            EXPECT_EQ(tree->node(*id).descendantFileCount, fresh->node(*freshID).descendantFileCount);
            EXPECT_EQ(tree->node(*id).descendantDirCount, fresh->node(*freshID).descendantDirCount);
            EXPECT_EQ(tree->node(*id).flags.contains(NodeFlags::isSymlink),
                      fresh->node(*freshID).flags.contains(NodeFlags::isSymlink));
        }
        // The summary is checked apart from the root node, as its totals could stay behind when
        // only the nodes are corrected.
        EXPECT_EQ(tree->summary().totalLogicalBytes, fresh->summary().totalLogicalBytes);
        EXPECT_EQ(tree->summary().totalFiles, fresh->summary().totalFiles);
    }
}
