// Developer-tool cleanup actions run from the hygiene panel: the advisory
// text, a real command on a real store with the measured bytes, one run per
// action at a time, and the refusals and failures that record nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

namespace {

struct DevToolFixture : ::testing::Test {
    void SetUp() override {
        model = env.makeModel();
        store = env.home.home() + "/Library/Caches/Homebrew/downloads";
        fs::create_directories(store);
        std::ofstream(store + "/bottle.tar.gz") << std::string(4 * 1'048'576, 'b');
    }
    /// An executable script in the home folder standing in for the tool; `body` is shell text.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = env.home.home() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    DevToolOpportunity homebrew(const std::string& executable, std::vector<std::string> stores) const {
        return DevToolOpportunity(DevToolActionKind::homebrewCacheCleanup, "Homebrew Download Cache", "", 1234, 3,
                                  "brew cleanup -s", true, executable, {"cleanup", "-s"}, std::nullopt,
                                  std::move(stores));
    }
    bool bannerStartsWith(const std::string& prefix) const {
        const auto& banner = model->alertBannerMessage();
        return banner && banner->starts_with(prefix);
    }

    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::string store;
};

} // namespace

TEST_F(DevToolFixture, AnAdvisoryOnlyOpportunityOnlyShowsItsCommand) {
    DevToolOpportunity docker(DevToolActionKind::dockerReclaimAdvisory, "Docker", "", 1 << 30, 1,
                              "docker system df (run 'docker image prune' in Terminal)", false, std::nullopt, {},
                              std::nullopt);
    model->runDevToolAction(docker);
    EXPECT_EQ(model->alertBannerMessage(), "Advisory only: run 'docker system df (run 'docker image prune' in "
                                           "Terminal)' in Terminal or Docker Desktop.");
    EXPECT_TRUE(model->ledgerEntries().empty());
}

TEST_F(DevToolFixture, TheCommandRunsOnceAtATimeAndRecordsTheMeasuredBytes) {
    const std::string gate = env.home.home() + "/gate";
    const std::string tool = script("brew", "while [ ! -e '" + gate + "' ]; do sleep 0.05; done\nrm -rf '" + store +
                                    "'/*\necho ok");
    const std::int64_t held = DevToolAdvisor::measureStorePathsBytes({store});
    ASSERT_GT(held, 0);
    const DevToolOpportunity action = homebrew(tool, {"relative/ignored", store});
    std::ofstream(store + "/../kept.json") << "{}";
    model->startScan(env.home.home() + "/Library/Caches");
    ASSERT_TRUE(waitUntil([&] { return model->arena() && !model->isScanning(); }));
    const auto tree = model->arena();
    ASSERT_TRUE(tree->nodeIDForPath(store + "/bottle.tar.gz"));
    const std::int64_t scannedBytes = tree->summary().totalLogicalBytes;
    // A duplicate group of the bottle and a copy outside the store, and one outside it.
    const std::string copy = StandardPath::parentPath(store) + "/copy.tar.gz";
    const auto member = [&](const std::string& path) {
        DuplicateFileMember m;
        m.fullPath = path;
        m.nodeID = tree->nodeIDForPath(path).value_or(noNode);
        return m;
    };
    DuplicateCluster inStore, outside;
    inStore.id = "in-store";
    inStore.members = {member(store + "/bottle.tar.gz"), member(copy)};
    outside.id = "outside";
    outside.members = {member(copy), member(StandardPath::parentPath(store) + "/kept.json")};
    model->setDuplicateClusters({inStore, outside});

    model->runDevToolAction(action);
    // The same action while the first still runs is not started again.
    model->runDevToolAction(action);
    std::ofstream(gate).flush();
    ASSERT_TRUE(waitUntil([&] { return bannerStartsWith("Homebrew Download Cache reclaimed "); }));
    EXPECT_EQ(model->alertBannerMessage(), "Homebrew Download Cache reclaimed " + ByteFormat::string(held) + ". ok");
    ASSERT_EQ(model->ledgerEntries().size(), 1u);
    const OperationLedgerEntry& entry = model->ledgerEntries().front();
    EXPECT_EQ(entry.kind, SafeOperationKind::hygieneSweep);
    EXPECT_EQ(entry.summary, "Ran 'brew cleanup -s' (Homebrew Download Cache)");
    EXPECT_EQ(entry.itemCount, 3);
    EXPECT_EQ(entry.bytesReclaimed, held);
    EXPECT_EQ(entry.affectedPaths, std::vector<std::string>{store});
    EXPECT_FALSE(fs::exists(store + "/bottle.tar.gz"));
    // The tree shows the store as the command left it; the rest stays.
    ASSERT_EQ(model->arena(), tree);
    EXPECT_EQ(tree->nodeIDForPath(store + "/bottle.tar.gz"), std::nullopt);
    EXPECT_TRUE(tree->nodeIDForPath(store));
    EXPECT_TRUE(tree->nodeIDForPath(StandardPath::parentPath(store) + "/kept.json"));
    EXPECT_EQ(tree->summary().totalLogicalBytes, scannedBytes - 4 * 1'048'576);
    // The group whose member the command deleted is gone; the other stays.
    ASSERT_EQ(model->duplicateClusters().size(), 1u);
    EXPECT_EQ(model->duplicateClusters().front().id, "outside");

    // Once it ended it may run again; without absolute stores the estimate
    // is recorded against the command.
    model->setAlertBannerMessage(std::nullopt);
    model->runDevToolAction(homebrew(tool, {"relative"}));
    // The banner follows the tree's update, once no reader holds the tree.
    ASSERT_TRUE(waitUntil([&] { return model->ledgerEntries().size() == 2 && model->alertBannerMessage(); }));
    EXPECT_EQ(model->ledgerEntries().front().bytesReclaimed, 1234);
    EXPECT_EQ(model->ledgerEntries().front().affectedPaths, std::vector<std::string>{"brew cleanup -s"});
    EXPECT_EQ(model->alertBannerMessage(), "Homebrew Download Cache reclaimed " + ByteFormat::string(1234) + ". ok");
}

TEST_F(DevToolFixture, RefusalsAndFailuresRecordNothing) {
    const std::string sacred = env.home.home() + "/Library";
    const std::string ran = env.home.home() + "/ran";
    const std::string runs = script("runs", "touch '" + ran + "'");
    const std::string fails = script("fails", "echo boom\nexit 3");
    struct Case {
        const char* name;
        DevToolOpportunity opportunity;
        std::string banner;
    };
    const Case cases[] = {
        {"the home folder itself", homebrew(runs, {env.home.home()}),
         "Blocked for safety: " + env.home.home() + " is a protected macOS system or root path."},
        // Not yet in the model's list: the store's own list still refuses it,
        // and the first protected store decides.
        {"inside a Sacred Folder", homebrew(runs, {"relative", store, env.home.home()}),
         "Blocked: " + store + " touches Sacred Folder '" + sacred +
             "'. Unlock it in the Inspector or Settings -> Safety to modify."},
    };
    ASSERT_TRUE(env.protectedPaths->add(sacred));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->runDevToolAction(c.opportunity);
        EXPECT_EQ(model->alertBannerMessage(), c.banner);
    }
    ASSERT_TRUE(env.protectedPaths->remove(sacred));
    model->runDevToolAction(homebrew(fails, {store}));
    EXPECT_TRUE(waitUntil([&] { return model->alertBannerMessage() == "brew cleanup -s failed: boom"; }))
        << model->alertBannerMessage().value_or("");
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(model->ledgerEntries().empty());
    EXPECT_TRUE(fs::exists(store + "/bottle.tar.gz"));
}
