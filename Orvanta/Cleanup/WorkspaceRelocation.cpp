// The workspace model's relocation of one item to another drive behind a
// symbolic link, and the restore of such an item from the ledger.
//
// The relocation target keeps the tree its node id came from: the id is used
// (for the sheet's size, the required space and the tree mark) only while
// that tree is current and the id still names the target's path; otherwise
// the path is looked up in the current tree. The copy, the verification, the
// ledger write and the restore run on the cleanup pool; their outcome is
// applied here, on the model's thread. A destination may lie inside the
// scanned tree: the tree then takes in what arrived there, as it takes in a
// file manager's copy, and lets it go again when the item is restored.
#include "Cleanup/CleanupFlowInternal.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "Advisors/AIModelInspector.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The sentence added to a banner when part of an item could not be removed
/// after it was copied: that space was not freed.
std::string leftBehindNote(const std::optional<ops::LeftBehindItem>& left) {
    if (!left) return {};
    return " " + left->path + " could not be removed completely and still holds " + ByteFormat::string(left->bytes) +
           " (" + left->reason + ").";
}

/// The record is the shared Ollama model store (by its usual place or the configured one).
bool isOllamaModelStore(const std::string& symlinkPath) {
    constexpr std::string_view suffix = "/.ollama/models";
    if (symlinkPath.size() >= suffix.size() &&
        symlinkPath.compare(symlinkPath.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return true;
    }
    return ops::canonicalSymlinkIdentityPath(symlinkPath) ==
           ops::canonicalSymlinkIdentityPath(AIModelInspector::defaultOllamaStoreURL());
}

} // namespace

// MARK: The target

void WorkspaceViewModel::openRelocateSheet(NodeID nodeID) {
    if (!arena_) return;
    const FileTreeArena& tree = *arena_;
    if (nodeID == FileTreeArena::rootID || !tree.contains(nodeID) || tree.node(nodeID).isRemoved) return;
    relocateTargetTreeIdentity_ = tree.identity();
    relocateTargetTreeRevision_ = tree.revision();
    setRelocateTargetNodeID(nodeID);
    setRelocateTargetPath(tree.fullPath(nodeID));
    setShowRelocateSheet(true);
}

void WorkspaceViewModel::openRelocateSheetForPath(const std::string& path) {
    OptionalNodeID nodeID;
    relocateTargetTreeIdentity_ = relocateTargetTreeRevision_ = 0;
    if (arena_ && !path.empty()) {
        nodeID = arena_->nodeIDForPathWithoutLock(StandardPath::standardize(path));
        relocateTargetTreeIdentity_ = arena_->identity();
        relocateTargetTreeRevision_ = arena_->revision();
    }
    setRelocateTargetNodeID(nodeID);
    setRelocateTargetPath(path);
    setShowRelocateSheet(true);
}

OptionalNodeID WorkspaceViewModel::relocateTargetNode() const {
    if (!arena_ || !relocateTargetPath_ || relocateTargetPath_->empty()) return std::nullopt;
    const std::string path = StandardPath::standardize(*relocateTargetPath_);
    const TreeStamp stamp{relocateTargetTreeIdentity_, relocateTargetTreeRevision_};
    if (relocateTargetNodeID_ && idStillNames(*relocateTargetNodeID_, path, stamp)) return relocateTargetNodeID_;
    const OptionalNodeID found = arena_->nodeIDForPathWithoutLock(path);
    if (!found || !arena_->contains(*found) || arena_->node(*found).isRemoved) return std::nullopt;
    return found;
}

std::int64_t WorkspaceViewModel::relocateRequiredBytes() const {
    const OptionalNodeID node = relocateTargetNode();
    return (node ? arena_->node(*node).physicalSize : 0) + relocationSpaceMargin;
}

VolumeList WorkspaceViewModel::relocateQuickTargetVolumes() const {
    VolumeList targets;
    for (const VolumeInfo& volume : volumes_) {
        if (volume.isReadOnly || (activeVolume_ && volume.id == activeVolume_->id)) continue;
        // A text test only: the mount may be a share that does not answer.
        if (ops::isProtectedSystemPathLexical(volume.mountURL)) continue;
        targets.push_back(volume);
    }
    return targets;
}

// MARK: What the sheet asks on workers

void WorkspaceViewModel::checkRelocationSource(const std::string& path, std::function<void(RelocationSourceCheck)> done) {
    runCleanupWork(
        [path, store = services_.protectedPaths] {
            RelocationSourceCheck check;
            check.preflight = ops::preflightCheck({path}, true, std::nullopt, *store);
            try {
                check.sidecars = ops::matchingCreativeSidecars(path);
            } catch (const std::exception&) {
                // No sidecars found is the same as none.
            }
            return check;
        },
        [done = std::move(done)](RelocationSourceCheck check) {
            if (done) done(std::move(check));
        });
}

void WorkspaceViewModel::prepareRelocationFolder(const std::string& mountPath, std::function<void(std::string)> done) {
    runCleanupWork(
        [mountPath] {
            const std::string folder = StandardPath::join(mountPath, relocationFolderName);
            struct stat info {};
            if (::lstat(folder.c_str(), &info) != 0) {
                std::error_code ignored;
                std::filesystem::create_directories(folder, ignored);
            }
            return isFolder(folder) ? folder : mountPath;
        },
        [done = std::move(done)](std::string folder) {
            if (done) done(std::move(folder));
        });
}

OptionalText WorkspaceViewModel::chooseRelocationDestination() {
    if (!services_.chooseFolder) return std::nullopt;
    FolderChooserRequest request{relocationChooserPrompt, relocationChooserMessage};
    request.canCreateFolders = true;
    return services_.chooseFolder(request);
}

// MARK: Relocation

void WorkspaceViewModel::executeRelocateWithSymlink(const std::string& sourcePath, const std::string& destinationDirectory,
                                                    std::function<void(const OptionalText&)> completion) {
    const std::string source = StandardPath::standardize(sourcePath);
    const std::string destination = StandardPath::standardize(destinationDirectory);
    // The node to mark and the tree it belongs to, as they are now.
    OptionalNodeID node;
    const TreeStamp stamp = arena_ ? TreeStamp{arena_->identity(), arena_->revision()} : TreeStamp{};
    if (arena_ && relocateTargetPath_ && StandardPath::standardize(*relocateTargetPath_) == source) node = relocateTargetNode();
    if (arena_ && !node) node = arena_->nodeIDForPathWithoutLock(source);

    struct Relocated {
        std::optional<ops::RelocationResult> result;
        OptionalText failure;
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
        /// The item at its new place, scanned when that lies inside the tree.
        std::vector<RescannedPath> arrived;
    };
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [source, destination, ledger = ledgerStore_.get(), clock = services_.clock, basis = rescanBasis()] {
            Relocated relocated;
            // The entry is journalled before the copy begins and written once
            // the item has moved, so a relocation cut short stays restorable.
            const auto note = cleanup::relocationNote(*ledger, clock, [&](const RelocatedItemRecord&) {
                return "Relocated " + StandardPath::lastComponent(source) + " \u2192 " + destination + " with symlink";
            });
            try {
                relocated.result = ops::relocateWithSymlink(source, destination, true, note);
            } catch (const std::exception& error) {
                relocated.failure = error.what();
                return relocated;
            }
            relocated.ledgerFailure = relocated.result->ledgerFailure;
            relocated.entries = ledger->loadEntries();
            // A destination inside the scanned tree holds the bytes from now
            // on: what arrived there is scanned as a file manager's copy is.
            relocated.arrived = scanFileManagerChange({relocated.result->record.targetPath}, {}, {}, basis).rescanned;
            return relocated;
        },
        [this, source, node, stamp, completion = std::move(completion)](Relocated relocated) {
            if (relocated.failure) {
                postProblemBanner(*relocated.failure);
                if (completion) completion(relocated.failure);
                finishCleanupOperation();
                return;
            }
            // The tree changes only once no reader holds it.
            cancelAndAwaitBackgroundReaders([this, source, node, stamp, completion, relocated] {
                // Which scans the tree may take is settled before the source
                // turns into a link.
                const std::vector<RescannedPath> arrived = currentRescans(relocated.arrived);
                // The id counts only while it still names the source in the
                // tree of the start; otherwise the source is found by path.
                // The lists drop what no longer takes space here.
                TargetList targets;
                if (node) targets.emplace_back(*node, source);
                const bool linked = takeMovedItemsAway({source}, targets, stamp, MovedAway::relocated);
                const bool added = graftRescans(arrived);
                refreshAfterRemoval(linked || added, true);
                if (relocated.entries) setLedgerEntries(*relocated.entries);
                std::string text = "Relocated " + StandardPath::lastComponent(source) + " (" +
                                   ByteFormat::string(relocated.result->record.bytesMoved) +
                                   ") and left a verified symlink." + leftBehindNote(relocated.result->leftBehind);
                postOutcomeBanner(text, std::nullopt, relocated.ledgerFailure);
                if (completion) completion(std::nullopt);
                finishCleanupOperation();
            });
        });
}

// MARK: Restore

void WorkspaceViewModel::restoreLedgerRelocation(const OperationLedgerEntry& entry) {
    if (isMutatingAIModels_ || !entry.relocation || !entry.canRestoreRelocation()) return;
    setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    const RelocatedItemRecord record = *entry.relocation;
    const LedgerUUID id = entry.id;

    struct Restored {
        std::optional<ops::RestoreResult> result;
        OptionalText failure;
        LedgerEntryList entries;
        OptionalText ledgerFailure;
        /// What now lies at the link's place, and at the place the item
        /// came back from when that lies inside the tree.
        std::vector<RescannedPath> rescanned;
    };
    cancelAndAwaitBackgroundReaders([this, record, id] {
        runCleanupWork(
            [record, id, ledger = ledgerStore_.get(), clock = services_.clock, basis = rescanBasis()] {
                Restored restored;
                try {
                    // Ollama reads its store while it runs; the store waits until it has quit.
                    if (isOllamaModelStore(record.symlinkPath)) {
                        AIModelInspector::preflightOllamaStoreMutation(record.symlinkPath, std::nullopt, std::nullopt,
                                                                       true);
                    }
                    restored.result = ops::restoreRelocatedSymlink(record, true, std::nullopt, std::nullopt, {},
                                                                   cleanup::restoreNote(*ledger, id, clock));
                } catch (const std::exception& error) {
                    restored.failure = error.what();
                    return restored;
                }
                restored.ledgerFailure = restored.result->ledgerFailure;
                restored.entries = ledger->loadEntries();
                restored.rescanned = scanFileManagerChange({record.targetPath}, {}, {}, basis).rescanned;
                restored.rescanned.push_back(rescanPath(record.symlinkPath, basis));
                return restored;
            },
            [this, record](Restored restored) {
                if (restored.failure) {
                    postProblemBanner(*restored.failure);
                } else {
                    setLedgerEntries(std::move(restored.entries));
                    const std::string text = "Restored " + StandardPath::lastComponent(record.symlinkPath) +
                                             " back to its original path." + leftBehindNote(restored.result->leftBehind);
                    applyItemsRescanned(std::move(restored.rescanned), outcomeLine(text, std::nullopt, restored.ledgerFailure));
                }
                setIsMutatingAIModels(false);
                finishCleanupOperation();
            });
    });
}

// MARK: Interrupted relocations

void WorkspaceViewModel::finishInterruptedRelocations() {
    // Offloads and restores wait until what an ended process left is sorted out.
    const bool holdsModels = !isMutatingAIModels_;
    if (holdsModels) setIsMutatingAIModels(true);
    ++cleanupOperationsInFlight_;
    struct Recovered {
        ops::RelocationRecovery recovery;
        LedgerEntryList entries;
    };
    runCleanupWork(
        [ledger = ledgerStore_.get()] {
            Recovered recovered{ops::finishInterruptedRelocations(*ledger), {}};
            recovered.entries = ledger->loadEntries();
            return recovered;
        },
        [this, holdsModels](const Recovered& recovered) {
            const ops::RelocationRecovery& recovery = recovered.recovery;
            if (!recovery.isEmpty()) {
                setLedgerEntries(recovered.entries);
                std::string text;
                const auto add = [&](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
                const auto interruptedCount = [](std::size_t count) {
                    return duvi::countText(static_cast<std::int64_t>(count), "interrupted relocation or restore",
                                           "interrupted relocations or restores");
                };
                if (!recovery.finished.empty()) {
                    add("Finished " + interruptedCount(recovery.finished.size()) + ", of " +
                        DisplayName::visible(recovery.finished.front()) +
                        (recovery.finished.size() > 1 ? " and more." : "."));
                }
                if (!recovery.rolledBack.empty()) {
                    add("Rolled back " + interruptedCount(recovery.rolledBack.size()) + ", of " +
                        DisplayName::visible(recovery.rolledBack.front()) +
                        (recovery.rolledBack.size() > 1 ? " and more." : "."));
                }
                if (!recovery.kept.empty()) {
                    const auto& [path, why] = recovery.kept.front();
                    add("Kept " + cleanup::itemCount(recovery.kept.size()) + ": " + DisplayName::visible(path) +
                        ": " + DisplayName::visible(why));
                }
                // What was kept waits for the user: that line stays.
                postBanner({text, !recovery.kept.empty()});
                refreshVolumes();
            }
            followRecovery(recovery.changed, recovery.journalsChanged);
            if (holdsModels) setIsMutatingAIModels(false);
            finishCleanupOperation();
        });
}

void WorkspaceViewModel::followRecovery(const TextList& items, const TextList& journals) {
    TextList changed = items;
    changed.insert(changed.end(), journals.begin(), journals.end());
    if (changed.empty()) return;
    // Both recoveries of a start may end before the scan begun beside them
    // lands: it follows what each of them changed.
    noteChangedDuringScan(changed);
    followRecoveredPaths(std::move(changed));
}

void WorkspaceViewModel::followRecoveredPaths(TextList paths) {
    if (!arena_ || paths.empty()) return;
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [paths = std::move(paths), tree = arena_, basis = rescanBasis()] {
            std::vector<RescannedPath> rescanned;
            std::unordered_set<std::string> taken;
            for (const std::string& given : paths) {
                std::string path = StandardPath::standardize(given);
                if (!tree->nodeIDForPath(path)) {
                    // An item put back where the tree holds nothing comes in
                    // with its folder; below the root, which is never scanned
                    // again whole, it comes in alone and joins the root.
                    std::error_code error;
                    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) continue;
                    const std::optional<NodeID> folder = tree->nodeIDForPath(StandardPath::parentPath(path));
                    if (!folder) continue;
                    if (*folder != FileTreeArena::rootID) path = StandardPath::parentPath(path);
                }
                if (!taken.insert(path).second) continue;
                rescanned.push_back(rescanPath(path, basis));
            }
            return rescanned;
        },
        [this](std::vector<RescannedPath> rescanned) {
            if (rescanned.empty()) {
                finishCleanupOperation();
                return;
            }
            cancelAndAwaitBackgroundReaders([this, rescanned = std::move(rescanned)] {
                // The paths were chosen in the tree of the basis: a tree that
                // replaced it meanwhile read the disk itself, or, begun before
                // the recovery ended, follows the recovery when it lands.
                refreshAfterRemoval(takeRescannedItems(rescanned), true);
                finishCleanupOperation();
            });
        });
}

} // namespace orvanta
