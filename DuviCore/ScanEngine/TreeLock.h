#pragma once
// The lock of one scan tree: any number of readers at once, or one writer.
#include <atomic>
#include <shared_mutex>
#include <thread>

namespace duvi {

/// Readers share the lock, so the readers that start together once a scan is
/// installed (the chart's layout, the kind statistics, the diagnostics) walk
/// the tree side by side instead of one after another; a writer holds it
/// alone. A thread that holds it may take it again: a reader to read, a
/// writer to read or write. A reader cannot become a writer, as it would wait
/// for itself: taking the lock to write while reading throws
/// `std::logic_error`.
///
/// Meets the standard's Lockable and SharedLockable requirements, for
/// `std::lock_guard`, `std::unique_lock` and `std::shared_lock`.
class TreeLock {
public:
    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    bool writingHere() const { return writer_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    unsigned& readsHere() const;
    void refuseWriteWhileReading() const;

    std::shared_mutex mutex_;
    std::atomic<std::thread::id> writer_{};
    unsigned writeDepth_ = 0; // touched by the writer only
};

} // namespace duvi
