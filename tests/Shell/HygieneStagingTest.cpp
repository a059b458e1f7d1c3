// Staging groups of hygiene findings in the cleanup basket: which findings
// each operation takes, the texts when none qualifies, and findings whose
// node ids no longer name their items.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

using Operation = void (WorkspaceViewModel::*)();

// The detector stub turns one row into one finding. The path must also exist in `findingsTree()`,
// because the finding's node id is looked up there by path.
struct FindingSpec {
    const char* path;
    HygieneCategory category;
    // Copied to `isSafeRebuildable`, independent of the category: old.pkg is an installer marked
    // safe, so both the safe group and the installer group take it, while setup.dmg is in the
    // installer group alone.
    bool safe;
};

/// One finding per category worth telling apart: an installer that is not
/// safe to rebuild, safe and unsafe build folders, a render cache, an app cache.
const FindingSpec findingSpecs[] = {
    {"/data/Downloads/setup.dmg", HygieneCategory::oldInstallers, false},
    {"/data/Downloads/old.pkg", HygieneCategory::oldInstallers, true},
    {"/data/proj/build", HygieneCategory::devBuildArtifact, true},
    {"/data/active/build", HygieneCategory::devBuildArtifact, false},
    {"/data/renders", HygieneCategory::creativeRenderCaches, true},
    {"/data/cache", HygieneCategory::appCache, true},
};

// Builds a new arena on each call, so two calls give two trees with the same paths. The folder
// names have to match `findingSpecs`; the two build folders differ only by their parent, proj or
// active.
std::shared_ptr<FileTreeArena> findingsTree() {
    TreeBuilder builder("/data");
    const NodeID downloads = builder.dir(0, "Downloads");
    builder.file(downloads, "setup.dmg", 9'000'000);
    builder.file(downloads, "old.pkg", 9'000'000);
    builder.file(builder.dir(builder.dir(0, "proj"), "build"), "a.o", 9'000'000);
    builder.file(builder.dir(builder.dir(0, "active"), "build"), "b.o", 9'000'000);
    builder.file(builder.dir(0, "renders"), "r.bin", 9'000'000);
    builder.file(builder.dir(0, "cache"), "c.bin", 9'000'000);
    return builder.finish();
}

/// A model whose tree is `findingsTree()` and whose leak detection found `findingSpecs` in it.
struct HygieneStagingFixture : ::testing::Test {
    void SetUp() override { start(); }
    /// A new model on a new tree, its findings published.
    void start() {
        // The detector has to be replaced before `makeModel` takes the services over.
        WorkspaceServices services = env.services(scanner.function());
        // Ignores age, size limit and stop token, so the findings depend on `findingSpecs` alone
        // and the tests need no files with old dates.
        services.diagnostics.scanHygieneOpportunities = [](const FileTreeArena& tree, NodeID, std::int64_t,
                                                           std::chrono::system_clock::time_point, std::stop_token) {
            std::vector<HygieneFinding> found;
            for (const FindingSpec& spec : findingSpecs) {
                // Looked up in the tree the detector is given, so the ids belong to the tree the
                // findings are published for.
                found.push_back(HygieneFinding{.nodeID = tree.nodeIDForPath(spec.path),
                                               .category = spec.category,
                                               .fullPath = spec.path,
                                               .isSafeRebuildable = spec.safe});
            }
            return found;
        };
        model = env.makeModel(std::move(services));
        tree = findingsTree();
        installTree(*model, scanner, tree);
        // The findings arrive some time after the tree is installed. An operation run before all
        // six are there would see a shorter list and stage too little.
        ASSERT_TRUE(waitUntil([&] { return model->hygieneFindings().size() == std::size(findingSpecs); }));
    }
    // Resolves the ids through the fixture's own `tree`, so it is meaningful only while the model
    // still shows that tree. A set makes the comparison independent of staging order.
    std::set<std::string> stagedPaths() const {
        std::set<std::string> paths;
        for (const NodeID id : model->cleanupBasket().stagedNodeIDs()) paths.insert(tree->fullPath(id));
        return paths;
    }

    // Members are destroyed in reverse order, so the model goes before the scanner and the
    // environment it was built from.
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::shared_ptr<FileTreeArena> tree;
};

// One row serves two tests: `staged` is expected when the findings exist, `noneFoundText` when
// there are none.
struct OperationCase {
    const char* name;
    Operation operation;
    std::set<std::string> staged;
    const char* noneFoundText;
};

// The expected sets follow from `findingSpecs`. The safe group, for example, takes four of the six
// rows and leaves out setup.dmg and /data/active/build, whose flag is false.
const std::vector<OperationCase>& operationCases() {
    static const std::vector<OperationCase> cases{
        {"safe rebuildable",
         &WorkspaceViewModel::stageAllSafeRebuildableHygiene,
         {"/data/Downloads/old.pkg", "/data/proj/build", "/data/renders", "/data/cache"},
         "No safe rebuildable caches or stale (>30d) build artifacts found to stage."},
        {"old installers",
         &WorkspaceViewModel::stageOldInstallers,
         {"/data/Downloads/setup.dmg", "/data/Downloads/old.pkg"},
         "No old installers (>14 days) found in Downloads."},
        {"stale dev folders",
         &WorkspaceViewModel::stageStaleDevArtifacts,
         {"/data/proj/build"},
         "No stale (>30d) build folders found; active project folders are kept safe."},
        {"creative caches",
         &WorkspaceViewModel::stageCreativeCaches,
         {"/data/renders"},
         "No rebuildable creative render/proxy caches found."},
    };
    return cases;
}

} // namespace

TEST_F(HygieneStagingFixture, EachOperationStagesItsGroupOfTheCurrentTreeAndOpensTheSheet) {
    for (const OperationCase& c : operationCases()) {
        SCOPED_TRACE(c.name);
        // The cases share one model. Without this reset the installers case would still hold
        // /data/proj/build from the case before, and a sheet already open would prove nothing.
        model->clearBasket();
        model->setShowCleanupBasketSheet(false);
        model->setAlertBannerMessage(std::nullopt);
        (model.get()->*c.operation)();
        EXPECT_EQ(stagedPaths(), c.staged);
        EXPECT_TRUE(model->showCleanupBasketSheet());
        EXPECT_TRUE(waitUntil([&] { return model->basketPreflight().has_value(); }));
        EXPECT_EQ(model->alertBannerMessage(), std::nullopt);
    }
}

TEST(HygieneStaging, WithoutFindingsEachOperationShowsItsTextAndLeavesTheSheetClosed) {
    ModelEnvironment env;
    // No tree is installed here, so there are no findings to choose from.
    const auto model = env.makeModel();
    for (const OperationCase& c : operationCases()) {
        SCOPED_TRACE(c.name);
        (model.get()->*c.operation)();
        // The banner isn't cleared between cases, but the four texts differ, so one left over from
        // the previous case would fail here.
        EXPECT_EQ(model->alertBannerMessage(), c.noneFoundText);
        EXPECT_FALSE(model->showCleanupBasketSheet());
    }
}

TEST_F(HygieneStagingFixture, FindingsWhoseIdsNoLongerNameTheirItemsStageNothing) {
    // Looks the node up when called, since `start()` replaces `tree` for each change. The path
    // must still exist then, as the result is dereferenced unchecked.
    const auto renders = [&] { return *tree->nodeIDForPathWithoutLock("/data/renders"); };
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"node removed", [&] { tree->removeNode(renders()); }},
        {"node renamed", [&] { tree->renameNode(renders(), "renders-old"); }},
        // The list and its tree's identity as a view still holds them after a rescan.
        {"tree replaced",
         [&] {
             // Copied before the new tree is installed, because the model then publishes findings
             // of its own that would be valid and could be staged.
             const HygieneFindingList shown = model->hygieneFindings();
             const std::uint64_t shownTree = model->findingsTreeIdentity();
             installTree(*model, scanner, findingsTree());
             // Waits until the new tree's findings are in; published later, they would overwrite
             // the old list put back below.
             ASSERT_TRUE(waitUntil([&] { return model->findingsTreeIdentity() == model->arena()->identity(); }));
             model->setHygieneFindings(shown);
             model->setFindingsTreeIdentity(shownTree);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A change spoils the tree or the findings, so the next one starts from a new model.
        start();
        change.apply();
        model->stageCreativeCaches();
        // The stale text, not the one for an empty group: a creative cache finding is in the list,
        // but its id can't be used any more.
        EXPECT_EQ(model->alertBannerMessage(), WorkspaceViewModel::staleItemsMessage);
        EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());
        EXPECT_FALSE(model->showCleanupBasketSheet());
    }
    // The still valid findings of a group are staged without the dropped one.
    start();
    // The finding for old.pkg stays in the model's list; only its node is gone. Of the two
    // installers, setup.dmg is left to stage.
    tree->removeNode(*tree->nodeIDForPathWithoutLock("/data/Downloads/old.pkg"));
    model->stageOldInstallers();
    EXPECT_EQ(stagedPaths(), std::set<std::string>{"/data/Downloads/setup.dmg"});
    EXPECT_TRUE(model->showCleanupBasketSheet());
}
