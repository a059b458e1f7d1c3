// A Refresh that read the disk before the user acted lands after the action:
// its tree follows what the user did meanwhile instead of undoing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "CleanupTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
namespace fs = std::filesystem;

// While a Refresh that has read the whole fixture waits to land, a file of
// "photos" goes to the Trash, one of "docs" is renamed, a folder is made in
// "docs" and the file manager moves a folder into "photos". Whether the move's scan of what arrived
// lands before the new tree or after it (read while the Refresh waited),
// the tree the Refresh installs shows the fixture as a fresh scan does.
TEST(RefreshAndEdits, ATreeReadBeforeTheUsersEditsFollowsThem) {
    enum class MoveLands { beforeTheTree, afterTheTree };
    for (const MoveLands lands : {MoveLands::beforeTheTree, MoveLands::afterTheTree}) {
        SCOPED_TRACE(lands == MoveLands::beforeTheTree ? "move lands first" : "move lands after the tree");
        auto gate = std::make_shared<CallGate>();
        ScannedFixture fixture({}, scanEndingAt(gate));
        const std::string big = fixture.write("photos/big.bin", 7'000);
        fixture.write("photos/small.jpg", 1'000);
        const std::string note = fixture.write("docs/a.txt", 300);
        const std::string album = fixture.path("inbox/album");
        fixture.write("inbox/album/d.jpg", 2'000);
        fixture.scan();
        WorkspaceViewModel& model = *fixture.model;
        const auto before = model.arena();

        gate->gate();
        model.refreshAll();
        ASSERT_TRUE(gate->waitForCalls(1));

        std::optional<SafeFileOperations::PartialBatchResult> trashed;
        model.trashURLs({big}, "Dual-Pane Explorer", [&](const auto& result) { trashed = result; });
        ASSERT_TRUE(waitUntil([&] { return trashed.has_value(); }));
        ASSERT_EQ(trashed->succeededURLs, TextList{big});
        model.openBatchRenameForURLs({note});
        std::optional<std::vector<RenamePreviewItem>> preview;
        model.previewBatchRename(model.batchRenameTargetURLs(), {BatchRenameRule::addPrefixSuffixRule("", "_x", true)},
                                 [&](auto items) { preview = std::move(items); });
        ASSERT_TRUE(waitUntil([&] { return preview.has_value(); }));
        std::optional<BatchRenameReceipt> renamed;
        model.executeBatchRename(*preview, [&](const BatchRenameReceipt& receipt) { renamed = receipt; });
        ASSERT_TRUE(fixture.settled([&] { return renamed.has_value(); }));
        ASSERT_EQ(renamed->renamedCount, 1);
        ASSERT_EQ(model.createFolder("New", fixture.path("docs")), fixture.path("docs/New"));

        // The scan of what the move made is held once it has read, until the new tree is in place.
        std::optional<HeldFolderRead> held;
        if (lands == MoveLands::afterTheTree) held.emplace(album);
        std::optional<WorkspaceViewModel::FileTransferOutcome> moved;
        model.moveURLs({album}, fixture.path("photos"), [&](const auto& outcome) { moved = outcome; });
        if (held) {
            ASSERT_TRUE(held->waitUntilRead());
        } else {
            ASSERT_TRUE(fixture.settled([&] { return moved.has_value(); }));
        }
        ASSERT_TRUE(fs::exists(fixture.path("photos/album/d.jpg")));

        gate->releaseAll();
        ASSERT_TRUE(waitUntil([&] { return model.arena() != before && !model.isScanning(); }));
        if (held) held->release();
        ASSERT_TRUE(fixture.settled([&] { return moved.has_value() && model.treeReadersIdle(); }));

        const auto tree = model.arena();
        EXPECT_FALSE(tree->nodeIDForPath(big));
        EXPECT_FALSE(tree->nodeIDForPath(note));
        EXPECT_TRUE(tree->nodeIDForPath(fixture.path("docs/a_x.txt")));
        EXPECT_TRUE(tree->nodeIDForPath(fixture.path("docs/New")));
        EXPECT_TRUE(tree->nodeIDForPath(fixture.path("photos/album/d.jpg")));
        EXPECT_FALSE(tree->nodeIDForPath(album));
        expectTreeMatchesDisk(*tree, {fixture.root, fixture.path("photos"), fixture.path("docs"), fixture.path("inbox")});
    }
}
