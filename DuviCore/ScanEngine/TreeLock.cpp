/*
 * Lets one writer or several readers hold a tree, with repeated entry by the same thread counted
 * instead of passed to the mutex. Read holds are counted per thread and per lock, while a writer's
 * nested reads and writes share one depth. Each release must therefore come from the thread that
 * acquired.
 */
#include "ScanEngine/TreeLock.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace duvi {

namespace {

// The read holds of the calling thread, per lock. A thread seldom reads more
// than one tree at once, so a short list serves.
thread_local std::vector<std::pair<const TreeLock*, unsigned>> readHolds;

} // namespace

unsigned& TreeLock::readsHere() const {
    const auto it = std::find_if(readHolds.begin(), readHolds.end(), [this](const auto& hold) { return hold.first == this; });
    if (it != readHolds.end()) return it->second;
    return readHolds.emplace_back(this, 0u).second;
}

void TreeLock::refuseWriteWhileReading() const {
    const auto it = std::find_if(readHolds.begin(), readHolds.end(), [this](const auto& hold) { return hold.first == this; });
    if (it != readHolds.end() && it->second > 0) throw std::logic_error("a reader of the tree cannot write to it");
}

void TreeLock::lock() {
    if (writingHere()) {
        ++writeDepth_;
        return;
    }
    // This check must precede the mutex call, which would otherwise wait on the caller's own
    // shared hold.
    refuseWriteWhileReading();
    mutex_.lock();
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    writeDepth_ = 1;
}

bool TreeLock::try_lock() {
    if (writingHere()) {
        ++writeDepth_;
        return true;
    }
    refuseWriteWhileReading();
    if (!mutex_.try_lock()) return false;
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    writeDepth_ = 1;
    return true;
}

void TreeLock::unlock() {
    if (--writeDepth_ > 0) return;
    // Cleared while the mutex is still held; afterwards, this store could wipe out the next
    // writer's id.
    writer_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

void TreeLock::lock_shared() {
    // The writer reads under its own hold.
    if (writingHere()) {
        ++writeDepth_;
        return;
    }
    unsigned& reads = readsHere();
    if (reads == 0) mutex_.lock_shared();
    ++reads;
}

void TreeLock::unlock_shared() {
    if (writingHere()) {
        unlock();
        return;
    }
    unsigned& reads = readsHere();
    if (--reads > 0) return;
    mutex_.unlock_shared();
    // Dropping the entry at zero keeps the list short and leaves no record keyed by the address of
    // a destroyed lock.
    std::erase_if(readHolds, [this](const auto& hold) { return hold.first == this; });
}

} // namespace duvi
