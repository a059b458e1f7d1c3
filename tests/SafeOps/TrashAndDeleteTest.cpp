#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.h"
#include "PrivateMount.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class TrashAndDeleteTest : public ::testing::Test {
protected:
    test::IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    std::string trash = home.dataHome() + "/Trash";
    std::string work = home.root().makeDir("home/work");
};

} // namespace

TEST_F(TrashAndDeleteTest, TrashesIntoTheHomeTrashWithARecord) {
    const std::string a = home.root().writeFile("home/work/report.txt", "1");
    const std::string b = home.root().writeFile("home/work/sub dir/report.txt", "2");
    home.root().writeFile("home/work/folder/inner.txt", "3");

    const auto result = ops::moveToTrashWithPartialResult({a, b, work + "/folder"}, store);
    EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{a, b, work + "/folder"}));
    EXPECT_FALSE(result.failedError);
    EXPECT_FALSE(exists(a) || exists(b) || exists(work + "/folder"));

    EXPECT_EQ(AtomicFile::readAll(trash + "/files/report.txt"), "1");
    EXPECT_EQ(AtomicFile::readAll(trash + "/files/report 2.txt"), "2");
    EXPECT_EQ(AtomicFile::readAll(trash + "/files/folder/inner.txt"), "3");
    const std::string info = AtomicFile::readAll(trash + "/info/report 2.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + work + "/sub%20dir/report.txt\nDeletionDate=", 0), 0u) << info;
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + work + "/sub%20dir/report.txt\nDeletionDate=").size() + 20);

    EXPECT_EQ(ops::moveToTrashWithPartialResult({}, store), ops::PartialBatchResult{});
}

TEST_F(TrashAndDeleteTest, AProtectedItemAnywhereRefusesTheWholeBatch) {
    const std::string a = home.root().writeFile("home/work/a", "a");
    const std::string b = home.root().writeFile("home/work/b", "b");
    const std::string sacred = home.root().writeFile("home/work/Taxes/2023.pdf", "t");
    ASSERT_TRUE(store.add(work + "/Taxes"));

    try {
        ops::moveToTrashWithPartialResult({a, b, sacred}, store);
        FAIL() << "not refused";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::userProtectedPath);
        EXPECT_EQ(error.path(), sacred);
        EXPECT_EQ(error.protectedRoot(), work + "/Taxes");
    }
    EXPECT_THROW(ops::permanentlyDeleteWithPartialResult({a, work}, store), SafeFileError); // contains Taxes
    EXPECT_THROW(ops::permanentlyDelete({a, "/usr/bin/true"}, store), SafeFileError);
    EXPECT_TRUE(exists(a) && exists(b) && exists(sacred));
    EXPECT_FALSE(exists(trash + "/files"));
}

TEST_F(TrashAndDeleteTest, PartialFailuresReportTheFirstAndKeepGoing) {
    const std::string second = home.root().writeFile("home/work/second", "2");
    const auto result =
        ops::permanentlyDeleteWithPartialResult({work + "/missing-1", second, work + "/missing-3"}, store);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{second});
    EXPECT_EQ(result.failedError, "missing-1: No such file or directory");
    EXPECT_FALSE(exists(second));

    const std::string kept = home.root().writeFile("home/work/kept", "k");
    try {
        ops::moveToTrash({work + "/gone", kept}, store);
        FAIL() << "not thrown";
    } catch (const SafeFileError& error) {
        EXPECT_EQ(error.kind(), SafeFileError::Kind::operationFailed);
        EXPECT_STREQ(error.what(), "No such file or directory"); // the system's text, no file name
    }
    EXPECT_TRUE(exists(trash + "/files/kept"));
}

TEST_F(TrashAndDeleteTest, DeleteNeverFollowsALinkOutOfTheTarget) {
    const std::string outside = home.root().writeFile("home/outside/precious.txt", "keep");
    home.root().writeFile("home/work/tree/a/b/c.txt", "x");
    home.root().writeFile("home/work/tree/.hidden", "x");
    ASSERT_EQ(::symlink((home.home() + "/outside").c_str(), (work + "/tree/a/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((home.home() + "/outside").c_str(), (work + "/top-link").c_str()), 0);

    ops::permanentlyDelete({work + "/tree", work + "/top-link"}, store);
    EXPECT_FALSE(exists(work + "/tree"));
    EXPECT_FALSE(exists(work + "/top-link"));
    EXPECT_EQ(AtomicFile::readAll(outside), "keep");
}

TEST_F(TrashAndDeleteTest, ItemsOnAnotherFileSystemUseThatVolumesTrash) {
    const std::string volume = home.root().makeDir("volume");
    const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=1m");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    const std::string item = home.root().writeFile("volume/photos/a.jpg", "jpg");

    const auto result = ops::moveToTrashWithPartialResult({item}, store);
    EXPECT_FALSE(result.failedError) << *result.failedError;
    const std::string topTrash = volume + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(AtomicFile::readAll(topTrash + "/files/a.jpg"), "jpg");
    // Records in a volume's Trash hold the path relative to the volume.
    EXPECT_EQ(AtomicFile::readAll(topTrash + "/info/a.jpg.trashinfo").rfind("[Trash Info]\nPath=photos/a.jpg\n", 0), 0u);
    EXPECT_FALSE(exists(trash + "/files/a.jpg"));

    // A Trash folder planted by someone else on the volume is never used.
    const std::string second = home.root().writeFile("volume/b.jpg", "b");
    ASSERT_EQ(::rename(topTrash.c_str(), (volume + "/old-trash").c_str()), 0);
    ASSERT_EQ(::mkdir(topTrash.c_str(), 0777), 0);
    ASSERT_EQ(::chown(topTrash.c_str(), ::getuid() + 1, ::getgid()), 0);
    const auto refused = ops::moveToTrashWithPartialResult({second}, store);
    EXPECT_TRUE(refused.succeededURLs.empty());
    EXPECT_EQ(refused.failedError, "Permission denied");
    EXPECT_TRUE(exists(second));
}
