#include "Platform/Processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <thread>

namespace duvi {

unsigned availableProcessorCount() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void lowerCurrentThreadPriority(int steps) {
    // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id
    // changes that thread alone.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, thread, std::min(19, now + std::max(0, steps)));
}

} // namespace duvi
