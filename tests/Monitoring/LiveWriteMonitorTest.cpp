/*
 * Checks how a monitor turns file events into byte and event totals per directory, and when it
 * reports them. Some tests start it on a temporary folder, write real files and wait for a
 * matching report in a Recorder. Others pass hand-made events to handleEvents and read the totals
 * through currentHotPaths. Sizes are taken from the files themselves, so the disk must be in the
 * intended state before each such call. Recorders are declared before their monitor, so they are
 * destroyed after it and a late callback still finds a living object.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Monitoring/LiveWriteMonitor.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::TempDir;
namespace Flags = duvi::LiveWriteEventFlags;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the space taken on disk, not the logical length, so expectations hold whatever block
// size the file system uses. st_blocks counts units of 512 bytes on Linux regardless of that block
// size. lstat measures a link itself rather than its target, and a missing path gives 0.
std::int64_t allocated(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// The result points into the given vector, so it must be looked up again after that vector is
// reassigned. Only an exact directory path matches, not a parent or child.
const LiveHotPath* find(const std::vector<LiveHotPath>& hot, const std::string& directory) {
    for (const auto& h : hot) {
        if (h.directoryPath == directory) return &h;
    }
    return nullptr;
}

/// Collects reports with the time each arrived.
class Recorder {
public:
    // The callback keeps a pointer to this Recorder and may run on the monitor's thread while the
    // test reads, hence the lock around the list.
    LiveWriteMonitor::Callback callback() {
        return [this](const std::vector<LiveHotPath>& hot) {
            std::lock_guard guard(mutex_);
            reports_.push_back({Clock::now(), hot});
            changed_.notify_all();
        };
    }
    struct Entry {
        Clock::time_point at;
        std::vector<LiveHotPath> hot;
    };
    std::vector<Entry> reports() {
        // A copy is returned under the lock, so a test can walk through it while further reports
        // arrive.
        std::lock_guard guard(mutex_);
        return reports_;
    }
    /// Waits until `predicate` holds for some report, up to `timeout`.
    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] {
            // The whole history is searched on each wake-up, so a report that came in before the
            // call also satisfies the wait. One single report must meet the full condition. The
            // predicate runs with the mutex held and must not call back into this Recorder.
            for (const auto& r : reports_) {
                if (predicate(r.hot)) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> reports_;
};

} // namespace

TEST(LiveWriteMonitor, ReportsAFileWrittenIntoAWatchedFolder) {
    TempDir dir;
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({dir.path()}, recorder.callback());
    ASSERT_TRUE(monitor.isRunning()) << monitor.state().startError;

    const std::string file = dir.writeFileOfSize("big.bin", 3 * 1024 * 1024);
    const std::int64_t size = allocated(file);
    // Guards the test's own premise: a file system that stored the file sparsely or compressed
    // would make the byte expectations below meaningless.
    ASSERT_GE(size, 3 * 1024 * 1024);
    bool seen = recorder.waitFor(
        [&](const std::vector<LiveHotPath>& hot) {
            auto* h = find(hot, dir.path());
            return h && h->bytesDeltaSession >= size && h->bytesWrittenLast5Minutes >= size && h->sampleFileName == "big.bin";
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(seen);
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

TEST(LiveWriteMonitor, FollowsFoldersThatAppearOrAreRenamedAfterTheStart) {
    TempDir dir;
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({dir.path()}, recorder.callback());
    ASSERT_TRUE(monitor.isRunning());

    // A folder made after the start, with a file already inside by the time
    // its watch is added, and a file written into it later.
    dir.writeFileOfSize("fresh/deep/early.bin", 64 * 1024);
    // The rename must not happen before the nested folder is known to the monitor; otherwise the
    // test would only show discovery of a new folder, not the following of a renamed one.
    ASSERT_TRUE(recorder.waitFor([&](const auto& hot) { return find(hot, dir / "fresh/deep") != nullptr; },
                                 std::chrono::seconds(5)));

    std::filesystem::rename(dir / "fresh", dir / "renamed");
    // No report is awaited for the rename itself, so a fixed pause gives the monitor time to take
    // up the new path before the next write.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dir.writeFileOfSize("renamed/deep/late.bin", 128 * 1024);
    bool seen = recorder.waitFor(
        [&](const auto& hot) {
            auto* h = find(hot, dir / "renamed/deep");
            return h && h->sampleFileName == "late.bin" && h->bytesWrittenLast5Minutes >= 128 * 1024;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(seen);
}

TEST(LiveWriteMonitor, FanotifyReportsOnlyTheWatchedPaths) {
    TempDir watched, elsewhere;
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({watched.path()}, recorder.callback(), LiveWriteBackend::fanotify);
    // fanotify depends on kernel support and usually on elevated privileges, so a failed start
    // skips the test instead of failing it.
    if (!monitor.isRunning()) GTEST_SKIP() << monitor.state().startError;
    EXPECT_EQ(monitor.state().backend, LiveWriteBackend::fanotify);

    // The outside file is written first, so that a leak would have had its chance to appear by the
    // time the inside file is reported.
    elsewhere.writeFileOfSize("outside.bin", 256 * 1024);
    const std::string file = watched.writeFileOfSize("inside.bin", 256 * 1024);
    ASSERT_TRUE(recorder.waitFor(
        [&](const auto& hot) {
            auto* h = find(hot, watched.path());
            return h && h->bytesDeltaSession >= allocated(file);
        },
        std::chrono::seconds(5)));
    for (const auto& report : recorder.reports()) {
        // The prefix test also admits subfolders of the watched path.
        for (const auto& h : report.hot) EXPECT_TRUE(h.directoryPath.rfind(watched.path(), 0) == 0) << h.directoryPath;
    }
}

TEST(LiveWriteMonitor, StartWithoutUsablePathsStaysStopped) {
    TempDir dir;
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({dir.path()}, recorder.callback());
    ASSERT_TRUE(monitor.isRunning());
    // Starting again replaces the running session even when the new list is unusable: empty paths
    // are dropped, none remain, and the monitor ends up stopped rather than continuing with the
    // old folder.
    monitor.start({"", ""}, recorder.callback());
    EXPECT_FALSE(monitor.isRunning());
    // No callback was kept: a reset reports nothing.
    monitor.resetCounters();
    EXPECT_TRUE(recorder.reports().empty());
}

// MARK: Byte accounting through direct handler calls

TEST(LiveWriteMonitor, FirstSightCountsOnlyFilesCreatedSinceTheStart) {
    TempDir dir;
    const std::string created = dir.writeFileOfSize("created.bin", 40000);
    const std::string seen = dir.writeFileOfSize("seen.bin", 40000);
    LiveWriteMonitor monitor;
    // Both files are new to the monitor, but only the one flagged as created adds its size. The
    // other adds an event and no bytes, and supplies the sample name because it comes last.
    monitor.handleEvents({{created, Flags::itemCreated | Flags::itemModified, {}}, {seen, Flags::itemModified, {}}});
    auto hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].bytesDeltaSession, allocated(created));
    EXPECT_EQ(hot[0].eventCount, 2);
    EXPECT_EQ(hot[0].sampleFileName, "seen.bin");

    // The file first seen without the created flag is now the baseline: its growth counts.
    const std::int64_t before = allocated(seen);
    dir.writeFileOfSize("seen.bin", 120000);
    monitor.handleEvents({{seen, Flags::itemModified, {}}});
    hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    // With 4,096-byte blocks, for example, 40,000 bytes take 40,960 on disk and 120,000 take
    // 122,880. The total is then 40,960 for the created file plus 81,920 of growth, 122,880 in
    // all.
    EXPECT_EQ(hot[0].bytesDeltaSession, allocated(created) + allocated(seen) - before);
    EXPECT_EQ(hot[0].bytesWrittenLast5Minutes, allocated(created) + allocated(seen) - before);
}

TEST(LiveWriteMonitor, FileBornBeforeTheStartCountsNothingOnFirstSight) {
    TempDir dir;
    const std::string old = dir.writeFileOfSize("old.bin", 40000);
    // The pause of more than a second puts the file's birth clearly before the start, even if the
    // two times were compared in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({dir.path()}, recorder.callback());
    // The event claims a creation, but once a start time exists the flag alone is not enough: a
    // file older than the start is only taken as a baseline.
    monitor.handleEvents({{old, Flags::itemCreated, {}}});
    auto hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].bytesDeltaSession, 0);
}

TEST(LiveWriteMonitor, DeletesAndIgnoredEvents) {
    TempDir dir;
    const std::string file = dir.writeFileOfSize("gone.bin", 40000);
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink("gone.bin", link.c_str()), 0);
    const std::int64_t size = allocated(file);
    LiveWriteMonitor monitor;
    // The size has to be recorded while the file exists. After the removal it can no longer be
    // measured, so the delete subtracts the tracked value.
    monitor.handleEvents({{file, Flags::itemCreated, {}}});
    std::filesystem::remove(file);
    monitor.handleEvents({{file, Flags::itemRemoved, {}},
                          {dir / "sub", Flags::itemCreated | Flags::itemIsDirectory, {}},
                          {dir / "other", 0x10, {}},
                          {link, Flags::itemCreated, {}}});
    auto hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].bytesDeltaSession, 0);           // written, then removed
    EXPECT_EQ(hot[0].bytesWrittenLast5Minutes, size); // the write still counts in the window
    EXPECT_EQ(hot[0].eventCount, 3);                   // directory and unknown-flag events ignored
    EXPECT_EQ(hot[0].sampleFileName, "link");          // a link counts as an event of size 0
}

TEST(LiveWriteMonitor, MovesCarryTheTrackedSize) {
    TempDir dir;
    const std::string a = dir.makeDir("a"), b = dir.makeDir("b");
    const std::string file = dir.writeFileOfSize("a/f.bin", 40000);
    const std::int64_t size = allocated(file);
    LiveWriteMonitor monitor;
    // This makes the size known under the old path; without it the move would have nothing to
    // carry over.
    monitor.handleEvents({{file, Flags::itemCreated, {}}});

    // Paired move to another folder: bytes leave a and arrive in b, nothing is written.
    std::filesystem::rename(file, dir / "b/f.bin");
    // The third field holds the old path and so pairs both halves of the move. Folder a counts the
    // creation and the departure, two events, while b counts only the arrival.
    monitor.handleEvents({{dir / "b/f.bin", Flags::itemRenamed, file}});
    auto hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    ASSERT_NE(find(hot, a), nullptr);
    ASSERT_NE(find(hot, b), nullptr);
    EXPECT_EQ(find(hot, a)->bytesDeltaSession, 0);
    EXPECT_EQ(find(hot, a)->eventCount, 2);
    EXPECT_EQ(find(hot, b)->bytesDeltaSession, size);
    EXPECT_EQ(find(hot, b)->bytesWrittenLast5Minutes, 0);
    EXPECT_EQ(find(hot, b)->eventCount, 1);

    // A rename within b changes no bytes but counts both halves.
    std::filesystem::rename(dir / "b/f.bin", dir / "b/g.bin");
    monitor.handleEvents({{dir / "b/g.bin", Flags::itemRenamed, dir / "b/f.bin"}});
    hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    EXPECT_EQ(find(hot, b)->bytesDeltaSession, size);
    // One arrival from before plus two halves of the rename make three.
    EXPECT_EQ(find(hot, b)->eventCount, 3);
    EXPECT_EQ(find(hot, b)->sampleFileName, "g.bin");

    // An unpaired move out of the watched tree is a delete.
    TempDir outside;
    std::filesystem::rename(dir / "b/g.bin", outside / "g.bin");
    // With no old path given, the same flag can mean leaving or arriving. What decides is whether
    // the path still exists on disk, so the real rename must come before the event. Here the file
    // is gone, and its tracked size is taken off again.
    monitor.handleEvents({{dir / "b/g.bin", Flags::itemRenamed, {}}});
    hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    EXPECT_EQ(find(hot, b)->bytesDeltaSession, 0);
    EXPECT_EQ(find(hot, b)->bytesWrittenLast5Minutes, 0);

    // An unpaired move in of an unknown file is a baseline only.
    std::filesystem::rename(outside / "g.bin", dir / "b/back.bin");
    monitor.handleEvents({{dir / "b/back.bin", Flags::itemRenamed, {}}});
    hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    EXPECT_EQ(find(hot, b)->bytesDeltaSession, 0);
}

TEST(LiveWriteMonitor, WindowRateAndRanking) {
    TempDir dir;
    // A fixed time passed to each call keeps window and rate independent of how fast the test
    // runs.
    const double t0 = 1'700'000'000;
    const std::string big = dir.writeFileOfSize("x/big.bin", 80000);
    const std::string small = dir.writeFileOfSize("y/small.bin", 8000);
    const std::string same = dir.writeFileOfSize("z/same.bin", 8000);
    LiveWriteMonitor monitor;
    monitor.handleEvents({{big, Flags::itemCreated, {}}}, t0);
    // The extra metadata event leaves same.bin's size unchanged and adds no bytes; it only gives z
    // one event more than y, which breaks the tie in the ranking.
    monitor.handleEvents({{small, Flags::itemCreated, {}}, {same, Flags::itemCreated, {}}, {same, Flags::inodeMetaModified, {}}},
                         t0 + 0.5);

    auto hot = monitor.currentHotPaths(10, t0 + 0.5);
    ASSERT_EQ(hot.size(), 3u);
    EXPECT_EQ(hot[0].directoryPath, dir / "x");
    // Equal window and net bytes: the directory with more events first.
    EXPECT_EQ(hot[1].directoryPath, dir / "z");
    EXPECT_EQ(hot[2].directoryPath, dir / "y");
    // Less than a second since the first event: the rate is the net bytes times 60.
    EXPECT_DOUBLE_EQ(hot[0].bytesPerMinute, static_cast<double>(allocated(big)) * 60);
    EXPECT_EQ(monitor.currentHotPaths(1, t0).size(), 1u);

    // 15 buckets later the write has left the window but the net change stays.
    hot = monitor.currentHotPaths(10, t0 + 20 * 15);
    EXPECT_EQ(find(hot, dir / "x")->bytesWrittenLast5Minutes, 0);
    EXPECT_EQ(find(hot, dir / "x")->bytesDeltaSession, allocated(big));
    // The 300 seconds since the first event are five minutes, so the rate is the net bytes divided
    // by 5. It is based on the session's net change, which is why it is not zero although the
    // window is empty.
    EXPECT_NEAR(find(hot, dir / "x")->bytesPerMinute, allocated(big) / 5.0, 1e-6);
}

TEST(LiveWriteMonitor, MapsAreTrimmedToTheirCaps) {
    TempDir dir;
    const std::string first = dir.writeFileOfSize("first.bin", 8000);
    LiveWriteMonitor monitor;
    monitor.handleEvents({{first, Flags::itemModified, {}}}); // baseline, first seen
    std::vector<LiveWriteEvent> many;
    // These files never exist and count as size 0, which fills the path map without creating
    // 20,000 files.
    for (int i = 0; i < 20'000; ++i) many.push_back({dir / ("missing-" + std::to_string(i)), Flags::itemModified, {}});
    monitor.handleEvents(many); // 20,001 paths: the 5,000 first seen are forgotten
    dir.writeFileOfSize("first.bin", 80000);
    // Were the path still tracked, the growth from 8,000 to 80,000 bytes would be counted. Zero
    // bytes therefore proves that its baseline was dropped.
    monitor.handleEvents({{first, Flags::itemModified, {}}});
    auto hot = monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow());
    EXPECT_EQ(hot[0].bytesDeltaSession, 0) << "a forgotten path is a first sighting again";

    LiveWriteMonitor directories;
    const double t0 = 1'700'000'000;
    for (int i = 0; i <= 2'000; ++i) {
        // Each directory gets its own batch one second after the last, so the order of activity
        // follows the number.
        directories.handleEvents({{dir / ("d" + std::to_string(i) + "/f"), Flags::itemModified, {}}}, t0 + i);
    }
    // 2,001 directories after the last batch: only the 1,500 most recently active remain.
    hot = directories.currentHotPaths(5'000, t0 + 3'000);
    EXPECT_EQ(hot.size(), 1'500u);
    EXPECT_EQ(find(hot, dir / "d500"), nullptr);
    EXPECT_NE(find(hot, dir / "d501"), nullptr);
}

// MARK: Reports

TEST(LiveWriteMonitor, ThrottlesReportsAndSendsATrailingOne) {
    TempDir dir;
    // Written before the start, so that the watch has no change of its own to report and only the
    // direct calls below produce events.
    const std::string file = dir.writeFileOfSize("f.bin", 8000);
    Recorder recorder;
    LiveWriteMonitor monitor;
    monitor.start({dir.path()}, recorder.callback());
    ASSERT_TRUE(monitor.isRunning());

    const auto t0 = Clock::now();
    monitor.handleEvents({{file, Flags::itemModified, {}}});
    ASSERT_EQ(recorder.reports().size(), 1u) << "the first batch after the start is reported at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    monitor.handleEvents({{file, Flags::inodeMetaModified, {}}});
    monitor.handleEvents({{file, Flags::inodeMetaModified, {}}});
    monitor.handleEvents({{dir / "nothing", 0x10, {}}}); // nothing accepted: schedules nothing
    // The two later batches fall within the throttle interval and must wait. Together with the
    // first they make the three events that the trailing report has to show.
    EXPECT_EQ(recorder.reports().size(), 1u);

    ASSERT_TRUE(recorder.waitFor([](const auto& hot) { return !hot.empty() && hot[0].eventCount == 3; },
                                 std::chrono::seconds(3)));
    // Waits long enough for a second trailing report to show up if each batch had scheduled its
    // own.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    auto reports = recorder.reports();
    ASSERT_EQ(reports.size(), 2u) << "one trailing report for both batches";
    const double trailingAt = std::chrono::duration<double>(reports[1].at - t0).count();
    EXPECT_GE(trailingAt, 0.7);
    EXPECT_LT(trailingAt, 2.5); // generous: sanitizer builds on a busy machine are slow
}

TEST(LiveWriteMonitor, StopAndResetDropThePendingTrailingReport) {
    TempDir dir;
    const std::string file = dir.writeFileOfSize("f.bin", 8000);
    for (bool viaStop : {true, false}) {
        SCOPED_TRACE(viaStop ? "stop" : "reset");
        Recorder recorder;
        LiveWriteMonitor monitor;
        monitor.start({dir.path()}, recorder.callback());
        monitor.handleEvents({{file, Flags::itemModified, {}}});
        // The first batch was reported at once, so this one is held back by the throttle and
        // leaves a report pending for stop or reset to cancel.
        monitor.handleEvents({{file, Flags::itemModified, {}}}); // schedules a trailing report
        if (viaStop) {
            monitor.stop();
            EXPECT_EQ(monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow()).size(), 1u) << "counters survive a stop";
        } else {
            monitor.resetCounters();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        auto reports = recorder.reports();
        // After a stop only the immediate report remains. A reset sends one empty report of its
        // own, which makes two; a pending report that survived would add another in either case.
        ASSERT_EQ(reports.size(), viaStop ? 1u : 2u);
        if (!viaStop) {
            EXPECT_TRUE(reports[1].hot.empty());
            EXPECT_TRUE(monitor.currentHotPaths(10, LiveWriteMonitor::wallClockNow()).empty());
        }
    }
}

TEST(LiveWriteMonitor, StopFromInsideAReportAndDestructionWhileRunning) {
    TempDir dir;
    // Atomic because the monitor thread increments it while the test reads it, and declared
    // outside the block because callbacks can still run until the monitor is destroyed.
    std::atomic<int> calls{0};
    {
        LiveWriteMonitor monitor;
        monitor.start({dir.path()}, [&](const std::vector<LiveHotPath>&) {
            ++calls;
            monitor.stop(); // on the monitor thread: must not deadlock
        });
        dir.writeFileOfSize("f.bin", 8000);
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (calls == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(monitor.isRunning());
        // A monitor stopped from within its own callback must be able to start again.
        monitor.start({dir.path()}, [&](const std::vector<LiveHotPath>&) { ++calls; });
        dir.writeFileOfSize("g.bin", 8000);
    } // destroyed while running
    // The second file may or may not have been reported before destruction, so the count is
    // compared with its value at that moment and not with a fixed number.
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls, after);
}
