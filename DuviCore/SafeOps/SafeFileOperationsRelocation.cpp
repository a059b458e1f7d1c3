// Relocation of an item behind a symbolic link, and its restore.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/OllamaStoreGuard.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/TrashFolders.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/SafeFileOperationsRelocationInternal.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/RelocationJournal.h"
#include "SafeOps/SafeFileOperationsVolumes.h"

namespace duvi::SafeFileOperations {

namespace {

constexpr std::int64_t spaceMargin = 16 * 1024 * 1024;

SafeFileError failed(const std::string& message) { return SafeFileError::operationFailed(message); }

void addInventory(const std::string& folder, TreeInventory& inventory) {
    for (const auto& name : FileTransfer::sortedEntryNames(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            inventory.fileCount += 1;
        } else if (S_ISREG(st.st_mode)) {
            inventory.fileCount += 1;
            inventory.logicalBytes += st.st_size;
            inventory.physicalBytes += static_cast<std::int64_t>(st.st_blocks) * 512;
        } else if (S_ISDIR(st.st_mode)) {
            addInventory(path, inventory);
        }
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> capacityOf(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
    return std::make_pair(static_cast<std::int64_t>(vfs.f_bavail) * unit, static_cast<std::int64_t>(vfs.f_blocks) * unit);
}

bool isMountPoint(const std::string& path) {
    if (path == "/") return true;
    struct stat self {}, parent {};
    if (::stat(path.c_str(), &self) != 0 || ::stat(StandardPath::parentPath(path).c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

} // namespace

namespace relocation {

std::optional<std::string> linkTextOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool removeOwnLink(const std::string& path, const std::string& text) {
    return isLinkTo(path, text) && ::unlink(path.c_str()) == 0;
}

int exchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::optional<LeftBehindItem> removeOrDescribe(const std::string& path) {
    try {
        FileTransfer::removeItem(path);
        return std::nullopt;
    } catch (const std::system_error& error) {
        if (!FileTransfer::existsNoFollow(path)) return std::nullopt;
        LeftBehindItem item{path, 0, error.what()};
        try {
            item.bytes = largerTotal(measureTreeInventory(path));
        } catch (const SafeFileError&) {
        }
        return item;
    }
}

} // namespace relocation

namespace {

using namespace relocation;

/// Writes the journal of an operation about to begin; refuses the operation
/// when it cannot.
LockedJournal::Lease writeDown(const RelocationJournal::Record& record, const std::string& operation) {
    try {
        return RelocationJournal::begin(record);
    } catch (const std::system_error& error) {
        throw SafeFileError::operationFailed("The " + operation + " could not be written down before it began (" +
                                             error.what() + "); nothing was changed.");
    }
}

/// What a copy runs once its top entry `copy` exists: notes its identity in
/// the journal, before anything goes into it, so that the next start can tell
/// the copy from anything else under its name.
template <typename Journal>
std::function<void()> noteCopy(Journal& journal, const std::string& copy, LockedJournal::Lease& lease) {
    return [&journal, &copy, &lease] {
        const auto identity = fileIdentityAt(copy);
        if (!identity) throw std::system_error(errno, std::generic_category(), "Cannot read " + copy);
        journal.copy = RelocationJournal::note(*identity, StandardPath::parentPath(copy));
        lease.rewrite(RelocationJournal::encode(journal));
    };
}

void refuseOpenFiles(const std::string& under, const std::string& itemName, const char* action) {
    const auto conflicts = findOpenFiles(under, true, 8);
    if (conflicts.empty()) return;
    const auto& c = conflicts.front();
    throw failed("Blocked: '" + c.processName + "' (PID " + std::to_string(c.pid) + ") currently has files open inside " +
                 itemName + ". Close it before " + action + ".");
}

} // namespace

std::string uniqueDestinationURL(std::string_view directory, std::string_view preferredName) {
    const std::string folder = StandardPath::standardize(directory);
    const std::string name(preferredName);
    std::string candidate = StandardPath::join(folder, name);
    if (!FileTransfer::existsNoFollow(candidate)) return candidate;
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 < name.size();
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
    for (long n = 2;; ++n) {
        candidate = StandardPath::join(folder, stem + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension));
        if (!FileTransfer::existsNoFollow(candidate)) return candidate;
    }
}

TreeInventory measureTreeInventory(std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw failed("Cannot stat " + p);
    if (!S_ISDIR(st.st_mode)) return {1, st.st_size, static_cast<std::int64_t>(st.st_blocks) * 512};
    TreeInventory inventory;
    addInventory(p, inventory);
    return inventory;
}

RelocationResult relocateWithSymlink(std::string_view sourcePath, std::string_view destinationDirectory,
                                     bool checkOpenFiles, const std::optional<RelocationLedgerNote>& ledger) {
    const std::string source = StandardPath::standardize(sourcePath);
    const std::string destination = StandardPath::standardize(destinationDirectory);
    const std::string name = StandardPath::lastComponent(source);
    validateWritablePath(source);
    validateDestinationDirectory(destination);
    refuseItemInTrash(source, "relocate");

    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw failed("Source path does not exist: " + source);
    if (S_ISLNK(st.st_mode)) throw failed("Source '" + name + "' is already a symbolic link.");
    const bool isDirectory = S_ISDIR(st.st_mode);
    if (isDirectory && isMountPoint(source)) throw failed("Refused to relocate mounted volume root '" + source + "'.");
    MountBoundary::refuseMountsAtOrBelow(source, "relocate");
    if (isDatalessCloudItem(source)) throw failed("Refused to relocate evicted cloud stub '" + name + "' (SF_DATALESS).");
    struct stat ds {};
    if (::stat(destination.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
        throw failed("Destination folder does not exist: " + destination);

    const std::string resolvedDestination = PathResolution::resolvingSymlinks(destination);
    const std::string resolvedSource = PathResolution::resolvingSymlinks(source);
    const std::string resolvedParent = PathResolution::resolvingSymlinks(StandardPath::parentPath(source));
    if (resolvedDestination == resolvedParent)
        throw failed("Choose a different destination folder than the source's current parent directory.");
    if (StandardPath::isSameOrDescendant(resolvedDestination, resolvedSource))
        throw failed("Destination folder cannot be inside the folder being relocated.");
    if (checkOpenFiles) refuseOpenFiles(source, name, "relocating");

    const TreeInventory sourceInventory = measureTreeInventory(source);
    if (auto capacity = capacityOf(destination); capacity && capacity->first > 0) {
        const std::int64_t needed = sourceInventory.logicalBytes + spaceMargin;
        if (capacity->first < needed)
            throw failed("Insufficient free space on destination volume (need " + ByteFormat::string(needed) + ").");
    }

    const std::string prefix = FileTransfer::newUUIDPrefix();
    const std::string temporary = StandardPath::join(destination, ".kestrune_reloc_" + prefix);
    const std::string finalCopy = uniqueDestinationURL(destination, name);
    const std::string setAside = StandardPath::join(StandardPath::parentPath(source), ".kestrune_orig_" + prefix);

    // Every name is written down, with the ledger entry owed, before the
    // first byte is copied: a relocation cut short at any step is finished or
    // rolled back by the next start.
    RelocationResult result{{source, finalCopy, largerTotal(sourceInventory), isDirectory}, std::nullopt, std::nullopt};
    // The destination's device (and its file system's UUID, which stays when
    // the drive comes back under another device number) lets the next start
    // tell the drive from the empty folder a static mount point leaves while
    // the drive is away; the item's identity proves which item is the
    // original once it is set aside.
    RelocationJournal::Relocation journal{source, temporary, finalCopy, setAside, isDirectory,
                                          result.record.bytesMoved, RelocationJournal::deviceOf(destination)};
    journal.item = RelocationJournal::note(fileIdentityOf(st), StandardPath::parentPath(source));
    journal.destinationFileSystem = RelocationJournal::fileSystemOf(destination, journal.destinationDevice);
    if (ledger && ledger->ledger && ledger->entryFor) journal.entry = ledger->entryFor(result.record);
    LockedJournal::Lease lease = writeDown(journal, "relocation");
    // Set when a failure leaves something for the next start to sort out.
    bool keepJournal = false;
    bool madeFinalCopy = false;
    // A failure may leave a copy of this run's on the drive (its removal
    // failed, or the drive went away meanwhile and what is on it cannot be
    // seen): the journal then stays, for a start with the drive there to remove it.
    const auto leftCopyOnDrive = [&] {
        struct stat now {};
        if (::stat(destination.c_str(), &now) != 0 || now.st_dev != ds.st_dev) return true;
        return FileTransfer::existsNoFollow(temporary) || (madeFinalCopy && FileTransfer::existsNoFollow(finalCopy));
    };
    try {
        try {
            FileTransfer::copyItem(source, temporary, noteCopy(journal, temporary, lease));
        } catch (...) {
            FileTransfer::removeItemQuietly(temporary);
            throw;
        }
        try {
            const TreeInventory copyInventory = measureTreeInventory(temporary);
            if (copyInventory.fileCount != sourceInventory.fileCount ||
                copyInventory.logicalBytes != sourceInventory.logicalBytes || !FileTransfer::treesMatch(source, temporary)) {
                throw failed("Copy verification mismatch (" + groupedDigits(copyInventory.fileCount) + " of " +
                             countText(sourceInventory.fileCount, "file", "files") + "). Original files untouched.");
            }
            // Tags and other attributes left behind would be lost with the original.
            if (const auto lost = FileTransfer::firstAttributeNotKept(source, temporary))
                throw failed("Relocation stopped: " + lost->describe() + ". Original files untouched.");
            FileTransfer::moveItem(temporary, finalCopy);
            madeFinalCopy = true;
        } catch (...) {
            FileTransfer::removeItemQuietly(temporary);
            throw;
        }

        // The link is made under the set-aside name and then trades places with the
        // original, so the source path never stops existing. Where the file system
        // cannot exchange two entries, the original is moved aside first.
        if (::symlink(finalCopy.c_str(), setAside.c_str()) != 0) {
            const int e = errno;
            FileTransfer::removeItemQuietly(finalCopy);
            throw failed(std::string("Symlink creation failed (rolled back safely): ") + std::strerror(e));
        }
        std::string innerError;
        if (const int e = exchange(setAside, source); e != 0) {
            removeOwnLink(setAside, finalCopy);
            if (!FileTransfer::flagRefused(e)) {
                FileTransfer::removeItemQuietly(finalCopy);
                throw failed(std::string("Could not stage original for symlink swap: ") + std::strerror(e));
            }
            try {
                FileTransfer::moveItem(source, setAside);
            } catch (const std::exception& error) {
                FileTransfer::removeItemQuietly(finalCopy);
                throw failed(std::string("Could not stage original for symlink swap: ") + error.what());
            }
            if (::symlink(finalCopy.c_str(), source.c_str()) != 0) innerError = std::strerror(errno);
        }
        if (innerError.empty() && !isLinkTo(source, finalCopy)) innerError = "Symlink verification failed.";

        // Puts the original back at the source path and removes the copy. Nothing
        // but the link made here is ever removed from the source path; when the
        // original cannot go back, it stays under the set-aside name and the copy
        // stays too. Returns how it ended, for the message.
        auto rollBack = [&]() -> std::string {
            bool back = false;
            if (isLinkTo(source, finalCopy)) {
                if (exchange(setAside, source) == 0) {
                    removeOwnLink(setAside, finalCopy);
                    back = true;
                } else if (removeOwnLink(source, finalCopy)) {
                    try {
                        FileTransfer::moveItem(setAside, source);
                        back = true;
                    } catch (...) {
                    }
                }
            }
            if (!back) {
                keepJournal = true;
                return " (the original is kept at '" + setAside + "', its copy at '" + finalCopy + "')";
            }
            FileTransfer::removeItemQuietly(finalCopy);
            return " (rolled back safely)";
        };
        if (!innerError.empty()) throw failed("Symlink creation failed" + rollBack() + ": " + innerError);
        // The original is removed only while it still matches its copy.
        if (!FileTransfer::treesMatch(setAside, finalCopy))
            throw failed("Relocated copy no longer matches the original" + rollBack() + ".");
    } catch (...) {
        if (!keepJournal && !leftCopyOnDrive()) lease.finish();
        throw;
    }

    result.leftBehind = removeOrDescribe(setAside);
    if (result.leftBehind) {
        // What stays of the original was not freed.
        TreeInventory left;
        try {
            left = measureTreeInventory(setAside);
        } catch (const SafeFileError&) {
            left = sourceInventory;
        }
        result.record.bytesMoved = std::max<std::int64_t>(
            {0, sourceInventory.logicalBytes - left.logicalBytes, sourceInventory.physicalBytes - left.physicalBytes});
    }
    // The journal goes only once the ledger holds the entry; else the next
    // start writes it.
    if (ledger && ledger->ledger) {
        result.ledgerFailure = RelocationJournal::writeEntry(journal, result.record, *ledger->ledger);
    }
    if (!result.ledgerFailure) lease.finish();
    return result;
}

RestoreResult restoreRelocatedSymlink(const RelocatedItemRecord& record, bool checkOpenFiles,
                                      const std::optional<std::vector<std::string>>& runningProcessNames,
                                      const std::optional<std::string>& defaultOllamaStoreURL,
                                      const std::function<void()>& afterCopyBeforeSwapHook,
                                      const std::optional<RestoreLedgerNote>& ledger) {
    const std::string link = StandardPath::standardize(record.symlinkPath);
    const std::string target = StandardPath::standardize(record.targetPath);
    validateWritablePath(link);
    validateWritablePath(target);

    const std::string store =
        StandardPath::standardize(defaultOllamaStoreURL ? *defaultOllamaStoreURL : AIModelInspector::defaultOllamaStoreURL());
    constexpr std::string_view modelsSuffix = "/.ollama/models";
    const bool guardsModelStore =
        (link.size() >= modelsSuffix.size() && link.compare(link.size() - modelsSuffix.size(), modelsSuffix.size(), modelsSuffix) == 0) ||
        canonicalSymlinkIdentityPath(link) == canonicalSymlinkIdentityPath(store);
    if (guardsModelStore) {
        const auto names = AIModelInspector::detectBlockingOllamaProcesses(link, runningProcessNames, std::nullopt, checkOpenFiles);
        if (!names.empty()) {
            std::string joined;
            for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
            throw failed("Blocked while Ollama is active (" + joined +
                         "). Quit Ollama.app and stop 'ollama serve' before moving or restoring the Ollama model store.");
        }
    }

    struct stat ls {};
    if (::lstat(link.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode))
        throw failed("Cannot restore: " + link + " is no longer a symbolic link.");
    const auto text = linkTextOf(link);
    if (!text) throw std::system_error(errno, std::generic_category(), "Cannot read the link " + link);
    const std::string linkText = *text;
    const std::string pointed = StandardPath::standardize(linkText, StandardPath::parentPath(link));
    if (pointed != target && canonicalSymlinkIdentityPath(pointed) != canonicalSymlinkIdentityPath(target))
        throw failed("Cannot restore: symlink points to " + pointed + " instead of recorded target " + target + ".");

    const auto reach = externalVolumeReachability(target);
    if (!reach.isReachable)
        throw failed("Cannot restore: external drive '" + reach.volumeName + "' is disconnected (" + target +
                     "). Connect the drive and retry.");
    MountBoundary::refuseMountsAtOrBelow(target, "restore");
    const std::string targetName = StandardPath::lastComponent(target);
    // The search compares real paths, so a target reached through links is covered.
    if (checkOpenFiles) refuseOpenFiles(target, targetName, "restoring");

    const TreeInventory targetInventory = measureTreeInventory(target);
    const std::string linkFolder = StandardPath::parentPath(link);
    if (auto capacity = capacityOf(linkFolder); capacity && !(capacity->second < 1 && capacity->first < 1)) {
        const std::int64_t needed = targetInventory.logicalBytes + spaceMargin;
        if (capacity->first < needed)
            throw failed("Insufficient free space on internal volume to restore (need " + ByteFormat::string(needed) + ").");
    }

    const std::string notALink = "Cannot restore: " + link + " is no longer a symbolic link. Restore aborted safely.";
    const std::string temporary = StandardPath::join(linkFolder, ".kestrune_restore_" + FileTransfer::newUUIDPrefix());
    // The journal names the copy as the link reads it (the recorded target
    // may be another spelling of it), the device of the copy's folder and
    // its file system's UUID, and the identities of the link and the copy,
    // which prove them later.
    const auto targetItem = fileIdentityAt(pointed);
    if (!targetItem) throw std::system_error(errno, std::generic_category(), "Cannot read " + pointed);
    const std::string targetFolder = StandardPath::parentPath(pointed);
    RelocationJournal::Restore journal{link,
                                       linkText,
                                       pointed,
                                       temporary,
                                       RelocationJournal::deviceOf(targetFolder),
                                       std::nullopt,
                                       RelocationJournal::note(fileIdentityOf(ls), linkFolder),
                                       RelocationJournal::note(*targetItem, targetFolder)};
    journal.targetFileSystem = RelocationJournal::fileSystemOf(targetFolder, journal.targetDevice);
    if (ledger && ledger->ledger) journal.entryID = ledger->entryID;
    LockedJournal::Lease lease = writeDown(journal, "restore");
    bool keepJournal = false;
    try {
        try {
            FileTransfer::copyItem(target, temporary, noteCopy(journal, temporary, lease));
            const TreeInventory copyInventory = measureTreeInventory(temporary);
            if (copyInventory.fileCount != targetInventory.fileCount ||
                copyInventory.logicalBytes != targetInventory.logicalBytes || !FileTransfer::treesMatch(target, temporary))
                throw failed("Restore verification mismatch. Symlink and relocated copy remain intact.");
            if (const auto lost = FileTransfer::firstAttributeNotKept(target, temporary))
                throw failed("Restore stopped: " + lost->describe() + ". Symlink and relocated copy remain intact.");
            if (afterCopyBeforeSwapHook) afterCopyBeforeSwapHook();
            if (!isLinkTo(link, linkText)) throw failed(notALink);
        } catch (...) {
            FileTransfer::removeItemQuietly(temporary);
            throw;
        }

        // The returned copy trades places with the link, so the link's path never
        // stops existing; whatever was swapped out must be the link, else the swap
        // is undone. Where the file system cannot exchange two entries, the link
        // is removed (only while it is still ours) and the copy moved in.
        if (const int e = exchange(temporary, link); e == 0) {
            if (!removeOwnLink(temporary, linkText)) {
                if (exchange(temporary, link) != 0) {
                    keepJournal = true;
                    throw failed("Cannot restore: " + link + " changed during the restore; what stood there is now at " +
                                 temporary + ", the restored copy at " + link + ".");
                }
                FileTransfer::removeItemQuietly(temporary);
                throw failed(notALink);
            }
        } else if (!FileTransfer::flagRefused(e)) {
            FileTransfer::removeItemQuietly(temporary);
            throw failed(std::string("Failed swapping restored item into place: ") + std::strerror(e));
        } else {
            if (!isLinkTo(link, linkText)) {
                FileTransfer::removeItemQuietly(temporary);
                throw failed(notALink);
            }
            if (::unlink(link.c_str()) != 0) {
                const int ue = errno;
                FileTransfer::removeItemQuietly(temporary);
                throw failed("Failed unlinking symbolic link at " + link + ": " + std::strerror(ue) + " (errno " +
                             strerrorname_np(ue) + ").");
            }
            try {
                FileTransfer::moveItem(temporary, link);
            } catch (const std::exception& error) {
                if (!FileTransfer::existsNoFollow(link)) ::symlink(linkText.c_str(), link.c_str());
                FileTransfer::removeItemQuietly(temporary);
                throw failed(std::string("Failed swapping restored item into place: ") + error.what());
            }
        }
    } catch (...) {
        // A returned copy that could not be removed is removed by the next start.
        if (!keepJournal && !FileTransfer::existsNoFollow(temporary)) lease.finish();
        throw;
    }
    RestoreResult result{removeOrDescribe(target), std::nullopt};
    if (ledger && ledger->ledger) {
        const LedgerTime now = ledger->now ? ledger->now()
                                           : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        result.ledgerFailure = RelocationJournal::markUndone(journal, now, *ledger->ledger);
    }
    if (!result.ledgerFailure) lease.finish();
    return result;
}

} // namespace duvi::SafeFileOperations
