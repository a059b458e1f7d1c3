// The duplicate finder's redundant copies, staged and then moved to the Trash
// from the basket, when the copy the group keeps is gone by then.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "CleanupTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

// Stage Redundant, the kept copy removed in a shell, then Move All to Trash:
// every staged copy stays in place and in the basket, each with a sentence
// naming the kept copy, and nothing reaches the Trash.
TEST(DuplicateRemovalFlow, AKeptCopyRemovedAfterTheSearchKeepsEveryStagedCopy) {
    ScannedFixture fixture;
    for (const char* name : {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}) fixture.write(name, 20'000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.setDuplicateKeepRule(DuplicateKeepRule::keepShortestPath);
    model.runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates() && model.duplicateClusters().size() == 1; }));
    model.stageAllRedundantDuplicates();
    std::vector<std::string> staged;
    for (const NodeID id : model.cleanupBasket().stagedNodeIDs()) staged.push_back(model.arena()->fullPath(id));
    std::sort(staged.begin(), staged.end());
    ASSERT_EQ(staged, (std::vector<std::string>{fixture.path("Backup/song.flac"), fixture.path("Downloads/song.flac")}));
    ASSERT_EQ(::unlink(fixture.path("Music/song.flac").c_str()), 0);

    ASSERT_TRUE(model.trashBasketItems());
    ASSERT_TRUE(fixture.settled([&] { return !model.cleanupBasket().refusals().empty(); }));
    for (const char* folder : {"Downloads", "Backup"}) {
        SCOPED_TRACE(folder);
        const std::string path = fixture.path(std::string(folder) + "/song.flac");
        EXPECT_TRUE(fs::exists(path));
        const auto id = model.arena()->nodeIDForPath(path);
        ASSERT_TRUE(id);
        ASSERT_NE(model.cleanupBasket().refusal(*id), nullptr);
        EXPECT_EQ(*model.cleanupBasket().refusal(*id), "The kept copy …/Music/song.flac is gone: '…/" + std::string(folder) +
                                                           "/song.flac' was not moved to the Trash.");
    }
    EXPECT_EQ(model.cleanupBasket().stagedNodeIDs().size(), 2u);
    EXPECT_FALSE(fs::exists(fixture.trashFiles() + "/song.flac"));
    EXPECT_TRUE(model.ledgerEntries().empty());
}
