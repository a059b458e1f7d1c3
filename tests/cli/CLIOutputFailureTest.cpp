// The tool's own binary with its standard output or its report file where
// writing fails: a report that did not arrive whole is never a success.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PrivateMount.h"
#include "Platform/AtomicFile.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

struct Outcome {
    int status;
    std::string err;
};

/// Runs the tool through the shell; `arguments` may end in a redirection.
Outcome runTool(const test::TempDir& dir, const std::string& arguments) {
    const std::string errPath = dir / "stderr.txt";
    const int status = test::runShell(std::string("'") + DUVI_CLI_PATH + "' " + arguments + " 2>'" + errPath + "'");
    return {status, AtomicFile::readAll(errPath)};
}

/// Runs the tool with standard output a pipe whose reader is already gone.
Outcome runToolIntoClosedPipe(const test::TempDir& dir, std::vector<std::string> arguments) {
    const std::string errPath = dir / "stderr.txt";
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    arguments.insert(arguments.begin(), DUVI_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, DUVI_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), AtomicFile::readAll(errPath)};
}

} // namespace

TEST(CLIOutputFailure, StandardOutputThatCannotBeWrittenFailsEveryCommand) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/big.bin", 200'000);
    home.root().writeFileOfSize("data/sub/small.txt", 1'000);
    const std::string db = home.root() / "s.sqlite";
    const std::string commands[] = {
        "scan '" + data + "' --format json",
        "scan '" + data + "'",
        "scan '" + data + "' --format csv",
        "diff '" + data + "' --create-baseline-if-missing --snapshot-db '" + db + "'",
        "snapshot list --snapshot-db '" + db + "' --format json",
        "schedule status --launch-agents-dir '" + (home.root() / "agents") + "'",
        "version",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const Outcome full = runTool(home.root(), command + " >/dev/full");
        EXPECT_EQ(full.status, 3);
        EXPECT_EQ(full.err, "Write error: standard output: No space left on device\n");
        // With somewhere to write, the same command succeeds.
        const Outcome fine = runTool(home.root(), command + " >/dev/null");
        EXPECT_EQ(fine.status, 0);
        EXPECT_EQ(fine.err, "");
    }

    // A reader that left early ends the run without a message, but not as a success.
    const Outcome closed = runToolIntoClosedPipe(home.root(), {"scan", data, "--format", "json"});
    EXPECT_EQ(closed.status, 3);
    EXPECT_EQ(closed.err, "");
}

TEST(CLIOutputFailure, AReportFileOnAFullVolumeFailsTheCommand) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/big.bin", 200'000);
    const std::string volume = home.root().makeDir("full");
    test::PrivateMount tmpfs("tmpfs", volume, "tmpfs", "size=64k");
    if (!tmpfs.ok()) GTEST_SKIP() << "this run cannot mount a tmpfs";
    test::runShell("dd if=/dev/zero of='" + volume + "/filler' bs=4k 2>/dev/null");

    for (const char* format : {"json", "text"}) {
        SCOPED_TRACE(format);
        const std::string report = volume + "/report." + format;
        const Outcome o = runTool(home.root(), "scan '" + data + "' --format " + format + " --output '" + report + "' >/dev/null");
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "Write error: " + report + ": No space left on device\n");
        // Neither the report nor its temporary file is left behind.
        EXPECT_EQ(test::captureShell("ls -A '" + volume + "'"), "filler\n");
    }
}

// With the Sacred Folder list unreadable (here a FIFO in its place, which is
// neither waited on nor read) no report may call anything reclaimable: scan
// and diff refuse with one line, and keep refusing until it is reviewed.
TEST(CLIOutputFailure, ScanAndDiffFailClosedWhileTheSacredFolderListIsUnreadable) {
    test::IsolatedHome home;
    const std::string data = home.root().makeDir("data");
    home.root().writeFileOfSize("data/big.bin", 200'000);
    const std::string list = home.root().makeDir("home/.local/share/KestruneDuvi") + "/protected-paths.json";
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    const std::string refusal = "Blocked for safety: the Sacred Folder list " + list + " could not be read (";
    const std::string review = "), so no item can be modified until it is reviewed in Settings -> Safety.\n";
    const struct {
        const char* command;
        const char* reason;
    } runs[] = {{"scan", "Not a regular file"},
                {"diff", "an earlier copy of the list could not be read"},
                {"scan", "an earlier copy of the list could not be read"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.command);
        const Outcome o = runTool(home.root(), std::string(run.command) + " '" + data + "' >/dev/null");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, refusal + run.reason + review);
    }
    struct stat status {};
    EXPECT_NE(::lstat(list.c_str(), &status), 0) << "the FIFO is kept aside";
}
