// The cold-scan read-ahead walks the root's device only, never through a link,
// and starts most of its walkers only on a disk that has to be waited for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "PrivateMount.h"
#include "ScanEngine/ScanReadAhead.h"
#include "TestSupport.h"
#include "native/orv_native.h"

using namespace duvi;
using duvi::test::TempDir;

namespace {

/// Waits until `readAhead` has read `count` directories (at most 10 s), then a
/// little longer, so that a walker going past them would be seen.
std::uint64_t settledCount(const ScanReadAhead& readAhead, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readAhead.directoriesRead() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return readAhead.directoriesRead();
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

} // namespace

TEST(ScanReadAhead, ReadsTheRootsDeviceOnlyAndFollowsNoLink) {
    TempDir dir, outside;
    for (const char* folder : {"a", "a/b", "a/b/c", "d", "mnt"}) dir.makeDir(folder);
    dir.writeFile("a/b/file", "x");
    for (const char* folder : {"x", "x/y", "x/y/z"}) outside.makeDir(folder);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
    const duvi::test::PrivateMount mount("tmpfs", dir / "mnt", "tmpfs", "size=1m");
    const bool mounted = mount.ok();
    if (mounted) {
        ASSERT_EQ(::mkdir((dir / "mnt/inside").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "mnt/inside/deeper").c_str(), 0755), 0);
    }
    // The root, a, a/b, a/b/c, d and mnt (the mount point itself is not entered
    // when it is another device: its directory entry is read from the parent).
    const std::uint64_t expected = mounted ? 5 : 6;
    // Every way of reading: warming the caches; reading listings for the
    // workers from the first directory on; and going back to warming the
    // caches once the listings' budget is spent (no worker takes any here),
    // with the open parents the listings gave. Every descriptor is closed
    // at the end.
    struct Mode {
        const char* name;
        bool listing;
        std::size_t budget;
    };
    for (const Mode& mode : {Mode{"warming the caches", false, ScanReadAhead::defaultListingBudgetBytes},
                             Mode{"reading listings", true, ScanReadAhead::defaultListingBudgetBytes},
                             Mode{"warming the caches after a spent budget", true, 1}}) {
        SCOPED_TRACE(mode.name);
        const std::size_t descriptors = openDescriptorCount();
        {
            ScanReadAhead::ListingReady ignore;
            if (mode.listing) ignore = [](std::vector<ScanReadAhead::ReadyListing>&) {};
            ScanReadAhead readAhead(
                dir.path(), orv_stat_dev(dir.path().c_str()), 4, ignore,
                ScanReadAhead::Settings{.warmWindow = mode.listing ? 0 : ScanReadAhead::defaultWarmWindow,
                                        .listingBudgetBytes = mode.budget});
            EXPECT_EQ(settledCount(readAhead, expected), expected) << (mounted ? "with a tmpfs below" : "no mount here");
            EXPECT_FALSE(readAhead.stoppedAsWarm());
        }
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

namespace {

// Counts the threads that open folders (without a lock: waiting for one would
// be a sleep of its own). Every open takes a moment, so that all walkers
// started get folders to read, and is like a read from the caches (busy), one
// that waits for a lock (asleep), or one that waits for the disk (asleep, and
// counted as blocks read from storage).
enum class OpenLike { cachedRead, lockWait, diskRead, fewDiskReads };
std::atomic<std::size_t> openers{0};
std::atomic<OpenLike> openLike{OpenLike::cachedRead};
thread_local long simulatedDiskBlocks = 0;

long storageReadBlocksWithSimulatedDisk() { return threadStorageReadBlocks() + simulatedDiskBlocks; }

int countingOpen(const char* path, int follow, int* error) {
    thread_local bool counted = false;
    if (!counted) {
        counted = true;
        openers.fetch_add(1);
    }
    static std::atomic<int> opens{0};
    OpenLike like = openLike.load();
    if (like == OpenLike::fewDiskReads) {
        // One read in ten, as on a tree the system has mostly cached.
        like = opens.fetch_add(1) % 10 == 9 ? OpenLike::diskRead : OpenLike::cachedRead;
    }
    switch (like) {
    case OpenLike::cachedRead: {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        break;
    }
    case OpenLike::lockWait: std::this_thread::sleep_for(std::chrono::milliseconds(2)); break;
    case OpenLike::diskRead:
    case OpenLike::fewDiskReads:
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        simulatedDiskBlocks += 8;
        break;
    }
    return orv_open_dir(path, follow, error);
}

} // namespace

// A few walkers read the first folders; the others start only once enough reads
// have had to wait for the disk that it is taken as cold, as the walkers would
// only be stopped again on a warm disk, which they are at the end of the first
// window. Reads that sleep for anything else, as on a busy machine, leave the
// disk warm, and so do a few that wait for the disk among many that do not.
TEST(ScanReadAhead, TheOtherWalkersStartOnceReadsWaitForTheDisk) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 20; ++j) dir.makeDir("f" + std::to_string(i) + "/g" + std::to_string(j));
    }
    const std::uint64_t folders = 1 + 30 + 30 * 20;
    const int window = 400;
    struct Case {
        const char* name;
        OpenLike reads;
        bool cold;
    };
    for (const Case& c : {Case{"reads from the caches", OpenLike::cachedRead, false},
                          Case{"reads that wait for a lock", OpenLike::lockWait, false},
                          Case{"reads that wait for the disk", OpenLike::diskRead, true},
                          Case{"one read in ten waits for the disk", OpenLike::fewDiskReads, false}}) {
        SCOPED_TRACE(c.name);
        openers = 0;
        openLike = c.reads;
        ScanReadAhead::Settings settings;
        settings.warmWindow = window;
        settings.readers.open = &countingOpen;
        settings.storageReadBlocks = &storageReadBlocksWithSimulatedDisk;
        ScanReadAhead readAhead(dir.path(), orv_stat_dev(dir.path().c_str()), 32, {}, settings);
        if (c.cold) {
            EXPECT_EQ(settledCount(readAhead, folders), folders);
            EXPECT_GT(openers.load(), static_cast<std::size_t>(ScanReadAhead::firstWalkers));
            EXPECT_FALSE(readAhead.stoppedAsWarm());
        } else {
            EXPECT_LT(settledCount(readAhead, window), folders);
            EXPECT_LE(openers.load(), static_cast<std::size_t>(ScanReadAhead::firstWalkers));
            EXPECT_TRUE(readAhead.stoppedAsWarm());
        }
    }
    openLike = OpenLike::cachedRead;
}
