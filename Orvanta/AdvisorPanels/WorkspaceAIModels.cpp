// The local AI models and the shared Ollama store: removing one model (to the
// Trash, or through Ollama's own command), moving models or the whole store
// to another drive behind verified symbolic links, and moving them back.
//
// The moves and restores share one busy flag, `isMutatingAIModels`: a request
// while it is set is ignored. They wait for the background readers before any
// file is touched, do the file work and the ledger writes on the cleanup pool,
// and apply the outcome on the model's thread.
//
// Only what this program moved is moved back: a restore takes its record from
// the ledger. A link the ledger does not know may be the user's own (its
// target their data on the other drive), so it and its target are left alone.
#include <sys/stat.h>

#include <algorithm>

#include "Advisors/AIModelInspector.h"
#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/StandardPath.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

// Cuts the time to whole seconds, the unit of ledger times: 12.9 s becomes 12 s. The clock is
// passed in, so a worker uses the copy it captured.
LedgerTime ledgerNow(const WallClock& clock) { return std::chrono::time_point_cast<std::chrono::seconds>(clock()); }

// `what` opens the sentence, so callers pass a model's name or a capitalised subject such as "The
// Ollama model store at ...".
std::string notMovedByUsText(const std::string& what) {
    return what + " was not moved by Kestrune Dova; its link was left unchanged.";
}

// `lstat` examines the link itself, so it is recognised even while the drive with its target is
// unplugged. A missing path gives false.
bool isSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

/// What an offload of models or of the store brings back from its worker.
struct Offload {
    /// One per moved item, in the order they moved.
    std::vector<RelocatedItemRecord> records;
    // May be set beside filled `records`: a batch that stopped part way still has moved items to
    // apply, so the records, not this, tell whether anything happened.
    OptionalText failure;
    // Read again from the ledger after a move. Stays empty when nothing moved and must not be
    // published then, or the shown history would be wiped.
    LedgerEntryList entries;
    OptionalText ledgerFailure;
};

} // namespace

// Without a provider the answer is nullopt, which is not the same as an empty list: the first says
// the processes are unknown, the second that none were found.
std::optional<TextList> WorkspaceViewModel::ollamaProcessNames() const {
    return services_.runningProcessNames ? services_.runningProcessNames() : std::nullopt;
}

// MARK: Removal

void WorkspaceViewModel::removeAIModel(const AIModelEntry& entry) {
    // Direct Trash wins where the entry supports it; otherwise the model needs an Ollama
    // specifier, and an entry with neither is ignored without a banner. A removal does not use the
    // busy flag of the moves but is counted in `cleanupOperationsInFlight_`.
    const bool toTrash = entry.supportsDirectTrash;
    if (!toTrash && !entry.ollamaRemoveSpecifier) return;
    // Checked before any work starts, so a refusal leaves the counter alone and needs no worker.
    // It applies to the Trash case; the Ollama command is handed the protected paths itself.
    if (toTrash && ops::isProtectedPath(StandardPath::standardize(entry.modelPath), std::nullopt,
                                        *services_.protectedPaths)) {
        postProblemBanner("Blocked: " + entry.modelName + " is protected.");
        return;
    }
    struct Removal {
        OptionalText failure;
        /// The engine's message; none when nothing was removed.
        OptionalText message;
        // What `cleanup::record` gave back. If it holds no list, the published ledger entries stay
        // as they are.
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
        /// The model store as `ollama rm` left it, for the tree.
        RescannedPath rescannedStore;
    };
    // Paired with `finishCleanupOperation`, which the completion calls before any of its returns,
    // so the count also balances after a failure.
    ++cleanupOperationsInFlight_;
    // Read on the model's thread, as the status belongs to the model; the worker gets the path as
    // a copy.
    const std::string ollamaStore =
        ollamaStoreStatus_ ? ollamaStoreStatus_->storeURL : AIModelInspector::defaultOllamaStoreURL();
    // The worker captures values and pointers but not `this`, so it cannot touch model state. The
    // ledger goes in as a bare pointer, so the ledger store has to outlive the work. The stop
    // token is that of the sweep execution: a stop requested there is also seen by the Ollama
    // command.
    runCleanupWork(
        [entry, toTrash, executable = services_.ollamaExecutable, store = services_.protectedPaths,
         ledger = ledgerStore_.get(), clock = services_.clock, stop = quickSweepExecutionStop_.source.get_token(),
         ollamaStore, basis = rescanBasis()] {
            Removal removal;
            std::string summary;
            SafeOperationKind kind = SafeOperationKind::moveToTrash;
            try {
                if (toTrash) {
                    // A batch of one, so an empty success list means the model was not moved and
                    // the batch's error is the reason.
                    const ops::PartialBatchResult result =
                        ops::moveToTrashWithPartialResult({StandardPath::standardize(entry.modelPath)}, *store);
                    if (result.succeededURLs.empty()) {
                        removal.failure = result.failedError;
                        return removal;
                    }
                    removal.message = "Moved " + entry.modelName + " (" + ByteFormat::string(entry.sizeBytes) +
                                      ") to Trash.";
                    summary = "Trashed " + std::string(rawValue(entry.runtime)) + " model " + entry.modelName;
                } else {
                    // A failure arrives as an exception and leaves `message` unset, which the
                    // completion takes as "not removed".
                    removal.message = AIModelInspector::removeOllamaModel(*entry.ollamaRemoveSpecifier, executable,
                                                                          ollamaRemoveTimeoutSeconds, stop,
                                                                          std::nullopt, *store);
                    kind = SafeOperationKind::hygieneSweep;
                    summary = "Removed Ollama model " + *entry.ollamaRemoveSpecifier + " via 'ollama rm'";
                    // The store is scanned here on the pool, so the model's thread has just the
                    // result to apply.
                    removal.rescannedStore = rescanPath(ollamaStore, basis);
                }
            } catch (const std::exception& error) {
                removal.failure = error.what();
                return removal;
            }
            // Written after the removal succeeded, so a refused or failed request leaves no entry.
            // The size is the one the model was listed with, not a measurement of the space freed.
            const OperationLedgerEntry record(LedgerUUID::random(), ledgerNow(clock), kind, summary, 1,
                                              entry.sizeBytes, {entry.modelPath}, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt);
            // A ledger write that fails does not turn the removal into a failure: the model is
            // gone either way, and `ledgerFailure` goes into the same banner line.
            removal.entries = cleanup::record(*ledger, record, removal.ledgerFailure);
            return removal;
        },
        [this, id = entry.id(), path = StandardPath::standardize(entry.modelPath), toTrash](Removal removal) {
            finishCleanupOperation();
            if (!removal.message) {
                if (removal.failure) postProblemBanner(*removal.failure);
                return;
            }
            if (removal.entries) setLedgerEntries(std::move(*removal.entries));
            const BannerLine line = outcomeLine(*removal.message, std::nullopt, removal.ledgerFailure);
            if (toTrash) {
                // The model's folder leaves the tree and every list, this one included.
                applyItemsMovedAway({path}, MovedAway::removed, line);
                return;
            }
            AIModelList models = aiModels_;
            // Erased by id from the list as it stands now, which may have been replaced while the
            // worker ran. If the model is no longer in it, nothing happens.
            std::erase_if(models, [&](const AIModelEntry& model) { return model.id() == id; });
            setAiModels(std::move(models));
            // What 'ollama rm' deleted (the tag, and blobs no other tag uses) leaves the tree.
            applyItemsRescanned({std::move(removal.rescannedStore)}, line);
        });
}

// MARK: Offload

void WorkspaceViewModel::finishOffload(std::vector<RelocatedItemRecord> records,
                                       std::function<void()> then) {
    // Waits for the readers once more, since others may have started while files were moving and
    // would hold on to the old state of the tree. Records and callback are moved into the lambda,
    // as this method returns before it runs.
    cancelAndAwaitBackgroundReaders([this, records = std::move(records), then = std::move(then)] {
        // Found by path, so a tree that replaced the one of the start is
        // repaired too; a node that is a link already is left alone. The
        // lists drop what no longer takes space here.
        TextList moved;
        // This is the place the item moved from, where the link now stands; the target on the
        // other drive is not part of the update.
        for (const RelocatedItemRecord& record : records) moved.push_back(record.symlinkPath);
        refreshAfterRemoval(takeMovedItemsAway(moved, {}, {}, MovedAway::relocated), true);
        // Called after tree and lists are up to date. The callers show their banner and release
        // the busy flag here, so no second move can start on a tree that still shows the old
        // state.
        if (then) then();
    });
}

// Runs in three stages: wait for the readers, move on the pool, apply on the model's thread. Each
// stage captures `entries` and `destination` by value, because the caller's references may be gone
// when a later stage starts.
void WorkspaceViewModel::offloadAIModels(const AIModelList& entries, const std::string& destination) {
    if (entries.empty() || isMutatingAIModels_) return;
    // Set before the wait, not after it, so a second click during the wait is already refused.
    setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    cancelAndAwaitBackgroundReaders([this, entries, destination] {
        runCleanupWork(
            [entries, destination, ledger = ledgerStore_.get(), clock = services_.clock] {
                Offload offload;
                // Each model's entry is journalled before its copy begins and
                // written once it has moved, so a failure, or a crash, at any
                // point of the batch keeps every moved model restorable.
                const auto note = cleanup::relocationNote(*ledger, clock, [](const RelocatedItemRecord& record) {
                    return "Offloaded AI model " + StandardPath::lastComponent(record.symlinkPath) + " \u2192 " +
                           record.targetPath;
                });
                // Keeps the first ledger failure of the batch; later ones do not replace it, as
                // the banner has room for one.
                const auto noteFailure = [&](const ops::RelocationResult& result) {
                    if (result.ledgerFailure && !offload.ledgerFailure) offload.ledgerFailure = result.ledgerFailure;
                };
                try {
                    // A mount inside any model refuses the whole request before anything moves.
                    for (const AIModelEntry& entry : entries) {
                        MountBoundary::refuseMountsAtOrBelow(StandardPath::standardize(entry.modelPath), "relocate");
                    }
                    offload.records =
                        AIModelInspector::offloadModelsToExternalSSD(entries, destination, true, noteFailure, note);
                } catch (const AIModelOffloadPartialFailure& error) {
                    // This exception has its own handler because it carries the models that moved
                    // before the failure. The general handler below leaves `records` empty, which
                    // the completion reads as "nothing moved".
                    offload.records = error.completedRecords();
                    offload.failure = error.errorDescription();
                } catch (const std::exception& error) {
                    offload.failure = error.what();
                }
                // Skipped when nothing moved, because the completion then returns before it would
                // publish the list.
                if (!offload.records.empty()) offload.entries = ledger->loadEntries();
                return offload;
            },
            [this, entries, destination](Offload offload) {
                // Undoes the flag and the counter set at the start. It is called directly when
                // nothing moved and otherwise handed to `finishOffload`, so each path through the
                // completion runs it once.
                const auto end = [this] {
                    setIsMutatingAIModels(false);
                    finishCleanupOperation();
                };
                if (offload.records.empty()) {
                    if (offload.failure) postProblemBanner(*offload.failure);
                    end();
                    return;
                }
                // A complete run deselects every requested model; after a
                // failure only those that moved leave the selection.
                TextSet moved;
                for (const RelocatedItemRecord& record : offload.records) moved.insert(record.symlinkPath);
                TextSet selection = selectedAIModelIDs_;
                for (const AIModelEntry& entry : entries) {
                    // The records name a model by the path of its link, so the entry's path is
                    // standardised the same way before the lookup. With three requested and the
                    // third failing, the first two are deselected and the third stays ticked for
                    // another try.
                    if (!offload.failure || moved.contains(StandardPath::standardize(entry.modelPath))) {
                        selection.erase(entry.id());
                    }
                }
                setSelectedAIModelIDs(std::move(selection));
                setLedgerEntries(std::move(offload.entries));
                std::int64_t total = 0;
                for (const RelocatedItemRecord& record : offload.records) total += record.bytesMoved;
                // A batch cut short names its failure instead of the count.
                const BannerLine line = outcomeLine(
                    offload.failure ? std::string() :
                    "Offloaded " + duvi::countText(static_cast<std::int64_t>(offload.records.size()), "AI model", "AI models") +
                    " (" + ByteFormat::string(total) + ") to " + StandardPath::lastComponent(destination) +
                    (offload.records.size() == 1 ? " with a verified symlink." : " with verified symlinks."),
                    offload.failure, offload.ledgerFailure);
                // The records are moved away here, so the total, the count and the banner line
                // have to be worked out above.
                finishOffload(std::move(offload.records), [this, line, end] {
                    postBanner(line);
                    end();
                });
            });
    });
}

// MARK: Restore

void WorkspaceViewModel::restoreOffloadedAIModels(const AIModelList& entries) {
    // Matches the selection to ledger entries on the model's thread, before a file is touched.
    // Refusals return ahead of the busy flag and the counter, so they have nothing to release.
    if (entries.empty() || isMutatingAIModels_) return;
    // The newest restorable offload of each link (the ledger lists the newest first).
    std::map<std::string, const OperationLedgerEntry*> offloads;
    for (const OperationLedgerEntry& entry : ledgerEntries_) {
        if (entry.canRestoreRelocation()) {
            // `emplace` leaves an existing key alone, so with the newest entry first, an older
            // offload of the same link cannot replace it. The key is the link's canonical path, so
            // two spellings of one location meet. The pointers are good only while
            // `ledgerEntries_` is unchanged and are not used beyond this call.
            offloads.emplace(ops::canonicalSymlinkIdentityPath(entry.relocation->symlinkPath), &entry);
        }
    }
    struct Item {
        std::string modelID;
        /// The offload to undo; none: the model is offloaded but not by us.
        std::optional<RelocatedItemRecord> record;
        std::optional<LedgerUUID> ledgerID;
        std::string refusal;
    };
    std::vector<Item> items;
    bool anyRestorable = false;
    // The ledger is asked before the offload state. Of three selected models, one recorded there,
    // one a link of unknown origin and one local, the first becomes a restorable item, the second
    // an item with a refusal, and the local one is dropped.
    for (const AIModelEntry& entry : entries) {
        const auto found = offloads.find(ops::canonicalSymlinkIdentityPath(entry.modelPath));
        if (found != offloads.end()) {
            items.push_back({entry.id(), *found->second->relocation, found->second->id, {}});
            anyRestorable = true;
        } else if (entry.offloadState.isOffloaded()) {
            items.push_back({entry.id(), std::nullopt, std::nullopt, notMovedByUsText(entry.modelName)});
        }
    }
    if (items.empty()) {
        postProblemBanner(entries.size() == 1 ? "Selected model is not currently offloaded via symlink."
                                               : "Selected models are not currently offloaded via symlink.");
        return;
    }
    // With foreign links alone there is no work for the pool, so the first refusal is shown at
    // once. If at least one model can be restored, the refusals travel along and are reported with
    // the result.
    if (!anyRestorable) {
        postProblemBanner(items.front().refusal);
        return;
    }
    setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    struct Restore {
        TextList restoredIDs;
        OptionalText failure;
        LedgerEntryList entries;
        OptionalText ledgerFailure;
        std::vector<RescannedPath> rescanned;
    };
    // The items hold copies of the records, so the ledger list may be replaced while the readers
    // are awaited.
    cancelAndAwaitBackgroundReaders([this, items] {
        runCleanupWork(
            [items, ledger = ledgerStore_.get(), clock = services_.clock, basis = rescanBasis()] {
                Restore restore;
                // One after the other; a failure does not stop the rest.
                for (const Item& item : items) {
                    if (!item.record) {
                        // A refusal counts like a failed restore. The first problem of the batch
                        // is the one reported.
                        if (!restore.failure) restore.failure = item.refusal;
                        continue;
                    }
                    try {
                        std::optional<ops::RestoreLedgerNote> note;
                        if (item.ledgerID) note = cleanup::restoreNote(*ledger, *item.ledgerID, clock);
                        const auto result =
                            ops::restoreRelocatedSymlink(*item.record, true, std::nullopt, std::nullopt, {}, note);
                        // Takes the result's ledger failure while none is stored yet, so the first
                        // one of the batch is kept.
                        if (!restore.ledgerFailure) restore.ledgerFailure = result.ledgerFailure;
                    } catch (const std::exception& error) {
                        if (!restore.failure) restore.failure = error.what();
                        continue;
                    }
                    // Reached after a restore that did not throw. A ledger failure does not
                    // prevent it: the files are back, so the model counts as restored.
                    restore.restoredIDs.push_back(item.modelID);
                    restore.rescanned.push_back(rescanPath(item.record->symlinkPath, basis));
                }
                // Read even if all restores failed, because the completion publishes this list in
                // every case.
                restore.entries = ledger->loadEntries();
                return restore;
            },
            [this](Restore restore) {
                setLedgerEntries(std::move(restore.entries));
                TextSet selection = selectedAIModelIDs_;
                // Only the restored models leave the selection; those that failed stay ticked for
                // another try.
                for (const std::string& id : restore.restoredIDs) selection.erase(id);
                setSelectedAIModelIDs(std::move(selection));
                const std::string count =
                    duvi::countText(static_cast<std::int64_t>(restore.restoredIDs.size()), "AI model", "AI models");
                std::string text = "Restored " + count + " back to internal SSD.";
                if (restore.failure) {
                    // Three outcomes: all well gives "Restored 2 AI models back to internal SSD.";
                    // some failed gives "Restored 2 AI models; failed on remaining: ..." with the
                    // first reason; none restored shows the reason alone.
                    text = restore.restoredIDs.empty()
                               ? *restore.failure
                               : "Restored " + count + "; failed on remaining: " + *restore.failure;
                }
                BannerLine line = outcomeLine(text, std::nullopt, restore.ledgerFailure);
                // The failure is already part of the text and is not passed to `outcomeLine`, so
                // the line has to be marked as a problem by hand.
                line.isProblem = line.isProblem || restore.failure.has_value();
                applyItemsRescanned(std::move(restore.rescanned), std::move(line));
                // Released after the tree has taken the rescanned models, in the order the offload
                // keeps too.
                setIsMutatingAIModels(false);
                finishCleanupOperation();
            });
    });
}

// MARK: The Ollama store

void WorkspaceViewModel::offloadOllamaStore(const std::string& destination) {
    if (isMutatingAIModels_) return;
    // The known status names the store; before one exists, the default location is used.
    const std::string store =
        ollamaStoreStatus_ ? ollamaStoreStatus_->storeURL : AIModelInspector::defaultOllamaStoreURL();
    setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    cancelAndAwaitBackgroundReaders([this, store, destination] {
        // The process names are taken while this worker is set up, after the readers have
        // finished, not at the click. An Ollama started during the wait is therefore in the list.
        runCleanupWork(
            [store, destination, processes = ollamaProcessNames(), ledger = ledgerStore_.get(),
             clock = services_.clock] {
                Offload offload;
                const auto note = cleanup::relocationNote(*ledger, clock, [](const RelocatedItemRecord& record) {
                    return "Offloaded Ollama model store \u2192 " + record.targetPath;
                });
                try {
                    const auto result = AIModelInspector::offloadOllamaStoreToExternalSSD(store, destination, processes,
                                                                                         std::nullopt, true, note);
                    // One move gives either one record or an exception, so the completion can use
                    // `records` as its test for success.
                    offload.records.push_back(result.record);
                    offload.ledgerFailure = result.ledgerFailure;
                } catch (const std::exception& error) {
                    offload.failure = error.what();
                    // Returns before the ledger is read, so `entries` is empty; the completion
                    // leaves the published list alone in this case.
                    return offload;
                }
                offload.entries = ledger->loadEntries();
                return offload;
            },
            [this, destination](Offload offload) {
                const auto end = [this] {
                    setIsMutatingAIModels(false);
                    finishCleanupOperation();
                };
                if (offload.records.empty()) {
                    postProblemBanner(offload.failure.value_or(""));
                    end();
                    return;
                }
                setLedgerEntries(std::move(offload.entries));
                // `front()` is valid because empty records returned above. The line is built
                // before the records are moved into `finishOffload`.
                const BannerLine line = outcomeLine("Offloaded Ollama model store (" +
                                                        ByteFormat::string(offload.records.front().bytesMoved) + ") to " +
                                                        StandardPath::lastComponent(destination) + " with a verified symlink.",
                                                    std::nullopt, offload.ledgerFailure);
                // The busy flag stays set until the tree shows the link in place of the store, as
                // with single models.
                finishOffload(std::move(offload.records), [this, line, end] {
                    postBanner(line);
                    end();
                });
            });
    });
}

// The counterpart of the store's offload: it finds the recorded move of this link, then lets the
// pool check the store and move it back. The link on disk alone is not enough; without a ledger
// entry nothing is restored.
void WorkspaceViewModel::restoreOllamaStore() {
    if (isMutatingAIModels_) return;
    const std::string store = StandardPath::standardize(
        ollamaStoreStatus_ ? ollamaStoreStatus_->storeURL : AIModelInspector::defaultOllamaStoreURL());
    const std::string key = ops::canonicalSymlinkIdentityPath(store);
    // The first match is the newest restorable offload, as the list starts with the newest. Both
    // sides are compared in canonical form, so another spelling of the store's path still matches.
    const auto offload = std::find_if(ledgerEntries_.begin(), ledgerEntries_.end(), [&](const OperationLedgerEntry& entry) {
        return entry.canRestoreRelocation() && ops::canonicalSymlinkIdentityPath(entry.relocation->symlinkPath) == key;
    });
    if (offload == ledgerEntries_.end()) {
        // Tells two cases apart: a link without a ledger entry is someone else's and stays, while
        // no link at all means there is nothing to bring back.
        postProblemBanner(isSymbolicLink(store) ? notMovedByUsText("The Ollama model store at " + store)
                                                : "Ollama model store is not currently offloaded via symlink.");
        return;
    }
    setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    struct Restore {
        OptionalText failure;
        LedgerEntryList entries;
        OptionalText ledgerFailure;
        RescannedPath rescanned;
    };
    // Record and id are copied out of the ledger entry now, because the iterator may be invalid
    // once the readers have finished and the callback runs.
    cancelAndAwaitBackgroundReaders([this, store, record = *offload->relocation, id = offload->id] {
        runCleanupWork(
            [store, record, id, processes = ollamaProcessNames(), ledger = ledgerStore_.get(),
             clock = services_.clock, basis = rescanBasis()] {
                Restore restore;
                try {
                    // Stands ahead of the restore in the same `try`: if it throws, the link and
                    // its target have not been touched and the reason goes to the banner.
                    AIModelInspector::preflightOllamaStoreMutation(store, processes, std::nullopt, true);
                    restore.ledgerFailure = ops::restoreRelocatedSymlink(record, true, processes, std::nullopt, {},
                                                                         cleanup::restoreNote(*ledger, id, clock))
                                                .ledgerFailure;
                } catch (const std::exception& error) {
                    restore.failure = error.what();
                    // Leaves `entries` and `rescanned` empty; the completion checks `failure`
                    // first and uses neither.
                    return restore;
                }
                restore.entries = ledger->loadEntries();
                // Scans the place of the link, where the store itself lies again after the
                // restore.
                restore.rescanned = rescanPath(record.symlinkPath, basis);
                return restore;
            },
            [this, store](Restore restore) {
                if (restore.failure) {
                    postProblemBanner(*restore.failure);
                } else {
                    setLedgerEntries(std::move(restore.entries));
                    applyItemsRescanned({std::move(restore.rescanned)},
                                        outcomeLine("Restored Ollama model store back to " + store + ".", std::nullopt,
                                                    restore.ledgerFailure));
                }
                // Stands after both branches, so a failed restore releases the flag as well and
                // the user can try again.
                setIsMutatingAIModels(false);
                finishCleanupOperation();
            });
    });
}

} // namespace orvanta
