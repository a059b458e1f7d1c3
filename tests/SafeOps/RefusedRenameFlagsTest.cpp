// Moves that must not replace anything, run where renameat2 refuses every
// flag with EINVAL (NFS, 9p, most FUSE file systems): the Trash, journals,
// a store set aside and a relocation go on through the fallback, and a file
// saved over the item while it moves is never lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BindfsMount.h"
#include "Platform/AtomicFile.h"
#include "PrivateMount.h"
#include "RefusedRenameFlags.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/FreedesktopTrash.h"
#include "SafeOps/LockedJournal.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/StoreLoadState.h"
#include "TestSupport.h"
#include "TracedChild.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

using FileTransfer::existsNoFollow;

bool isLink(const std::string& path) { return std::filesystem::is_symlink(path); }

/// The work's text, or a failure of the test when the child could not run it.
std::string refusingRenameFlags(const std::function<std::string()>& work, const std::vector<test::RefusedCall>& refused = {}) {
    const auto output = test::runRefusingRenameFlags(work, refused);
    EXPECT_TRUE(output) << "the child under the seccomp filter did not finish";
    return output.value_or("");
}

/// "moved to <path>" or "failed: <error>".
std::string trashed(const std::string& path) {
    std::string error;
    const auto item = FreedesktopTrash::trashItem(path, error);
    return item ? "moved to " + item->trashedPath : "failed: " + error;
}

/// Makes a file or a folder holding one file at `path`.
void makeItem(const test::TempDir& dir, const std::string& relative, bool folder) {
    dir.writeFile(folder ? relative + "/inner.txt" : relative, "bytes of " + relative);
}

std::string itemBytes(const std::string& path, bool folder) { return AtomicFile::readAll(folder ? path + "/inner.txt" : path); }

std::optional<std::string> bytesAt(const std::string& path) {
    if (!existsNoFollow(path)) return std::nullopt;
    return AtomicFile::readAll(path);
}

/// What an editor or a sync client does on saving: a new file renamed over the old.
void saveOver(const std::string& path, const std::string& bytes) {
    const std::string partial = path + ".saving";
    AtomicFile::write(partial, bytes);
    ASSERT_EQ(::rename(partial.c_str(), path.c_str()), 0);
}

/// The calls a move's fallback makes, its looks included, so that a test can
/// step in between any two of them.
std::vector<long> moveCalls() {
    std::vector<long> calls{SYS_renameat2, SYS_linkat, SYS_unlinkat, SYS_statx};
#ifdef SYS_newfstatat
    calls.push_back(SYS_newfstatat);
#endif
#ifdef SYS_renameat
    calls.push_back(SYS_renameat);
#endif
#ifdef SYS_rename
    calls.insert(calls.end(), {SYS_rename, SYS_link, SYS_unlink, SYS_lstat});
#endif
    return calls;
}

/// Runs `work` in a traced child whose renameat2 refuses every flag (ENOSYS,
/// as where the kernel or file system has none). `afterRefusal` is asked,
/// while the child waits, at each of its calls after the first refusal.
test::TracedRun tracedRefusingRenameFlags(const std::function<std::string()>& work,
                                          const std::function<void(const test::TracedStep&)>& afterRefusal) {
    bool refused = false;
    return test::runTraced(
        work,
        [&](const test::TracedStep& step) {
            if (step.call == SYS_renameat2 && step.arguments[4] != 0) {
                refused = true;
                return test::StepDecision::refuse;
            }
            if (refused) afterRefusal(step);
            return test::StepDecision::proceed;
        },
        moveCalls());
}

bool isLinkCall(long call) {
#ifdef SYS_link
    if (call == SYS_link) return true;
#endif
    return call == SYS_linkat;
}

} // namespace

TEST(RefusedRenameFlags, FilesAndFoldersGoToTheTrashAndATakenNameIsNeverReplaced) {
    struct Case {
        const char* name;
        bool folder;
        bool nameTaken; ///< the Trash already holds an item of that name (without a record)
        const char* trashedName;
    };
    const Case cases[] = {
        {"report.txt", false, false, "report.txt"},
        {"Photos", true, false, "Photos"},
        {"report.txt", false, true, "report 2.txt"},
        {"Photos", true, true, "Photos 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.nameTaken ? ", name taken" : ""));
        test::IsolatedHome home;
        const std::string trash = home.dataHome() + "/Trash";
        const std::string item = home.root() / (std::string("home/work/") + c.name);
        makeItem(home.root(), std::string("home/work/") + c.name, c.folder);
        const std::string stray = trash + "/files/" + c.name;
        if (c.nameTaken) {
            AtomicFile::createDirectories(trash + "/files", 0700);
            AtomicFile::write(stray, "someone else's");
        }

        const std::string expected = trash + "/files/" + c.trashedName;
        EXPECT_EQ(refusingRenameFlags([&] { return trashed(item); }), "moved to " + expected);
        EXPECT_FALSE(existsNoFollow(item));
        EXPECT_EQ(itemBytes(expected, c.folder), std::string("bytes of home/work/") + c.name);
        EXPECT_TRUE(existsNoFollow(trash + "/info/" + c.trashedName + ".trashinfo"));
        if (c.nameTaken) {
            EXPECT_EQ(AtomicFile::readAll(stray), "someone else's");
            EXPECT_FALSE(existsNoFollow(trash + "/info/" + std::string(c.name) + ".trashinfo"));
        }
    }
}

// What a disk can hold goes to the Trash as itself through the fallback: a
// link is linked as a link (never the file or device it names), a FIFO is
// never opened, and a folder too deep for one path is reached through its
// open parent.
TEST(RefusedRenameFlags, LinksFifosAndDeepItemsGoToTheTrashAsThemselves) {
    test::IsolatedHome home;
    const std::string work = home.root() / "home/work";
    std::filesystem::create_directories(work);
    // Made and reached one folder at a time: the whole path is longer than a path may be.
    std::string deep = work;
    UniqueFD parent(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string step(200, 'd');
    while (parent && deep.size() <= 4200) {
        ::mkdirat(parent.get(), step.c_str(), 0700);
        parent = UniqueFD(::openat(parent.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        deep += "/" + step;
    }
    ASSERT_TRUE(parent);
    {
        const UniqueFD file(::openat(parent.get(), "deep.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file && ::write(file.get(), "deep bytes", 10) == 10);
    }
    ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", work + "/zero");
    std::filesystem::create_symlink("loop", work + "/loop");

    const std::string files = home.dataHome() + "/Trash/files/";
    std::string out = refusingRenameFlags([&] {
        std::string text;
        for (const char* name : {"pipe", "zero", "loop"}) text += trashed(work + "/" + name) + "\n";
        std::string error;
        const auto item = FreedesktopTrash::trashItemAt(parent.get(), deep, "deep.txt", error);
        return text + (item ? "moved to " + item->trashedPath : "failed: " + error);
    });
    EXPECT_EQ(out, "moved to " + files + "pipe\nmoved to " + files + "zero\nmoved to " + files + "loop\nmoved to " +
                       files + "deep.txt");
    for (const char* name : {"pipe", "zero", "loop"}) EXPECT_FALSE(existsNoFollow(work + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(files + "pipe")));
    EXPECT_EQ(std::filesystem::read_symlink(files + "zero"), "/dev/zero");
    EXPECT_EQ(std::filesystem::read_symlink(files + "loop"), "loop");
    EXPECT_EQ(AtomicFile::readAll(files + "deep.txt"), "deep bytes");
}

// Needs root and /dev/fuse (a bindfs mount, which refuses the flag itself);
// skips without them.
TEST(RefusedRenameFlags, FilesAndFoldersGoToTheTrashOfABindfsMount) {
    test::IsolatedHome home;
    const std::string share = home.root().makeDir("share");
    const test::BindfsMount mount(home.root().makeDir("backing"), share);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string trash = share + "/.Trash-" + std::to_string(::getuid());
    for (const bool folder : {false, true}) {
        const std::string name = folder ? "Folder" : "file.txt";
        makeItem(home.root(), "share/" + name, folder);
        EXPECT_EQ(trashed(share + "/" + name), "moved to " + trash + "/files/" + name);
        EXPECT_EQ(itemBytes(trash + "/files/" + name, folder), "bytes of share/" + name);
        EXPECT_EQ(AtomicFile::readAll(trash + "/info/" + name + ".trashinfo").rfind("[Trash Info]\nPath=" + name + "\n", 0), 0u);
        EXPECT_FALSE(existsNoFollow(share + "/" + name));
    }
}

// Needs root (a private tmpfs volume); skips without it.
TEST(RefusedRenameFlags, AVolumeThatCannotTakeTheItemKeepsNoTrashTheAttemptMade) {
    struct Case {
        bool folder;
        bool filesThereBefore; ///< the volume's Trash and its files folder were made earlier
    };
    const Case cases[] = {{false, false}, {true, false}, {false, true}};
    // Even the fallback fails: no link and no plain rename.
    const std::vector<test::RefusedCall> noFallback{
        {SYS_linkat, EPERM}, {SYS_link, EPERM}, {SYS_renameat, EPERM}, {SYS_rename, EPERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? "folder" : "file") + (c.filesThereBefore ? ", Trash there before" : ""));
        test::IsolatedHome home;
        const std::string volume = home.root().makeDir("volume");
        const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=1m");
        if (!tmpfs.ok()) {
            GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
        }
        const std::string topTrash = volume + "/.Trash-" + std::to_string(::getuid());
        if (c.filesThereBefore) {
            ASSERT_EQ(test::runShell("mkdir -p -m 700 '" + topTrash + "/files'"), 0);
        }
        makeItem(home.root(), "volume/item", c.folder);

        EXPECT_EQ(refusingRenameFlags([&] { return trashed(volume + "/item"); }, noFallback),
                  "failed: Operation not permitted");
        EXPECT_EQ(itemBytes(volume + "/item", c.folder), "bytes of volume/item");
        // What was there before stays; what the attempt made is gone, so the
        // volume does not seem to take Trash.
        EXPECT_EQ(existsNoFollow(topTrash), c.filesThereBefore);
        EXPECT_EQ(existsNoFollow(topTrash + "/files"), c.filesThereBefore);
        EXPECT_FALSE(existsNoFollow(topTrash + "/info"));
    }
}

TEST(RefusedRenameFlags, AJournalIsBegunWholeAndSetAsideWithoutReplacingAnother) {
    for (const bool asideNameTaken : {false, true}) {
        SCOPED_TRACE(asideNameTaken ? "aside name taken" : "aside name free");
        test::TempDir dir;
        const std::string folder = dir / "journals";
        const std::string text = "{\"what\":\"a journal\"}";
        const std::string path = refusingRenameFlags([&]() -> std::string {
            std::string begun;
            {
                const LockedJournal::Lease lease = LockedJournal::begin(folder, text, "test journal");
                begun = lease.path();
                if (AtomicFile::readAll(begun) != text) return "half written: " + begun;
            } // the lease goes unfinished: the journal stays, unlocked
            if (asideNameTaken) AtomicFile::write(begun + ".damaged", "an earlier one");
            LockedJournal::ErrorList errors;
            LockedJournal::takeInterrupted(
                folder, [](const std::string&) { return LockedJournal::Taken::setAside; }, "damaged", errors);
            return begun;
        });
        ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        if (asideNameTaken) {
            EXPECT_EQ(AtomicFile::readAll(path), text);
            EXPECT_EQ(AtomicFile::readAll(path + ".damaged"), "an earlier one");
        } else {
            EXPECT_EQ(AtomicFile::readAll(path + ".damaged"), text);
            EXPECT_FALSE(existsNoFollow(path));
        }
        // No partial journal and no second name of it is left.
        EXPECT_EQ(test::entriesStartingWith(folder, "").size(), asideNameTaken ? 2u : 1u);
    }
}

TEST(RefusedRenameFlags, AStoreThatCannotBeReadIsSetAside) {
    test::TempDir dir;
    const std::string store = dir.writeFile("store.json", "{damaged");
    const std::string aside = refusingRenameFlags([&] {
        const StoreLoadState state = StoreFiles::moveAside(store, "it is not JSON");
        return state.status == StoreLoadState::Status::movedAside ? state.asidePath : state.description();
    });
    EXPECT_EQ(aside.rfind(store + ".unreadable-", 0), 0u) << aside;
    EXPECT_EQ(AtomicFile::readAll(aside), "{damaged");
    EXPECT_FALSE(existsNoFollow(store));
}

TEST(RefusedRenameFlags, AnItemIsRelocatedAndRestored) {
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::IsolatedHome home;
        const std::string source = home.root() / "work/Item";
        makeItem(home.root(), "work/Item", folder);
        const std::string destination = home.root().makeDir("drive");

        EXPECT_EQ(refusingRenameFlags([&]() -> std::string {
                      const auto relocated = ops::relocateWithSymlink(source, destination, false);
                      if (!isLink(source) || !relocated.isComplete()) return "not relocated";
                      const std::string moved = itemBytes(destination + "/Item", folder);
                      if (!ops::restoreRelocatedSymlink(relocated.record, false).isComplete()) return "not restored";
                      return moved;
                  }),
                  "bytes of work/Item");
        EXPECT_FALSE(isLink(source));
        EXPECT_EQ(itemBytes(source, folder), "bytes of work/Item");
        EXPECT_EQ(test::entriesStartingWith(destination, ""), std::vector<std::string>{});
        EXPECT_EQ(test::entriesStartingWith(home.root() / "work", ""), std::vector<std::string>{source});
    }
}

// A file saved over the item (a new file renamed over its name) right before
// or right after the move's link under the new name: the old name holds the
// save, which stays there alone, and nothing moves. An unlink of the old name
// answering "not found" (a share that carried out the first try of a repeated
// request) leaves the item under its new name.
TEST(RefusedRenameFlags, AMoveLosesNeitherASaveOverItsOldNameNorAnItemWhoseOldNameIsAlreadyGone) {
    if (!test::canRefuseSystemCalls()) GTEST_SKIP() << "refusing a system call is built for x86-64 only";
    enum class When { beforeLink, afterLink, atUnlink };
    struct Case {
        const char* name;
        When when; ///< a save over the old name, or at the unlink its removal
        const char* atOldName;
        const char* atNewName;
    };
    const Case cases[] = {
        {"saved over right before the link", When::beforeLink, "saved bytes", nullptr},
        {"saved over right after the link", When::afterLink, "saved bytes", nullptr},
        {"old name already gone at its unlink", When::atUnlink, nullptr, "old bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string from = dir.writeFile("draft.txt", "old bytes");
        const std::string to = dir / "final.txt";
        bool linked = false, done = false;
        const auto run = tracedRefusingRenameFlags(
            [&] {
                FileTransfer::moveItem(from, to);
                return std::string("moved");
            },
            [&](const test::TracedStep& step) {
                if (done) return;
                const bool now = c.when == When::beforeLink ? isLinkCall(step.call)
                                 : c.when == When::afterLink ? linked
                                                             : linked && step.call == SYS_unlinkat;
                linked = linked || isLinkCall(step.call);
                if (!now) return;
                if (c.when == When::atUnlink) {
                    ASSERT_EQ(::unlink(from.c_str()), 0);
                } else {
                    saveOver(from, "saved bytes");
                }
                done = true;
            });
        if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
        ASSERT_TRUE(done);
        EXPECT_EQ(run.output, c.when != When::atUnlink
                                  ? "Cannot move " + from + " to " + to +
                                        ": another file took its place while it was being moved, and was left there: "
                                        "Resource temporarily unavailable"
                                  : "moved");
        EXPECT_EQ(bytesAt(from), c.atOldName ? std::optional<std::string>(c.atOldName) : std::nullopt);
        EXPECT_EQ(bytesAt(to), c.atNewName ? std::optional<std::string>(c.atNewName) : std::nullopt);
    }
}

// A file saved over the item at any moment of its move to the Trash is in a
// file afterwards: under the item's name, with the Trash refusing it, or in
// the Trash in the item's place. Nothing is moved without its record.
TEST(RefusedRenameFlags, ASaveOverAnItemAtAnyMomentOfItsMoveToTheTrashIsNeverLost) {
    if (!test::canRefuseSystemCalls()) GTEST_SKIP() << "refusing a system call is built for x86-64 only";
    bool refusedOnce = false;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("saved before call " + std::to_string(k) + " after the refusal");
        test::IsolatedHome home;
        const std::string item = home.root().writeFile("home/work/report.txt", "old bytes");
        const std::string trash = home.dataHome() + "/Trash";
        int calls = 0;
        const auto run = tracedRefusingRenameFlags([&] { return trashed(item); },
                                                   [&](const test::TracedStep&) {
                                                       if (++calls == k) saveOver(item, "saved bytes");
                                                   });
        if (!run.traced) GTEST_SKIP() << "this system does not permit ptrace";
        if (calls < k) break; // the move ended before it: every moment was tried

        std::vector<std::string> holders;
        if (existsNoFollow(item) && AtomicFile::readAll(item) == "saved bytes") holders.push_back(item);
        const auto inTrash = test::entriesStartingWith(trash + "/files", "");
        for (const auto& path : inTrash)
            if (AtomicFile::readAll(path) == "saved bytes") holders.push_back(path);
        EXPECT_EQ(holders.size(), 1u) << run.output;
        EXPECT_EQ(test::entriesStartingWith(trash + "/info", "").size(), inTrash.size());
        if (run.output.rfind("failed: ", 0) == 0) {
            EXPECT_EQ(run.output, "failed: another file took its place while it was being moved, and was left there");
            EXPECT_TRUE(inTrash.empty());
            refusedOnce = true;
        } else {
            EXPECT_EQ(run.output, "moved to " + trash + "/files/report.txt");
        }
    }
    // A save came between the move's look at the item and the move itself.
    EXPECT_TRUE(refusedOnce);
}
