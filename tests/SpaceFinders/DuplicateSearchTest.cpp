// The exact-duplicate search on scanned fixture trees: which files are read
// and how, what forms a cluster and what it wastes, progress, stopping, and
// opening files that change under the search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DuplicateTestSupport.h"
#include "PrivateMount.h"
#include "SafeOps/CloudUploadSafetyState.h"
#include "SpaceFinders/DuplicateEngineTestSeam.h"
#include "native/orv_native.h"

using namespace duvi;
using namespace duvi::test;

namespace {

// Records the finder's file accesses while alive.
class AccessLog {
public:
    // The observer is a single replaceable hook that captures this object. Two logs alive at once
    // would therefore displace each other, and destroying either one would leave no observer.
    // Create the log after the scan and keep it alive until the search has returned.
    explicit AccessLog(std::function<void(const DuplicateEngine::FileAccess&)> also = {}) : also_(std::move(also)) {
        DuplicateEngine::replaceFileAccessObserverForTesting([this](const DuplicateEngine::FileAccess& a) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                events_.push_back({a.kind, a.path, a.offset, a.length});
            }
            // Called after the lock is released, so the callback may query this log without
            // deadlocking on the mutex. It also means callbacks can run on several reader threads
            // at once, which is why the tests keep their counters in atomics.
            if (also_) also_(a);
        });
    }
    // The hook is removed before the mutex and the event list are destroyed, so no later access
    // reaches a dead object.
    ~AccessLog() { DuplicateEngine::replaceFileAccessObserverForTesting({}); }

    std::vector<std::int64_t> windows(const std::string& path) const { return offsets(DuplicateEngine::FileAccessKind::windowRead, path); }
    // Adds up the lengths of the full-pass reads, not the distinct bytes: a file read twice would
    // give twice its size. An equal sum and file size thus means one complete read.
    std::int64_t fullBytes(const std::string& path) const {
        std::int64_t total = 0;
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Event& e : events_) {
            if (e.kind == DuplicateEngine::FileAccessKind::chunkRead && e.path == path) total += e.length;
        }
        return total;
    }
    // Looks at every kind of event, including the one sent just before an open, so false means the
    // search did not even try to open the path.
    bool touched(const std::string& path) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Event& e : events_) {
            if (e.path == path) return true;
        }
        return false;
    }

private:
    // Holds its own copy of the access, because the observer gets only a reference and the events
    // are examined after the call is over.
    struct Event {
        DuplicateEngine::FileAccessKind kind;
        std::string path;
        std::int64_t offset, length;
    };
    std::vector<std::int64_t> offsets(DuplicateEngine::FileAccessKind kind, const std::string& path) const {
        std::vector<std::int64_t> out;
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Event& e : events_) {
            if (e.kind == kind && e.path == path) out.push_back(e.offset);
        }
        return out;
    }
    std::function<void(const DuplicateEngine::FileAccess&)> also_;
    // Mutable so that the const queries can lock it too; readers may still be appending events
    // while a query runs.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Compares members by inode instead of path, for files that have several links. A set hides
// repeated inodes and the device is ignored, so it suits trees on one file system and needs a
// check of the member count beside it.
std::set<std::uint64_t> inodesOf(const DuplicateCluster& c) {
    std::set<std::uint64_t> out;
    for (const auto& m : c.members) out.insert(m.fileID);
    return out;
}

TEST(DuplicateSearch, ReadsOnlyTheWindowsAndOnlyFilesThatShareASize) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> windows;
    };
    // The offsets fit windows of 4,096 bytes at the start, at size / 2 and at size - 4096. For
    // 8,193 bytes that is 0, 4096 and 4097; at 8,192 the last two coincide and are read once; at
    // 4,097 only the start and the end, at offset 1, remain.
    const Case cases[] = {
        {4096, {0}},
        {4097, {0, 1}},
        {8192, {0, 4096}},
        {8193, {0, 4096, 4097}},
    };
    for (const Case& c : cases) {
        const std::string bytes = patternBytes(c.size, static_cast<unsigned>(c.size));
        dir.writeFile("w/a" + std::to_string(c.size), bytes);
        dir.writeFile("w/b" + std::to_string(c.size), bytes);
    }
    // Equal windows, a difference at byte 6,000 alone.
    std::string twin = patternBytes(16384, 7);
    dir.writeFile("w/p1", twin);
    // Flipping a bit changes the byte whatever its value was; assigning a constant might leave it
    // equal.
    twin[6000] = static_cast<char>(twin[6000] ^ 1);
    dir.writeFile("w/p2", twin);
    const std::string lonely = dir.writeFile("w/lonely", patternBytes(12345, 9));

    const auto tree = scanFolder(dir.path());
    // Installed after the scan, so only the search's own accesses are recorded.
    AccessLog log;
    const auto clusters = findUnder(*tree, dir.path());

    for (const Case& c : cases) {
        for (const char* name : {"a", "b"}) {
            EXPECT_EQ(log.windows(dir / ("w/" + std::string(name) + std::to_string(c.size))), c.windows) << c.size;
        }
    }
    // These windows cover bytes 0 to 4,095 and 8,192 to 16,383. Byte 6,000 lies in the gap, so the
    // pair looks equal after the partial pass and only the full read of both files tells them
    // apart.
    EXPECT_EQ(log.windows(dir / "w/p1"), (std::vector<std::int64_t>{0, 8192, 12288}));
    EXPECT_EQ(log.fullBytes(dir / "w/p1"), 16384);
    EXPECT_EQ(log.fullBytes(dir / "w/p2"), 16384);
    EXPECT_FALSE(log.touched(lonely)) << "a file with a size of its own is never opened";
    ASSERT_EQ(clusters.size(), 4u) << "the pair differing at byte 6,000 forms no cluster";
    for (const auto& c : clusters) {
        EXPECT_NE(c.fileSize, 16384);
        EXPECT_EQ(c.sha256Hex, sha256Hex(fileBytes(c.members.front().fullPath)));
        EXPECT_EQ(c.id, c.sha256Hex);
    }
}

TEST(DuplicateSearch, ClusterMembersWasteAndOrder) {
    TempDir dir;
    const std::string bytes = patternBytes(50000, 1);
    const std::string a = dir.writeFile("d/a", bytes), b = dir.writeFile("d/b", bytes), c = dir.writeFile("d/sub/c", bytes);
    // The link adds a second path to a's inode but no second stored copy. Either path may stand
    // for the file in the cluster, so the checks below identify this member by its inode number.
    ASSERT_EQ(::link(a.c_str(), (dir / "d/alink").c_str()), 0);
    setTimes(b, 1500000000, 1500000000);
    setTimes(c, 1400000000, 1400000000);
    setTimes(a, 1600000000, 1600000000);
    // Two links of one file alone, an empty pair, a pair without blocks.
    const std::string solo = dir.writeFile("d/solo", patternBytes(30000, 2));
    // Both names lead to one inode, so removing one would free nothing and no cluster may appear.
    ASSERT_EQ(::link(solo.c_str(), (dir / "d/solo2").c_str()), 0);
    dir.writeFile("d/e1");
    dir.writeFile("d/e2");
    // Truncating an empty file upwards gives 40,000 zero bytes without allocated blocks. The two
    // are equal in content, yet there is no space to reclaim.
    ASSERT_EQ(::truncate(dir.writeFile("d/h1").c_str(), 40000), 0);
    ASSERT_EQ(::truncate(dir.writeFile("d/h2").c_str(), 40000), 0);
    // Two pairs wasting the same blocks: the larger files come first.
    dir.writeFile("d/x1", patternBytes(5000, 3));
    dir.writeFile("d/x2", patternBytes(5000, 3));
    dir.writeFile("d/y1", patternBytes(6000, 4));
    dir.writeFile("d/y2", patternBytes(6000, 4));

    const auto tree = scanFolder(dir.path());
    // A minimum of 0 lets the empty files through the size filter, so their absence from the
    // result is not due to the minimum.
    const auto clusters = findUnder(*tree, dir / "d", 0);
    ASSERT_EQ(clusters.size(), 3u);
    const DuplicateCluster& big = clusters[0];
    ASSERT_EQ(big.members.size(), 3u);
    EXPECT_EQ(inodesOf(big), (std::set<std::uint64_t>{statOf(a).st_ino, statOf(b).st_ino, statOf(c).st_ino}));
    EXPECT_EQ(big.members[0].fileID, statOf(a).st_ino) << "newest first";
    EXPECT_EQ(big.members[1].fullPath, b);
    EXPECT_EQ(big.members[2].fullPath, c);
    // st_blocks counts units of 512 bytes. The newest member is the one that stays, so only b and
    // c are waste: with 4 KiB blocks, 50,000 bytes take 53,248 each, 106,496 together.
    EXPECT_EQ(big.wastedReclaimableBytes, statOf(b).st_blocks * 512 + statOf(c).st_blocks * 512);
    EXPECT_EQ(big.alreadySharedBytes, 0);
    EXPECT_EQ(big.fileSize, 50000);
    EXPECT_EQ(clusters[1].fileSize, 6000);
    EXPECT_EQ(clusters[2].fileSize, 5000);
    // With 4 KiB blocks, 5,000 and 6,000 bytes both occupy 8,192, so waste alone cannot order
    // these two clusters and the file size decides.
    EXPECT_EQ(clusters[1].wastedReclaimableBytes, clusters[2].wastedReclaimableBytes);

    // The minimum: 5,000 and 6,000 byte files fall below 10,000.
    EXPECT_EQ(findUnder(*tree, dir / "d", 10000).size(), 1u);

    // Start nodes that hold nothing to search.
    const NodeID file = *tree->nodeIDForPath(a);
    EXPECT_TRUE(DuplicateEngine::findDuplicates(*tree, file, 0).empty());
    // An id past the end of the arena has to give an empty result and must not be used as an
    // index.
    EXPECT_TRUE(DuplicateEngine::findDuplicates(*tree, static_cast<NodeID>(tree->nodeCount() + 5), 0).empty());
    const NodeID sub = *tree->nodeIDForPath(dir / "d");
    // Comes last because it changes the tree. The id of a removed folder is still in range, so a
    // bounds check alone would not catch it.
    tree->removeNode(sub);
    EXPECT_TRUE(DuplicateEngine::findDuplicates(*tree, sub, 0).empty());
}

TEST(DuplicateSearch, ProgressCountsEveryEntryAndStopsAtTheLastMultiple) {
    TempDir dir;
    // Each file has its own pattern, so these 110 share a size but drop out after the partial
    // pass.
    for (unsigned i = 0; i < 110; ++i) dir.writeFile("p/u" + std::to_string(i), patternBytes(5000, 100 + i));
    std::string base = patternBytes(20000, 5);
    for (unsigned i = 0; i < 20; ++i) {
        std::string bytes = base;
        // Byte 5,000 lies outside the windows of a 20,000-byte file, which start at 0, 10,000 and
        // 15,904. All 20 files therefore reach the full pass, where their values 0 to 19 tell them
        // apart.
        bytes[5000] = static_cast<char>(i);
        dir.writeFile("p/f" + std::to_string(i), bytes);
    }
    const auto tree = scanFolder(dir.path());
    for (const unsigned workers : {1u, 4u}) {
        std::vector<DuplicateScanProgress> reports;
        DuplicateEngine::SearchTuning tuning;
        tuning.workers = workers;
        // The vector has no lock, so this relies on progress calls not overlapping, even with four
        // workers.
        const auto clusters = DuplicateEngine::findDuplicates(
            *tree, FileTreeArena::rootID, 1, {}, [&](const DuplicateScanProgress& p) { reports.push_back(p); }, {}, tuning);
        EXPECT_TRUE(clusters.empty());
        const std::vector<DuplicateScanProgress> expected = {
            {"Partial hashing", 0, 130},  {"Partial hashing", 64, 130},  {"Partial hashing", 128, 130},
            {"Full SHA-256 verification", 0, 20}, {"Full SHA-256 verification", 8, 20},
            {"Full SHA-256 verification", 16, 20},
        };
        // The partial pass reports every 64 of 110 + 20 = 130 files and the full pass every 8 of
        // 20. The totals are no multiples, so no report of 130 or 20 follows, and the sequence
        // must not depend on the number of workers.
        EXPECT_EQ(reports, expected) << workers << " workers";
    }
}

TEST(DuplicateSearch, StoppingDuringTheFullPassEndsWithinAChunkPerReader) {
    TempDir dir;
    const std::string bytes = patternBytes(2 << 20, 11);
    for (int i = 0; i < 12; ++i) dir.writeFile("s/f" + std::to_string(i), bytes);
    const auto tree = scanFolder(dir.path());
    constexpr unsigned workers = 4;
    std::stop_source stop;
    std::atomic<int> chunksAfterStop{0};
    std::atomic<bool> stopped{false};
    // Declared after the stop source and the atomics that its callback captures, so it is
    // destroyed, and the hook removed, before they are.
    AccessLog log([&](const DuplicateEngine::FileAccess& a) {
        if (a.kind != DuplicateEngine::FileAccessKind::chunkRead) return;
        // The exchange lets exactly one chunk read, the first, request the stop; each later one is
        // counted.
        if (stopped.exchange(true)) {
            ++chunksAfterStop;
        } else {
            stop.request_stop();
        }
    });
    DuplicateEngine::SearchTuning tuning;
    tuning.workers = workers;
    const auto clusters = DuplicateEngine::findDuplicates(*tree, FileTreeArena::rootID, 1, {}, {}, stop.get_token(), tuning);
    // A stopped search returns nothing, not the clusters it might have found so far.
    EXPECT_TRUE(clusters.empty());
    // Each file holds 8 chunks; a reader that only looked between files would read on.
    EXPECT_LT(chunksAfterStop.load(), static_cast<int>(workers));
}

TEST(DuplicateSearch, OneReaderAndEightFindTheSameClusters) {
    TempDir dir;
    // A seeded tree: a few sizes, groups of 2 to 5 copies, pairs differing outside the windows.
    std::uint32_t x = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition, so the fixed seed builds the same tree on every
        // run. The shift drops the low bits, which repeat after short periods in such a generator
        // and would make the small remainders below regular.
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    const std::size_t sizes[] = {4096, 9000, 20000, 70000};
    for (int i = 0; i < 300; ++i) {
        const std::size_t size = sizes[next() % 4];
        std::string bytes = patternBytes(size, next() % 40);
        const int copies = static_cast<int>(next() % 5) + 1;
        for (int k = 0; k < copies; ++k) {
            std::string copy = bytes;
            // The size test keeps the change outside the windows. In a 9,000-byte file the middle
            // window covers 4,500 to 8,595 and would see byte 5,000; in the 20,000 and 70,000-byte
            // files no window does, so the altered copies part only in the full pass.
            if (size > 9000 && next() % 4 == 0) copy[5000] = static_cast<char>(copy[5000] ^ 0x5a);
            dir.writeFile("t/" + std::to_string(i % 17) + "/f" + std::to_string(i) + "_" + std::to_string(k), copy);
        }
    }
    const auto tree = scanFolder(dir.path());
    const auto one = findUnder(*tree, dir.path(), 1, 1);
    const auto eight = findUnder(*tree, dir.path(), 1, 8);
    // Without this, two empty results would count as agreement.
    EXPECT_FALSE(one.empty());
    // Compares the order of clusters and members as well, so neither may depend on which reader
    // finishes first.
    EXPECT_EQ(one, eight);
}

// A path replaced by a FIFO between the lstat and the open: the open must not
// wait for a writer. Run in the partial pass (first open) and the full pass
// (second open).
TEST(DuplicateSearch, AFifoPutInAFilesPlaceDoesNotBlockTheSearch) {
    for (const int swapAtOpen : {1, 2}) {
        TempDir dir;
        // Three copies, so that a pair is still left to form a cluster once the victim has been
        // swapped.
        const std::string bytes = patternBytes(9000, 21);
        dir.writeFile("q/a", bytes);
        dir.writeFile("q/b", bytes);
        const std::string victim = dir.writeFile("q/c", bytes);
        const auto tree = scanFolder(dir.path());
        std::atomic<int> opens{0};
        AccessLog log([&](const DuplicateEngine::FileAccess& a) {
            if (a.kind != DuplicateEngine::FileAccessKind::aboutToOpen || a.path != victim) return;
            // Equality makes the swap happen once, at the chosen open of the victim; a later open
            // finds the FIFO already there.
            if (++opens == swapAtOpen) {
                ::unlink(victim.c_str());
                ::mkfifo(victim.c_str(), 0644);
            }
        });
        // Runs on its own thread so that a blocked open shows up as a timeout and does not hang
        // the whole test program.
        auto search = std::async(std::launch::async, [&] { return findUnder(*tree, dir.path(), 1, 1); });
        if (search.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release the blocked open so the test can end, then fail.
            const int writer = ::open(victim.c_str(), O_WRONLY | O_NONBLOCK);
            // A future from std::async waits for its task when destroyed, so leaving this scope
            // with the search still blocked would hang. The writer opened above lets the blocked
            // open finish, and its O_NONBLOCK keeps the test itself from waiting if nobody is
            // reading.
            search.wait();
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the search waited on a FIFO (open number " << swapAtOpen << ")";
            continue;
        }
        const auto clusters = search.get();
        ASSERT_EQ(clusters.size(), 1u) << swapAtOpen;
        EXPECT_EQ(clusters[0].members.size(), 2u) << "the FIFO is left out";
    }
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(DuplicateEngine::openLocalRegularNonDatalessFD(fifo).has_value());
    // The clone-id reader, used on cluster members after hashing, does not wait either.
    auto cloneRead = std::async(std::launch::async, [&] {
        // Starts at a value other than 0, so the check for 0 below proves that the reader set it
        // and did not merely leave it untouched.
        std::uint64_t id = 7;
        std::uint32_t references = 0;
        orv_clone_id(fifo.c_str(), &id, &references);
        return id;
    });
    if (cloneRead.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        cloneRead.wait();
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "reading the clone id waited on a FIFO";
    } else {
        EXPECT_EQ(cloneRead.get(), 0u);
    }
}

TEST(DuplicateSearch, HashingLeavesAccessTimesAlone) {
    TempDir dir;
    const std::string bytes = patternBytes(300000, 31);
    const std::string a = dir.writeFile("t/a", bytes), b = dir.writeFile("t/b", bytes);
    // An access time older than the modification time: a plain read moves it
    // under the default "relatime" rule.
    setTimes(a, 1000000000, 1100000000);
    setTimes(b, 1000000000, 1100000000);
    const auto tree = scanFolder(dir.path());
    // One cluster proves that both files were really read; otherwise unchanged access times would
    // say nothing.
    ASSERT_EQ(findUnder(*tree, dir.path()).size(), 1u);
    EXPECT_EQ(statOf(a).st_atim.tv_sec, 1000000000);
    EXPECT_EQ(statOf(b).st_atim.tv_sec, 1000000000);
}

// Only the owner (or root) may open without access-time updates; another
// reader is refused that flag and must still get the file.
TEST(DuplicateSearch, AReaderWhoDoesNotOwnTheFileStillOpensIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    duvi::test::TempDir dir(duvi::test::TempDir::reachableByOthers);
    // Other users need search permission on the folder to reach the file at all, whatever the
    // file's own mode allows.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.writeFile("readable", "root's file, readable by all");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups have to go before the user id, because a process that has given up root may
        // no longer change them. Setting the real, effective and saved ids together leaves no way
        // back to root. The child ends through _exit, so it does not run the destructor that
        // belongs to the parent's folder.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        const auto fd = DuplicateEngine::openLocalRegularNonDatalessFD(file);
        ::_exit(fd ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 1: not opened; exit 3: could not switch user";
}

// Two file systems hand out equal inode numbers: copies on two of them are two
// stored copies, not one shared one.
TEST(DuplicateSearch, EqualInodeNumbersOnTwoFileSystemsAreTwoCopies) {
    TempDir dir;
    const std::string m1 = dir.makeDir("v/one"), m2 = dir.makeDir("v/two");
    // Declared after the folder, so both mount objects are destroyed before it is.
    PrivateMount one("tmpfs", m1, "tmpfs", "size=4m"), two("tmpfs", m2, "tmpfs", "size=4m");
    if (!one.ok() || !two.ok()) GTEST_SKIP() << "cannot mount tmpfs here";
    const std::string bytes = patternBytes(20000, 41);
    const std::string a = m1 + "/copy", b = m2 + "/copy";
    writeBytes(a, bytes);
    writeBytes(b, bytes);
    // The case needs the two numbers to collide; if they differ, there is nothing for the device
    // to tell apart.
    if (statOf(a).st_ino != statOf(b).st_ino) GTEST_SKIP() << "these tmpfs mounts number their inodes apart";
    const auto tree = scanFolder(dir.path());
    const auto clusters = findUnder(*tree, dir / "v");
    ASSERT_EQ(clusters.size(), 1u);
    ASSERT_EQ(clusters[0].members.size(), 2u);
    EXPECT_NE(clusters[0].members[0].device, clusters[0].members[1].device);
    // One of the two copies is waste. Both have the same size, so it makes no difference which one
    // is measured. A search that compared inode numbers alone would take them for one stored file.
    EXPECT_EQ(clusters[0].wastedReclaimableBytes, statOf(b).st_blocks * 512);
    EXPECT_EQ(clusters[0].alreadySharedBytes, 0);
}

// A probe, and the cloud platform's dataless test, leave files out of both passes.
TEST(DuplicateSearch, ProbedAndDatalessFilesAreLeftOut) {
    TempDir dir;
    const std::string bytes = patternBytes(9000, 51);
    dir.writeFile("r/a", bytes);
    dir.writeFile("r/b", bytes);
    const std::string c = dir.writeFile("r/c", bytes);
    const auto tree = scanFolder(dir.path());
    const auto isC = [c](const std::string& path) { return path == c; };
    for (const bool throughPlatform : {false, true}) {
        CloudPlatform platform = CloudPlatform::defaults();
        if (throughPlatform) platform.isDataless = isC;
        // The platform is global state, so it has to be in place before both calls of this round.
        // The first round passes the test as a probe argument, the second leaves the probe empty
        // and relies on the platform.
        CloudPlatform::setCurrent(platform);
        const auto clusters = DuplicateEngine::findDuplicates(
            *tree, FileTreeArena::rootID, 1, throughPlatform ? DuplicateEngine::Probe{} : DuplicateEngine::Probe{isC}, {});
        const auto single = DuplicateEngine::openLocalRegularNonDatalessFD(c, throughPlatform ? DuplicateEngine::Probe{} : isC);
        // Restored before the assertions, because a failing ASSERT returns from the test and would
        // leave the substitute platform in place for later tests.
        CloudPlatform::setCurrent(CloudPlatform::defaults());
        if (single) ::close(*single);
        EXPECT_FALSE(single.has_value()) << throughPlatform;
        ASSERT_EQ(clusters.size(), 1u) << throughPlatform;
        EXPECT_EQ(clusters[0].members.size(), 2u) << throughPlatform;
    }
    // The same file opens once the platform is back to its defaults, so the refusals above came
    // from the tests applied to it and not from the file.
    const auto fd = DuplicateEngine::openLocalRegularNonDatalessFD(c);
    ASSERT_TRUE(fd.has_value());
    ::close(*fd);
}

} // namespace
