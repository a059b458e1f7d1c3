/*
 * Tests the search for large items left untouched for a long time, and the summary that sorts
 * reclaimable bytes into buckets. Most search tests build a tree in memory, call finalize() once
 * the nodes are in place, and then query it with a start node, a minimum size, a minimum age in
 * days and a result limit. One test instead scans real files on disk, because it needs a genuine
 * hard link, and follows the same bytes from the tree through giants and findings to the summary.
 * The summary tests need no tree and pass in hand-made findings and giants.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stop_token>
#include <unistd.h>
#include <unordered_set>

#include "Audit/LeakDetectors.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "AuditTrees.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::test;

namespace {

// Keeps the order of the results, so comparing against a list checks the ranking as well as the
// selection.
std::vector<std::string> names(const std::vector<ColdGiantItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

// The rebuildable flag defaults to false, so a test has to opt in before a finding can count among
// the caches that depend on it.
HygieneFinding finding(HygieneCategory category, std::string path, std::int64_t bytes, bool safe = false) {
    HygieneFinding f;
    f.category = category;
    f.fullPath = std::move(path);
    f.reclaimableBytes = bytes;
    f.isSafeRebuildable = safe;
    return f;
}

// Sets just the path and the freed bytes, which is enough for the summary: it matches giants to
// findings by path and adds up their bytes.
ColdGiantItem giant(std::string path, std::int64_t bytes) {
    ColdGiantItem g;
    g.fullPath = std::move(path);
    g.reclaimableBytes = bytes;
    return g;
}

} // namespace

// MARK: Cold giants

TEST(ColdGiants, RanksLargeItemsUntouchedForLong) {
    // With limits of 20,971,520 bytes and 90 days, each file probes one edge: recent.mov is a day
    // too young, small.mov is one byte too small despite its 400 days, and older-smaller.mov sits
    // exactly on the size limit and must be kept.
    MemoryTree t;
    const NodeID folder = t.path("media");
    const NodeID old = t.file(folder, "old.mov", 31'457'280, daysAgo(100));
    t.file(folder, "recent.mov", 31'457'280, daysAgo(89));
    t.file(folder, "small.mov", 20'971'519, daysAgo(400));
    t.file(folder, "older-smaller.mov", 20'971'520, daysAgo(150));
    // Modified long ago but copied here lately.
    NewNode copied{.parentID = folder, .name = "copied.mov", .logicalSize = 40 * MiB, .physicalSize = 40 * MiB,
                   .modTime = daysAgo(100), .crTime = daysAgo(10), .linkCount = 1};
    t.arena.appendNode(copied);
    // A large, old ordinary folder is walked, never reported itself.
    const NodeID archive = t.dir(0, "archive", {}, daysAgo(500));
    t.file(archive, "tiny", 10, daysAgo(500));
    t.finalize();
    // The folder holds a single 10-byte file, so its size is forced far above the limit. Its
    // absence from the results then comes from being an ordinary folder, not from being small.
    t.arena.node(archive).physicalSize = 900 * MiB;

    const auto items = LeakDetectors::findColdGiants(t.arena, 0, 20'971'520, 90, 100);
    ASSERT_EQ(names(items), (std::vector<std::string>{"old.mov", "older-smaller.mov"}));
    EXPECT_EQ(items[0].nodeID, old);
    EXPECT_EQ(items[0].fullPath, "/data/media/old.mov");
    EXPECT_FALSE(items[0].isDirectory);
    EXPECT_EQ(items[0].reclaimableBytes, 31'457'280);
    EXPECT_NEAR(items[0].daysUntouched, 100.0, 0.001);
    // The expected score is bytes times days to the power 0.75: 31,457,280 × 100^0.75 (about
    // 31.623) gives roughly 994.8 million. By the same formula older-smaller.mov gets about 899
    // million, so it ranks second although it is older. The tolerance absorbs the few seconds that
    // may pass while the test runs.
    EXPECT_NEAR(items[0].stalenessScore, 994'766'538, 500);

    EXPECT_EQ(LeakDetectors::findColdGiants(t.arena, 0, 20'971'520, 90, 1).size(), 1u);
    EXPECT_TRUE(LeakDetectors::findColdGiants(t.arena, 0, 20'971'520, 90, 0).empty());
}

TEST(ColdGiants, PackagesAreItemsUnlessTheWalkStartsInOne) {
    MemoryTree t;
    const NodeID bundle = t.dir(0, "Big.app", NodeFlags::isPackage, daysAgo(200));
    t.file(t.dir(bundle, "Contents", {}, daysAgo(200)), "payload", 50 * MiB, daysAgo(200));
    const NodeID file = t.file(0, "loose", 50 * MiB, daysAgo(200));
    t.finalize();

    // The payload inside the package is missing from this list, so its 50 MiB are reported once,
    // through the package.
    const auto items = LeakDetectors::findColdGiants(t.arena, 0, MiB, 90, 10);
    ASSERT_EQ(names(items), (std::vector<std::string>{"Big.app", "loose"}));
    EXPECT_TRUE(items[0].isDirectory);
    EXPECT_EQ(items[0].reclaimableBytes, 50 * MiB);

    EXPECT_EQ(names(LeakDetectors::findColdGiants(t.arena, bundle, MiB, 90, 10)), std::vector<std::string>{"payload"});
    // A start node that is a file, an unknown ID or a removed node gives an empty result rather
    // than an error. Size and age limits of 0 make sure that no filter is what empties the list.
    EXPECT_TRUE(LeakDetectors::findColdGiants(t.arena, file, 0, 0, 10).empty());
    EXPECT_TRUE(LeakDetectors::findColdGiants(t.arena, 123'456, 0, 0, 10).empty());
    t.arena.removeNode(bundle);
    EXPECT_TRUE(LeakDetectors::findColdGiants(t.arena, bundle, 0, 0, 10).empty());
}

TEST(ColdGiants, UnknownTimesAndDeduplicatedLinksScoreZero) {
    MemoryTree t;
    t.file(0, "undated", 10 * MiB, 0);
    t.file(0, "future", 10 * MiB, INT32_MAX - 10);
    const NodeID a = t.dir(0, "a");
    const NodeID b = t.dir(0, "b");
    // Two entries share file ID 77 and a link count of 2, so they are one file on disk and its
    // bytes may be counted just once.
    for (NodeID parent : {a, b}) {
        t.arena.appendNode(NewNode{.parentID = parent, .name = "linked", .logicalSize = 10 * MiB, .physicalSize = 10 * MiB,
                                   .fileID = 77, .modTime = daysAgo(300), .crTime = daysAgo(300), .linkCount = 2});
    }
    t.finalize();

    // A minimum age of one day drops the undated and future files, whose age counts as 0 days, and
    // only one of the two links is listed.
    EXPECT_EQ(names(LeakDetectors::findColdGiants(t.arena, 0, MiB, 1, 10)), std::vector<std::string>{"linked"});
    // With both limits at 0 all four files appear, including the link that carries no bytes. The
    // test doesn't depend on which of the two links that is.
    const auto all = LeakDetectors::findColdGiants(t.arena, 0, 0, 0, 10);
    ASSERT_EQ(all.size(), 4u);
    const auto deduped = std::count_if(all.begin(), all.end(), [](const ColdGiantItem& i) {
        return i.name == "linked" && i.reclaimableBytes == 0 && i.stalenessScore == 0;
    });
    EXPECT_EQ(deduped, 1);
    for (const auto& i : all) {
        if (i.name == "undated" || i.name == "future") {
            EXPECT_EQ(i.daysUntouched, 0);
            EXPECT_EQ(i.stalenessScore, 0);
        }
    }
}

// A file whose other link lies outside the scanned folder takes its size but
// frees nothing when trashed: the cold giant, its hygiene finding, the tree
// (the treemap's "Reclaim" figure) and the summary card agree on that.
TEST(ColdGiants, AFileWhoseOtherLinkRemainsFreesNothing) {
    TempDir dir;
    const std::string linked = dir.writeFileOfSize("scan/.npm/linked.bin", 6 * MiB);
    dir.writeFileOfSize("scan/own.bin", 6 * MiB);
    // The second link must exist before the scan and lie outside the scanned folder, so that the
    // scan meets one of the file's two links.
    ASSERT_EQ(::link(linked.c_str(), (dir / "outside.bin").c_str()), 0);
    const auto tree = BulkDuviScanner().scan(dir / "scan", BulkDuviScanner::Options{});
    ASSERT_TRUE(tree);

    // The files were created moments ago, so the minimum age has to be 0 for them to qualify.
    const auto giants = LeakDetectors::findColdGiants(*tree, FileTreeArena::rootID, 5 * MiB, 0, 10);
    ASSERT_EQ(giants.size(), 2u);
    for (const ColdGiantItem& giant : giants) {
        SCOPED_TRACE(giant.fullPath);
        const FileNode& node = tree->node(giant.nodeID);
        // Allocated size can exceed the 6 MiB written, because file systems allocate in blocks,
        // hence a lower bound instead of equality.
        EXPECT_GE(giant.sizeBytes, static_cast<std::int64_t>(6 * MiB));
        EXPECT_EQ(giant.sizeBytes, node.physicalSize);
        EXPECT_EQ(giant.reclaimableBytes, node.reclaimableSize);
        EXPECT_EQ(giant.reclaimableBytes, giant.fullPath == linked ? 0 : giant.sizeBytes);
    }
    const auto findings = LeakDetectors::scanHygieneOpportunities(*tree, FileTreeArena::rootID, 5 * MiB,
                                                                  std::chrono::system_clock::now(),
                                                                  std::unordered_set<std::string>{});
    // The finding is still reported although trashing it would free 0 bytes.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].fullPath, dir / "scan/.npm");
    EXPECT_EQ(findings[0].reclaimableBytes, 0);

    // Without a finding covering it, the card counts what trashing frees.
    const std::vector<ColdGiantItem> linkedOnly{giants[0].fullPath == linked ? giants[0] : giants[1]};
    const auto summary = LeakDetectors::computeSafeReclaimSummary({}, 0, 0, 0, 0, linkedOnly, 0, 0);
    EXPECT_EQ(summary.aiAndColdGiantsBytes, 0);
    EXPECT_EQ(summary.aiAndColdGiantsCount, 1);
}

TEST(ColdGiants, CancelledWalkReturnsNothing) {
    MemoryTree t;
    const NodeID folder = t.dir(0, "many");
    for (int i = 0; i < 5000; ++i) t.file(folder, "f" + std::to_string(i), MiB, daysAgo(200));
    t.finalize();
    std::stop_source stop;
    stop.request_stop();
    // The same tree yields a full list of 10 without a token, so the empty result below can only
    // come from the stop request.
    EXPECT_EQ(LeakDetectors::findColdGiants(t.arena, 0, 0, 90, 10).size(), 10u);
    EXPECT_TRUE(LeakDetectors::findColdGiants(t.arena, 0, 0, 90, 10, stop.get_token()).empty());
}

// MARK: Safe-reclaim summary

TEST(SafeReclaimSummary, SortsFindingsIntoBuckets) {
    struct Case {
        HygieneCategory category;
        bool safe;
        int bucket;  // 0 safe caches, 1 installers, 2 AI and cold giants, -1 none
    };
    // Several categories appear with the flag both on and off because it decides the bucket: a
    // render cache moves from 0 to 2 without it, while a build artifact drops out of the summary
    // altogether.
    const std::vector<Case> cases{
        {HygieneCategory::oldInstallers, false, 1},          {HygieneCategory::creativeRenderCaches, true, 0},
        {HygieneCategory::creativeRenderCaches, false, 2},   {HygieneCategory::deviceBackups, false, 2},
        {HygieneCategory::aiModelsAndCaches, false, 2},      {HygieneCategory::containersAndVMs, false, 2},
        {HygieneCategory::devBuildArtifact, true, 0},        {HygieneCategory::devBuildArtifact, false, -1},
        {HygieneCategory::xcodeAndSimulators, true, 0},      {HygieneCategory::appCache, true, 0},
        {HygieneCategory::browserAndMessagingMedia, true, 0}, {HygieneCategory::browserAndMessagingMedia, false, 2},
        {HygieneCategory::systemAndAppLogs, true, 0},        {HygieneCategory::orphanAppResidual, false, 2},
        {HygieneCategory::smallFileStorm, false, -1},        {HygieneCategory::brokenOrEmptyItems, true, 0},
        {HygieneCategory::brokenOrEmptyItems, false, -1},  // an empty folder frees nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.category)) + (c.safe ? " safe" : ""));
        const auto s = LeakDetectors::computeSafeReclaimSummary({finding(c.category, "/x", 100, c.safe)}, 0, 0, 0, 0, {}, 0, 0);
        SafeReclaimSummary expected;
        if (c.bucket == 0) expected.safeCachesBytes = 100, expected.safeCachesCount = 1;
        if (c.bucket == 1) expected.oldInstallersBytes = 100, expected.oldInstallersCount = 1;
        if (c.bucket == 2) expected.aiAndColdGiantsBytes = 100, expected.aiAndColdGiantsCount = 1;
        // Comparing the whole summary also catches bytes that land in a second bucket; for -1
        // every field must keep its default.
        EXPECT_EQ(s, expected);
    }
}

TEST(SafeReclaimSummary, CountsOnlyColdGiantsNoFindingCovers) {
    const std::vector<HygieneFinding> findings{
        finding(HygieneCategory::appCache, "/a/b", 10, true),
        finding(HygieneCategory::smallFileStorm, "/storm", 20),
        finding(HygieneCategory::devBuildArtifact, "/proj/node_modules", 30, false),
        finding(HygieneCategory::smallFileStorm, "/q-x", 1),
        finding(HygieneCategory::smallFileStorm, "/r-x", 1),
        finding(HygieneCategory::smallFileStorm, "/r/z", 1),
    };
    // Covered giants weigh 1000 bytes each, so wrongly counting one would stand out against the
    // expected 5 + 7 + 3 = 15. The "-" in "/r-x" sorts before "/", which puts that path between
    // "/r" and "/r/z": looking only at the next sorted path after "/r" would miss the finding
    // inside it.
    const std::vector<ColdGiantItem> giants{
        giant("/a/b", 1000),                    // the finding itself
        giant("/a/b/c.bin", 1000),              // inside it
        giant("/a", 1000),                      // contains it
        giant("/storm/x", 1000),                // uncounted findings still cover
        giant("/proj/node_modules/y", 1000),
        giant("/a/bc", 5),                      // a name that merely starts alike
        giant("/elsewhere", 7),
        giant("/q", 3),                         // only a sibling that sorts after it
        giant("/r", 1000),                      // holds a finding past such a sibling
    };
    const auto s = LeakDetectors::computeSafeReclaimSummary(findings, 300, 2, 400, 3, giants, 50, 4);
    // The unflagged build artifact's 30 bytes are left out here, yet that finding still covers the
    // giant beneath it.
    EXPECT_EQ(s.safeCachesBytes, 10);
    EXPECT_EQ(s.aiAndColdGiantsBytes, 15);
    EXPECT_EQ(s.aiAndColdGiantsCount, 3);
    // Duplicates and cloud items arrive as separate totals and share one bucket: 300 + 400 bytes
    // and 2 + 3 items.
    EXPECT_EQ(s.duplicatesAndCloudBytes, 700);
    EXPECT_EQ(s.duplicatesAndCloudCount, 5);
    EXPECT_EQ(s.trashBytes, 50);
    EXPECT_EQ(s.trashItemCount, 4);
    EXPECT_EQ(s.totalHighlightBytes(), 10 + 15 + 700 + 50);

    SafeReclaimSummary empty = LeakDetectors::computeSafeReclaimSummary({}, 0, 0, 0, 0, {}, 9, 1);
    EXPECT_EQ(empty, (SafeReclaimSummary{.trashBytes = 9, .trashItemCount = 1}));
    // Byte totals wrap around instead of overflowing.
    empty.safeCachesBytes = INT64_MAX;
    // The trash still holds 9 bytes: adding the first to INT64_MAX wraps to INT64_MIN, and the
    // other 8 follow.
    EXPECT_EQ(empty.totalHighlightBytes(), INT64_MIN + 8);
}
