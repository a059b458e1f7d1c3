// The waiting confirmations of the Trash flow: a caller is answered exactly
// once, and a withdrawal or confirmation names the request it means.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"

using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::PartialBatchResult;

// Puts requests into the model and counts the answers that reach their callbacks. A request waits
// under its id until it is cancelled or confirmed; its callback then receives one
// PartialBatchResult and the request is gone. Trash and remote-delete requests wait side by side,
// so both can use the same id here without disturbing each other.
TEST(TrashRequests, AWithdrawalForAnotherRequestLeavesTheWaitingOneAlone) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    std::vector<PartialBatchResult> trash, remote;
    TrashConfirmationRequest request;
    request.id = "shown";
    model->requestTrashConfirmation(request, [&](const PartialBatchResult& r) { trash.push_back(r); });
    RemoteDeleteWarningRequest warning;
    warning.id = "shown";
    model->requestRemoteDeleteWarning(warning, [&](const PartialBatchResult& r) { remote.push_back(r); });

    // A stale dialog's close names a request that is no longer waiting.
    model->cancelPendingTrash(std::string("older"));
    model->cancelPendingRemoteDelete(std::string("older"));
    EXPECT_TRUE(model->pendingTrashConfirmation().has_value());
    EXPECT_TRUE(model->pendingRemoteDeleteWarning().has_value());
    EXPECT_TRUE(trash.empty());
    EXPECT_TRUE(remote.empty());

    model->cancelPendingTrash(std::string("shown"));
    // Without an id, whatever is waiting is withdrawn. The second Trash withdrawal finds nothing,
    // so its callback stays at one answer.
    model->cancelPendingRemoteDelete();
    model->cancelPendingTrash();
    ASSERT_EQ(trash.size(), 1u);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(trash[0], (PartialBatchResult{{}, std::string("Cancelled.")}));
    EXPECT_EQ(remote[0], (PartialBatchResult{{}, std::string("Cancelled.")}));
    EXPECT_FALSE(model->pendingTrashConfirmation().has_value());
}

TEST(TrashRequests, AConfirmationReportsWhatTheEngineDidAndAnswersOnce) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    std::vector<PartialBatchResult> answers;
    TrashConfirmationRequest request;
    request.id = "r";
    // Nothing exists at this path, so the operation itself fails and its error must differ from a
    // cancellation.
    request.urls = {env.home.home() + "/missing"};
    model->requestTrashConfirmation(request, [&](const PartialBatchResult& r) { answers.push_back(r); });
    model->confirmPendingTrash();
    // The first call has already taken the request, so this one must not produce a second answer.
    model->confirmPendingTrash();
    // The answer and the end of the operation are separate conditions, so both are awaited.
    ASSERT_TRUE(waitUntil([&] { return !answers.empty() && model->cleanupOperationsInFlight() == 0; }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].succeededURLs.empty());
    ASSERT_TRUE(answers[0].failedError.has_value());
    EXPECT_NE(*answers[0].failedError, "Cancelled.");
    // The banner names the item that failed.
    EXPECT_EQ(model->alertBannerMessage(), "'missing' could not be moved to the Trash: No such file or directory.");
    EXPECT_TRUE(model->ledgerEntries().empty());
}
