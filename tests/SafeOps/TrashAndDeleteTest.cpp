/*
 * Drives the batch move to the Trash and the permanent delete against real files, links and
 * mounts, then compares the returned result with what is left on disk. Most tests build files
 * below a fixture's work folder, run one batch and read the source paths and the Trash again, so a
 * result that claims more than happened is noticed. Some put a change between the check and the
 * act: by validating first and acting later, by a hook called during the act, or by a second
 * thread that keeps renaming. Tests that need mounts or immutable files skip themselves, or leave
 * out that one case, where the system does not permit them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "ErrorText.h"
#include "Platform/AtomicFile.h"
#include "PrivateMount.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FindingPremise.h"
#include "SafeOps/PartialBatchResult.h"
#include "ScopedPremiseHook.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

// Looks at the name itself with lstat, so a link counts as present even when its target is
// missing. Failure of any kind, not just a missing name, gives false.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Writes `content` at `path` (its folders made), replacing what is there.
void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // before a caller sets the file's date or reads its size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets the access and modification times alike, with zero nanoseconds, and on a link changes the
// link rather than its target. The ASSERT leaves only this helper when it fails; the calling test
// records the failure and goes on.
void setModTime(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives each test its own home, protection list and work folder. `home` has to stay the first
// member: the others are initialised from it in the order of declaration. Paths written as
// "home/work/..." through `home.root()` and paths built from `work` name the same files, and the
// tests mix the two forms.
class TrashAndDeleteTest : public ::testing::Test {
protected:
    test::IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    std::string trash = home.dataHome() + "/Trash";
    // Also creates the folder, so tests can make links and subfolders in it at once.
    std::string work = home.root().makeDir("home/work");
};

} // namespace

// Two of the three items share the name report.txt but come from different folders, so the second
// needs a new name in the Trash, and its record has to carry that new name while still pointing to
// the old path.
TEST_F(TrashAndDeleteTest, TrashesIntoTheHomeTrashWithARecord) {
    const std::string a = home.root().writeFile("home/work/report.txt", "1");
    const std::string b = home.root().writeFile("home/work/sub dir/report.txt", "2");
    home.root().writeFile("home/work/folder/inner.txt", "3");

    const auto result = ops::moveToTrashWithPartialResult({a, b, work + "/folder"}, store);
    EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{a, b, work + "/folder"}));
    EXPECT_FALSE(result.failedError);
    EXPECT_FALSE(exists(a) || exists(b) || exists(work + "/folder"));

    EXPECT_EQ(AtomicFile::readAll(trash + "/files/report.txt"), "1");
    // The name report.txt is taken by the first item, so the number goes in before the extension:
    // "report 2.txt". The record has the same stem plus ".trashinfo"; the two belong together by
    // name alone.
    EXPECT_EQ(AtomicFile::readAll(trash + "/files/report 2.txt"), "2");
    EXPECT_EQ(AtomicFile::readAll(trash + "/files/folder/inner.txt"), "3");
    const std::string info = AtomicFile::readAll(trash + "/info/report 2.txt.trashinfo");
    // rfind with a start position of 0 can match only at the very beginning, so this is a test for
    // a prefix. The space in "sub dir" is stored as %20 while the slashes stay as they are.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + work + "/sub%20dir/report.txt\nDeletionDate=", 0), 0u) << info;
    // The date depends on the clock, so only its length is checked: YYYY-MM-DDThh:mm:ss takes 19
    // characters and the closing line feed makes 20.
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + work + "/sub%20dir/report.txt\nDeletionDate=").size() + 20);

    // An empty batch is no error; it gives the same result as one built from nothing.
    EXPECT_EQ(ops::moveToTrashWithPartialResult({}, store), ops::PartialBatchResult{});
}

// The protected item stands last, behind two acceptable ones. If items were checked one by one as
// they are moved, `a` and `b` would be gone by the time the refusal came.
TEST_F(TrashAndDeleteTest, AProtectedItemAnywhereRefusesTheWholeBatch) {
    const std::string a = home.root().writeFile("home/work/a", "a");
    const std::string b = home.root().writeFile("home/work/b", "b");
    const std::string sacred = home.root().writeFile("home/work/Taxes/2023.pdf", "t");
    // The folder is protected, not the file in it, so the refusal below has to find the protected
    // parent of the path and report both.
    ASSERT_TRUE(store.add(work + "/Taxes"));

    // A refused batch throws and gives no partial result at all, unlike an item that fails during
    // the work, which is recorded in the result. FAIL catches the case where the call returns.
    try {
        ops::moveToTrashWithPartialResult({a, b, sacred}, store);
        FAIL() << "not refused";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::userProtectedPath);
        EXPECT_EQ(error.path(), sacred);
        EXPECT_EQ(error.protectedRoot(), work + "/Taxes");
    }
    EXPECT_THROW(ops::permanentlyDeleteWithPartialResult({a, work}, store), SafeFileError); // contains Taxes
    // The test added no protection for this path to the store, so the refusal does not depend on
    // the user's own list.
    EXPECT_THROW(ops::permanentlyDelete({a, "/usr/bin/true"}, store), SafeFileError);
    EXPECT_TRUE(exists(a) && exists(b) && exists(sacred));
    // Not even the Trash's own folder was made, so the check comes before any preparation for the
    // move.
    EXPECT_FALSE(exists(trash + "/files"));
}

TEST_F(TrashAndDeleteTest, ItemsInsideAnotherTargetGoWithItAndSucceedWithIt) {
    // The first pass removes all its files, which is why they are written anew inside the loop.
    // Moving to the Trash comes first, and the record count after the loop relies on the delete
    // adding none.
    for (const auto action : {ops::BatchAction::moveToTrash, ops::BatchAction::permanentDelete}) {
        SCOPED_TRACE(action == ops::BatchAction::moveToTrash ? "trash" : "delete");
        const std::string file = home.root().writeFile("home/work/folder/sub/file.txt", "f");
        const std::string folder = work + "/folder";
        const std::string sub = folder + "/sub";
        const std::string loose = home.root().writeFile("home/work/loose.txt", "l");
        // The held items come first and last, the folder and a repeat of the loose file between.
        const std::vector<std::string> targets{file, folder, loose, sub, loose};
        const auto result = action == ops::BatchAction::moveToTrash
                                ? ops::moveToTrashWithPartialResult(targets, store)
                                : ops::permanentlyDeleteWithPartialResult(targets, store);
        // The result repeats the targets as they were given, five entries in the same order with
        // the loose file twice, although only the folder and the loose file had to be acted on.
        EXPECT_EQ(result.succeededURLs, targets);
        // The streamed message is evaluated only when the expectation fails, and then there is an
        // error text to dereference.
        EXPECT_EQ(result.failedError, std::nullopt) << *result.failedError;
        EXPECT_FALSE(exists(folder) || exists(loose));
    }
    // The folder went to the Trash whole, with its file inside, and once.
    EXPECT_EQ(AtomicFile::readAll(trash + "/files/folder/sub/file.txt"), "f");
    // A separate move of the inner file, of `sub` or of the repeated loose file would have left a
    // further record here.
    EXPECT_EQ(FileTransfer::sortedEntryNames(trash + "/info"),
              (std::vector<std::string>{"folder.trashinfo", "loose.txt.trashinfo"}));

    // A held item goes with its folder's failure too: nothing is reported done.
    const std::string lockedFolder = home.root().makeDir("home/work/locked");
    const std::string inner = home.root().writeFile("home/work/locked/inner.txt", "i");
    // An immutable folder allows no name in it to be added or removed and cannot be removed
    // itself, even by root. The flag therefore comes after inner.txt has been written.
    if (test::runShell("chattr +i '" + lockedFolder + "' 2>/dev/null") != 0) GTEST_SKIP() << "chattr +i is not available here";
    const auto refused = ops::permanentlyDeleteWithPartialResult({inner, lockedFolder}, store);
    // Cleared before the expectations, so that the test's folders can be removed whatever the
    // outcome.
    test::runShell("chattr -i '" + lockedFolder + "'");
    EXPECT_TRUE(refused.succeededURLs.empty());
    // The inner file came first in the batch, yet the error names the locked folder: a held item
    // has no attempt of its own.
    EXPECT_EQ(refused.failedError, "locked: Operation not permitted");
    EXPECT_TRUE(exists(inner));
}

TEST_F(TrashAndDeleteTest, ItemsAlreadyInATrashAreRefusedBeforeAnythingMoves) {
    const std::string first = home.root().writeFile("home/work/first.txt", "1");
    const std::string trashed = home.root().writeFile("home/work/trashed.txt", "t");
    // Puts a file and its record into the home Trash, so that both exist when the two paths below
    // are refused.
    ops::moveToTrash({trashed}, store);
    // "$topdir/.Trash/$uid" is a Trash where ".Trash" is a mount's top folder.
    const test::PrivateMount volume("tmpfs", home.root().makeDir("volume"), "tmpfs", "size=16m");
    // The files on the volume are written only after the mount, since a mount hides what its
    // folder held before. The third entry lies two levels below the Trash's files folder: depth
    // does not matter.
    std::vector<std::string> refused{
        trash + "/files/trashed.txt",
        trash + "/info/trashed.txt.trashinfo",
        home.root().writeFile("volume/.Trash-1000/files/folder/deep.txt", "d"),
    };
    // Without the mount, "volume" is a plain folder and its ".Trash/1000" would not count as a
    // Trash, so this case is added only when the mount succeeded.
    if (volume.ok()) refused.push_back(home.root().writeFile("volume/.Trash/1000/info/x.trashinfo", "i"));
    for (const std::string& item : refused) {
        SCOPED_TRACE(item);
        // The message shows the last path component only: for the record it is
        // 'trashed.txt.trashinfo', not the name of the file it belongs to. `first` is acceptable
        // and stands ahead of the refused item, so its survival shows that nothing moves before
        // the whole batch is checked.
        EXPECT_EQ(test::errorOf([&] { ops::moveToTrashWithPartialResult({first, item}, store); }),
                  "'" + item.substr(item.rfind('/') + 1) +
                      "' is already in the Trash. Restore it from the Trash or empty the Trash instead.");
        EXPECT_TRUE(exists(first) && exists(item));
    }
    // A folder merely named like a Trash, or a numbered one in a ".Trash" that
    // is no mount's top, does not count; deleting from the Trash stays possible.
    for (const std::string& lookalike : {home.root().writeFile("home/work/.Trash-x/files/a.txt", "a"),
                                         home.root().writeFile("home/work/.Trash/1000/files/b.txt", "b")}) {
        EXPECT_FALSE(ops::moveToTrashWithPartialResult({lookalike}, store).failedError) << lookalike;
        EXPECT_FALSE(exists(lookalike));
    }
    // The same path was refused above for a move; only moving into the Trash is barred.
    ops::permanentlyDelete({trash + "/files/trashed.txt"}, store);
    EXPECT_FALSE(exists(trash + "/files/trashed.txt"));
}

// The batch fails at both ends and succeeds in the middle, so it shows which failure is kept and
// that the work goes on after one.
TEST_F(TrashAndDeleteTest, PartialFailuresReportTheFirstAndKeepGoing) {
    const std::string second = home.root().writeFile("home/work/second", "2");
    const auto result =
        ops::permanentlyDeleteWithPartialResult({work + "/missing-1", second, work + "/missing-3"}, store);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{second});
    // The later failure of missing-3 does not replace this text. It consists of the item's name
    // and the system's message.
    EXPECT_EQ(result.failedError, "missing-1: No such file or directory");
    EXPECT_FALSE(exists(second));

    const std::string kept = home.root().writeFile("home/work/kept", "k");
    try {
        // This form throws once the batch is through rather than at the first failure: `kept`
        // comes after the missing item and is still found in the Trash below.
        ops::moveToTrash({work + "/gone", kept}, store);
        FAIL() << "not thrown";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::operationFailed);
        EXPECT_STREQ(error.what(), "No such file or directory"); // the system's text, no file name
    }
    EXPECT_TRUE(exists(trash + "/files/kept"));
}

TEST_F(TrashAndDeleteTest, AnItemThatCannotBeRemovedIsReportedAndTheRestGoOn) {
    const std::string first = home.root().writeFile("home/work/first", "1");
    const std::string folder = home.root().makeDir("home/work/folder");
    const std::string locked = home.root().writeFile("home/work/folder/locked.txt", "locked");
    const std::string last = home.root().writeFile("home/work/last", "3");
    // The flag sits on the file and not on its folder, so the delete can open and list the folder
    // and fails only at the file inside it.
    if (test::runShell("chattr +i '" + locked + "' 2>/dev/null") != 0) GTEST_SKIP() << "chattr +i is not available here";
    const auto deleted = ops::permanentlyDeleteWithPartialResult({first, folder, last}, store);
    // An immutable file cannot be renamed either, so the move fails with the same system error as
    // the delete.
    const auto trashed = ops::moveToTrashWithPartialResult({locked}, store);
    // Both operations have run by now; the flag goes before anything is checked, so a failed
    // expectation cannot leave it set.
    test::runShell("chattr -i '" + locked + "'");

    EXPECT_EQ(deleted.succeededURLs, (std::vector<std::string>{first, last}));
    // The error names the target that was asked for, not the locked.txt inside it that caused the
    // failure.
    EXPECT_EQ(deleted.failedError, "folder: Operation not permitted");
    // `failed` pairs the full path with a whole sentence for the user, while `failedError` is the
    // short text of the first failure.
    EXPECT_EQ(deleted.failed, (std::vector<ops::FailedItem>{{folder, "'folder' could not be deleted: Operation not permitted."}}));
    EXPECT_TRUE(trashed.succeededURLs.empty());
    EXPECT_EQ(trashed.failedError, "Operation not permitted");
    EXPECT_EQ(trashed.failed, (std::vector<ops::FailedItem>{
                                  {locked, "'locked.txt' could not be moved to the Trash: Operation not permitted."}}));
    EXPECT_EQ(AtomicFile::readAll(locked), "locked");
    EXPECT_FALSE(exists(first) || exists(last));
    // A failed move may leave no entry behind in the Trash.
    EXPECT_TRUE(FileTransfer::sortedEntryNames(trash + "/files").empty());
}

// Covers both places where a link can turn up: deep inside a tree that is being removed, and as
// the target itself. In both the link has to go while the folder it leads to keeps its file.
TEST_F(TrashAndDeleteTest, DeleteNeverFollowsALinkOutOfTheTarget) {
    const std::string outside = home.root().writeFile("home/outside/precious.txt", "keep");
    home.root().writeFile("home/work/tree/a/b/c.txt", "x");
    home.root().writeFile("home/work/tree/.hidden", "x");
    ASSERT_EQ(::symlink((home.home() + "/outside").c_str(), (work + "/tree/a/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((home.home() + "/outside").c_str(), (work + "/top-link").c_str()), 0);

    ops::permanentlyDelete({work + "/tree", work + "/top-link"}, store);
    EXPECT_FALSE(exists(work + "/tree"));
    // `exists` does not follow links, so false means that the link itself is gone.
    EXPECT_FALSE(exists(work + "/top-link"));
    EXPECT_EQ(AtomicFile::readAll(outside), "keep");
}

TEST_F(TrashAndDeleteTest, ItemsOnAnotherFileSystemUseThatVolumesTrash) {
    const std::string volume = home.root().makeDir("volume");
    // A tmpfs is a file system of its own, and rename cannot cross from one to another. That is
    // why the item has to end up in a Trash on the same volume, even though the volume's folder
    // lies within the test's root.
    const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=1m");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    const std::string item = home.root().writeFile("volume/photos/a.jpg", "jpg");

    const auto result = ops::moveToTrashWithPartialResult({item}, store);
    EXPECT_FALSE(result.failedError) << *result.failedError;
    const std::string topTrash = volume + "/.Trash-" + std::to_string(::getuid());
    // The Trash folder did not exist before, so the move also had to create it with its
    // subfolders.
    EXPECT_EQ(AtomicFile::readAll(topTrash + "/files/a.jpg"), "jpg");
    // Records in a volume's Trash hold the path relative to the volume.
    EXPECT_EQ(AtomicFile::readAll(topTrash + "/info/a.jpg.trashinfo").rfind("[Trash Info]\nPath=photos/a.jpg\n", 0), 0u);
    EXPECT_FALSE(exists(trash + "/files/a.jpg"));

    // A Trash folder planted by someone else on the volume is never used.
    const std::string second = home.root().writeFile("volume/b.jpg", "b");
    // Moves the good Trash aside to free its name; the folder made next has the expected name but
    // not the expected owner.
    ASSERT_EQ(::rename(topTrash.c_str(), (volume + "/old-trash").c_str()), 0);
    ASSERT_EQ(::mkdir(topTrash.c_str(), 0777), 0);
    // Any owner other than the current user will do, hence the user id plus one.
    ASSERT_EQ(::chown(topTrash.c_str(), ::getuid() + 1, ::getgid()), 0);
    const auto refused = ops::moveToTrashWithPartialResult({second}, store);
    EXPECT_TRUE(refused.succeededURLs.empty());
    EXPECT_EQ(refused.failedError, "Permission denied");
    // The refused item stays where it is and is not sent to another Trash instead.
    EXPECT_TRUE(exists(second));
}

TEST_F(TrashAndDeleteTest, AFolderThatIsOrHoldsAMountIsRefusedBeforeAnythingChanges) {
    // This folder is the source of both mounts below, so a delete that went through either mount
    // would remove this very file.
    const std::string mounted = home.root().writeFile("outside/data/keep.txt", "mounted");
    const std::string first = home.root().writeFile("home/work/first.txt", "1");
    const std::string sibling = home.root().writeFile("home/work/folder/sibling.txt", "s");
    const std::string inner = home.root().makeDir("home/work/folder/inner/mnt");
    const std::string bare = home.root().makeDir("home/work/bare");
    // Bind mounts of the same device: only the mount itself tells them apart.
    const test::PrivateMount innerMount(home.root() / "outside/data", inner, nullptr, nullptr);
    // Here the target itself is the mount; in the other case the mount lies two levels below the
    // target. The messages differ accordingly.
    const test::PrivateMount bareMount(home.root() / "outside/data", bare, nullptr, nullptr);
    if (!innerMount.ok() || !bareMount.ok()) GTEST_SKIP() << "bind mounts need privileges this run does not have";

    // `where` is the middle part of the message, which is the same for both operations; only the
    // words before it change.
    struct Case {
        std::string target;
        std::string where;
    };
    const Case cases[] = {
        {work + "/folder", "'" + work + "/folder' contains the mount point '" + inner + "'"},
        {bare, "'" + bare + "' is a mount point"},
    };
    // `first` is an ordinary file and comes first in each batch, so it would be gone if the search
    // for mounts ran only when an item's turn came.
    for (const auto& c : cases) {
        EXPECT_EQ(test::errorOf([&] { ops::moveToTrashWithPartialResult({first, c.target}, store); }),
                  "Refused to move to the Trash: " + c.where + ". Nothing was changed; unmount it first.");
        EXPECT_EQ(test::errorOf([&] { ops::permanentlyDeleteWithPartialResult({first, c.target}, store); }),
                  "Refused to delete: " + c.where + ". Nothing was changed; unmount it first.");
    }
    EXPECT_EQ(AtomicFile::readAll(first), "1");
    EXPECT_EQ(AtomicFile::readAll(sibling), "s");
    // Reads the same file through the mount and, further down, at its source: the mounts are still
    // in place and their content is untouched.
    EXPECT_EQ(AtomicFile::readAll(inner + "/keep.txt"), "mounted");
    EXPECT_EQ(AtomicFile::readAll(bare + "/keep.txt"), "mounted");
    EXPECT_EQ(AtomicFile::readAll(mounted), "mounted");
    EXPECT_FALSE(exists(trash + "/files"));
}

// O_NOFOLLOW on a single open guards only the last component of a path, so both positions are
// tested: the link as the last component and as one in the middle.
TEST(FolderDescriptor, OpensARealFolderAndRefusesALinkInAnyComponent) {
    test::TempDir dir;
    dir.makeDir("real/inner");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(FolderDescriptor::openWithoutLinks(dir / "real/inner"));
    for (const char* viaLink : {"link", "link/inner"}) {
        // Cleared so that the ELOOP below can only come from this pass, not from the one before.
        errno = 0;
        EXPECT_FALSE(FolderDescriptor::openWithoutLinks(dir / viaLink)) << viaLink;
        EXPECT_EQ(errno, ELOOP) << viaLink;
    }
}

// After the check a folder on the target's path is replaced, by a link to
// another folder or by another folder, each holding an item of the same name:
// the work refuses that item and touches nothing, and goes on with the rest.
TEST_F(TrashAndDeleteTest, AFolderReplacedAfterTheCheckIsNeverActedIn) {
    // `replacement` only labels failures. `byLink` chooses how the folder is replaced, and `error`
    // is the text expected for the item whichever action runs.
    struct Case {
        const char* replacement;
        bool byLink;
        std::string error;
    };
    const Case cases[] = {{"link", true, "item.txt: Too many levels of symbolic links"},
                          {"folder", false, "item.txt: its folder was replaced after the check, so it was left alone"}};
    int index = 0;
    for (const auto& c : cases) {
        for (const auto action : {ops::BatchAction::permanentDelete, ops::BatchAction::moveToTrash}) {
            // Two replacements and two actions make four runs, each in its own folder 0 to 3,
            // since a run leaves its renamed folders behind.
            const std::string base = "home/work/" + std::to_string(index++);
            const std::string item = home.root().writeFile(base + "/checked/sub/item.txt", "checked");
            const std::string decoy = home.root().writeFile(base + "/other/sub/item.txt", "other");
            const std::string unaffected = home.root().writeFile(base + "/unaffected.txt", "u");

            // Splits the operation in two: the batch is checked here and acted on further down,
            // with the replacement in between. The combined calls used elsewhere leave no such gap
            // to a test.
            const ops::ValidatedBatch batch = ops::validateBatch({item, unaffected}, action, store);
            const std::string checked = home.root() / (base + "/checked");
            const std::string other = home.root() / (base + "/other");
            // Renamed, not removed, so that the item that was checked can be found afterwards
            // under "moved" and shown to be untouched.
            ASSERT_EQ(::rename(checked.c_str(), (home.root() / (base + "/moved")).c_str()), 0);
            if (c.byLink) {
                ASSERT_EQ(::symlink(other.c_str(), checked.c_str()), 0);
            } else {
                // There is no link to trip over in this case. Path and names are the same as
                // before, so only the identity of the folder can give the replacement away.
                ASSERT_EQ(::rename(other.c_str(), checked.c_str()), 0);
            }
            const auto result = action == ops::BatchAction::moveToTrash ? ops::moveValidatedToTrash(batch)
                                                                        : ops::permanentlyDeleteValidated(batch);

            // unaffected.txt lies one level above the replaced folder, so its own folder is still
            // the one that was checked.
            EXPECT_EQ(result.succeededURLs, std::vector<std::string>{unaffected}) << c.replacement;
            EXPECT_EQ(result.failedError, c.error) << c.replacement;
            // The old path now leads to the other item in both cases, through the link or through
            // the renamed folder.
            EXPECT_EQ(AtomicFile::readAll(checked + "/sub/item.txt"), "other") << c.replacement;
            EXPECT_EQ(AtomicFile::readAll(home.root() / (base + "/moved/sub/item.txt")), "checked") << c.replacement;
            EXPECT_FALSE(exists(unaffected));
        }
    }
    EXPECT_FALSE(exists(trash + "/files/item.txt"));
}

TEST_F(TrashAndDeleteTest, AVolumeTrashThatIsNotARealFolderOfOursIsRefused) {
    const std::string volume = home.root().makeDir("volume");
    const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=1m");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    const std::string topTrash = volume + "/.Trash-" + std::to_string(::getuid());
    const std::string elsewhere = home.root().makeDir("volume/elsewhere");
    // The other folder holds both subfolders that a Trash needs. A move that followed the link
    // would therefore succeed, and the refusal can only come from the link itself.
    home.root().makeDir("volume/elsewhere/files");
    home.root().makeDir("volume/elsewhere/info");
    const std::string item = home.root().writeFile("volume/a.jpg", "jpg");

    // `plant` expects the Trash's name to be free; the loop clears it before each case.
    struct Case {
        const char* planted;
        std::function<void()> plant;
        std::string error;
    };
    const Case cases[] = {
        {"a link in place of the Trash", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), topTrash.c_str()), 0); },
         "Too many levels of symbolic links"},
        {"a file in place of the Trash", [&] { AtomicFile::write(topTrash, "x"); }, "Not a directory"},
        {"a link in place of files",
         [&] {
             // A real folder of our own with private access, so that the link below it is the only
             // thing wrong.
             ASSERT_EQ(::mkdir(topTrash.c_str(), 0700), 0);
             ASSERT_EQ(::symlink((elsewhere + "/files").c_str(), (topTrash + "/files").c_str()), 0);
         },
         "Too many levels of symbolic links"},
        {"a link in place of info",
         [&] {
             ASSERT_EQ(::mkdir(topTrash.c_str(), 0700), 0);
             ASSERT_EQ(::symlink((elsewhere + "/info").c_str(), (topTrash + "/info").c_str()), 0);
         },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        // Removes what the case before planted. If that is a link, it has to go as a link, or the
        // other folder would lose the subfolders that the next cases need.
        FileTransfer::removeItemQuietly(topTrash);
        c.plant();
        const auto result = ops::moveToTrashWithPartialResult({item}, store);
        EXPECT_TRUE(result.succeededURLs.empty()) << c.planted;
        EXPECT_EQ(result.failedError, c.error) << c.planted;
        // One item serves all cases, which works only because each refusal leaves it in place.
        EXPECT_EQ(AtomicFile::readAll(item), "jpg") << c.planted;
        EXPECT_TRUE(FileTransfer::sortedEntryNames(elsewhere + "/files").empty()) << c.planted;
        EXPECT_TRUE(FileTransfer::sortedEntryNames(elsewhere + "/info").empty()) << c.planted;
    }
}

// Someone swaps the volume's Trash folder with a link to another folder, over
// and over, while items are trashed: a Trash folder is used only as the real
// folder it was checked to be, so nothing ever lands in the other folder.
TEST_F(TrashAndDeleteTest, ATrashFolderSwappedForALinkMeanwhileIsNeverUsed) {
    const std::string volume = home.root().makeDir("volume");
    const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=8m");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    const std::string topTrash = volume + "/.Trash-" + std::to_string(::getuid());
    const std::string elsewhere = home.root().makeDir("volume/elsewhere");
    home.root().makeDir("volume/elsewhere/files");
    home.root().makeDir("volume/elsewhere/info");
    // The real Trash is made in advance: the exchange below needs both names to exist, and the
    // swapping starts before the first move.
    home.root().makeDir("volume/.Trash-" + std::to_string(::getuid()) + "/files");
    home.root().makeDir("volume/.Trash-" + std::to_string(::getuid()) + "/info");
    const std::string decoy = volume + "/decoy";
    ASSERT_EQ(::symlink(elsewhere.c_str(), decoy.c_str()), 0);
    // A swap has to fall inside a move to matter, so many items are moved, one batch each, to give
    // it many chances.
    constexpr int count = 200;
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) items.push_back(home.root().writeFile("volume/items/" + std::to_string(i), "x"));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // The thread uses local variables by reference, so it has to be joined before the test
    // returns. For the same reason no ASSERT may stand between here and the join: it would leave
    // the function with the thread still running.
    std::thread swapper([&] {
        while (!stop) {
            // RENAME_EXCHANGE swaps the two names in one step, so the Trash's name is at no time
            // missing: it is either the real folder or the link. Only successful swaps count,
            // because their number decides the final state.
            if (::renameat2(AT_FDCWD, topTrash.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    int trashed = 0;
    // Each call adds 0 or 1. A move that meets the link may fail, so the total is not fixed in
    // advance; it is compared with the folders below.
    for (const auto& item : items) trashed += static_cast<int>(ops::moveToTrashWithPartialResult({item}, store).succeededURLs.size());
    stop = true;
    swapper.join();
    // After an odd number of swaps, say 3, the link stands at the Trash's name and the real folder
    // at the decoy's. One more exchange puts them back, and without it the counts below would look
    // into the wrong folder.
    if (swaps % 2 != 0) {
        ASSERT_EQ(::renameat2(AT_FDCWD, topTrash.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
    }

    EXPECT_TRUE(FileTransfer::sortedEntryNames(elsewhere + "/files").empty());
    EXPECT_TRUE(FileTransfer::sortedEntryNames(elsewhere + "/info").empty());
    // Together with the next check this accounts for every item: with 150 reported as trashed, 150
    // lie in the Trash and 50 are still in their place, so none is lost or reported wrongly.
    EXPECT_EQ(static_cast<int>(FileTransfer::sortedEntryNames(topTrash + "/files").size()), trashed);
    EXPECT_EQ(static_cast<int>(FileTransfer::sortedEntryNames(volume + "/items").size()), count - trashed);
}

// Items chosen by a finding are checked again right before they go: an empty
// folder, a broken link or an unchanged duplicate that changed on disk since
// the finding stays in place, refused with a sentence naming it, while the
// rest of the batch goes as usual.
TEST_F(TrashAndDeleteTest, EachItemGoesOnlyWhileItsFindingStillHolds) {
    // A fixed date in the past, so a file that has just been written does not match it by chance.
    constexpr std::int64_t foundAt = 1'600'000'000;
    // Counted in nanoseconds since 1970 this is 10^19, more than the 9.22 * 10^18 that a signed
    // 64-bit number holds, so a date converted that way would overflow.
    constexpr std::int64_t farFuture = 10'000'000'000; // in 2286
    // One row is one story: `found` builds the item, `meanwhile` changes it, and `refusal` decides
    // which half of the checks in the loop applies.
    struct Case {
        const char* name;
        FindingPremise premise;
        /// Makes the item as the finding saw it; returns its path.
        std::function<std::string(const std::string& folder)> found;
        /// What happens on disk between the finding and the move.
        std::function<void(const std::string& item)> meanwhile;
        /// The refusal's sentence; empty when the item goes.
        std::string refusal;
    };
    const auto emptyFolder = [](const std::string& folder) { return folder + "/Downloads"; };
    const auto makeEmpty = [&](const std::string& folder) {
        ::mkdir(emptyFolder(folder).c_str(), 0755);
        return emptyFolder(folder);
    };
    // A relative target is resolved from the link's own folder, so the row that makes the target
    // has to write "missing/target" next to the link.
    const auto makeBroken = [](const std::string& folder) {
        ::symlink("missing/target", (folder + "/stale-link").c_str());
        return folder + "/stale-link";
    };
    // Ten bytes and the date `foundAt`, matching the premise unchangedFile(10, foundAt). The date
    // is set after the write, because writing changes it.
    const auto makeCopy = [&](const std::string& folder) {
        const std::string path = folder + "/copy.bin";
        put(path, "0123456789");
        setModTime(path, foundAt);
        return path;
    };
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"empty folder, still empty", FindingPremise::emptyFolder(), makeEmpty, nothing, ""},
        {"empty folder, two files put in it", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) {
             put(item + "/a.pdf", "a");
             put(item + "/b.pdf", "b");
         },
         "'Downloads' is no longer empty: it was not moved to the Trash."},
        {"empty folder, a hidden entry put in it", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) { ::mkdir((item + "/.partial").c_str(), 0755); },
         "'Downloads' is no longer empty: it was not moved to the Trash."},
        // The link is not followed: a link is no folder, whatever it leads to.
        {"empty folder, replaced by a link to an empty folder", FindingPremise::emptyFolder(), makeEmpty,
         [](const std::string& item) {
             ::rmdir(item.c_str());
             ::mkdir((item + "-elsewhere").c_str(), 0755);
             ::symlink((item + "-elsewhere").c_str(), item.c_str());
         },
         "'Downloads' is no longer an empty folder: it was not moved to the Trash."},
        {"broken link, still broken", FindingPremise::brokenLink(), makeBroken, nothing, ""},
        {"broken link, its target made", FindingPremise::brokenLink(), makeBroken,
         [](const std::string& item) { put(item.substr(0, item.rfind('/')) + "/missing/target", "t"); },
         "'stale-link' is no longer a broken link: it was not moved to the Trash."},
        {"broken link, replaced by a file", FindingPremise::brokenLink(), makeBroken,
         [](const std::string& item) {
             ::unlink(item.c_str());
             put(item, "f");
         },
         "'stale-link' is no longer a broken link: it was not moved to the Trash."},
        {"duplicate, unchanged", FindingPremise::unchangedFile(10, foundAt), makeCopy, nothing, ""},
        {"duplicate, grown", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [&](const std::string& item) {
             // Eleven bytes instead of ten, and the next line sets the date back, so that only the
             // size can reveal the change.
             put(item, "0123456789+");
             setModTime(item, foundAt);
         },
         "'copy.bin' changed since it was found: it was not moved to the Trash."},
        {"duplicate, rewritten at the same size", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [&](const std::string& item) { setModTime(item, foundAt + 60); },
         "'copy.bin' changed since it was found: it was not moved to the Trash."},
        {"duplicate, gone", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [](const std::string& item) { ::unlink(item.c_str()); },
         "'copy.bin' could not be checked again (No such file or directory): it was not moved to the Trash."},
        // What a disk can hold is looked at, never opened or followed past the check.
        {"duplicate, replaced by a FIFO", FindingPremise::unchangedFile(10, foundAt), makeCopy,
         [](const std::string& item) {
             ::unlink(item.c_str());
             ::mkfifo(item.c_str(), 0600);
         },
         "'copy.bin' changed since it was found: it was not moved to the Trash."},
        {"duplicate dated past 2262, unchanged", FindingPremise::unchangedFile(10, farFuture), makeCopy,
         [&](const std::string& item) { setModTime(item, farFuture); }, ""},
        {"broken link, now a link loop", FindingPremise::brokenLink(), makeBroken,
         [](const std::string& item) {
             ::unlink(item.c_str());
             ::symlink(item.c_str(), item.c_str());
         },
         ""},
    };
    // Numbers the folders by row, starting at 0. The checks after the loop name case1 and case3,
    // the second and fourth rows, so a row put in before them shifts those paths.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home.root().makeDir("home/work/case" + std::to_string(index++));
        const std::string item = c.found(folder);
        // `index` has already moved on here, so the plain file of case0 is plain1. That does no
        // harm: the names only have to differ between rows.
        const std::string plain = home.root().writeFile("home/work/plain" + std::to_string(index), "p");
        c.meanwhile(item);

        // Only the item has a premise. The plain file has none and goes without a second check,
        // which shows that a refusal does not stop the batch.
        const auto result = ops::moveToTrashWithPartialResult({item, plain}, {{item, c.premise}}, store);
        if (c.refusal.empty()) {
            EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{item, plain}));
            EXPECT_EQ(result.failedError, std::nullopt);
            EXPECT_TRUE(result.refused.empty());
            EXPECT_FALSE(exists(item));
        } else {
            // The item stays as it is now; the plain item in the same batch goes.
            EXPECT_EQ(result.succeededURLs, std::vector<std::string>{plain});
            // A refusal appears twice: as the batch's error text and, with its path, in `refused`.
            EXPECT_EQ(result.failedError, c.refusal);
            EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{item, c.refusal}}));
            // A refused item is still on disk in whatever form it has now, except in the one row
            // that removed it. The std::string makes this a comparison of text, not of pointers.
            EXPECT_EQ(exists(item), c.name != std::string("duplicate, gone"));
        }
        EXPECT_FALSE(exists(plain));
    }
    // Nothing refused reached the Trash: the two files are where they were put.
    EXPECT_TRUE(exists(work + "/case1/Downloads/a.pdf"));
    EXPECT_TRUE(exists(work + "/case1/Downloads/b.pdf"));
    // The link's target is untouched as well: neither the check nor the move went through the
    // link.
    EXPECT_TRUE(exists(work + "/case3/Downloads-elsewhere"));
    // The Trash does hold a folder "Downloads", the one from the first row, but it went there
    // empty.
    EXPECT_FALSE(exists(trash + "/files/Downloads/a.pdf"));
}

TEST_F(TrashAndDeleteTest, APermanentDeleteChecksTheSamePremises) {
    const std::string folder = home.root().makeDir("home/work/Empty");
    const std::string link = work + "/dangling";
    ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
    // The file is there before the batch starts, so the premise of an empty folder is already
    // false at the first check.
    home.root().writeFile("home/work/Empty/new.txt", "n");

    // One premise fails and one holds, in the same batch: the folder is refused and the link after
    // it is still deleted.
    const auto result = ops::permanentlyDeleteWithPartialResult(
        {folder, link}, {{folder, FindingPremise::emptyFolder()}, {link, FindingPremise::brokenLink()}}, store);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{link});
    EXPECT_EQ(result.failedError, std::optional<std::string>("'Empty' is no longer empty: it was not deleted."));
    EXPECT_TRUE(exists(folder + "/new.txt"));
    EXPECT_FALSE(exists(link));
}

// Between a finding's last check and its permanent delete something arrives
// at the item's name: a file saved into the empty folder, a file or a folder
// put in its place. The delete acts only as narrowly as the finding saw the
// item (an empty folder with rmdir, a file or a link with unlink), so it
// refuses, and what arrived stays with all it holds.
TEST_F(TrashAndDeleteTest, APermanentDeleteRemovesNoMoreThanItsFindingSaw) {
    using Step = ops::PremiseStep;
    // `step` and `item` tell the hook when to act, `arrive` is the change it makes, and `arrived`
    // with `bytes` is what has to survive the delete.
    struct Case {
        const char* name;
        const char* item; ///< relative to the case's folder
        /// The premise, made once the case's files stand.
        std::function<FindingPremise(const std::string& folder)> premise;
        Step step; ///< where the item changes: past its last check before the act
        std::function<void(const std::string& item)> arrive;
        std::string refusal;
        /// The file that arrived, relative to the item ("" for the item
        /// itself), and its bytes: both must still be there afterwards.
        std::string arrived;
        std::string bytes;
    };
    // Frees the item's name without destroying what had it, so that something of another kind can
    // be put there.
    const auto moveAside = [](const std::string& item) { ASSERT_EQ(::rename(item.c_str(), (item + ".old").c_str()), 0); };
    // Builds the premise from the files as they are on disk, so both copies have to exist before
    // it is called. The group is shared, so the premise can go on using it after this lambda
    // returns.
    const auto sameFile = [](const std::string& folder) {
        // b.bin rests on a.bin, which holds its bytes.
        const auto group = std::make_shared<std::vector<PremiseCopy>>();
        // The order matters: `group->back()` below is taken as the stamp of the item to delete, so
        // b.bin has to come last.
        for (const char* name : {"a.bin", "b.bin"}) {
            struct stat st {};
            // EXPECT and not ASSERT, because this lambda returns a value and ASSERT works only in
            // functions that return void.
            EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
            group->push_back({folder + "/" + name, FileStamp::of(st)});
        }
        return FindingPremise::redundantCopy(group->back().stamp, group, true);
    };
    const Case cases[] = {
        {"a file saved into the empty folder", "Old", [](const std::string&) { return FindingPremise::emptyFolder(); },
         Step::premiseChecked, [](const std::string& item) { put(item + "/draft.txt", "saved"); },
         "'Old' is no longer empty: it was not deleted.", "draft.txt", "saved"},
        {"a file put in the empty folder's place", "Old", [](const std::string&) { return FindingPremise::emptyFolder(); },
         Step::premiseChecked,
         [&](const std::string& item) {
             moveAside(item);
             put(item, "saved");
         },
         "'Old' is no longer an empty folder: it was not deleted.", "", "saved"},
        {"a folder put in the broken link's place", "stale",
         [](const std::string&) { return FindingPremise::brokenLink(); }, Step::premiseChecked,
         [&](const std::string& item) {
             moveAside(item);
             put(item + "/photo.jpg", "jpg");
         },
         "'stale' is no longer a broken link: it was not deleted.", "photo.jpg", "jpg"},
        {"a folder put at the redundant copy's name once its comparison ended", "b.bin", sameFile,
         Step::keptCopyChecked,
         [&](const std::string& item) {
             moveAside(item);
             put(item + "/photo.jpg", "jpg");
         },
         "'b.bin' changed since it was found: it was not deleted.", "photo.jpg", "jpg"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home.root().makeDir("home/work/narrow" + std::to_string(index++));
        // Each case gets the empty folder, the broken link and the two equal files, and uses only
        // the item it names. They have to stand before the premise is made, since that may read
        // them.
        ASSERT_EQ(::mkdir((folder + "/Old").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("missing", (folder + "/stale").c_str()), 0);
        put(folder + "/a.bin", "same bytes");
        put(folder + "/b.bin", "same bytes");
        const std::string item = folder + "/" + c.item;
        int reached = 0;
        // In place before the delete starts and gone at the end of the loop pass, so one case's
        // change cannot reach the next. Calls for another step or another path are ignored.
        const test::ScopedPremiseHook hook([&](Step step, const std::string& path) {
            if (step != c.step || path != item) return;
            ++reached;
            c.arrive(item);
        });

        const auto result = ops::permanentlyDeleteWithPartialResult({item}, {{item, c.premise(folder)}}, store);
        // Shows that the change took place, and once. Had the step not been reached, the item
        // would have been deleted as usual and the case would have tested nothing.
        EXPECT_EQ(reached, 1);
        EXPECT_EQ(result.refused, (std::vector<ops::RefusedItem>{{item, c.refusal}}));
        EXPECT_TRUE(result.succeededURLs.empty());
        // Reads either the item itself or a file below it, for example "Old/draft.txt", and
        // compares its bytes with those written on arrival.
        EXPECT_EQ(test::fileContent(c.arrived.empty() ? item : item + "/" + c.arrived), c.bytes);
    }
}

// The item's name is shown, not laid out: a line feed in it is written visibly.
TEST_F(TrashAndDeleteTest, TheRefusalShowsTheNameVisibly) {
    const std::string folder = home.root().makeDir("home/work/two\nlines");
    // Breaks the premise on purpose: the name is visible only in a refusal.
    home.root().writeFile("home/work/two\nlines/x", "x");
    const auto result = ops::moveToTrashWithPartialResult({folder}, {{folder, FindingPremise::emptyFolder()}}, store);
    // ASSERT, because the next line reads the first element and there has to be one.
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].reason, "'two<U+000A>lines' is no longer empty: it was not moved to the Trash.");
}

// Two refused items of one name are told apart by as much of their paths as
// differs; a name unique in the batch stays just the name.
TEST_F(TrashAndDeleteTest, ARefusalNamesItsItemApartFromTheBatchsOthers) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    // In the second row, /a/x/sea.jpg and /b/x/sea.jpg agree in their last two components, so both
    // need the whole path, while "…/y/sea.jpg" is enough for the third. Equal paths cannot be told
    // apart and are shown in full. A slash at the end does not count as a component, and a byte
    // that is not valid UTF-8 is written as \xFF.
    const Case cases[] = {
        {{"/p/Photos/2019/sea.jpg", "/p/Photos/2020/sea.jpg", "/p/Photos/beach.png"},
         {"…/2019/sea.jpg", "…/2020/sea.jpg", "beach.png"}},
        {{"/a/x/sea.jpg", "/b/x/sea.jpg", "/b/y/sea.jpg"}, {"/a/x/sea.jpg", "/b/x/sea.jpg", "…/y/sea.jpg"}},
        {{"/a/sea.jpg", "/a/sea.jpg"}, {"/a/sea.jpg", "/a/sea.jpg"}},
        {{"/a/Downloads/", "/a/two\nlines"}, {"Downloads", "two<U+000A>lines"}},
        {{"/a/b\xff/c", "/a/d/c"}, {"…/b\\xFF/c", "…/d/c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ops::distinguishingNames(c.paths), c.names);

    constexpr std::int64_t foundAt = 1'600'000'000;
    // Eleven bytes where the premise below says ten, so the size alone is enough to have both
    // files refused.
    const std::string a = home.root().writeFile("home/work/Photos/2019/sea.jpg", "0123456789+");
    const std::string b = home.root().writeFile("home/work/Photos/2020/sea.jpg", "0123456789+");
    const std::string folder = home.root().makeDir("home/work/Photos/Empty");
    home.root().writeFile("home/work/Photos/Empty/new.txt", "n");
    // The same naming seen through a real batch: the two sea.jpg get their year folder in front,
    // while "Empty" is unique and stays bare. Refusals come in the order of the batch.
    const auto result = ops::permanentlyDeleteWithPartialResult(
        {a, b, folder},
        {{a, FindingPremise::unchangedFile(10, foundAt)},
         {b, FindingPremise::unchangedFile(10, foundAt)},
         {folder, FindingPremise::emptyFolder()}},
        store);
    EXPECT_EQ(result.refused,
              (std::vector<ops::RefusedItem>{{a, "'…/2019/sea.jpg' changed since it was found: it was not deleted."},
                                             {b, "'…/2020/sea.jpg' changed since it was found: it was not deleted."},
                                             {folder, "'Empty' is no longer empty: it was not deleted."}}));
    EXPECT_TRUE(exists(a) && exists(b) && exists(folder + "/new.txt"));
}
