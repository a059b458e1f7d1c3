#pragma once
// The safety checks and the guarded destructive operations. Every destructive
// batch validates all of its targets before it touches any, then works through
// the whole list and reports what succeeded and the first failure.
//
// Paths are absolute path texts (a relative text is taken against the working
// directory). The user-protected tests go through a ProtectedPathsStore, the
// process-wide one unless a caller passes its own.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "SafeOps/CloudUploadSafetyState.h"
#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"

namespace duvi::SafeFileOperations {

struct PartialBatchResult {
    /// The caller's paths of the items that succeeded, in the order handled.
    std::vector<std::string> succeededURLs;
    /// The first failure's text; absent when every item succeeded.
    std::optional<std::string> failedError;

    bool operator==(const PartialBatchResult&) const = default;
};

using PathList = ProtectedPathsStore::PathList;

// MARK: Protected system paths

/// The path text, taken at face value, is the root, a system folder, a
/// mount-point folder or the home folder itself (letter case ignored).
bool isProtectedSystemPathLexical(std::string_view path);

/// The same test on the path as it stands, with its parent's links resolved,
/// with all links resolved, and resolved through its nearest existing ancestor.
bool isProtectedSystemPath(std::string_view path);

/// Follows links through the deepest existing ancestor, so a path below a
/// dangling or not-yet-filled link is judged by where it would land.
std::string resolveSymlinksThroughExistingAncestor(std::string_view path);

/// A protected system path, or in conflict with a Sacred Folder.
bool isProtectedPath(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// For a path about to be written, replaced or removed. Throws SafeFileError.
void validateWritablePath(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                          const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// For a folder about to receive items: as validateWritablePath, but a folder
/// that merely contains a Sacred Folder somewhere below it is accepted.
void validateDestinationDirectory(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                                  const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// The text under which two paths naming the same place through a link of
/// their parent (or the /private alias) compare equal.
std::string canonicalSymlinkIdentityPath(std::string_view path);

// MARK: Trash and permanent delete

/// Moves the items to the freedesktop Trash of their file system (never
/// copying across devices). Throws SafeFileError only for validation.
PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths,
                                                const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed. Returns
/// the items that reached the Trash.
std::vector<std::string> moveToTrash(const std::vector<std::string>& paths,
                                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Removes files, links and whole folder trees without following any link
/// out of the target. Throws SafeFileError only for validation.
PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed.
void permanentlyDelete(const std::vector<std::string>& paths,
                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());

// MARK: Finder tags

/// The tag names of an item (the comma-separated user.xdg.tags attribute, in
/// stored order); empty when none can be read.
std::vector<std::string> finderTags(std::string_view path);
/// Writes the tag names; an empty list removes the attribute. Throws
/// std::system_error on failure (EINVAL for a name holding a comma).
void setFinderTags(const std::vector<std::string>& tags, std::string_view path);

// MARK: Pre-flight checks

/// One file held open under a checked path.
struct OpenFileConflict {
    std::int32_t pid = 0;
    std::string processName;
    std::string openPath;
    /// "<pid>:<openPath>"
    std::string id() const;
    bool operator==(const OpenFileConflict&) const = default;
};

struct PreflightCheckResult {
    std::vector<std::string> blockedProtectedPaths;
    std::vector<std::string> blockedUserProtectedPaths;
    std::vector<OpenFileConflict> openFileConflicts;
    std::vector<std::string> runningAppConflicts;
    std::vector<std::string> cloudStubPaths;
    /// Targets past the probe limit: "<path> (not checked for open files)".
    std::vector<std::string> unprobedPaths;

    bool hasHardBlocks() const;
    bool hasWarnings() const;
    bool operator==(const PreflightCheckResult&) const = default;
};

/// At most this many uncovered targets are probed for open files per check.
inline constexpr std::size_t preflightOpenFileRootLimit = 16;

/// What stands in the way of acting on `paths`. Never throws.
PreflightCheckResult preflightCheck(const std::vector<std::string>& paths, bool excludeSelfPID,
                                    const std::optional<PathList>& userProtectedPaths = std::nullopt,
                                    const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Files held open at or below `under` (at least one record is asked for).
std::vector<OpenFileConflict> findOpenFiles(std::string_view under, bool excludeSelfPID, int maxItems);
bool isDatalessCloudItem(std::string_view path);
bool isCloudUploadSafeAndUnpinned(std::string_view path,
                                  const std::optional<CloudUploadSafetyState>& overrideUploadState = std::nullopt);
/// Whether the local copy of a cloud item may be offered for removal; an
/// unknown upload state counts as unsafe.
bool isEvictableCloudItem(std::string_view path, const ProtectedPathsStore& store = ProtectedPathsStore::shared());

// MARK: Volumes of targets

struct NetworkVolumeInfo {
    bool isNetwork = false;
    std::string volumeName;
    std::string mountPath;
    bool operator==(const NetworkVolumeInfo&) const = default;
};
struct VolumeReachability {
    bool isReachable = false;
    std::string volumeName;
    bool operator==(const VolumeReachability&) const = default;
};

NetworkVolumeInfo networkVolumeInfo(std::string_view path);
bool isNetworkVolumePath(std::string_view path);
VolumeReachability externalVolumeReachability(std::string_view targetPath);
std::string inferExternalVolumeName(std::string_view path);

// MARK: Relocation behind a symbolic link

struct TreeInventory {
    std::int64_t fileCount = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t physicalBytes = 0;
    bool operator==(const TreeInventory&) const = default;
};

/// `directory`/`preferredName`, else "stem 2.ext", "stem 3.ext" ...: the first
/// name at which nothing exists (a dangling link holds its name).
std::string uniqueDestinationURL(std::string_view directory, std::string_view preferredName);
/// Count of files and links below a folder (or 1 for a single item) with
/// their logical and allocated bytes. Throws SafeFileError.
TreeInventory measureTreeInventory(std::string_view path);

/// Copies the item into `destinationDirectory`, verifies the copy, and leaves a
/// symbolic link to it at the item's path. Throws SafeFileError or
/// std::system_error; on failure the item is where it was.
RelocatedItemRecord relocateWithSymlink(std::string_view sourcePath, std::string_view destinationDirectory,
                                        bool checkOpenFiles);
/// Brings a relocated item back in place of its link and removes the copy.
/// `afterCopyBeforeSwapHook` runs once the returned copy is verified.
void restoreRelocatedSymlink(const RelocatedItemRecord& record, bool checkOpenFiles,
                             const std::optional<std::vector<std::string>>& runningProcessNames = std::nullopt,
                             const std::optional<std::string>& defaultOllamaStoreURL = std::nullopt,
                             const std::function<void()>& afterCopyBeforeSwapHook = {});

// MARK: Zip archive

/// Writes the items into one zip file through a hidden temporary archive that
/// replaces the destination only once it is complete. Throws SafeFileError.
void archiveToZip(const std::vector<std::string>& paths, std::string_view destinationZip,
                  const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// archiveToZip, then the items go to the Trash once the archive exists.
PartialBatchResult archiveToZipAndTrash(const std::vector<std::string>& paths, std::string_view destinationZip,
                                        const ProtectedPathsStore& store = ProtectedPathsStore::shared());

// MARK: Snapshot thinning and cloud eviction

inline constexpr const char* defaultTmutilPath = "/usr/bin/tmutil";

/// Asks the Time Machine tool to free `purgeBytes` from local snapshots of the
/// volume; returns the text for the user. Throws SafeFileError.
std::string thinLocalAPFSSnapshots(const std::string& mountPath, std::int64_t purgeBytes, std::stop_token cancel = {},
                                   const std::string& toolPath = defaultTmutilPath);
/// Evicts the items whose upload is complete and that are not pinned; the
/// others are skipped. `overrideUploadStates` is keyed by path.
PartialBatchResult evictLocalCloudItems(
    const std::vector<std::string>& paths,
    const std::optional<std::map<std::string, CloudUploadSafetyState>>& overrideUploadStates = std::nullopt,
    const std::function<void(const std::string&)>& evictor = {},
    const ProtectedPathsStore& store = ProtectedPathsStore::shared());

// MARK: File-manager operations

/// Result of a copy or move batch: source -> new path of each item that
/// succeeded, in order, and the first failure's text.
struct TransferBatchResult {
    std::vector<std::pair<std::string, std::string>> succeeded;
    std::optional<std::string> failedError;
    bool operator==(const TransferBatchResult&) const = default;
};

TransferBatchResult copyItems(const std::vector<std::string>& paths, std::string_view toDirectory);
TransferBatchResult moveItems(const std::vector<std::string>& paths, std::string_view toDirectory,
                              const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Creates `parent`/`name` (trimmed); returns its path.
std::string createFolder(std::string_view name, std::string_view parent);
void revealInFinder(const std::vector<std::string>& paths);
void openFile(std::string_view path);
/// `path` is taken as a folder when it ends in "/", else its parent is used.
void openInTerminal(std::string_view path);
/// The .xmp and .aae files that belong to a photo, sorted by name.
std::vector<std::string> matchingCreativeSidecars(std::string_view path);

} // namespace duvi::SafeFileOperations
