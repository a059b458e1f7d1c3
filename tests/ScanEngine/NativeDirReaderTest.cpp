// The directory routines: the bulk and plain readers against lstat, batching
// without loss, argument refusals, device numbers and attribute flags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "native/orv_native.h"

using duvi::test::TempDir;

namespace {

// Everything read from one directory, keyed by name. batches counts the calls that returned
// entries, and duplicates counts names met again, for which the first record is kept.
struct Listing {
    std::map<std::string, orv_raw_entry> records;
    int batches = 0;
    int duplicates = 0;
};

// bulk takes an attribute buffer on each call; plain carries its position between calls in a slot
// owned by the caller.
enum class Reader { bulk, plain };

// Reads a whole directory with small or large arrays, checking that no name
// comes twice.
Listing readAll(const std::string& path, Reader reader, std::uint32_t capacity = 8192,
                std::size_t nameBytes = 1 << 20) {
    Listing listing;
    // The zero means that a symbolic link in place of the directory is not followed.
    const int fd = orv_open_dir(path.c_str(), 0, nullptr);
    EXPECT_GE(fd, 0);
    std::vector<char> attributes(131072), names(nameBytes);
    std::vector<orv_raw_entry> records(capacity);
    // Must start out null and be passed unchanged to every plain call, since it holds that
    // reader's state.
    void* slot = nullptr;
    for (;;) {
        std::uint32_t used = 0;
        int error = 0;
        // A positive result is the number of records filled, zero is the end of the directory and
        // a negative one is a failure described by error.
        const int n = reader == Reader::bulk
                          ? orv_read_dir_bulk(fd, attributes.data(), attributes.size(), records.data(), capacity,
                                              names.data(), names.size(), &used, &error)
                          : orv_read_dir_posix_fallback(fd, &slot, records.data(), capacity, names.data(),
                                                        names.size(), &used, &error);
        EXPECT_GE(n, 0) << std::strerror(error);
        // Stops on failure as well as at the end; otherwise a reader that keeps failing would loop
        // forever.
        if (n <= 0) break;
        ++listing.batches;
        for (int i = 0; i < n; ++i) {
            // Names are slices of the shared buffer given by offset and length. The next call
            // reuses that buffer, so the name is copied now, and name_offset in a stored record
            // means nothing later.
            const std::string name(names.data() + records[i].name_offset, records[i].name_len);
            if (!listing.records.emplace(name, records[i]).second) ++listing.duplicates;
        }
    }
    // The plain reader has to release its state and clear the slot when it reaches the end. The
    // bulk reader never receives the slot.
    EXPECT_EQ(slot, nullptr);
    ::close(fd);
    return listing;
}

// Works out the expected device number separately from the library. The low 8 bits of the minor
// stay at the bottom, the major starts at bit 8 and the rest of the minor moves up 12 bits:
// 259:300 gives 0x2C | 0x10300 | 0x100000 = 0x11032C.
std::uint32_t encodedDevice(dev_t dev) {
    const std::uint32_t ma = major(dev), mi = minor(dev);
    return (mi & 0xff) | (ma << 8) | ((mi & ~0xffu) << 12);
}

// A folder with one entry of every common kind.
struct MixedFolder {
    TempDir dir;
    // Makes eight entries: the hard-linked twins count as two, with a link count of 2 each, and
    // ".hidden" is the only dot name.
    MixedFolder() {
        dir.writeFile("a.txt", "hello");
        dir.writeFile(".hidden", "");
        dir.writeFileOfSize("big.bin", 70000);
        dir.makeDir("sub");
        dir.writeFile("twin1", "twin");
        EXPECT_EQ(::link((dir / "twin1").c_str(), (dir / "twin2").c_str()), 0);
        EXPECT_EQ(::symlink("a.txt", (dir / "link").c_str()), 0);
        EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    }
};

TEST(NativeDirReader, BothReadersReportWhatLstatSees) {
    MixedFolder f;
    for (const Reader reader : {Reader::bulk, Reader::plain}) {
        SCOPED_TRACE(reader == Reader::bulk ? "bulk" : "plain");
        const Listing listing = readAll(f.dir.path(), reader);
        EXPECT_EQ(listing.duplicates, 0);
        // Exactly the eight created entries, so "." and ".." must not be reported.
        ASSERT_EQ(listing.records.size(), 8u);
        for (const auto& [name, r] : listing.records) {
            SCOPED_TRACE(name);
            struct stat st;
            ASSERT_EQ(::lstat((f.dir / name).c_str(), &st), 0);
            const bool isDirectory = S_ISDIR(st.st_mode);
            // The fallback to regular is enough because the folder holds no sockets or devices.
            const std::uint8_t expectedType = isDirectory          ? ORV_TYPE_DIRECTORY
                                              : S_ISLNK(st.st_mode)  ? ORV_TYPE_SYMLINK
                                              : S_ISFIFO(st.st_mode) ? ORV_TYPE_FIFO
                                                                     : ORV_TYPE_REGULAR;
            EXPECT_EQ(r.obj_type, expectedType);
            EXPECT_EQ(r.entry_error, 0u);
            EXPECT_EQ(r.is_mountpoint, 0);
            EXPECT_EQ(r.link_count, st.st_nlink);
            EXPECT_EQ(r.uid, st.st_uid);
            EXPECT_EQ(r.gid, st.st_gid);
            EXPECT_EQ(r.access_mask, st.st_mode);
            EXPECT_EQ(r.file_id, st.st_ino);
            EXPECT_EQ(r.dev, encodedDevice(st.st_dev));
            // Directories report zero for both sizes, and their own blocks go into dir_blocks
            // instead, so adding up sizes does not count them.
            EXPECT_EQ(r.logical_size, isDirectory ? 0 : st.st_size);
            // st_blocks counts units of 512 bytes whatever the file system's block size, so 144 of
            // them are 73,728 bytes.
            EXPECT_EQ(r.physical_size, isDirectory ? 0 : st.st_blocks * 512);
            EXPECT_EQ(r.dir_blocks, isDirectory ? st.st_blocks : 0);
            // Neither reader looks up block sharing here: the private size just repeats the
            // physical one, and has_private_size stays 0 to mark it as not measured.
            EXPECT_EQ(r.private_size, r.physical_size);
            EXPECT_EQ(r.has_private_size, 0u);
            EXPECT_EQ(r.clone_id, 0u);
            EXPECT_EQ(r.clone_refcnt, 0u);
            EXPECT_EQ(r.modtime_sec, st.st_mtim.tv_sec);
            EXPECT_EQ(r.acctime_sec, st.st_atim.tv_sec);
            // The change time is one number of nanoseconds since the epoch, while the modification
            // and access times are whole seconds.
            EXPECT_EQ(r.chgtime_ns, st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
            // Hidden comes from the leading dot of the name, not from a stored attribute.
            EXPECT_EQ(r.flags, name[0] == '.' ? ORV_FLAG_HIDDEN : 0u);
        }
    }
}

TEST(NativeDirReader, SmallArraysReturnEveryEntryExactlyOnce) {
    TempDir dir;
    // The names have 26 or 27 characters and add up to 1340 bytes, more than either small name
    // buffer below can hold at once.
    for (int i = 0; i < 50; ++i) dir.writeFile("entry_with_a_longer_name_" + std::to_string(i));
    struct Case {
        Reader reader;
        std::uint32_t capacity;
        std::size_t nameBytes;
    };
    // Each case makes one array small and leaves the other ample. With room for 3 records, 50
    // entries need at least 17 batches.
    for (const Case c : {Case{Reader::bulk, 3, 1 << 20}, Case{Reader::bulk, 8192, 300}, Case{Reader::plain, 3, 1 << 20},
                         Case{Reader::plain, 8192, 1100}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " names " << c.nameBytes);
        const Listing listing = readAll(dir.path(), c.reader, c.capacity, c.nameBytes);
        EXPECT_EQ(listing.records.size(), 50u);
        EXPECT_EQ(listing.duplicates, 0);
        // Shows that the listing really was split; with a single batch the checks above would
        // prove nothing about resuming.
        EXPECT_GT(listing.batches, 1);
    }
}

TEST(NativeDirReader, FullNameBufferRefusesWithoutConsumingEntries) {
    TempDir dir;
    dir.writeFile("one");
    dir.writeFile("two");
    const int fd = orv_open_dir(dir.path().c_str(), 0, nullptr);
    ASSERT_GE(fd, 0);
    // Eight bytes would hold either three-letter name, yet the reader refuses such a small buffer
    // with ENOBUFS instead of returning a partial batch.
    std::vector<char> attributes(4096), names(8);
    orv_raw_entry records[8];
    std::uint32_t used = 0;
    int error = 0;
    EXPECT_EQ(orv_read_dir_bulk(fd, attributes.data(), attributes.size(), records, 8, names.data(), names.size(), &used,
                                &error),
              -1);
    EXPECT_EQ(error, ENOBUFS);
    ::close(fd);
    EXPECT_EQ(readAll(dir.path(), Reader::bulk).records.size(), 2u);
}

TEST(NativeDirReader, EmptyDirectoryEndsAtOnce) {
    TempDir dir;
    // No batch at all means that the very first call returned zero.
    EXPECT_EQ(readAll(dir.path(), Reader::bulk).batches, 0);
    EXPECT_EQ(readAll(dir.path(), Reader::plain).batches, 0); // and the slot is emptied (checked in readAll)
}

TEST(NativeDirReader, RefusesBadArguments) {
    TempDir dir;
    const int fd = orv_open_dir(dir.path().c_str(), 0, nullptr);
    ASSERT_GE(fd, 0);
    std::vector<char> attributes(4096), names(4096);
    orv_raw_entry records[4];
    std::uint32_t used = 0;
    void* slot = nullptr;
    struct Case {
        const char* what;
        int result;
    };
    int error = 0;
    // Every row spoils one argument and keeps the others valid. The attribute buffer has a minimum
    // of 4096 bytes, so 4095 is just below it and the other bulk rows pass exactly 4096.
    const Case cases[] = {
        {"small attribute buffer", orv_read_dir_bulk(fd, attributes.data(), 4095, records, 4, names.data(), 4096, &used, &error)},
        {"null records", orv_read_dir_bulk(fd, attributes.data(), 4096, nullptr, 4, names.data(), 4096, &used, &error)},
        {"zero capacity", orv_read_dir_bulk(fd, attributes.data(), 4096, records, 0, names.data(), 4096, &used, &error)},
        {"null names", orv_read_dir_bulk(fd, attributes.data(), 4096, records, 4, nullptr, 4096, &used, &error)},
        {"null bytes-used", orv_read_dir_bulk(fd, attributes.data(), 4096, records, 4, names.data(), 4096, nullptr, &error)},
        {"plain: bad descriptor", orv_read_dir_posix_fallback(-1, &slot, records, 4, names.data(), 4096, &used, &error)},
        {"plain: null slot", orv_read_dir_posix_fallback(fd, nullptr, records, 4, names.data(), 4096, &used, &error)},
        {"plain: zero capacity", orv_read_dir_posix_fallback(fd, &slot, records, 0, names.data(), 4096, &used, &error)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_EQ(error, EINVAL);
    // These functions return the errno value itself, unlike the readers, which return -1 and store
    // the code through a pointer.
    EXPECT_EQ(orv_fstat_dir(-1, nullptr, nullptr), EBADF);
    EXPECT_EQ(orv_fstat_dir_change(-1, nullptr, nullptr), EBADF);
    // The result is the device number itself, so failure can only be reported as 0.
    EXPECT_EQ(orv_stat_dev(nullptr), 0u);
    EXPECT_EQ(orv_stat_dev((dir / "missing").c_str()), 0u);
    orv_raw_entry root;
    // The path and the record are required, while the volume pointer may be null.
    EXPECT_EQ(orv_stat_root(nullptr, &root, nullptr), EINVAL);
    EXPECT_EQ(orv_stat_root(dir.path().c_str(), nullptr, nullptr), EINVAL);
    EXPECT_EQ(orv_stat_root((dir / "missing").c_str(), &root, nullptr), ENOENT);
    ::close(fd);
}

TEST(NativeDirReader, OpeningFollowsLinksOnlyWhenAsked) {
    TempDir dir;
    dir.makeDir("real");
    ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
    int error = 0;
    EXPECT_EQ(orv_open_dir((dir / "alias").c_str(), 0, &error), -1);
    // Opening a link with both the no-follow and directory-only flags may fail with either code,
    // depending on which check the kernel makes first.
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
    const int fd = orv_open_dir((dir / "alias").c_str(), 1, &error);
    ASSERT_GE(fd, 0);
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    // The descriptor must describe the target folder, so the numbers are compared with "real" and
    // not with the link.
    EXPECT_EQ(orv_fstat_dir(fd, &dev, &ino), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
    EXPECT_EQ(ino, st.st_ino);
    EXPECT_EQ(dev, encodedDevice(st.st_dev));
    EXPECT_EQ(orv_stat_dev((dir / "alias").c_str()), encodedDevice(st.st_dev));
    std::int64_t changeTime = 0;
    // Cleared so that the next call has to fill it in again.
    ino = 0;
    EXPECT_EQ(orv_fstat_dir_change(fd, &ino, &changeTime), 0);
    EXPECT_EQ(ino, st.st_ino);
    EXPECT_EQ(changeTime, st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
    ::close(fd);
}

TEST(NativeDirReader, DeviceNumbersUseTheKernelEncoding) {
    struct Case {
        std::uint32_t major, minor, encoded;
    };
    // A minor above 255 is split around the major: 0x12345 keeps 0x45 at the bottom, and 0x12300
    // moves up 12 bits to 0x12300000, giving 0x12300045.
    for (const Case c : {Case{8, 1, 0x801}, Case{254, 0, 0xFE00}, Case{0, 0x12345, 0x12300045}, Case{259, 300, 0x11032C}}) {
        EXPECT_EQ(orv_encode_dev(c.major, c.minor), c.encoded) << c.major << ":" << c.minor;
    }
}

TEST(NativeDirReader, RootStatFillsTheRecordAndVolumeID) {
    TempDir dir;
    const std::string file = dir.writeFile("f", "12345");
    orv_raw_entry r;
    std::uint64_t volume = 0;
    ASSERT_EQ(orv_stat_root(dir.path().c_str(), &r, &volume), 0);
    EXPECT_EQ(r.obj_type, ORV_TYPE_DIRECTORY);
    struct statfs fs;
    ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
    std::uint32_t words[2];
    // The members of f_fsid are not portably accessible by name, so its bytes are copied out. The
    // first word becomes the upper half of the volume id.
    std::memcpy(words, &fs.f_fsid, sizeof words);
    EXPECT_EQ(volume, (static_cast<std::uint64_t>(words[0]) << 32) | words[1]);
    // A scan root may also be a plain file, and the volume id can be left out.
    ASSERT_EQ(orv_stat_root(file.c_str(), &r, nullptr), 0);
    EXPECT_EQ(r.obj_type, ORV_TYPE_REGULAR);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(r.dev, encodedDevice(st.st_dev));
    EXPECT_EQ(r.logical_size, 5);
    // There is no name buffer in this call, so the record must not claim a name.
    EXPECT_EQ(r.name_len, 0);
}

// The statx attribute word has other bit values than the flags word: append
// (0x20 there) must not read as compressed (0x20 here).
TEST(NativeDirReader, AttributeFlagsAreTranslated) {
    TempDir dir;
    dir.writeFile("appendonly", "x");
    dir.writeFile("frozen", "x");
    // The "/" binds tighter than "+", so each path is complete before it is joined to the command.
    // Both flags must be set for the test to go on.
    if (duvi::test::runShell("chattr +a '" + dir / "appendonly" + "' && chattr +i '" + dir / "frozen" + "' 2>/dev/null") !=
        0) {
        // The first chattr may have worked even though the second failed. Flags left in place
        // would stop the temporary folder from being deleted.
        duvi::test::runShell("chattr -a -i '" + dir / "appendonly" + "' '" + dir / "frozen" + "' 2>/dev/null");
        GTEST_SKIP() << "chattr +a/+i is not available here (needs root on a file system with attributes)";
    }
    const Listing listing = readAll(dir.path(), Reader::bulk);
    // The flags are removed before anything is checked, so a failed check cannot leave files
    // behind that resist deletion.
    duvi::test::runShell("chattr -a -i '" + dir / "appendonly" + "' '" + dir / "frozen" + "'");
    EXPECT_EQ(listing.records.at("appendonly").flags, ORV_FLAG_APPEND);
    EXPECT_EQ(listing.records.at("frozen").flags, ORV_FLAG_IMMUTABLE);
}

} // namespace

TEST(NativeDirReader, EveryAttributeModeReadsTheSameRecords) {
    // More entries than the ring takes at once, of every common kind.
    MixedFolder f;
    // Sizes run from 0 to 299 * 37 = 11,063 bytes, so a record paired with the wrong file's
    // attributes would nearly always show up as a difference.
    for (int i = 0; i < 300; ++i) f.dir.writeFileOfSize("file" + std::to_string(i), static_cast<std::size_t>(i * 37));
    // Reduces a listing to plain numbers per name, so the order in which entries arrive does not
    // matter. name_offset is left out because it depends on that order.
    const auto comparable = [](const Listing& listing) {
        std::map<std::string, std::vector<std::uint64_t>> fields;
        for (const auto& [name, r] : listing.records) {
            fields[name] = {r.obj_type,     r.entry_error,  r.is_mountpoint,           r.link_count,   r.uid,
                            r.gid,          r.access_mask,  r.file_id,                 r.dev,          r.flags,
                            static_cast<std::uint64_t>(r.logical_size), static_cast<std::uint64_t>(r.physical_size),
                            static_cast<std::uint64_t>(r.modtime_sec), static_cast<std::uint64_t>(r.crtime_sec)};
        }
        return fields;
    };
    // Reading one entry at a time gives the reference result for the other modes.
    orv_set_statx_mode(ORV_STATX_SEQUENTIAL);
    const auto expected = comparable(readAll(f.dir.path(), Reader::bulk));
    // The 300 files plus the eight entries of the mixed folder.
    ASSERT_EQ(expected.size(), 308u);
    for (const int mode : {ORV_STATX_RING, ORV_STATX_AUTO}) {
        SCOPED_TRACE(mode);
        orv_set_statx_mode(mode);
        EXPECT_EQ(comparable(readAll(f.dir.path(), Reader::bulk)), expected);
    }
    // The mode is not tied to a descriptor and stays in force after the loop, so it is set back
    // for whatever runs next.
    orv_set_statx_mode(ORV_STATX_AUTO);
    // A kernel without io_uring (or a sandbox that refuses it) reads one by
    // one in every mode; the comparison above then covers only that path.
    if (orv_statx_ring_available() == 0) GTEST_SKIP() << "io_uring is not available here";
}
