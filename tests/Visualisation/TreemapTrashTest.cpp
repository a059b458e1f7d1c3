// "Move to Trash" in the treemap's node menu goes through the model's Trash
// flow: the file reaches the user's Trash and its node leaves the tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "CleanupTestSupport.h"
#include "Visualisation/MetalTreemapView.h"

namespace orvanta::test {
namespace {

TEST(TreemapTrash, MoveToTrashOfTheNodeMenuReachesTheTrashThroughTheModel) {
    ScannedFixture fixture;
    const std::string doomed = fixture.write("old/archive.zip", 40'000);
    fixture.write("keep.txt", 1'000);
    fixture.scan();
    ui::MetalTreemapView view(*fixture.model);
    const auto tree = fixture.model->arena();
    const duvi::NodeID node = tree->nodeIDForPath(doomed).value();

    view.performContextAction({ui::TreemapContextAction::moveToTrash, node, tree->identity(), doomed});
    ASSERT_TRUE(fixture.settled([&] { return !std::filesystem::exists(doomed); }));
    EXPECT_TRUE(std::filesystem::exists(fixture.trashFiles() + "/archive.zip"));
    EXPECT_EQ(fixture.trashInfoPath("archive.zip"), doomed);
    EXPECT_FALSE(fixture.model->arena()->nodeIDForPath(doomed).has_value());
    EXPECT_TRUE(std::filesystem::exists(fixture.path("keep.txt")));
}

} // namespace
} // namespace orvanta::test
