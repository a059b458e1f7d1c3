#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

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

namespace {

/// A zip of one file written directly with libarchive, its data stored
/// uncompressed so that only the CRC-32 can reveal a changed byte.
void writeStoredZip(const std::string& zip, const std::string& name, const std::string& data) {
    archive* writer = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_options(writer, "zip:compression=store"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, zip.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_data(writer, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

/// Flips one byte of the first entry's data, `offset` bytes after the end of
/// its local header.
void flipDataByte(const std::string& zip, std::size_t offset) {
    std::fstream file(zip, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[30];
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
    ASSERT_EQ(header[0], 'P');
    ASSERT_EQ(header[1], 'K');
    const std::size_t nameLength = header[26] | (header[27] << 8);
    const std::size_t extraLength = header[28] | (header[29] << 8);
    const auto at = static_cast<std::streamoff>(sizeof header + nameLength + extraLength + offset);
    file.seekg(at);
    char byte = 0;
    ASSERT_TRUE(file.get(byte));
    file.seekp(at);
    file.put(static_cast<char>(byte ^ 0x5A));
    ASSERT_TRUE(file.flush());
}

} // namespace

TEST(ZipArchive, TheArchiveIsPrivateFromItsCreation) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto item = dir.writeFile("secret.txt", "private");
    // With no umask to narrow it, a file created with default permissions is 0666.
    const mode_t previous = ::umask(0);
    ops::archiveToZip({item}, dir / "out/private.zip", store);
    ::umask(previous);
    // No step changes the mode after the temporary archive is created, so the
    // archive in place shows the mode it was written with.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/private.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ZipArchive, ReadBackChecksEveryEntrysData) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    std::string data;
    for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i * 7919 % 10007) + "\n";
    const auto item = dir.writeFile("notes.txt", data);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    const Case cases[] = {
        {"deflated by archiveToZip", [&](const std::string& zip) { ops::archiveToZip({item}, zip, store); }},
        {"stored", [&](const std::string& zip) { writeStoredZip(zip, "notes.txt", data); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = dir / (std::string(c.name) + ".zip");
        c.write(zip);
        EXPECT_TRUE(ops::zipArchiveReadsBack(zip));
        flipDataByte(zip, 40);
        // The headers and the central directory are intact; only the data is not.
        EXPECT_EQ(test::captureShell("bsdtar -tf '" + zip + "'"), "notes.txt\n");
        EXPECT_FALSE(ops::zipArchiveReadsBack(zip));
    }
    EXPECT_FALSE(ops::zipArchiveReadsBack(dir / "missing.zip"));
}
