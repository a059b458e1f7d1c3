/*
 * Gives tests private folders, a private environment, shell helpers and waits on files and clocks,
 * and undoes the changes when the owning object goes away. Folders start from TMPDIR, which an
 * isolated home redirects into itself, so the order in which the objects are made decides where a
 * folder lands. The environment is shared by the whole process, while the clipboard lock reaches
 * across processes through one fixed file. Waits poll, so they end soon after their condition
 * holds.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace duvi::test {

namespace fs = std::filesystem;

namespace {

// Only an absolute TMPDIR counts: unset, empty or relative ("build") gives /tmp.
std::string temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base && base[0] == '/' ? base : "/tmp";
}

// For /tmp/a this checks /tmp/a, /tmp and /, each of which needs the execute bit for others. A
// folder that cannot be read by stat counts as closed.
bool othersCanPassEveryFolderDownTo(const fs::path& folder) {
    for (fs::path step = folder; !step.empty(); step = step.parent_path()) {
        struct stat info {};
        if (::stat(step.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        // The parent of the root is the root itself, so without this the walk would not end.
        if (step == step.root_path()) break;
    }
    return true;
}

// mkdtemp writes the chosen name over the X's, hence the mutable string. The canonical form has no
// symbolic links, so it matches paths that code under test has resolved.
std::string madeTemporaryFolder(const std::string& base) {
    std::string pattern = base + "/duvi-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::canonical(pattern).string();
}

} // namespace

TempDir::TempDir() : path_(madeTemporaryFolder(temporaryBase())) {}

TempDir::TempDir(ReachableByOthers) {
    std::error_code error;
    const fs::path base = fs::canonical(temporaryBase(), error);
    // An open folder below a closed parent is still out of reach, so /tmp replaces such a base.
    // mkdtemp makes the folder 0700, which the chmod then opens for reading and passing.
    path_ = madeTemporaryFolder(!error && othersCanPassEveryFolderDownTo(base) ? base.string() : "/tmp");
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable and traversable first so removal cannot fail on modes set by a test.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the entry, so a folder closed by a test can be
        // entered next. Links are skipped because the change would follow them to a target outside
        // this tree.
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
    // A tree deeper than PATH_MAX is beyond remove_all; rm works relative to open folders.
    if (fs::exists(fs::symlink_status(path_, ec))) runShell("rm -rf '" + path_ + "'");
}

// Works through open folder descriptors, one "d" at a time, so no path passed to the kernel grows
// with the depth. Depth 3 puts the file at d/d/d/name. Returns the bytes allocated on disk, or -1
// when a step fails.
std::int64_t writeDeepFile(const std::string& folder, int depth, const std::string& name, std::size_t bytes) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        ::mkdirat(fd, "d", 0755);
        // A "d" that already exists is reused; if mkdirat could not make one, this open fails and
        // ends the loop.
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = child;
    }
    if (fd < 0) return -1;
    const int file = ::openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    const std::string content(bytes, 'x');
    // A short write counts as a failure too.
    const bool written = file >= 0 && ::write(file, content.data(), content.size()) == static_cast<ssize_t>(bytes);
    struct stat status {};
    const bool stated = written && ::fstat(file, &status) == 0;
    if (file >= 0) ::close(file);
    ::close(fd);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    return stated ? static_cast<std::int64_t>(status.st_blocks) * 512 : -1;
}

std::string TempDir::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

// Makes missing parent folders and replaces the content of a file already there.
std::string TempDir::writeFile(std::string_view relative, std::string_view content) const {
    const std::string full = *this / relative;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempDir::writeFileOfSize(std::string_view relative, std::size_t size) const {
    std::string content(size, '\0');
    // The pattern repeats every 23 bytes, so neighbouring 4096-byte blocks differ: the second
    // starts at 4096 % 23 = 2, with "c". Files of equal size have equal content.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    return writeFile(relative, content);
}

std::string TempDir::makeDir(std::string_view relative) const {
    const std::string full = *this / relative;
    fs::create_directories(full);
    return full;
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        // No saved value means the variable was unset before, which differs from empty.
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    // Only the first change saves the old value: after setting "a" and then "b", the value from
    // before "a" comes back.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    // Shares the saved values with set, so mixing both on one name still restores the original.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
}

IsolatedHome::IsolatedHome() : home_(dir_ / "home") {
    fs::create_directories(home_ + "/.local/share");
    fs::create_directories(home_ + "/.config");
    fs::create_directories(home_ + "/.cache");
    fs::create_directories(home_ + "/tmp");
    env_.set("HOME", home_);
    env_.set("XDG_DATA_HOME", dataHome());
    env_.set("XDG_CONFIG_HOME", configHome());
    env_.set("XDG_CACHE_HOME", cacheHome());
    // From here on a new TempDir lands inside this home, since temporaryBase reads TMPDIR on each
    // call.
    env_.set("TMPDIR", home_ + "/tmp");
}

// A file that cannot be opened reads as empty, just like an empty one.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// False while a writer is in the middle of its last line, and for an empty or missing file.
bool holdsWholeLines(const std::string& path) {
    const std::string content = fileContent(path);
    return !content.empty() && content.back() == '\n';
}

// Returns the last content read even after a timeout, so the caller must compare it and can show
// what was there instead. It reads at least once, also with zero seconds.
std::string waitForFileContent(const std::string& path, std::string_view expected, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string content = fileContent(path);
    while (content != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        content = fileContent(path);
    }
    return content;
}

namespace {

// The whole second the coarse real-time clock reads.
std::int64_t coarseSecond() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec;
}

void waitForCoarseSecond(std::int64_t second) {
    while (coarseSecond() < second) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// Takes at most about a second: called at 100.95 it returns once the coarse clock reads 101.
void waitForANewSecond() { waitForCoarseSecond(coarseSecond() + 1); }

void waitForChangeTimesToAge(int seconds) {
    // A change time may come from the fine clock, a little ahead of the
    // coarse one: counted from the fine clock's second.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // If the fine clock reads 101.001 while the coarse one is still at 100.999, two seconds of
    // ageing end at 103; counting from the coarse clock would end at 102.
    waitForCoarseSecond(now.tv_sec + seconds);
}

int runShell(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    if (status == -1) return -1;
    // A shell killed by a signal gives 128 plus its number, as shells report it: signal 9 becomes
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeps the trailing newline, which callers strip themselves, and drops the exit status, so a
// failed command may look like a silent one.
std::string captureShell(const std::string& commandLine) {
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// flock belongs to the open file, and each object opens its own: a second lock taken on the same
// thread while the first lives would wait forever. The kernel drops the lock when the process
// dies.
ClipboardLock::ClipboardLock() {
    // ctest marks each window test with whether it holds the clipboard's
    // resource lock; one that does not may run beside another test's copy.
    const char* held = std::getenv("DUVI_TEST_CLIPBOARD");
    if (held && std::string_view(held) == "shared") {
        ADD_FAILURE() << "This test uses the display's clipboard but is not listed in DUVI_CLIPBOARD_TESTS "
                         "(tests/CMakeLists.txt): ctest may run it beside another test that copies.";
    }
    // A fixed path: tests move TMPDIR into their own folders, but every
    // process on the display must meet at one file.
    fd_ = ::open("/tmp/duvi-test-clipboard.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot open the clipboard lock");
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal may interrupt the wait, which then simply starts again.
        if (errno != EINTR) throw std::runtime_error("cannot take the clipboard lock");
    }
}

// Closing releases the lock. The file stays, since removing it could leave two processes holding
// locks on different files.
ClipboardLock::~ClipboardLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Looks at direct entries only and returns full paths in no fixed order; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
}

} // namespace duvi::test
