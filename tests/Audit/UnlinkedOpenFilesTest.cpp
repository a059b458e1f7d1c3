/*
 * Checks that the leak scan finds disk space held by a deleted but still open file, and ignores
 * memory-backed files. For each of the two kinds a forked child writes 64 MiB, reports through one
 * pipe and then blocks on another, so the scan runs while the descriptor is certainly open. The
 * parent picks its child's entry out of the result by pid, since other processes may hold deleted
 * files too.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "Audit/LeakDetectors.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::test;

TEST(UnlinkedOpenFiles, FindsADeletedFileAHelperStillHolds) {
    // tmpfs and shared memory are not disk space, so the file must live on a disk file system.
    const std::string base = std::string(DUVI_BUILD_DIR) + "/audit-unlinked-" + std::to_string(::getpid());
    ASSERT_EQ(runShell("mkdir -p '" + base + "'"), 0);
    struct statfs fs {};
    ASSERT_EQ(::statfs(base.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the build folder is on tmpfs";

    constexpr std::size_t size = 64 * 1024 * 1024;
    const std::vector<char> chunk(1024 * 1024, 'k');
    for (const bool useMemfd : {false, true}) {
        SCOPED_TRACE(useMemfd ? "memfd" : "disk file");
        const std::string path = base + "/held";
        int ready[2], hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            // A memfd has no directory entry and looks like a deleted file, but its pages are
            // memory. The child leaves through _exit throughout, so it never runs the test
            // program's own exit handlers or remaining tests.
            const int fd = useMemfd ? ::memfd_create("duvi-held", 0) : ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
            if (fd < 0) ::_exit(1);
            for (std::size_t done = 0; done < size; done += chunk.size()) {
                if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ::_exit(2);
            }
            ::fsync(fd);
            // The name goes away after the data is written. The open descriptor keeps the inode
            // and its blocks alive.
            if (!useMemfd) ::unlink(path.c_str());
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(3);
            (void)::read(hold[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char c = 0;
        // If the child exits early, the read returns 0 and this fails without hanging, because the
        // parent has closed its own copy of the write end.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);

        const auto found = LeakDetectors::scanUnlinkedOpenFiles(512);
        ::close(hold[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);

        const auto mine = std::find_if(found.begin(), found.end(), [&](const UnlinkedOpenFile& f) { return f.pid == child; });
        if (useMemfd) {
            EXPECT_EQ(mine, found.end());
        } else {
            ASSERT_NE(mine, found.end());
            // At least, not exactly, 64 MiB: the file system may allocate more than was written.
            EXPECT_GE(mine->wastedBytes, static_cast<std::int64_t>(size));
            // The kernel shows such a descriptor's target with ' (deleted)' appended; the reported
            // path has to come without it.
            EXPECT_EQ(mine->openPath, path);
            EXPECT_FALSE(mine->processName.empty());
            EXPECT_EQ(mine->id(), std::to_string(mine->dev) + ":" + std::to_string(mine->inode));
        }
        // The largest waste comes first. The strict comparison lets entries of equal size stand in
        // either order.
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.wastedBytes > b.wastedBytes;
        }));
    }
    runShell("rm -rf '" + base + "'");
    EXPECT_TRUE(LeakDetectors::scanUnlinkedOpenFiles(0).empty());
}
