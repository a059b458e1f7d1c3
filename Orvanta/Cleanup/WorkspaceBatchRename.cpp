// The workspace model's batch rename: the sheet's preview, apply and one-step
// undo, the ledger entry of a batch, the undo from the ledger, and the tree
// following the names on disk.
//
// The engine's preview, rename and undo run on the cleanup pool; their
// outcome is applied here, on the model's thread. The tree is changed by path,
// not by node id: the edits wait in one queue until no reader holds the tree
// and then run in call order, so an undo never overtakes the apply it undoes,
// and a tree installed meanwhile is matched by the paths it holds.
#include "Cleanup/CleanupFlowInternal.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/BatchRenameEngine.h"

namespace orvanta {

using namespace duvi;

namespace {

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

LedgerTime ledgerNow(const WallClock& clock) {
    return std::chrono::time_point_cast<std::chrono::seconds>(clock ? clock() : std::chrono::system_clock::now());
}

// The undo records of a receipt, each with the identity of its item.
std::vector<RenameUndoRecord> undoRecordsOf(const BatchRenameReceipt& receipt) {
    std::vector<RenameUndoRecord> records;
    for (const auto& [current, original] : receipt.undoPairs) {
        const auto item = receipt.renamedItems.find(current);
        records.push_back({current, original,
                           item == receipt.renamedItems.end() ? std::nullopt : std::optional(item->second)});
    }
    return records;
}

// What is left of `receipt` to undo: `pairs`, with their items' identities.
BatchRenameReceipt remainderOf(const BatchRenameReceipt& receipt, std::vector<std::pair<std::string, std::string>> pairs) {
    BatchRenameReceipt remaining;
    remaining.undoPairs = std::move(pairs);
    remaining.renamedCount = static_cast<int>(remaining.undoPairs.size());
    for (const auto& pair : remaining.undoPairs) {
        if (const auto item = receipt.renamedItems.find(pair.first); item != receipt.renamedItems.end()) {
            remaining.renamedItems.insert(*item);
        }
    }
    return remaining;
}

} // namespace

// MARK: Opening the sheet

void WorkspaceViewModel::openBatchRename(const NodeIDList& ids) {
    if (!arena_) return;
    TextList paths;
    arena_->withReadLock([&] {
        for (const NodeID id : ids) {
            // An id out of range or removed would name the scan root.
            if (arena_->contains(id) && !arena_->node(id).isRemoved) paths.push_back(arena_->fullPath(id));
        }
    });
    if (!paths.empty()) openBatchRenameForURLs(paths);
}

// MARK: Undo of rename records

WorkspaceViewModel::RenamePairList WorkspaceViewModel::RenameUndoOutcome::treePairs() const {
    RenamePairList pairs;
    // The engine's pairs are (restored path, path before the undo).
    for (const auto& [restored, before] : returned.undoPairs) pairs.push_back({before, restored});
    // An item found back may still carry its new name in the tree.
    for (const auto& [current, original] : alreadyBack) pairs.push_back({current, original});
    return pairs;
}

WorkspaceViewModel::RenameUndoOutcome WorkspaceViewModel::undoRenameRecords(const std::vector<RenameUndoRecord>& records) {
    RenameUndoOutcome outcome;
    BatchRenameReceipt request;
    for (const RenameUndoRecord& record : records) {
        std::pair<std::string, std::string> pair{record.currentPath, record.originalPath};
        // Moved back earlier (a retry, or the sheet's own undo): nothing to
        // move. Only the renamed item itself at the original path counts;
        // another one there leaves the record to the engine, which refuses it.
        if (!pathExists(record.currentPath) && record.item && fileIdentityAt(record.originalPath) == record.item) {
            outcome.alreadyBack.push_back(std::move(pair));
        } else {
            request.undoPairs.push_back(std::move(pair));
        }
    }
    request.renamedCount = static_cast<int>(request.undoPairs.size());
    if (!request.undoPairs.empty()) outcome.returned = BatchRenameEngine::undo(request);

    std::unordered_set<std::string> moved;
    for (const auto& [restored, before] : outcome.returned.undoPairs) moved.insert(before);
    for (const auto& pair : request.undoPairs) {
        if (!moved.contains(pair.first)) outcome.notBack.push_back(pair);
    }
    // The engine skips a protected item without an error; it still keeps its
    // new name, so it counts as one.
    outcome.errorCount = static_cast<int>(std::max(outcome.returned.errors.size(), outcome.notBack.size()));
    return outcome;
}

// MARK: The tree

void WorkspaceViewModel::applyBatchRenamePairsToArena(const RenamePairList& pairs) {
    TextList both;
    for (const RenamePair& pair : pairs) both.insert(both.end(), {pair.original, pair.renamed});
    noteChangedDuringScan(both);
    if (!arena_ || pairs.empty()) return;
    pendingArenaRenames_.push_back(pairs);
    if (arenaRenameScheduled_) return;
    arenaRenameScheduled_ = true;
    ++cleanupOperationsInFlight_;
    cancelAndAwaitBackgroundReaders([this] { drainPendingArenaRenames(); });
}

void WorkspaceViewModel::drainPendingArenaRenames() {
    arenaRenameScheduled_ = false;
    std::vector<RenamePairList> batches;
    batches.swap(pendingArenaRenames_);
    bool renamedAny = false;
    for (const RenamePairList& batch : batches) {
        if (!arena_) break;
        // Looked up as the batch before it left the tree, so a chain of
        // renames (an apply, then its undo) follows the disk step by step.
        std::vector<std::pair<NodeID, std::string>> collected;
        for (const RenamePair& pair : batch) {
            const std::optional<NodeID> node = arena_->nodeIDForPath(StandardPath::standardize(pair.original));
            if (node && *node != FileTreeArena::rootID && isLiveNode(*node)) {
                collected.emplace_back(*node, StandardPath::lastComponent(pair.renamed));
            }
        }
        if (collected.empty()) continue;
        for (const auto& [node, name] : collected) arena_->renameNode(node, name);
        setArenaRevision(arenaRevision_ + 1);
        renamedAny = true;
    }
    if (renamedAny) {
        refreshKindStats();
        recomputeFilteredView();
    }
    finishCleanupOperation();
}

// MARK: The ledger

std::optional<LedgerUUID> WorkspaceViewModel::recordBatchRenameReceipt(const BatchRenameReceipt& receipt) {
    if (receipt.renamedCount < 1) return std::nullopt;
    TextList affected;
    for (const auto& pair : receipt.undoPairs) affected.push_back(pair.first);
    const std::vector<RenameUndoRecord> records = undoRecordsOf(receipt);
    const OperationLedgerEntry entry(LedgerUUID::random(), ledgerNow(services_.clock), SafeOperationKind::batchRename,
                                     "Batch renamed " + duvi::countText(receipt.renamedCount, "item", "items"),
                                     receipt.renamedCount, 0, affected, std::nullopt, std::nullopt, records,
                                     std::nullopt);
    OptionalText failure;
    setLedgerEntries(cleanup::record(*ledgerStore_, entry, failure));
    if (failure) {
        // The batch is done on disk but has no undo record: say so.
        postProblemBanner(*failure);
        return std::nullopt;
    }
    return entry.id;
}

void WorkspaceViewModel::forgetRestoredRenames(const LedgerUUID& entryID, const RenameUndoOutcome& outcome) {
    if (!lastRenameReceipt_ || !lastRenameLedgerEntryID_ || !(*lastRenameLedgerEntryID_ == entryID)) return;
    std::unordered_set<std::string> back;
    for (const auto& [restored, before] : outcome.returned.undoPairs) back.insert(before);
    for (const auto& pair : outcome.alreadyBack) back.insert(pair.first);
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& pair : lastRenameReceipt_->undoPairs) {
        if (!back.contains(pair.first)) left.push_back(pair);
    }
    if (left.size() == lastRenameReceipt_->undoPairs.size()) return;
    if (left.empty()) {
        lastRenameLedgerEntryID_.reset();
        setLastRenameReceipt(std::nullopt);
        return;
    }
    setLastRenameReceipt(remainderOf(*lastRenameReceipt_, std::move(left)));
}

void WorkspaceViewModel::undoLedgerRename(const OperationLedgerEntry& entry) {
    if (!entry.renameUndo || entry.renameUndo->empty() || !entry.canUndoRename()) return;
    const LedgerUUID id = entry.id;
    if (!ledgerRenameUndosInFlight_.insert(id.uuidString()).second) return;
    ++cleanupOperationsInFlight_;
    runCleanupWork([records = *entry.renameUndo] { return undoRenameRecords(records); },
                   [this, id](RenameUndoOutcome outcome) {
                       ledgerRenameUndosInFlight_.erase(id.uuidString());
                       followRecovery(outcome.returned.putBackNames, outcome.returned.putBackJournals);
                       // Whatever moved back, the tree takes its name again.
                       applyBatchRenamePairsToArena(outcome.treePairs());
                       forgetRestoredRenames(id, outcome);
                       // A leftover batch put back first is told before the undo's
                       // outcome: a failure stays in the banner by itself, a success
                       // opens the outcome's line.
                       const auto putBack = renamePutBackLine(outcome.returned);
                       if (putBack && putBack->isProblem) postBanner(*putBack);
                       const std::string before = putBack && !putBack->isProblem ? putBack->text + " " : "";
                       if (outcome.errorCount > 0) {
                           postProblemBanner(before + "Undo rename encountered " +
                                             duvi::countText(outcome.errorCount, "error", "errors") + ".");
                       } else {
                           std::string text = before + "Restored " +
                                              duvi::countText(outcome.returned.renamedCount, "renamed filename",
                                                              "renamed filenames") +
                                              ".";
                           OptionalText ledgerFailure;
                           try {
                               ledgerStore_->markUndone(id, ledgerNow(services_.clock));
                           } catch (const std::exception& error) {
                               ledgerFailure = error.what();
                           }
                           refreshLedger();
                           postOutcomeBanner(text, std::nullopt, ledgerFailure);
                       }
                       finishCleanupOperation();
                   });
}

// MARK: Telling a put-back

std::optional<WorkspaceViewModel::BannerLine> WorkspaceViewModel::renamePutBackLine(int itemsRestored,
                                                                                   const RenameJournal::ErrorList& errors) {
    if (!errors.empty()) {
        const auto& [url, text] = errors.front();
        return BannerLine{"An interrupted batch rename could not be fully put back (" + cleanup::itemCount(errors.size()) +
                              "): " + duvi::DisplayName::visible(url) + ": " + text,
                          true};
    }
    if (itemsRestored <= 0) return std::nullopt;
    return BannerLine{"Put back " + duvi::countText(itemsRestored, "item", "items") +
                          " of an interrupted batch rename to their former names.",
                      false};
}

std::optional<WorkspaceViewModel::BannerLine> WorkspaceViewModel::renamePutBackLine(const BatchRenameReceipt& receipt) {
    // The put-back's errors come first in the receipt's.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(receipt.putBackErrorCount, 0)),
                                             receipt.errors.size());
    const RenameJournal::ErrorList errors(receipt.errors.begin(), receipt.errors.begin() + static_cast<std::ptrdiff_t>(count));
    return renamePutBackLine(receipt.putBackCount, errors);
}

namespace {
/// `text` after the sentence telling what the receipt's put-back did, if it did anything.
std::string afterPutBack(const BatchRenameReceipt& receipt, std::string text) {
    const auto putBack = WorkspaceViewModel::renamePutBackLine(receipt);
    return putBack ? putBack->text + " " + text : text;
}
} // namespace

std::string WorkspaceViewModel::batchRenameResultText(const BatchRenameReceipt& receipt) {
    return afterPutBack(receipt, "Renamed " + duvi::countText(receipt.renamedCount, "item", "items") + " (" +
                                     duvi::countText(static_cast<std::int64_t>(receipt.errors.size()), "error", "errors") +
                                     ").");
}

std::string WorkspaceViewModel::renameUndoResultText(const RenameUndoOutcome& outcome) {
    if (outcome.errorCount > 0) {
        return afterPutBack(outcome.returned, "Undo failed (" + duvi::countText(outcome.errorCount, "error", "errors") +
                                                  "); previous receipt retained.");
    }
    return afterPutBack(outcome.returned,
                        "Restored " + duvi::countText(outcome.returned.renamedCount, "filename", "filenames") + ".");
}

void WorkspaceViewModel::putBackInterruptedRenames() {
    ++cleanupOperationsInFlight_;
    runCleanupWork([] { return BatchRenameEngine::recoverInterruptedBatches(); },
                   [this](const RenameJournal::Recovery& recovery) {
                       if (const auto line = renamePutBackLine(recovery.itemsRestored, recovery.errors)) postBanner(*line);
                       // A tree scanned meanwhile may hold the batch's names and its journal.
                       followRecovery(recovery.changed, recovery.journalsChanged);
                       finishCleanupOperation();
                   });
}

void WorkspaceViewModel::revealInFileManager(const TextList& paths) {
    if (paths.empty()) return;
    // The file manager's D-Bus service may take seconds to answer.
    cleanupPool_.start([reveal = services_.revealInFileManager, paths] {
        if (reveal) reveal(paths);
    });
}

// MARK: The sheet's operations

void WorkspaceViewModel::previewBatchRename(TextList urls, std::vector<BatchRenameRule> rules,
                                            std::function<void(std::vector<RenamePreviewItem>)> done) {
    runCleanupWork(
        [urls = std::move(urls), rules = std::move(rules), clock = services_.clock, store = services_.protectedPaths] {
            return BatchRenameEngine::preview(urls, rules, clock ? clock() : std::chrono::system_clock::now(), *store);
        },
        [done = std::move(done)](std::vector<RenamePreviewItem> items) {
            if (done) done(std::move(items));
        });
}

void WorkspaceViewModel::executeBatchRename(std::vector<RenamePreviewItem> items,
                                            std::function<void(const BatchRenameReceipt&)> done) {
    ++batchRenamesInFlight_;
    ++cleanupOperationsInFlight_;
    runCleanupWork([items = std::move(items), store = services_.protectedPaths] {
                       return BatchRenameEngine::execute(items, *store);
                   },
                   [this, done = std::move(done)](BatchRenameReceipt receipt) {
                       --batchRenamesInFlight_;
                       lastRenameLedgerEntryID_ = recordBatchRenameReceipt(receipt);
                       // A leftover batch put back first is told as the start tells it.
                       if (const auto line = renamePutBackLine(receipt)) postBanner(*line);
                       setLastRenameReceipt(receipt);
                       RenamePairList pairs;
                       TextList targets;
                       for (const auto& [current, original] : receipt.undoPairs) {
                           pairs.push_back({original, current});
                           targets.push_back(current);
                       }
                       // Items that were not renamed drop out of the targets.
                       setBatchRenameTargetURLs(std::move(targets));
                       // A leftover batch put back first is followed as the start's is.
                       followRecovery(receipt.putBackNames, receipt.putBackJournals);
                       applyBatchRenamePairsToArena(pairs);
                       if (done) done(receipt);
                       finishCleanupOperation();
                   });
}

void WorkspaceViewModel::undoLastBatchRename(std::function<void(const RenameUndoOutcome&)> done) {
    if (!lastRenameReceipt_ || lastRenameReceipt_->undoPairs.empty() || batchRenamesInFlight_ > 0) return;
    const BatchRenameReceipt receipt = *lastRenameReceipt_;
    const std::optional<LedgerUUID> entryID = lastRenameLedgerEntryID_;
    ++batchRenamesInFlight_;
    ++cleanupOperationsInFlight_;
    runCleanupWork([records = undoRecordsOf(receipt)] { return undoRenameRecords(records); },
                   [this, receipt, entryID, done = std::move(done)](RenameUndoOutcome outcome) {
                       --batchRenamesInFlight_;
                       followRecovery(outcome.returned.putBackNames, outcome.returned.putBackJournals);
                       if (const auto line = renamePutBackLine(outcome.returned)) postBanner(*line);
                       applyBatchRenamePairsToArena(outcome.treePairs());
                       if (outcome.errorCount > 0) {
                           // Only what is still renamed stays to be undone.
                           setLastRenameReceipt(remainderOf(receipt, outcome.notBack));
                       } else {
                           lastRenameLedgerEntryID_.reset();
                           setLastRenameReceipt(std::nullopt);
                           TextList restored;
                           for (const auto& pair : receipt.undoPairs) restored.push_back(pair.second);
                           setBatchRenameTargetURLs(std::move(restored));
                           if (entryID) {
                               try {
                                   ledgerStore_->markUndone(*entryID, ledgerNow(services_.clock));
                               } catch (const std::exception& error) {
                                   postProblemBanner(error.what());
                               }
                               refreshLedger();
                           }
                       }
                       if (done) done(outcome);
                       finishCleanupOperation();
                   });
}

} // namespace orvanta
