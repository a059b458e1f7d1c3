/*
 * Runs real programs through the bounded subprocess runner and checks what comes back: output,
 * exit status, truncation flags and errors. Most tests start a short shell script that provokes
 * one situation, such as a full pipe, an ignored signal or a background process that keeps the
 * output open. Elapsed time is measured around the call, with bounds wide enough for a busy
 * machine yet well below the time the script would take by itself. Programs that cannot start and
 * runs that are cancelled are reported as exceptions, not as results.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <chrono>
#include <thread>

#include "Platform/BoundedSubprocessRunner.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults of 10 seconds and 1 MiB for the cap are generous, so a test that passes neither is
// not about limits.
BoundedSubprocessResult shell(const std::string& script, double timeout = 10, long long cap = 1 << 20) {
    return BoundedSubprocessRunner::run("/bin/sh", {"-c", script}, timeout, cap);
}

// The steady clock never jumps when the system time is set, so the bounds measure real waiting.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when a process of the group still runs. Zombies do not count: a killed
// orphan waits for the system's reaper, which may take a moment.
bool processGroupRunning(pid_t group) {
    // Processes may end between the expansion of the pattern and the read, so the errors of cat
    // are dropped and the lines that did arrive are used.
    const std::string listing = duvi::test::captureShell("cat /proc/[0-9]*/stat 2>/dev/null");
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // The command name stands in parentheses and may itself hold spaces or a ")", as in "12
        // (a) b) S 1 12". Only after the last ")" do the fields have fixed places: state, parent,
        // process group.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z')
            return true;
    }
    return false;
}

} // namespace

TEST(RunnerTest, CapturesBothStreamsAndTheExitStatus) {
    const auto result = shell("printf 'out\\n'; printf 'err' >&2; exit 3");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout, "out\n");
    EXPECT_EQ(result.stderr, "err");
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.stdoutTruncated);
    EXPECT_FALSE(result.stderrTruncated);
    // Each stream is trimmed before the two are joined by one line break, so the newline that ends
    // "out" is not doubled.
    EXPECT_EQ(result.combinedOutput(), "out\nerr");
}

TEST(RunnerTest, TheToolInheritsNoDescriptorBeyondTheStandardStreams) {
    // Another thread may hold a file without close-on-exec at the moment of
    // the launch; the tool must not keep it open (it would show as in use).
    TempDir dir;
    const std::string held = dir.path() + "/held.bin";
    // Opened without O_CLOEXEC on purpose: a plain fork and exec would hand this descriptor on to
    // the tool.
    const int fd = ::open(held.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const auto result = shell("ls -l /proc/$$/fd");
    ::close(fd);
    // Finding a pipe proves that the listing worked. Without it, an empty listing would also pass
    // the check for the held file.
    ASSERT_NE(result.stdout.find("pipe:"), std::string::npos) << result.stdout;
    EXPECT_EQ(result.stdout.find(held), std::string::npos) << result.stdout;
}

TEST(RunnerTest, CapKeepsTheFirstBytesAndFlagsOnlyRealOverflow) {
    struct Case {
        const char* script;
        long long cap;
        const char* stdoutExpected;
        bool stdoutTruncated;
        bool stderrTruncated;
    };
    // The cap applies to each stream by itself. A flag must mean that bytes were lost, so output
    // that exactly fills the cap leaves it false.
    const Case cases[] = {
        {"printf abc", 3, "abc", false, false},         // exactly the cap
        {"printf abcd", 3, "abc", true, false},         // one byte more
        {"printf abc", 0, "", true, false},             // a zero cap keeps nothing
        {"printf abc; printf x >&2", -5, "", true, true},  // a negative cap counts as 0
        {"true", 0, "", false, false},                  // nothing written, nothing truncated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = shell(c.script, 10, c.cap);
        EXPECT_EQ(result.stdout, c.stdoutExpected);
        EXPECT_EQ(result.stdoutTruncated, c.stdoutTruncated);
        EXPECT_EQ(result.stderrTruncated, c.stderrTruncated);
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(RunnerTest, OutputFarBeyondTheCapDoesNotStallTheChild) {
    // 8 MiB is far more than a pipe holds: the runner must keep reading past
    // the cap or the child would block until the time-out.
    const auto start = Clock::now();
    const auto result = shell("head -c 8388608 /dev/zero; echo done >&2", 20, 100);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // Zero bytes are valid UTF-8, so no replacement text changes the size and exactly the cap
    // remains.
    EXPECT_EQ(result.stdout.size(), 100u);
    EXPECT_TRUE(result.stdoutTruncated);
    // The script writes this only after head has finished, so it shows that the child got through
    // all 8 MiB.
    EXPECT_EQ(result.stderr, "done\n");
    EXPECT_LT(secondsSince(start), 10);
}

TEST(RunnerTest, InvalidUTF8IsReplaced) {
    const auto result = shell("printf 'a\\377b'");
    // The single byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split
    // because "b" would otherwise be read as one more hexadecimal digit.
    EXPECT_EQ(result.stdout, "a\xEF\xBF\xBD" "b");
}

TEST(RunnerTest, TimeOutEndsTheWholeProcessGroup) {
    const auto start = Clock::now();
    const auto result = BoundedSubprocessRunner::run("/bin/sleep", {"10"}, 0.2, 1024);
    EXPECT_TRUE(result.timedOut);
    // For a program ended by a signal, the exit code is the number of that signal. Here the first,
    // polite signal was enough.
    EXPECT_EQ(result.exitCode, SIGTERM);
    EXPECT_LT(secondsSince(start), 1.5);

    // A leader and a descendant that both ignore SIGTERM: the group is killed.
    const auto stubborn = shell("trap '' TERM; echo $$; (trap '' TERM; sleep 30) & sleep 30", 0.2);
    EXPECT_TRUE(stubborn.timedOut);
    // An ignored signal stays ignored in the programs a shell starts, so neither sleep reacts to
    // SIGTERM and SIGKILL has to follow.
    EXPECT_EQ(stubborn.exitCode, SIGKILL);
    // The script printed the shell's own process id. It serves as the group id because the runner
    // starts the tool as leader of a new group.
    const pid_t group = std::stoi(stubborn.stdout);
    // Gives the killed descendant a moment to end, since only the leader is certain to be gone
    // when the result arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(processGroupRunning(group)) << "process group " << group << " outlived the time-out";
}

TEST(RunnerTest, TimeLimitsAreClampedToAUsableRange) {
    const auto start = Clock::now();
    const auto result = BoundedSubprocessRunner::run("/bin/sleep", {"5"}, -1, 0);
    EXPECT_TRUE(result.timedOut);  // below the floor: 0.05 s
    EXPECT_LT(secondsSince(start), 2.0);

    // Neither limit fits an integer count of time, so converting it unclamped would be undefined.
    // The program ends at once, so a limit wrongly turned into a tiny one could show as a
    // time-out.
    for (const double limit : {std::numeric_limits<double>::infinity(), 1e300}) {
        const auto quick = BoundedSubprocessRunner::run("/bin/true", {}, limit, 0);
        EXPECT_FALSE(quick.timedOut);
        EXPECT_EQ(quick.exitCode, 0);
    }
}

TEST(RunnerTest, DescendantHoldingThePipeDelaysTheResultByAtMostTheDrainLimit) {
    const auto start = Clock::now();
    const auto result = shell("echo started; sleep 6 & exit 0", 20);
    const double elapsed = secondsSince(start);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, "started\n");
    // The background sleep inherits the output pipe and keeps it open for 6 seconds after the
    // shell has ended. The lower bound shows that the runner does wait for more output, the upper
    // one that it gives up before the sleep ends. The exit status and the text already read are
    // kept.
    EXPECT_GT(elapsed, 1.5);
    EXPECT_LT(elapsed, 4.0);
}

TEST(RunnerTest, ProgramsThatCannotStartThrowLaunchErrors) {
    TempDir dir;
    const std::string notExecutable = dir.writeFile("script.sh", "#!/bin/sh\necho hi\n");
    ::chmod(notExecutable.c_str(), 0644);
    struct Case {
        std::string path;
        int error;
    };
    // A missing file and a file without execute permission fail at the same step and differ only
    // in the error number, which must reach the caller unchanged.
    for (const auto& c : {Case{dir / "missing-tool", ENOENT}, Case{notExecutable, EACCES}}) {
        SCOPED_TRACE(c.path);
        try {
            BoundedSubprocessRunner::run(c.path, {}, 5, 100);
            ADD_FAILURE() << "no launch error";
        } catch (const BoundedSubprocessError& error) {
            EXPECT_EQ(error.kind(), BoundedSubprocessError::Kind::launchFailed);
            EXPECT_EQ(error.errorNumber(), c.error);
            EXPECT_EQ(error.executablePath(), c.path);
        }
    }
}

TEST(RunnerTest, ChildPathPutsTheToolFolderAndFixedFoldersFirst) {
    using BoundedSubprocessRunner::childEnvironment;
    const std::string fixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        std::string executable;
        std::optional<std::string> inheritedPath;
        std::optional<std::string> overridePath;
        std::string expected;
    };
    // The tool's folder comes first, then the fixed list, then what is left of the given PATH,
    // each folder once. In the second case "/usr/local/bin/" is a repeat once its slash is gone,
    // and ".", "bin" and the empty part are dropped as not absolute, which leaves "/home/u/bin".
    // In the third the override replaces the inherited PATH, so "/ignored" disappears.
    const Case cases[] = {
        {"/usr/bin/tmutil", std::nullopt, std::nullopt,
         "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin"},
        {"/opt/tools/../kit/bin/tool", "/usr/local/bin/:.:bin::/home/u/bin//", std::nullopt,
         "/opt/kit/bin:" + fixed + ":/home/u/bin"},
        {"/x/tool", "/ignored", "/from/override:/usr/bin", "/x:" + fixed + ":/from/override"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        BoundedSubprocessRunner::Environment base{{"HOME", "/home/u"}};
        if (c.inheritedPath) base["PATH"] = *c.inheritedPath;
        std::optional<BoundedSubprocessRunner::Environment> overrides;
        if (c.overridePath) overrides = BoundedSubprocessRunner::Environment{{"PATH", *c.overridePath}};
        const auto env = childEnvironment(c.executable, base, overrides);
        EXPECT_EQ(env.at("PATH"), c.expected);
        EXPECT_EQ(env.at("HOME"), "/home/u");
    }
}

TEST(RunnerTest, ChildSeesOverridesAndTheRebuiltPath) {
    const auto result = BoundedSubprocessRunner::run("/usr/bin/env", {}, 10, 1 << 16,
                                                     BoundedSubprocessRunner::Environment{{"DUVI_PROBE", "42"}});
    // The line breaks on both sides make this match a whole line, so a longer name or value cannot
    // pass.
    EXPECT_NE(result.stdout.find("\nDUVI_PROBE=42\n"), std::string::npos);
    EXPECT_NE(result.stdout.find("PATH=/usr/bin:/opt/homebrew/bin:"), std::string::npos);
}

TEST(RunnerTest, CancellationStopsTheRunAndThrows) {
    std::stop_source source;
    const auto start = Clock::now();
    auto future = BoundedSubprocessRunner::runAsync("/bin/sh", {"-c", "echo $$; exec sleep 10"}, 30, 1024,
                                                    std::nullopt, source.get_token());
    // Lets the shell start first, so that this tests stopping a running program and not refusing
    // to start one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.request_stop();
    try {
        // The error is thrown inside the run and reaches this thread through the future.
        future.get();
        ADD_FAILURE() << "a cancelled run returned a result";
    } catch (const BoundedSubprocessError& error) {
        EXPECT_EQ(error.kind(), BoundedSubprocessError::Kind::cancelled);
    }
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(RunnerTest, AlreadyCancelledTokenStartsNothing) {
    TempDir dir;
    const std::string marker = dir / "started";
    std::stop_source source;
    source.request_stop();
    // The call itself must throw here, since the future is never asked for a result.
    EXPECT_THROW(BoundedSubprocessRunner::runAsync("/usr/bin/touch", {marker}, 5, 0, std::nullopt,
                                                   source.get_token()),
                 BoundedSubprocessError);
    EXPECT_THROW(BoundedSubprocessRunner::runCancellable("/usr/bin/touch", {marker}, 5, 0, std::nullopt,
                                                         source.get_token()),
                 BoundedSubprocessError);
    struct stat info;
    // No marker file means that touch did not run in either call.
    EXPECT_NE(::stat(marker.c_str(), &info), 0);
}

TEST(RunnerTest, CombinedOutputTrimsAndSkipsEmptyStreams) {
    struct Case {
        std::string out, err, expected;
    };
    // Whitespace goes from both ends of each stream but stays inside it, and a stream with nothing
    // else adds no line break.
    const Case cases[] = {
        {"", " word \n", "word"},
        {"\n a b \n", "\tc\n", "a b\nc"},
        {"  \n", "", ""},
    };
    for (const auto& c : cases) {
        BoundedSubprocessResult result;
        result.stdout = c.out;
        result.stderr = c.err;
        EXPECT_EQ(result.combinedOutput(), c.expected);
    }
}
