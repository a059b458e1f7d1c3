/*
 * Checks which cleanup tier safetyTier gives to nodes of trees built in memory; the nodes are not
 * created on disk. The fixture holds one tree rooted at /data and a protected-paths store inside
 * an isolated home, and its helpers append nodes and hand back their IDs. A test first builds
 * parents, then children, then asks for tiers against a fixed clock, so ages do not drift with the
 * real date. Where a rule depends on a path outside /data, the test builds a second tree and calls
 * safetyTier directly.
 */
#include <gtest/gtest.h>

#include "SafeOps/NodeSafetyTier.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

// In seconds, the same unit as the node times, so now - 45 * day is a time 45 days before the test
// clock.
constexpr std::int32_t day = 86400;
constexpr std::int32_t now = 1'760'000'000;

class NodeSafetyTierTest : public ::testing::Test {
protected:
    // The default age of 400 days keeps a node from counting as recent work unless a test gives it
    // a newer time. The directory flag is combined with the extra flags, so a caller passing
    // isDevArtifact still gets a directory.
    NodeID dir(NodeID parent, std::string_view name, NodeFlags extra = {}, std::int32_t time = now - 400 * day) {
        return tree.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory | extra,
                                       .modTime = time, .crTime = time, .linkCount = 1});
    }
    NodeID file(NodeID parent, std::string_view name, NodeFlags flags = {}, std::int32_t time = now - 400 * day) {
        return tree.appendNode(NewNode{.parentID = parent, .name = name, .flags = flags, .modTime = time, .crTime = time,
                                       .linkCount = 1});
    }
    // Uses the shared store at the time of the call, so a path added halfway through a test
    // affects the checks after it.
    CleanupSafetyTier tier(NodeID id) {
        return safetyTier(tree, id, store, std::chrono::system_clock::time_point(std::chrono::seconds(now)));
    }

    // Members are initialised in this order: the store's path comes from home, and root is
    // appended to tree, so neither pair can be swapped.
    test::IsolatedHome home;
    ProtectedPathsStore store{home.root() / "protected.json"};
    FileTreeArena tree{"/data", 64};
    // This node stands for /data itself, so a child named Sacred has the path /data/Sacred and not
    // /data/data/Sacred.
    NodeID root = tree.appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory});
};

} // namespace

TEST_F(NodeSafetyTierTest, DeveloperArtifactsDependOnRecentProjectWork) {
    const NodeID stale = dir(root, "stale-app");
    const NodeID staleModules = dir(stale, "node_modules", NodeFlags::isDevArtifact, now - 45 * day);
    // A package nested in node_modules has to get the same answer as node_modules, so that the two
    // do not disagree about one project.
    const NodeID stalePackage = dir(staleModules, "left-pad", NodeFlags::isDevArtifact, now - 45 * day);
    file(stale, "package.json", {}, now - 45 * day);

    const NodeID active = dir(root, "active-app");
    const NodeID activeModules = dir(active, "node_modules", NodeFlags::isDevArtifact, now - 45 * day);
    file(active, "package.json", {}, now - 45 * day);
    // The one file that differs from the stale project. It is 3 days old against 45 for the rest,
    // and that alone moves node_modules from devArtifact to aiAndReview. The test fixes no exact
    // cutoff between those two ages.
    file(active, "index.js", {}, now - 3 * day);

    const NodeID unsetTimes = dir(root, "unset-app");
    // Read as a date, 0 would be decades old and look stale. The expected aiAndReview shows that
    // an unset time is not taken as proof that the project is idle.
    const NodeID unsetModules = dir(unsetTimes, "node_modules", NodeFlags::isDevArtifact, 0);

    const NodeID derived = dir(root, "DerivedData");
    // Modified at the very moment of the check and still expected to be devArtifact: content of
    // DerivedData is not held back by recent changes as node_modules is.
    const NodeID derivedBuild = dir(derived, "App-abc", NodeFlags::isDevArtifact, now);

    EXPECT_EQ(tier(staleModules), CleanupSafetyTier::devArtifact);
    EXPECT_EQ(tier(stalePackage), CleanupSafetyTier::devArtifact);
    EXPECT_EQ(tier(activeModules), CleanupSafetyTier::aiAndReview);
    EXPECT_EQ(tier(unsetModules), CleanupSafetyTier::aiAndReview);
    EXPECT_EQ(tier(derivedBuild), CleanupSafetyTier::devArtifact);
}

TEST_F(NodeSafetyTierTest, PathAndFlagRulesInOrder) {
    const NodeID library = dir(root, "Library");
    const NodeID caches = dir(library, "Caches");
    const NodeID cachedFile = file(caches, "blob");
    // The same layout in lower case. The cache rule respects letter case, so this blob is userData
    // while the one under Library/Caches is safeCache.
    const NodeID lowerLibrary = dir(root, "library");
    const NodeID lowerCaches = dir(lowerLibrary, "caches");
    const NodeID lowerCachedFile = file(lowerCaches, "blob");
    // A Caches folder outside Library is a cache by its own name, but that does not extend to its
    // content: the file x inside stays userData.
    const NodeID looseCaches = dir(root, "Caches");
    const NodeID inLooseCaches = file(looseCaches, "x");
    const NodeID downloads = dir(root, "Downloads");
    const NodeID download = file(downloads, "setup.bin");
    const NodeID modulesInDownloads = dir(downloads, "node_modules", NodeFlags::isDevArtifact);
    // Carries no flag of its own and lies below Downloads. It still becomes devArtifact, so the
    // flagged ancestor outranks the rule that makes setup.bin logsAndTemp.
    const NodeID insideModules = file(modulesInDownloads, "index.js");
    const NodeID model = file(root, "model.bin", NodeFlags::isAICache);
    const NodeID mobileSync = dir(dir(root, "MobileSync"), "Backup");
    const NodeID backupFile = file(mobileSync, "Manifest.db");
    // The upper-case extension must still match as a log, unlike the folder names of the cache
    // rule.
    const NodeID logFile = file(root, "server.LOG");
    // A plain folder with a log-like name stays userData, since it may hold anything. The package
    // below has the same ending but is treated like a single file.
    const NodeID logFolder = dir(root, "old.log");
    const NodeID logPackage = dir(root, "x.log", NodeFlags::isPackage);
    const NodeID purgeable = file(root, "purgeable.bin", NodeFlags::isPurgeable);
    const NodeID plain = file(root, "notes.txt");

    struct Case {
        NodeID id;
        CleanupSafetyTier expected;
    };
    // The last row uses an ID that no node has. The answer must be the cautious userData and not a
    // failure.
    const Case cases[] = {
        {cachedFile, CleanupSafetyTier::safeCache},
        {caches, CleanupSafetyTier::safeCache},
        {lowerCachedFile, CleanupSafetyTier::userData},
        {looseCaches, CleanupSafetyTier::safeCache},
        {inLooseCaches, CleanupSafetyTier::userData},
        {download, CleanupSafetyTier::logsAndTemp},
        {insideModules, CleanupSafetyTier::devArtifact},
        {model, CleanupSafetyTier::aiAndReview},
        {backupFile, CleanupSafetyTier::aiAndReview},
        {logFile, CleanupSafetyTier::logsAndTemp},
        {logFolder, CleanupSafetyTier::userData},
        {logPackage, CleanupSafetyTier::logsAndTemp},
        {purgeable, CleanupSafetyTier::safeCache},
        {plain, CleanupSafetyTier::userData},
        {9999, CleanupSafetyTier::userData},
    };
    // The path is built only when an expectation fails, because GoogleTest evaluates the streamed
    // message just then.
    for (const auto& c : cases) EXPECT_EQ(tier(c.id), c.expected) << tree.fullPath(c.id);
}

TEST_F(NodeSafetyTierTest, ProtectionComesFirstAndTheUserCacheFolderIsACache) {
    // The fixture's tree starts at /data and cannot produce system paths, so this one starts at /
    // with an unnamed root and a usr folder below it.
    FileTreeArena system("/", 8);
    const NodeID systemRoot = system.appendNode(NewNode{.name = "", .flags = NodeFlags::isDirectory});
    const NodeID usr = system.appendNode(NewNode{.parentID = systemRoot, .name = "usr", .flags = NodeFlags::isDirectory});
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now));
    EXPECT_EQ(safetyTier(system, systemRoot, store, at), CleanupSafetyTier::systemProtected);
    EXPECT_EQ(safetyTier(system, usr, store, at), CleanupSafetyTier::systemProtected);

    const NodeID sacred = dir(root, "Sacred");
    // Without protection this would match the Library/Caches rule, and the model next to it the AI
    // cache rule. Both must give way once the parent folder is listed.
    const NodeID sacredCaches = dir(dir(sacred, "Library"), "Caches");
    const NodeID sacredModel = file(sacred, "model.gguf", NodeFlags::isAICache);
    ASSERT_TRUE(store.add("/data/sacred")); // listed in another letter case
    EXPECT_EQ(tier(sacredCaches), CleanupSafetyTier::sacredProtected);
    EXPECT_EQ(tier(sacredModel), CleanupSafetyTier::sacredProtected);

    // Rooted at the isolated home's cache folder. The path has no Library/Caches pair, so the file
    // is expected to be safeCache because of where that folder is.
    FileTreeArena homeTree(home.cacheHome(), 8);
    const NodeID cacheRoot = homeTree.appendNode(NewNode{.name = ".cache", .flags = NodeFlags::isDirectory});
    const NodeID thumbnails = homeTree.appendNode(NewNode{.parentID = cacheRoot, .name = "thumbnails"});
    EXPECT_EQ(safetyTier(homeTree, thumbnails, store, at), CleanupSafetyTier::safeCache);
}
