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

namespace {

/// Scans the fixture with `copies` of one song (the first, of the shortest
/// path, is the one its group keeps), stages the redundant copies the
/// duplicate search finds, removes the kept copy in a shell and runs Move All
/// to Trash to its end.
void trashCopiesWhoseKeptCopyIsGone(ScannedFixture& fixture, const std::vector<std::string>& copies) {
    for (const std::string& name : copies) fixture.write(name, 20'000);
    fixture.scan();
    WorkspaceViewModel& model = *fixture.model;
    model.setDuplicateKeepRule(DuplicateKeepRule::keepShortestPath);
    model.runDuplicateScan(0.01);
    ASSERT_TRUE(waitUntil([&] { return !model.isScanningDuplicates() && model.duplicateClusters().size() == 1; }));
    model.stageAllRedundantDuplicates();
    std::vector<std::string> staged, redundant;
    for (const NodeID id : model.cleanupBasket().stagedNodeIDs()) staged.push_back(model.arena()->fullPath(id));
    for (std::size_t i = 1; i < copies.size(); ++i) redundant.push_back(fixture.path(copies[i]));
    std::sort(staged.begin(), staged.end());
    std::sort(redundant.begin(), redundant.end());
    ASSERT_EQ(staged, redundant);
    ASSERT_EQ(::unlink(fixture.path(copies.front()).c_str()), 0);

    ASSERT_TRUE(model.trashBasketItems());
    ASSERT_TRUE(fixture.settled([&] { return !model.cleanupBasket().refusals().empty(); }));
}

} // namespace

// Stage Redundant, the kept copy removed in a shell, then Move All to Trash:
// every staged copy stays in place and in the basket, each with a sentence
// naming the kept copy, and nothing reaches the Trash.
TEST(DuplicateRemovalFlow, AKeptCopyRemovedAfterTheSearchKeepsEveryStagedCopy) {
    ScannedFixture fixture;
    ASSERT_NO_FATAL_FAILURE(
        trashCopiesWhoseKeptCopyIsGone(fixture, {"Music/song.flac", "Downloads/song.flac", "Backup/song.flac"}));
    WorkspaceViewModel& model = *fixture.model;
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

// The basket's Move All to Trash is refused (the kept copy is gone), then
// another file goes to the Trash: the banner still says why the copies
// stayed, followed by the later outcome, and keeps both until dismissed.
TEST(DuplicateRemovalFlow, ALaterTrashMoveDoesNotWipeTheRefusalFromTheBanner) {
    ScannedFixture fixture;
    const std::string other = fixture.write("Other/notes.bin", 3'000);
    ASSERT_NO_FATAL_FAILURE(trashCopiesWhoseKeptCopyIsGone(fixture, {"Music/song.flac", "Downloads/song.flac"}));
    WorkspaceViewModel& model = *fixture.model;
    const std::string refusal = "The kept copy …/Music/song.flac is gone: 'song.flac' was not moved to the Trash.";
    ASSERT_EQ(model.alertBannerMessage(), refusal);

    model.moveNodesToTrash({*model.arena()->nodeIDForPath(other)});
    ASSERT_TRUE(fixture.settled([&] { return model.ledgerEntries().size() == 1; }));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(model.alertBannerMessage(), refusal + " Moved notes.bin to the Trash.");
    EXPECT_TRUE(model.alertBannerIsProblem());
    model.dismissAlertBanner();
    EXPECT_EQ(model.alertBannerMessage(), std::nullopt);
}
