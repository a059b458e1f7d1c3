// The live write monitor's control: switching it on and off, resetting it,
// applying its reports (growing flags, radar tick, runaway alerts), dropping
// late reports, reporting a monitor that cannot start, and a real monitor
// that follows the home folder and then the scanned root.
#include <gtest/gtest.h>

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Monitoring/LiveWriteEventSource.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

LiveHotPath hotPath(const std::string& directory, std::int64_t delta, std::int64_t lastFiveMinutes = 0) {
    return LiveHotPath{.directoryPath = directory, .bytesDeltaSession = delta, .bytesWrittenLast5Minutes = lastFiveMinutes};
}

/// Writes `bytes` of data to a new file and flushes it to disk, so its blocks are allocated.
void writeFile(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written < bytes; written += block.size()) {
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ::fsync(fd);
    ::close(fd);
}

class LiveWriteMonitorControlTest : public ::testing::Test {
protected:
    void SetUp() override { model = env.makeModel(scanner.function()); }

    /// /data/a/b/c/d holding the folders f00 ... f19.
    void installDeepTree() {
        TreeBuilder builder("/data");
        NodeID parent = FileTreeArena::rootID;
        for (const char* name : {"a", "b", "c", "d"}) ancestors.push_back(parent = builder.dir(parent, name));
        for (int i = 0; i < 20; ++i) folders.push_back(builder.dir(parent, folderName(i)));
        tree = builder.finish();
        installTree(*model, scanner, tree);
    }
    static std::string folderName(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }
    static std::string folderPath(int i) { return "/data/a/b/c/d/" + folderName(i); }

    std::vector<NodeID> flaggedNodes() const {
        std::vector<NodeID> flagged;
        tree->withReadLock([&] {
            for (NodeID id = 0; id < tree->nodeCount(); ++id) {
                if (tree->node(id).flags.contains(NodeFlags::isGrowingLive)) flagged.push_back(id);
            }
        });
        return flagged;
    }

    /// Turns monitoring on and returns the number of that start.
    std::uint64_t switchOn() {
        EXPECT_FALSE(model->liveWriteMonitoringEnabled());
        model->toggleLiveWriteMonitor();
        EXPECT_TRUE(model->liveWriteMonitoringEnabled());
        return model->liveWriteRun();
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::shared_ptr<FileTreeArena> tree;
    std::vector<NodeID> ancestors; // a, b, c, d
    std::vector<NodeID> folders;
};

// 20 folders of which 15 grew: only the first 12 growing ones are marked,
// each with its three nearest ancestors; the same report again changes nothing.
TEST_F(LiveWriteMonitorControlTest, AReportMarksTheFirstTwelveGrowingFolders) {
    installDeepTree();
    const std::uint64_t run = switchOn();
    HotPathList report;
    std::vector<NodeID> expected{ancestors[1], ancestors[2], ancestors[3]}; // b, c, d
    int growing = 0;
    for (int i = 0; i < 20; ++i) {
        const bool grew = i % 4 != 1; // f01, f05, f09, f13, f17 did not grow
        report.push_back(hotPath(folderPath(i), grew ? 4096 : (i == 5 ? -4096 : 0)));
        if (grew && ++growing <= 12) expected.push_back(folders[i]);
    }
    std::sort(expected.begin(), expected.end());

    const std::uint64_t tick = model->liveRadarTick();
    model->applyLiveWriteReport(run, report);
    EXPECT_EQ(model->liveHotPaths(), report);
    EXPECT_EQ(flaggedNodes(), expected);
    EXPECT_EQ(model->liveRadarTick(), tick + 1);

    model->applyLiveWriteReport(run, report);
    EXPECT_EQ(model->liveRadarTick(), tick + 1);
    EXPECT_TRUE(env.deliverer->alerts.empty());
}

// Off keeps the list, clears the flags and raises the tick; a reset while on
// empties the list and clears the flags but keeps monitoring on.
TEST_F(LiveWriteMonitorControlTest, OffAndResetClearTheFlags) {
    installDeepTree();
    const HotPathList report{hotPath(folderPath(3), 100)};

    model->applyLiveWriteReport(switchOn(), report);
    ASSERT_FALSE(flaggedNodes().empty());
    std::uint64_t tick = model->liveRadarTick();
    model->toggleLiveWriteMonitor();
    EXPECT_FALSE(model->liveWriteMonitoringEnabled());
    EXPECT_EQ(model->liveHotPaths(), report);
    EXPECT_TRUE(flaggedNodes().empty());
    EXPECT_EQ(model->liveRadarTick(), tick + 1);

    model->applyLiveWriteReport(switchOn(), report);
    ASSERT_FALSE(flaggedNodes().empty());
    tick = model->liveRadarTick();
    model->resetLiveWriteCounters();
    EXPECT_TRUE(model->liveWriteMonitoringEnabled());
    EXPECT_TRUE(model->liveHotPaths().empty());
    EXPECT_TRUE(flaggedNodes().empty());
    EXPECT_EQ(model->liveRadarTick(), tick + 1);
}

// A report of an earlier start, or one that arrives after a stop, is dropped.
TEST_F(LiveWriteMonitorControlTest, LateReportsAreDropped) {
    installDeepTree();
    const std::uint64_t first = switchOn();
    model->toggleLiveWriteMonitor();
    const std::uint64_t tick = model->liveRadarTick();
    model->applyLiveWriteReport(first, {hotPath(folderPath(0), 100, 3'000'000'000)});
    EXPECT_TRUE(model->liveHotPaths().empty());
    EXPECT_TRUE(flaggedNodes().empty());
    EXPECT_EQ(model->liveRadarTick(), tick);

    const std::uint64_t second = switchOn();
    model->applyLiveWriteReport(first, {hotPath(folderPath(0), 100, 3'000'000'000)});
    EXPECT_TRUE(model->liveHotPaths().empty());
    EXPECT_TRUE(env.deliverer->alerts.empty());
    model->applyLiveWriteReport(second, {hotPath(folderPath(1), 100)});
    EXPECT_EQ(model->liveHotPaths().size(), 1u);
}

// A runaway write is delivered as a notification and shown in the banner,
// unless another message shows there already.
TEST_F(LiveWriteMonitorControlTest, RunawayWritesAlertAndUseAFreeBanner) {
    const std::uint64_t run = switchOn();
    struct Case {
        std::string folder;
        std::optional<std::string> bannerBefore;
    };
    const Case cases[] = {{"/srv/logs", std::nullopt}, {"/srv/cache", "Another message"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        model->setAlertBannerMessage(c.bannerBefore);
        const std::size_t before = env.deliverer->alerts.size();
        model->applyLiveWriteReport(run, {hotPath(c.folder, 2'000'000'001, 2'000'000'001)});
        ASSERT_EQ(env.deliverer->alerts.size(), before + 1);
        const StorageWatchAlert& alert = env.deliverer->alerts.back();
        const std::string name = std::filesystem::path(c.folder).filename().string();
        EXPECT_EQ(alert.title, "Kestrune Dova — Runaway Write Detected");
        EXPECT_EQ(alert.body, name + " wrote 2 GB in the last 5 minutes (" + c.folder + ").");
        EXPECT_EQ(model->alertBannerMessage(), c.bannerBefore ? *c.bannerBefore : alert.body);
    }
}

// A monitor whose event source cannot be opened says why in the banner;
// monitoring still reads on.
TEST_F(LiveWriteMonitorControlTest, AMonitorThatCannotStartShowsWhy) {
    // The kernel refuses the instance as it does when the process has no
    // descriptor left; taking them all for real would also fail any thread
    // the process starts meanwhile.
    const auto before = LiveWriteEventSource::replaceRefusalForTesting([](LiveWriteBackend) { return EMFILE; });
    model->toggleLiveWriteMonitor();
    model->waitForLiveWriteMonitorCommands();
    const bool shown = waitUntil([&] { return model->alertBannerMessage().has_value(); });
    LiveWriteEventSource::replaceRefusalForTesting(before);

    ASSERT_TRUE(shown);
    EXPECT_FALSE(model->liveMonitor().isRunning());
    EXPECT_TRUE(model->liveWriteMonitoringEnabled());
    EXPECT_EQ(*model->alertBannerMessage(), "inotify is unavailable: Too many open files");
}

// The real monitor: without a tree it watches the home folder; a completed
// scan moves it to the scanned root, where a write marks its folder.
TEST_F(LiveWriteMonitorControlTest, TheMonitorFollowsHomeThenTheScannedRoot) {
    const std::string home = env.home.home();
    switchOn();
    model->waitForLiveWriteMonitorCommands();
    ASSERT_TRUE(model->liveMonitor().isRunning());
    writeFile(home + "/new.bin", 3 << 20);
    const auto entryFor = [&](const std::string& folder) -> std::optional<LiveHotPath> {
        for (const LiveHotPath& entry : model->liveHotPaths()) {
            if (entry.directoryPath == folder) return entry;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return entryFor(home) && entryFor(home)->bytesDeltaSession >= (3 << 20); }));

    const std::string root = home + "/scan";
    std::filesystem::create_directories(root + "/logs");
    TreeBuilder builder(root);
    const NodeID logs = builder.dir(FileTreeArena::rootID, "logs");
    tree = builder.finish();
    installTree(*model, scanner, tree);
    model->waitForLiveWriteMonitorCommands();
    ASSERT_TRUE(model->liveMonitor().isRunning());
    writeFile(root + "/logs/growing.bin", 1 << 20);
    // A report can come while the file is still being written, listing the
    // folder before it grew; the flag follows the report that shows growth.
    ASSERT_TRUE(waitUntil([&] { return entryFor(root + "/logs") && entryFor(root + "/logs")->bytesDeltaSession > 0; }));
    EXPECT_FALSE(entryFor(home)); // the counters started over
    EXPECT_TRUE(tree->withReadLock([&] { return tree->node(logs).flags.contains(NodeFlags::isGrowingLive); }));
}

} // namespace
