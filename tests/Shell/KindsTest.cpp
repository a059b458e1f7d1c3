// Kind statistics and the highlighted kind's containers, the dimming rule,
// the colour mapper, the virtual tiles, and readers whose tree changed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <future>
#include <thread>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// /data
//   photos/   a.jpg b.jpg   album/ c.jpg
//   docs/     notes.txt
//   empty/
//   top.jpg
struct KindTree {
    // Node 0 is the builder's root, so passing 0 as parent places an entry directly under `root`.
    // The kind IDs are read back from the finished tree, which keeps the tests independent of the
    // numbers the engine assigns. The jpg files add up to 300 + 200 + 100 + 10 = 610 bytes against
    // 50 for the one text file.
    explicit KindTree(const std::string& root = "/data") : builder(root) {
        photos = builder.dir(0, "photos");
        aJpg = builder.file(photos, "a.jpg", 300);
        builder.file(photos, "b.jpg", 200);
        album = builder.dir(photos, "album");
        cJpg = builder.file(album, "c.jpg", 100);
        docs = builder.dir(0, "docs");
        notes = builder.file(docs, "notes.txt", 50);
        empty = builder.dir(0, "empty");
        topJpg = builder.file(0, "top.jpg", 10);
        tree = builder.finish();
        jpg = tree->node(aJpg).kindID;
        txt = tree->node(notes).kindID;
    }
    TreeBuilder builder;
    NodeID photos = 0, aJpg = 0, album = 0, cJpg = 0, docs = 0, notes = 0, empty = 0, topJpg = 0;
    std::uint16_t jpg = 0, txt = 0;
    std::shared_ptr<FileTreeArena> tree;
};

struct KindsFixture : ::testing::Test {
    // Installing the tree starts the first statistics run, whose result arrives later through the
    // event loop. Waiting here means every test begins with statistics in place, and tests that
    // count runs must include this one.
    void SetUp() override {
        model = env.makeModel(scanner.function());
        installTree(*model, scanner, t.tree);
        ASSERT_TRUE(waitUntil([&] { return !model->kindStats().empty(); }));
    }
    ModelEnvironment env;
    ScriptedScanner scanner;
    KindTree t;
    // Declared last, so it is destroyed first, while the environment, the scanner and the tree it
    // was given still exist.
    std::unique_ptr<WorkspaceViewModel> model;
};

} // namespace

// The four jpg files include c.jpg two levels down, so the counts cover the whole subtree. Under
// docs only notes.txt is left, and the list shrinks from two kinds to one.
TEST_F(KindsFixture, StatisticsFollowTheZoomRoot) {
    EXPECT_EQ(model->kindStats().size(), 2u);
    EXPECT_EQ(model->kindStats().front().kindID, t.jpg);
    EXPECT_EQ(model->kindStats().front().fileCount, 4);
    model->zoomIn(t.docs);
    // The old list stays visible until the new result lands. Its size of 2 is what lets this wait
    // tell old from new.
    ASSERT_TRUE(waitUntil([&] { return model->kindStats().size() == 1; }));
    EXPECT_EQ(model->kindStats().front().kindID, t.txt);
}

TEST_F(KindsFixture, AHighlightYieldsTheEnginesContainerSet) {
    QSignalSpy containers(model.get(), &WorkspaceViewModel::highlightedKindContainerIDsChanged);
    model->setHighlightedKindID(t.jpg);
    ASSERT_TRUE(waitUntil([&] { return !model->highlightedKindContainerIDs().empty(); }));
    // The expected set is computed twice: by the engine directly, and by hand. The root belongs to
    // it through top.jpg and photos through its own files, while docs and empty hold no jpg and
    // stay out.
    EXPECT_EQ(model->highlightedKindContainerIDs(), t.tree->containerIDsContaining(t.jpg, 0, false));
    EXPECT_EQ(model->highlightedKindContainerIDs(), (NodeIDSet{0, t.photos, t.album}));

    // Under a zoom root, only what lies there.
    model->zoomIn(t.album);
    // The previous set had three members, so a size of 1 shows that the zoomed result has replaced
    // it. photos and the root contain album but lie above the zoom root, so they drop out.
    ASSERT_TRUE(waitUntil([&] { return model->highlightedKindContainerIDs().size() == 1; }));
    EXPECT_EQ(model->highlightedKindContainerIDs(), NodeIDSet{t.album});

    // Clearing the highlight empties the set within the call, which is why no wait follows.
    model->setHighlightedKindID(std::nullopt);
    EXPECT_TRUE(model->highlightedKindContainerIDs().empty());
}

TEST_F(KindsFixture, DimmingRule) {
    // IDs count up from 0, so the node count is the first one that names no node. Such an ID must
    // be answered without reading the tree, and the answer is "not dimmed".
    const NodeID outside = static_cast<NodeID>(t.tree->nodeCount());
    // No highlight, no search: nothing dims, whatever the matched set holds.
    model->setMatchedNodeIDSet({t.notes});
    for (const NodeID id : {NodeID(0), t.aJpg, t.docs, outside}) EXPECT_FALSE(model->isNodeDimmed(id));
    // A search matching nothing dims everything.
    model->setSearchIsActive(true);
    model->setMatchedNodeIDSet({});
    for (const NodeID id : {NodeID(0), t.aJpg, t.notes}) EXPECT_TRUE(model->isNodeDimmed(id)) << id;
    // A search: what it did not match dims.
    model->setMatchedNodeIDSet({t.notes});
    EXPECT_FALSE(model->isNodeDimmed(t.notes));
    EXPECT_TRUE(model->isNodeDimmed(t.aJpg));
    EXPECT_FALSE(model->isNodeDimmed(outside));

    // A highlight overrides the search: files by kind, containers by the set.
    model->setHighlightedKindID(t.jpg);
    ASSERT_TRUE(waitUntil([&] { return !model->highlightedKindContainerIDs().empty(); }));
    // The search from above is still active and matches notes alone. Its effect is reversed here:
    // notes dims although it matched, and a.jpg stays lit although it did not. docs and empty dim
    // because they are missing from the container set.
    const std::vector<std::pair<NodeID, bool>> cases = {
        {t.aJpg, false}, {t.topJpg, false}, {t.notes, true},  {t.photos, false},
        {t.album, false}, {t.docs, true},   {t.empty, true}, {outside, false},
    };
    for (const auto& [id, dimmed] : cases) EXPECT_EQ(model->isNodeDimmed(id), dimmed) << id;

    // A kind with no items under the zoom root dims every node.
    model->setHighlightedKindID(KindRegistry::unknownFileKindID);
    ASSERT_TRUE(waitUntil([&] { return model->highlightedKindContainerIDs().empty(); }));
    for (const NodeID id : {NodeID(0), t.photos, t.aJpg, t.notes}) EXPECT_TRUE(model->isNodeDimmed(id)) << id;
}

// Every call here must cope with a missing tree. A highlight that would dim all nodes of a tree
// without that kind dims nothing when there is no tree, and both virtual sizes stay 0 although
// their switches are on.
TEST(KindsWithoutATree, NothingDimsAndTheTilesAreEmpty) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    model->refreshKindStats();
    EXPECT_TRUE(model->kindStats().empty());
    model->setHighlightedKindID(4);
    EXPECT_TRUE(model->highlightedKindContainerIDs().empty());
    EXPECT_FALSE(model->isNodeDimmed(0));
    model->setShowFreeSpace(true);
    model->setShowOtherSpace(true);
    EXPECT_EQ(model->effectiveVirtualFreeBytes(), 0);
    EXPECT_EQ(model->effectiveVirtualOtherBytes(), 0);
}

TEST_F(KindsFixture, ColourMapperTakesTheSchemeTheClockAndTheLargestDelta) {
    model->setColorSchemeMode(ColorSchemeMode::ageStaleness);
    ColorMapper mapper = model->currentColorMapper();
    EXPECT_EQ(mapper.mode(), ColorSchemeMode::ageStaleness);
    EXPECT_EQ(mapper.nowTimestamp(), 1'700'000'000);
    // Without a diff report the scale falls back to 104'857'600, which is 100 × 1024 × 1024.
    EXPECT_EQ(mapper.maxDeltaMagnitude(), 104'857'600);

    SnapshotDiffReport diff;
    // A report whose largest delta is 0 yields 1, so the mapper does not receive a zero scale. A
    // positive value such as 5'000 passes through unchanged.
    diff.maxDeltaMagnitude = 0;
    model->setActiveDiffReport(diff);
    EXPECT_EQ(model->currentColorMapper().maxDeltaMagnitude(), 1);
    diff.maxDeltaMagnitude = 5'000;
    model->setActiveDiffReport(diff);
    EXPECT_EQ(model->currentColorMapper().maxDeltaMagnitude(), 5'000);
}

TEST(VirtualTiles, OnlyAScanOfTheActiveVolumesMountPointShowsThem) {
    struct Case {
        std::string root;
        std::string mount;
        bool showFree, showOther, withVolume;
        std::int64_t free, other;
    };
    // Each row differs from the first in one respect: mount spelling, scan root, one of the two
    // switches, or the absence of a volume. A scan below the mount point shows neither tile even
    // with both switches on.
    const std::vector<Case> cases = {
        {"/mnt/vol", "/mnt/vol", true, true, true, 7'000, 900},
        {"/mnt/vol", "/mnt/vol/", true, true, true, 7'000, 900}, // the mount is standardised
        {"/mnt/vol/sub", "/mnt/vol", true, true, true, 0, 0},
        {"/mnt/vol", "/mnt/vol", false, true, true, 0, 900},
        {"/mnt/vol", "/mnt/vol", true, false, true, 7'000, 0},
        {"/mnt/vol", "/mnt/vol", true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " on " + c.mount);
        // A fresh environment and model for each row keep switches, volume and reconciliation from
        // leaking into the next one.
        ModelEnvironment env;
        ScriptedScanner scanner;
        const auto model = env.makeModel(scanner.function());
        TreeBuilder builder(c.root);
        builder.file(0, "x", 1);
        installTree(*model, scanner, builder.finish());
        model->setShowFreeSpace(c.showFree);
        model->setShowOtherSpace(c.showOther);
        if (c.withVolume) {
            VolumeInfo volume;
            volume.id = volume.mountURL = c.mount;
            volume.freeCapacity = 7'000;
            model->setActiveVolume(volume);
            VolumeReconciliation reconciliation(volume, 0, 0, 0, 0);
            // The reconciliation is built from zeros and this field is then set directly, so the
            // expected 900 does not depend on how the engine derives it.
            reconciliation.otherAndSystemBytes = 900;
            model->setReconciliation(reconciliation);
        }
        EXPECT_EQ(model->effectiveVirtualFreeBytes(), c.free);
        EXPECT_EQ(model->effectiveVirtualOtherBytes(), c.other);
    }
}

TEST_F(KindsFixture, AResultReadBeforeAnEditIsRecomputedNotPublished) {
    QSignalSpy published(model.get(), &WorkspaceViewModel::kindStatsChanged);
    model->refreshKindStats();
    // The reader has read the tree; its result waits in the event queue.
    QFuture<void>(model->kindStatsTask().future()).waitForFinished();
    t.tree->removeNode(t.docs); // the only text file goes
    ASSERT_TRUE(waitUntil([&] { return published.count() > 0; }));
    // Exactly one signal means that the outdated result was discarded silently and that the
    // recomputed one was published.
    EXPECT_EQ(published.count(), 1);
    ASSERT_EQ(model->kindStats().size(), 1u);
    EXPECT_EQ(model->kindStats().front().kindID, t.jpg);
    EXPECT_EQ(model->kindStatsTask().runsStarted(), 3u); // install, this refresh, the recomputation
}

TEST_F(KindsFixture, AResultForAReplacedTreeIsDropped) {
    const KindStatList before = model->kindStats();
    QSignalSpy published(model.get(), &WorkspaceViewModel::kindStatsChanged);
    // Holding the old tree's mutex keeps a reader that needs it from finishing before the
    // replacement. The fixture has its own reference to that tree, so the mutex outlives setArena
    // and can be unlocked afterwards.
    t.tree->mutex().lock();
    model->refreshKindStats();
    // The tree is replaced without the scan pipeline's cancellation of the readers.
    TreeBuilder other("/other");
    other.file(0, "only.txt", 1);
    model->setArena(other.finish());
    t.tree->mutex().unlock();
    QFuture<void>(model->kindStatsTask().future()).waitForFinished();
    QCoreApplication::processEvents(); // whatever the reader posted arrives now
    // The dropped result is not recomputed for the new tree either: in this path neither setArena
    // nor the reader announces statistics.
    EXPECT_EQ(published.count(), 0);
}
