// Deletes on network shares: the warning before anything is deleted there,
// the move to the share's Trash, the second warning when the share takes no
// Trash, and the guarded permanent delete it leads to.
#include "Cleanup/CleanupFlowInternal.h"

#include <algorithm>

#include "Platform/StandardPath.h"
#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

// Compares whole path components, so a sibling that only shares a prefix stays out: for root
// "/Volumes/a", the path "/Volumes/ab" has 'b' where the slash must be and fails, while
// "/Volumes/a/x" passes. The test is textual, so both paths must be standardized first, and a root
// other than "/" must come without a trailing slash.
bool liesUnder(const std::string& path, const std::string& root) {
    if (path == root) return true;
    // For "/" the general test below would look for a slash at index 1 and turn away "/Users", so
    // the root folder gets its own rule: any absolute path lies under it.
    if (root == "/") return !path.empty() && path.front() == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

// Returns nothing when the targets need no share warning. It only builds the request: neither
// showing it nor deleting happens here, and the tree identity and the premises, which
// runShareDelete reads later, are not filled in here.
std::optional<RemoteDeleteWarningRequest> WorkspaceViewModel::makeRemoteDeleteWarningIfNeeded(
    const TextList& urls, const NodeIDList& nodeIDs, const std::string& sourceLabel,
    const std::optional<ops::NetworkVolumeInfo>& shareOfTargets) const {
    RemoteDeleteWarningRequest request;
    if (shareOfTargets) {
        request.volumeName = shareOfTargets->volumeName;
        request.mountPath = shareOfTargets->mountPath;
    } else {
        // No target is seen on a share by itself, but a scan of a share
        // makes everything under its root a share item.
        const bool scanOnShare = activeScanIsNetworkVolume_ || (activeVolume_ && activeVolume_->isNetworkVolume);
        if (!scanOnShare || !arena_) return std::nullopt;
        const std::string& root = arena_->rootPath();
        const bool anyUnderRoot = std::any_of(urls.begin(), urls.end(), [&](const std::string& url) {
            return liesUnder(StandardPath::standardize(url), root);
        });
        // One target under the scanned root is enough to warn, and the request then carries the
        // whole batch, including targets that lie elsewhere.
        if (!anyUnderRoot) return std::nullopt;
        request.volumeName = activeVolume_ ? activeVolume_->name : std::string("Network Share");
        request.mountPath = activeVolume_ ? StandardPath::standardize(activeVolume_->mountURL) : root;
    }
    request.id = LedgerUUID::random().uuidString();
    request.nodeIDs = nodeIDs;
    request.urls = urls;
    request.sourceLabel = sourceLabel;
    // The first question leads to the Trash; only runShareDelete turns this on, after the Trash
    // attempt has moved nothing.
    request.requiresPermanentFallback = false;
    return request;
}

// Takes the pending warning and its completion and starts the delete. An id that does not match
// the pending warning returns before anything is touched, so a late answer to an earlier question
// cannot confirm a newer one or use up its completion. Without an id, whatever is pending is
// confirmed.
void WorkspaceViewModel::confirmPendingRemoteDelete(const OptionalText& requestID) {
    if (requestID && (!pendingRemoteDeleteWarning_ || pendingRemoteDeleteWarning_->id != *requestID)) return;
    BatchCompletion completion = std::exchange(pendingRemoteTrashCompletion_, {});
    if (!pendingRemoteDeleteWarning_) {
        if (completion) completion(cleanup::refusal(cancelledMessage));
        return;
    }
    // The job copies the request before the next line clears the optional it is read from. It is
    // shared because the request and completion must outlive this call, through the worker and the
    // callbacks that follow.
    auto job = std::make_shared<ShareDeleteJob>(ShareDeleteJob{*pendingRemoteDeleteWarning_, std::move(completion)});
    setPendingRemoteDeleteWarning(std::nullopt);
    // An empty batch ends here as cancelled; runShareDelete relies on this when it takes the first
    // target with front().
    if (job->request.urls.empty()) {
        if (job->completion) job->completion(cleanup::refusal(cancelledMessage));
        return;
    }
    // Counted once per run; each way out of runShareDelete's callback calls finishCleanupOperation
    // once to match, and a new exit must do the same.
    ++cleanupOperationsInFlight_;
    runShareDelete(std::move(job));
}

void WorkspaceViewModel::runShareDelete(std::shared_ptr<ShareDeleteJob> job) {
    const RemoteDeleteWarningRequest& request = job->request;
    // The request's ids count only while their tree is current, each under
    // the path it names now; the targets themselves are the confirmed paths.
    TargetList targets;
    TreeStamp stamp;
    if (arena_ && arena_->identity() == request.treeIdentity) {
        stamp = {arena_->identity(), arena_->revision()};
        for (const NodeID id : request.nodeIDs) {
            if (arena_->contains(id) && !arena_->node(id).isRemoved) targets.emplace_back(id, arena_->fullPath(id));
        }
    }
    for (const std::string& url : request.urls) targets.emplace_back(noNode, url);
    SizeMap sizes;
    // Sizes the current tree knows are taken here on the model's thread; the paths it cannot size
    // are handed to the worker to be measured on disk.
    TextList unmeasured = sizeFromTree(targets, stamp, sizes);

    struct Outcome {
        ops::PartialBatchResult result;
        std::optional<std::string> thrown;
        std::optional<DeleteRoutePolicy> policy;
        std::optional<LedgerEntryList> entries;
        std::optional<std::string> ledgerFailure;
        Refusals refusals;
    };
    // The worker deletes and writes the ledger on its own copies of the request and the protected
    // paths; the second function applies the outcome to the tree, lists and banners.
    runCleanupWork(
        [request, sizes = std::move(sizes), unmeasured = std::move(unmeasured), userPaths = protectedUserPaths_,
         store = services_.protectedPaths, shares = services_.shares, ledger = ledgerStore_.get(),
         clock = services_.clock, basis = rescanBasis()]() mutable {
            Outcome outcome;
            // Measuring has to come before the delete, since afterwards the items are gone and the
            // ledger entry would lack their sizes.
            for (auto& [path, bytes] : cleanup::measureAllocatedBytes(unmeasured)) sizes[path] = bytes;
            const TextList& urls = request.urls;
            try {
                if (request.requiresPermanentFallback) {
                    RemoteVolumeDeleteConfirmation confirmation{request.volumeName, request.mountPath, urls, true, clock()};
                    // The return value is not used, so only an exception stops the delete; the
                    // validation must therefore stay ahead of the deleting call.
                    DeleteSafetyGuard::validateRemotePermanentDelete(urls, confirmation, userPaths, shares.isRemote,
                                                                     shares.takesTrash, *store);
                    outcome.result = ops::permanentlyDeleteWithPartialResult(urls, request.premises, *store);
                } else {
                    outcome.result = shares.trash(urls, request.premises, *store);
                    // Items refused for a finding that no longer holds are not offered for deletion instead.
                    if (outcome.result.succeededURLs.empty() && outcome.result.refused.size() < urls.size()) {
                        // Reached only when nothing moved and at least one item was not a mere
                        // refusal. With three targets, three refusals give 3 < 3 and no policy,
                        // while two refusals and one failure give 2 < 3 and a policy for the whole
                        // batch. If even one item moved, the rest are just reported.
                        outcome.policy = DeleteSafetyGuard::evaluateDeletePolicy(urls, userPaths, shares.isRemote,
                                                                                 shares.takesTrash, *store);
                        // The second warning names the share as the first
                        // did: the same question about the first target
                        // (the engine's answer is the policy's own volume).
                        using Kind = DeleteRoutePolicy::Kind;
                        if (outcome.policy->kind == Kind::remotePermanentDeleteRequiresConfirmation) {
                            const ops::NetworkVolumeInfo share = shares.info(urls.front());
                            outcome.policy->volumeName = share.volumeName;
                            outcome.policy->mountPath = share.mountPath;
                        }
                    }
                }
            } catch (const std::exception& error) {
                outcome.thrown = error.what();
                return outcome;
            }
            outcome.refusals = Refusals::of(outcome.result, basis);
            const TextList& succeeded = outcome.result.succeededURLs;
            if (!succeeded.empty()) {
                const std::string count = cleanup::itemCount(succeeded.size());
                const bool permanent = request.requiresPermanentFallback;
                const std::string summary =
                    permanent ? "Permanently deleted " + count + " on network share '" + request.volumeName +
                                    "' (remoteVolume: true, no Trash recovery)"
                              : "Moved " + count + " to Trash on network share '" + request.volumeName + "' (" +
                                    request.sourceLabel + ")";
                const SafeOperationKind kind = permanent ? SafeOperationKind::permanentDelete : SafeOperationKind::moveToTrash;
                // Only what really went is recorded. A failed ledger write does not undo the
                // delete; its text travels in ledgerFailure to the outcome banner.
                outcome.entries = cleanup::record(*ledger, cleanup::ledgerEntry(kind, summary, succeeded, sizes, clock()),
                                                  outcome.ledgerFailure);
            }
            return outcome;
        },
        [this, job, targets, stamp](Outcome outcome) {
            const RemoteDeleteWarningRequest& request = job->request;
            if (outcome.thrown) {
                postProblemBanner(*outcome.thrown);
                if (job->completion) job->completion(cleanup::refusal(*outcome.thrown));
                finishCleanupOperation();
                return;
            }
            // The basket's rows keep why their items stayed.
            const bool notesRefusals = !request.premises.empty() || !outcome.result.failed.empty();
            if (!outcome.result.succeededURLs.empty() || (notesRefusals && !outcome.policy)) {
                // The refused items' findings leave the lists, and the tree's duplicate marks with them.
                cancelAndAwaitBackgroundReaders([this, job, targets, stamp, outcome, notesRefusals] {
                    const TextList& succeeded = outcome.result.succeededURLs;
                    if (!succeeded.empty()) takeMovedItemsAway(succeeded, targets, stamp, MovedAway::removed);
                    const bool refusedChangedTree = notesRefusals && noteBasketRefusals(outcome.refusals, targets, stamp);
                    if (outcome.entries) setLedgerEntries(*outcome.entries);
                    if (!succeeded.empty() || refusedChangedTree) refreshAfterRemoval(true, true);
                    const BannerLine line =
                        cleanup::removalOutcomeLine(succeeded, job->request.requiresPermanentFallback,
                                                    countedFailure(outcome.result), outcome.ledgerFailure);
                    if (!line.text.empty()) postBanner(line);
                    // The caller hears last, once the tree, the ledger list and the banner already
                    // show the result.
                    if (job->completion) job->completion(outcome.result);
                    finishCleanupOperation();
                });
                return;
            }
            // Here a policy is set, because refusals without one returned above. The findings are
            // noted, but the completion is left to the switch below so that it is not called
            // twice.
            if (notesRefusals) {
                cancelAndAwaitBackgroundReaders([this, outcome, targets, stamp] {
                    if (noteBasketRefusals(outcome.refusals, targets, stamp)) refreshAfterRemoval(true, true);
                });
            }
            if (!outcome.policy) {
                // A permanent delete that removed nothing.
                if (const OptionalText failure = countedFailure(outcome.result)) postProblemBanner(*failure);
                if (job->completion) job->completion(outcome.result);
                finishCleanupOperation();
                return;
            }
            switch (outcome.policy->kind) {
            case DeleteRoutePolicy::Kind::remotePermanentDeleteRequiresConfirmation: {
                // The share takes no Trash: ask again, now for the permanent
                // delete; the caller keeps waiting with the new request.
                RemoteDeleteWarningRequest fallback = request;
                // A fresh id keeps an answer to the Trash question from confirming the permanent
                // delete. The targets, node ids, tree identity and premises carry over from the
                // first request.
                fallback.id = LedgerUUID::random().uuidString();
                fallback.volumeName = outcome.policy->volumeName;
                fallback.mountPath = outcome.policy->mountPath;
                fallback.requiresPermanentFallback = true;
                requestRemoteDeleteWarning(std::move(fallback), job->completion);
                break;
            }
            case DeleteRoutePolicy::Kind::blocked:
                postProblemBanner(outcome.policy->reason);
                if (job->completion) job->completion(cleanup::refusal(outcome.policy->reason));
                break;
            // The policy still points to the Trash although nothing moved, so the failure is
            // reported and no permanent delete is offered.
            case DeleteRoutePolicy::Kind::recoverableTrash: {
                const std::string text =
                    countedFailure(outcome.result).value_or("Could not move items on '" + request.volumeName + "' to Trash.");
                postProblemBanner(text);
                if (job->completion) job->completion(outcome.result);
                break;
            }
            }
            finishCleanupOperation();
        });
}

} // namespace orvanta
