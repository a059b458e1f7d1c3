#include "Platform/BoundedSubprocessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"

extern char** environ;

namespace duvi {

namespace {

std::string trimmedWhitespace(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

std::string BoundedSubprocessResult::combinedOutput() const {
    std::string joined;
    for (const std::string* stream : {&stdout, &stderr}) {
        const std::string part = trimmedWhitespace(*stream);
        if (part.empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += part;
    }
    return joined;
}

BoundedSubprocessError::BoundedSubprocessError(Kind kind, std::string message, std::string executablePath,
                                               int errorNumber)
    : std::runtime_error(std::move(message)),
      kind_(kind),
      executablePath_(std::move(executablePath)),
      errorNumber_(errorNumber) {}

BoundedSubprocessError BoundedSubprocessError::launchFailed(const std::string& executablePath, int errorNumber) {
    return BoundedSubprocessError(Kind::launchFailed,
                                  "The program " + executablePath + " could not be started: " +
                                      std::strerror(errorNumber),
                                  executablePath, errorNumber);
}

BoundedSubprocessError BoundedSubprocessError::cancelled() {
    return BoundedSubprocessError(Kind::cancelled, "The operation was cancelled.", {}, 0);
}

namespace BoundedSubprocessRunner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t readChunkBytes = 16384;
constexpr auto terminateGrace = std::chrono::milliseconds(300);
constexpr auto killGrace = std::chrono::milliseconds(500);
constexpr auto exitSlack = std::chrono::milliseconds(10);
constexpr auto readerDrainLimit = std::chrono::seconds(2);

Clock::duration secondsToDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// One captured stream: keeps the first `maxBytes` bytes and notes whether
/// more arrived. Reading goes on past the cap so the child never blocks on a
/// full pipe.
struct CappedBuffer {
    std::size_t maxBytes = 0;
    std::string bytes;
    bool truncated = false;

    void append(const char* data, std::size_t length) {
        if (length == 0) return;
        const std::size_t remaining = maxBytes > bytes.size() ? maxBytes - bytes.size() : 0;
        if (remaining < 1) {
            truncated = true;
        } else if (remaining < length) {
            bytes.append(data, remaining);
            truncated = true;
        } else {
            bytes.append(data, length);
        }
    }
};

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

/// The live state of one started child and its two pipes.
class ChildRun {
public:
    ChildRun(pid_t pid, int stdoutFd, int stderrFd, int wakeFd, std::size_t cap,
             const std::stop_token* cancel)
        : pid_(pid), pidfd_(openPidfd(pid)), wakeFd_(wakeFd), cancel_(cancel) {
        fds_[0] = stdoutFd;
        fds_[1] = stderrFd;
        buffers_[0].maxBytes = cap;
        buffers_[1].maxBytes = cap;
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    ~ChildRun() {
        closeQuietly(fds_[0]);
        closeQuietly(fds_[1]);
        closeQuietly(pidfd_);
        reap();
    }

    enum class Wake { exited, drained, cancelled, deadline };

    /// Reads the pipes until the child has exited (or, with `untilDrained`,
    /// both pipes are at end of file), the deadline passes, or - when
    /// `watchCancel` - the run is cancelled.
    Wake waitUntil(Clock::time_point deadline, bool untilDrained, bool watchCancel) {
        while (true) {
            if (!exited_) pollExit();
            if (!untilDrained && exited_) return Wake::exited;
            if (untilDrained && fds_[0] < 0 && fds_[1] < 0) return Wake::drained;
            if (watchCancel && cancelRequested()) return Wake::cancelled;
            const auto now = Clock::now();
            if (now >= deadline) return Wake::deadline;

            pollfd polls[4];
            int count = 0;
            int streamSlot[2] = {-1, -1};
            for (int i = 0; i < 2; ++i) {
                if (fds_[i] < 0) continue;
                streamSlot[i] = count;
                polls[count++] = pollfd{fds_[i], POLLIN, 0};
            }
            int pidSlot = -1;
            if (!exited_ && pidfd_ >= 0) {
                pidSlot = count;
                polls[count++] = pollfd{pidfd_, POLLIN, 0};
            }
            if (watchCancel && wakeFd_ >= 0) polls[count++] = pollfd{wakeFd_, POLLIN, 0};

            auto wait = std::min<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
                std::chrono::minutes(1));
            // Without a pidfd the exit is noticed by checking every few milliseconds.
            if (!exited_ && pidfd_ < 0) wait = std::min(wait, std::chrono::milliseconds(5));
            const int ready = ::poll(polls, static_cast<nfds_t>(count), static_cast<int>(wait.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (streamSlot[i] >= 0 && polls[streamSlot[i]].revents != 0) readOnce(i);
            }
            if (pidSlot >= 0 && polls[pidSlot].revents != 0) pollExit();
        }
    }

    /// Ends the child's whole process group: SIGTERM, then SIGKILL for
    /// whatever is left after the grace period (descendants included, even
    /// when the child itself obeyed). The child is not reaped before the run
    /// ends, so its process group id cannot be reused meanwhile.
    void endGroup() {
        ::kill(-pid_, SIGTERM);
        waitUntil(Clock::now() + terminateGrace, false, false);
        ::kill(-pid_, SIGKILL);
        if (!exited_) waitUntil(Clock::now() + killGrace, false, false);
    }

    bool exited() const { return exited_; }
    int status() const { return status_; }
    CappedBuffer& buffer(int stream) { return buffers_[stream]; }

private:
    bool cancelRequested() const { return cancel_ != nullptr && cancel_->stop_requested(); }

    void readOnce(int stream) {
        char chunk[readChunkBytes];
        const ssize_t got = ::read(fds_[stream], chunk, sizeof chunk);
        if (got > 0) {
            buffers_[stream].append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeQuietly(fds_[stream]);
        }
    }

    /// Notes the child's end without reaping it.
    void pollExit() {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored): its status is lost
                exited_ = true;
                reaped_ = true;
                status_ = -1;
            }
            return;
        }
        if (info.si_pid != pid_) return;
        exited_ = true;
        status_ = info.si_status;  // exit status, or the signal that ended it
    }

    void reap() {
        if (reaped_) return;
        reaped_ = true;
        if (exited_) {
            int ignored = 0;
            while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        // Still running even after SIGKILL (stuck in the kernel): reap it
        // whenever it finally goes, without holding up the caller.
        const pid_t pid = pid_;
        std::thread([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    pid_t pid_;
    int pidfd_;
    int wakeFd_;
    const std::stop_token* cancel_;
    int fds_[2] = {-1, -1};
    CappedBuffer buffers_[2];
    bool exited_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

std::vector<std::string> environmentEntries(const Environment& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

/// Owns the spawn attribute objects for one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup(int stdoutFd, int stderrFd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
        // The tool gets the standard streams and nothing else. A file another
        // thread has open without close-on-exec would otherwise stay open in
        // the tool for as long as it runs, and show as in use to the checks
        // before a move or deletion.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_init(&attributes);
        // Own process group (so a time-out can end everything the tool
        // started), no blocked signals and default dispositions, whatever
        // this process has set up for itself.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

BoundedSubprocessResult runImpl(const std::string& executablePath, const std::vector<std::string>& arguments,
                                double timeoutSeconds, long long maxCaptureBytes,
                                const std::optional<Environment>& environmentOverrides,
                                const std::stop_token* cancel) {
    if (cancel != nullptr && cancel->stop_requested()) throw BoundedSubprocessError::cancelled();
    if (!(timeoutSeconds >= 0.05)) timeoutSeconds = 0.05;  // also catches NaN
    // A limit beyond a few decades is no limit; keeping it finite keeps the
    // deadline arithmetic from overflowing.
    timeoutSeconds = std::min(timeoutSeconds, 1e9);
    const std::size_t cap = maxCaptureBytes > 0 ? static_cast<std::size_t>(maxCaptureBytes) : 0;

    const std::vector<std::string> envEntries =
        environmentEntries(childEnvironment(executablePath, currentEnvironment(), environmentOverrides));
    std::vector<char*> envp;
    for (const auto& entry : envEntries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executablePath.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw BoundedSubprocessError::launchFailed(executablePath, errno);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        closeQuietly(outPipe[0]);
        closeQuietly(outPipe[1]);
        throw BoundedSubprocessError::launchFailed(executablePath, error);
    }

    // A cancellation wakes the waiting poll through this descriptor; it is set
    // up before the launch, so a cancellation that arrives in between still
    // ends the child as soon as it runs.
    int wakeFd = -1;
    auto wakeUp = [&wakeFd] {
        const std::uint64_t one = 1;
        if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
            // The counter is already set: the waiting poll wakes either way.
        }
    };
    std::optional<std::stop_callback<decltype(wakeUp)>> onCancel;
    if (cancel != nullptr) {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        onCancel.emplace(*cancel, wakeUp);
    }

    pid_t pid = -1;
    int spawnError = 0;
    {
        SpawnSetup setup(outPipe[1], errPipe[1]);
        // glibc reports a failed exec (missing or not executable) as the
        // result of posix_spawn itself, so it is never mistaken for an exit
        // status of the child.
        spawnError = ::posix_spawn(&pid, executablePath.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                   envp.data());
    }
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    if (spawnError != 0) {
        closeQuietly(outPipe[0]);
        closeQuietly(errPipe[0]);
        onCancel.reset();
        closeQuietly(wakeFd);
        throw BoundedSubprocessError::launchFailed(executablePath, spawnError);
    }

    BoundedSubprocessResult result;
    {
        ChildRun child(pid, outPipe[0], errPipe[0], wakeFd, cap, cancel);
        using Wake = ChildRun::Wake;
        const auto start = Clock::now();
        Wake wake = child.waitUntil(start + secondsToDuration(timeoutSeconds), false, true);
        if (wake == Wake::deadline) {
            // A child that ends a hair after the limit is not a time-out.
            wake = child.waitUntil(Clock::now() + exitSlack, false, true);
            if (wake == Wake::deadline) {
                result.timedOut = true;
                child.endGroup();
            }
        }
        if (wake == Wake::cancelled) {
            child.endGroup();
            // The child's descriptors and reaping are handled by its destructor.
            onCancel.reset();
            closeQuietly(wakeFd);
            throw BoundedSubprocessError::cancelled();
        }
        // A descendant may still hold a pipe open after the child ended:
        // whatever it writes after this short wait is not reported.
        child.waitUntil(Clock::now() + readerDrainLimit, true, false);

        result.exitCode = child.exited() ? child.status() : -1;
        result.stdout = UnicodeText::repairUTF8(child.buffer(0).bytes);
        result.stderr = UnicodeText::repairUTF8(child.buffer(1).bytes);
        result.stdoutTruncated = child.buffer(0).truncated;
        result.stderrTruncated = child.buffer(1).truncated;
    }
    onCancel.reset();
    closeQuietly(wakeFd);
    return result;
}

} // namespace

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

Environment childEnvironment(const std::string& executablePath, const Environment& base,
                             const std::optional<Environment>& environmentOverrides) {
    Environment environment = base;
    if (environmentOverrides) {
        for (const auto& [name, value] : *environmentOverrides) environment[name] = value;
    }

    std::vector<std::string> candidates = {
        StandardPath::parentPath(StandardPath::standardize(executablePath)),
        "/opt/homebrew/bin",
        "/usr/local/bin",
        "/usr/bin",
        "/bin",
        "/usr/sbin",
        "/sbin",
    };
    if (const auto found = environment.find("PATH"); found != environment.end()) {
        std::string_view rest(found->second);
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            if (!part.empty()) candidates.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }

    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
        if (candidate.empty() || candidate.front() != '/') continue;
        std::string directory = StandardPath::standardize(candidate);
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        if (directory.empty() || directory.front() != '/') continue;
        if (std::find(kept.begin(), kept.end(), directory) == kept.end()) kept.push_back(std::move(directory));
    }
    std::string path;
    for (const auto& directory : kept) {
        if (!path.empty()) path += ':';
        path += directory;
    }
    environment["PATH"] = path;
    return environment;
}

BoundedSubprocessResult run(const std::string& executablePath, const std::vector<std::string>& arguments,
                            double timeoutSeconds, long long maxCaptureBytes,
                            const std::optional<Environment>& environmentOverrides) {
    return runImpl(executablePath, arguments, timeoutSeconds, maxCaptureBytes, environmentOverrides, nullptr);
}

BoundedSubprocessResult runCancellable(const std::string& executablePath, const std::vector<std::string>& arguments,
                                       double timeoutSeconds, long long maxCaptureBytes,
                                       const std::optional<Environment>& environmentOverrides,
                                       std::stop_token cancel) {
    return runImpl(executablePath, arguments, timeoutSeconds, maxCaptureBytes, environmentOverrides, &cancel);
}

std::future<BoundedSubprocessResult> runAsync(const std::string& executablePath, std::vector<std::string> arguments,
                                              double timeoutSeconds, long long maxCaptureBytes,
                                              std::optional<Environment> environmentOverrides,
                                              std::stop_token cancel) {
    if (cancel.stop_requested()) throw BoundedSubprocessError::cancelled();
    return std::async(std::launch::async,
                      [executablePath, arguments = std::move(arguments), timeoutSeconds, maxCaptureBytes,
                       environmentOverrides = std::move(environmentOverrides), cancel = std::move(cancel)] {
                          return runCancellable(executablePath, arguments, timeoutSeconds, maxCaptureBytes,
                                                environmentOverrides, cancel);
                      });
}

} // namespace BoundedSubprocessRunner
} // namespace duvi
