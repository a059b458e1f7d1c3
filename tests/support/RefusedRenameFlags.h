#pragma once
// Runs a piece of work in a forked child whose renameat2 calls fail with
// EINVAL whenever they carry a flag (RENAME_NOREPLACE, RENAME_EXCHANGE), as
// on NFS, 9p and most FUSE file systems; a plain rename still works. A test
// may refuse further calls with an errno of its choice (a link, say, so that
// even the fallback of a move fails). The filter is a raw seccomp program of
// the child alone, so nothing else in the test process is affected; the
// work's text (or the text of what it threw) comes back through a pipe.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChildWork.h"

namespace duvi::test {

/// A system call (SYS_...) the child's filter makes fail with `error`.
struct RefusedCall {
    long call = 0;
    int error = 0;
};

/// The child's filter: renameat2 with a flag in its fifth argument fails with
/// EINVAL, each of `refused` with its errno, everything else runs.
inline bool refuseRenameFlags(const std::vector<RefusedCall>& refused) {
    constexpr unsigned flagsLow = offsetof(struct seccomp_data, args) + 4 * sizeof(__u64);
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 4),
        // The flags are an unsigned int: the low word of the argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    // Any other call: the number is still loaded.
    for (const RefusedCall& r : refused) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(r.call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(r.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// Runs `work` in a child under that filter; returns its text, or nothing
/// when the filter could not be installed or the child did not finish.
inline std::optional<std::string> runRefusingRenameFlags(const std::function<std::string()>& work,
                                                         const std::vector<RefusedCall>& refused = {}) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (!refuseRenameFlags(refused)) ::_exit(2);
        sendWorkText(channel[1], work);
        ::_exit(0);
    }
    ::close(channel[1]);
    const std::string output = receiveWorkText(channel[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

} // namespace duvi::test
