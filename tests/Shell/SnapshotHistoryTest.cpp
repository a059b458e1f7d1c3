// The snapshot history of the workspace model: saving, listing, comparing and
// deleting baselines in the database the command-line tool shares, which list
// and which comparison may publish, and a model without a database.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "CallGate.h"
#include "Platform/ByteFormat.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

/// A tree of `root` with "logs/app.log" of `logBytes` and "keep.bin" of 2 MiB.
struct GrownTree {
    std::shared_ptr<FileTreeArena> tree;
    NodeID log = noNode;
};

// The nodes are appended in the same order whatever the size, so two trees of one root differ only
// in app.log. Comparing a tree with 8 MiB against a baseline of 3 MiB therefore gives exactly 5
// MiB of growth.
GrownTree makeTree(const std::string& root, std::int64_t logBytes) {
    TreeBuilder builder(root);
    const NodeID logs = builder.dir(0, "logs");
    GrownTree made;
    made.log = builder.file(logs, "app.log", logBytes);
    builder.file(0, "keep.bin", 2 * 1'048'576);
    made.tree = builder.finish();
    return made;
}

/// Store calls that do the real work once the test releases them by number.
/// Only the kinds switched on wait; the others pass straight through.
class GatedStore {
public:
    SnapshotEngines engines() {
        SnapshotEngines engines = SnapshotEngines{}.withEngineDefaults();
        // A copy taken before the entries are replaced. Without it the wrappers would end up
        // calling themselves. They also hold a pointer to this object, so it must outlive the
        // model that uses them.
        const SnapshotEngines real = engines;
        engines.list = [this, real](SnapshotStore& store, const std::optional<std::string>& root) {
            if (gateLists) gate_.enter();
            return real.list(store, root);
        };
        engines.diff = [this, real](SnapshotStore& store, const FileTreeArena& tree, const SnapshotMetadata& against,
                                    SizeMetric metric, std::int64_t limit, SnapshotDeltas& deltas, std::stop_token stop) {
            // Decided once, as the comparison starts, whereas `holdAfterReading` is read again
            // after the store call. Tests therefore set both before they ask for the comparison.
            const bool held = gateDiffs || gateDiffsOf == against.id;
            const auto hold = [&] {
                // The callback receives the call's number at the gate and files it under the
                // baseline id, so a test can release a particular comparison without knowing the
                // order of arrival. A later comparison with the same baseline overwrites the
                // number.
                gate_.enter({}, [&](int call) {
                    std::lock_guard guard(mutex_);
                    diffCalls_[against.id] = call;
                });
            };
            if (held && !holdAfterReading) hold();
            // Held before this line, the comparison sees the store as it is after the release;
            // held after it, the comparison carries rows read earlier, whatever has happened to
            // the store since.
            SnapshotDiffReport report = real.diff(store, tree, against, metric, limit, deltas, stop);
            if (held && holdAfterReading) hold();
            // Counts comparisons that were not held as well, but not those whose store call
            // throws.
            ++endedDiffs;
            return report;
        };
        return engines;
    }
    void gate() { gate_.gate(); }
    void release(int call) { gate_.release(call); }
    void releaseAll() { gate_.releaseAll(); }
    bool waitForCalls(int count) { return gate_.waitForCalls(count); }
    /// The number of the gated comparison against `baselineID`; 0 before it arrived.
    int diffCallOf(std::int64_t baselineID) {
        std::lock_guard guard(mutex_);
        const auto found = diffCalls_.find(baselineID);
        return found == diffCalls_.end() ? 0 : found->second;
    }

    // These flags choose which calls go to the gate. The tests that want calls held there also
    // call gate().
    std::atomic<bool> gateLists = false, gateDiffs = false;
    /// Gates only the comparisons against this baseline (0: none).
    std::atomic<std::int64_t> gateDiffsOf = 0;
    /// A gated comparison waits once it has read the store, not before.
    std::atomic<bool> holdAfterReading = false;
    std::atomic<int> endedDiffs = 0;

private:
    std::mutex mutex_;
    std::map<std::int64_t, int> diffCalls_;
    CallGate gate_;
};

struct SnapshotFixture : ::testing::Test {
    void SetUp() override { makeModel(); }
    void TearDown() override {
        // Calls still held at the gate are let go before the model is destroyed, so a test that
        // stopped early at a failed ASSERT leaves no store call waiting.
        gated.releaseAll();
        model.reset();
    }
    // Runs before each test, and again inside a test that needs a model opened on a changed
    // database location.
    void makeModel() {
        WorkspaceServices services = env.services(scanner.function());
        services.snapshots = gated.engines();
        model = env.makeModel(std::move(services));
    }
    /// A second handle on the model's database, as the command-line tool opens it.
    SnapshotStore cliStore() { return SnapshotStore(SnapshotStore::defaultDatabaseURL()); }
    std::vector<std::string> listedNotes() {
        std::vector<std::string> notes;
        for (const SnapshotMetadata& s : model->savedSnapshots()) notes.push_back(s.note);
        return notes;
    }
    /// Saves with `note` and waits for the list that shows it.
    void save(const std::string& note) {
        const std::size_t before = model->savedSnapshots().size();
        model->saveCurrentSnapshot(note);
        // Waits by count and not by note, since a note can be empty. As the count can only grow
        // once the new list is applied, callers may read savedSnapshots() right afterwards.
        ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().size() == before + 1; }));
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    GatedStore gated;
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

TEST_F(SnapshotFixture, SaveListCompareAndDeleteFollowTheScannedFolder) {
    // Before any scan: nothing is listed although the database holds a
    // baseline, and saving or comparing does nothing.
    const SnapshotMetadata other = cliStore().saveSnapshot(*makeTree("/elsewhere", 1).tree, "other root", 1'048'576);
    model->saveCurrentSnapshot("early");
    model->compareAgainstSnapshot(other);
    // Nothing is supposed to happen, so there is no condition to wait for. The pause gives a wrong
    // result time to appear before the checks.
    QTest::qWait(200);
    EXPECT_TRUE(model->savedSnapshots().empty());
    EXPECT_FALSE(model->alertBannerMessage());
    EXPECT_FALSE(model->activeDiffReport());

    const GrownTree before = makeTree("/data", 3 * 1'048'576);
    installTree(*model, scanner, before.tree);
    save("before");
    EXPECT_EQ(model->alertBannerMessage(),
              "Saved baseline snapshot (" + ByteFormat::string(before.tree->node(0).physicalSize) + ").");
    save("");  // the toolbar's save
    EXPECT_EQ(listedNotes(), (std::vector<std::string>{"", "before"}));  // newest first, this folder only
    // The list is newest first, so index 1 is the older "before" and index 0 the save without a
    // note. Both were made from the tree with the 3 MiB log.
    const SnapshotMetadata baseline = model->savedSnapshots().at(1);
    const SnapshotMetadata untitled = model->savedSnapshots().at(0);

    const GrownTree grown = makeTree("/data", 8 * 1'048'576);
    installTree(*model, scanner, grown.tree);
    EXPECT_EQ(listedNotes(), (std::vector<std::string>{"", "before"}));
    const std::int64_t revision = model->arenaRevision();
    model->compareAgainstSnapshot(baseline);
    ASSERT_TRUE(waitUntil([&] { return model->activeDiffReport().has_value(); }));
    EXPECT_EQ(model->activeDiffReport()->baseline.id, baseline.id);
    // app.log grew from 3 to 8 MiB, and keep.bin is 2 MiB in both trees and adds nothing.
    EXPECT_EQ(model->activeDiffReport()->netDeltaBytes, 5 * 1'048'576);
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    // Writing the deltas into the tree counts as one new revision, although the tree itself is
    // still the same object.
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    EXPECT_EQ(grown.tree->node(grown.log).deltaBytes, 5 * 1'048'576);

    // Deleting another baseline keeps the report; deleting its own clears it
    // and leaves the colours on growth.
    model->deleteSnapshot(untitled);
    ASSERT_TRUE(waitUntil([&] { return listedNotes() == std::vector<std::string>{"before"}; }));
    EXPECT_TRUE(model->activeDiffReport());
    model->deleteSnapshot(baseline);
    ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().empty(); }));
    EXPECT_FALSE(model->activeDiffReport());
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    EXPECT_EQ(cliStore().listSnapshots("/data").size(), 0u);
    // The baseline of /elsewhere, saved at the start, is the one that remains: the deletions
    // touched only the two of /data.
    EXPECT_EQ(cliStore().listSnapshots().size(), 1u);
}

TEST_F(SnapshotFixture, EngineFailuresShowTheirDescriptionAndChangeNothingElse) {
    const GrownTree tree = makeTree("/data", 3 * 1'048'576);
    // Stored through a separate handle with the real engine, because the model made below cannot
    // save.
    const SnapshotMetadata baseline = cliStore().saveSnapshot(*tree.tree, "kept", 1'048'576);
    WorkspaceServices services = env.services(scanner.function());
    // Only saving and comparing are made to fail. Listing still works, so the baseline shows up
    // and can be handed to the comparison.
    services.snapshots.save = [](SnapshotStore&, const FileTreeArena&, const std::string&, std::int64_t) -> SnapshotMetadata {
        throw SnapshotStoreError::sqlFailed("disk I/O error");
    };
    services.snapshots.diff = [](SnapshotStore&, const FileTreeArena&, const SnapshotMetadata&, SizeMetric, std::int64_t,
                                 SnapshotDeltas&, std::stop_token) -> SnapshotDiffReport {
        throw SnapshotStoreError::sqlFailed("database disk image is malformed");
    };
    model = env.makeModel(std::move(services));
    installTree(*model, scanner, tree.tree);
    ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().size() == 1; }));
    const std::int64_t revision = model->arenaRevision();

    model->saveCurrentSnapshot("lost");
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage() == "SQLite snapshot query failed: disk I/O error"; }));
    model->compareAgainstSnapshot(baseline);
    // The two failures carry different texts, so this wait cannot be satisfied by the banner left
    // over from the failed save.
    ASSERT_TRUE(waitUntil([&] {
        return model->alertBannerMessage() == "SQLite snapshot query failed: database disk image is malformed";
    }));
    EXPECT_FALSE(model->activeDiffReport());
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::fileKind);
    // An unchanged revision shows that the failed comparison did not touch the tree, and the count
    // below that the failed save left no row behind.
    EXPECT_EQ(model->arenaRevision(), revision);
    EXPECT_EQ(cliStore().listSnapshots().size(), 1u);
}

TEST_F(SnapshotFixture, WithAFolderWhereTheDatabaseShouldBeEveryOperationDoesNothing) {
    // The model is destroyed first so that it no longer has the database open when the file is
    // replaced by a folder.
    model.reset();
    fs::remove(SnapshotStore::defaultDatabaseURL());
    fs::create_directories(SnapshotStore::defaultDatabaseURL());
    makeModel();
    ASSERT_EQ(model->snapshotStore(), nullptr);
    EXPECT_FALSE(model->alertBannerMessage());

    const GrownTree tree = makeTree("/data", 3 * 1'048'576);
    installTree(*model, scanner, tree.tree);
    SnapshotMetadata any;
    // An id that no save has handed out; without a store there is nothing to look it up in.
    any.id = 1;
    model->saveCurrentSnapshot("x");
    model->compareAgainstSnapshot(any);
    model->deleteSnapshot(any);
    model->refreshSavedSnapshots();
    QTest::qWait(200);
    EXPECT_TRUE(model->savedSnapshots().empty());
    EXPECT_FALSE(model->activeDiffReport());
    EXPECT_FALSE(model->alertBannerMessage());
    // The folder has to be still in place, neither removed nor replaced by a new database.
    EXPECT_TRUE(fs::is_directory(SnapshotStore::defaultDatabaseURL()));
}

TEST_F(SnapshotFixture, OnlyTheNewestListOfTheCurrentFolderIsApplied) {
    SnapshotStore cli = cliStore();
    cli.saveSnapshot(*makeTree("/a", 1).tree, "of a", 1'048'576);
    cli.saveSnapshot(*makeTree("/b", 1).tree, "of b", 1'048'576);

    gated.gateLists = true;
    gated.gate();
    installTree(*model, scanner, makeTree("/a", 1).tree);  // list call 1, for /a
    // Waiting here before the next scan fixes the numbering: call 1 is the list for /a and call 2
    // the list for /b.
    ASSERT_TRUE(gated.waitForCalls(1));
    installTree(*model, scanner, makeTree("/b", 1).tree);  // list call 2, for /b
    ASSERT_TRUE(gated.waitForCalls(2));
    gated.release(2);
    ASSERT_TRUE(waitUntil([&] { return listedNotes() == std::vector<std::string>{"of b"}; }));
    // The older list is let go last, so it arrives after the newer one has been shown. It must not
    // overwrite it, and the pause below gives it time to try.
    gated.release(1);
    QTest::qWait(200);
    EXPECT_EQ(listedNotes(), std::vector<std::string>{"of b"});
}

TEST_F(SnapshotFixture, AComparisonRunningAtARescanIsDroppedAndMadeAgainForTheNewTree) {
    const GrownTree old = makeTree("/data", 3 * 1'048'576);
    installTree(*model, scanner, old.tree);
    save("before");
    const SnapshotMetadata baseline = model->savedSnapshots().front();
    const GrownTree grown = makeTree("/data", 8 * 1'048'576);
    installTree(*model, scanner, grown.tree);

    gated.gateDiffs = true;
    gated.gate();
    model->compareAgainstSnapshot(baseline);
    // Makes sure the comparison is already under way, with the 8 MiB tree, when the next scan
    // replaces that tree.
    ASSERT_TRUE(gated.waitForCalls(1));
    const GrownTree rescanned = makeTree("/data", 9 * 1'048'576);
    installTree(*model, scanner, rescanned.tree);
    // The comparison of the replaced tree ends without a result; the one
    // made again for the new tree colours it by growth, as asked.
    gated.release(1);
    ASSERT_TRUE(gated.waitForCalls(2));
    // The first comparison has been let go and the second is still held, so a report seen here
    // could only come from the replaced tree.
    EXPECT_FALSE(model->activeDiffReport());
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::fileKind);
    gated.release(2);
    ASSERT_TRUE(waitUntil([&] { return model->activeDiffReport().has_value(); }));
    EXPECT_EQ(gated.endedDiffs, 2);
    EXPECT_EQ(model->activeDiffReport()->baseline.id, baseline.id);
    // 9 - 3 = 6 MiB, measured on the new tree. A result for the replaced tree would have been 8 -
    // 3 = 5 MiB, and that tree's own delta stays at 0.
    EXPECT_EQ(model->activeDiffReport()->netDeltaBytes, 6 * 1'048'576);
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    EXPECT_EQ(grown.tree->node(grown.log).deltaBytes, 0);
    EXPECT_EQ(rescanned.tree->node(rescanned.log).deltaBytes, 6 * 1'048'576);
}

TEST_F(SnapshotFixture, ARefreshComparesTheNewTreeWithTheSameBaselineAndKeepsTheColoursChosen) {
    installTree(*model, scanner, makeTree("/data", 3 * 1'048'576).tree);
    save("before");
    const SnapshotMetadata baseline = model->savedSnapshots().front();
    installTree(*model, scanner, makeTree("/data", 8 * 1'048'576).tree);
    model->compareAgainstSnapshot(baseline);
    ASSERT_TRUE(waitUntil([&] { return model->activeDiffReport().has_value(); }));
    // Kept so that the end of the test can show that neither refresh put up a banner of its own.
    const auto banner = model->alertBannerMessage();

    const auto refreshWith = [&](std::int64_t logBytes) {
        const GrownTree now = makeTree("/data", logBytes);
        installTree(*model, scanner, now.tree);
        EXPECT_TRUE(waitUntil([&] { return model->activeDiffReport().has_value(); }));
        EXPECT_EQ(model->activeDiffReport()->baseline.id, baseline.id);
        // These figures tell the new report from the previous one, which names the same baseline:
        // 9 - 3 = 6 MiB on the first refresh, then 12 - 3 = 9 MiB.
        EXPECT_EQ(model->activeDiffReport()->netDeltaBytes, logBytes - 3 * 1'048'576);
        EXPECT_EQ(now.tree->node(now.log).deltaBytes, logBytes - 3 * 1'048'576);
    };
    refreshWith(9 * 1'048'576);
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    // Colours chosen after the comparison stay; the report and the deltas follow the tree.
    model->setColorSchemeMode(ColorSchemeMode::ageStaleness);
    refreshWith(12 * 1'048'576);
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::ageStaleness);
    EXPECT_EQ(model->alertBannerMessage(), banner);
}

TEST_F(SnapshotFixture, WithoutItsBaselineOrItsFolderTheGrowthColouringEndsWithABanner) {
    struct Case {
        const char* name;
        bool deleteBaseline;
        std::string nextRoot;
        std::string banner;
    };
    const std::vector<Case> cases{
        {"baseline deleted", true, "/data",
         "Colors are back to Age / Staleness: the baseline snapshot of the growth comparison no longer exists, so the "
         "new scan could not be compared with it."},
        {"another folder", false, "/elsewhere",
         "Colors are back to Age / Staleness: the growth comparison was of the folder scanned before."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode in force before the comparison is the one the colours return to, so it is set
        // away from fileKind to make the return visible.
        model->setColorSchemeMode(ColorSchemeMode::ageStaleness);
        installTree(*model, scanner, makeTree("/data", 3 * 1'048'576).tree);
        save(c.name);
        const SnapshotMetadata baseline = model->savedSnapshots().front();
        installTree(*model, scanner, makeTree("/data", 8 * 1'048'576).tree);
        model->compareAgainstSnapshot(baseline);
        ASSERT_TRUE(waitUntil([&] { return model->colorSchemeMode() == ColorSchemeMode::growthDelta; }));
        if (c.deleteBaseline) {
            model->deleteSnapshot(baseline);
            // Deleting the baseline clears the report but leaves the growth colours on. They end
            // only with the scan that follows, which is where both cases meet again.
            ASSERT_TRUE(waitUntil([&] { return !model->activeDiffReport(); }));
        }

        const GrownTree next = makeTree(c.nextRoot, 9 * 1'048'576);
        installTree(*model, scanner, next.tree);
        ASSERT_TRUE(waitUntil([&] { return model->colorSchemeMode() == ColorSchemeMode::ageStaleness; }));
        EXPECT_EQ(model->alertBannerMessage(), c.banner);
        // Leaves time for a comparison that should not have been started to deliver a report or
        // write deltas into the new tree.
        QTest::qWait(100);
        EXPECT_FALSE(model->activeDiffReport());
        EXPECT_EQ(next.tree->node(next.log).deltaBytes, 0);
    }
}

TEST_F(SnapshotFixture, OfTwoComparisonsTheNewerBaselineGivesReportAndDeltas) {
    installTree(*model, scanner, makeTree("/data", 3 * 1'048'576).tree);
    save("three");
    installTree(*model, scanner, makeTree("/data", 6 * 1'048'576).tree);
    save("six");
    const SnapshotMetadata three = model->savedSnapshots().at(1), six = model->savedSnapshots().at(0);
    // Guards the two indexes above: if the list were ordered differently, the checks at the end
    // would compare with the wrong baseline.
    ASSERT_EQ(three.note, "three");
    const GrownTree now = makeTree("/data", 10 * 1'048'576);
    installTree(*model, scanner, now.tree);

    // Were the two run side by side, the newer one is let go first, so the
    // older one would finish last.
    gated.gateDiffs = true;
    gated.gate();
    model->compareAgainstSnapshot(three);
    model->compareAgainstSnapshot(six);
    // Waits for one call only, since the second comparison may not start until the first has
    // ended. The pause after it gives the second a chance to arrive if they do run side by side.
    ASSERT_TRUE(gated.waitForCalls(1));
    QTest::qWait(200);
    // The number is 0 when the newer comparison has not reached the gate; releaseAll then lets
    // both go in whatever order they run.
    if (const int newer = gated.diffCallOf(six.id)) gated.release(newer);
    gated.releaseAll();
    // Both comparisons have to end before the result is checked, so that the older one has had its
    // chance to overwrite the newer.
    ASSERT_TRUE(waitUntil([&] { return gated.endedDiffs == 2 && model->activeDiffReport().has_value(); }));
    QTest::qWait(200);
    EXPECT_EQ(model->activeDiffReport()->baseline.id, six.id);
    // 10 - 6 = 4 MiB against the newer baseline. The older one would have given 10 - 3 = 7 MiB.
    EXPECT_EQ(now.tree->node(now.log).deltaBytes, 4 * 1'048'576);
}

// A comparison still running when its baseline is deleted lands after the
// delete: whether it read the baseline's rows before the delete or after
// (finding none), it shows no report and colours nothing.
TEST_F(SnapshotFixture, AComparisonWhoseBaselineIsDeletedMeanwhileSetsNoReportAndNoColours) {
    struct Case {
        const char* name;
        bool heldAfterReading;
    };
    const Case cases[] = {{"held before it reads the store", false}, {"held after it reads the store", true}};
    gated.gate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Switches the gate off for the set-up of each case, so that no comparison is held before
        // the one under test.
        gated.gateDiffsOf = 0;
        model->setColorSchemeMode(ColorSchemeMode::fileKind);
        installTree(*model, scanner, makeTree("/data", 3 * 1'048'576).tree);
        save(c.name);
        const SnapshotMetadata baseline = model->savedSnapshots().front();
        const GrownTree grown = makeTree("/data", 8 * 1'048'576);
        installTree(*model, scanner, grown.tree);
        // The revision is read only once nothing is in flight, so a later change to it could come
        // only from the comparison under test.
        ASSERT_TRUE(waitUntil([&] { return model->comparisonsInFlight() == 0; }));
        const std::int64_t revision = model->arenaRevision();

        // Set before the comparison is asked for, because the wrapper consults it on both sides of
        // the store call.
        gated.holdAfterReading = c.heldAfterReading;
        gated.gateDiffsOf = baseline.id;
        model->compareAgainstSnapshot(baseline);
        // Arrival at the gate marks the moment of interest: in the first case the rows have not
        // been read yet, in the second they already have.
        ASSERT_TRUE(waitUntil([&] { return gated.diffCallOf(baseline.id) != 0; }));
        model->deleteSnapshot(baseline);
        // The deletion has to go through while the comparison is still held, which puts the
        // comparison's result after it in both cases.
        ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().empty(); }));
        gated.release(gated.diffCallOf(baseline.id));
        // Waits for the model to have finished with the result, not just for the store call to
        // return, so the checks below cannot run too early.
        ASSERT_TRUE(waitUntil([&] { return model->comparisonsInFlight() == 0; }));

        EXPECT_FALSE(model->activeDiffReport());
        EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::fileKind);
        EXPECT_EQ(model->arenaRevision(), revision);
        EXPECT_EQ(grown.tree->node(grown.log).deltaBytes, 0);
    }
}
