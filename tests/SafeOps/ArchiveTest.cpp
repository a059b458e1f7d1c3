#include <gtest/gtest.h>
#include <unistd.h>

#include "ErrorText.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "TestSupport.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

namespace {

std::string entries(const std::string& zip) { return test::captureShell("bsdtar -tf '" + zip + "' | sort"); }

std::string hiddenLeftovers(const std::string& folder) {
    return test::captureShell("ls -A '" + folder + "' | grep '^\\.kestrune_zip_' || true");
}

} // namespace

TEST(ZipArchive, EntryNamesForOneItemDistinctAndRepeatedNames) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto folder = dir.makeDir("Photos");
    dir.writeFile("Photos/x.jpg", "jpeg");
    ::symlink("x.jpg", (folder + "/latest").c_str());
    const auto a1 = dir.writeFile("one/a.txt", "first");
    const auto a2 = dir.writeFile("two/a.txt", "second");
    const auto b = dir.writeFile("two/b.txt", "b");
    const auto out = dir.makeDir("out");

    ops::archiveToZip({folder}, out + "/single.zip", store);
    EXPECT_EQ(entries(out + "/single.zip"), "Photos/\nPhotos/latest\nPhotos/x.jpg\n");
    EXPECT_EQ(test::captureShell("bsdtar -tvf '" + out + "/single.zip' | grep latest | grep -c -- '-> x.jpg'"), "1\n");

    ops::archiveToZip({a1, b}, out + "/distinct.zip", store);
    EXPECT_EQ(entries(out + "/distinct.zip"), "a.txt\nb.txt\n");

    ops::archiveToZip({a1, a2}, out + "/repeated.zip", store);
    EXPECT_EQ(entries(out + "/repeated.zip"), "a 2.txt\na.txt\n");
    EXPECT_EQ(test::captureShell("bsdtar -xOf '" + out + "/repeated.zip' 'a 2.txt'"), "second");
    EXPECT_EQ(hiddenLeftovers(out), "");

    EXPECT_NO_THROW(ops::archiveToZip({}, out + "/none.zip", store));
    EXPECT_FALSE(test::runShell("test -e '" + out + "/none.zip'") == 0);
}

TEST(ZipArchive, ExistingDestinationReplacedOnlyBySuccess) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto item = dir.writeFile("item.txt", "new");
    const auto zip = dir.writeFile("out/archive.zip", "old archive");
    EXPECT_EQ(errorOf([&] { ops::archiveToZip({item, dir / "missing.txt"}, zip, store); }).rfind("tar --format zip failed: Cannot read ", 0), 0u);
    EXPECT_EQ(errorOf([&] { ops::archiveToZip({dir / "missing.txt"}, zip, store); }).rfind("ditto failed: Cannot read ", 0), 0u);
    EXPECT_EQ(test::captureShell("cat '" + zip + "'"), "old archive");
    EXPECT_EQ(hiddenLeftovers(dir / "out"), "");
    ops::archiveToZip({item}, zip, store);
    EXPECT_EQ(entries(zip), "item.txt\n");
}

TEST(ZipArchive, DestinationIsCheckedLikeAnyWrite) {
    test::TempDir dir;
    const auto sacred = dir.makeDir("Sacred");
    ProtectedPathsStore store(dir / "protected.json");
    ASSERT_TRUE(store.add(sacred));
    dir.writeFile("docs/a.txt", "a");
    struct Case {
        std::string destination;
        std::string message;
    };
    const Case cases[] = {
        {"/usr/out.zip", SafeFileError::protectedSystemPath("/usr/out.zip").what()},
        {sacred + "/a.zip", SafeFileError::userProtectedPath(sacred + "/a.zip", sacred).what()},
        {dir / "docs/inner/a.zip", "The archive cannot be saved inside 'docs', which is being archived."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { ops::archiveToZip({dir / "docs"}, c.destination, store); }), c.message);
    EXPECT_FALSE(test::runShell("test -e '" + (dir / "docs/inner") + "'") == 0);
}

TEST(ZipArchive, ArchiveThenTrashKeepsTheArchiveWhenAnItemIsSacred) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    ProtectedPathsStore store(dir / "protected.json");
    const auto keep = dir.writeFile("work/keep/a.txt", "a");
    const auto loose = dir.writeFile("work/loose.txt", "l");
    ASSERT_TRUE(store.add(dir / "work/keep"));
    const auto zip = dir / "backup/KestruneDuvi-Archive.zip";
    EXPECT_EQ(errorOf([&] { ops::archiveToZipAndTrash({loose, dir / "work/keep"}, zip, store); }),
              SafeFileError::userProtectedPath(dir / "work/keep", dir / "work/keep").what());
    EXPECT_EQ(entries(zip), "keep/\nkeep/a.txt\nloose.txt\n");
    EXPECT_TRUE(test::runShell("test -e '" + loose + "' && test -e '" + keep + "'") == 0);

    const auto result = ops::archiveToZipAndTrash({loose}, zip, store);
    EXPECT_EQ(result.succeededURLs, std::vector<std::string>{loose});
    EXPECT_FALSE(test::runShell("test -e '" + loose + "'") == 0);
    EXPECT_EQ(entries(zip), "loose.txt\n");
}
