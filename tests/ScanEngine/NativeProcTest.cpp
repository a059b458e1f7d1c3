/*
 * Checks the native routines that report, from the running system, which processes hold files
 * open, map them, work in a folder or run them, and which file system a path lies on. Most tests
 * build a real situation in a temporary folder: a helper shell, a forked child or the test process
 * itself takes hold of a file, and the routine's records are then filtered by process id, because
 * other processes on the machine may show up in them too. The holder must be settled before the
 * routine is called, so helpers print a line or are polled through /proc first. Expected paths are
 * resolved beforehand, since records are compared with canonical paths.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "PrivateMount.h"
#include "TestSupport.h"
#include "native/orv_native.h"

using duvi::test::TempDir;

namespace {

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist, so a caller never gets an empty string for a non-empty path.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

/// A shell that runs `script`, prints one line, then keeps its descriptors
/// open (as `sleep`, same process id) until the object goes away.
class HoldingShell {
public:
    // The script is wrapped in single quotes, so it must not contain one itself; the quotes also
    // leave $$ and $f for the inner shell to expand rather than the one popen starts. A script
    // that prints nothing makes fgets wait until sleep ends and closes the pipe, and pid() then
    // stays 0, which callers check with an assertion.
    explicit HoldingShell(const std::string& script) {
        pipe_ = ::popen(("/bin/sh -c '" + script + "; exec sleep 60'").c_str(), "r");
        char buffer[512] = {};
        if (pipe_ != nullptr && std::fgets(buffer, sizeof buffer, pipe_) != nullptr) line_ = buffer;
        std::istringstream(line_) >> pid_;
        // The line is printed before the shell turns into `sleep`; wait for
        // the exec so the holder's process name is settled.
        for (int attempt = 0; pid_ > 0 && attempt < 500 && processName() != "sleep"; ++attempt) ::usleep(10'000);
    }
    // The kill has to come before pclose, which waits for the command to end and would otherwise
    // block for the rest of the 60 seconds. A pid of 0 must be skipped, because kill would then
    // signal the test's own process group.
    ~HoldingShell() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        if (pipe_ != nullptr) ::pclose(pipe_);
    }
    pid_t pid() const { return pid_; }
    /// The printed line, starting with the shell's process id.
    const std::string& line() const { return line_; }

private:
    // Gives an empty name when the process is gone, which the constructor's wait treats like any
    // name other than sleep: it retries up to 500 times at 10 ms, about 5 seconds, then gives up
    // silently.
    std::string processName() const {
        std::string name;
        std::ifstream("/proc/" + std::to_string(pid_) + "/comm") >> name;
        return name;
    }

    FILE* pipe_ = nullptr;
    std::string line_;
    pid_t pid_ = 0;
};

// A failed statfs counts as not memory-backed, so the caller goes on with its test instead of
// skipping it.
bool onMemoryFileSystem(const std::string& path) {
    struct statfs info;
    return ::statfs(path.c_str(), &info) == 0 &&
           (static_cast<unsigned long>(info.f_type) == TMPFS_MAGIC ||
            static_cast<unsigned long>(info.f_type) == RAMFS_MAGIC);
}

// Capacity is both the number of slots allocated and the limit passed on. The list is then cut to
// the count returned, and a negative count gives an empty list.
std::vector<orv_unlinked_fd> unlinkedFiles(uint32_t capacity) {
    std::vector<orv_unlinked_fd> records(capacity);
    const int count = orv_find_unlinked_open_files(records.data(), capacity);
    records.resize(static_cast<std::size_t>(std::max(count, 0)));
    return records;
}

} // namespace

TEST(NativeProcTest, FindsADeletedFileStillHeldOpenWithItsHoldersPidAndAllocation) {
    TempDir dir;
    if (onMemoryFileSystem(dir.path())) GTEST_SKIP() << "the temporary folder is memory-backed; needs a disk";
    const std::string folder = realPath(dir.path());
    const std::string held = folder + "/held.bin";
    // fd 3: 64 KiB written, synced so its allocation is settled, then removed.
    HoldingShell shell("f=" + held +
                       "; exec 3>\"$f\"; head -c 65536 /dev/urandom >&3; sync \"$f\"; "
                       "b=$(stat -c %b \"$f\"); i=$(stat -c %i \"$f\"); rm \"$f\"; echo $$ $b $i");
    ASSERT_GT(shell.pid(), 0) << shell.line();
    long long blocks = 0;
    unsigned long long inode = 0;
    {
        // The fields follow the order of the script's echo: process id, 512-byte blocks allocated,
        // inode number. They were taken before the rm, as the path can no longer be queried
        // afterwards.
        std::istringstream fields(shell.line());
        pid_t ignored;
        fields >> ignored >> blocks >> inode;
    }
    // With zero blocks the later size comparison would say nothing about the allocation, so the
    // test stops here.
    ASSERT_GT(blocks, 0);

    // Memory-backed deleted objects of this process are never reported.
    const int memfd = ::memfd_create("duvi-probe", 0);
    ASSERT_GE(memfd, 0);
    // The object is 1 MiB long with 64 KiB actually written, so it has memory allocated and no
    // name in any folder, much like a deleted file on disk.
    ASSERT_EQ(::ftruncate(memfd, 1 << 20), 0);
    std::vector<char> bytes(1 << 16, 'x');
    ASSERT_EQ(::write(memfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

    const auto records = unlinkedFiles(8192);
    const orv_unlinked_fd* found = nullptr;
    for (const auto& record : records) {
        // Inode numbers are unique only within one file system, so the process id is compared as
        // well. The loop does not stop at the match, because the check below must see every
        // record.
        if (record.inode == inode && record.pid == shell.pid()) found = &record;
        EXPECT_EQ(std::string(record.open_path).find("/memfd:"), std::string::npos) << record.open_path;
    }
    ::close(memfd);
    ASSERT_NE(found, nullptr) << "the held file was not reported";
    // The reported size is the allocated space, not the file's length: 128 blocks, for instance,
    // give 128 * 512 = 65536 bytes.
    EXPECT_EQ(found->size, blocks * 512);
    // Linux shows the descriptor's link target with " (deleted)" appended once the file is
    // removed; the record must carry the bare path.
    EXPECT_EQ(std::string(found->open_path), held);
    EXPECT_EQ(std::string(found->proc_name), "sleep");
    struct stat folderInfo;
    ASSERT_EQ(::stat(folder.c_str(), &folderInfo), 0);
    // The file is gone by now, so its device is taken from the folder that held it.
    EXPECT_EQ(found->dev, orv_encode_dev(major(folderInfo.st_dev), minor(folderInfo.st_dev)));

    // Largest first, and a small capacity keeps the largest.
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i - 1].size, records[i].size);
    // Another process may hold a larger deleted file, so the single record need not be the test's
    // own; it only has to be at least as large.
    const auto first = unlinkedFiles(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GE(first[0].size, found->size);
    EXPECT_EQ(orv_find_unlinked_open_files(nullptr, 10), 0);
}

TEST(NativeProcTest, OpenFilesUnderAPrefixMatchWholeComponentsOnly) {
    TempDir dir;
    const std::string folder = realPath(dir.path());
    const std::string file = dir.writeFile("sub/held.txt", "content");
    const std::string canonical = folder + "/sub/held.txt";
    HoldingShell shell("exec 3<" + file + "; echo $$");
    ASSERT_GT(shell.pid(), 0) << shell.line();
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);

    struct Case {
        std::string prefix;
        bool matches;
    };
    // Trailing and doubled slashes make no difference, and the macOS data volume prefix is
    // accepted in front of the same path. "/su" is a plain string prefix of "/sub" but ends inside
    // a component, so it must not match.
    std::vector<Case> cases = {
        {folder, true},
        {folder + "/", true},
        {folder + "/sub//", true},
        {canonical, true},
        {"/System/Volumes/Data" + folder, true},
        {folder + "/su", false},
        {canonical + "x", false},
    };
    // On macOS /tmp and /var are links into /private, so that spelling is only tried for folders
    // below those two.
    if (folder.rfind("/tmp/", 0) == 0 || folder.rfind("/var/", 0) == 0) cases.push_back({"/private" + folder, true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<orv_open_fd> records(64);
        const int count = orv_find_open_files_under_prefix(c.prefix.c_str(), 1, records.data(), 64);
        const orv_open_fd* match = nullptr;
        for (int i = 0; i < count; ++i) {
            if (records[static_cast<std::size_t>(i)].pid == shell.pid()) match = &records[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(match != nullptr, c.matches);
        if (match != nullptr) {
            EXPECT_EQ(std::string(match->open_path), canonical);
            EXPECT_EQ(match->inode, info.st_ino);
            EXPECT_EQ(std::string(match->proc_name), "sleep");
        }
    }

    // The own process is left out only when asked.
    const int own = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    // Counts this process's records under the folder; each comparison adds 0 or 1.
    auto ownCount = [&](int excludeSelf) {
        std::vector<orv_open_fd> records(64);
        const int count = orv_find_open_files_under_prefix(folder.c_str(), excludeSelf, records.data(), 64);
        int mine = 0;
        for (int i = 0; i < count; ++i) mine += records[static_cast<std::size_t>(i)].pid == ::getpid();
        return mine;
    };
    EXPECT_EQ(ownCount(0), 1);
    EXPECT_EQ(ownCount(1), 0);
    ::close(own);

    orv_open_fd one[1];
    // An empty prefix matches nothing rather than everything, and a capacity of 0 yields 0 even
    // though the folder exists.
    EXPECT_EQ(orv_find_open_files_under_prefix("", 0, one, 1), 0);
    EXPECT_EQ(orv_find_open_files_under_prefix(folder.c_str(), 0, one, 0), 0);
}

TEST(NativeProcTest, OpenFilesAreFoundThroughLinksAndOtherNames) {
    TempDir dir;
    const std::string file = dir.writeFile("real/dir/held.txt", "content");
    dir.writeFile("real/other.txt", "other");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // A hard link shares the inode but not the path, so a match on this name cannot come from
    // comparing the opened path with the prefix.
    ASSERT_EQ(::link(file.c_str(), (dir / "real/second-name.txt").c_str()), 0);
    HoldingShell shell("exec 3<" + file + "; echo $$");
    ASSERT_GT(shell.pid(), 0) << shell.line();

    const std::pair<std::string, bool> cases[] = {
        {dir / "link/dir", true},                  // a link on the way to the folder
        {dir / "link", true},                      // the link itself
        {dir / "link/dir/held.txt", true},         // the file through the link
        {dir / "real/second-name.txt", true},      // the same file under another name
        {dir / "link/other.txt", false},
        {dir / "link/di", false},
    };
    for (const auto& [prefix, matches] : cases) {
        SCOPED_TRACE(prefix);
        std::vector<orv_open_fd> records(64);
        const int count = orv_find_open_files_under_prefix(prefix.c_str(), 1, records.data(), 64);
        bool found = false;
        for (int i = 0; i < count; ++i) {
            const auto& record = records[static_cast<std::size_t>(i)];
            if (record.pid != shell.pid()) continue;
            found = true;
            // Whichever name was asked for, the record gives the resolved path the holder opened,
            // not the spelling of the prefix.
            EXPECT_EQ(std::string(record.open_path), realPath(file));
        }
        EXPECT_EQ(found, matches);
    }
}

TEST(NativeProcTest, WorkingFoldersAndMemoryMapsHoldWhatTheyNameAsOpenFilesDo) {
    TempDir dir;
    const std::string folder = realPath(dir.path());
    dir.makeDir("cwd");
    const std::string mapped = dir.writeFile("mapped/library.bin", "mapped bytes");
    // The shell holds the folder only as its working folder, which survives the exec into sleep;
    // no descriptor is opened on it.
    HoldingShell shell("cd " + folder + "/cwd && echo $$");
    ASSERT_GT(shell.pid(), 0) << shell.line();
    // Mapped, with no descriptor left open.
    const int fd = ::open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The 12 bytes are the whole of "mapped bytes". The mapping stays valid after the descriptor
    // is closed, so it alone holds the file.
    void* map = ::mmap(nullptr, 12, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);

    // Returns the path in the first record of the given process, or nothing when that process
    // holds nothing under the prefix.
    const auto heldBy = [](const std::string& prefix, pid_t pid, int excludeSelf) -> std::optional<std::string> {
        std::vector<orv_open_fd> records(256);
        const int count = orv_find_open_files_under_prefix(prefix.c_str(), excludeSelf, records.data(), 256);
        for (int i = 0; i < count; ++i) {
            if (records[static_cast<std::size_t>(i)].pid == pid) return std::string(records[static_cast<std::size_t>(i)].open_path);
        }
        return std::nullopt;
    };
    EXPECT_EQ(heldBy(folder + "/cwd", shell.pid(), 1), folder + "/cwd");
    EXPECT_EQ(heldBy(folder + "/mapped", ::getpid(), 0), folder + "/mapped/library.bin");
    EXPECT_EQ(heldBy(folder + "/mapped", ::getpid(), 1), std::nullopt);
    ::munmap(map, 12);
    // Unmapping removes the last hold, which shows that the earlier match came from the mapping.
    EXPECT_EQ(heldBy(folder + "/mapped", ::getpid(), 0), std::nullopt);
}

TEST(NativeProcTest, ProcessPathsNameTheFilesACommandLineRunsRelativeToItsFolder) {
    TempDir dir;
    const std::string folder = realPath(dir.path());
    // The command after sleep keeps the shell from replacing itself with sleep as its last
    // command, so the process keeps the shell's executable and arguments.
    dir.writeFile("app/run.sh", "sleep 60\nexit 0\n");
    const std::string app = folder + "/app";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leads its own process group, so the kill of -child further down also reaches the
    // sleep that the script starts.
    if (child == 0) {
        ::setpgid(0, 0);
        if (::chdir(app.c_str()) == 0) ::execl("/bin/sh", "sh", "./run.sh", "-x", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: 3 for "sh", 9 for "./run.sh" and 3 for "-x", terminators included, make 15.
    const std::string expected = std::string("sh\0./run.sh\0-x\0", 15);
    // Until the exec happens, /proc shows the command line inherited from the test program, so
    // this polls for up to about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
        if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == expected) break;
        ::usleep(10'000);
    }
    struct Seen {
        pid_t pid;
        std::vector<std::pair<int, std::string>> paths;
    } seen{child, {}};
    orv_visit_process_paths(
        ORV_PROCESS_EXECUTABLE | ORV_PROCESS_WORKING_FOLDER | ORV_PROCESS_ARGUMENTS,
        [](void* context, int32_t pid, int kind, const char* path) {
            // The callback captures nothing, so its state arrives through the context pointer.
            // Paths of other processes are passed over, and returning 1 lets the visit go on.
            auto* seen = static_cast<Seen*>(context);
            if (pid == seen->pid) seen->paths.emplace_back(kind, path);
            return 1;
        },
        &seen);
    EXPECT_EQ(seen.paths[0], std::make_pair(int{ORV_PROCESS_EXECUTABLE}, realPath("/bin/sh")));
    EXPECT_EQ(seen.paths[1], std::make_pair(int{ORV_PROCESS_WORKING_FOLDER}, folder + "/app"));
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(seen.paths.size(), 3u);
    EXPECT_EQ(seen.paths[0], std::make_pair(int{ORV_PROCESS_EXECUTABLE}, realPath("/bin/sh")));
    EXPECT_EQ(seen.paths[1], std::make_pair(int{ORV_PROCESS_WORKING_FOLDER}, app));
    // "sh" names no file in the working folder, and the option is not a file.
    EXPECT_EQ(seen.paths[2], std::make_pair(int{ORV_PROCESS_ARGUMENTS}, app + "/run.sh"));
}

TEST(NativeProcTest, LocalMountTestNamesTheFileSystemType) {
    char type[64];
    int error = 0;
    EXPECT_EQ(orv_is_local_mount("/proc/self", type, sizeof type, &error), 1);
    EXPECT_STREQ(type, "proc");

    char small[3];
    // Three bytes hold two characters and the terminator, so "proc" is cut to "pr" and the call
    // still succeeds. The error pointer may be null.
    EXPECT_EQ(orv_is_local_mount("/proc", small, sizeof small, nullptr), 1);
    EXPECT_STREQ(small, "pr");

    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        // Reset before each call, so that a code left by an earlier one cannot satisfy the check.
        error = 0;
        EXPECT_EQ(orv_is_local_mount(bad, nullptr, 0, &error), -1);
        EXPECT_EQ(error, EINVAL);
    }
    error = 0;
    EXPECT_EQ(orv_is_local_mount("/no/such/path/anywhere", type, sizeof type, &error), -1);
    EXPECT_EQ(error, ENOENT);
}

// The mount holding a path is the innermost one, found by its decoded mount
// point (the mount table writes a blank as "\040"). A ramfs, which no test
// folder lies on otherwise, shows which mount answered.
TEST(NativeProcTest, LocalMountTestFindsTheInnermostMount) {
    TempDir dir;
    const std::string volume = realPath(dir.makeDir("a volume"));
    // Declared after dir, so it is destroyed first, while the temporary folder still exists.
    const duvi::test::PrivateMount mount("ramfs", volume, "ramfs", nullptr);
    if (!mount.ok()) GTEST_SKIP() << "mounting a ramfs is refused here (needs root and mount rights)";
    ASSERT_EQ(::mkdir((volume + "/inner").c_str(), 0755), 0);
    char type[64];
    EXPECT_EQ(orv_is_local_mount((volume + "/inner").c_str(), type, sizeof type, nullptr), 1);
    EXPECT_STREQ(type, "ramfs");
    // The folder around the mount must not be given the type of the file system mounted below it.
    EXPECT_EQ(orv_is_local_mount(dir.path().c_str(), type, sizeof type, nullptr), 1);
    EXPECT_STRNE(type, "ramfs");
}

// The native routines sit below the engine: they include system headers and
// their own header only, never a subsystem's.
TEST(NativeProcTest, NativeSourcesIncludeOnlyTheirOwnHeader) {
    const std::filesystem::path native =
        std::filesystem::path(DUVI_FIXTURES_DIR).parent_path().parent_path() / "DuviCore" / "native";
    ASSERT_TRUE(std::filesystem::is_directory(native)) << native;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(native)) {
        std::ifstream source(entry.path());
        std::string line;
        while (std::getline(source, line)) {
            // Only quoted includes at the very start of a line are looked at; system headers in
            // angle brackets pass unchecked.
            if (line.rfind("#include \"", 0) != 0) continue;
            ++checked;
            EXPECT_EQ(line.rfind("#include \"native/", 0), 0u) << entry.path().filename() << ": " << line;
        }
    }
    // Without this, a folder in which no quoted include was found would let the test pass having
    // checked nothing.
    EXPECT_GT(checked, 0);
}

TEST(NativeProcTest, SnapshotListingIsEmptyOnLinux) {
    orv_snapshot snapshots[4];
    // APFS is Apple's file system. There is room for four records, so the 0 does not come from a
    // lack of space.
    EXPECT_EQ(orv_list_apfs_snapshots("/", snapshots, 4), 0);
}
