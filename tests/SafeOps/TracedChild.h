#pragma once
// Runs a piece of work in a forked child that is traced with ptrace and
// stopped before every system call that adds, renames or removes a name in the
// file system (creating a file, making a folder or link, renaming, unlinking).
// At each such step the test decides, while the child waits, whether the call
// goes ahead, is refused (it fails with ENOSYS, as on a kernel without it), or
// the child is killed with SIGKILL before the call happens; meanwhile the test
// may change the file system itself. No seam in the code under test is needed.
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace duvi::test {

struct TracedStep {
    int number = 0; ///< 1 for the first step
    long call = 0;  ///< the system call (SYS_...)
    unsigned long long arguments[6] = {};
};

enum class StepDecision { proceed, refuse, kill };

struct TracedRun {
    bool traced = false; ///< false when this system does not let the test trace a child
    int steps = 0;       ///< steps reached, the one at which the child was killed included
    bool killed = false; ///< killed at the last step
    bool finished = false; ///< the work returned (or threw) and the child exited
    std::string output;  ///< the work's result text, or the text of what it threw
};

/// Refusing a call needs the registers of this architecture.
inline bool canRefuseSystemCalls() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

inline bool changesNames(long call, const unsigned long long* arguments) {
    switch (call) {
    case SYS_openat:
        return (arguments[2] & O_CREAT) != 0;
#ifdef SYS_open
    case SYS_open:
        return (arguments[1] & O_CREAT) != 0;
    case SYS_creat:
    case SYS_mkdir:
    case SYS_rmdir:
    case SYS_rename:
    case SYS_link:
    case SYS_symlink:
    case SYS_unlink:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_renameat2:
    case SYS_mkdirat:
    case SYS_linkat:
    case SYS_symlinkat:
    case SYS_unlinkat:
        return true;
    default:
        return false;
    }
}

/// Runs `work` in a traced child; `atStep` is asked at every step. The work
/// returns a text (or throws), which comes back as `output`.
inline TracedRun runTraced(const std::function<std::string()>& work,
                           const std::function<StepDecision(const TracedStep&)>& atStep) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& error) {
            text = error.what();
        } catch (...) {
            text = "unknown exception";
        }
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(channel[1], text.data() + sent, text.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    TracedRun run;
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED); // the child's own SIGSTOP
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        // Tracing is not permitted here (a container's policy, for one).
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(channel[0]);
        return run;
    }
    run.traced = true;
    long deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver));
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status); // a signal of the child's own: pass it on
            continue;
        }
        struct __ptrace_syscall_info info {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        TracedStep step;
        step.call = static_cast<long>(info.entry.nr);
        for (int i = 0; i < 6; ++i) step.arguments[i] = info.entry.args[i];
        if (!changesNames(step.call, step.arguments)) continue;
        step.number = ++run.steps;
        const StepDecision decision = atStep(step);
        if (decision == StepDecision::kill) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
            }
            run.killed = true;
            break;
        }
#if defined(__x86_64__)
        // A call number of -1 makes the kernel skip the call and answer ENOSYS.
        if (decision == StepDecision::refuse)
            ::ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user, regs.orig_rax)),
                     reinterpret_cast<void*>(-1L));
#endif
    }
    run.finished = !run.killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    return run;
}

} // namespace duvi::test
