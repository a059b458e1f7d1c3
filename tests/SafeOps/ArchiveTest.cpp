/*
 * Builds zip archives from real files and checks them with other tools: bsdtar for lists and
 * contents, Python for a strict reading of names. The tests follow an archive from the choice of
 * entry names and the check of its destination, through writing and reading back, to moving the
 * originals to the Trash. To show that damage and late changes are noticed, helpers alter single
 * bytes of a finished zip, and a hook changes files at a chosen step of the operation. The common
 * demand is that a failure leaves the originals, and any earlier archive, where they were.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "ErrorText.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "SafeOps/SafeFileOperationsArchiveTestSeam.h"
#include "TestSupport.h"
#include "ZipInPython.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;
using test::errorOf;

namespace {

// Sorted, so that the expected lists do not depend on the order in which a folder is read.
std::string entries(const std::string& zip) { return test::captureShell("bsdtar -tf '" + zip + "' | sort"); }

// Lists temporary archives that were left beside the destination. grep fails when it finds
// nothing, which is the wanted outcome here, hence the "|| true".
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
    // The link must be stored as a link with its target. Had it been followed, the archive would
    // hold a second copy of the picture and no arrow in the listing.
    EXPECT_EQ(test::captureShell("bsdtar -tvf '" + out + "/single.zip' | grep latest | grep -c -- '-> x.jpg'"), "1\n");

    ops::archiveToZip({a1, b}, out + "/distinct.zip", store);
    EXPECT_EQ(entries(out + "/distinct.zip"), "a.txt\nb.txt\n");

    ops::archiveToZip({a1, a2}, out + "/repeated.zip", store);
    // The second file of the same name gets a number before its extension, so unpacking cannot
    // overwrite the first. The contents read next show that the number went to the later item.
    EXPECT_EQ(entries(out + "/repeated.zip"), "a 2.txt\na.txt\n");
    EXPECT_EQ(test::captureShell("bsdtar -xOf '" + out + "/repeated.zip' 'a 2.txt'"), "second");
    EXPECT_EQ(hiddenLeftovers(out), "");

    // An empty list is no error, and it leaves no empty archive behind either.
    EXPECT_NO_THROW(ops::archiveToZip({}, out + "/none.zip", store));
    EXPECT_FALSE(test::runShell("test -e '" + out + "/none.zip'") == 0);
}

TEST(ZipArchive, ExistingDestinationReplacedOnlyBySuccess) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    const auto item = dir.writeFile("item.txt", "new");
    const auto zip = dir.writeFile("out/archive.zip", "old archive");
    // Two items and one item give differently worded errors, so both forms are tried. Searching
    // backwards from position 0 matches only at the start, which leaves the system's reason at the
    // end of the message open.
    EXPECT_EQ(errorOf([&] { ops::archiveToZip({item, dir / "missing.txt"}, zip, store); }).rfind("tar --format zip failed: Cannot read ", 0), 0u);
    EXPECT_EQ(errorOf([&] { ops::archiveToZip({dir / "missing.txt"}, zip, store); }).rfind("ditto failed: Cannot read ", 0), 0u);
    // The good item of the first call had nothing wrong with it, yet the old archive is intact:
    // the new one takes its place only when it is complete.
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
    // In turn: a system folder, a folder the user has protected, and a place inside the item being
    // archived, where the archive would become part of its own source.
    const Case cases[] = {
        {"/usr/out.zip", SafeFileError::protectedSystemPath("/usr/out.zip").what()},
        {sacred + "/a.zip", SafeFileError::userProtectedPath(sacred + "/a.zip", sacred).what()},
        {dir / "docs/inner/a.zip", "The archive cannot be saved inside 'docs', which is being archived."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { ops::archiveToZip({dir / "docs"}, c.destination, store); }), c.message);
    // The missing parent folder was not created, so the destination is refused before anything is
    // written.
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
    // Archiving only reads, so a protected item may go into the zip. The refusal comes when it
    // should be moved, after the archive is already in place.
    EXPECT_EQ(errorOf([&] { ops::archiveToZipAndTrash({loose, dir / "work/keep"}, zip, store); }),
              SafeFileError::userProtectedPath(dir / "work/keep", dir / "work/keep").what());
    EXPECT_EQ(entries(zip), "keep/\nkeep/a.txt\nloose.txt\n");
    // The loose file was not protected and came first in the list, yet it stays too: one refused
    // item stops the move for all of them.
    EXPECT_TRUE(test::runShell("test -e '" + loose + "' && test -e '" + keep + "'") == 0);

    // Without the protected item the same call succeeds. It also replaces the archive of the
    // failed attempt, which the shorter list below shows.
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
    // These checks leave only this helper when they fail, which is why it returns nothing. The
    // test that called it goes on.
    ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_options(writer, "zip:compression=store"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, zip.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size must be set before the header is written, as the header declares it and the data
    // has to match.
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_data(writer, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    // Closing writes the central directory, so an error can still appear here and is checked
    // before the writer is freed.
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

/// Flips one byte of the first entry's data, `offset` bytes after the end of
/// its local header.
void flipDataByte(const std::string& zip, std::size_t offset) {
    std::fstream file(zip, std::ios::in | std::ios::out | std::ios::binary);
    // A local header has 30 fixed bytes, with the lengths of the name and the extra field at 26
    // and 28, low byte first. The data begins after both. For "notes.txt" and an extra field of e
    // bytes, offset 40 is byte 30 + 9 + e + 40 = 79 + e of the file.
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
    // Reading moved the position on by one, so it is set back. A file stream also needs a seek
    // between reading and writing.
    file.seekp(at);
    // An exclusive or with a value other than zero always changes the byte, whatever it was.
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
    // With the umask at 0 nothing but the mode given at creation can have kept the group and
    // others out.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ZipArchive, ReadBackChecksEveryEntrysData) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    std::string data;
    // The multiplication scatters the numbers, 0, 7919, 5831 and so on, so that the text does not
    // shrink to almost nothing and byte 40 of the data exists in the compressed case too.
    for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i * 7919 % 10007) + "\n";
    const auto item = dir.writeFile("notes.txt", data);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    // In the compressed case the damage may already break the decompression. In the stored case
    // every byte can still be read, so only the comparison of checksums finds it.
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
    // A file that cannot be opened counts as not reading back and does not throw.
    EXPECT_FALSE(ops::zipArchiveReadsBack(dir / "missing.zip"));
}

namespace {

// A name that is not UTF-8: two bytes that start no UTF-8 sequence.
constexpr const char* badName = "bad\xff\xfename.bin";

/// Sets or clears the UTF-8 mark (general-purpose bit 11) of the entry named
/// `name` in the central directory and, with `local`, in its local header.
void markNameUTF8(const std::string& zip, const std::string& name, bool mark, bool local) {
    std::fstream file(zip, std::ios::in | std::ios::out | std::ios::binary);
    // The whole file is read to find the places, but only one byte for each header is written
    // back, so no length or offset in the archive changes.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int changed = 0;
    // The first signature starts a central directory entry, the second a local header. The length
    // is passed so that the string holds exactly those four bytes.
    for (const std::string& signature : {std::string("PK\x01\x02", 4), std::string("PK\x03\x04", 4)}) {
        const bool central = signature[2] == '\x01';
        if (!central && !local) continue;
        // The two headers hold the same fields at different distances from their signature: flags
        // at 8 and name at 46 in the central one, 6 and 30 in the local one.
        const std::size_t flags = central ? 8 : 6;
        const std::size_t nameAt = central ? 46 : 30;
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            if (bytes.compare(at + nameAt, name.size(), name) != 0) continue;
            // The flags are two bytes, low byte first, so bit 11 is bit 3 of the second byte,
            // which is 0x08. The other seven bits keep their values.
            const char high = mark ? static_cast<char>(bytes[at + flags + 1] | 0x08) : static_cast<char>(bytes[at + flags + 1] & ~0x08);
            file.seekp(static_cast<std::streamoff>(at + flags + 1));
            file.put(high);
            ++changed;
        }
    }
    ASSERT_TRUE(file.flush());
    // Guards the test itself: a name that was not found, or found too often, would leave an
    // archive that does not show what the case claims.
    ASSERT_EQ(changed, local ? 2 : 1);
}

} // namespace

// Names are bytes: one that is UTF-8 is marked so, one that is not goes in raw
// and unmarked, whatever the locale, so that a strict reader opens the archive.
TEST(ZipArchive, NamesThatAreNotUTF8GoInRawAndTheArchiveOpensInPython) {
    // The conversion of names in libarchive depends on the locale, so the same result is asked for
    // in a UTF-8 locale and in the plain C one.
    for (const char* localeName : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(localeName);
        test::ScopedLocale locale(localeName);
        ASSERT_TRUE(locale.ok());
        test::TempDir dir;
        ProtectedPathsStore store(dir / "protected.json");
        dir.writeFile(std::string("names/") + badName, "bad");
        dir.writeFile("names/ok.txt", "ok");
        dir.writeFile("names/caf\xc3\xa9.txt", "cafe");
        const auto zip = dir / "names.zip";
        ops::archiveToZip({dir / "names"}, zip, store);
        EXPECT_TRUE(ops::zipArchiveReadsBack(zip));
        // Each line gives the name with its other bytes escaped, whether it is marked as UTF-8,
        // and the size of the data. The plain ASCII names stay unmarked, as they read the same
        // either way.
        EXPECT_EQ(test::zipAsPythonReadsIt(zip),
                  "names/ raw 0\n"
                  "names/bad\\xff\\xfename.bin raw 3\n"
                  "names/caf\\xc3\\xa9.txt utf8 4\n"
                  "names/ok.txt raw 2\n");
    }
}

TEST(ZipArchive, ArchiveThenTrashOfANameThatIsNotUTF8) {
    test::ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    test::IsolatedHome home;
    const auto& dir = home.root();
    ProtectedPathsStore store(dir / "protected.json");
    const auto bad = dir.writeFile(std::string("work/") + badName, "bad");
    const auto ok = dir.writeFile("work/ok.txt", "ok");
    const auto zip = dir / "backup/KestruneDuvi-Archive.zip";
    const auto result = ops::archiveToZipAndTrash({bad, ok}, zip, store);
    // The paths come back byte for byte, so a caller can match them with the items it passed in.
    EXPECT_EQ(result.succeededURLs, (std::vector<std::string>{bad, ok}));
    EXPECT_EQ(test::zipAsPythonReadsIt(zip), "bad\\xff\\xfename.bin raw 3\nok.txt raw 2\n");
    // The name must survive the move as well. Sorting in the C locale compares bytes, which is
    // well defined for a name that is not valid text.
    EXPECT_EQ(test::captureShell("ls '" + home.dataHome() + "/Trash/files' | LC_ALL=C sort"), std::string(badName) + "\nok.txt\n");
}

// The read-back check decodes every name as its mark says, as a strict reader
// does: a name marked UTF-8 that is not, or marked differently in its local
// header, fails it.
TEST(ZipArchive, ReadBackChecksEveryNameAgainstItsMark) {
    test::TempDir dir;
    ProtectedPathsStore store(dir / "protected.json");
    dir.writeFile(std::string("names/") + badName, "bad");
    dir.writeFile("names/caf\xc3\xa9.txt", "cafe");
    struct Case {
        const char* what;
        std::string name;
        bool mark;
        bool local;
        bool readsBack;
    };
    // Two rules are told apart here. A marked name must be valid UTF-8, which the bad name breaks,
    // and both headers must carry the same mark, which a change in the central directory alone
    // breaks. A UTF-8 name unmarked in both places keeps both rules and passes.
    const Case cases[] = {
        {"as written", "", false, false, true},
        {"marked UTF-8 in both headers", std::string("names/") + badName, true, true, false},
        {"marked UTF-8 in the central directory only", std::string("names/") + badName, true, false, false},
        {"UTF-8 name unmarked in the central directory only", "names/caf\xc3\xa9.txt", false, false, false},
        {"UTF-8 name unmarked in both headers", "names/caf\xc3\xa9.txt", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto zip = dir / (std::string(c.what) + ".zip");
        ops::archiveToZip({dir / "names"}, zip, store);
        if (!c.name.empty()) markNameUTF8(zip, c.name, c.mark, c.local);
        EXPECT_EQ(ops::zipArchiveReadsBack(zip), c.readsBack);
        // Only the cases that mark the bad name are put to Python as well, to show that a strict
        // reader really refuses such an archive.
        if (c.mark) {
            EXPECT_EQ(test::zipAsPythonReadsIt(zip).rfind("python failed: ", 0), 0u);
        }
    }
}

// Past 4 GiB the counts and offsets live in Zip64 records; the check finds
// them there. Python writes every Zip64 field when its limits are lowered.
TEST(ZipArchive, ReadBackFollowsZip64Records) {
    test::TempDir dir;
    const auto zip = dir / "zip64.zip";
    // Lowering both limits to 0 makes Python use the Zip64 records even for this tiny archive, so
    // the test does not need gigabytes of data.
    ASSERT_EQ(test::runShell("/usr/bin/python3 -c 'import sys, zipfile\n"
                             "zipfile.ZIP64_LIMIT = 0\n"
                             "zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
                             "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.writestr(\"first.txt\", \"one\" * 100)\n"
                             "    z.writestr(\"dir/\", \"\", zipfile.ZIP_STORED)\n"
                             "    z.writestr(\"second.txt\", \"two\" * 100)\n' '" + zip + "'"),
              0);
    EXPECT_EQ(test::captureShell("bsdtar -tf '" + zip + "'"), "first.txt\ndir/\nsecond.txt\n");
    EXPECT_TRUE(ops::zipArchiveReadsBack(zip));
    // The name is plain ASCII and valid under either mark, so only the difference between the two
    // headers can fail the check. It is also the last entry, so the check must have followed the
    // Zip64 records to the end.
    markNameUTF8(zip, "second.txt", true, false);
    EXPECT_FALSE(ops::zipArchiveReadsBack(zip));
}

namespace {

/// Calls `change` with the path at one step of the archive, for one test.
class ArchiveStepChange {
public:
    // The hook is shared by the whole program and not tied to one archive, so only one object of
    // this kind should exist at a time. Steps other than the chosen one pass without effect.
    ArchiveStepChange(ops::ArchiveStep step, std::function<void(const std::string&)> change) {
        ops::replaceArchiveStepHookForTesting([step, change = std::move(change)](ops::ArchiveStep at, const std::string& path) {
            if (at == step) change(path);
        });
    }
    ~ArchiveStepChange() { ops::replaceArchiveStepHookForTesting({}); }
    // A copy would take the hook away when it is destroyed, while the first object still counts on
    // it.
    ArchiveStepChange(const ArchiveStepChange&) = delete;
    ArchiveStepChange& operator=(const ArchiveStepChange&) = delete;
};

void append(const std::string& path, std::size_t bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the archive goes on.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
}

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string trashedNames(const test::IsolatedHome& home) {
    // The Trash folder may not exist yet when nothing was moved. That gives empty text, the same
    // as an empty folder.
    return test::captureShell("ls -A '" + home.dataHome() + "/Trash/files' 2>/dev/null || true");
}

} // namespace

// Zip & Trash takes each file whole or fails: a file that grows, shrinks or
// is rewritten between the status that declares its size and the end of its
// read, or that changes (size or modification time, a folder's entries) after
// it was archived and before the Trash, fails the whole operation with a
// message naming it, and nothing goes to the Trash.
TEST(ZipArchive, AnItemThatChangesUnderTheArchiveFailsItAndNothingIsTrashed) {
    const std::string whileArchived = "ditto failed: 'app.log' changed while it was being archived.";
    const auto afterArchived = [](const std::string& name) {
        return "Archive verification failed: '" + name + "' changed after it was archived. Original files were untouched.";
    };
    // Each change is made to the log, at its step.
    struct Case {
        const char* what;
        ops::ArchiveStep step;
        std::function<void(const std::string& log)> change;
        std::string message;
    };
    const Case cases[] = {
        {"grows before it is read", ops::ArchiveStep::beforeReadingFile,
         [](const std::string& path) { append(path, 3 * 1024 * 1024 + 17); }, whileArchived},
        {"shrinks before it is read", ops::ArchiveStep::beforeReadingFile,
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }, whileArchived},
        {"is rewritten in place before it is read", ops::ArchiveStep::beforeReadingFile,
         [](const std::string& path) {
             // Opened for reading and writing, so the file is not cut off. Nine bytes are replaced
             // inside it and the size stays the same, so the modification time has to give the
             // change away.
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(5);
             file << "rewritten";
         },
         whileArchived},
        {"grows before the Trash", ops::ArchiveStep::beforeTrashing,
         [](const std::string& path) { append(path, 10); }, afterArchived("logs/app.log")},
        {"is touched before the Trash", ops::ArchiveStep::beforeTrashing,
         [](const std::string& path) {
             // Leaves the access time alone and sets another modification time than the one given
             // before the run. Size and contents stay equal, and this alone must be enough to
             // fail.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         afterArchived("logs/app.log")},
        {"whose folder gains a file before the Trash", ops::ArchiveStep::beforeTrashing,
         [](const std::string& path) { std::ofstream(path.substr(0, path.rfind('/')) + "/new.log") << "new"; },
         afterArchived("logs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::IsolatedHome home;
        const auto& dir = home.root();
        ProtectedPathsStore store(dir / "protected.json");
        const std::string log = dir.writeFileOfSize("work/logs/app.log", 2 * 1024 * 1024);
        const std::string original = contents(log);
        const std::string other = dir.writeFile("work/other.txt", "other");
        // Old times, so that a change made within the clock's tick still shows.
        for (const std::string& path : {log, dir / "work/logs"}) {
            // The folder is set as well as the log, because the last case is noticed by a change
            // of the folder and not of the log.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {978'307'200, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const std::string zip = dir / "backup/Archive.zip";
        const bool inFolder = c.step == ops::ArchiveStep::beforeTrashing;
        // For the later step the log lies inside an archived folder, so its message names
        // "logs/app.log". For the earlier one it is the item itself and is called "app.log". The
        // untouched file comes first, to show that it is not moved before the others are checked.
        const std::vector<std::string> items = inFolder ? std::vector<std::string>{other, dir / "work/logs"}
                                                        : std::vector<std::string>{log};
        {
            const ArchiveStepChange change(c.step, [&](const std::string& path) {
                // The hook may be handed the file being read or the archive, depending on the
                // step, and it is called for other files too. In either accepted case it is the
                // log that is changed.
                if (path == log || path == zip) c.change(log);
            });
            EXPECT_EQ(test::errorOf([&] { ops::archiveToZipAndTrash(items, zip, store); }), c.message);
        }
        // The block above has ended, so the hook is gone before the results are examined.
        EXPECT_EQ(trashedNames(home), "");
        EXPECT_TRUE(test::runShell("test -f '" + log + "' && test -f '" + other + "'") == 0);
        if (inFolder) {
            // The archive in place holds the file as it was when taken.
            EXPECT_EQ(test::captureShell("bsdtar -xOf '" + zip + "' logs/app.log"), original);
        } else {
            // A change during the reading stops the work before an archive is put in place, so
            // neither the zip nor its temporary file may remain.
            EXPECT_FALSE(test::runShell("test -e '" + zip + "'") == 0);
            EXPECT_EQ(hiddenLeftovers(dir / "backup"), "");
        }
    }
}

// A log a writer keeps appending to while it is archived: it either goes to
// the Trash with every byte of it in the archive, or stays where it is.
TEST(ZipArchive, ALogAppendedToWhileArchivedIsTrashedOnlyWhole) {
    test::IsolatedHome home;
    const auto& dir = home.root();
    ProtectedPathsStore store(dir / "protected.json");
    const std::string log = dir.writeFileOfSize("work/app.log", 8 * 1024 * 1024);
    const std::string zip = dir / "backup/Archive.zip";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const std::string line(4096, 'w');
        while (!done.load()) {
            // Opened by name each time, so nothing is written once the log has moved.
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            // Opening fails once the log has been moved to the Trash, and that ends the writer by
            // itself.
            if (fd < 0) break;
            EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string error = test::errorOf([&] { ops::archiveToZipAndTrash({log}, zip, store); });
    // The writer must have stopped before the files are compared, and it uses variables of this
    // function, so it has to be joined before they go away.
    done = true;
    writer.join();
    const std::string trashed = home.dataHome() + "/Trash/files/app.log";
    // Both outcomes are correct, since timing decides which one occurs. After a success the
    // trashed log and the archived one must be equal byte for byte; after a failure the message
    // names the log and nothing has moved.
    if (error == "(no error)") {
        EXPECT_EQ(contents(trashed), test::captureShell("bsdtar -xOf '" + zip + "' app.log"));
    } else {
        EXPECT_NE(error.find("'app.log' changed"), std::string::npos) << error;
        EXPECT_EQ(trashedNames(home), "");
        EXPECT_TRUE(test::runShell("test -f '" + log + "'") == 0);
    }
}
