// The workspace model's cleanup basket: staging and unstaging, the
// pre-flight check and the impact of the staged items (both on workers), and
// the actions on the whole basket: the Trash flow, archive then Trash,
// archive only and the permanent delete.
//
// Every result that comes back from a worker is checked against what the
// model holds by then: a pre-flight carries a generation and the tree it
// was made for, and only the newest applies; the impact carries its tree,
// revision, basket and protected list; the actions remove nodes by id only
// from the tree they captured while it is still current (else by path) and
// prune the published basket against the current tree.
#include <QMetaObject>

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/StandardPath.h"
#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/SafeFileOperationsArchive.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "SafeOps/TrashFolders.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

/// The distinct standardised paths among `urls`.
std::unordered_set<std::string> standardizedSet(const TextList& urls) {
    std::unordered_set<std::string> set;
    for (const std::string& url : urls) set.insert(StandardPath::standardize(url));
    return set;
}

/// What a basket action that removes items hands back to the GUI thread.
struct BasketRemoval {
    std::optional<ops::PreflightCheckResult> blocked;
    std::optional<std::string> thrown;
    ops::PartialBatchResult result;
    std::optional<LedgerEntryList> entries;
    std::optional<std::string> ledgerFailure;
    WorkspaceViewModel::Refusals refusals;

    /// Runs the engine's action and scans what it refused for the tree of
    /// `basis`; false when it threw or nothing left.
    template <class Act>
    bool attempt(Act act, const WorkspaceViewModel::RescanBasis& basis) {
        try {
            result = act();
        } catch (const std::exception& error) {
            thrown = error.what();
            return false;
        }
        refusals = WorkspaceViewModel::Refusals::of(result, basis);
        return !result.succeededURLs.empty();
    }
    /// The distinct standardised paths that left.
    std::unordered_set<std::string> done() const { return standardizedSet(result.succeededURLs); }
    /// Appends the action's ledger entry (N: the distinct paths that left) and reads the ledger back.
    void record(OperationLedgerStore& ledger, SafeOperationKind kind, const std::string& summary, std::int64_t bytes,
                std::optional<std::string> archivePath, const WallClock& clock) {
        const OperationLedgerEntry entry(LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                                         kind, summary, static_cast<std::int64_t>(done().size()), bytes,
                                         result.succeededURLs, std::move(archivePath), std::nullopt, std::nullopt,
                                         std::nullopt);
        entries = cleanup::record(ledger, entry, ledgerFailure);
    }
};

} // namespace

/// One archive-then-Trash of the basket, from its save panel to its end.
struct WorkspaceViewModel::BasketArchiveJob {
    ArenaPointer tree;
    TreeStamp stamp;
    CleanupBasket basket;
    TargetList pairs;
    std::string archive;
    /// The impact the sheet showed for this very basket, when it was current.
    std::optional<CleanupBasketImpact> impactAtStart;

    TextList paths() const {
        TextList list;
        list.reserve(pairs.size());
        for (const auto& pair : pairs) list.push_back(pair.second);
        return list;
    }
};

void WorkspaceViewModel::setBasketImpact(OptionalBasketImpact value) {
    publish(basketImpact_, std::move(value), &WorkspaceViewModel::basketImpactChanged);
}

std::string WorkspaceViewModel::backupArchiveName(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return std::string("KestruneDuvi-Backup-") + date + ".zip";
}

TargetList WorkspaceViewModel::basketPairs() const {
    TargetList pairs;
    if (!arena_) return pairs;
    pairs.reserve(cleanupBasket_.stagedNodeIDs().size());
    for (const NodeID id : cleanupBasket_.stagedNodeIDs()) {
        if (arena_->contains(id)) pairs.emplace_back(id, arena_->fullPath(id));
    }
    return pairs;
}

// MARK: Staging

void WorkspaceViewModel::stageInBasket(NodeID nodeID, std::optional<FindingPremise> premise) {
    if (!arena_) return;
    CleanupBasket basket = cleanupBasket_;
    const TrashFolders trash;
    if (!basket.add(nodeID, *arena_, trash, premise) && trash.contains(*arena_, nodeID)) {
        postProblemBanner(inTrashRefusal(arena_->rawName(nodeID), "stage"));
        return;
    }
    setCleanupBasket(std::move(basket));
    if (showCleanupBasketSheet_) refreshBasketPreflight();
}

void WorkspaceViewModel::stageManyInBasket(const NodeIDList& nodeIDs, const CleanupBasket::PremiseMap& premises) {
    if (!arena_) return;
    CleanupBasket basket = cleanupBasket_;
    // Only an item the basket refused is asked whether a Trash holds it.
    const TrashFolders trash;
    std::optional<NodeID> inTrash;
    for (const NodeID id : nodeIDs) {
        const auto premise = premises.find(id);
        const std::optional<FindingPremise> staged =
            premise == premises.end() ? std::nullopt : std::optional<FindingPremise>(premise->second);
        if (!basket.add(id, *arena_, trash, staged) && !inTrash && trash.contains(*arena_, id)) inTrash = id;
    }
    if (inTrash) postProblemBanner(inTrashRefusal(arena_->rawName(*inTrash), "stage"));
    setCleanupBasket(std::move(basket));
    if (showCleanupBasketSheet_) refreshBasketPreflight();
}

void WorkspaceViewModel::removeFromBasket(NodeID nodeID) {
    if (!arena_) return;
    CleanupBasket basket = cleanupBasket_;
    basket.remove(nodeID);
    setCleanupBasket(std::move(basket));
    if (showCleanupBasketSheet_) refreshBasketPreflight();
}

void WorkspaceViewModel::clearBasket() {
    CleanupBasket basket = cleanupBasket_;
    basket.clear();
    setCleanupBasket(std::move(basket));
    refreshBasketPreflight();
}

void WorkspaceViewModel::openCleanupBasket() {
    setShowCleanupBasketSheet(true);
    refreshBasketPreflight();
    refreshBasketImpact();
}

// MARK: Pre-flight

void WorkspaceViewModel::refreshBasketPreflight() {
    // Every refresh is newer than all before it, also one that finds nothing
    // to check: a slower earlier check must not publish over it.
    const std::uint64_t generation = ++basketPreflightGeneration_;
    if (!arena_ || cleanupBasket_.stagedNodeIDs().empty()) {
        setBasketPreflight(std::nullopt);
        return;
    }
    TextList urls;
    for (const auto& pair : basketPairs()) urls.push_back(pair.second);
    const std::uint64_t identity = arena_->identity();
    ++basketPreflightsInFlight_;
    runCleanupWork([urls = std::move(urls), store = services_.protectedPaths] {
        return ops::preflightCheck(urls, true, std::nullopt, *store);
    },
                   [this, generation, identity](ops::PreflightCheckResult check) {
                       --basketPreflightsInFlight_;
                       if (generation != basketPreflightGeneration_ || !arena_ || arena_->identity() != identity) return;
                       setBasketPreflight(std::move(check));
                   });
    if (showCleanupBasketSheet_) refreshBasketImpact();
}

// MARK: Impact

WorkspaceViewModel::BasketImpactKey WorkspaceViewModel::currentBasketImpactKey() const {
    BasketImpactKey key;
    if (arena_) {
        key.identity = arena_->identity();
        key.revision = arena_->revision();
    }
    key.staged = NodeIDSet(cleanupBasket_.stagedNodeIDs().begin(), cleanupBasket_.stagedNodeIDs().end());
    key.protectedPaths = protectedUserPaths_;
    return key;
}

bool WorkspaceViewModel::isBasketImpactCurrent() const {
    return arena_ && basketImpact_ && basketImpactKey_ && *basketImpactKey_ == currentBasketImpactKey();
}

void WorkspaceViewModel::refreshBasketImpact() {
    if (!arena_) {
        basketImpactKey_.reset();
        basketImpactPendingKey_.reset();
        if (basketImpact_) setBasketImpact(std::nullopt);
        return;
    }
    BasketImpactKey key = currentBasketImpactKey();
    if (basketImpactKey_ == key || basketImpactPendingKey_ == key) return;
    if (deferWhileTreeEdit(basketImpactTask_, [this] { refreshBasketImpact(); })) return;
    basketImpactPendingKey_ = key;

    struct Read {
        CleanupBasketImpact impact;
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
        bool cancelled = false;
    };
    // The slot's next run number: a later start owns the pending key.
    const std::uint64_t run = basketImpactTask_.runsStarted() + 1;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    basketImpactTask_.start(readerPool_, [context, self, run, key = std::move(key), tree = arena_,
                                          basket = cleanupBasket_](std::stop_token stop) {
        auto read = std::make_shared<Read>();
        if (!stop.stop_requested()) {
            // A whole folder's subtree is walked: a worker's job, inside one read-locked section.
            tree->withReadLock([&] {
                read->impact = basket.computeImpact(*tree);
                read->identity = tree->identity();
                read->revision = tree->revision();
            });
        }
        read->cancelled = stop.stop_requested();
        QMetaObject::invokeMethod(
            context,
            [self, run, read, key] {
                if (!self || self->basketImpactTask_.runsStarted() != run) return;
                WorkspaceViewModel& model = *self;
                model.basketImpactPendingKey_.reset();
                if (!read->cancelled && model.arena_ && model.arena_->identity() == read->identity &&
                    model.arena_->revision() == read->revision && model.currentBasketImpactKey() == key) {
                    model.basketImpactKey_ = key;
                    model.setBasketImpact(read->impact);
                    return;
                }
                // Cancelled, or the tree, the basket or the protection changed meanwhile.
                model.refreshBasketImpact();
            },
            Qt::QueuedConnection);
    });
}

// MARK: Move to the Trash

bool WorkspaceViewModel::trashBasketItems() {
    if (!arena_) return false;
    // The impact the sheet shows when it is current; else the engine's, now.
    const CleanupBasketImpact impact = isBasketImpactCurrent() ? *basketImpact_ : cleanupBasket_.computeImpact(*arena_);
    if (impact.effectiveItemCount < 1) return false;
    moveNodesToTrash(NodeIDList(cleanupBasket_.stagedNodeIDs().begin(), cleanupBasket_.stagedNodeIDs().end()),
                     cleanupBasket_.premises());
    return true;
}

// MARK: Archive, then Trash

void WorkspaceViewModel::archiveBasketAndTrash() {
    if (!arena_ || cleanupBasket_.stagedNodeIDs().empty() || !services_.chooseSaveFile) return;
    const std::optional<std::string> chosen =
        services_.chooseSaveFile(SaveChooserRequest{backupArchiveName(services_.clock()), "zip"});
    if (!chosen || chosen->empty()) return;
    // The panel ran its own event loop: the snapshot is taken afterwards.
    if (!arena_ || cleanupBasket_.stagedNodeIDs().empty()) return;
    auto job = std::make_shared<BasketArchiveJob>();
    job->tree = arena_;
    job->stamp = {arena_->identity(), arena_->revision()};
    job->basket = cleanupBasket_;
    job->pairs = basketPairs();
    job->archive = *chosen;
    if (isBasketImpactCurrent()) job->impactAtStart = basketImpact_;
    postBannerMessage("Archiving " + cleanup::itemCount(job->pairs.size()) + " to " +
                      cleanup::lastPathComponent(job->archive) + " before moving to Trash...");
    ++cleanupOperationsInFlight_;
    runBasketArchiveAndTrash(std::move(job));
}

void WorkspaceViewModel::runBasketArchiveAndTrash(std::shared_ptr<BasketArchiveJob> job) {
    runCleanupWork(
        [job, store = services_.protectedPaths, ledger = ledgerStore_.get(), clock = services_.clock,
         basis = rescanBasis()] {
            BasketRemoval outcome;
            const TextList paths = job->paths();
            // The check the sheet showed may be older than the basket or the
            // protected list: this snapshot is checked on its own first.
            ops::PreflightCheckResult check = ops::preflightCheck(paths, true, std::nullopt, *store);
            if (check.hasHardBlocks()) {
                outcome.blocked = std::move(check);
                return outcome;
            }
            const FileTreeArena& tree = *job->tree;
            const CleanupBasketImpact atStart =
                job->impactAtStart ? *job->impactAtStart
                                   : tree.withReadLock([&] { return job->basket.computeImpact(tree); });
            const PathPremises premises = cleanup::premisesByPath(job->pairs, job->basket.premises());
            if (!outcome.attempt([&] { return ops::archiveToZipAndTrash(paths, job->archive, premises, *store); },
                                 basis)) {
                return outcome;
            }
            const std::unordered_set<std::string> done = outcome.done();
            std::int64_t bytes = atStart.netReclaimableBytes;
            if (outcome.result.failedError) {
                // Only part of the basket left: the net bytes of what did,
                // on the captured tree, whose nodes are all still there.
                bytes = tree.withReadLock([&] {
                    CleanupBasket moved(*store);
                    for (const auto& [id, path] : job->pairs) {
                        if (done.count(StandardPath::standardize(path)) > 0) moved.add(id, tree);
                    }
                    return moved.computeImpact(tree).netReclaimableBytes;
                });
            }
            outcome.record(*ledger, SafeOperationKind::archiveAndTrash,
                           "Archived " + cleanup::itemCount(done.size()) + " to " +
                               cleanup::lastPathComponent(job->archive) + " and moved originals to Trash",
                           bytes, job->archive, clock);
            return outcome;
        },
        [this, job](BasketRemoval outcome) {
            if (outcome.blocked) {
                postProblemBanner(cleanup::hardBlockMessage(*outcome.blocked));
                finishCleanupOperation();
                return;
            }
            if (outcome.thrown) {
                postProblemBanner(*outcome.thrown);
                finishCleanupOperation();
                return;
            }
            const std::string name = cleanup::lastPathComponent(job->archive);
            // The refused items' findings leave the lists, and the tree's duplicate marks with them.
            if (outcome.result.succeededURLs.empty()) {
                cancelAndAwaitBackgroundReaders([this, job, outcome, name] {
                    if (noteBasketRefusals(outcome.refusals, job->pairs, job->stamp)) refreshAfterRemoval(true, true);
                    postProblemBanner(
                        countedFailure(outcome.result).value_or("Archived to " + name + " and trashed 0 items."));
                    finishCleanupOperation();
                });
                return;
            }
            cancelAndAwaitBackgroundReaders([this, job, outcome, name] {
                const std::size_t count = standardizedSet(outcome.result.succeededURLs).size();
                takeMovedItemsAway(outcome.result.succeededURLs, job->pairs, job->stamp, MovedAway::removed);
                noteBasketRefusals(outcome.refusals, job->pairs, job->stamp);
                if (outcome.entries) setLedgerEntries(*outcome.entries);
                refreshAfterRemoval(true, true);
                cleanupPool_.start([reveal = services_.revealInFileManager, archive = job->archive] { reveal({archive}); });
                // A move cut short says where it stopped instead of the count.
                if (outcome.result.failedError) {
                    postOutcomeBanner("", countedFailure(outcome.result), outcome.ledgerFailure);
                } else {
                    postOutcomeBanner("Archived to " + name + " and trashed " + cleanup::itemCount(count) + ".",
                                      std::nullopt, outcome.ledgerFailure);
                }
                finishCleanupOperation();
            });
        });
}

// MARK: Archive only

void WorkspaceViewModel::archiveBasketToZip() {
    if (!arena_ || cleanupBasket_.stagedNodeIDs().empty() || !services_.chooseSaveFile) return;
    const std::optional<std::string> chosen = services_.chooseSaveFile(SaveChooserRequest{plainArchiveName, "zip"});
    if (!chosen || chosen->empty() || !arena_) return;
    TextList urls;
    for (const auto& pair : basketPairs()) urls.push_back(pair.second);
    if (urls.empty()) return;
    const std::string archive = *chosen;
    const std::string name = cleanup::lastPathComponent(archive);
    postBannerMessage("Archiving " + cleanup::itemCount(urls.size()) + " to " + name + "...");
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [urls = std::move(urls), archive, store = services_.protectedPaths]() -> std::optional<std::string> {
            try {
                ops::archiveToZip(urls, archive, *store);
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
            return std::nullopt;
        },
        [this, archive, name](std::optional<std::string> failure) {
            if (failure) {
                postProblemBanner(*failure);
            } else {
                postBannerMessage("Created archive " + name + ".");
                cleanupPool_.start([reveal = services_.revealInFileManager, archive] { reveal({archive}); });
            }
            finishCleanupOperation();
        });
}

// MARK: Permanent delete

void WorkspaceViewModel::permanentlyDeleteBasket(const std::optional<RemoteVolumeDeleteConfirmation>& remoteConfirmation) {
    if (!arena_) return;
    TargetList pairs;
    for (const auto& pair : basketPairs()) {
        if (!arena_->node(pair.first).isRemoved) pairs.push_back(pair);
    }
    if (pairs.empty()) return;
    TextList urls;
    for (const auto& pair : pairs) urls.push_back(pair.second);
    const TreeStamp stamp{arena_->identity(), arena_->revision()};
    const PathPremises premises = cleanup::premisesByPath(pairs, cleanupBasket_.premises());
    ++cleanupOperationsInFlight_;

    if (!remoteConfirmation) {
        // The policy asks the file systems under the items: on a worker.
        runCleanupWork(
            [urls, userPaths = protectedUserPaths_, shares = services_.shares, store = services_.protectedPaths] {
                DeleteRoutePolicy policy =
                    DeleteSafetyGuard::evaluateDeletePolicy(urls, userPaths, shares.isRemote, shares.takesTrash, *store);
                // The warning names the share as the Trash flow's warning does.
                if (policy.kind == DeleteRoutePolicy::Kind::remotePermanentDeleteRequiresConfirmation) {
                    const ops::NetworkVolumeInfo share = shares.info(urls.front());
                    policy.volumeName = share.volumeName;
                    policy.mountPath = share.mountPath;
                }
                return policy;
            },
            [this, pairs, urls, stamp, premises](DeleteRoutePolicy policy) {
                switch (policy.kind) {
                case DeleteRoutePolicy::Kind::remotePermanentDeleteRequiresConfirmation: {
                    RemoteDeleteWarningRequest request;
                    request.premises = premises;
                    request.id = LedgerUUID::random().uuidString();
                    request.volumeName = policy.volumeName;
                    request.mountPath = policy.mountPath;
                    for (const auto& pair : pairs) request.nodeIDs.push_back(pair.first);
                    request.urls = urls;
                    request.sourceLabel = "Cleanup Basket";
                    request.requiresPermanentFallback = true;
                    request.treeIdentity = stamp.identity;
                    request.treeRevision = stamp.revision;
                    requestRemoteDeleteWarning(std::move(request));
                    break;
                }
                case DeleteRoutePolicy::Kind::blocked: postProblemBanner(policy.reason); break;
                case DeleteRoutePolicy::Kind::recoverableTrash: trashBasketItems(); break;
                }
                finishCleanupOperation();
            });
        return;
    }

    runCleanupWork(
        [urls, pairs, premises, confirmation = *remoteConfirmation,
         userPaths = protectedUserPaths_, tree = arena_, shares = services_.shares, store = services_.protectedPaths,
         ledger = ledgerStore_.get(), clock = services_.clock, basis = rescanBasis()] {
            BasketRemoval outcome;
            const bool any = outcome.attempt(
                [&] {
                    DeleteSafetyGuard::validateRemotePermanentDelete(urls, confirmation, userPaths, shares.isRemote,
                                                                     shares.takesTrash, *store);
                    return ops::permanentlyDeleteWithPartialResult(urls, premises, *store);
                },
                basis);
            if (!any) return outcome;
            const std::unordered_set<std::string> done = outcome.done();
            // Sizes from the captured tree (a removed node keeps its own sizes).
            const std::int64_t bytes = tree->withReadLock([&] {
                std::int64_t sum = 0;
                for (const auto& [id, path] : pairs) {
                    if (done.count(StandardPath::standardize(path)) > 0 && tree->contains(id)) {
                        sum += tree->node(id).reclaimableSize;
                    }
                }
                return sum;
            });
            outcome.record(*ledger, SafeOperationKind::permanentDelete,
                           "Permanently deleted " + cleanup::itemCount(done.size()) + " on non-Trashable volume '" +
                               confirmation.volumeName + "'",
                           bytes, std::nullopt, clock);
            return outcome;
        },
        [this, pairs, stamp](BasketRemoval outcome) {
            if (outcome.thrown) {
                postProblemBanner(*outcome.thrown);
                finishCleanupOperation();
                return;
            }
            cancelAndAwaitBackgroundReaders([this, pairs, stamp, outcome] {
                // Also prunes the basket when nothing was deleted.
                takeMovedItemsAway(outcome.result.succeededURLs, pairs, stamp, MovedAway::removed);
                const bool refusedChangedTree = noteBasketRefusals(outcome.refusals, pairs, stamp);
                if (outcome.entries) setLedgerEntries(*outcome.entries);
                if (!outcome.result.succeededURLs.empty() || refusedChangedTree) refreshAfterRemoval(true, true);
                const BannerLine line = cleanup::removalOutcomeLine(outcome.result.succeededURLs, true,
                                                                    countedFailure(outcome.result), outcome.ledgerFailure);
                if (!line.text.empty()) postBanner(line);
                finishCleanupOperation();
            });
        });
}

} // namespace orvanta
