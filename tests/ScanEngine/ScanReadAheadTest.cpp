// The cold-scan read-ahead walks the root's device only, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
    // Both ways of reading: warming the caches, and reading listings for the
    // workers (from the first directory on).
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "reading listings" : "warming the caches");
        ScanReadAhead::ListingReady ignore;
        if (listing) ignore = [](std::uint64_t, std::unique_ptr<ReadAheadListing>) {};
        ScanReadAhead readAhead(dir.path(), orv_stat_dev(dir.path().c_str()), 4, ignore,
                                ScanReadAhead::Settings{.warmWindow = listing ? 0 : ScanReadAhead::defaultWarmWindow});
        EXPECT_EQ(settledCount(readAhead, expected), expected) << (mounted ? "with a tmpfs below" : "no mount here");
        EXPECT_FALSE(readAhead.stoppedAsWarm());
    }
}
