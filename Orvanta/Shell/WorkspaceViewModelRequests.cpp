// The two confirmations of the Trash flow: the waiting request and the caller
// that waits with it. A caller is answered exactly once: when its request is
// confirmed, withdrawn or replaced by a newer one.
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using duvi::SafeFileOperations::PartialBatchResult;

namespace {

void answerCancelled(BatchCompletion completion) {
    if (completion) completion(PartialBatchResult{{}, std::string(WorkspaceViewModel::cancelledMessage)});
}

} // namespace

std::string warningMessage(const RemoteDeleteWarningRequest& request) {
    return "Items on network share '" + request.volumeName +
           (request.requiresPermanentFallback
                ? "' will be deleted immediately without macOS Trash recovery because this share does not support Trash."
                : "' may be deleted immediately without macOS Trash recovery");
}

void WorkspaceViewModel::requestTrashConfirmation(TrashConfirmationRequest request, BatchCompletion completion) {
    cancelPendingTrash();
    pendingTrashCompletion_ = std::move(completion);
    setPendingTrashConfirmation(std::move(request));
}

void WorkspaceViewModel::cancelPendingTrash(const OptionalText& requestID) {
    if (requestID && (!pendingTrashConfirmation_ || pendingTrashConfirmation_->id != *requestID)) return;
    // The caller is taken out before anything is published, so a view that
    // reacts to the cleared request cannot answer it a second time.
    BatchCompletion completion = std::exchange(pendingTrashCompletion_, {});
    if (pendingTrashConfirmation_) setPendingTrashConfirmation(std::nullopt);
    answerCancelled(std::move(completion));
}

void WorkspaceViewModel::confirmPendingTrash() {
    BatchCompletion completion = std::exchange(pendingTrashCompletion_, {});
    if (!pendingTrashConfirmation_) {
        answerCancelled(std::move(completion));
        return;
    }
    setPendingTrashConfirmation(std::nullopt);
    postBannerMessage(trashFlowUnavailableMessage);
    if (completion) completion(PartialBatchResult{{}, std::string(trashFlowUnavailableMessage)});
}

void WorkspaceViewModel::requestRemoteDeleteWarning(RemoteDeleteWarningRequest request, BatchCompletion completion) {
    cancelPendingRemoteDelete();
    pendingRemoteTrashCompletion_ = std::move(completion);
    setPendingRemoteDeleteWarning(std::move(request));
}

void WorkspaceViewModel::cancelPendingRemoteDelete(const OptionalText& requestID) {
    if (requestID && (!pendingRemoteDeleteWarning_ || pendingRemoteDeleteWarning_->id != *requestID)) return;
    BatchCompletion completion = std::exchange(pendingRemoteTrashCompletion_, {});
    if (pendingRemoteDeleteWarning_) setPendingRemoteDeleteWarning(std::nullopt);
    answerCancelled(std::move(completion));
}

void WorkspaceViewModel::confirmPendingRemoteDelete() {
    BatchCompletion completion = std::exchange(pendingRemoteTrashCompletion_, {});
    if (!pendingRemoteDeleteWarning_) {
        answerCancelled(std::move(completion));
        return;
    }
    setPendingRemoteDeleteWarning(std::nullopt);
    postBannerMessage(trashFlowUnavailableMessage);
    if (completion) completion(PartialBatchResult{{}, std::string(trashFlowUnavailableMessage)});
}

} // namespace orvanta
