#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "ScanEngine/TreeLock.h"

using duvi::TreeLock;
using namespace std::chrono_literals;

namespace {

bool aWriterElsewhereGetsIn(TreeLock& lock) {
    return std::async(std::launch::async, [&] {
               const bool taken = lock.try_lock();
               if (taken) lock.unlock();
               return taken;
           }).get();
}

} // namespace

TEST(TreeLock, ReadersShareItAndAWriterWaitsForThemAll) {
    TreeLock lock;
    std::promise<void> firstIn, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread first([&] {
        std::shared_lock<TreeLock> guard(lock);
        firstIn.set_value();
        released.wait();
    });
    firstIn.get_future().wait();
    // A second reader gets in while the first still holds the lock.
    std::future<void> second = std::async(std::launch::async, [&] { std::shared_lock<TreeLock> guard(lock); });
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);

    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::lock_guard<TreeLock> guard(lock);
        written = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written) << "the writer went in beside a reader";
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
    release.set_value();
    first.join();
    writer.join();
    EXPECT_TRUE(written);
}

TEST(TreeLock, AHolderTakesItAgainButAReaderCannotWrite) {
    TreeLock lock;
    {
        // A writer reads and writes under its own hold, and then lets go wholly.
        std::lock_guard<TreeLock> write(lock);
        std::lock_guard<TreeLock> writeAgain(lock);
        std::shared_lock<TreeLock> read(lock);
        EXPECT_TRUE(lock.try_lock());
        lock.unlock();
    }
    EXPECT_TRUE(aWriterElsewhereGetsIn(lock));

    {
        // A reader reads again; to write it would wait for itself.
        std::shared_lock<TreeLock> read(lock);
        std::shared_lock<TreeLock> readAgain(lock);
        EXPECT_THROW(lock.lock(), std::logic_error);
        EXPECT_THROW((void)lock.try_lock(), std::logic_error);
    }
    // Both reads let go: a writer gets in, from this thread too.
    EXPECT_TRUE(aWriterElsewhereGetsIn(lock));
    std::lock_guard<TreeLock> write(lock);
}
