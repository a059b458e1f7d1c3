#include "ScanEngine/ScanReadAhead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "native/orv_native.h"

namespace duvi {

namespace {

struct DirentHeader {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

constexpr std::size_t bufferBytes = 32768;

/// How often this thread has slept of its own accord: a read that waited on
/// the disk sleeps, one served from the caches does not. Being preempted on
/// a busy machine does not count, so the test holds under load too.
long voluntarySwitches() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

ScanReadAhead::ScanReadAhead(std::string rootPath, std::uint32_t rootDevice, int threads) : rootDevice_(rootDevice) {
    stack_.push_back(std::move(rootPath));
    threads_.reserve(static_cast<std::size_t>(std::max(0, threads)));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { walk(); });
}

ScanReadAhead::~ScanReadAhead() {
    stop();
    for (std::thread& thread : threads_) thread.join();
}

void ScanReadAhead::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
}

bool ScanReadAhead::take(std::string& path) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (stopping_.load(std::memory_order_relaxed)) return false;
        if (!stack_.empty()) {
            path = std::move(stack_.back());
            stack_.pop_back();
            ++busy_;
            return true;
        }
        if (busy_ == 0) return false; // the whole tree has been read ahead
        changed_.wait(guard);
    }
}

void ScanReadAhead::finished(std::vector<std::string>& subfolders, bool cold) {
    std::lock_guard<std::mutex> guard(lock_);
    directoriesRead_.fetch_add(1, std::memory_order_relaxed);
    coldInWindow_ += cold ? 1 : 0;
    if (++readInWindow_ == warmWindow && coldInWindow_ <= coldInWindowToGoOn) {
        // Nearly every directory of the first window was already cached: the
        // disk is warm, and reading ahead would only compete with the workers
        // for the processors. (Later on, long cached stretches are normal on
        // a cold disk too, so only the first window decides.)
        stoppedAsWarm_.store(true, std::memory_order_relaxed);
        stopping_.store(true, std::memory_order_relaxed);
    }
    // Reversed: the first subfolder found is taken first, the opposite of the workers.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack_.push_back(std::move(*it));
    --busy_;
    if (!subfolders.empty() || busy_ == 0 || stopping_.load(std::memory_order_relaxed)) changed_.notify_all();
    subfolders.clear();
}

void ScanReadAhead::walk() {
    std::vector<char> buffer(bufferBytes);
    std::vector<std::string> subfolders;
    std::string path;
    while (take(path)) {
        const bool cold = readDirectory(path, buffer, subfolders);
        finished(subfolders, cold);
    }
}

bool ScanReadAhead::readDirectory(const std::string& path, std::vector<char>& buffer, std::vector<std::string>& subfolders) {
    const long switchesBefore = voluntarySwitches();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    while (!stopping_.load(std::memory_order_relaxed)) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (long offset = 0; offset < n && !stopping_.load(std::memory_order_relaxed);) {
            const auto* entry = reinterpret_cast<const DirentHeader*>(buffer.data() + offset);
            offset += entry->length;
            if (isDotOrDotDot(entry->name)) continue;
            struct statx attributes;
            if (::statx(fd, entry->name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_BTIME,
                        &attributes) != 0) {
                continue;
            }
            // Only real folders on the root's device: links are never followed,
            // and other volumes (network ones included) are left to the workers.
            if (S_ISDIR(attributes.stx_mode) &&
                orv_encode_dev(attributes.stx_dev_major, attributes.stx_dev_minor) == rootDevice_) {
                std::string child = path;
                if (child.empty() || child.back() != '/') child += '/';
                child += entry->name;
                subfolders.push_back(std::move(child));
            }
        }
    }
    ::close(fd);
    return voluntarySwitches() > switchesBefore;
}

} // namespace duvi
