/*
 * Checks the order and the grouping of file nodes on small trees built in memory. G::sort returns
 * the given ids in order, G::groupLabel names the group of one node, and G::group returns sections
 * that hold their ids, a byte total and a count. The trees are filled through TestTree without
 * calling finish(), so no sizes are rolled up and a folder has the size a test writes into its
 * node. Both sort and group also take a stop token, and the labels take the present time as an
 * argument.
 */
#include <gtest/gtest.h>

#include "TreeFixture.h"
#include "TreeLayout/ExplorerGroupingAndSorting.h"

using namespace duvi;
using duvi::test::TestTree;
namespace G = ExplorerGroupingAndSorting;

namespace {

// Keeps the order of the ids, so a failed comparison prints readable names instead of numbers.
std::vector<std::string> namesOf(const FileTreeArena& arena, const std::vector<NodeID>& ids) {
    std::vector<std::string> out;
    for (const NodeID id : ids) out.push_back(arena.name(id));
    return out;
}

using Names = std::vector<std::string>;

} // namespace

// Digits compare by value, so file2 comes before file10, and case is ignored, so file9 and File9
// tie. Both directions leave the tie in input order, which means descending is not simply the
// ascending list reversed.
TEST(ExplorerSort, NamesInFileBrowserOrderAndTiesKeepInputOrder) {
    TestTree t;
    const std::vector<NodeID> ids{t.file(0, "file10", 1), t.file(0, "Banana", 1), t.file(0, "file9", 1),
                                  t.file(0, "apple", 1),  t.file(0, "File9", 1),  t.file(0, "file2", 1)};
    EXPECT_EQ(namesOf(t.arena, G::sort(ids, t.arena, ExplorerSortKey::name, true, false)),
              (Names{"apple", "Banana", "file2", "file9", "File9", "file10"}));
    EXPECT_EQ(namesOf(t.arena, G::sort(ids, t.arena, ExplorerSortKey::name, false, false)),
              (Names{"file10", "file9", "File9", "file2", "Banana", "apple"}));
}

TEST(ExplorerSort, KeysDirectionsAndFoldersFirst) {
    TestTree t;
    // x and y tie at 5 bytes, so their order in the size results can come from the input alone.
    const NodeID x = t.file(0, "x", 5), y = t.file(0, "y", 5), z = t.file(0, "z", 3);
    EXPECT_EQ(G::sort({x, y, z}, t.arena, ExplorerSortKey::physicalSize, false, false), (std::vector<NodeID>{x, y, z}));
    EXPECT_EQ(G::sort({x, y, z}, t.arena, ExplorerSortKey::physicalSize, true, false), (std::vector<NodeID>{z, x, y}));
    EXPECT_TRUE(G::sort({}, t.arena, ExplorerSortKey::name, true, false).empty());
    EXPECT_EQ(G::sort({y}, t.arena, ExplorerSortKey::name, true, false), std::vector<NodeID>{y});
    std::stop_source stop;
    stop.request_stop();
    // A stopped sort returns nothing instead of a partly ordered list. A caller that can stop it
    // must check its token before taking an empty result for an empty folder.
    EXPECT_TRUE(G::sort({z, y, x}, t.arena, ExplorerSortKey::name, true, false, stop.get_token()).empty());

    const NodeID folder = t.dir(0, "folder");
    // One byte against x's five: by size alone the descending sort would put the folder last.
    t.node(folder).physicalSize = 1;
    EXPECT_EQ(G::sort({x, folder}, t.arena, ExplorerSortKey::physicalSize, false, true), (std::vector<NodeID>{folder, x}));
    // Turning the direction round must not move folders to the end.
    EXPECT_EQ(G::sort({x, folder}, t.arena, ExplorerSortKey::physicalSize, true, true), (std::vector<NodeID>{folder, x}));

    // Slack counts 0 for folders, sparse and dataless files and negative slack.
    const NodeID sparse = t.file(0, "sparse", 0, {.flags = NodeFlags::isSparse, .logicalSize = 10, .physicalSize = 9000});
    // The size argument is 0 because the fixture fills in just the sizes left at zero, so the 10
    // and 9000 given here stay. Plain subtraction would give 8990 bytes of slack.
    const NodeID dataless = t.file(0, "dataless", 0, {.flags = NodeFlags::isDataless, .logicalSize = 10, .physicalSize = 9000});
    // Allocated size below the logical one: 10 - 9000 gives -8990, which counts as 0.
    const NodeID shrunk = t.file(0, "shrunk", 0, {.logicalSize = 9000, .physicalSize = 10});
    // The one file with slack that counts, 20 - 10 = 10 bytes. It leads the result, and the other
    // four tie at zero in input order.
    const NodeID slack = t.file(0, "slack", 0, {.logicalSize = 10, .physicalSize = 20});
    // Large enough to lead the list if a folder's own size counted as slack.
    t.node(folder).physicalSize = 9000;
    EXPECT_EQ(G::sort({slack, folder, sparse, dataless, shrunk}, t.arena, ExplorerSortKey::slackWaste, false, false),
              (std::vector<NodeID>{slack, folder, sparse, dataless, shrunk}));

    // Item count: an empty folder counts 0, any file 1.
    EXPECT_EQ(G::sort({x, folder}, t.arena, ExplorerSortKey::fileCount, true, false), (std::vector<NodeID>{folder, x}));

    // Staleness is 0 for de-duplicated hard links, undated and empty files.
    const NodeID old = t.file(0, "old", 100, {.modTime = 1'000'000});
    const NodeID deduped = t.file(0, "deduped", 100, {.flags = NodeFlags::isDedupedHardlink, .modTime = 1'000'000});
    const NodeID undated = t.file(0, "undated", 100);
    const NodeID empty = t.file(0, "empty", 0, {.modTime = 1'000'000});
    // old stands last in the input, so only a score above zero can bring it to the front.
    EXPECT_EQ(G::sort({deduped, undated, empty, old}, t.arena, ExplorerSortKey::stalenessScore, false, false),
              (std::vector<NodeID>{old, deduped, undated, empty}));
}

TEST(ExplorerSort, TitlesRoundTrip) {
    // Going out to the raw value and back must give the same key, so no two keys may share a
    // title.
    for (const auto key : allExplorerSortKeys) EXPECT_EQ(explorerSortKeyFromRawValue(rawValue(key)), key);
    for (const auto g : allExplorerGroupBys) EXPECT_EQ(explorerGroupByFromRawValue(rawValue(g)), g);
    EXPECT_EQ(rawValue(ExplorerSortKey::growthDelta), "Growth \u0394");
    // The lookup takes the exact title, not the enumerator's name, and a trailing space is enough
    // to miss.
    EXPECT_FALSE(explorerSortKeyFromRawValue("name"));
    EXPECT_FALSE(explorerGroupByFromRawValue("None "));
}

TEST(ExplorerGroup, Labels) {
    TestTree t;
    const std::int32_t now = 1'700'000'000;
    // Truncates to whole seconds. ago(1.0) gives 1699913600, exactly 86400 seconds before now,
    // which places a case right on a tier's limit.
    const auto ago = [&](double days) { return static_cast<std::int32_t>(now - days * 86400); };
    const NodeID docs = t.dir(0, "Docs");
    const NodeID deep = t.dir(t.dir(docs, "a"), "b");
    const NodeID app = t.dir(0, "Tool.app", NodeFlags::isPackage);
    const NodeLookups lookups{
        .finderTags = [](const std::string& path) -> std::vector<std::string> {
            // Tags are found by full path, and the first one in the list becomes the label.
            if (path == "/data/Docs/Photo.JPG") return {"Blue", "Red"};
            return {};
        },
        .safetyTier = [deep](const FileTreeArena&, NodeID id) {
            // One folder gets a tier of its own, so a label that ignored the node id would show
            // up.
            return id == deep ? CleanupSafetyTier::safeCache : CleanupSafetyTier::userData;
        }};
    struct Case {
        NodeID id;
        ExplorerGroupBy by;
        std::string label;
    };
    // Size tiers include their lower limit: 999,999 bytes is Tiny and 1,000,000 is Small. Age
    // tiers include their upper limit: exactly 7 days is still This Week and 365 days is not yet
    // Cold. The newer of the two times counts, so a file modified 400 days ago but created 20 days
    // ago falls in This Month, and files without a time or with one in the future count as Today.
    // With several flags set, hard link wins over sparse and purgeable over shared clone.
    const std::vector<Case> cases{
        {docs, ExplorerGroupBy::fileExtension, "(Folders)"},
        {app, ExplorerGroupBy::fileExtension, ".app"},
        {t.file(docs, "README", 1), ExplorerGroupBy::fileExtension, "(No Extension)"},
        {t.file(docs, ".bashrc", 1), ExplorerGroupBy::fileExtension, "(No Extension)"},
        {t.file(docs, "archive.tar.gz", 1), ExplorerGroupBy::fileExtension, ".gz"},
        {t.file(docs, "Photo.JPG", 1), ExplorerGroupBy::fileExtension, ".jpg"},
        {t.file(docs, "Photo.JPG", 1), ExplorerGroupBy::finderTag, "Blue"},
        {docs, ExplorerGroupBy::finderTag, "(Untagged)"},
        {t.file(docs, "Photo.JPG", 1), ExplorerGroupBy::fileKind, "Image (.jpg)"},
        {t.file(0, "s1", 999'999), ExplorerGroupBy::sizeTier, "Tiny (< 1 MB)"},
        {t.file(0, "s2", 1'000'000), ExplorerGroupBy::sizeTier, "Small (1 \u2013 10 MB)"},
        {t.file(0, "s3", 99'999'999), ExplorerGroupBy::sizeTier, "Medium (10 \u2013 100 MB)"},
        {t.file(0, "s4", 100'000'000), ExplorerGroupBy::sizeTier, "Large (100 MB \u2013 1 GB)"},
        {t.file(0, "s5", 9'999'999'999), ExplorerGroupBy::sizeTier, "Very Large (1 \u2013 10 GB)"},
        {t.file(0, "s6", 10'000'000'000), ExplorerGroupBy::sizeTier, "Huge (\u2265 10 GB)"},
        {t.file(0, "a1", 1, {.modTime = ago(1.0)}), ExplorerGroupBy::ageTier, "Today (\u2264 24h)"},
        {t.file(0, "a2", 1, {.modTime = ago(7.0)}), ExplorerGroupBy::ageTier, "This Week (1 \u2013 7d)"},
        {t.file(0, "a3", 1, {.modTime = ago(400), .crTime = ago(20)}), ExplorerGroupBy::ageTier, "This Month (7 \u2013 30d)"},
        {t.file(0, "a4", 1, {.crTime = ago(31)}), ExplorerGroupBy::ageTier, "1 \u2013 6 Months"},
        {t.file(0, "a5", 1, {.modTime = ago(365.0)}), ExplorerGroupBy::ageTier, "6 \u2013 12 Months"},
        {t.file(0, "a6", 1, {.modTime = ago(366)}), ExplorerGroupBy::ageTier, "Cold (> 1 Year)"},
        {t.file(0, "a7", 1), ExplorerGroupBy::ageTier, "Today (\u2264 24h)"},
        {t.file(0, "a8", 1, {.modTime = now + 5000}), ExplorerGroupBy::ageTier, "Today (\u2264 24h)"},
        {t.file(0, "f1", 1, {.flags = NodeFlags::isHardlinked | NodeFlags::isSparse}), ExplorerGroupBy::apfsStatus, "Hardlinked"},
        {t.file(0, "f2", 1, {.flags = NodeFlags::isPurgeable | NodeFlags::isSharedClone}), ExplorerGroupBy::apfsStatus, "APFS Purgeable"},
        {t.file(0, "f3", 1), ExplorerGroupBy::apfsStatus, "Standard Resident"},
        {t.file(0, "u", 1, {.uid = 501}), ExplorerGroupBy::owner, "UID 501"},
        {t.file(deep, "x", 1), ExplorerGroupBy::topFolder, "Docs"},
        {docs, ExplorerGroupBy::topFolder, "Docs"},
        {0, ExplorerGroupBy::topFolder, "data"},
        {deep, ExplorerGroupBy::leakCategory, "Safe Cache"},
        {docs, ExplorerGroupBy::leakCategory, "User Data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G::groupLabel(c.id, t.arena, c.by, SizeMetric::physical, now, lookups), c.label)
            << t.arena.name(c.id) << " by " << rawValue(c.by);
    }
}

TEST(ExplorerGroup, SectionsTotalsAndOrder) {
    TestTree t;
    const NodeID small1 = t.file(0, "b.txt", 10), big = t.file(0, "a.jpg", 500), small2 = t.file(0, "a.txt", 30),
                 img2 = t.file(0, "c.jpg", 100);
    const std::vector<NodeID> ids{small1, big, small2, img2};

    const auto none = G::group(ids, t.arena, ExplorerGroupBy::none, SizeMetric::physical, ExplorerSortKey::name, true, false);
    ASSERT_EQ(none.size(), 1u);
    // By name the order is a.jpg, a.txt, b.txt, c.jpg, and the total is 500 + 30 + 10 + 100 = 640.
    EXPECT_EQ(none[0], (ExplorerGroupSection{"all", "All Items", {big, small2, small1, img2}, 640, 4}));
    // Without grouping there is one section even for no ids, with zero totals; grouping by
    // extension then gives no section at all.
    EXPECT_EQ(G::group({}, t.arena, ExplorerGroupBy::none, SizeMetric::physical, ExplorerSortKey::name, true, false),
              (std::vector<ExplorerGroupSection>{{"all", "All Items", {}, 0, 0}}));
    EXPECT_TRUE(G::group({}, t.arena, ExplorerGroupBy::fileExtension, SizeMetric::physical, ExplorerSortKey::name, true, false).empty());

    // Largest total first; each section in the sort key's order.
    const auto byExt = G::group(ids, t.arena, ExplorerGroupBy::fileExtension, SizeMetric::physical, ExplorerSortKey::physicalSize,
                                true, false);
    // The ascending flag orders the items inside a section, 100 before 500, but not the sections:
    // 600 bytes still come before 40.
    EXPECT_EQ(byExt, (std::vector<ExplorerGroupSection>{{".jpg", ".jpg", {img2, big}, 600, 2}, {".txt", ".txt", {small1, small2}, 40, 2}}));
    // Already sorted input keeps its order, and unsorted input grouped with
    // sorting gives what sorting first and grouping as already sorted gives.
    const auto presorted = G::group(ids, t.arena, ExplorerGroupBy::fileExtension, SizeMetric::physical, ExplorerSortKey::name,
                                    false, true);
    // A descending name sort would put c.jpg first, so the order here shows that the input was
    // taken as it stood.
    EXPECT_EQ(presorted[0].nodeIDs, (std::vector<NodeID>{big, img2}));
    const auto sorted = G::sort(ids, t.arena, ExplorerSortKey::name, false, false);
    // The second call passes the opposite direction, which has no effect because its input is
    // declared sorted.
    EXPECT_EQ(G::group(ids, t.arena, ExplorerGroupBy::fileExtension, SizeMetric::logical, ExplorerSortKey::name, false, false),
              G::group(sorted, t.arena, ExplorerGroupBy::fileExtension, SizeMetric::logical, ExplorerSortKey::name, true, true));

    std::stop_source stop;
    stop.request_stop();
    // The same ids would otherwise give at least one section, so the empty result comes from the
    // stop.
    EXPECT_TRUE(G::group(ids, t.arena, ExplorerGroupBy::owner, SizeMetric::physical, ExplorerSortKey::name, true, false,
                         stop.get_token()).empty());
}
