// The cold-scan read-ahead walks the root's device only, never through a link,
// and starts most of its walkers only on a disk that has to be waited for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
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
    // Old enough for the walkers to keep its listings (and so spend a budget).
    duvi::test::waitForChangeTimesToAge(2);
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

// A worker's question about the folder `name` of `parent`, with the inode
// number and change time a listing of `parent` read now gives it.
struct Asked {
    std::uint64_t inode = 0;
    ScanReadAhead::Claim claim;
};
Asked askAbout(ScanReadAhead& readAhead, std::uint32_t device, const std::string& parent, std::string_view name) {
    const int parentFD = orv_open_dir(parent.c_str(), 0, nullptr);
    FolderListing listing;
    EXPECT_EQ(listing.read(parentFD), 0);
    ::close(parentFD);
    Asked asked;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing[i].name != name) continue;
        asked.inode = listing[i].record.file_id;
        asked.claim = readAhead.claim(device, listing[i].record.file_id, listing[i].record.chgtime_ns);
    }
    return asked;
}

void makeFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << path;
}

// What the walker's opener does once, before it opens the folder `name`
// (a plain function cannot capture).
struct BeforeOpening {
    std::string name;
    std::function<void(ScanReadAhead&)> action;
    std::atomic<bool> armed{false};
    std::atomic<ScanReadAhead*> readAhead{nullptr}; // set once constructed
};
BeforeOpening beforeOpening;

int openAtActingBefore(int dirfd, const char* name, int follow, int* error) {
    if (beforeOpening.name == name && beforeOpening.armed.exchange(false)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!beforeOpening.readAhead && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ScanReadAhead* readAhead = beforeOpening.readAhead) beforeOpening.action(*readAhead);
    }
    return orv_open_dir_at(dirfd, name, follow, error);
}

} // namespace

// The listing a walker read goes only to the folder it was read from. P/A is
// deleted and B made at once, which gets A's inode number (the ext family
// hands a freed number out again at once) and, where the file system keeps
// whole seconds, A's change time too. Whenever the walker reads A or P, B is
// read by its worker, never built from A's listing, and A's node never gets
// B's:
// - the walker has read A and keeps its listing when a worker asks for B;
// - a worker asks for A, then the walker reads P (which now holds B) and B;
// - a worker asks for B, then the walker opens A, which now names another
//   folder, made in a later tick.
// Each row starts at the beginning of a second, so that on those file systems
// B has A's change time.
TEST(ScanReadAhead, AListingGoesOnlyToTheFolderItWasReadFrom) {
    enum class Order { walkerReadTheDeletedFolder, askedBeforeTheWalkerReadTheParent, nameTakenByAnotherFolder };
    struct Case {
        const char* name;
        Order order;
    };
    const Case cases[] = {{"the walker read A before B was asked for", Order::walkerReadTheDeletedFolder},
                          {"A was asked for before the walker read P", Order::askedBeforeTheWalkerReadTheParent},
                          {"B was asked for before the walker opened A by name", Order::nameTakenByAnotherFolder}};
    for (const duvi::test::ImageFileSystem& fileSystem : duvi::test::extFileSystems) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fileSystem.name) + ": " + c.name);
            const duvi::test::LoopVolume volume("16M", fileSystem);
            if (!volume.ok()) {
                GTEST_SKIP() << "cannot make and mount an " << fileSystem.name
                             << " image here (needs root and a loop device)";
            }
            const std::string root = volume.path() + "/tree", parent = root + "/P";
            const std::uint32_t device = orv_stat_dev(volume.path().c_str());
            duvi::test::waitForANewSecond();
            makeFile(parent + "/A/a1");
            struct stat folder {};
            ASSERT_EQ(::stat((parent + "/A").c_str(), &folder), 0);
            const std::uint64_t deletedInode = folder.st_ino;
            std::uint64_t newInode = 0;
            const auto replaceAByB = [&](bool laterTick) {
                std::filesystem::remove_all(parent + "/A");
                if (laterTick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                makeFile(parent + "/B/b1");
                if (laterTick) makeFile(parent + "/A/other");
                struct stat made {};
                EXPECT_EQ(::stat((parent + "/B").c_str(), &made), 0);
                newInode = made.st_ino;
            };

            std::mutex lock;
            std::vector<ScanReadAhead::ReadyListing> answers;
            Asked asked;
            beforeOpening.armed = c.order != Order::walkerReadTheDeletedFolder;
            beforeOpening.name = c.order == Order::askedBeforeTheWalkerReadTheParent ? "P" : "A";
            beforeOpening.action = [&](ScanReadAhead& readAhead) {
                if (c.order == Order::askedBeforeTheWalkerReadTheParent) {
                    asked = askAbout(readAhead, device, parent, "A");
                    replaceAByB(false);
                } else {
                    replaceAByB(true);
                    asked = askAbout(readAhead, device, parent, "B");
                }
            };
            ScanReadAhead::Settings settings;
            settings.warmWindow = 0;
            settings.readers.openAt = &openAtActingBefore;
            {
                ScanReadAhead readAhead(root, device, 1,
                                        [&](std::vector<ScanReadAhead::ReadyListing>& ready) {
                                            std::lock_guard<std::mutex> guard(lock);
                                            for (auto& answer : ready) answers.push_back(std::move(answer));
                                        },
                                        settings);
                beforeOpening.readAhead = &readAhead;
                EXPECT_EQ(settledCount(readAhead, 3), 3u); // the root, P and what is now A or B
                if (c.order == Order::walkerReadTheDeletedFolder) {
                    replaceAByB(false);
                    asked = askAbout(readAhead, device, parent, "B");
                }
            }
            beforeOpening.readAhead = nullptr;
            beforeOpening.action = {};
            ASSERT_EQ(newInode, deletedInode) << "the freed inode number was not handed out again";
            ASSERT_EQ(asked.inode, deletedInode);
            if (c.order == Order::walkerReadTheDeletedFolder) {
                EXPECT_EQ(asked.claim.answer, ScanReadAhead::Claim::readItYourself) << "B would be built from A's listing";
                EXPECT_TRUE(answers.empty());
            } else {
                ASSERT_EQ(asked.claim.answer, ScanReadAhead::Claim::deferred);
                ASSERT_EQ(answers.size(), 1u);
                EXPECT_EQ(answers[0].inode, deletedInode);
                EXPECT_EQ(answers[0].listing, nullptr) << "a listing read from another folder would be handed out";
            }
        }
    }
}

namespace {

// A clock that this test sets back.
std::atomic<bool> clockSetBack{false};
struct TestClockWatch final : RealTimeClockWatch {
    bool movedBack() override { return clockSetBack.load(); }
};
std::unique_ptr<RealTimeClockWatch> watchTestClock() { return std::make_unique<TestClockWatch>(); }

} // namespace

// Once the real-time clock moved back since the walk began, a folder made or
// changed since may carry a time from before the walk, the very time a walker
// read on another folder or on this one before the change: no listing is
// handed out, neither one kept for a folder a worker comes to later nor one
// read for a folder a worker asked for first. With the clock unmoved both are.
TEST(ScanReadAhead, NoListingIsHandedOutOnceTheClockMovedBack) {
    TempDir dir;
    dir.writeFile("old/o1", "1");
    const std::uint32_t device = orv_stat_dev(dir.path().c_str());
    if (!ScanReadAhead::changeTimesStampedHere(dir.path(), device)) {
        GTEST_SKIP() << "the temporary folder's file system does not have its change times stamped by this machine";
    }
    duvi::test::waitForChangeTimesToAge(2);
    struct Case {
        const char* name;
        bool askedFirst; // a worker asks before the walker reads the folder
        bool setBack;
    };
    for (const Case& c : {Case{"kept, clock unmoved", false, false}, Case{"kept, clock set back", false, true},
                          Case{"asked first, clock unmoved", true, false}, Case{"asked first, clock set back", true, true}}) {
        SCOPED_TRACE(c.name);
        clockSetBack = false;
        std::mutex lock;
        std::vector<ScanReadAhead::ReadyListing> answers;
        Asked asked;
        beforeOpening.name = "old";
        beforeOpening.armed = c.askedFirst;
        beforeOpening.action = [&](ScanReadAhead& readAhead) {
            asked = askAbout(readAhead, device, dir.path(), "old");
            clockSetBack = c.setBack;
        };
        ScanReadAhead::Settings settings;
        settings.warmWindow = 0;
        settings.readers.openAt = &openAtActingBefore;
        settings.watchClock = &watchTestClock;
        {
            ScanReadAhead readAhead(dir.path(), device, 1,
                                    [&](std::vector<ScanReadAhead::ReadyListing>& ready) {
                                        std::lock_guard<std::mutex> guard(lock);
                                        for (auto& answer : ready) answers.push_back(std::move(answer));
                                    },
                                    settings);
            beforeOpening.readAhead = &readAhead;
            ASSERT_EQ(settledCount(readAhead, 2), 2u);
            if (!c.askedFirst) {
                clockSetBack = c.setBack;
                asked = askAbout(readAhead, device, dir.path(), "old");
            }
        }
        beforeOpening.readAhead = nullptr;
        beforeOpening.action = {};
        if (c.askedFirst) {
            ASSERT_EQ(asked.claim.answer, ScanReadAhead::Claim::deferred);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].listing != nullptr, !c.setBack);
        } else {
            EXPECT_EQ(asked.claim.answer, c.setBack ? ScanReadAhead::Claim::readItYourself : ScanReadAhead::Claim::listed);
        }
    }
    clockSetBack = false;
}

// A listing is handed out only for a folder unchanged since before the second
// before the walk began: a change made since then may have stamped the same
// time as the one the walker read, on another folder that got the same number
// or on the same folder changed again. A folder changed later is read by its
// worker; one read ahead and unchanged since is built from its listing.
TEST(ScanReadAhead, OnlyAFolderUnchangedSinceBeforeTheWalkGetsItsListing) {
    TempDir dir;
    dir.writeFile("old/o1", "1");
    dir.writeFile("old/o2", "2");
    const std::uint32_t device = orv_stat_dev(dir.path().c_str());
    if (!ScanReadAhead::changeTimesStampedHere(dir.path(), device)) {
        GTEST_SKIP() << "the temporary folder's file system does not have its change times stamped by this machine";
    }
    duvi::test::waitForChangeTimesToAge(2);
    dir.writeFile("new/n1", "n");
    ScanReadAhead::Settings settings;
    settings.warmWindow = 0;
    ScanReadAhead readAhead(dir.path(), device, 1, [](std::vector<ScanReadAhead::ReadyListing>&) {}, settings);
    ASSERT_EQ(settledCount(readAhead, 3), 3u);
    const Asked old = askAbout(readAhead, device, dir.path(), "old");
    ASSERT_EQ(old.claim.answer, ScanReadAhead::Claim::listed);
    std::set<std::string> names;
    for (std::size_t i = 0; i < old.claim.listing->size(); ++i) {
        const orv_raw_entry& record = old.claim.listing->records()[i];
        names.emplace(old.claim.listing->names() + record.name_offset, record.name_len);
    }
    EXPECT_EQ(names, (std::set<std::string>{"o1", "o2"}));
    EXPECT_EQ(askAbout(readAhead, device, dir.path(), "new").claim.answer, ScanReadAhead::Claim::readItYourself);
}
