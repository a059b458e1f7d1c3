// The explorer's search: the switch to the table, the debounce, what the
// flat table lists, the 60,000 cap, and results that arrive too late.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <chrono>
#include <thread>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /data
//   music/   song.mp3 (500)   live/ set.mp3 (400)
//   notes.txt (300)
//   clip.mov (200)
struct SearchTree {
    // Node ids follow the order of these calls, and a folder must be added before anything inside
    // it, since its id is the parent argument. The four file sizes differ, so a listing by size
    // has one possible order: 500, 400, 300, 200.
    SearchTree() : builder("/data") {
        music = builder.dir(0, "music");
        song = builder.file(music, "song.mp3", 500);
        live = builder.dir(music, "live");
        set = builder.file(live, "set.mp3", 400);
        notes = builder.file(0, "notes.txt", 300);
        clip = builder.file(0, "clip.mov", 200);
        tree = builder.finish();
    }
    TreeBuilder builder;
    NodeID music = 0, song = 0, live = 0, set = 0, notes = 0, clip = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct SearchFixture : ::testing::Test {
    void SetUp() override {
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, t.tree);
    }
    /// Waits until the filter has run `runs` times in all and its last result is applied.
    bool settle(std::uint64_t runs) {
        // The run counter is cumulative, so callers pass either the current count (wait for what
        // has already started) or that count plus the runs they expect. A finished run may still
        // have its result queued for this thread, so 20 ms of event processing follow. The comma
        // operator makes that wait yield true, and it is skipped when waitUntil times out.
        return waitUntil([&] {
            return model->filterComputeTask().runsStarted() >= runs && !model->filterComputeTask().isRunning();
        }) && (QTest::qWait(20), true);
    }
    ModelEnvironment env;
    ScriptedScanner scanner;
    SearchTree t;
    // Declared last so that it is destroyed first: the model's scan function points into
    // `scanner`, which has to outlive it.
    std::unique_ptr<WorkspaceViewModel> model;
};

// Drops the order, because the matched nodes are kept as a set while the listing is ordered.
NodeIDSet asSet(const NodeIDList& ids) {
    return NodeIDSet(ids.begin(), ids.end());
}

} // namespace

TEST_F(SearchFixture, TypingSwitchesTheOutlineToTheTableButBlanksDoNot) {
    model->setQueryText("   \n");
    EXPECT_EQ(model->explorerViewMode(), ExplorerViewMode::outline);
    model->setQueryText("a");
    EXPECT_EQ(model->explorerViewMode(), ExplorerViewMode::flatTable);

    // The columns switch too; the table itself stays.
    model->setExplorerViewMode(ExplorerViewMode::millerColumns);
    model->setQueryText(" song ");
    EXPECT_EQ(model->explorerViewMode(), ExplorerViewMode::flatTable);
}

TEST_F(SearchFixture, ABurstOfKeystrokesFiltersOnce90msAfterTheLast) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    // The mode switch can start a run of its own. Letting it finish first keeps it out of the
    // count taken on the next line.
    ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
    const std::uint64_t before = model->filterComputeTask().runsStarted();

    // Five keystrokes 10 ms apart; the event loop does not run meanwhile, as
    // while a user types faster than the timer.
    QElapsedTimer sinceLast;
    for (const char* text : {"s", "so", "son", "song", "song."}) {
        // Starting the clock ahead of the keystroke means it can only read longer than the
        // debounce timer, so the check for at least 90 ms below cannot fail through measuring too
        // late.
        sinceLast.start(); // before the keystroke, which restarts the timer
        model->setQueryText(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The sleeps block this thread, so no timer event has been handled since the first keystroke.
    // The count is therefore unchanged even if the machine stretched the five pauses of 10 ms
    // beyond 90 ms.
    EXPECT_EQ(model->filterComputeTask().runsStarted(), before);
    EXPECT_TRUE(model->filterDebounceTimer().isActive());
    EXPECT_EQ(model->filterDebounceTimer().interval(), 90);

    ASSERT_TRUE(waitUntil([&] { return model->filterComputeTask().runsStarted() > before; }));
    EXPECT_GE(sinceLast.elapsed(), 90);
    ASSERT_TRUE(settle(before + 1));
    // Longer than one debounce interval, so a second run left over from an earlier keystroke would
    // show up in the count.
    QTest::qWait(150);
    EXPECT_EQ(model->filterComputeTask().runsStarted(), before + 1);
    EXPECT_EQ(model->filteredNodeIDs(), NodeIDList{t.song});
}

TEST_F(SearchFixture, WhatEachModeLists) {
    struct Case {
        const char* name;
        ExplorerViewMode mode;
        std::string query;
        OptionalKindID kind;
        bool zoomIntoMusic;
        NodeIDList ids;     // in the default order: largest reclaimable size first
        bool marksMatches;  // the matched set equals the ids (else it is empty)
    };
    // Read from the tree instead of written as a number. The cases with a highlighted kind expect
    // set.mp3 next to song.mp3, so both files have to share this id.
    const std::uint16_t mp3 = t.tree->node(t.song).kindID;
    // For the outline search "s", the names music, song.mp3, set.mp3 and notes.txt contain the
    // letter, while live and clip.mov do not. The folder music leads the expected list because its
    // files add up to 500 + 400 = 900, ahead of song.mp3 with 500.
    const std::vector<Case> cases = {
        {"outline, nothing asked", ExplorerViewMode::outline, "", std::nullopt, false, {}, false},
        {"columns, nothing asked", ExplorerViewMode::millerColumns, "", std::nullopt, false, {}, false},
        {"table, empty query: files only", ExplorerViewMode::flatTable, "", std::nullopt, false,
         {t.song, t.set, t.notes, t.clip}, false},
        {"table under the zoom root", ExplorerViewMode::flatTable, "", std::nullopt, true, {t.song, t.set}, false},
        {"table with is:dir collects folders", ExplorerViewMode::flatTable, "is:dir", std::nullopt, true, {t.live}, true},
        {"outline search matches folders too", ExplorerViewMode::outline, "s", std::nullopt, false,
         {t.music, t.song, t.set, t.notes}, true},
        {"highlighted kind in the outline", ExplorerViewMode::outline, "", mp3, false, {t.song, t.set}, true},
        {"highlighted kind alone", ExplorerViewMode::flatTable, "", mp3, false, {t.song, t.set}, true},
        {"a pattern that does not compile", ExplorerViewMode::flatTable, "/(/", std::nullopt, false, {}, true},
        {"an outline search that matches nothing", ExplorerViewMode::outline, "zzz", std::nullopt, false, {}, true},
    };
    // One model serves all the cases in turn, so each case sets the kind, the zoom, the mode and
    // the query again instead of relying on a fresh start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setHighlightedKindID(c.kind);
        if (c.zoomIntoMusic) {
            model->zoomIn(t.music);
        } else {
            model->navigateBack();
        }
        // Assigned directly, so the outline cases keep their mode.
        model->setExplorerViewMode(c.mode);
        model->setQueryText(c.query);
        // A query with text in it has just moved the model to the table, so the mode is put back
        // before the run that is checked.
        model->setExplorerViewMode(c.mode);
        // Starts a run without waiting for the debounce. The count passed to settle is read after
        // this call, so it includes that run.
        model->recomputeFilteredView();
        ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
        EXPECT_EQ(model->filteredNodeIDs(), c.ids);
        // For the cases with no ids the flag makes no difference, since the set of an empty list
        // is empty as well.
        EXPECT_EQ(model->matchedNodeIDSet(), c.marksMatches ? asSet(c.ids) : NodeIDSet{});
        // A query, matching or not, dims what it did not match; a kind alone leaves that to the highlight.
        EXPECT_EQ(model->searchIsActive(), !c.query.empty());
        const GroupSectionList& groups = model->groupedSections();
        if (c.ids.empty()) {
            EXPECT_TRUE(groups.empty() || groups.front().nodeIDs.empty());
        } else {
            // Without a grouping chosen, the whole listing forms a single section in the same
            // order as the flat list.
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_EQ(groups.front().nodeIDs, c.ids);
        }
    }
}

TEST(SearchCap, SeventyFiveThousandMatchesPublishTheFirstSixtyThousandInSortOrder) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    TreeBuilder builder("/many");
    std::vector<NodeID> files;
    for (int i = 0; i < 75'000; ++i) {
        // Three extensions, so the grouping has something to divide.
        static const char* extensions[] = {".a", ".b", ".c"};
        // Sizes run from 1 to 75,000 without a tie, so the sort order is fully determined. `files`
        // maps the loop index to the node id, and every name starts with the "f" that is searched
        // for.
        files.push_back(builder.file(0, "f" + std::to_string(i) + extensions[i % 3], i + 1));
    }
    const auto model = env.makeModel(scanner.function());
    installTree(*model, scanner, builder.finish());
    model->setGroupBy(ExplorerGroupBy::fileExtension);
    model->setQueryText("f");
    ASSERT_TRUE(waitUntil([&] { return model->filteredNodeIDs().size() == 60'000 && !model->groupedSections().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !model->filterComputeTask().isRunning(); }));
    QTest::qWait(20);

    // Largest first: the files 74,999 down to 15,000.
    const NodeIDList& ids = model->filteredNodeIDs();
    ASSERT_EQ(ids.size(), 60'000u);
    // Position 0 must hold files[74,999] with 75,000 bytes and position 59,999 must hold
    // files[15,000] with 15,001. ASSERT stops at the first mismatch instead of reporting thousands
    // of them.
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], files[74'999 - i]) << i;
    EXPECT_EQ(model->matchedNodeIDSet(), asSet(ids));
    NodeIDSet grouped;
    std::size_t groupedCount = 0;
    for (const ExplorerGroupSection& section : model->groupedSections()) {
        grouped.insert(section.nodeIDs.begin(), section.nodeIDs.end());
        groupedCount += section.nodeIDs.size();
    }
    EXPECT_EQ(model->groupedSections().size(), 3u);
    // The count and the set are checked together: a file listed in two sections would raise the
    // count without enlarging the set, and a file left out would shrink both.
    EXPECT_EQ(groupedCount, 60'000u);
    EXPECT_EQ(grouped, asSet(ids));
}

TEST_F(SearchFixture, FlippingTheOrderTwicePublishesOnlyTheSecondResult) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
    // Attached after the table's first listing has settled, so only signals caused by the two
    // order changes are counted.
    QSignalSpy published(model.get(), &WorkspaceViewModel::filteredNodeIDsChanged);
    model->setSortAscending(true);
    model->setSortAscending(false);
    ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
    // The second call restores the order the test began with, so the ids alone could not show
    // whether the first result was applied in between. The signal count can.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(model->filteredNodeIDs(), (NodeIDList{t.song, t.set, t.notes, t.clip}));
}

TEST_F(SearchFixture, AResultForAReplacedTreeIsDropped) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
    QSignalSpy published(model.get(), &WorkspaceViewModel::filteredNodeIDsChanged);
    // Holding the old tree's mutex across the replacement means a filter run that needs it can
    // read only once the model already has the other tree.
    t.tree->mutex().lock();
    model->recomputeFilteredView();
    // The tree is replaced without the scan pipeline's cancellation of the readers.
    TreeBuilder other("/other");
    other.file(0, "only.txt", 1);
    model->setArena(other.finish());
    // Has to come before the wait below, which would otherwise block this thread on a reader that
    // is itself waiting for the mutex.
    t.tree->mutex().unlock();
    QFuture<void>(model->filterComputeTask().future()).waitForFinished();
    // waitForFinished blocks without handling events, so the late result is delivered to the model
    // here, where it has to be discarded.
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 0);
}

TEST_F(SearchFixture, AResultReadBeforeAnEditIsRecomputed) {
    model->setExplorerViewMode(ExplorerViewMode::flatTable);
    ASSERT_TRUE(settle(model->filterComputeTask().runsStarted()));
    const std::uint64_t before = model->filterComputeTask().runsStarted();
    model->recomputeFilteredView();
    // The reader has read the tree; its result waits in the event queue.
    QFuture<void>(model->filterComputeTask().future()).waitForFinished();
    // No events have been handled since the run was started, so the edit falls between reading the
    // tree and applying the result.
    t.tree->removeNode(t.notes);
    // Run before + 1 read the tree with notes.txt still in it; run before + 2 is the repeat that
    // the edit calls for. The next line checks that there is no third.
    ASSERT_TRUE(settle(before + 2));
    EXPECT_EQ(model->filterComputeTask().runsStarted(), before + 2);
    EXPECT_EQ(model->filteredNodeIDs(), (NodeIDList{t.song, t.set, t.clip}));
}
