#pragma once
// Runs a piece of work in a forked child that is traced with ptrace and
// stopped before every system call that adds, renames or removes a name in the
// file system (creating a file, making a folder or link, renaming, unlinking).
// At each such step the test decides, while the child waits, whether the call
// goes ahead, is refused (it fails with ENOSYS, as on a kernel without it), or
// the child is killed with SIGKILL before the call happens; meanwhile the test
// may change the file system itself. No seam in the code under test is needed.
//
// A seccomp filter in the child hands only those calls (and every openat, whose
// flags tell creation apart) to the tracer, so the rest run at full speed. A
// test may watch other calls instead (an ioctl, say) by passing their list.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "ChildWork.h"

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

/// The calls handed to the tracer unless a test names others.
inline std::vector<long> watchedCalls() {
    return {
#ifdef SYS_open
        SYS_open, SYS_creat, SYS_mkdir, SYS_rmdir, SYS_rename, SYS_link, SYS_symlink, SYS_unlink,
#endif
#ifdef SYS_renameat
        SYS_renameat,
#endif
        SYS_openat, SYS_renameat2, SYS_mkdirat, SYS_linkat, SYS_symlinkat, SYS_unlinkat,
    };
}

inline bool changesNames(long call, const unsigned long long* arguments) {
#ifdef SYS_open
    if (call == SYS_open) return (arguments[1] & O_CREAT) != 0;
#endif
    if (call == SYS_openat) return (arguments[2] & O_CREAT) != 0;
    return true;
}

/// Lets the tracer see `calls` only (called in the child).
inline bool handWatchedCallsToTracer(const std::vector<long>& calls) {
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
    for (const long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// Runs `work` in a traced child; `atStep` is asked at every step, a call of
/// `calls` (an open only when it creates). The work returns a text (or
/// throws), which comes back as `output`.
inline TracedRun runTraced(const std::function<std::string()>& work,
                           const std::function<StepDecision(const TracedStep&)>& atStep,
                           const std::vector<long>& calls = watchedCalls()) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP); // the tracer sets its options meanwhile
        if (!handWatchedCallsToTracer(calls)) ::_exit(1);
        sendWorkText(channel[1], work);
        ::_exit(0);
    }
    ::close(channel[1]);
    TracedRun run;
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED); // the child's own SIGSTOP
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL) != 0) {
        // Tracing is not permitted here (a container's policy, for one).
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(channel[0]);
        return run;
    }
    run.traced = true;
    long deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(deliver));
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            deliver = WSTOPSIG(status); // a signal of the child's own: pass it on
            continue;
        }
        struct __ptrace_syscall_info info {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_SECCOMP) continue;
        TracedStep step;
        step.call = static_cast<long>(info.seccomp.nr);
        for (int i = 0; i < 6; ++i) step.arguments[i] = info.seccomp.args[i];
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
        // Call number -1 makes the kernel skip the call; it answers ENOSYS.
        if (decision == StepDecision::refuse) {
            ::ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user, regs.orig_rax)),
                     reinterpret_cast<void*>(-1L));
            ::ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(offsetof(struct user, regs.rax)),
                     reinterpret_cast<void*>(static_cast<long>(-ENOSYS)));
        }
#endif
    }
    run.output = receiveWorkText(channel[0]);
    return run;
}

} // namespace duvi::test
