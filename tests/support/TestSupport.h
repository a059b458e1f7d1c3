#pragma once
// Shared test helpers: a temporary folder per test and an environment whose
// HOME, XDG_* and TMPDIR point into it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace duvi::test {

/// A fresh folder under the system temporary directory, removed (with
/// everything inside) when the object goes away.
class TempDir {
public:
    TempDir();
    /// For fixtures a child running as another user must reach: made under
    /// TMPDIR when other users can pass every folder above it, else under
    /// /tmp (a private TMPDIR, as `mktemp -d` makes, is 0700). Nothing above
    /// it is changed, so tests running side by side cannot undo each other.
    struct ReachableByOthers {};
    static constexpr ReachableByOthers reachableByOthers{};
    explicit TempDir(ReachableByOthers);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + relative
    std::string operator/(std::string_view relative) const;

    /// Creates a file (and its parent folders) holding `content`; returns its path.
    std::string writeFile(std::string_view relative, std::string_view content = {}) const;
    /// Creates a file of `size` bytes of a repeated pattern; returns its path.
    std::string writeFileOfSize(std::string_view relative, std::size_t size) const;
    /// Creates a folder and its parents; returns its path.
    std::string makeDir(std::string_view relative) const;

private:
    std::string path_;
};

/// Makes `depth` nested folders "d" below `folder`, each relative to its open
/// parent (so the whole path may exceed PATH_MAX), and a file `name` of
/// `bytes` bytes at the bottom. Returns the file's allocated bytes, or -1.
std::int64_t writeDeepFile(const std::string& folder, int depth, const std::string& name, std::size_t bytes);

/// The paths of the entries of `folder` whose names start with `prefix`
/// (every entry for an empty prefix); none when it cannot be read.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix);

/// Sets environment variables for its lifetime and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

/// A temporary HOME with XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
/// TMPDIR inside it, all created; everything restored afterwards.
class IsolatedHome {
public:
    IsolatedHome();
    const std::string& home() const { return home_; }
    std::string dataHome() const { return home_ + "/.local/share"; }
    std::string configHome() const { return home_ + "/.config"; }
    std::string cacheHome() const { return home_ + "/.cache"; }
    const TempDir& root() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv env_;
    std::string home_;
};

/// Holds the display's clipboard for one test. Window suites run in parallel
/// on one X display, whose clipboard is a single selection: a test that copies
/// and reads back holds this lock, or another test's copy can take the
/// selection between the two. Blocks until no other test process holds it.
/// Under ctest such a test must also be listed in DUVI_CLIPBOARD_TESTS
/// (tests/CMakeLists.txt), whose resource lock keeps it from starting while
/// another one runs; an unlisted test fails here.
class ClipboardLock {
public:
    ClipboardLock();
    ~ClipboardLock();
    ClipboardLock(const ClipboardLock&) = delete;
    ClipboardLock& operator=(const ClipboardLock&) = delete;

private:
    int fd_ = -1;
};

/// The whole content of the file at `path` ("" when it cannot be read).
std::string fileContent(const std::string& path);

/// A file a child process writes is there before what it writes is in it: a
/// shell's `echo x > file` makes the file empty and then writes the line. So a
/// test waits for the content, never for the file alone.
/// True once the file at `path` holds whole lines (it ends in a line break).
bool holdsWholeLines(const std::string& path);
/// Reads the file at `path` until it holds `expected` (for up to `seconds`) and
/// returns what it held last.
std::string waitForFileContent(const std::string& path, std::string_view expected, int seconds = 15);

/// The kernel stamps change times with its coarse real-time clock, which moves
/// once a tick; some file systems keep whole seconds of it.
/// Returns once that clock has entered a new second: what is made in the next
/// moments shares one whole-second change time.
void waitForANewSecond();
/// Returns once that clock reads `seconds` whole seconds past the second in
/// which it was called: everything changed before the call is that old.
void waitForChangeTimesToAge(int seconds);

/// Runs a shell command line (tests only) and returns its exit status.
int runShell(const std::string& commandLine);
/// Runs a shell command line and returns its standard output.
std::string captureShell(const std::string& commandLine);

} // namespace duvi::test
