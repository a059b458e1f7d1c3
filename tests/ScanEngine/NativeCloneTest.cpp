// Cloning and de-duplication: the checks made before touching anything (on
// the ordinary test file system, which cannot share blocks), and the success
// paths on a small reflink-capable XFS image where the machine allows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "native/orv_native.h"

using duvi::test::TempDir;

namespace {

// A file that cannot be opened yields an empty string, so comparing with non-empty expected bytes
// still fails the test.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Uses lstat so that a symbolic link is described itself, not its target. On failure the
// expectation is recorded but the caller still gets a zeroed struct.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// True only for a file whose blocks belong to exactly two files. A failed query, a zero id or a
// third sharer all give false, so tests must share blocks in pairs.
bool sharesBlocks(const std::string& path) {
    std::uint64_t id = 0;
    std::uint32_t references = 0;
    return orv_clone_id(path.c_str(), &id, &references) == 0 && id != 0 && references == 2;
}

// Each refusal is provoked by one wrong property while the rest of the call stays valid, so the
// returned code points to a single check.
TEST(NativeDedupe, ChecksComeBeforeAnyChange) {
    TempDir dir;
    const std::string kept = dir.writeFile("kept", "same bytes");
    const std::string dup = dir.writeFile("dup", "same bytes");
    const std::string shorter = dir.writeFile("short", "other");
    const std::string linked = dir.writeFile("linked", "same bytes");
    // The second name raises the link count of "linked" to 2, while "keptTwin" is a second name
    // for the inode of "kept". The two cases need different answers: the first is refused, the
    // second succeeds with nothing to do.
    ASSERT_EQ(::link(linked.c_str(), (dir / "linked2").c_str()), 0);
    ASSERT_EQ(::link(kept.c_str(), (dir / "keptTwin").c_str()), 0);
    const std::string folder = dir.makeDir("folder");
    const struct stat k = lstatOf(kept), d = lstatOf(dup);
    // Starts at 1 so that the zero expected later must have been written by the call.
    std::uint64_t shared = 1;

    struct Case {
        const char* what;
        int result, expected;
    };
    // The calls run in list order while the array is being initialised, before any result is
    // checked. Later rows use the same "dup", so they also depend on earlier refusals having left
    // it alone. A zero for an inode or time means that it is not compared; the st_ino + 1 and
    // tv_sec + 1 rows pass values that cannot match.
    const Case cases[] = {
        {"null path", orv_dedup_clone_replace(nullptr, dup.c_str(), 0, 0, 0, 0, nullptr), EINVAL},
        {"missing file", orv_dedup_clone_replace(kept.c_str(), (dir / "nope").c_str(), 0, 0, 0, 0, nullptr), ENOENT},
        {"different sizes", orv_dedup_clone_replace(kept.c_str(), shorter.c_str(), 0, 0, 0, 0, nullptr), EINVAL},
        {"not a file", orv_dedup_clone_replace(kept.c_str(), folder.c_str(), 0, 0, 0, 0, nullptr), EINVAL},
        {"one inode", orv_dedup_clone_replace(kept.c_str(), (dir / "keptTwin").c_str(), 0, 0, 0, 0, &shared), 0},
        // The duplicate recorded was another file: now a link of the kept one.
        {"replaced by a link of the kept file",
         orv_dedup_clone_replace(kept.c_str(), (dir / "keptTwin").c_str(), k.st_ino, 0, d.st_ino, 0, nullptr), EBUSY},
        {"kept id changed", orv_dedup_clone_replace(kept.c_str(), dup.c_str(), k.st_ino + 1, 0, 0, 0, nullptr), EBUSY},
        {"kept time changed", orv_dedup_clone_replace(kept.c_str(), dup.c_str(), 0, k.st_mtim.tv_sec + 1, 0, 0, nullptr), EBUSY},
        {"duplicate id changed", orv_dedup_clone_replace(kept.c_str(), dup.c_str(), 0, 0, d.st_ino + 1, 0, nullptr), EBUSY},
        {"duplicate time changed", orv_dedup_clone_replace(kept.c_str(), dup.c_str(), 0, 0, 0, d.st_mtim.tv_sec + 1, nullptr), EBUSY},
        {"duplicate has another link", orv_dedup_clone_replace(kept.c_str(), linked.c_str(), 0, 0, 0, 0, nullptr), ENOTSUP},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(shared, 0u) << "two names of one file share nothing new";
    // Shared memory is normally a mount of its own, which gives a second device without needing
    // root. The process id in the name keeps parallel runs from using the same file.
    if (::access("/dev/shm", W_OK) == 0) {
        const std::string other = "/dev/shm/orv-dedupe-" + std::to_string(::getpid());
        { std::ofstream(other) << "same bytes"; }
        EXPECT_EQ(orv_dedup_clone_replace(kept.c_str(), other.c_str(), 0, 0, 0, 0, nullptr), EXDEV);
        ::unlink(other.c_str());
    }
    EXPECT_EQ(contents(dup), "same bytes");
    // An equal inode shows that the file was not swapped for another one with the same bytes.
    EXPECT_EQ(lstatOf(dup).st_ino, d.st_ino);
}

TEST(NativeDedupe, OwnerMismatchIsRefused) {
    // Only a privileged process may give a file away, so the mismatch cannot be set up otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    const std::string kept = dir.writeFile("kept", "same");
    const std::string dup = dir.writeFile("dup", "same");
    // Size, contents and link count still fit, which leaves the owner as the reason for the
    // refusal.
    ASSERT_EQ(::chown(dup.c_str(), 65534, 65534), 0);
    EXPECT_EQ(orv_dedup_clone_replace(kept.c_str(), dup.c_str(), 0, 0, 0, 0, nullptr), EPERM);
}

TEST(NativeClone, RefusedCloneLeavesNoDestination) {
    TempDir dir;
    const std::string source = dir.writeFile("source", "payload");
    EXPECT_EQ(orv_clone_file(nullptr, source.c_str()), EINVAL);
    // The source doubles as an existing destination: cloning must never overwrite.
    EXPECT_EQ(orv_clone_file(source.c_str(), source.c_str()), EEXIST);
    EXPECT_EQ(orv_clone_file((dir / "missing").c_str(), (dir / "x").c_str()), ENOENT);

    // A symbolic link is cloned as a link with the same target text. That needs no shared blocks,
    // so success is required on every file system.
    ASSERT_EQ(::symlink("source", (dir / "link").c_str()), 0);
    ASSERT_EQ(orv_clone_file((dir / "link").c_str(), (dir / "link2").c_str()), 0);
    // readlink adds no terminator. Zero-filling the array and offering one byte less than its size
    // guarantees that the text ends with a zero.
    char target[64] = {};
    ASSERT_GT(::readlink((dir / "link2").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "source");

    // The ordinary test file system may or may not share blocks; when it
    // cannot, the answer is ENOTSUP and nothing is left behind.
    const int result = orv_clone_file(source.c_str(), (dir / "copy").c_str());
    if (result != 0) {
        EXPECT_EQ(result, ENOTSUP);
        EXPECT_NE(::access((dir / "copy").c_str(), F_OK), 0);
    }
}

// A reflink-capable XFS image, loop-mounted once for the suite.
class ReflinkVolume : public testing::Test {
protected:
    // Runs once before the first test of the suite. If any step fails, mount_ stays empty, and
    // that is the signal SetUp uses to skip.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string image = *dir_ / "xfs.img", mount = dir_->makeDir("mnt");
        // The steps are chained so that each needs the one before. truncate makes a sparse file,
        // so the 300 MB image takes up little real space at first.
        if (duvi::test::runShell("truncate -s 300M '" + image + "' && mkfs.xfs -q -m reflink=1 '" + image +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount + "' 2>/dev/null") == 0) {
            mount_ = mount;
        }
    }
    // The image and the mount point both lie inside the temporary folder, so the volume must be
    // unmounted before the folder is deleted.
    static void TearDownTestSuite() {
        if (!mount_.empty()) duvi::test::runShell("umount '" + mount_ + "'");
        mount_.clear();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests can rely on a
        // mounted volume.
        if (mount_.empty()) GTEST_SKIP() << "cannot make and loop-mount an XFS image here (needs root and xfsprogs)";
    }
    // The unnamed stream is closed at the end of its statement, so the bytes have been handed to
    // the file system before the path is returned. The volume is shared by the whole suite, so
    // tests should use different names.
    static std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = mount_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string mount_;
};

TEST_F(ReflinkVolume, CloneSharesBlocksAndKeepsAttributes) {
    const std::string source = write("clone-src", std::string(1 << 20, 'c'));
    // With the usual umask a new file would get 0644, so finding 0640 on the copy shows that the
    // mode was carried over.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const std::string copy = mount_ + "/clone-dst";
    ASSERT_EQ(orv_clone_file(source.c_str(), copy.c_str()), 0);
    EXPECT_EQ(contents(copy), contents(source));
    EXPECT_EQ(lstatOf(copy).st_mode & 07777, 0640u);
    std::uint64_t a = 0, b = 0;
    std::uint32_t ra = 0, rb = 0;
    ASSERT_EQ(orv_clone_id(source.c_str(), &a, &ra), 0);
    ASSERT_EQ(orv_clone_id(copy.c_str(), &b, &rb), 0);
    EXPECT_NE(a, 0u);
    // Equal ids alone could both be zero, which is why the check above comes first.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ra, 2u);

    // A control: a file that was never cloned must not count as shared.
    const std::string alone = write("alone", std::string(1 << 16, 'a'));
    EXPECT_FALSE(sharesBlocks(alone));
}

TEST_F(ReflinkVolume, DedupeKeepsTheDuplicatesInodeAndTimes) {
    // The length is 3,145,851 bytes, not a multiple of the block size, so the partial last block
    // has to be handled too.
    const std::string bytes(3 * (1 << 20) + 123, 'd');
    const std::string kept = write("kept", bytes), dup = write("dup", bytes);
    // A time far in the past, for access and modification, so that a rewrite stamping the current
    // time would show.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dup.c_str(), old, 0), 0);
    // Taken after the times were set, because its modification time is passed below as the
    // recorded one and a stale value would give EBUSY.
    const struct stat before = lstatOf(dup);
    std::uint64_t shared = 0;
    ASSERT_EQ(orv_dedup_clone_replace(kept.c_str(), dup.c_str(), lstatOf(kept).st_ino, 0, before.st_ino,
                                      before.st_mtim.tv_sec, &shared),
              0);
    // The shared amount is the exact file length, not rounded up to whole blocks.
    EXPECT_EQ(shared, bytes.size());
    const struct stat after = lstatOf(dup);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(contents(dup), bytes);
    EXPECT_TRUE(sharesBlocks(dup));
    EXPECT_TRUE(sharesBlocks(kept));
}

TEST_F(ReflinkVolume, DedupeOfDifferentContentsChangesNothing) {
    std::string other(1 << 20, 'x');
    // The sizes match and only the last byte differs, so the size check lets the pair through and
    // a comparison that stopped early would miss it.
    other.back() = 'y';
    const std::string kept = write("k2", std::string(1 << 20, 'x')), dup = write("d2", other);
    EXPECT_EQ(orv_dedup_clone_replace(kept.c_str(), dup.c_str(), 0, 0, 0, 0, nullptr), EBUSY);
    EXPECT_EQ(contents(dup), other);
}

} // namespace
