#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorText.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

TEST(FileManager, CopyIntoOwnFolderNumbersTheCopies) {
    test::TempDir dir;
    const auto f = dir.writeFile("folder/f.txt", "f");
    const auto first = ops::copyItems({f}, dir / "folder");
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
    const auto result = ops::copyItems({tree}, dir.makeDir("out"));
    ASSERT_FALSE(result.failedError) << *result.failedError;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tree/run.sh").c_str(), &st), 0);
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
    ASSERT_TRUE(store.add(dir.makeDir("home/Outer/Inner")));

    EXPECT_EQ(errorOf([&] { ops::moveItems({item}, sacred, store); }),
              SafeFileError::userProtectedPath(sacred, sacred).what());
    EXPECT_EQ(errorOf([&] { ops::moveItems({item}, sacred + "/sub", store); }),
              SafeFileError::userProtectedPath(sacred + "/sub", sacred).what());
    EXPECT_EQ(errorOf([&] { ops::moveItems({item, outer}, dir / "home", store); }),
              SafeFileError::userProtectedPath(outer, dir / "home/Outer/Inner").what());
    EXPECT_EQ(errorOf([&] { ops::moveItems({"/usr/lib/os-release"}, dir / "home", store); }),
              SafeFileError::protectedSystemPath("/usr/lib/os-release").what());
    EXPECT_TRUE(test::runShell("test -e '" + item + "'") == 0);

    const auto copied = ops::copyItems({item}, sacred);
    EXPECT_FALSE(copied.failedError);
    const auto moved = ops::moveItems({item}, dir.makeDir("elsewhere"), store);
    EXPECT_EQ(moved.succeeded, (std::vector<std::pair<std::string, std::string>>{{item, dir / "elsewhere/item.txt"}}));
}

TEST(FileManager, CreateFolderNames) {
    test::TempDir dir;
    EXPECT_EQ(ops::createFolder(" x \n", dir.path()), dir / "x");
    EXPECT_EQ(ops::createFolder(std::string(255, 'n'), dir.path()), dir / std::string(255, 'n'));
    std::string threeByte;
    for (int i = 0; i < 86; ++i) threeByte += "\xE2\x82\xAC"; // euro sign
    for (const std::string& bad : {std::string("a:b"), std::string("x/y"), std::string(".."), std::string("  "),
                                   std::string(256, 'n'), threeByte}) {
        EXPECT_EQ(errorOf([&] { ops::createFolder(bad, dir.path()); }), "Invalid macOS folder name.") << bad;
    }
    EXPECT_NE(errorOf([&] { ops::createFolder("x", dir.path()); }), "(no error)");
    EXPECT_EQ(errorOf([&] { ops::createFolder("x", "/usr"); }), SafeFileError::protectedSystemPath("/usr").what());
}

TEST(FileManager, OpenInTerminalStartsInTheRightFolder) {
    test::TempDir dir;
    const auto bin = dir.makeDir("bin");
    const auto log = dir / "cwd.log";
    const auto stub = dir.writeFile("bin/x-terminal-emulator", "#!/bin/sh\npwd > '" + log + "'\n");
    ::chmod(stub.c_str(), 0755);
    test::ScopedEnv env;
    env.set("PATH", bin + ":/usr/bin:/bin");
    const auto folder = dir.makeDir("work");
    const auto file = dir.writeFile("work/a.txt");
    const std::pair<std::string, std::string> cases[] = {{file, folder}, {folder, dir.path()}, {folder + "/", folder}};
    for (const auto& [target, expected] : cases) {
        ::unlink(log.c_str());
        ops::openInTerminal(target);
        for (int i = 0; i < 200 && test::captureShell("cat '" + log + "' 2>/dev/null").empty(); ++i) ::usleep(10000);
        EXPECT_EQ(test::captureShell("cat '" + log + "'"), expected + "\n") << target;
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
    EXPECT_EQ(ops::matchingCreativeSidecars(photo),
              (std::vector<std::string>{dir / "IMG_1.AAE", dir / "IMG_1.JPG.xmp", dir / "IMG_1.xmp"}));
    EXPECT_TRUE(ops::matchingCreativeSidecars(dir / "clip.mov").empty());
}
