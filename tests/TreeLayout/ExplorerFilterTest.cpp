#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include <sys/xattr.h>

#include "TestSupport.h"
#include "TreeFixture.h"
#include "TreeLayout/ExplorerQueryEngine.h"

using namespace duvi;
using duvi::test::TestTree;
namespace Q = ExplorerQueryEngine;

namespace {

constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

// A small home-like tree with the names and flags the query terms look at.
struct FilterTree : TestTree {
    FilterTree() {
        photos = dir(0, "Photos");
        jpgBak = file(photos, "photo.JPG.bak", 100);
        img = file(photos, "IMG_0001.jpg", 2000);
        cafe = file(photos, "Cafe\u0301.png", 500); // decomposed, as some file systems store it
        strasse = file(photos, "Stra\u00DFe.txt", 300);
        downloadsTxt = file(0, "Downloads.txt", 100);
        app = dir(0, "Tool.app", NodeFlags::isPackage);
        appInside = file(app, "binary", 700);
        readme = file(0, "README", 50);
        bashrc = file(0, ".bashrc", 60, {.flags = NodeFlags::isHidden});
        const NodeID library = dir(0, "Library");
        const NodeID mobile = dir(library, "Mobile Documents");
        cloudCopy = file(mobile, "notes.pages", 40);
        evicted = file(mobile, "big.mov", 9000, {.flags = NodeFlags::isDataless});
        node(evicted).physicalSize = 0;
        removed = file(0, "gone.jpg", 10);
        finish();
        arena.removeNode(removed);
    }
    std::vector<std::string> names(const std::vector<NodeID>& ids) const {
        std::vector<std::string> out;
        for (const NodeID id : ids) out.push_back(arena.name(id));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> run(std::string_view query, const NodeLookups& lookups = {}, bool dirs = true,
                                 bool packages = false) const {
        return names(Q::filter(arena, 0, query, SizeMetric::physical, dirs, packages, std::nullopt, noLimit, {}, lookups));
    }
    NodeID photos, jpgBak, img, cafe, strasse, downloadsTxt, app, appInside, readme, bashrc, cloudCopy, evicted, removed;
};

using Names = std::vector<std::string>;

} // namespace

TEST(ExplorerFilter, EmptyQueryKindFilterAndLimit) {
    FilterTree t;
    const auto all = t.arena.collectDescendants(0, true, false);
    EXPECT_EQ(Q::filter(t.arena, 0, "", SizeMetric::physical, true, false, std::nullopt, noLimit), all);
    EXPECT_EQ(Q::filter(t.arena, 0, "is:bogus", SizeMetric::physical, true, false, std::nullopt, 3),
              std::vector<NodeID>(all.begin(), all.begin() + 3));
    EXPECT_EQ(t.names(Q::filter(t.arena, 0, "", SizeMetric::physical, true, false, t.arena.node(t.img).kindID, noLimit)),
              (Names{"IMG_0001.jpg"}));
    EXPECT_TRUE(Q::filter(t.arena, 0, "", SizeMetric::physical, true, false, std::nullopt, 0).empty());
    // The start node is never in the result; a bad or removed start has no candidates.
    EXPECT_EQ(t.names(Q::filter(t.arena, t.photos, "", SizeMetric::physical, true, false, std::nullopt, noLimit)),
              (Names{"Cafe\u0301.png", "IMG_0001.jpg", "Stra\u00DFe.txt", "photo.JPG.bak"}));
    EXPECT_TRUE(Q::filter(t.arena, t.removed, "", SizeMetric::physical, true, false, std::nullopt, noLimit).empty());
    EXPECT_TRUE(Q::filter(t.arena, 9999, "x", SizeMetric::physical, true, false, std::nullopt, noLimit).empty());
}

TEST(ExplorerFilter, NamesPathsAndRegularExpressions) {
    FilterTree t;
    const std::vector<std::pair<std::string, Names>> cases{
        {"/(/", {}},
        {"/jpg/", {"IMG_0001.jpg", "photo.JPG.bak"}},
        {"/^img_\\d+/", {"IMG_0001.jpg"}},
        {"JPG", {"IMG_0001.jpg", "photo.JPG.bak"}},
        {"photo jpg", {"photo.JPG.bak"}},
        // Lower-casing, not case folding: ß is not "ss".
        {"strasse", {}},
        {"STRASSE", {}},
        {"stra\u00DFe", {"Stra\u00DFe.txt"}},
        // Canonically equivalent forms match either way round.
        {"caf\u00E9", {"Cafe\u0301.png"}},
        {"/caf\u00E9/", {"Cafe\u0301.png"}},
        {"path:downloads", {"Downloads.txt"}},
        {"path:/data/photos/ img", {"IMG_0001.jpg"}},
        {"in:mobile", {"Mobile Documents", "big.mov", "notes.pages"}},
        {"kind:folder", {"Library", "Mobile Documents", "Photos"}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(t.run(query), expected) << "query: " << query;
}

TEST(ExplorerFilter, FlagsExtensionsSizesAndAges) {
    FilterTree t;
    t.node(t.readme).modTime = 0;
    t.node(t.readme).crTime = 0;
    t.arena.setDuplicateNodeIDs({t.img});
    const std::vector<std::pair<std::string, Names>> cases{
        {"is:file photo", {"photo.JPG.bak"}},
        {"is:file ext:app", {}},
        {"is:dir", {"Library", "Mobile Documents", "Photos", "Tool.app"}},
        {"is:package", {"Tool.app"}},
        {"ext:app", {"Tool.app"}},
        {"ext:jpg,PNG", {"Cafe\u0301.png", "IMG_0001.jpg"}},
        {"ext:tar.gz", {}},
        {"is:hidden", {".bashrc"}},
        {"is:duplicate", {"IMG_0001.jpg"}},
        {"is:cloudlocal", {"notes.pages"}},
        {"size:100..100", {"Downloads.txt", "photo.JPG.bak"}},
        {"size:>1k is:file", {"IMG_0001.jpg"}},
        {"readme age:<1d", {"README"}},
        {"readme age:1d", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(t.run(query), expected) << "query: " << query;
    EXPECT_EQ(t.run("binary"), Names{});
    EXPECT_EQ(t.run("binary", {}, true, true), Names{"binary"});
}

// The flat list leaves folders out, so a cache folder's flag is matched by the
// files inside it, however deep and from whatever start below it; a list
// with folders keeps matching the folder itself.
TEST(ExplorerFilter, WithoutFoldersCacheFlagsMatchTheFilesInsideFlaggedFolders) {
    TestTree t;
    const NodeID modules = t.dir(t.dir(0, "proj"), "node_modules", NodeFlags::isDevArtifact);
    const NodeID package = t.dir(modules, "pkg");
    t.file(package, "index.js", 10);
    t.file(t.dir(package, "lib"), "a.js", 20);
    const NodeID hub = t.dir(t.dir(0, ".cache"), "huggingface", NodeFlags::isAICache);
    t.file(hub, "model.bin", 30);
    t.file(0, "plain.txt", 40);
    t.finish();
    const auto run = [&](NodeID under, std::string_view query, bool dirs) {
        std::vector<std::string> names;
        for (const NodeID id : Q::filter(t.arena, under, query, SizeMetric::physical, dirs, false, std::nullopt, noLimit)) {
            names.push_back(t.arena.name(id));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        NodeID under;
        const char* query;
        bool dirs;
        Names expected;
    } cases[] = {
        {0, "is:dev", false, {"a.js", "index.js"}},
        {0, "is:ai", false, {"model.bin"}},
        {0, "is:dev index", false, {"index.js"}},
        {0, "is:dev is:ai", false, {}},
        {package, "is:dev", false, {"a.js", "index.js"}},
        {0, "is:dev", true, {"node_modules"}},
        {0, "is:ai", true, {"huggingface"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.under, c.query, c.dirs), c.expected) << c.query << (c.dirs ? " with folders" : "");
}

TEST(ExplorerFilter, TagsAndSafetyComeFromTheLookups) {
    FilterTree t;
    std::vector<std::string> askedPaths;
    NodeLookups lookups;
    lookups.finderTags = [&](const std::string& path) -> std::vector<std::string> {
        askedPaths.push_back(path);
        if (path == "/data/Photos/IMG_0001.jpg") return {"Blue", "Reddish"};
        if (path == "/data/README") return {"Green"};
        return {};
    };
    lookups.safetyTier = [&](const FileTreeArena&, NodeID id) {
        return id == t.bashrc ? CleanupSafetyTier::systemProtected : CleanupSafetyTier::userData;
    };
    EXPECT_EQ(t.run("tag:red", lookups), Names{"IMG_0001.jpg"});
    EXPECT_EQ(t.run("tag:RED size:<1k", lookups), Names{});
    EXPECT_EQ(t.run("safety:system", lookups), Names{".bashrc"});
    // Without a tag reader nothing is tagged; without a tier reader nothing has a tier.
    EXPECT_EQ(t.run("tag:red"), Names{});
    EXPECT_EQ(t.run("safety:user"), Names{});
    // Tags are read last, only for nodes that passed every other test.
    askedPaths.clear();
    t.run("readme tag:green", lookups);
    EXPECT_EQ(askedPaths, std::vector<std::string>{"/data/README"});
}

TEST(ExplorerFilter, ParallelResultEqualsTheSerialWalk) {
    for (const std::size_t fileCount : {std::size_t{7999}, std::size_t{8000}, std::size_t{20011}}) {
        TestTree t;
        // Files spread over a few folders, so path lookups cross chunk boundaries.
        std::vector<NodeID> folders;
        for (int f = 0; f < 7; ++f) folders.push_back(t.dir(0, "dir" + std::to_string(f)));
        for (std::size_t i = 0; i < fileCount; ++i) {
            const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".txt");
            t.file(folders[i % folders.size()], name, static_cast<std::int64_t>(i % 100));
        }
        t.finish();
        const std::uint16_t jpgKind = t.arena.node(t.arena.children(folders[0], false).front()).kindID;
        const auto candidates = t.arena.collectDescendants(0, false, false);
        ASSERT_EQ(candidates.size(), fileCount);

        for (const auto& [query, kind] : std::vector<std::pair<std::string, std::optional<std::uint16_t>>>{
                 {"path:dir size:>50", std::nullopt}, {"/f\\d*7/", jpgKind}, {"f1", jpgKind}}) {
            // The reference: every candidate tested in order on one thread.
            const ParsedExplorerQuery parsed = Q::parse(query);
            std::optional<NameRegex> regex;
            std::optional<NameRegex::Matcher> matcher;
            if (parsed.regexPattern) {
                regex = NameRegex::compile(*parsed.regexPattern);
                matcher.emplace(regex->matcher());
            }
            Q::ParentPathCache cache;
            std::vector<NodeID> serial;
            for (const NodeID id : candidates) {
                if (kind && t.arena.node(id).kindID != *kind) continue;
                if (Q::matches(id, t.arena, parsed, matcher ? &*matcher : nullptr, SizeMetric::physical, 2'000'000'000, cache, {})) {
                    serial.push_back(id);
                }
            }
            ASSERT_GT(serial.size(), 10u);
            // All of them, and a limit that runs out inside a middle chunk.
            for (const std::size_t limit : {noLimit, serial.size() / 2 + 1}) {
                const std::vector<NodeID> expected(serial.begin(), serial.begin() + std::min(limit, serial.size()));
                EXPECT_EQ(Q::filter(t.arena, 0, query, SizeMetric::physical, false, false, kind, limit, {}, {}), expected)
                    << fileCount << " candidates, query " << query << ", limit " << limit;
            }
        }
    }
}

TEST(ExplorerFilter, RunawayPatternCountsAsNoMatch) {
    TestTree t;
    const NodeID trap = t.file(0, std::string(40, 'a') + "!", 1);
    const NodeID plain = t.file(0, "aaa", 1);
    t.finish();
    // Catastrophic backtracking on the first name runs into the match limit.
    EXPECT_EQ(Q::filter(t.arena, 0, "/^(a+)+$/", SizeMetric::physical, true, false, std::nullopt, noLimit),
              std::vector<NodeID>{plain});
    EXPECT_NE(trap, plain);
}

TEST(ExplorerFilter, CancelledFilterStopsEarly) {
    FilterTree t;
    std::stop_source source;
    source.request_stop();
    EXPECT_TRUE(Q::filter(t.arena, 0, "jpg", SizeMetric::physical, true, false, std::nullopt, noLimit, source.get_token()).empty());
}

TEST(ExplorerFilter, WithARegularExpressionTheTokenIsReadBeforeEveryNode) {
    TestTree t;
    for (int i = 0; i < 500; ++i) t.file(0, "x" + std::to_string(i), 1);
    t.finish();
    // The tag lookup runs after the pattern has matched, so it counts the
    // nodes examined, and it stops the search part-way through.
    std::stop_source source;
    int examined = 0;
    NodeLookups lookups;
    lookups.finderTags = [&](const std::string&) {
        if (++examined == 10) source.request_stop();
        return std::vector<std::string>{};
    };
    EXPECT_TRUE(Q::filter(t.arena, 0, "/x/ tag:t", SizeMetric::physical, true, false, std::nullopt, noLimit,
                          source.get_token(), lookups)
                    .empty());
    EXPECT_EQ(examined, 10);
}

TEST(ExplorerFilter, AStoppedTokenAbandonsARegularExpressionMatchInProgress) {
    // Every start position before the "b" fails the first branch only after
    // exponential backtracking; the second branch then matches at the "b".
    const auto pattern = NameRegex::compile("(a|aa)+$|b");
    ASSERT_TRUE(pattern);
    const std::string slow = std::string(18, 'a') + "!b"; // some 50,000 steps: past the first progress call, inside the time limit
    EXPECT_TRUE(pattern->matcher().find(slow));
    std::stop_source running;
    EXPECT_TRUE(pattern->matcher(running.get_token()).find(slow));
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = pattern->matcher(stopped.get_token());
    EXPECT_FALSE(cancelled.find(slow));
    // A name that needs only a few steps is still decided.
    EXPECT_TRUE(cancelled.find("b"));
}

TEST(ExplorerFilter, CancelledRegularExpressionSearchReturnsPromptly) {
    // Serial and parallel walks: every name costs the matcher its whole time limit.
    for (const std::size_t count : {std::size_t{7999}, std::size_t{20000}}) {
        TestTree t;
        for (std::size_t i = 0; i < count; ++i) t.file(0, std::string(28, 'a') + std::to_string(i % 10) + "!", 1);
        t.finish();
        std::stop_source source;
        auto search = std::async(std::launch::async, [&] {
            return Q::filter(t.arena, 0, "/(a|aa)+$/", SizeMetric::physical, true, false, std::nullopt, noLimit,
                             source.get_token());
        });
        // Without the stop this search runs for tens of seconds.
        ASSERT_EQ(search.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << count;
        source.request_stop();
        // The stop takes effect within a millisecond; the bound is generous so
        // that a loaded machine or a sanitizer build does not fail it.
        ASSERT_EQ(search.wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << count << " candidates: still searching 2 s after the stop";
        EXPECT_TRUE(search.get().empty()) << count;
    }
}

TEST(ExplorerFilter, StandardLookupsReadTagsFromTheFileSystem) {
    test::TempDir dir;
    const std::string tagged = dir.writeFile("tagged.txt", "x");
    dir.writeFile("plain.txt", "y");
    const std::string tags = "Red,Work";
    if (::setxattr(tagged.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    FileTreeArena arena(dir.path(), 4);
    arena.appendNode(NewNode{.name = "root", .flags = NodeFlags::isDirectory});
    arena.appendNode(NewNode{.parentID = 0, .name = "tagged.txt", .logicalSize = 1, .physicalSize = 1, .linkCount = 1});
    arena.appendNode(NewNode{.parentID = 0, .name = "plain.txt", .logicalSize = 1, .physicalSize = 1, .linkCount = 1});
    arena.finalizeHierarchy();
    const auto found = ExplorerQueryEngine::filter(arena, 0, "tag:work", SizeMetric::physical, false, false, std::nullopt, 100);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(arena.name(found.front()), "tagged.txt");
}
