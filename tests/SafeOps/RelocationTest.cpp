/*
 * Moves real temporary folders and files to a destination, leaves a symbolic link in the old
 * place, and brings them back with the record that the relocation returned. A small source tree
 * and an untouched twin let the tests compare contents, links and leftover temporary entries after
 * success, refusal or partial failure. A restore therefore depends on an earlier relocation in the
 * same test, and later steps often rely on a refused call having changed nothing. Further tests
 * cover the choice of a free name, the measuring of a tree and the detection of Ollama processes.
 * Expected messages are largely compared word for word, so rewording one breaks its test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ErrorText.h"
#include "PrivateMount.h"
#include "SafeOps/OllamaStoreGuard.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

namespace {

// lstat looks at the link itself, so a dangling link still counts as a link, while a missing path
// gives false.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Looks at the folder's direct entries only, hidden ones included. grep exits with 1 when nothing
// matches, and "|| true" hides that status, so an empty string means no temporary entry is left.
std::string leftovers(const std::string& folder) {
    return test::captureShell("ls -A '" + folder + "' | grep -E '^\\.kestrune_' || true");
}

/// sha256 of every file below `folder` (a link to it followed), sorted by name.
std::string contentHashes(const std::string& folder) {
    // Names are printed relative to the folder, so the listing taken from the original folder and
    // the one taken later through its link can be compared as plain strings. The null separators
    // keep names with spaces whole.
    return test::captureShell("cd '" + folder + "/' && find . -type f -print0 | sort -z | xargs -0 sha256sum");
}

/// Clears the immutable flag below a folder when the test ends.
struct Unlocker {
    // Tests declare this after the Fixture, so it is destroyed first and the files are deletable
    // again before the temporary home goes away. Being a destructor, it also runs when a failed
    // ASSERT leaves the test early.
    std::string folder;
    ~Unlocker() { test::runShell("chattr -R -f -i '" + folder + "' 2>/dev/null"); }
};

struct Fixture {
    test::IsolatedHome home;
    std::string source, pristine, destination;
    Fixture() {
        const auto& dir = home.root();
        source = dir.makeDir("work/Project");
        dir.writeFile("work/Project/a.txt", "alpha");
        // Together with the five bytes of a.txt this makes 70005 bytes of content, the minimum the
        // round trip expects as moved. The tests with an immutable file rely on the 70000.
        dir.writeFile("work/Project/sub/b.bin", std::string(70000, 'b'));
        ::symlink("a.txt", (source + "/link").c_str());
        pristine = dir / "pristine";
        // The twin lies outside "work", so listings of that folder never see it. It must not exist
        // yet: cp would otherwise place the copy inside it as pristine/Project.
        test::runShell("cp -a '" + source + "' '" + pristine + "'");
        destination = dir.makeDir("drive/KestruneRelocated");
    }
};

} // namespace

TEST(Relocation, RelocateThenRestoreRoundTrip) {
    Fixture f;
    const auto result = ops::relocateWithSymlink(f.source, f.destination, true);
    EXPECT_TRUE(result.isComplete());
    const auto& record = result.record;
    EXPECT_EQ(record.symlinkPath, f.source);
    EXPECT_EQ(record.targetPath, f.destination + "/Project");
    EXPECT_TRUE(record.isDirectory);
    EXPECT_GE(record.bytesMoved, 70005);
    ASSERT_TRUE(isLink(f.source));
    // The trailing slash resolves the link to the relocated folder. An exit status of 0 means that
    // both trees hold the same names and contents.
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "/'"), 0);
    EXPECT_EQ(leftovers(f.home.root() / "work") + leftovers(f.destination), "");

    EXPECT_TRUE(ops::restoreRelocatedSymlink(record, true).isComplete());
    EXPECT_FALSE(isLink(f.source));
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "'"), 0);
    EXPECT_FALSE(test::runShell("test -e '" + record.targetPath + "'") == 0);
    // diff follows links, so it would also accept a plain copy of a.txt under this name. This
    // check proves that the inner link came back as a link.
    EXPECT_TRUE(isLink(f.source + "/link"));
}

TEST(Relocation, FiftyMegabytesToAnotherFileSystem) {
    test::TempDir dir;
    const auto source = dir.makeDir("work/Large");
    for (int i = 0; i < 5; ++i) {
        const auto part = dir.makeDir("work/Large/part" + std::to_string(i));
        // Five parts of 10485760 bytes give 52428800, exactly 50 << 20, so the later minimum holds
        // even without small.txt.
        ASSERT_EQ(test::runShell("head -c 10485760 /dev/urandom > '" + part + "/data.bin'"), 0);
    }
    dir.writeFile("work/Large/small.txt", "small");
    const std::string hashes = contentHashes(source);
    const auto drive = dir.makeDir("drive");
    // Mounted before the relocation, so that the destination is a different file system and a
    // plain rename cannot do the job.
    test::PrivateMount tmpfs("tmpfs", drive, "tmpfs", "size=256m");
    ASSERT_TRUE(tmpfs.ok());

    const auto result = ops::relocateWithSymlink(source, drive, false);
    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(result.record.targetPath, drive + "/Large");
    EXPECT_GE(result.record.bytesMoved, 50 << 20);
    ASSERT_TRUE(isLink(source));
    EXPECT_EQ(test::captureShell("readlink '" + source + "'"), drive + "/Large\n");
    struct stat copy {}, original {};
    ASSERT_EQ(::stat((drive + "/Large/small.txt").c_str(), &copy), 0);
    // The parent folder stands for the original device, because stat on the source would now
    // follow the link to the new drive.
    ASSERT_EQ(::stat((dir / "work").c_str(), &original), 0);
    EXPECT_NE(copy.st_dev, original.st_dev);
    EXPECT_EQ(contentHashes(source), hashes);
    EXPECT_EQ(leftovers(dir / "work") + leftovers(drive), "");
}

TEST(Relocation, ADestinationThatCannotKeepTagsStopsItBeforeAnythingIsRemoved) {
    Fixture f;
    const auto& dir = f.home.root();
    const std::string tagged = f.source + "/sub/b.bin";
    const std::string tags = "2019,receipts";
    // The tag is set after the pristine twin was made. The later diff still matches, since it
    // compares contents and not attributes.
    if (::setxattr(tagged.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder keeps no user attributes";
    const std::string ramDrive = dir.makeDir("ram");
    const test::PrivateMount ramfs("ramfs", ramDrive, "ramfs", nullptr);
    const std::string tmpDrive = dir.makeDir("tmp");
    const test::PrivateMount tmpfs("tmpfs", tmpDrive, "tmpfs", "size=64m");
    // Without mount rights this test is skipped, whereas the other tests that mount something fail
    // on their ASSERT.
    if (!ramfs.ok() || !tmpfs.ok()) GTEST_SKIP() << "mounting needs privileges this run does not have";

    // ramfs refuses every user attribute.
    EXPECT_EQ(errorOf([&] { ops::relocateWithSymlink(f.source, ramDrive, false); }),
              "Relocation stopped: the destination does not keep the extended attribute user.xdg.tags of " + tagged +
                  ". Original files untouched.");
    EXPECT_FALSE(isLink(f.source));
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "'"), 0);
    // The whole listing must be empty, not just free of temporary names: a refused relocation may
    // leave no partial copy on the destination.
    EXPECT_EQ(test::captureShell("ls -A '" + ramDrive + "'"), "");
    EXPECT_EQ(leftovers(dir / "work"), "");

    // Returns "(none)" on failure so that a lost attribute differs from an empty one. The buffer
    // is ample for the 13 bytes of the tag; a value above 256 bytes would also read as "(none)".
    const auto tagsOf = [](const std::string& path) {
        char buffer[256];
        const ssize_t n = ::getxattr(path.c_str(), "user.xdg.tags", buffer, sizeof buffer);
        return n < 0 ? std::string("(none)") : std::string(buffer, static_cast<std::size_t>(n));
    };
    // Uses the same source again, which works only because the refused attempt left it in place
    // with its tag.
    const auto result = ops::relocateWithSymlink(f.source, tmpDrive, false);
    ASSERT_TRUE(result.isComplete());
    EXPECT_EQ(tagsOf(tmpDrive + "/Project/sub/b.bin"), tags);
    ASSERT_TRUE(ops::restoreRelocatedSymlink(result.record, false).isComplete());
    EXPECT_FALSE(isLink(f.source));
    EXPECT_EQ(tagsOf(tagged), tags);
}

TEST(Relocation, FoldersThatAreOrHoldAMountAreRefusedBeforeAnyChange) {
    Fixture f;
    const auto& dir = f.home.root();
    const auto mounted = dir.makeDir("elsewhere");
    dir.writeFile("elsewhere/keep.txt", "mounted content");
    const auto inner = dir.makeDir("work/Held/sub/mnt");
    dir.writeFile("work/Held/a.txt", "alpha");
    const auto held = dir / "work/Held";
    const auto bound = dir.makeDir("work/Bound");
    // Bind mounts of the same device: only the mount table tells them apart.
    test::PrivateMount inside(mounted, inner, nullptr, nullptr);
    test::PrivateMount itself(mounted, bound, nullptr, nullptr);
    ASSERT_TRUE(inside.ok() && itself.ok());

    EXPECT_EQ(errorOf([&] { ops::relocateWithSymlink(held, f.destination, false); }),
              "Refused to relocate: '" + held + "' contains the mount point '" + inner +
                  "'. Nothing was changed; unmount it first.");
    EXPECT_EQ(errorOf([&] { ops::relocateWithSymlink(bound, f.destination, false); }),
              "Refused to relocate: '" + bound + "' is a mount point. Nothing was changed; unmount it first.");
    EXPECT_FALSE(isLink(held) || isLink(bound));
    // Reading through both mount points shows that they are still mounted. The files end without a
    // newline, so cat joins "alpha" and twice "mounted content" directly.
    EXPECT_EQ(test::captureShell("cat '" + held + "/a.txt' '" + inner + "/keep.txt' '" + bound + "/keep.txt'"),
              "alphamounted contentmounted content");
    EXPECT_EQ(test::captureShell("ls -A '" + f.destination + "'"), "");
    EXPECT_EQ(leftovers(dir / "work"), "");

    // A mount that appeared inside the relocated copy stops its restore.
    const auto record = ops::relocateWithSymlink(f.source, f.destination, false).record;
    const auto later = record.targetPath + "/sub/mnt";
    // The mount point is created in the relocated copy only after the move, since a mount present
    // earlier would have stopped the relocation itself.
    ASSERT_EQ(::mkdir(later.c_str(), 0755), 0);
    test::PrivateMount inCopy(mounted, later, nullptr, nullptr);
    ASSERT_TRUE(inCopy.ok());
    EXPECT_EQ(errorOf([&] { ops::restoreRelocatedSymlink(record, false); }),
              "Refused to restore: '" + record.targetPath + "' contains the mount point '" + later +
                  "'. Nothing was changed; unmount it first.");
    EXPECT_TRUE(isLink(f.source));
    EXPECT_EQ(test::captureShell("cat '" + later + "/keep.txt' '" + record.targetPath + "/a.txt'"), "mounted contentalpha");
    EXPECT_EQ(leftovers(dir / "work"), "");
}

TEST(Relocation, AnOriginalThatCannotBeRemovedIsLeftBehindAndNotCountedAsMoved) {
    Fixture f;
    const auto& dir = f.home.root();
    Unlocker unlock{dir.path()};
    // Measured before the move, because afterwards the source path is a link and part of the
    // original is gone.
    const auto full = ops::measureTreeInventory(f.source);
    // An immutable file can be read but not unlinked, not even by root. Copying therefore succeeds
    // and only the removal of the original fails.
    ASSERT_EQ(test::runShell("chattr +i '" + f.source + "/sub/b.bin'"), 0);

    const auto result = ops::relocateWithSymlink(f.source, f.destination, false);
    ASSERT_TRUE(result.leftBehind);
    const auto& left = *result.leftBehind;
    // The original was first renamed to a temporary name beside its old place, which freed the
    // path for the link. What could not be deleted stays under that name.
    EXPECT_EQ(left.path.rfind(dir / "work/.kestrune_orig_", 0), 0u) << left.path;
    EXPECT_GE(left.bytes, 70000);
    EXPECT_NE(left.reason.find("Operation not permitted"), std::string::npos) << left.reason;
    // The stuck file must not count as moved. By logical size the limit is 70005 - 70000 = 5
    // bytes; taking the larger of the two measures leaves room when the physical size is higher.
    EXPECT_LE(result.record.bytesMoved, std::max(full.logicalBytes, full.physicalBytes) - 70000);
    EXPECT_EQ(test::captureShell("cat '" + left.path + "/sub/b.bin'"), std::string(70000, 'b'));
    // The relocation itself stands: link and copy are complete.
    EXPECT_TRUE(isLink(f.source));
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "/'"), 0);
}

TEST(Restore, ARelocatedCopyThatCannotBeRemovedIsLeftBehind) {
    Fixture f;
    Unlocker unlock{f.home.root().path()};
    const auto record = ops::relocateWithSymlink(f.source, f.destination, false).record;
    ASSERT_EQ(test::runShell("chattr +i '" + record.targetPath + "/sub/b.bin'"), 0);

    const auto result = ops::restoreRelocatedSymlink(record, false);
    ASSERT_TRUE(result.leftBehind);
    // Unlike a relocation, which leaves its remains under a temporary name, a restore leaves them
    // at the recorded target path.
    EXPECT_EQ(result.leftBehind->path, record.targetPath);
    EXPECT_GE(result.leftBehind->bytes, 70000);
    EXPECT_NE(result.leftBehind->reason.find("Operation not permitted"), std::string::npos);
    // The restore itself stands despite the remains: the source is a real folder again with its
    // full contents.
    EXPECT_FALSE(isLink(f.source));
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "'"), 0);
    EXPECT_EQ(test::captureShell("cat '" + record.targetPath + "/sub/b.bin'"), std::string(70000, 'b'));
}

TEST(Relocation, RefusalsBeforeAnythingChanges) {
    Fixture f;
    const auto& dir = f.home.root();
    ::symlink((dir / "work").c_str(), (dir / "parentLink").c_str());
    ::symlink(f.source.c_str(), (dir / "projectLink").c_str());
    struct Case {
        std::string source, destination, message;
    };
    // The cases share one fixture, so each refusal must leave the tree usable for the next.
    // parentLink leads to "work", which shows that the destination is compared after links are
    // resolved, not by its spelling.
    const Case cases[] = {
        {f.source, dir / "work", "Choose a different destination folder than the source's current parent directory."},
        {f.source, dir / "parentLink", "Choose a different destination folder than the source's current parent directory."},
        {f.source, f.source + "/sub", "Destination folder cannot be inside the folder being relocated."},
        {dir / "projectLink", f.destination, "Source 'projectLink' is already a symbolic link."},
        {dir / "work/none", f.destination, "Source path does not exist: " + (dir / "work/none")},
        {f.source, dir / "nowhere", "Destination folder does not exist: " + (dir / "nowhere")},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { ops::relocateWithSymlink(c.source, c.destination, false); }), c.message);
    EXPECT_FALSE(isLink(f.source));
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + f.source + "'"), 0);
}

TEST(Relocation, TakenNameGetsANumberAndOpenFilesBlock) {
    Fixture f;
    f.home.root().writeFile("drive/KestruneRelocated/Project", "other");
    const auto file = f.home.root().writeFile("work/notes.txt", "n");
    const auto record = ops::relocateWithSymlink(f.source, f.destination, false).record;
    EXPECT_EQ(record.targetPath, f.destination + "/Project 2");

    // Both outputs are redirected so that the background job does not keep the captured pipe open.
    // The printed PID is that of timeout, which passes the final SIGTERM on to tail; its limit of
    // 5 seconds ends the job even if the test stops early.
    const pid_t holder = std::stoi(test::captureShell("timeout 5 tail -f '" + file + "' >/dev/null 2>&1 & echo $!"));
    // tail opens the file at some moment after the shell returns, so this polls up to 100 times
    // with pauses of 20 ms, about 2 seconds in total.
    for (int i = 0; i < 100 && ops::findOpenFiles(file, true, 1).empty(); ++i) ::usleep(20000);
    const std::string message = errorOf([&] { ops::relocateWithSymlink(file, f.destination, true); });
    // The message names tail, the process that holds the file, and not timeout. Its PID is unknown
    // here, so only the text before and after it is compared.
    EXPECT_EQ(message.rfind("Blocked: 'tail' (PID ", 0), 0u) << message;
    EXPECT_NE(message.find(") currently has files open inside notes.txt. Close it before relocating."), std::string::npos);
    EXPECT_FALSE(isLink(file));
    ::kill(holder, SIGTERM);
}

TEST(Restore, RefusesChangedLinksMissingDrivesAndFailedHooks) {
    Fixture f;
    const auto record = ops::relocateWithSymlink(f.source, f.destination, false).record;

    // A hook failure after the copy leaves link and copy intact, no temporary.
    EXPECT_EQ(errorOf([&] {
                  // The last argument is a callback whose exception stops the restore and reaches
                  // the caller with its message unchanged.
                  ops::restoreRelocatedSymlink(record, false, std::nullopt, std::nullopt,
                                               [] { throw SafeFileError::operationFailed("hook"); });
              }),
              "hook");
    EXPECT_TRUE(isLink(f.source));
    EXPECT_EQ(leftovers(f.home.root() / "work"), "");

    // Record and link are both pointed at the absent drive. If only the record changed, the
    // restore would report a mismatch between link and record instead.
    auto gone = record;
    gone.targetPath = "/mnt/Gone/KestruneRelocated/Project";
    ::unlink(f.source.c_str());
    ::symlink(gone.targetPath.c_str(), f.source.c_str());
    EXPECT_EQ(errorOf([&] { ops::restoreRelocatedSymlink(gone, false); }),
              "Cannot restore: external drive 'Gone' is disconnected (/mnt/Gone/KestruneRelocated/Project). Connect the "
              "drive and retry.");
    // Now the link still names the absent drive while the original record names the real copy, so
    // the mismatch is reported.
    EXPECT_EQ(errorOf([&] { ops::restoreRelocatedSymlink(record, false); }),
              "Cannot restore: symlink points to /mnt/Gone/KestruneRelocated/Project instead of recorded target " +
                  record.targetPath + ".");

    ::unlink(f.source.c_str());
    // A regular file has taken the place of the link. The restore must refuse rather than
    // overwrite it, and the relocated copy must have survived all four failed attempts.
    f.home.root().writeFile("work/Project", "a real file");
    EXPECT_EQ(errorOf([&] { ops::restoreRelocatedSymlink(record, false); }),
              "Cannot restore: " + f.source + " is no longer a symbolic link.");
    EXPECT_EQ(test::captureShell("cat '" + f.source + "'"), "a real file");
    EXPECT_EQ(test::runShell("diff -r '" + f.pristine + "' '" + record.targetPath + "'"), 0);
}

TEST(Restore, ModelStoreIsGuardedWhileOllamaRuns) {
    Fixture f;
    const auto models = f.home.root().makeDir("home/.ollama/models");
    f.home.root().writeFile("home/.ollama/models/blob", "weights");
    const auto record = ops::relocateWithSymlink(models, f.destination, false).record;
    // The given process list replaces the real one, so the outcome does not depend on what runs on
    // the machine.
    EXPECT_EQ(errorOf([&] { ops::restoreRelocatedSymlink(record, false, std::vector<std::string>{"/usr/local/bin/ollama"}); }),
              "Blocked while Ollama is active (ollama (/usr/local/bin/ollama)). Quit Ollama.app and stop 'ollama serve' "
              "before moving or restoring the Ollama model store.");
    // The same record restores once the list holds only an unrelated process, so the blocked
    // attempt left link and copy intact.
    ops::restoreRelocatedSymlink(record, false, std::vector<std::string>{"bash"});
    EXPECT_FALSE(isLink(models));
}

TEST(UniqueDestination, FreeNameRule) {
    test::TempDir dir;
    dir.writeFile("a.txt");
    dir.writeFile(".profile");
    dir.writeFile("archive");
    ::symlink("/nonexistent", (dir / "dangling.txt").c_str());
    // The number goes before the extension, but a leading dot starts no extension: ".profile"
    // becomes ".profile 2". A dangling link also occupies its name, although a check that follows
    // links would call it free.
    const std::pair<std::string, std::string> cases[] = {
        {"free.txt", "free.txt"}, {"a.txt", "a 2.txt"}, {".profile", ".profile 2"},
        {"archive", "archive 2"}, {"dangling.txt", "dangling 2.txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ops::uniqueDestinationURL(dir.path(), name), dir / expected);
    // Added only after the loop, which expects "a 2.txt" to be free. With 2 taken as well,
    // counting goes on to 3.
    dir.writeFile("a 2.txt");
    EXPECT_EQ(ops::uniqueDestinationURL(dir.path(), "a.txt"), dir / "a 3.txt");
}

TEST(Inventory, CountsFilesAndLinks) {
    test::TempDir dir;
    dir.writeFile("t/x", "12345");
    dir.writeFile("t/d/y", "123");
    ::symlink("x", (dir / "t/l").c_str());
    const auto inventory = ops::measureTreeInventory(dir / "t");
    // The count covers x, y and the link l, but not the folder d. The link adds nothing to the
    // bytes: 5 + 3 = 8.
    EXPECT_EQ(inventory.fileCount, 3);
    EXPECT_EQ(inventory.logicalBytes, 8);
    EXPECT_EQ(errorOf([&] { ops::measureTreeInventory(dir / "none"); }), "Cannot stat " + (dir / "none"));
}

TEST(OllamaGuard, StoreLocationAndDetection) {
    test::IsolatedHome home;
    test::ScopedEnv env;
    env.set("OLLAMA_MODELS", "");
    EXPECT_EQ(AIModelInspector::defaultOllamaStoreURL(), home.home() + "/.ollama/models");
    // The path is normalized: "x/.." cancels out and the trailing slash is dropped.
    env.set("OLLAMA_MODELS", "/srv/x/../models/");
    EXPECT_EQ(AIModelInspector::defaultOllamaStoreURL(), "/srv/models");

    // Process names match by their exact last path component, so "ollama2" and "ollama-runner" do
    // not count and the repeated path yields one label. The application identifier matches despite
    // spaces and capitals, yet its label keeps the text as given.
    const auto labels = AIModelInspector::detectBlockingOllamaProcesses(
        "/nonexistent/models", std::vector<std::string>{"/opt/bin/ollama", "ollama2", "ollama-runner", "/opt/bin/ollama"},
        std::vector<std::string>{" COM.OLLAMA.OLLAMA ", "org.other"}, false);
    EXPECT_EQ(labels, (std::vector<std::string>{"Ollama.app ( COM.OLLAMA.OLLAMA )", "ollama (/opt/bin/ollama)"}));

    // A listing that cannot be read blocks instead of meaning "nothing found".
    const auto failing = home.root().writeFile("ps-stub", "#!/bin/sh\nexit 1\n");
    ::chmod(failing.c_str(), 0755);
    // Passing nullopt makes the call read the process list itself, here through the stub that
    // exits with 1.
    const auto blocked = AIModelInspector::detectBlockingOllamaProcesses("/nonexistent/models", std::nullopt,
                                                                         std::vector<std::string>{}, false, failing);
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].rfind("process list unavailable", 0), 0u);
    // The real listing reads; it names only processes that are Ollama's (other
    // suites may run a stand-in named "ollama" meanwhile).
    const auto real = AIModelInspector::detectBlockingOllamaProcesses("/nonexistent/models", std::nullopt,
                                                                      std::vector<std::string>{}, false);
    // On a machine without Ollama the list may be empty and the loop checks nothing.
    for (const std::string& label : real) EXPECT_EQ(label.rfind("ollama (", 0), 0u) << label;
}

TEST(OllamaGuard, OpenFilesUnderTheStoreAndItsParent) {
    test::TempDir dir;
    dir.writeFile(".ollama/models/blob", "w");
    const auto history = dir.writeFile(".ollama/history", "h");
    // Held by a child (the own process is never counted), in the store's parent only.
    test::runShell("(exec 3<'" + history + "'; sleep 5) >/dev/null 2>&1 &");
    std::vector<std::string> labels;
    for (int i = 0; i < 100 && labels.empty(); ++i) {
        // Both given lists are empty, so a label can come only from the search for open files. The
        // child holds the file for 5 seconds, longer than the roughly 2 seconds of pauses in this
        // loop.
        labels = AIModelInspector::detectBlockingOllamaProcesses(dir / ".ollama/models", std::vector<std::string>{},
                                                                 std::vector<std::string>{}, true);
        if (labels.empty()) ::usleep(20000);
    }
    ASSERT_FALSE(labels.empty());
    // The PID marks a label that came from an open file; labels from a process name carry the path
    // there instead.
    EXPECT_NE(labels[0].find(" (PID "), std::string::npos);
}
