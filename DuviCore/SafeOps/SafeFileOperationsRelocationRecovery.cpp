// Finishing or rolling back relocations and restores that a killed process
// left half done, from their journals and what is found on disk.
//
// The swap decides: once the item's path is the link to the verified copy
// (relocation) or holds the returned copy (restore), the operation is carried
// to its end; before that it is undone. Only what the journal names is
// touched, and only when its names are of the forms the operations make (a
// journal is data from disk, and one that is damaged, copied from another
// machine or planted must not steer a removal); an item is removed only when
// it is a partial copy under one of the journal's hidden names or when every
// byte of it is also in the item now in use; anything else is kept and
// reported. What is owed to the ledger goes to the ledger the caller gives.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/RelocationJournal.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsRelocationInternal.h"

namespace duvi::SafeFileOperations {

namespace {

using namespace relocation;
using LockedJournal::Taken;

bool exists(const std::string& path) { return FileTransfer::existsNoFollow(path); }

/// The folder on the other drive is there: it exists and, when the journal
/// knows the device it was on, it is on that device still. A static mount
/// point is an empty folder of the parent's device while its drive is away.
bool driveIsThere(const std::string& folder, const std::optional<std::uint32_t>& device) {
    if (!device) return exists(folder);
    return RelocationJournal::deviceOf(folder) == device;
}

/// Something other than a symbolic link is at `path`.
bool isRealItem(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

/// Removes an item of this program's; what could not be removed is reported.
/// The bytes that stay, or 0.
std::int64_t removeOwnItem(const std::string& path, const std::string& what, RelocationRecovery& out) {
    out.changed.push_back(path);
    const auto left = removeOrDescribe(path);
    if (!left) return 0;
    out.kept.emplace_back(path, what + " could not be removed completely (" + left->reason + ").");
    return left->bytes;
}

/// Moves `from` to `to` (nothing there), noting both as changed.
void moveOwnItem(const std::string& from, const std::string& to, RelocationRecovery& out) {
    FileTransfer::moveItem(from, to);
    out.changed.push_back(from);
    out.changed.push_back(to);
}

/// Writes what a finished operation owes the ledger (when it owes anything)
/// and counts `item` finished. A ledger that cannot be written keeps the
/// journal, for the next start to try again.
Taken recordFinished(const char* operation, const std::string& item, bool owesLedger, OperationLedgerStore& ledger,
                     RelocationRecovery& out,
                     const std::function<std::optional<std::string>(OperationLedgerStore&)>& write) {
    if (owesLedger) {
        if (const auto failure = write(ledger)) {
            out.kept.emplace_back(item, std::string("The ") + operation + " of " + item +
                                            " was finished, but the ledger could not record it: " + *failure);
            return Taken::keep;
        }
    }
    out.finished.push_back(item);
    return Taken::done;
}

Taken recoverRelocation(const RelocationJournal::Relocation& j, OperationLedgerStore& ledger, RelocationRecovery& out) {
    // The destination's drive may not be connected: what lies on it waits.
    const bool driveThere = driveIsThere(StandardPath::parentPath(j.finalCopy), j.destinationDevice);
    // The copy in progress never became anything the user reaches.
    if (driveThere && exists(j.partialCopy))
        removeOwnItem(j.partialCopy, "The partial copy of an interrupted relocation of " + j.source, out);

    // Once the link is in place the relocation is only ever finished: a copy
    // out of reach is on a drive that is not connected (its mount point may
    // well be there), and the original set aside may be partly removed.
    const bool linked = isLinkTo(j.source, j.finalCopy);
    if (linked && (!driveThere || !exists(j.finalCopy))) {
        out.kept.emplace_back(j.source, "The relocation of " + j.source + " was cut short and its copy " + j.finalCopy +
                                            " cannot be reached (its drive may not be connected); it is finished at a "
                                            "start with the copy in reach.");
        return Taken::keep;
    }
    if (linked) {
        // Swapped: the verified copy is the item in use. The original goes only
        // when every byte of it is in the copy (its removal may have begun).
        RelocatedItemRecord record{j.source, j.finalCopy, j.bytesMoved, j.isDirectory};
        if (isRealItem(j.setAside)) {
            if (FileTransfer::treeHeldBy(j.setAside, j.finalCopy)) {
                const std::int64_t left =
                    removeOwnItem(j.setAside, "The original of " + j.source + " set aside by its relocation", out);
                record.bytesMoved = std::max<std::int64_t>(0, record.bytesMoved - left);
            } else {
                out.kept.emplace_back(j.setAside, "The original of " + j.source +
                                                      " set aside by an interrupted relocation differs from its copy " +
                                                      j.finalCopy + "; both are kept.");
            }
        }
        return recordFinished("relocation", j.source, j.entry.has_value(), ledger, out,
                              [&](OperationLedgerStore& store) { return RelocationJournal::writeEntry(j, record, store); });
    }

    // Not swapped, or swapped back: the item belongs at its path.
    if (removeOwnLink(j.setAside, j.finalCopy)) out.changed.push_back(j.setAside);
    if (isRealItem(j.setAside)) {
        if (exists(j.source)) {
            out.kept.emplace_back(j.setAside, "The original of " + j.source +
                                                  " set aside by an interrupted relocation is kept: another item took "
                                                  "its place.");
        } else {
            try {
                moveOwnItem(j.setAside, j.source, out);
            } catch (const std::exception& error) {
                out.kept.emplace_back(j.setAside,
                                      "The original of " + j.source + " could not be put back: " + error.what());
                return Taken::keep;
            }
        }
    }
    // The copies on a drive that is not connected go at a start with the drive back.
    if (!driveThere) return Taken::keep;
    if (exists(j.finalCopy)) {
        if (exists(j.source) && FileTransfer::treesMatch(j.source, j.finalCopy)) {
            removeOwnItem(j.finalCopy, "The copy of an interrupted relocation of " + j.source, out);
        } else {
            out.kept.emplace_back(j.finalCopy, "The copy made by an interrupted relocation of " + j.source +
                                                   " differs from the item; it is kept.");
        }
    }
    out.rolledBack.push_back(j.source);
    return Taken::done;
}

Taken recoverRestore(const RelocationJournal::Restore& j, OperationLedgerStore& ledger, RelocationRecovery& out) {
    if (isLinkTo(j.link, j.linkText)) {
        // Not swapped: the link still leads to the relocated copy.
        if (exists(j.partialCopy))
            removeOwnItem(j.partialCopy, "The partial copy of an interrupted restore of " + j.link, out);
        out.rolledBack.push_back(j.link);
        return Taken::done;
    }

    // Swapped (the link now stands under the hidden name), or cut short
    // between removing the link and moving the returned copy in. The copy is
    // compared with the relocated one, so it waits while that drive is away.
    const bool driveThere = driveIsThere(StandardPath::parentPath(j.target), j.targetDevice);
    const bool removedLink = removeOwnLink(j.partialCopy, j.linkText);
    if (removedLink) out.changed.push_back(j.partialCopy);
    if (!removedLink && isRealItem(j.partialCopy)) {
        // The returned copy is compared with the relocated one before it moves
        // in or goes; until that can be reached, both stay and so does the journal.
        if (!driveThere || !exists(j.target)) {
            out.kept.emplace_back(j.partialCopy, "The restore of " + j.link + " was cut short; its returned copy is kept "
                                                     "under this name until its relocated copy " + j.target +
                                                     " can be reached (its drive may not be connected).");
            return Taken::keep;
        }
        if (!exists(j.link) && FileTransfer::treesMatch(j.partialCopy, j.target)) {
            try {
                moveOwnItem(j.partialCopy, j.link, out);
            } catch (const std::exception& error) {
                out.kept.emplace_back(j.partialCopy, "The returned copy of " + j.link +
                                                         " could not be moved into place: " + error.what());
                return Taken::keep;
            }
        } else if (FileTransfer::treeHeldBy(j.partialCopy, j.target)) {
            removeOwnItem(j.partialCopy, "The partial copy of an interrupted restore of " + j.link, out);
        } else {
            out.kept.emplace_back(j.partialCopy, "An item found under the hidden name of an interrupted restore of " +
                                                     j.link + " is kept.");
        }
    }
    if (!isRealItem(j.link)) {
        out.kept.emplace_back(j.target, "An interrupted restore of " + j.link +
                                            " could not be finished; the relocated copy is kept.");
        return Taken::done;
    }
    // The relocated copy goes only when every byte of it is in the item now in
    // place; on a drive that is not connected it is kept.
    if (driveThere && exists(j.target)) {
        if (!FileTransfer::treeHeldBy(j.target, j.link)) {
            out.kept.emplace_back(j.target, "The relocated copy of " + j.link +
                                                " differs from the item now in its place; it is kept.");
            return Taken::done;
        }
        removeOwnItem(j.target, "The relocated copy of " + j.link, out);
    }
    const Taken taken =
        recordFinished("restore", j.link, j.entryID.has_value(), ledger, out, [&](OperationLedgerStore& store) {
            return RelocationJournal::markUndone(
                j, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), store);
        });
    // The restore is recorded once: with the drive away its journal goes all
    // the same, and the relocated copy left on the drive is named instead.
    if (taken == Taken::done && !driveThere)
        out.kept.emplace_back(j.target, "The relocated copy of " + j.link +
                                            " is on a drive that is not connected; it is kept.");
    return taken;
}

} // namespace

RelocationRecovery finishInterruptedRelocations(OperationLedgerStore& ledger) {
    RelocationRecovery out;
    const auto take = [&](const std::string& text) -> std::optional<Taken> {
        // A journal whose names are not of the operations' own forms is set
        // aside as damaged, and nothing it names is touched.
        const auto record = RelocationJournal::decode(text);
        if (!record || !RelocationJournal::namesOwnItems(*record)) return std::nullopt;
        if (const auto* relocation = std::get_if<RelocationJournal::Relocation>(&*record))
            return recoverRelocation(*relocation, ledger, out);
        return recoverRestore(std::get<RelocationJournal::Restore>(*record), ledger, out);
    };
    LockedJournal::takeInterrupted(RelocationJournal::directory(), take,
                                   "The record of an interrupted relocation or restore cannot be read", out.kept);
    return out;
}

} // namespace duvi::SafeFileOperations
