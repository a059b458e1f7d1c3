#pragma once
// An open directory whose subdirectories, still waiting to be read, are opened
// relative to it: a one-name lookup instead of the whole path. Each waiting
// subdirectory holds a reference; the last to let go closes it. A scan keeps
// the number open (`held`) within `descriptorBudget()`, and opens by path
// beyond it.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace duvi {

struct ParentDirectory {
    int fd;
    std::atomic<int> references{1};
    std::atomic<int>* held;

    ParentDirectory(int descriptor, std::atomic<int>* heldCount) : fd(descriptor), held(heldCount) { held->fetch_add(1); }
    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ::close(fd);
            held->fetch_sub(1);
            delete this;
        }
    }

    /// A quarter of the descriptors the process may open, at most 4,096
    /// (256 when there is no limit to go by).
    static int descriptorBudget() {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 4, 4096));
    }
};

} // namespace duvi
