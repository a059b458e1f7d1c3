// The cold-scan read-ahead walks the root's device only, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
