/*
 * Runs copying, moving, folder creation, terminal opening and sidecar lookup on real files, and
 * checks the disk as well as the returned results. Copy and move refuse an unacceptable request by
 * throwing before anything changes; a failure met later is returned in failedError next to the
 * pairs that succeeded. The fixture in the second half mounts a tmpfs, so that a move has to copy
 * and then delete, which is where leftovers, mounts and ownership matter. Tests that depend on
 * privileges or file system features skip themselves when these are absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "ErrorText.h"
#include "Platform/AtomicFile.h"
#include "PrivateMount.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "TestSupport.h"
#include "TreeContents.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

TEST(FileManager, CopyIntoOwnFolderNumbersTheCopies) {
    test::TempDir dir;
    const auto f = dir.writeFile("folder/f.txt", "f");
    // The destination already holds "f.txt", so the original counts as number one and the copies
    // become "f 2.txt" and "f 3.txt".
    const auto first = ops::copyItems({f}, dir / "folder");
    // A missing source does not throw: the copy of f stays valid and is listed, and the failure is
    // reported beside it.
    const auto second = ops::copyItems({f, dir / "folder/missing"}, dir / "folder");
    EXPECT_EQ(first.succeeded, (std::vector<std::pair<std::string, std::string>>{{f, dir / "folder/f 2.txt"}}));
    EXPECT_EQ(second.succeeded, (std::vector<std::pair<std::string, std::string>>{{f, dir / "folder/f 3.txt"}}));
    ASSERT_TRUE(second.failedError.has_value());
    EXPECT_NE(second.failedError->find("missing"), std::string::npos);
    EXPECT_EQ(test::captureShell("cat '" + (dir / "folder/f 3.txt") + "'"), "f");
    EXPECT_EQ(errorOf([&] { ops::copyItems({f}, "/usr/lib"); }), SafeFileError::protectedSystemPath("/usr/lib").what());
}

TEST(FileManager, CopyKeepsLinksModesAndAttributes) {
    test::TempDir dir;
    const auto tree = dir.makeDir("tree");
    const auto script = dir.writeFile("tree/run.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0750);
    ::symlink("run.sh", (tree + "/link").c_str());
    ops::setFinderTags({"Blue"}, script);
    // The link's text must still be the relative "run.sh", so that inside the copy it points to
    // the copied script and not back to the source tree.
    const auto result = ops::copyItems({tree}, dir.makeDir("out"));
    ASSERT_FALSE(result.failedError) << *result.failedError;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tree/run.sh").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission and set-id bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(test::captureShell("readlink '" + (dir / "out/tree/link") + "'"), "run.sh\n");
    EXPECT_EQ(ops::finderTags(dir / "out/tree/run.sh"), std::vector<std::string>{"Blue"});
}

TEST(FileManager, MoveHonoursSacredFoldersAndReportsPairs) {
    test::TempDir dir;
    const auto sacred = dir.makeDir("home/Sacred");
    ProtectedPathsStore store(dir / "protected.json");
    ASSERT_TRUE(store.add(sacred));
    const auto item = dir.writeFile("home/item.txt", "i");
    const auto outer = dir.makeDir("home/Outer");
    // Outer itself is not protected; it holds a protected folder, which moving Outer would carry
    // away.
    ASSERT_TRUE(store.add(dir.makeDir("home/Outer/Inner")));

    EXPECT_EQ(errorOf([&] { ops::moveItems({item}, sacred, store); }),
              SafeFileError::userProtectedPath(sacred, sacred).what());
    // The subfolder was never created, so the refusal rests on the path and not on what is on
    // disk. The error names the destination first and the protected folder second.
    EXPECT_EQ(errorOf([&] { ops::moveItems({item}, sacred + "/sub", store); }),
              SafeFileError::userProtectedPath(sacred + "/sub", sacred).what());
    // The item listed first could be moved, but the whole list is checked beforehand, so it has to
    // be in its old place afterwards.
    EXPECT_EQ(errorOf([&] { ops::moveItems({item, outer}, dir / "home", store); }),
              SafeFileError::userProtectedPath(outer, dir / "home/Outer/Inner").what());
    EXPECT_EQ(errorOf([&] { ops::moveItems({"/usr/lib/os-release"}, dir / "home", store); }),
              SafeFileError::protectedSystemPath("/usr/lib/os-release").what());
    EXPECT_TRUE(test::runShell("test -e '" + item + "'") == 0);

    // Copying into the protected folder is allowed: copyItems takes no store, and the sources stay
    // where they are.
    const auto copied = ops::copyItems({item}, sacred);
    EXPECT_FALSE(copied.failedError);
    const auto moved = ops::moveItems({item}, dir.makeDir("elsewhere"), store);
    EXPECT_EQ(moved.succeeded, (std::vector<std::pair<std::string, std::string>>{{item, dir / "elsewhere/item.txt"}}));
}

// A folder copied or moved into itself or below itself (also when the
// destination is reached through a link) is refused before anything changes,
// even the batch's other items; a link to a folder is an item of its own.
TEST(FileManager, CopyOrMoveIntoItselfIsRefusedBeforeAnythingChanges) {
    test::TempDir dir;
    const auto a = dir.makeDir("A");
    dir.writeFile("A/sub/deep/f.txt", "f");
    const auto other = dir.writeFile("other.txt", "o");
    ASSERT_EQ(::symlink((dir / "A/sub").c_str(), (dir / "toSub").c_str()), 0);
    // Taken once the setup is complete, so that a single comparison after the loop shows that none
    // of the refused calls left a trace.
    const test::TreeContents before = test::treeContents(dir.path());
    ProtectedPathsStore store(dir / "protected.json");

    const std::string copyRefusal = "Cannot copy 'A' into itself or one of its subfolders.";
    const std::string moveRefusal = "Cannot move 'A' into itself or one of its subfolders.";
    // "toSub" lies outside A by its path and reaches A/sub only through the link, so comparing
    // path texts would miss it.
    for (const std::string& destination : {a, dir / "A/sub", dir / "A/sub/deep", dir / "toSub", dir / "A/sub/../sub"}) {
        SCOPED_TRACE(destination);
        // The harmless file comes first on purpose: checking item by item would already have
        // copied it when A is refused.
        EXPECT_EQ(errorOf([&] { ops::copyItems({other, a}, destination); }), copyRefusal);
        EXPECT_EQ(errorOf([&] { ops::moveItems({other, a}, destination, store); }), moveRefusal);
        // A trailing slash must not hide the folder, and the message still names it without the
        // slash.
        EXPECT_EQ(errorOf([&] { ops::copyItems({a + "/"}, destination); }), copyRefusal);
    }
    EXPECT_EQ(test::treeContents(dir.path()), before);

    // A sibling whose name starts like the folder's is no subfolder, and a
    // link is copied as a link into the folder it points to.
    const auto sibling = dir.makeDir("AB");
    EXPECT_FALSE(ops::copyItems({a}, sibling).failedError);
    EXPECT_FALSE(ops::copyItems({dir / "toSub"}, dir / "A/sub").failedError);
    EXPECT_EQ(test::captureShell("readlink '" + (dir / "A/sub/toSub") + "'"), dir / "A/sub" + "\n");
    // AB already holds a copy of A, so the name is taken there; the move still succeeds without an
    // error.
    const auto moved = ops::moveItems({a}, sibling, store);
    EXPECT_FALSE(moved.failedError);
    EXPECT_EQ(moved.succeeded.size(), 1u);
}

TEST(FileManager, CreateFolderNames) {
    test::TempDir dir;
    // White space and line breaks around the name are trimmed before the folder is created.
    EXPECT_EQ(ops::createFolder(" x \n", dir.path()), dir / "x");
    EXPECT_EQ(ops::createFolder(std::string(255, 'n'), dir.path()), dir / std::string(255, 'n'));
    std::string threeByte;
    // 86 characters of three bytes each make 258 bytes, so this name is refused although it is far
    // below 255 characters: the limit counts bytes.
    for (int i = 0; i < 86; ++i) threeByte += "\xE2\x82\xAC"; // euro sign
    for (const std::string& bad : {std::string("a:b"), std::string("x/y"), std::string(".."), std::string("  "),
                                   std::string(256, 'n'), threeByte}) {
        EXPECT_EQ(errorOf([&] { ops::createFolder(bad, dir.path()); }), "Invalid macOS folder name.") << bad;
    }
    // The folder "x" exists from the first call. Unlike a copy, creating a folder does not fall
    // back to a numbered name. Any error text is accepted.
    EXPECT_NE(errorOf([&] { ops::createFolder("x", dir.path()); }), "(no error)");
    EXPECT_EQ(errorOf([&] { ops::createFolder("x", "/usr"); }), SafeFileError::protectedSystemPath("/usr").what());
}

TEST(FileManager, OpenInTerminalStartsInTheRightFolder) {
    test::TempDir dir;
    const auto bin = dir.makeDir("bin");
    const auto log = dir / "cwd.log";
    // Stands in for the terminal program and just records the folder it was started in.
    const auto stub = dir.writeFile("bin/x-terminal-emulator", "#!/bin/sh\npwd > '" + log + "'\n");
    ::chmod(stub.c_str(), 0755);
    test::ScopedEnv env;
    // The stub's folder comes first, so it is found before an installed terminal; the system
    // folders stay on the path for the other commands.
    env.set("PATH", bin + ":/usr/bin:/bin");
    const auto folder = dir.makeDir("work");
    const auto file = dir.writeFile("work/a.txt");
    // A file opens its folder and a folder opens its parent, while a trailing slash asks for the
    // folder itself.
    const std::pair<std::string, std::string> cases[] = {{file, folder}, {folder, dir.path()}, {folder + "/", folder}};
    for (const auto& [target, expected] : cases) {
        ::unlink(log.c_str());
        ops::openInTerminal(target);
        // The terminal runs as a process of its own and may write the log after openInTerminal
        // returned, so the test waits for the content.
        EXPECT_EQ(test::waitForFileContent(log, expected + "\n"), expected + "\n") << target;
    }
}

TEST(FileManager, PhotoSidecars) {
    test::TempDir dir;
    const auto photo = dir.writeFile("IMG_1.JPG");
    dir.writeFile("IMG_1.xmp");
    dir.writeFile("IMG_1.AAE");
    dir.writeFile("IMG_1.JPG.xmp");
    dir.writeFile("clip.mov");
    dir.writeFile("clip.xmp");
    // Sidecars are found both by the bare stem and by the full photo name with a further
    // extension. The clip has an .xmp next to it too, but gets an empty list.
    EXPECT_EQ(ops::matchingCreativeSidecars(photo),
              (std::vector<std::string>{dir / "IMG_1.AAE", dir / "IMG_1.JPG.xmp", dir / "IMG_1.xmp"}));
    EXPECT_TRUE(ops::matchingCreativeSidecars(dir / "clip.mov").empty());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FileManager, AMoveToADriveWithoutUserAttributesStopsWhereAPlainCopyGoesOn) {
    test::TempDir dir;
    const std::string tree = dir.makeDir("tree");
    const std::string tagged = dir.writeFile("tree/deep/photo.jpg", "jpeg");
    dir.writeFile("tree/plain.txt", "plain");
    const std::string tags = "holiday";
    if (::setxattr(tagged.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder keeps no user attributes";
    const std::string drive = dir.makeDir("drive");
    // A separate mount means that a move has to copy the tree and then delete the source. The copy
    // cannot take the tag along, so deleting would destroy its last instance.
    const test::PrivateMount ramfs("ramfs", drive, "ramfs", nullptr);
    if (!ramfs.ok()) GTEST_SKIP() << "mounting a ramfs needs privileges this run does not have";
    ProtectedPathsStore store{dir / "protected.json"};
    const auto before = test::treeContents(tree);

    const auto moved = ops::moveItems({tree}, drive, store);
    EXPECT_TRUE(moved.succeeded.empty());
    EXPECT_EQ(moved.failedError, "Cannot move " + tree + ": the destination does not keep the extended attribute "
                                 "user.xdg.tags of " + tagged + "; the original is untouched: Operation not supported");
    EXPECT_EQ(test::treeContents(tree), before);
    // "plain.txt" could have been copied, but the failed move leaves no partial tree behind on the
    // drive.
    EXPECT_TRUE(FileTransfer::sortedEntryNames(drive).empty());

    // The same tree can be copied without the tag, because the original still has it.
    const auto copied = ops::copyItems({tree}, drive);
    EXPECT_FALSE(copied.failedError);
    EXPECT_EQ(copied.succeeded, (Pairs{{tree, drive + "/tree"}}));
    EXPECT_EQ(AtomicFile::readAll(drive + "/tree/deep/photo.jpg"), "jpeg");
}

// Copies and moves onto a tmpfs mounted in this test's private namespace:
// another file system than the temporary folder's, so they cross devices.
class FileManagerAcrossDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!volumeMount.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
        struct stat a {}, b {};
        ASSERT_EQ(::stat(dir.path().c_str(), &a), 0);
        ASSERT_EQ(::stat(volume.c_str(), &b), 0);
        // On one device a move could be a plain rename, and the copy-and-delete path these tests
        // are for would never run.
        ASSERT_NE(a.st_dev, b.st_dev);
    }

    test::TempDir dir;
    // The declaration order matters: the path needs dir and the mount needs the path. Destruction
    // runs in reverse, so the mount object goes before the directory beneath it.
    const std::string volume = dir.makeDir("volume");
    const test::PrivateMount volumeMount{"tmpfs", volume, "tmpfs", "size=64m"};
    ProtectedPathsStore store{dir / "protected.json"};
};

TEST_F(FileManagerAcrossDevices, CopiesAndMovesArriveWithIdenticalBytes) {
    // More than one buffer of the read/write loop, and not a multiple of it.
    const auto file = dir.writeFile("big.bin", test::randomBytes((3 << 20) + 4321, 1));
    const auto tree = dir.makeDir("tree");
    dir.writeFile("tree/a.txt", "alpha");
    dir.writeFile("tree/sub/b.bin", test::randomBytes(200000, 2));
    // An empty file and an empty folder have no bytes to transfer and are easily lost in a copy,
    // so both are part of the comparison.
    dir.writeFile("tree/sub/empty");
    dir.makeDir("tree/sub/nothing");
    ASSERT_EQ(::symlink("sub/b.bin", (tree + "/link").c_str()), 0);
    const auto fileBefore = test::treeContents(file);
    const auto treeBefore = test::treeContents(tree);

    const auto copies = dir.makeDir("volume/copies");
    const auto copied = ops::copyItems({file, tree}, copies);
    ASSERT_FALSE(copied.failedError) << *copied.failedError;
    EXPECT_EQ(copied.succeeded, (Pairs{{file, copies + "/big.bin"}, {tree, copies + "/tree"}}));
    EXPECT_EQ(test::treeContents(copies + "/big.bin"), fileBefore);
    EXPECT_EQ(test::treeContents(copies + "/tree"), treeBefore);
    EXPECT_EQ(test::treeContents(file), fileBefore);
    EXPECT_EQ(test::treeContents(tree), treeBefore);

    const auto moves = dir.makeDir("volume/moves");
    const auto moved = ops::moveItems({file, tree}, moves, store);
    ASSERT_FALSE(moved.failedError) << *moved.failedError;
    EXPECT_EQ(moved.succeeded, (Pairs{{file, moves + "/big.bin"}, {tree, moves + "/tree"}}));
    EXPECT_TRUE(moved.incomplete.empty());
    EXPECT_EQ(test::treeContents(moves + "/big.bin"), fileBefore);
    EXPECT_EQ(test::treeContents(moves + "/tree"), treeBefore);
    // The check does not follow links, so even a dangling link left at the source would count as
    // still there.
    EXPECT_FALSE(FileTransfer::existsNoFollow(file));
    EXPECT_FALSE(FileTransfer::existsNoFollow(tree));
}

TEST_F(FileManagerAcrossDevices, MoveThatCannotEmptyItsSourceKeepsTheCopyAndNamesWhatIsLeft) {
    const auto tree = dir.makeDir("tree");
    dir.writeFile("tree/a.txt", "alpha");
    dir.writeFile("tree/sub/b.txt", "beta");
    const auto locked = dir.writeFile("tree/sub/locked.txt", "locked");
    dir.writeFile("tree/sub/deeper/c.txt", "gamma");
    ASSERT_EQ(::symlink("a.txt", (tree + "/link").c_str()), 0);
    const auto other = dir.writeFile("other.txt", "other");
    const auto solo = dir.writeFile("solo.txt", "solo");
    const auto many = dir.makeDir("many");
    std::vector<std::string> manyLocked;
    // Five files, because the message names three of them and sums up the rest as "2 more".
    for (int i = 1; i <= 5; ++i) manyLocked.push_back(dir.writeFile("many/f" + std::to_string(i), std::to_string(i)));
    dir.writeFile("many/free.txt", "free");
    std::vector<std::string> undeletable = manyLocked;
    undeletable.insert(undeletable.end(), {locked, solo});
    // The immutable files can be read and therefore copied, but not deleted, so these moves fail
    // in their second half.
    const test::Immutable immutable(undeletable);
    if (!immutable.ok()) GTEST_SKIP() << "chattr +i is not available on " << dir.path();
    std::map<std::string, test::TreeContents> before;
    for (const auto& source : {tree, other, solo, many}) before[source] = test::treeContents(source);

    const auto result = ops::moveItems({tree, other, solo}, volume, store);
    // Moved in a call of its own, so that its long message can be checked apart from the failures
    // of the first call.
    const auto rest = ops::moveItems({many}, volume, store);

    // Only what left its source completely counts as moved.
    EXPECT_EQ(result.succeeded, (Pairs{{other, volume + "/other.txt"}}));
    EXPECT_TRUE(rest.succeeded.empty());
    // Each entry holds the source, the destination and the paths that stayed behind. "other.txt"
    // sits between the two failures and is still moved.
    EXPECT_EQ(result.incomplete, (std::vector<ops::IncompleteMove>{{tree, volume + "/tree", {locked}},
                                                                   {solo, volume + "/solo.txt", {solo}}}));
    // Two items were left incomplete, but the message describes the first; the incomplete list is
    // where both can be found.
    EXPECT_EQ(result.failedError, "Copied " + tree + " to " + volume +
                                      "/tree, but 1 item could not be removed from the source: " + locked +
                                      ": Operation not permitted");
    ASSERT_EQ(rest.incomplete.size(), 1u);
    auto left = rest.incomplete[0].leftAtSource;
    // Sorted first, so that the test does not depend on the order in which the folder was emptied.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, manyLocked);
    // A long list is cut after the first few, with the count of the rest.
    ASSERT_TRUE(rest.failedError);
    const std::string& text = *rest.failedError;
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Copied " + many + " to " + volume + "/many, but 5 items could not be removed from the source: ", 0), 0u) << text;
    EXPECT_NE(text.find(" and 2 more: Operation not permitted"), std::string::npos) << text;
    EXPECT_EQ(std::count_if(manyLocked.begin(), manyLocked.end(), [&](const std::string& p) { return text.find(p) != std::string::npos; }), 3);

    // The verified copies stay whole; the sources keep only what could not go
    // (and the folders holding it); every file's bytes exist somewhere.
    for (const auto& [source, contents] : before) {
        const std::string destination = volume + "/" + std::filesystem::path(source).filename().string();
        EXPECT_EQ(test::treeContents(destination), contents) << destination;
        for (const auto& [relative, content] : contents) {
            EXPECT_TRUE(test::contentAt(source, relative) == content || test::contentAt(destination, relative) == content)
                << source << " / " << relative;
        }
    }
    // "a.txt", the link and "deeper" are gone; "sub" remains only because it still holds the
    // locked file.
    EXPECT_EQ(test::treeContents(tree),
              (test::TreeContents{{"", "folder"}, {"sub", "folder"}, {"sub/locked.txt", "file:locked"}}));
    EXPECT_EQ(test::treeContents(many).size(), 6u); // the folder and its five locked files
    EXPECT_FALSE(FileTransfer::existsNoFollow(other));
}

TEST_F(FileManagerAcrossDevices, SourcesHoldingAMountAreRefusedAndCopiesNeverEnterOne) {
    dir.writeFile("outside/keep.txt", "keep");
    const auto source = dir.makeDir("source");
    dir.writeFile("source/a.txt", "a");
    const auto mountPoint = dir.makeDir("source/inner/mnt");
    // Makes the outside folder visible inside the source tree, so that walking into it would copy,
    // or delete, files that belong elsewhere.
    const test::PrivateMount bind(dir / "outside", mountPoint, nullptr, nullptr);
    ASSERT_TRUE(bind.ok());
    const auto first = dir.writeFile("first.txt", "first");
    const auto out = dir.makeDir("out");
    const auto sourceBefore = test::treeContents(source);
    // Proves that the mount is in effect; otherwise there would be nothing to refuse.
    ASSERT_EQ(sourceBefore.at("inner/mnt/keep.txt"), "file:keep");

    const std::string contains = "'" + source + "' contains the mount point '" + mountPoint + "'. Nothing was changed; unmount it first.";
    EXPECT_EQ(errorOf([&] { ops::copyItems({first, source}, out); }), "Refused to copy: " + contains);
    EXPECT_EQ(errorOf([&] { ops::moveItems({first, source}, volume, store); }), "Refused to move: " + contains);
    // An item that is itself a mount point gets a different sentence from a folder that contains
    // one.
    EXPECT_EQ(errorOf([&] { ops::moveItems({first, mountPoint}, out, store); }),
              "Refused to move: '" + mountPoint + "' is a mount point. Nothing was changed; unmount it first.");
    EXPECT_TRUE(FileTransfer::sortedEntryNames(out).empty());
    EXPECT_TRUE(FileTransfer::sortedEntryNames(volume).empty());
    EXPECT_TRUE(FileTransfer::existsNoFollow(first));

    // Below those checks the copying walk itself stops at the mount, and takes
    // away what it had made; a move across devices therefore changes nothing.
    const std::pair<std::string, std::function<void()>> walks[] = {
        {out + "/copy", [&] { FileTransfer::copyItem(source, out + "/copy"); }},
        {volume + "/moved", [&] { FileTransfer::moveItem(source, volume + "/moved"); }},
    };
    for (const auto& [target, walk] : walks) {
        const std::string error = errorOf(walk);
        EXPECT_NE(error.find("Cannot copy " + mountPoint + ": it is a mount point, which is never entered"), std::string::npos)
            << error;
        // The walk had already begun when it met the mount, so the target being absent shows that
        // it cleaned up after itself.
        EXPECT_FALSE(FileTransfer::existsNoFollow(target));
    }
    EXPECT_EQ(test::treeContents(source), sourceBefore);
    EXPECT_EQ(test::contentAt(dir / "outside", "keep.txt"), "file:keep");
}

TEST_F(FileManagerAcrossDevices, CopiesMadeByRootKeepOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can keep another user's ownership";
    const auto tree = dir.makeDir("owned");
    const auto tool = dir.writeFile("owned/tool", "#!/bin/sh\n");
    const auto sub = dir.makeDir("owned/sub");
    const auto link = tree + "/link";
    ASSERT_EQ(::symlink("tool", link.c_str()), 0);
    // Each entry gets ids of its own, so an owner taken from the wrong entry or from the running
    // user would show.
    ASSERT_EQ(::chown(tree.c_str(), 1001, 2001), 0);
    ASSERT_EQ(::chown(sub.c_str(), 1002, 2002), 0);
    // lchown changes the link itself; chown would follow it and change the tool instead.
    ASSERT_EQ(::lchown(link.c_str(), 1003, 2003), 0);
    ASSERT_EQ(::chown(tool.c_str(), 1004, 2004), 0);
    // Set-id bits survive too: the owner is given before the mode.
    ASSERT_EQ(::chmod(tool.c_str(), 06755), 0);
    // Maps each relative path to its user, group and full mode. It reads with lstat, so a link
    // reports its own ownership and not that of its target.
    const auto ownership = [](const std::string& root) {
        std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> result;
        for (const auto& [relative, content] : test::treeContents(root)) {
            struct stat st {};
            ::lstat((relative.empty() ? root : root + "/" + relative).c_str(), &st);
            result[relative] = {st.st_uid, st.st_gid, st.st_mode};
        }
        return result;
    };
    const auto before = ownership(tree);
    // The folder, the tool, the subfolder and the link; the count keeps the comparisons below from
    // passing on an empty map.
    ASSERT_EQ(before.size(), 4u);

    const auto copied = ops::copyItems({tree}, dir.makeDir("copies"));
    ASSERT_FALSE(copied.failedError) << *copied.failedError;
    EXPECT_EQ(ownership(dir / "copies/owned"), before);
    // The copy above stayed in the temporary directory, while this move crosses to the tmpfs, so
    // both routes must keep the ownership.
    const auto moved = ops::moveItems({tree}, volume, store);
    ASSERT_FALSE(moved.failedError) << *moved.failedError;
    EXPECT_EQ(ownership(volume + "/owned"), before);
}
