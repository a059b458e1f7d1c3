#pragma once
// Relocating items to another folder or drive behind a symbolic link, and
// bringing them back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SafeOps/OperationLedgerEntry.h"

namespace duvi {
class OperationLedgerStore;
}

namespace duvi::SafeFileOperations {

struct TreeInventory {
    std::int64_t fileCount = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t physicalBytes = 0;
    bool operator==(const TreeInventory&) const = default;
};

/// An item that a relocation or restore meant to remove and could not remove
/// completely. It still holds `bytes` (the larger of its logical and
/// allocated totals); `reason` says why it stayed.
struct LeftBehindItem {
    std::string path;
    std::int64_t bytes = 0;
    std::string reason;
    bool operator==(const LeftBehindItem&) const = default;
};

/// What a relocation did. `record` is what the ledger keeps and restore takes;
/// its `bytesMoved` counts only what left the source's volume.
struct RelocationResult {
    RelocatedItemRecord record;
    /// The set-aside original, when it could not be removed completely.
    std::optional<LeftBehindItem> leftBehind;
    /// Why the ledger entry could not be written; the journal then stays, and
    /// the next start writes it.
    std::optional<std::string> ledgerFailure;
    bool isComplete() const { return !leftBehind; }
    bool operator==(const RelocationResult&) const = default;
};

/// What a restore did: the item is back in place of its link.
struct RestoreResult {
    /// The relocated copy, when it could not be removed completely.
    std::optional<LeftBehindItem> leftBehind;
    /// Why the ledger entry could not be marked undone (the next start tries again).
    std::optional<std::string> ledgerFailure;
    bool isComplete() const { return !leftBehind; }
    bool operator==(const RestoreResult&) const = default;
};

/// The ledger entry a relocation owes. `entryFor` makes it from the record
/// once the names are chosen; it is journalled before anything is copied and
/// appended to `ledger` (with the final record and byte count) once the
/// original is removed, or by the next start when the process died after the
/// swap.
struct RelocationLedgerNote {
    OperationLedgerStore* ledger = nullptr;
    std::function<OperationLedgerEntry(const RelocatedItemRecord&)> entryFor;
};

/// The ledger entry of the relocation a restore undoes: marked undone at
/// `now()` (the system clock when empty) once the item is back, or by the next
/// start when the process died after the swap.
struct RestoreLedgerNote {
    OperationLedgerStore* ledger = nullptr;
    LedgerUUID entryID;
    std::function<LedgerTime()> now;
};

/// `directory`/`preferredName`, else "stem 2.ext", "stem 3.ext" ...: the first
/// name at which nothing exists (a dangling link holds its name).
std::string uniqueDestinationURL(std::string_view directory, std::string_view preferredName);
/// Count of files and links below a folder (or 1 for a single item) with
/// their logical and allocated bytes. Throws SafeFileError.
TreeInventory measureTreeInventory(std::string_view path);

/// Copies the item into `destinationDirectory`, verifies the copy, and leaves a
/// symbolic link to it at the item's path; the original is then removed. An
/// item that is or holds a mount point is refused. Every name it will use is
/// journalled (RelocationJournal) before the copy begins, so a relocation cut
/// short is finished or rolled back by finishInterruptedRelocations. Throws
/// SafeFileError or std::system_error; on failure the item is where it was
/// (or, when even the rollback fails, under a set-aside name the message gives).
RelocationResult relocateWithSymlink(std::string_view sourcePath, std::string_view destinationDirectory,
                                     bool checkOpenFiles, const std::optional<RelocationLedgerNote>& ledger = std::nullopt);
/// Brings a relocated item back in place of its link and removes the copy.
/// `afterCopyBeforeSwapHook` runs once the returned copy is verified. Journalled
/// like a relocation. Throws SafeFileError or std::system_error; on failure
/// the link and the copy are as they were.
RestoreResult restoreRelocatedSymlink(const RelocatedItemRecord& record, bool checkOpenFiles,
                                      const std::optional<std::vector<std::string>>& runningProcessNames = std::nullopt,
                                      const std::optional<std::string>& defaultOllamaStoreURL = std::nullopt,
                                      const std::function<void()>& afterCopyBeforeSwapHook = {},
                                      const std::optional<RestoreLedgerNote>& ledger = std::nullopt);

/// What finishing interrupted relocations and restores did.
struct RelocationRecovery {
    /// Items whose relocation or restore was carried to its end (the ledger
    /// written as the finished operation would have).
    std::vector<std::string> finished;
    /// Items whose relocation or restore was undone: they are as they were
    /// before it, and its partial copies are removed.
    std::vector<std::string> rolledBack;
    /// (path, text) of each item kept because it could not be proven a
    /// redundant copy of this program's, and of each journal that could not
    /// be read.
    std::vector<std::pair<std::string, std::string>> kept;
    /// Every path at which what lies on disk changed (an item removed, moved
    /// away or put in place), for a tree scanned meanwhile to follow.
    std::vector<std::string> changed;
    /// The journals removed or set aside, and the names they were set aside
    /// under, for such a tree to follow as well.
    std::vector<std::string> journalsChanged;
    bool isEmpty() const { return finished.empty() && rolledBack.empty() && kept.empty(); }
};

/// Takes every relocation and restore journal whose process ended before the
/// operation did. After the swap it finishes the operation (a relocation whose
/// copy is out of reach waits, journal kept, for a start with it in reach): the
/// set-aside original (or the relocated copy) is removed only when every byte
/// of it is in the item now in use, and the ledger is written. Before the swap
/// it rolls back: the item is put back and the journal's partial copies are
/// removed; a complete copy only when it still matches the item. Each item is
/// removed, moved or recorded only while it has the identity its journal noted
/// for it, so only what the operation made is ever touched; anything else is
/// kept and reported. Operations running in other processes are left alone. A
/// journal whose names are not of the forms the operations make, or that names
/// one place twice, is kept aside as damaged and reported, touching nothing;
/// one of an earlier version, which notes no identities, is reported and kept
/// aside, touching nothing either. What a finished operation owes the ledger
/// is written to `ledger`, never to a file a journal names.
RelocationRecovery finishInterruptedRelocations(OperationLedgerStore& ledger);

} // namespace duvi::SafeFileOperations
