// The cold-scan read-ahead walks the root's device only, never through a link,
// and starts most of its walkers only on a disk that has to be waited for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "LoopVolume.h"
#include "PrivateMount.h"
#include "ScanEngine/FolderListing.h"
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

namespace {

// A folder a worker left to the walkers, replaced before a walker reads it:
// the walker comes to it by the name its parent's earlier listing gave, which
// now names another folder. State for the opener below (a plain function).
struct Replacement {
    std::string parent;
    std::atomic<bool> armed{false};
    std::atomic<ScanReadAhead*> readAhead{nullptr}; // set once constructed
    std::uint32_t device = 0;
    std::uint64_t askedInode = 0;
    ScanReadAhead::Claim::Answer answer = ScanReadAhead::Claim::readItYourself;
};
Replacement replacement;

// Before the walker opens P/A: A goes, B comes with A's inode number and a
// new A with another; a worker that read P now asks for B.
int openAtReplacingTheFolder(int dirfd, const char* name, int follow, int* error) {
    if (std::string_view(name) == "A" && replacement.armed.exchange(false)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!replacement.readAhead && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ScanReadAhead* readAhead = replacement.readAhead;
        std::filesystem::remove_all(replacement.parent + "/A");
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the clock's tick
        for (const char* file : {"B/b1", "A/other"}) {
            std::filesystem::create_directories(std::filesystem::path(replacement.parent + "/" + file).parent_path());
            std::ofstream(replacement.parent + "/" + file) << file;
        }
        const int parentFD = orv_open_dir(replacement.parent.c_str(), 0, nullptr);
        FolderListing listing;
        EXPECT_EQ(listing.read(parentFD), 0);
        ::close(parentFD);
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing[i].name != "B" || !readAhead) continue;
            replacement.askedInode = listing[i].record.file_id;
            replacement.answer =
                readAhead->claim(replacement.device, listing[i].record.file_id, listing[i].record.chgtime_ns).answer;
        }
    }
    return orv_open_dir_at(dirfd, name, follow, error);
}

} // namespace

// The listing a walker read goes only to the folder it was read from: a
// folder deleted before a walker read it, whose inode number the next folder
// made got (ext4 hands a freed number out again at once), is read by the
// worker itself, never built from what now lies under the old name.
TEST(ScanReadAhead, AListingGoesOnlyToTheFolderItWasReadFrom) {
    const duvi::test::LoopVolume volume("16M", "mkfs.ext4 -q -F", "ext4");
    if (!volume.ok()) GTEST_SKIP() << "cannot make and mount an ext4 image here (needs root and a loop device)";
    const std::string root = volume.path() + "/tree";
    replacement.parent = root + "/P";
    std::filesystem::create_directories(replacement.parent + "/A");
    std::ofstream(replacement.parent + "/A/a1") << "a1";
    struct stat folder {};
    ASSERT_EQ(::stat((replacement.parent + "/A").c_str(), &folder), 0);
    const std::uint64_t deletedInode = folder.st_ino;

    std::mutex lock;
    std::vector<ScanReadAhead::ReadyListing> answers;
    ScanReadAhead::Settings settings;
    settings.warmWindow = 0;
    settings.readers.openAt = &openAtReplacingTheFolder;
    replacement.device = orv_stat_dev(root.c_str());
    replacement.armed = true;
    {
        ScanReadAhead readAhead(root, replacement.device, 1,
                                [&](std::vector<ScanReadAhead::ReadyListing>& ready) {
                                    std::lock_guard<std::mutex> guard(lock);
                                    for (auto& answer : ready) answers.push_back(std::move(answer));
                                },
                                settings);
        replacement.readAhead = &readAhead;
        EXPECT_EQ(settledCount(readAhead, 3), 3u); // the root, P and what is now P/A
    }
    replacement.readAhead = nullptr;
    ASSERT_EQ(replacement.askedInode, deletedInode) << "ext4 did not hand the freed inode number out again";
    ASSERT_EQ(replacement.answer, ScanReadAhead::Claim::deferred);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].inode, deletedInode);
    EXPECT_EQ(answers[0].listing, nullptr) << "B would be built from the new A's listing";
}
