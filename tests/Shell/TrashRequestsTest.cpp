// The waiting confirmations of the Trash flow: a caller is answered exactly
// once, and a withdrawal names the request it means.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"

using namespace orvanta;
using namespace orvanta::test;
using duvi::SafeFileOperations::PartialBatchResult;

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
    model->cancelPendingRemoteDelete();
    model->cancelPendingTrash();
    ASSERT_EQ(trash.size(), 1u);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(trash[0], (PartialBatchResult{{}, std::string("Cancelled.")}));
    EXPECT_EQ(remote[0], (PartialBatchResult{{}, std::string("Cancelled.")}));
    EXPECT_FALSE(model->pendingTrashConfirmation().has_value());
}

TEST(TrashRequests, AConfirmationNeverReportsAMoveThatDidNotHappen) {
    ModelEnvironment env;
    const auto model = env.makeModel();
    std::vector<PartialBatchResult> answers;
    TrashConfirmationRequest request;
    request.id = "r";
    request.urls = {"/data/a"};
    model->requestTrashConfirmation(request, [&](const PartialBatchResult& r) { answers.push_back(r); });
    model->confirmPendingTrash();
    model->confirmPendingTrash();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].succeededURLs.empty());
    EXPECT_EQ(answers[0].failedError, std::optional<std::string>(WorkspaceViewModel::trashFlowUnavailableMessage));
    EXPECT_EQ(model->alertBannerMessage(), std::optional<std::string>(WorkspaceViewModel::trashFlowUnavailableMessage));
}
