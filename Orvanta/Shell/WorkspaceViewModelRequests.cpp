// The two confirmations of the Trash flow: the waiting request and the caller
// that waits with it. A caller is answered exactly once: when its request is
// confirmed (Cleanup/), withdrawn or replaced by a newer one.
#include "Shell/WorkspaceViewModelInternal.h"

#include <utility>

namespace orvanta {

using duvi::SafeFileOperations::PartialBatchResult;

namespace {

void answer(BatchCompletion completion, const char* failure) {
    if (completion) completion(PartialBatchResult{{}, std::string(failure)});
}

/// Clears the waiting request (only the one named by `requestID`, when
/// given) and answers its caller with "Cancelled.". The caller is taken out
/// before anything is published, so a view reacting to the cleared request
/// cannot answer it a second time.
template <class Request, class Clear>
void withdraw(const std::optional<Request>& pending, BatchCompletion& completion, const OptionalText& requestID,
              Clear clear) {
    if (requestID && (!pending || pending->id != *requestID)) return;
    BatchCompletion caller = std::exchange(completion, {});
    if (pending) clear();
    answer(std::move(caller), WorkspaceViewModel::cancelledMessage);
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
    withdraw(pendingTrashConfirmation_, pendingTrashCompletion_, requestID,
             [this] { setPendingTrashConfirmation(std::nullopt); });
}

void WorkspaceViewModel::requestRemoteDeleteWarning(RemoteDeleteWarningRequest request, BatchCompletion completion) {
    cancelPendingRemoteDelete();
    pendingRemoteTrashCompletion_ = std::move(completion);
    setPendingRemoteDeleteWarning(std::move(request));
}

void WorkspaceViewModel::cancelPendingRemoteDelete(const OptionalText& requestID) {
    withdraw(pendingRemoteDeleteWarning_, pendingRemoteTrashCompletion_, requestID,
             [this] { setPendingRemoteDeleteWarning(std::nullopt); });
}

} // namespace orvanta
