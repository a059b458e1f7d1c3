#pragma once
// Read-ahead for the first (cold) scan of a disk.
//
// The scanner's workers read one directory each at a time, so on a cold disk
// at most one directory read per worker is waiting on the disk. A disk that
// serves many requests at once is then left partly idle. The read-ahead
// threads walk the same tree beside the workers and fill the kernel's caches:
// they read each directory and the attributes of its entries and keep
// nothing. They walk the siblings in the opposite order to the workers (the
// workers take the last subfolder found first, these the first), so the two
// start at opposite ends of every folder and each finds the other's part
// already cached where they meet.
//
// They stay on the root's device, never follow links, and stop at once when
// nearly all of the first directories they read were already cached: on a
// warm disk reading ahead would only compete with the workers for the
// processors. They add no results: the scan's tree is the same with or
// without them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace duvi {

class ScanReadAhead {
public:
    /// Starts `threads` walkers below `rootPath`, whose device (encoded like
    /// `orv_encode_dev`) is `rootDevice`.
    ScanReadAhead(std::string rootPath, std::uint32_t rootDevice, int threads);
    /// Stops the walkers and waits for them.
    ~ScanReadAhead();

    ScanReadAhead(const ScanReadAhead&) = delete;
    ScanReadAhead& operator=(const ScanReadAhead&) = delete;

    /// Asks the walkers to end; they finish the system call they are in.
    void stop();

    /// Directories read ahead so far, and whether the walkers gave up on a warm disk.
    std::uint64_t directoriesRead() const { return directoriesRead_.load(std::memory_order_relaxed); }
    bool stoppedAsWarm() const { return stoppedAsWarm_.load(std::memory_order_relaxed); }

    /// Walkers of a scan: with the workers, about 48 directory reads in
    /// flight, which is where the measured gain levels off.
    static constexpr int defaultThreads = 40;
    /// The read-ahead ends when of its first this many directories no more
    /// than `coldInWindowToGoOn` had to wait for the disk.
    static constexpr int warmWindow = 2048;
    static constexpr int coldInWindowToGoOn = 2;

private:
    void walk();
    bool take(std::string& path);
    void finished(std::vector<std::string>& subfolders, bool cold);
    /// Reads one directory; true when the disk had to be waited for.
    bool readDirectory(const std::string& path, std::vector<char>& buffer, std::vector<std::string>& subfolders);

    std::uint32_t rootDevice_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> stack_;
    int busy_ = 0;
    std::atomic<bool> stopping_{false};
    int readInWindow_ = 0;
    int coldInWindow_ = 0;
    std::atomic<std::uint64_t> directoriesRead_{0};
    std::atomic<bool> stoppedAsWarm_{false};
    std::vector<std::thread> threads_;
};

} // namespace duvi
