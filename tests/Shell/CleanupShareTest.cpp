// Deletes on a network share, with a fixture folder made a share without a
// Trash: the warning, its cancellation, the failed Trash that leads to the
// permanent-delete warning, and the guarded permanent delete.
#include <gtest/gtest.h>

#include <filesystem>

#include "CleanupTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::PartialBatchResult;
namespace fs = std::filesystem;

TEST(CleanupShare, CancellingTheWarningAnswersTheCallerAndDeletesNothing) {
    ScannedFixture fixture("share");
    const std::string a = fixture.write("share/a.bin", 100);
    const std::string b = fixture.write("share/b.bin", 100);
    fixture.scan();
    std::vector<PartialBatchResult> answers;
    // The callback collects every answer in a list, so a missing answer and a repeated one would
    // both be noticed.
    fixture.model->trashURLs({a, b}, "Dual-Pane Explorer", [&](const PartialBatchResult& r) { answers.push_back(r); });
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingRemoteDeleteWarning().has_value(); }));
    const RemoteDeleteWarningRequest warning = *fixture.model->pendingRemoteDeleteWarning();
    EXPECT_EQ(warning.volumeName, "Share");
    EXPECT_EQ(warning.mountPath, fixture.path("share"));
    EXPECT_EQ(warning.urls, (std::vector<std::string>{a, b}));
    EXPECT_EQ(warning.sourceLabel, "Dual-Pane Explorer");
    // The first warning only announces the risk. The flag is set on the second request, after the
    // share's Trash has failed.
    EXPECT_FALSE(warning.requiresPermanentFallback);
    EXPECT_EQ(warningMessage(warning), "Items on network share 'Share' may be deleted immediately without macOS Trash recovery");
    // While the warning is open the caller has heard nothing: the answer waits for the decision.
    EXPECT_TRUE(answers.empty());

    fixture.model->cancelPendingRemoteDelete(warning.id);
    // Cancelling still answers, exactly once, with no succeeded paths and a reason, so a caller
    // that waits for the result is not left hanging.
    EXPECT_EQ(answers, (std::vector<PartialBatchResult>{{{}, std::string("Cancelled.")}}));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fixture.model->ledgerEntries().empty());
}

// Follows both confirmations in turn: the first leads to an attempt at the Trash, which this share
// refuses, and only the second deletes.
TEST(CleanupShare, AShareWithoutTrashAsksAgainThenDeletesPermanently) {
    ScannedFixture fixture("share");
    const std::string a = fixture.write("share/a.bin", 4'000);
    const std::string b = fixture.write("share/b.bin", 6'000);
    // Lies in the fixture but outside the share, and must still be there when the share's files
    // are gone.
    const std::string local = fixture.write("local.bin", 100);
    fixture.scan();
    const auto tree = fixture.model->arena();
    const NodeID idA = *tree->nodeIDForPath(a);
    const NodeID idB = *tree->nodeIDForPath(b);
    // Summed before the delete, because removal changes the nodes; the ledger entry must later
    // report this same figure.
    const std::int64_t bytes = tree->node(idA).reclaimableSize + tree->node(idB).reclaimableSize;

    fixture.model->moveNodesToTrash({idA, idB});
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingRemoteDeleteWarning().has_value(); }));
    const RemoteDeleteWarningRequest first = *fixture.model->pendingRemoteDeleteWarning();
    EXPECT_EQ(first.sourceLabel, "Workspace");
    EXPECT_EQ(first.nodeIDs, (NodeIDList{idA, idB}));

    // The share's Trash fails, and the guard finds that it takes none.
    fixture.model->confirmPendingRemoteDelete(first.id);
    // Waiting for any pending warning would not be enough, as the first one could still be seen.
    // The flag tells the second request from it.
    ASSERT_TRUE(fixture.settled([&] {
        const auto& pending = fixture.model->pendingRemoteDeleteWarning();
        return pending && pending->requiresPermanentFallback;
    }));
    const RemoteDeleteWarningRequest fallback = *fixture.model->pendingRemoteDeleteWarning();
    // The new id keeps the two decisions apart: a confirmation names the request it answers, so
    // the one given for the first warning does not stand for the permanent delete.
    EXPECT_NE(fallback.id, first.id);
    EXPECT_EQ(fallback.urls, first.urls);
    EXPECT_EQ(fallback.volumeName, "Share");
    EXPECT_EQ(fallback.mountPath, fixture.path("share"));
    EXPECT_TRUE(warningMessage(fallback).ends_with(
        "' will be deleted immediately without macOS Trash recovery because this share does not support Trash."));
    EXPECT_TRUE(fs::exists(a));
    // The failed move to the Trash is not reported as an error, since the second warning takes its
    // place.
    EXPECT_EQ(fixture.model->alertBannerMessage(), std::nullopt);

    fixture.model->confirmPendingRemoteDelete(fallback.id);
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->ledgerEntries().size() == 1; }));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(local));
    // The home Trash must not have received the files either, which shows that they were deleted
    // and not moved there.
    EXPECT_FALSE(fs::exists(fixture.trashFiles() + "/a.bin"));
    const OperationLedgerEntry& entry = fixture.model->ledgerEntries()[0];
    EXPECT_EQ(entry.kind, SafeOperationKind::permanentDelete);
    EXPECT_EQ(entry.summary, "Permanently deleted 2 items on network share 'Share' (remoteVolume: true, no Trash recovery)");
    EXPECT_EQ(entry.itemCount, 2);
    EXPECT_EQ(entry.bytesReclaimed, bytes);
    // Removed nodes stay reachable by their id and are only marked, so the arena held since the
    // scan can still be asked about them.
    EXPECT_TRUE(tree->node(idA).isRemoved);
    EXPECT_TRUE(tree->node(idB).isRemoved);
    EXPECT_FALSE(fixture.model->pendingRemoteDeleteWarning().has_value());
}

TEST(CleanupShare, AScanOfAShareWarnsForItemsUnderItsRoot) {
    ScannedFixture fixture;
    // The folder is a mounted share by the volume listing only: the per-path
    // question does not see it.
    WorkspaceServices services = fixture.env.services();
    const std::string share = fixture.path("tree");
    // The path is captured by value, because the services are moved into the model and the
    // function is called from there.
    services.volumes.discoverVolumes = [share](bool) {
        VolumeInfo nas = volume(share, "Office NAS", 1'000'000);
        nas.isNetworkVolume = true;
        return std::vector<VolumeInfo>{nas};
    };
    services.volumes.isNetworkMount = [share](const std::string& path) { return path.rfind(share, 0) == 0; };
    // Replaces the model the fixture made. The scan below must come after this, or its tree would
    // belong to the old model.
    fixture.model = fixture.env.makeModel(std::move(services));
    const std::string file = fixture.write("tree/file.bin", 100);
    fixture.scan("tree");
    // The scan's end alone does not suffice: the warning takes its name and mount path from the
    // active volume, so the test waits until that is known.
    ASSERT_TRUE(waitUntil([&] {
        return fixture.model->activeScanIsNetworkVolume() && fixture.model->activeVolume() &&
               fixture.model->activeVolume()->name == "Office NAS";
    }));
    const std::string outside = fixture.write("outside.bin", 100);

    std::vector<PartialBatchResult> answers;
    const auto record = [&](const PartialBatchResult& r) { answers.push_back(r); };
    fixture.model->trashURLs({file}, "Dual-Pane Explorer", record);
    ASSERT_TRUE(fixture.settled([&] { return fixture.model->pendingRemoteDeleteWarning().has_value(); }));
    EXPECT_EQ(fixture.model->pendingRemoteDeleteWarning()->volumeName, "Office NAS");
    EXPECT_EQ(fixture.model->pendingRemoteDeleteWarning()->mountPath, share);
    // Called without an id, it cancels the request that is pending. This gives the recorder its
    // first answer.
    fixture.model->cancelPendingRemoteDelete();

    // A target outside the scanned share moves at once.
    fixture.model->trashURLs({outside}, "Dual-Pane Explorer", record);
    // The second answer belongs to the move that needed no warning; the first came from the
    // cancellation above, hence index 1 below.
    ASSERT_TRUE(fixture.settled([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].succeededURLs, std::vector<std::string>{outside});
    EXPECT_FALSE(fixture.model->pendingRemoteDeleteWarning().has_value());
}
