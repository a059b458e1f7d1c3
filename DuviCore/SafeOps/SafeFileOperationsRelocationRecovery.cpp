// Finishing or rolling back relocations and restores that a killed process
// left half done, from their journals and what is found on disk.
//
// The swap decides: once the item's path is the link to the verified copy
// (relocation) or holds the returned copy (restore), the operation is carried
// to its end; before that it is undone. Only what the journal names is
// touched, and only when its names are of the forms the operations make and
// name different places on disk (a journal is data from disk, and one that is
// damaged, copied from another machine or planted must not steer a removal).
// An item is removed, moved or recorded only when it has the identity the
// journal noted for its role (a rename keeps it), and removed only when it is
// a partial copy or every byte of it is also in the item now in use; anything
// else is kept and reported. A journal of an earlier version notes no
// identities: everything it names is kept. What is owed to the ledger goes to
// the ledger the caller gives.
//
// A drive plugged in again may come back under another device number. Where
// the journal noted its file system's UUID, the drive and its files are
// recognised by (UUID, inode) under the device number they have now; where it
// did not, by the device number noted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/RelocationJournal.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsRelocationInternal.h"
#include "ScanEngine/FileSystemIdentity.h"

namespace duvi::SafeFileOperations {

namespace {

using namespace relocation;
using LockedJournal::Taken;

bool exists(const std::string& path) { return FileTransfer::existsNoFollow(path); }

/// The folder on the other drive is there: it exists and, when the journal
/// knows the device it was on, it is on that drive still: on the file system
/// with the UUID noted (under any device number), or, with none noted, on
/// the device noted. A static mount point is an empty folder of the parent's
/// device while its drive is away.
bool driveIsThere(const std::string& folder, const std::optional<std::uint32_t>& device,
                  const std::optional<std::string>& fileSystem) {
    if (!device) return exists(folder);
    if (!fileSystem) return RelocationJournal::deviceOf(folder) == device;
    const auto reading = FileSystemIdentity::ofFolder(folder);
    return reading && FileSystemIdentity::isNoted(*reading, *device, *fileSystem);
}

/// Something other than a symbolic link is at `path`.
bool isRealItem(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

/// The entry at `path` itself has the identity the journal noted for its role:
/// its inode, on the file system noted (by UUID where one was noted, its
/// folder's file system then being the entry's), else its device and inode.
bool has(const std::string& path, const std::optional<RelocationJournal::NotedFile>& noted) {
    if (!noted) return false;
    const auto now = fileIdentityAt(path);
    if (!now) return false;
    if (!noted->fileSystem) return *now == noted->file;
    if (now->fileID != noted->file.fileID) return false;
    const auto reading = FileSystemIdentity::ofFolder(StandardPath::parentPath(path));
    return reading && reading->device == now->device &&
           FileSystemIdentity::isNoted(*reading, noted->file.device, *noted->fileSystem);
}

/// Removes the entry at `path` when nothing is in it: an empty folder or an
/// empty regular file.
bool removeIfEmpty(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0;
    return S_ISREG(st.st_mode) && st.st_size == 0 && ::unlink(path.c_str()) == 0;
}

/// Reports an item found under one of a journal's hidden names that is not
/// what the operation put there; it is kept.
void keepUnknown(const std::string& path, const std::string& name, RelocationRecovery& out) {
    out.kept.emplace_back(path,
                          "An item found under the hidden name " + name + " is not the operation's own; it is kept.");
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

/// Removes `secondName` while it is the very file at `path` (device and inode,
/// looked at right before the unlink); anything else there stays and is
/// reported, and so is a failed removal.
void removeSecondName(const std::string& secondName, const std::string& path, RelocationRecovery& out) {
    struct stat item {};
    const int removal = ::lstat(path.c_str(), &item) == 0 && !S_ISDIR(item.st_mode)
                            ? FileTransfer::unlinkIfSameFile(AT_FDCWD, secondName, item)
                            : FileTransfer::replacedWhileMoving;
    if (removal == 0) {
        out.changed.push_back(secondName);
    } else if (removal == FileTransfer::replacedWhileMoving) {
        keepUnknown(secondName, "of the original of " + path, out);
    } else if (removal != ENOENT) {
        out.kept.emplace_back(secondName, "A second name of " + path + " left by an interrupted relocation could not "
                                          "be removed: " + std::strerror(removal) + ".");
    }
}

/// Removes the copy in progress an operation left under its hidden name: only
/// while it has the identity the journal noted for the copy, or, the operation
/// cut short before it noted one, while it is still empty (removing it then
/// loses nothing). Anything else under that name is kept and reported.
void removePartialCopy(const std::string& path, const std::optional<RelocationJournal::NotedFile>& copy,
                       const std::string& operation, RelocationRecovery& out) {
    if (!exists(path)) return;
    if (has(path, copy)) {
        removeOwnItem(path, "The partial copy of " + operation, out);
    } else if (!copy && removeIfEmpty(path)) {
        out.changed.push_back(path);
    } else {
        keepUnknown(path, "of " + operation, out);
    }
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
    const std::string operation = "an interrupted relocation of " + j.source;
    // The destination's drive may not be connected: what lies on it waits.
    const bool driveThere =
        driveIsThere(StandardPath::parentPath(j.finalCopy), j.destinationDevice, j.destinationFileSystem);
    // The copy in progress never became anything the user reaches.
    if (driveThere) removePartialCopy(j.partialCopy, j.copy, operation, out);

    // Once the link is in place the relocation is only ever finished: a copy
    // out of reach is on a drive that is not connected (its mount point may
    // well be there), and the original set aside may be partly removed.
    const bool linked = isLinkTo(j.source, j.finalCopy);
    if (linked && (!driveThere || !exists(j.finalCopy))) {
        // Nothing moves without the drive, but the user is told where the
        // original lies hidden, so it can be taken back by hand if the drive
        // never returns.
        const std::string hiddenOriginal =
            isRealItem(j.setAside) && has(j.setAside, j.item)
                ? " Its original (or what its removal left of it) lies hidden at " + j.setAside +
                      ": if the drive does not come back, it can be put back in place of the link by hand."
                : "";
        out.kept.emplace_back(j.source, "The relocation of " + j.source + " was cut short and its copy " + j.finalCopy +
                                            " cannot be reached (its drive may not be connected); it is finished at a "
                                            "start with the copy in reach." + hiddenOriginal);
        return Taken::keep;
    }
    if (linked) {
        // Only a link to the copy this relocation made is its swap: any other
        // link (the user's own) is neither finished nor recorded.
        if (!has(j.finalCopy, j.copy)) {
            out.kept.emplace_back(j.source, j.source + " is a link to " + j.finalCopy + ", which is not the copy " +
                                                operation + " made; both are kept, and nothing is recorded.");
            return Taken::done;
        }
        // Swapped: the verified copy is the item in use. The original goes only
        // when every byte of it is in the copy (its removal may have begun).
        RelocatedItemRecord record{j.source, j.finalCopy, j.bytesMoved, j.isDirectory};
        if (isRealItem(j.setAside)) {
            if (!has(j.setAside, j.item)) {
                keepUnknown(j.setAside, "of the original of " + j.source, out);
            } else if (FileTransfer::treeHeldBy(j.setAside, j.finalCopy)) {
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

    // Not swapped, or swapped back: the item belongs at its path. The link
    // made under the hidden name goes while it leads to this relocation's copy.
    const bool ownCopy = driveThere && has(j.finalCopy, j.copy);
    if (ownCopy && removeOwnLink(j.setAside, j.finalCopy)) out.changed.push_back(j.setAside);
    if (isRealItem(j.setAside)) {
        if (!has(j.setAside, j.item)) {
            keepUnknown(j.setAside, "of the original of " + j.source, out);
        } else if (has(j.source, j.item)) {
            // The item itself is at its path: the hidden name is only a second
            // name of it, left by a move cut short between its link and its
            // unlink. It goes while it still is that file.
            removeSecondName(j.setAside, j.source, out);
        } else if (exists(j.source)) {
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
    if (isLinkTo(j.setAside, j.finalCopy)) keepUnknown(j.setAside, "of the original of " + j.source, out);
    if (exists(j.finalCopy)) {
        // The copy goes only when it is this relocation's, the item is
        // another file, and every byte of the copy is in the item.
        if (!ownCopy) {
            out.kept.emplace_back(j.finalCopy, j.finalCopy + " is not the copy " + operation + " made; it is kept.");
        } else if (exists(j.source) && !has(j.source, j.copy) && FileTransfer::treesMatch(j.source, j.finalCopy)) {
            removeOwnItem(j.finalCopy, "The copy of " + operation, out);
        } else {
            out.kept.emplace_back(j.finalCopy, "The copy made by " + operation + " differs from the item; it is kept.");
        }
    }
    // Rolled back: the item the relocation began with is at its path.
    if (has(j.source, j.item)) out.rolledBack.push_back(j.source);
    return Taken::done;
}

Taken recoverRestore(const RelocationJournal::Restore& j, OperationLedgerStore& ledger, RelocationRecovery& out) {
    const std::string operation = "an interrupted restore of " + j.link;
    if (isLinkTo(j.link, j.linkText)) {
        // Not swapped: the link still leads to the relocated copy.
        removePartialCopy(j.partialCopy, j.copy, operation, out);
        if (has(j.link, j.linkItem)) out.rolledBack.push_back(j.link);
        return Taken::done;
    }

    // Swapped (the link now stands under the hidden name), or cut short
    // between removing the link and moving the returned copy in. The copy is
    // compared with the relocated one, so it waits while that drive is away.
    const bool driveThere = driveIsThere(StandardPath::parentPath(j.target), j.targetDevice, j.targetFileSystem);
    const bool removedLink = has(j.partialCopy, j.linkItem) && removeOwnLink(j.partialCopy, j.linkText);
    if (removedLink) out.changed.push_back(j.partialCopy);
    if (!removedLink && exists(j.partialCopy)) {
        // The returned copy is compared with the relocated one before it moves
        // in or goes; until that can be reached, both stay and so does the journal.
        if (!isRealItem(j.partialCopy) || !has(j.partialCopy, j.copy)) {
            keepUnknown(j.partialCopy, "of " + operation, out);
        } else if (!driveThere || !exists(j.target)) {
            out.kept.emplace_back(j.partialCopy, "The restore of " + j.link + " was cut short; its returned copy is kept "
                                                     "under this name until its relocated copy " + j.target +
                                                     " can be reached (its drive may not be connected).");
            return Taken::keep;
        } else if (!has(j.target, j.targetItem)) {
            out.kept.emplace_back(j.partialCopy, "The returned copy of " + operation + " is kept under this name: " +
                                                     j.target + " is not the relocated copy it was made from.");
        } else if (!exists(j.link) && FileTransfer::treesMatch(j.partialCopy, j.target)) {
            try {
                moveOwnItem(j.partialCopy, j.link, out);
            } catch (const std::exception& error) {
                out.kept.emplace_back(j.partialCopy, "The returned copy of " + j.link +
                                                         " could not be moved into place: " + error.what());
                return Taken::keep;
            }
        } else if (FileTransfer::treeHeldBy(j.partialCopy, j.target)) {
            removeOwnItem(j.partialCopy, "The partial copy of " + operation, out);
        } else {
            out.kept.emplace_back(j.partialCopy, "The returned copy of " + operation +
                                                     " differs from its relocated copy " + j.target + "; it is kept.");
        }
    }
    // Finished only with the returned copy in the link's place.
    if (!has(j.link, j.copy)) {
        out.kept.emplace_back(j.target, "An interrupted restore of " + j.link +
                                            " could not be finished; the relocated copy is kept.");
        return Taken::done;
    }
    // The relocated copy goes only when it is the one the restore began with
    // and every byte of it is in the item now in place; on a drive that is
    // not connected it is kept.
    if (driveThere && exists(j.target)) {
        if (!has(j.target, j.targetItem)) {
            out.kept.emplace_back(j.target, j.target + " is not the relocated copy " + operation +
                                                " began with; it is kept.");
            return Taken::done;
        }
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

/// A journal of an earlier version notes no identities, so it proves nothing
/// it names to be the operation's own: all of it stays, and the user is told.
void reportUnproven(const RelocationJournal::Record& record, RelocationRecovery& out) {
    constexpr const char* unproven = " was recorded by an earlier version, which did not note which items it made; "
                                     "nothing it names was changed or recorded.";
    if (const auto* r = std::get_if<RelocationJournal::Relocation>(&record)) {
        out.kept.emplace_back(r->source, "An interrupted relocation of " + r->source + " to " + r->finalCopy + unproven);
        return;
    }
    const auto& r = std::get<RelocationJournal::Restore>(record);
    out.kept.emplace_back(r.link, "An interrupted restore of " + r.link + " from " + r.target + unproven);
}

} // namespace

RelocationRecovery finishInterruptedRelocations(OperationLedgerStore& ledger) {
    RelocationRecovery out;
    const auto take = [&](const std::string& text) -> std::optional<Taken> {
        // A journal whose names are not of the operations' own forms is set
        // aside as damaged, and nothing it names is touched.
        const auto record = RelocationJournal::decode(text);
        if (!record || !RelocationJournal::namesOwnItems(*record) || !RelocationJournal::liesApart(*record))
            return std::nullopt;
        if (!RelocationJournal::notesIdentities(*record)) {
            reportUnproven(*record, out);
            return Taken::setAside;
        }
        if (const auto* relocation = std::get_if<RelocationJournal::Relocation>(&*record))
            return recoverRelocation(*relocation, ledger, out);
        return recoverRestore(std::get<RelocationJournal::Restore>(*record), ledger, out);
    };
    out.journalsChanged = LockedJournal::takeInterrupted(
        RelocationJournal::directory(), take, "The record of an interrupted relocation or restore cannot be read",
        out.kept);
    return out;
}

} // namespace duvi::SafeFileOperations
