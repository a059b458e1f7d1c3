// A move across devices killed (SIGKILL) at many points of its progress never
// loses a byte: every original file exists whole at its source or at its
// destination. The child that moves is traced with ptrace, so it is stopped
// and killed exactly before its k-th call that changes a file, without any
// hook in the code under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "PrivateMount.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "TestSupport.h"
#include "TreeContents.h"

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

// The calls by which a move makes progress: creating, writing, syncing and
// removing files and folders.
bool changesFiles(const __ptrace_syscall_info& call) {
    switch (call.entry.nr) {
    case SYS_openat:
        return (call.entry.args[2] & O_CREAT) != 0;
    case SYS_mkdirat:
    case SYS_symlinkat:
    case SYS_write:
    case SYS_copy_file_range:
    case SYS_fsync:
    case SYS_syncfs:
    case SYS_unlinkat:
    case SYS_renameat2:
        return true;
    case SYS_ioctl:
        return call.entry.args[1] == FICLONE;
    default:
        return false;
    }
}

struct TracedRun {
    bool traced = false;
    /// How many file-changing calls the child began.
    int steps = 0;
    /// The step that first removed something: the source's removal begins.
    int firstRemoval = 0;
    /// It was killed before its last step.
    bool killed = false;
    bool exitedCleanly = false;
};

// Runs `work` in a child traced by this process; kills it with SIGKILL just
// before its `killAt`-th file-changing call (never when 0).
TracedRun runTraced(const std::function<bool()>& work, int killAt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
        ::raise(SIGSTOP);
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    TracedRun run;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return run;
    run.traced = ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        if (::waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return run;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // a signal of the child's own: passed on
            continue;
        }
        __ptrace_syscall_info call {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0 || call.op != PTRACE_SYSCALL_INFO_ENTRY ||
            !changesFiles(call))
            continue;
        ++run.steps;
        if (call.entry.nr == SYS_unlinkat && run.firstRemoval == 0) run.firstRemoval = run.steps;
        if (run.steps == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.killed = true;
            return run;
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return run;
}

// A tree of 34 files in nested folders, of sizes from empty to a few
// megabytes (several rounds of the copy loop), and two links.
void makeFixture(const test::TempDir& dir, const std::string& tree) {
    unsigned seed = 1;
    for (const char* folder : {"", "/a", "/a/b", "/c"}) {
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{4096}, std::size_t{65537},
                                 std::size_t{300000}, std::size_t{1}, std::size_t{12345}}) {
            dir.writeFile(tree + folder + "/f" + std::to_string(seed) + ".bin", test::randomBytes(size, seed));
            ++seed;
        }
    }
    dir.writeFile(tree + "/a/large.bin", test::randomBytes((2 << 20) + 99, 99));
    dir.writeFile(tree + "/c/d/last.bin", test::randomBytes(5000, 100));
    ::symlink("f1.bin", (dir / (tree + "/link")).c_str());
    ::symlink("../missing", (dir / (tree + "/c/dangling")).c_str());
}

} // namespace

TEST(KilledMove, EveryByteSurvivesAKillAtAnyPointOfAMoveAcrossDevices) {
    test::TempDir dir;
    const auto volume = dir.makeDir("volume");
    const test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=64m");
    if (!tmpfs.ok()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run does not have";
    ProtectedPathsStore store(dir / "protected.json");

    const std::string fixture = dir / "fixture";
    makeFixture(dir, "fixture");
    const test::TreeContents original = test::treeContents(fixture);

    // Moves a fresh copy of the fixture in a traced child (forked after the
    // mount, so it sees it) and returns what the run did.
    const auto moveKilledAt = [&](int killAt, const std::string& name) {
        const std::string source = dir.makeDir(name) + "/tree";
        const std::string destination = dir.makeDir("volume/" + name);
        EXPECT_EQ(test::runShell("cp -a '" + fixture + "' '" + source + "'"), 0);
        return runTraced(
            [&] {
                const auto result = ops::moveItems({source}, destination, store);
                return !result.failedError && result.succeeded.size() == 1;
            },
            killAt);
    };

    const TracedRun whole = moveKilledAt(0, "whole");
    if (!whole.traced) GTEST_SKIP() << "this run may not trace a child process";
    ASSERT_TRUE(whole.exitedCleanly);
    ASSERT_EQ(original.size(), 34u + 2u + 5u); // files, links, folders (the tree's own included)
    EXPECT_EQ(test::treeContents(volume + "/whole/tree"), original);
    EXPECT_FALSE(FileTransfer::existsNoFollow(dir / "whole/tree"));
    ASSERT_GT(whole.firstRemoval, 40);

    // Twenty points spread over the copy, and every other step of the removal.
    std::vector<int> killPoints;
    for (int i = 0; i < 20; ++i) killPoints.push_back(1 + i * (whole.firstRemoval - 1) / 20);
    for (int step = whole.firstRemoval; step <= whole.steps; step += 2) killPoints.push_back(step);
    int killedWhileCopying = 0;
    int killedWhileRemoving = 0;
    for (const int killAt : killPoints) {
        const std::string name = "run" + std::to_string(killAt);
        const TracedRun run = moveKilledAt(killAt, name);
        ASSERT_TRUE(run.killed) << killAt;
        const std::string source = dir / (name + "/tree");
        const std::string destination = volume + "/" + name + "/tree";
        bool sourceWhole = true;
        for (const auto& [relative, content] : original) {
            const bool atSource = test::contentAt(source, relative) == content;
            sourceWhole = sourceWhole && atSource;
            EXPECT_TRUE(atSource || test::contentAt(destination, relative) == content)
                << "killed at step " << killAt << ", lost " << relative;
        }
        if (sourceWhole) {
            ++killedWhileCopying;
        } else {
            ++killedWhileRemoving;
            EXPECT_EQ(test::treeContents(destination), original) << "killed at step " << killAt;
        }
        FileTransfer::removeItemQuietly(dir / name);
        FileTransfer::removeItemQuietly(volume + "/" + name);
    }
    EXPECT_GE(killedWhileCopying, 10);
    EXPECT_GE(killedWhileRemoving, 10);
}
