// The duplicate finder's operations of the workspace model: the exact search
// and the similar-media search (which run publishes, what the engines are
// given, the network opt-in), staging, re-ranking, and the clone
// de-duplications with their ledger entry, banner and tree marks.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <limits>
#include <mutex>
#include <set>

#include "CallGate.h"
#include "FinderPanels/MediaSimilarityStore.h"
#include "Platform/ByteFormat.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

/// An engine call that records its argument and, once the gate is closed,
/// waits until the test releases it by number (ignoring cancellation, as an
/// engine past its last check would). Call n answers `answer(n)`.
template <class Argument, class Result>
class Latch {
public:
    // The argument is recorded inside enter(), and progress is reported only after enter()
    // returns. A held call therefore reports nothing until the test releases it, then it reports
    // its number and answers.
    Result call(Argument argument, const std::function<void(int)>& reportProgress) {
        const int number = calls_.enter({}, [&](int) {
            // Engine calls may run on another thread while the test reads seen(), so both sides
            // take the mutex.
            std::lock_guard guard(mutex_);
            seen_.push_back(std::move(argument));
        });
        // The clone engines pass an empty function here because they have no progress to report;
        // calling an empty std::function would throw.
        if (reportProgress) reportProgress(number);
        // The answer is read without the mutex, so a test assigns it before it starts the run that
        // will use it.
        return answer(number);
    }
    void gate() { calls_.gate(); }
    void release(int number) { calls_.release(number); }
    void releaseAll() { calls_.releaseAll(); }
    bool waitForCalls(int count) { return calls_.waitForCalls(count); }
    // Hands out a copy made under the lock, so the caller can examine it while further calls are
    // still being recorded.
    std::vector<Argument> seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    // Unless a test replaces it, every call gives a default-constructed result, which for a search
    // means no clusters.
    std::function<Result(int)> answer = [](int) { return Result{}; };

private:
    std::mutex mutex_;
    std::vector<Argument> seen_;
    CallGate calls_;  // last, so it releases waiting calls before the rest goes
};

// Each member gets the same device but its own inode, so the copies count as separate files on one
// volume and not as hard links to one file.
DuplicateFileMember member(NodeID node, const std::string& path, std::uint64_t inode, std::int64_t size = 4096) {
    DuplicateFileMember m;
    m.nodeID = node;
    m.fullPath = path;
    m.physicalSize = size;
    m.reclaimableSize = size;
    m.fileID = inode;
    m.device = 7;
    return m;
}

// The first member counts as the copy to keep and the others as waste: three members of 4096 bytes
// give 8192. An empty list gives a file size and a waste of 0.
DuplicateCluster group(const std::string& id, std::vector<DuplicateFileMember> members) {
    DuplicateCluster cluster;
    cluster.id = cluster.sha256Hex = id;
    // The size has to be read before the next statement moves the members away.
    cluster.fileSize = members.empty() ? 0 : members.front().physicalSize;
    cluster.members = std::move(members);
    for (std::size_t i = 1; i < cluster.members.size(); ++i) cluster.wastedReclaimableBytes += cluster.members[i].physicalSize;
    return cluster;
}

// Builds a square picture whose byte size follows from its edge, so 40 pixels give 400 bytes. A
// path without a slash becomes the file name as a whole, because npos + 1 wraps to 0.
MediaSimilarityMember media(NodeID node, const std::string& path, std::int64_t pixels) {
    MediaSimilarityMember m;
    m.nodeID = node;
    m.fullPath = path;
    m.fileName = path.substr(path.rfind('/') + 1);
    m.pixelWidth = pixels;
    m.pixelHeight = pixels;
    m.physicalSize = m.reclaimableSize = pixels * 10;
    return m;
}

// The first member becomes the keeper, so the list must not be empty. The reclaimable bytes are
// passed in and not summed from the members, which lets a test pair a redundant member with zero
// waste.
MediaSimilarityCluster similar(const std::string& id, std::vector<MediaSimilarityMember> members, std::int64_t bytes) {
    MediaSimilarityCluster cluster;
    cluster.id = id;
    cluster.members = std::move(members);
    cluster.keeperNodeID = cluster.members.front().nodeID;
    cluster.potentialReclaimableBytes = bytes;
    return cluster;
}

// Gives each test a model whose four slow engines are latches, plus a tree of five files. The
// engine lambdas capture the fixture, so the model is declared after the latches and is destroyed
// before them.
struct DuplicateFixture : ::testing::Test {
    void SetUp() override {
        // The engines have to be replaced before makeModel() takes the services over by move.
        WorkspaceServices services = env.services(scanner.function());
        DuplicateFinderEngines& engines = services.duplicateFinder;
        engines.findDuplicates = [this](const FileTreeArena&, NodeID under, std::int64_t minimum,
                                        const DuplicateEngine::ProgressCallback& onProgress, std::stop_token) {
            // The call number is passed on as progress, so a test can tell from the model's
            // progress which run it came from.
            return exact.call({under, minimum}, [&](int n) {
                onProgress(DuplicateScanProgress{DuplicateEngine::partialStageText, n, 1024});
            });
        };
        engines.findSimilarMedia = [this](const FileTreeArena&, NodeID, const MediaSimilarityOptions& options,
                                          const std::optional<MediaSimilarityEngine::PathList>&,
                                          const MediaSimilarityEngine::ProgressCallback& onProgress, std::stop_token) {
            return similarSearch.call(options, [&](int n) { onProgress(MediaSimilarityScanProgress{"Hashing", n, 9}); });
        };
        engines.deduplicateCluster = [this](const DuplicateCluster& cluster, std::optional<NodeID>,
                                            const ProtectedPathsStore&) { return cloneOne.call(cluster, {}); };
        engines.deduplicateAllClusters = [this](const std::vector<DuplicateCluster>& clusters, DuplicateKeepRule,
                                                const ProtectedPathsStore&) { return cloneAll.call(clusters, {}); };
        // A fixed id that no scripted result contains, so a tree mark with this value must come
        // from reading the file again.
        engines.readCloneID = [](const std::string&) -> std::uint64_t { return 0xC10E; };
        model = env.makeModel(std::move(services));

        TreeBuilder builder("/data");
        a = builder.file(0, "a.bin", 4096);
        b = builder.file(0, "b.bin", 4096);
        c = builder.file(0, "c.bin", 4096);
        d = builder.file(0, "d.bin", 8192);
        e = builder.file(0, "e.bin", 8192);
        tree = builder.finish();
        installTree(*model, scanner, tree);
    }
    // Opens all latches before the members are destroyed. The model waits for a running engine
    // when it closes, so a call still held by a gate would block the end of the test.
    void TearDown() override {
        exact.releaseAll();
        similarSearch.releaseAll();
        cloneOne.releaseAll();
        cloneAll.releaseAll();
    }
    // Three files of 4096 bytes with 8192 of them wasted; a is the first member and so the
    // expected keeper.
    DuplicateCluster threeCopies() {
        return group("aaa", {member(a, "/data/a.bin", 1), member(b, "/data/b.bin", 2), member(c, "/data/c.bin", 3)});
    }
    // Two files of 8192 bytes, so the waste is 8192, the same as for threeCopies() but from a
    // single redundant member.
    DuplicateCluster twoCopies() {
        return group("ddd", {member(d, "/data/d.bin", 4, 8192), member(e, "/data/e.bin", 5, 8192)});
    }
    /// Runs an exact search whose engine answers `clusters` and waits until they are published.
    void publish(std::vector<DuplicateCluster> clusters) {
        // The clusters are captured by value because the latch keeps this answer after publish()
        // has returned, and later runs may call it again.
        exact.answer = [clusters](int) { return clusters; };
        model->runDuplicateScan(1);
        // The flag is already set when runDuplicateScan() returns, so this wait cannot succeed
        // before the search has begun.
        ASSERT_TRUE(waitUntil([&] { return !model->isScanningDuplicates(); }));
        ASSERT_EQ(model->duplicateClusters().size(), clusters.size());
    }
    std::vector<std::string> clusterIDs() const {
        std::vector<std::string> ids;
        for (const DuplicateCluster& cluster : model->duplicateClusters()) ids.push_back(cluster.id);
        return ids;
    }
    std::string banner() const { return model->alertBannerMessage().value_or(""); }

    ModelEnvironment env;
    ScriptedScanner scanner;
    // Records the node searched under and the minimum size in bytes.
    Latch<std::pair<NodeID, std::int64_t>, std::vector<DuplicateCluster>> exact;
    Latch<MediaSimilarityOptions, std::vector<MediaSimilarityCluster>> similarSearch;
    Latch<DuplicateCluster, CoWDedupResult> cloneOne;
    Latch<std::vector<DuplicateCluster>, CoWDedupBatchResult> cloneAll;
    std::unique_ptr<WorkspaceViewModel> model;
    // The same tree object the model works on, kept so that tests can read the duplicate and clone
    // marks the model leaves in it.
    std::shared_ptr<FileTreeArena> tree;
    NodeID a = noNode, b = noNode, c = noNode, d = noNode, e = noNode;
};

} // namespace

// MARK: Exact search

TEST_F(DuplicateFixture, MinimumSizesReachTheEngineInBytes) {
    // Megabytes are decimal, so 0.1 becomes 100'000 bytes. Zero, negative and NaN sizes fall to
    // the floor of 10'000 bytes, and infinity is capped at the largest 64-bit value instead of
    // overflowing.
    const struct {
        double megabytes;
        std::int64_t bytes;
    } cases[] = {{0, 10'000},
                 {-5, 10'000},
                 {std::nan(""), 10'000},
                 {0.1, 100'000},
                 {1, 1'000'000},
                 {50, 50'000'000},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()}};
    std::size_t calls = 0;
    for (const auto& row : cases) {
        model->runDuplicateScan(row.megabytes);
        ASSERT_TRUE(exact.waitForCalls(++calls));
        // Each search must end before the next row starts, since a newer search would supersede
        // it.
        ASSERT_TRUE(waitUntil([&] { return !model->isScanningDuplicates(); }));
        EXPECT_EQ(exact.seen().back().second, row.bytes) << row.megabytes;
    }
}

TEST_F(DuplicateFixture, OnlyTheNewestSearchPublishesAndTheFlagWaitsForIt) {
    publish({twoCopies()});
    // The gate closes only after publish(), whose search was call 1 and had to run through. The
    // two searches below are therefore calls 2 and 3.
    exact.gate();
    exact.answer = [this](int n) {
        return n == 2 ? std::vector<DuplicateCluster>{group("old", {member(a, "/data/a.bin", 1), member(b, "/data/b.bin", 2)})}
                      : std::vector<DuplicateCluster>{threeCopies()};
    };
    // The flag and the first progress stage are checked without waiting, because the model sets
    // both before the engine has reported anything.
    model->runDuplicateScan(1);
    EXPECT_TRUE(model->isScanningDuplicates());
    EXPECT_EQ(model->duplicateProgress(), (DuplicateScanProgress{"Grouping by size", 0, 0}));
    ASSERT_TRUE(exact.waitForCalls(2));
    model->runDuplicateScan(1);
    ASSERT_TRUE(exact.waitForCalls(3));

    // The superseded search ends while the newer one runs: neither its
    // progress nor its clusters nor the end of the flag appear.
    exact.release(2);
    // Nothing is supposed to change here, so there is no condition to wait for. The fixed wait
    // runs the event loop long enough for a wrongly delivered result to show up.
    QTest::qWait(300);
    EXPECT_TRUE(model->isScanningDuplicates());
    EXPECT_EQ(model->duplicateProgress(), (DuplicateScanProgress{"Grouping by size", 0, 0}));
    EXPECT_EQ(clusterIDs(), std::vector<std::string>{"ddd"});

    exact.release(3);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanningDuplicates(); }));
    EXPECT_EQ(clusterIDs(), std::vector<std::string>{"aaa"});
    // The count of 3 is the call number, which shows that the progress came from the newest
    // search.
    EXPECT_EQ(model->duplicateProgress(), (DuplicateScanProgress{DuplicateEngine::partialStageText, 3, 1024}));
    // The marks follow the published clusters: d and e lose theirs when "ddd" is replaced by
    // "aaa".
    EXPECT_EQ(tree->duplicateNodeIDs(), (std::unordered_set<NodeID>{a, b, c}));
    // Two redundant copies of 4096 bytes each; the kept copy does not count.
    EXPECT_EQ(model->safeReclaimSummary().duplicatesAndCloudBytes, 8192);
}

TEST_F(DuplicateFixture, CancelEndsTheFlagAtOnceAndKeepsTheEarlierClusters) {
    publish({twoCopies()});
    exact.gate();
    exact.answer = [this](int) { return std::vector<DuplicateCluster>{threeCopies()}; };
    model->runDuplicateScan(1);
    ASSERT_TRUE(exact.waitForCalls(2));
    model->cancelDuplicateScan();
    // The flag drops although the engine call is still held, so cancelling does not wait for the
    // engine.
    EXPECT_FALSE(model->isScanningDuplicates());
    exact.release(2);
    // Waiting for the task itself makes sure the engine has returned its clusters; the wait after
    // it lets any queued delivery reach the model.
    QFuture<void> running = model->duplicateTask().future();
    running.waitForFinished();
    QTest::qWait(200);
    EXPECT_FALSE(model->isScanningDuplicates());
    EXPECT_EQ(clusterIDs(), std::vector<std::string>{"ddd"});
}

TEST_F(DuplicateFixture, ANetworkTargetNeedsTheOptInForEitherSearch) {
    model->setActiveScanIsNetworkVolume(true);
    model->runDuplicateScan(1);
    EXPECT_EQ(banner(),
              "Duplicate hashing is disabled by default on network shares to avoid reading remote file contents. Opt "
              "in explicitly before scanning duplicates on a network share.");
    model->runSimilarityScan(100);
    EXPECT_EQ(banner(),
              "Media similarity scanning reads photo/video frames and is disabled by default on network shares. Opt in "
              "explicitly before scanning a network share.");
    // Gives a search that was started in spite of the refusal time to reach its latch before the
    // checks below.
    QTest::qWait(100);
    EXPECT_FALSE(model->isScanningDuplicates());
    EXPECT_FALSE(model->similarityStore().isScanning());
    EXPECT_TRUE(exact.seen().empty());
    EXPECT_TRUE(similarSearch.seen().empty());

    // The exact mode's opt-in lets the similar search run too, and says so to the engine.
    model->enableNetworkDuplicateScanAndRun(1);
    ASSERT_TRUE(exact.waitForCalls(1));
    model->runSimilarityScan(100);
    ASSERT_TRUE(similarSearch.waitForCalls(1));
    EXPECT_TRUE(similarSearch.seen().front().allowNetworkVolumes);
}

// Without a tree each request returns before it touches any state, so not even a changed signal is
// sent.
TEST(DuplicateFinderWithoutTree, RequestsChangeNothing) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    // The spy is attached after the model is built, so it counts only signals caused by the
    // requests.
    QSignalSpy changes(model.get(), &WorkspaceViewModel::changed);
    model->runDuplicateScan(1);
    model->runSimilarityScan(100);
    model->deduplicateAllDuplicateClusters();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(model->similarityStore().isScanning());
    EXPECT_EQ(model->similarityStore().totalReclaimableBytes(), 0);
}

// MARK: Similar media

TEST_F(DuplicateFixture, SimilarSearchOptionsFromSizeThresholdAndStore) {
    // Sizes here are binary kilobytes, so 100 becomes 102'400 bytes, unlike the decimal megabytes
    // of the exact search. Negative and NaN sizes become 0 with no higher floor, and the threshold
    // is limited to 0 to 1, so 1.3 reaches the engine as 1.
    const struct {
        double kilobytes, threshold;
        std::int64_t bytes;
        double engineThreshold;
    } cases[] = {{100, 0.9, 102'400, 0.9}, {1024, 1.3, 1'048'576, 1}, {-3, -0.2, 0, 0}, {std::nan(""), 0.85, 0, 0.85}};
    std::size_t calls = 0;
    for (const auto& row : cases) {
        // The threshold is taken from the store and not from an argument, so it has to be set
        // before the search starts.
        model->similarityStore().setSimilarityThreshold(row.threshold);
        model->runSimilarityScan(row.kilobytes);
        ASSERT_TRUE(similarSearch.waitForCalls(++calls));
        ASSERT_TRUE(waitUntil([&] { return !model->similarityStore().isScanning(); }));
        const MediaSimilarityOptions options = similarSearch.seen().back();
        EXPECT_EQ(options.minFileSizeBytes, row.bytes) << row.kilobytes;
        EXPECT_DOUBLE_EQ(options.similarityThreshold, row.engineThreshold);
        EXPECT_TRUE(options.useVisionFeaturePrint);
        EXPECT_TRUE(options.includeExactMatches);
        EXPECT_FALSE(options.allowNetworkVolumes);
    }
}

TEST_F(DuplicateFixture, OnlyTheNewestSimilarSearchPublishesAndANewTreeDropsTheResult) {
    MediaSimilarityStore& store = model->similarityStore();
    similarSearch.gate();
    // The call number goes into the cluster id, so the published id tells which search won.
    similarSearch.answer = [this](int n) {
        return std::vector<MediaSimilarityCluster>{
            similar("run" + std::to_string(n), {media(a, "/data/a.bin", 40), media(b, "/data/b.bin", 20)}, 10)};
    };
    model->runSimilarityScan(100);
    EXPECT_EQ(store.progress(), (MediaSimilarityScanProgress{"Preparing media candidates", 0, 0}));
    ASSERT_TRUE(similarSearch.waitForCalls(1));
    model->runSimilarityScan(100);
    ASSERT_TRUE(similarSearch.waitForCalls(2));
    // The superseded search finishes first; its progress and its cluster must both be ignored
    // while the second search is still held.
    similarSearch.release(1);
    QTest::qWait(300);
    EXPECT_TRUE(store.isScanning());
    EXPECT_TRUE(store.clusters().empty());
    EXPECT_EQ(store.progress()->stage, "Preparing media candidates");
    similarSearch.release(2);
    ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
    ASSERT_EQ(store.clusters().size(), 1u);
    EXPECT_EQ(store.clusters().front().id, "run2");
    EXPECT_EQ(store.progress(), (MediaSimilarityScanProgress{"Hashing", 2, 9}));
    // Opens a comparison so that the change of tree below has a selection to clear as well as a
    // list.
    store.setSelectedClusterForComparison(store.clusters().front());

    // A disk scan replaces the tree while a search runs: the clusters of the
    // old tree go at once and the search's result is dropped.
    model->runSimilarityScan(100);
    ASSERT_TRUE(similarSearch.waitForCalls(3));
    TreeBuilder other("/other");
    other.file(0, "x.bin", 10);
    installTree(*model, scanner, other.finish());
    EXPECT_TRUE(store.clusters().empty());
    EXPECT_FALSE(store.selectedClusterForComparison());
    EXPECT_EQ(model->alertBannerMessage(), "These similar media were found in an earlier scan. Search for similar media again.");
    similarSearch.release(3);
    ASSERT_TRUE(waitUntil([&] { return !store.isScanning(); }));
    // The flag may fall before a late delivery arrives, so the event loop runs a little longer
    // before the list is checked again.
    QTest::qWait(100);
    EXPECT_TRUE(store.clusters().empty());
}

TEST_F(DuplicateFixture, KeepRuleReRanksTheComparedClusterAndZeroWasteStagesNothing) {
    MediaSimilarityStore& store = model->similarityStore();
    similarSearch.answer = [this](int) {
        return std::vector<MediaSimilarityCluster>{
            similar("pair", {media(a, "/data/a.bin", 40), media(b, "/data/b.bin", 20)}, 0)};
    };
    model->runSimilarityScan(100);
    ASSERT_TRUE(waitUntil([&] { return store.clusters().size() == 1; }));
    store.setSelectedClusterForComparison(store.clusters().front());

    // Staging everything skips a cluster with no reclaimable bytes, so the basket stays empty and
    // its sheet stays closed.
    model->stageAllRedundantSimilarMedia();
    EXPECT_FALSE(model->showCleanupBasketSheet());
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());

    model->applySimilarityKeepRule(SimilarityKeepRule::shortestPath);
    EXPECT_EQ(store.keepRule(), SimilarityKeepRule::shortestPath);
    ASSERT_TRUE(store.selectedClusterForComparison());
    // The compared cluster is held apart from the list, so a new keep rule has to re-rank both or
    // the comparison would show an outdated keeper.
    EXPECT_EQ(*store.selectedClusterForComparison(), store.clusters().front());

    // Staging the one cluster stages its redundant member whatever its bytes.
    model->stageRedundantSimilarMedia(store.clusters().front());
    EXPECT_TRUE(model->showCleanupBasketSheet());
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), (std::unordered_set<NodeID>{b}));
}

// MARK: Staging and clone de-duplication

TEST_F(DuplicateFixture, StagingLeavesKeepersProtectedMembersAndCloneGroupsOut) {
    // With a kept and c protected, b is the only member of the first group left to stage.
    env.protectedPaths->add("/data/c.bin");
    DuplicateCluster cloned = twoCopies();
    // Zero waste marks the group as already sharing its storage. With the 8192 bytes that group()
    // computed, e would be staged too.
    cloned.wastedReclaimableBytes = 0;
    publish({threeCopies(), cloned});
    model->stageAllRedundantDuplicates();
    EXPECT_TRUE(model->showCleanupBasketSheet());
    // Equal times and path lengths: the first copy is kept.
    EXPECT_EQ(model->cleanupBasket().stagedNodeIDs(), (std::unordered_set<NodeID>{b}));
}

TEST_F(DuplicateFixture, BatchCloneIsOneAtATimeAndRecordsEvenAfterTheTreeWasReplaced) {
    publish({threeCopies(), twoCopies()});
    cloneAll.gate();
    cloneAll.answer = [this](int) {
        // A partly successful batch: b gives 4096 bytes and e 8192, together 12'288, while c
        // fails. Only "ddd" counts as processed, because "aaa" still holds the failed copy.
        CoWDedupBatchResult batch;
        batch.result.filesCloned = 2;
        batch.result.bytesReclaimed = 12'288;
        batch.result.failures = {{"/data/c.bin", "Operation not permitted"}};
        batch.processedClusterIDs = {"ddd"};
        batch.clonedByCluster["aaa"] = {0xAA, {b}};
        batch.clonedByCluster["ddd"] = {0xDD, {e}};
        return batch;
    };
    model->deduplicateAllDuplicateClusters();
    EXPECT_TRUE(model->isDeduplicatingDuplicates());
    ASSERT_TRUE(cloneAll.waitForCalls(1));
    // While the batch is held, a second batch and a single-group request are both ignored; the two
    // share one busy flag.
    model->deduplicateAllDuplicateClusters();
    model->deduplicateClusterWithAPFSClone(threeCopies());
    QTest::qWait(200);
    EXPECT_EQ(cloneAll.seen().size(), 1u);
    EXPECT_TRUE(cloneOne.seen().empty());

    const std::size_t entriesBefore = model->ledgerEntries().size();
    const std::int64_t revision = model->arenaRevision();
    cloneAll.release(1);
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    EXPECT_EQ(banner(), "Batch APFS CoW cloned 2 files, reclaiming " + ByteFormat::string(12'288) +
                            ". 1 file failed (/data/c.bin: Operation not permitted).");
    ASSERT_EQ(model->ledgerEntries().size(), entriesBefore + 1);
    // The entry is looked up by its kind, so the test does not depend on where the ledger puts new
    // entries.
    const auto entry = std::find_if(model->ledgerEntries().begin(), model->ledgerEntries().end(),
                                    [](const OperationLedgerEntry& e) { return e.kind == SafeOperationKind::duplicateCoWDedup; });
    ASSERT_NE(entry, model->ledgerEntries().end());
    EXPECT_EQ(entry->summary, "Batch APFS CoW cloned 2 duplicates across 2 groups");
    EXPECT_EQ(entry->itemCount, 2);
    EXPECT_EQ(entry->bytesReclaimed, 12'288);
    // A batch records the ids of its groups here, whereas de-duplicating a single group records
    // file paths.
    EXPECT_EQ(entry->affectedPaths, (std::vector<std::string>{"aaa", "ddd"}));
    // The finished group leaves; the partly cloned one stays with its clone
    // counted as shared, so only the failed copy still wastes space.
    ASSERT_EQ(clusterIDs(), std::vector<std::string>{"aaa"});
    const DuplicateCluster& left = model->duplicateClusters().front();
    EXPECT_EQ(left.members[1].cloneID, 0xAAu);
    // The waste of 8192 drops by the 4096 bytes of the cloned b, and the same amount moves to the
    // shared bytes.
    EXPECT_EQ(left.wastedReclaimableBytes, 4096);
    EXPECT_EQ(left.alreadySharedBytes, 4096);
    EXPECT_EQ(tree->node(b).cloneID, 0xAAu);
    EXPECT_EQ(tree->node(e).cloneID, 0xDDu);
    EXPECT_EQ(tree->node(c).cloneID, 0u);
    EXPECT_EQ(tree->duplicateNodeIDs(), (std::unordered_set<NodeID>{a, b, c}));
    // The marks of both groups are applied as one change, so the revision rises by one and not
    // once per group or file.
    EXPECT_EQ(model->arenaRevision(), revision + 1);

    // Cloned while the tree was replaced: the ledger and banner still tell.
    model->deduplicateAllDuplicateClusters();
    ASSERT_TRUE(cloneAll.waitForCalls(2));
    TreeBuilder other("/other");
    other.file(0, "x.bin", 10);
    installTree(*model, scanner, other.finish());
    // The call ends only after the new tree is in place, so its node ids belong to a tree the
    // model no longer shows. The files on disk were changed all the same, which is why the entry
    // and the banner must still appear.
    cloneAll.release(2);
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    EXPECT_EQ(model->ledgerEntries().size(), entriesBefore + 2);
    // rfind() with position 0 can match only at the start, so this checks the beginning of the
    // banner.
    EXPECT_EQ(banner().rfind("Batch APFS CoW cloned 2 files", 0), 0u) << banner();
    EXPECT_TRUE(model->duplicateClusters().empty());
}

TEST_F(DuplicateFixture, NothingClonedShowsTheReasonAndRecordsNothing) {
    // An empty failure list means there was nothing left to clone; a failure without any clone
    // means the attempt itself failed. The two cases lead to different banners.
    const struct {
        std::vector<CoWDedupResult::Failure> failures;
        std::string batchBanner, oneBanner;
    } cases[] = {
        {{}, "All duplicate groups are already APFS cloned.", ""},
        {{{"/data/b.bin", "Operation not supported"}},
         "Batch CoW dedup failed: Operation not supported",
         "Clone dedup failed for /data/b.bin: Operation not supported"},
    };
    publish({threeCopies()});
    const std::size_t entries = model->ledgerEntries().size();
    for (const auto& row : cases) {
        // Clears the previous banner, so that an old message cannot satisfy the next check.
        model->dismissAlertBanner();
        // The lambda refers to the current row, which is still there when the engine runs because
        // the loop waits for the end of each run.
        cloneAll.answer = [&](int) { return CoWDedupBatchResult{CoWDedupResult{0, 0, row.failures}, {}, {}}; };
        model->deduplicateAllDuplicateClusters();
        ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
        EXPECT_EQ(banner(), row.batchBanner);

        model->dismissAlertBanner();
        cloneOne.answer = [&](int) { return CoWDedupResult{0, 0, row.failures}; };
        model->deduplicateClusterWithAPFSClone(model->duplicateClusters().front());
        ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
        EXPECT_EQ(banner(), row.oneBanner);
    }
    EXPECT_EQ(model->ledgerEntries().size(), entries);
    EXPECT_EQ(clusterIDs(), std::vector<std::string>{"aaa"});
}

TEST_F(DuplicateFixture, OneGroupWithAFailedMemberStaysListedWithItsCloneMarked) {
    publish({threeCopies(), twoCopies()});
    // The result gives only a count and the failures, not the cloned nodes. With a kept and c
    // failed, b must be the one that was cloned.
    cloneOne.answer = [](int) { return CoWDedupResult{1, 4096, {{"/data/c.bin", "Operation not permitted"}}}; };
    const std::size_t entries = model->ledgerEntries().size();
    model->deduplicateClusterWithAPFSClone(threeCopies());
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    EXPECT_EQ(banner(), "APFS CoW cloned 1 duplicate, reclaiming " + ByteFormat::string(4096) + " with zero broken paths.");
    ASSERT_EQ(model->ledgerEntries().size(), entries + 1);
    const auto recorded = std::find_if(model->ledgerEntries().begin(), model->ledgerEntries().end(),
                                       [](const OperationLedgerEntry& entry) { return entry.summary == "APFS CoW cloned 1 duplicate"; });
    ASSERT_NE(recorded, model->ledgerEntries().end());
    EXPECT_EQ(recorded->itemCount, 1);
    // Both redundant members are listed, including the one that failed, while the item count
    // covers only the clone that succeeded.
    EXPECT_EQ(recorded->affectedPaths, (std::vector<std::string>{"/data/b.bin", "/data/c.bin"}));
    // The mark carries the id read back from the disk, not the record's 0.
    EXPECT_EQ(tree->node(b).cloneID, 0xC10Eu);
    EXPECT_EQ(tree->node(c).cloneID, 0u);
    EXPECT_EQ(clusterIDs(), (std::vector<std::string>{"aaa", "ddd"}));
    // One of the two redundant copies now shares its storage, so 4096 of the 8192 wasted bytes
    // remain.
    EXPECT_EQ(model->duplicateClusters().front().wastedReclaimableBytes, 4096);

    // Without failures the group leaves the list.
    cloneOne.answer = [](int) { return CoWDedupResult{1, 8192, {}}; };
    model->deduplicateClusterWithAPFSClone(twoCopies());
    ASSERT_TRUE(waitUntil([&] { return !model->isDeduplicatingDuplicates(); }));
    EXPECT_EQ(clusterIDs(), std::vector<std::string>{"aaa"});
    // The marks of d and e go with their group, while the partly cloned group keeps all of its
    // marks, including the one on b.
    EXPECT_EQ(tree->duplicateNodeIDs(), (std::unordered_set<NodeID>{a, b, c}));
}

// Uses its own engine instead of the fixture's latch, because the latch ignores the stop token
// this test is about.
TEST(DuplicateFinderLifetime, ClosingTheModelStopsARunningSimilarSearch) {
    ModelEnvironment env;
    ScriptedScanner scanner;
    WorkspaceServices services = env.services(scanner.function());
    // Atomic because the engine's thread writes them and the test's thread reads them.
    std::atomic<bool> started = false, stopped = false;
    services.duplicateFinder.findSimilarMedia = [&](const FileTreeArena&, NodeID, const MediaSimilarityOptions&,
                                                    const std::optional<MediaSimilarityEngine::PathList>&,
                                                    const MediaSimilarityEngine::ProgressCallback&, std::stop_token stop) {
        started = true;
        // An engine that runs until it is told to stop (bounded, so a fault fails instead of hanging).
        for (int i = 0; i < 3000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Stays false if the loop ran through its 3000 turns of 10 ms, about 30 seconds, without a
        // stop request.
        stopped = stop.stop_requested();
        return std::vector<MediaSimilarityCluster>{};
    };
    auto model = env.makeModel(std::move(services));
    TreeBuilder builder("/data");
    builder.file(0, "a.jpg", 10);
    installTree(*model, scanner, builder.finish());
    model->runSimilarityScan(100);
    // The engine must be running before the model is closed, otherwise the test would not cover
    // stopping a search in progress.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    // Destroying the model has to request the stop and also wait for the engine to return. Without
    // the wait, the engine could still be writing to these local variables, and the check below
    // could read the flag too early.
    model.reset();
    EXPECT_TRUE(stopped);
}
