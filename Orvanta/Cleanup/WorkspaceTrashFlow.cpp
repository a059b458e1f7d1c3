// The workspace model's Trash flow: node and path requests, the pre-flight
// check, the "Files Currently In Use" confirmation, the move itself and the
// updates of the tree, the basket and the ledger from what really moved.
#include "Cleanup/CleanupFlowInternal.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

// Keeps the order of `targets` with one entry per target, duplicates included, so index i here is
// target i.
TextList WorkspaceViewModel::TrashJob::paths() const {
    TextList paths;
    paths.reserve(targets.size());
    for (const auto& target : targets) paths.push_back(target.second);
    return paths;
}

// Skips targets known by path alone, so the list can be shorter than paths(). In a job built by
// moveNodesToTrash each target carries its id, so both lists line up by index, which
// confirmPendingTrash relies on when it pairs them again.
NodeIDList WorkspaceViewModel::TrashJob::nodeIDs() const {
    NodeIDList ids;
    for (const auto& target : targets) {
        if (target.first != noNode) ids.push_back(target.first);
    }
    return ids;
}

void WorkspaceViewModel::refreshLedger() { setLedgerEntries(ledgerStore_->loadEntries()); }

// MARK: Entry points

void WorkspaceViewModel::moveNodesToTrash(const NodeIDList& nodeIDs, const CleanupBasket::PremiseMap& premises) {
    if (!arena_) return;
    auto job = std::make_shared<TrashJob>();
    // The stamp is taken together with the ids and paths below. Later steps compare it with the
    // tree of that moment to tell whether an id still stands for its path.
    job->tree = {arena_->identity(), arena_->revision()};
    for (const NodeID id : nodeIDs) {
        if (!arena_->contains(id) || arena_->node(id).isRemoved) continue;
        job->targets.emplace_back(id, arena_->fullPath(id));
    }
    if (job->targets.empty()) return;
    job->premises = cleanup::premisesByPath(job->targets, premises);
    // sourceLabel stays unset, and that alone marks the job as a node request in the steps that
    // follow.
    startTrashPreflight(std::move(job), std::nullopt);
}

// A request by path: its targets carry noNode, and its sourceLabel is set even when the text is
// empty, which is how executeTrash tells it from a node request. For an empty list the completion
// runs with an empty result before this call returns.
void WorkspaceViewModel::trashURLs(const TextList& urls, const std::string& sourceLabel, BatchCompletion onCompleted) {
    auto job = std::make_shared<TrashJob>();
    job->sourceLabel = sourceLabel;
    job->completion = std::move(onCompleted);
    for (const std::string& url : urls) job->targets.emplace_back(noNode, StandardPath::standardize(url));
    if (job->targets.empty()) {
        if (job->completion) job->completion(ops::PartialBatchResult{});
        return;
    }
    startTrashPreflight(std::move(job), protectedUserPaths_);
}

// MARK: Pre-flight

void WorkspaceViewModel::startTrashPreflight(std::shared_ptr<TrashJob> job, std::optional<TextList> userProtectedPaths) {
    // Counted from here until the job ends or waits for an answer. Each way out of
    // continueAfterPreflight and executeTrash must reach finishCleanupOperation once, or the count
    // stays wrong.
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [paths = job->paths(), userProtectedPaths, store = services_.protectedPaths, shares = services_.shares] {
            CleanupPreflight preflight;
            preflight.check = ops::preflightCheck(paths, true, userProtectedPaths, *store);
            // A hard block refuses the whole job, so the share question, which may be slow, is not
            // asked.
            if (preflight.check.hasHardBlocks()) return preflight;
            // The share question may block on an unresponsive mount, so it is
            // asked here too, for the first target on a share only.
            for (const std::string& path : paths) {
                if (!shares.onShare(path)) continue;
                preflight.share = shares.info(path);
                break;
            }
            return preflight;
        },
        [this, job](CleanupPreflight preflight) { continueAfterPreflight(job, std::move(preflight)); });
}

// Decides in a fixed order: refusal for hard blocks, then the remote delete warning, then the
// open-file question, then the move. At most one question is asked per pass, so a job that draws
// the remote warning does not also raise the open-file request here.
void WorkspaceViewModel::continueAfterPreflight(std::shared_ptr<TrashJob> job, CleanupPreflight preflight) {
    const ops::PreflightCheckResult& check = preflight.check;
    if (check.hasHardBlocks()) {
        const std::string text = cleanup::hardBlockMessage(check);
        postProblemBanner(text);
        if (job->completion) job->completion(cleanup::refusal(text));
        finishCleanupOperation();
        return;
    }
    const TextList urls = job->paths();
    if (auto warning = makeRemoteDeleteWarningIfNeeded(urls, job->nodeIDs(),
                                                       job->sourceLabel.value_or(workspaceSourceLabel), preflight.share)) {
        // The answer may come long after the tree has changed, so the warning carries the stamp
        // and premises of the job and not those of the answer.
        warning->treeIdentity = job->tree.identity;
        warning->treeRevision = job->tree.revision;
        warning->premises = job->premises;
        requestRemoteDeleteWarning(std::move(*warning), job->completion);
        finishCleanupOperation();
        return;
    }
    // Cloud placeholders alone never ask.
    if (check.openFileConflicts.empty()) {
        // The count stays raised: executeTrash takes over this operation and finishes it.
        executeTrash(std::move(job));
        return;
    }
    TrashConfirmationRequest request;
    request.id = LedgerUUID::random().uuidString();
    // An empty nodeIDs list is what later sends confirmPendingTrash down its path branch, so
    // labelled jobs leave it empty.
    if (!job->sourceLabel) request.nodeIDs = job->nodeIDs();
    request.urls = urls;
    request.openConflicts = check.openFileConflicts;
    request.cloudStubPaths = check.cloudStubPaths;
    request.sourceLabel = job->sourceLabel.value_or(std::string());
    request.treeIdentity = job->tree.identity;
    request.treeRevision = job->tree.revision;
    request.premises = job->premises;
    requestTrashConfirmation(std::move(request), job->completion);
    finishCleanupOperation();
}

// MARK: Confirmation

void WorkspaceViewModel::confirmPendingTrash(const OptionalText& requestID) {
    // An alert that shows another request than the waiting one is stale.
    if (requestID && (!pendingTrashConfirmation_ || pendingTrashConfirmation_->id != *requestID)) return;
    // Taken out before anything else happens, so the completion can't run twice if a second
    // confirmation comes in.
    BatchCompletion completion = std::exchange(pendingTrashCompletion_, {});
    if (!pendingTrashConfirmation_) {
        if (completion) completion(cleanup::refusal(cancelledMessage));
        return;
    }
    const TrashConfirmationRequest request = *pendingTrashConfirmation_;
    setPendingTrashConfirmation(std::nullopt);

    auto job = std::make_shared<TrashJob>();
    job->premises = request.premises;
    if (!request.nodeIDs.empty() && arena_) {
        // The dialog confirmed the paths the check saw. An id stands for its
        // path only in the tree it came from and while it still names that
        // path; otherwise the stored path is acted on and found by path later.
        const FileTreeArena& tree = *arena_;
        const TreeStamp shown{request.treeIdentity, request.treeRevision};
        const bool sameTree = tree.identity() == shown.identity;
        for (std::size_t i = 0; i < request.nodeIDs.size() && i < request.urls.size(); ++i) {
            const NodeID id = request.nodeIDs[i];
            const std::string& path = request.urls[i];
            if (!sameTree) {
                job->targets.emplace_back(noNode, path);
                continue;
            }
            // In the same tree, an item that was removed since the question is dropped and not
            // looked for by path.
            if (!tree.contains(id) || tree.node(id).isRemoved) continue;
            // If node 12 was shown as /a/x and a later revision has it at /a/y, idStillNames is
            // false and the target becomes noNode with /a/x. The path the user saw decides what is
            // moved.
            job->targets.emplace_back(idStillNames(id, path, shown) ? id : noNode, path);
        }
        if (job->targets.empty()) return;
        // The stamp of the request, not of the present tree: executeTrash checks the ids again
        // against the moment they were shown.
        job->tree = shown;
        // Raised again because continueAfterPreflight finished the operation when it asked.
        ++cleanupOperationsInFlight_;
        executeTrash(std::move(job));
        return;
    }
    // Also reached by a node request whose tree is gone by now: its ids mean nothing, but the
    // stored paths still do. It has no label, so it gets explorerSourceLabel and runs as a path
    // request.
    if (!request.urls.empty()) {
        job->sourceLabel = request.sourceLabel.empty() ? std::string(explorerSourceLabel) : request.sourceLabel;
        job->completion = std::move(completion);
        for (const std::string& url : request.urls) job->targets.emplace_back(noNode, url);
        ++cleanupOperationsInFlight_;
        executeTrash(std::move(job));
        return;
    }
    if (completion) completion(cleanup::refusal(cancelledMessage));
}

// MARK: The move

void WorkspaceViewModel::executeTrash(std::shared_ptr<TrashJob> job) {
    const bool isNodeRequest = !job->sourceLabel;
    if (isNodeRequest && !arena_) {
        finishCleanupOperation();
        return;
    }
    SizeMap sizes;
    // Sizes are read before the move, because afterwards the nodes may be gone from the tree. What
    // the tree can't answer is measured on the worker.
    TextList unmeasured = sizeFromTree(job->targets, job->tree, sizes);
    const std::string summaryEnd = isNodeRequest ? std::string() : " (" + *job->sourceLabel + ")";

    struct Moved {
        ops::PartialBatchResult result;
        std::optional<std::string> thrown;
        std::optional<LedgerEntryList> entries;
        std::optional<std::string> ledgerFailure;
        Refusals refusals;
    };
    runCleanupWork(
        [paths = job->paths(), premises = job->premises, sizes = std::move(sizes), unmeasured = std::move(unmeasured),
         summaryEnd, store = services_.protectedPaths, ledger = ledgerStore_.get(), clock = services_.clock,
         basis = rescanBasis()]() mutable {
            Moved moved;
            // Must come before the move: afterwards the items are no longer at these paths to be
            // measured.
            for (auto& [path, bytes] : cleanup::measureAllocatedBytes(unmeasured)) sizes[path] = bytes;
            try {
                moved.result = ops::moveToTrashWithPartialResult(paths, premises, *store);
            } catch (const std::exception& error) {
                moved.thrown = error.what();
                return moved;
            }
            moved.refusals = Refusals::of(moved.result, basis);
            const TextList& succeeded = moved.result.succeededURLs;
            // A batch that moved nothing leaves no ledger entry. For a labelled job the summary
            // ends in the label in brackets, so "Downloads" gives "... to Trash (Downloads)".
            if (!succeeded.empty()) {
                const std::string summary =
                    "Moved " + cleanup::itemCount(succeeded.size()) + " to Trash" + summaryEnd;
                moved.entries = cleanup::record(
                    *ledger, cleanup::ledgerEntry(SafeOperationKind::moveToTrash, summary, succeeded, sizes, clock()),
                    moved.ledgerFailure);
            }
            return moved;
        },
        [this, job, isNodeRequest](Moved moved) {
            if (moved.thrown) {
                postProblemBanner(*moved.thrown);
                if (job->completion) job->completion(cleanup::refusal(*moved.thrown));
                finishCleanupOperation();
                return;
            }
            // The tree changes only once no reader holds it.
            cancelAndAwaitBackgroundReaders([this, job, isNodeRequest, moved] {
                const TextList& succeeded = moved.result.succeededURLs;
                bool treeChanged = takeMovedItemsAway(succeeded, job->targets, job->tree, MovedAway::removed);
                if (!job->premises.empty() || !moved.result.failed.empty()) {
                    // The call has to stand left of ||: the other way round, a true treeChanged
                    // would skip it and the basket would keep outdated refusals.
                    treeChanged = noteBasketRefusals(moved.refusals, job->targets, job->tree) || treeChanged;
                }
                if (moved.entries) setLedgerEntries(*moved.entries);
                // A path request for items outside the tree passes false and true: free space may
                // have changed, but the tree views haven't.
                if (!succeeded.empty() || treeChanged) refreshAfterRemoval(isNodeRequest || treeChanged, true);
                // countedFailure reads the basket, so it runs after the updates above. It also has
                // to run right before the banner is posted, since setCleanupBasket drops a pointer
                // whose text isn't in the banner yet.
                const BannerLine line =
                    cleanup::removalOutcomeLine(succeeded, false, countedFailure(moved.result), moved.ledgerFailure);
                if (!line.text.empty()) postBanner(line);
                if (job->completion) job->completion(moved.result);
                finishCleanupOperation();
            });
        });
}

// MARK: Tree updates

bool WorkspaceViewModel::idStillNames(NodeID id, const std::string& path, TreeStamp stamp) const {
    if (id == noNode || !arena_ || arena_->identity() != stamp.identity) return false;
    const FileTreeArena& tree = *arena_;
    if (!tree.contains(id) || tree.node(id).isRemoved) return false;
    // An unchanged tree still has every node under the path it had.
    return tree.revision() == stamp.revision || tree.fullPath(id) == path;
}

// Fills `sizes` under standardized paths and returns the paths the tree knows nothing about. A
// target's own id is tried first, then a lookup by path, which also serves targets with noNode.
TextList WorkspaceViewModel::sizeFromTree(const TargetList& targets, TreeStamp stamp, SizeMap& sizes) const {
    TextList unmeasured;
    for (const auto& [id, path] : targets) {
        const std::string key = StandardPath::standardize(path);
        if (sizes.count(key) > 0) continue;
        std::optional<NodeID> node;
        if (idStillNames(id, path, stamp)) {
            node = id;
        } else if (arena_) {
            node = arena_->nodeIDForPathWithoutLock(key);
        }
        if (node && arena_->contains(*node)) {
            sizes[key] = arena_->node(*node).reclaimableSize;
        } else {
            unmeasured.push_back(path);
        }
    }
    return unmeasured;
}

// Works in two passes: targets whose id still names the path are taken by id, and the rest of the
// moved paths are looked up in the tree. Returns how many distinct nodes were taken out; moved
// items outside the tree don't count.
std::size_t WorkspaceViewModel::removeSucceededFromTree(const TextList& succeeded, const TargetList& targets,
                                                        TreeStamp stamp) {
    if (!arena_) return 0;
    FileTreeArena& tree = *arena_;
    std::unordered_set<std::string> done;
    for (const std::string& path : succeeded) done.insert(StandardPath::standardize(path));

    std::vector<NodeID> ids;
    std::unordered_set<std::string> found;
    const auto take = [&](NodeID id) {
        // The root stays in the tree even when its own path was moved.
        if (id == FileTreeArena::rootID || !tree.contains(id) || tree.node(id).isRemoved) return;
        ids.push_back(id);
    };
    if (!done.empty()) {
        for (const auto& [id, path] : targets) {
            const std::string acted = StandardPath::standardize(path);
            if (done.count(acted) == 0 || !idStillNames(id, path, stamp)) continue;
            take(id);
            found.insert(acted);
        }
    }
    for (const std::string& path : succeeded) {
        const std::string key = StandardPath::standardize(path);
        if (found.count(key) > 0) continue;
        std::optional<NodeID> id = tree.nodeIDForPathWithoutLock(key);
        if (!id && key != path) id = tree.nodeIDForPathWithoutLock(path);
        if (id) take(*id);
    }
    std::sort(ids.begin(), ids.end());
    // A duplicate target would yield its node twice: 7, 3, 7 is sorted to 3, 7, 7 and cut to 3, 7,
    // so 2 is returned.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (!ids.empty()) tree.removeNodes(ids);

    CleanupBasket basket = cleanupBasket_;
    basket.pruneRemoved(tree);
    setCleanupBasket(std::move(basket));
    return ids.size();
}

WorkspaceViewModel::Refusals WorkspaceViewModel::Refusals::of(const ops::PartialBatchResult& result,
                                                              const RescanBasis& basis) {
    Refusals refusals{result.refused, {}, result.failed};
    for (const ops::RefusedItem& item : result.refused) refusals.scans.push_back(rescanPath(item.path, basis));
    return refusals;
}

bool WorkspaceViewModel::noteBasketRefusals(const Refusals& refusals, const TargetList& targets, TreeStamp stamp) {
    // Comes first because it may change the tree in which the nodes are looked up below.
    const bool treeChanged = !refusals.scans.empty() && takeRescannedItems(refusals.scans);
    dropRefusedFindings(refusals.items);
    if (!arena_) return treeChanged;
    std::unordered_map<std::string, std::string> reasons;
    for (const auto* items : {&refusals.items, &refusals.failed}) {
        // emplace keeps the first reason for a path, and the refused items are walked first, so a
        // refusal wins over a failure.
        for (const ops::ItemLeftInPlace& item : *items) reasons.emplace(StandardPath::standardize(item.path), item.reason);
    }
    CleanupBasket basket = cleanupBasket_;
    bool changed = false;
    for (const auto& [id, path] : targets) {
        const std::string key = StandardPath::standardize(path);
        const std::optional<NodeID> node = idStillNames(id, path, stamp) ? id : arena_->nodeIDForPathWithoutLock(key);
        if (!node || basket.stagedNodeIDs().count(*node) == 0) continue;
        const auto reason = reasons.find(key);
        if (reason != reasons.end()) {
            basket.noteRefusal(*node, reason->second);
        } else {
            // A staged target without a reason this time loses the refusal noted in an earlier
            // run.
            basket.clearRefusal(*node);
        }
        changed = true;
    }
    if (changed) setCleanupBasket(std::move(basket));
    return treeChanged;
}

// Builds the failure text and, if it points at the basket, remembers a second wording without that
// pointer in basketPointer_. With two items left and one of them not staged, inBasket turns false,
// so no pointer is kept.
OptionalText WorkspaceViewModel::countedFailure(const ops::PartialBatchResult& result) {
    const auto& staged = cleanupBasket_.stagedNodeIDs();
    NodeIDSet left;
    bool inBasket = arena_ != nullptr;
    for (const auto* items : {&result.refused, &result.failed}) {
        for (const ops::ItemLeftInPlace& item : *items) {
            const std::optional<NodeID> node =
                arena_ ? arena_->nodeIDForPathWithoutLock(StandardPath::standardize(item.path)) : std::nullopt;
            inBasket = inBasket && node && staged.count(*node) > 0;
            if (node) left.insert(*node);
        }
    }
    OptionalText text = cleanup::failureWithRefusals(result, inBasket);
    basketPointer_.reset();
    if (inBasket && text) {
        const OptionalText named = cleanup::failureWithRefusals(result, false);
        if (named != text) basketPointer_ = BasketPointer{arena_->identity(), std::move(left), *text, *named};
    }
    return text;
}

void WorkspaceViewModel::setCleanupBasket(CleanupBasket value) {
    publish(cleanupBasket_, std::move(value), &WorkspaceViewModel::cleanupBasketChanged);
    if (!basketPointer_) return;
    // A banner sends the user to the basket only while the basket holds what it counts.
    const BasketPointer& pointer = *basketPointer_;
    const std::size_t at = alertBannerMessage_ ? alertBannerMessage_->find(pointer.withBasket) : std::string::npos;
    if (at == std::string::npos) {
        basketPointer_.reset();
        return;
    }
    const auto& staged = cleanupBasket_.stagedNodeIDs();
    // Node ids from another tree could match staged ids by chance, so the identity is checked
    // before the ids.
    const bool holds = arena_ && arena_->identity() == pointer.treeIdentity &&
                       std::all_of(pointer.items.begin(), pointer.items.end(), [&](NodeID id) { return staged.count(id) > 0; });
    if (holds) return;
    // Moved out before the reset, which ends the life of what `pointer` refers to.
    const BasketPointer gone = std::move(*basketPointer_);
    basketPointer_.reset();
    rewriteAlertBanner(gone.withBasket, gone.withoutBasket);
}

void WorkspaceViewModel::refreshAfterRemoval(bool treeViews, bool volumesAndDetectors) {
    if (treeViews) {
        sanitizeNavigationAfterRemoval();
        setArenaRevision(arenaRevision_ + 1);
        recomputeKindContainers();
        refreshKindStats();
        recomputeFilteredView();
    }
    if (volumesAndDetectors) {
        refreshVolumes();
        runLeakDetectors();
    }
}

} // namespace orvanta
