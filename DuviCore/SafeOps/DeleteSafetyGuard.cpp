/*
 * Decides whether a batch of paths goes to the Trash or may be deleted for good on a network
 * volume, and runs that deletion only once the whole batch has passed. evaluateDeletePolicy
 * answers with a route, while validateRemotePermanentDelete throws at the first breach; both
 * standardize the paths and share one protection pass. The remote and Trash tests look at the
 * mounted volumes unless the caller passes tests of its own.
 */
#include "SafeOps/DeleteSafetyGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsTrash.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi {

// Checks only that the fields are filled in; a name of blanks counts as missing. Whether the
// confirmed paths match the batch is tested in validateRemotePermanentDelete.
bool RemoteVolumeDeleteConfirmation::isValid() const {
    return userAcknowledgedNoTrashRecovery && !UnicodeText::trimmed(volumeName).empty() &&
           !UnicodeText::trimmed(mountPath).empty() && !targetPaths.empty();
}

namespace DeleteSafetyGuard {

namespace {

// Climbs until something exists, so a missing item still gets a device: for /mnt/share/gone/file
// it may be that of /mnt/share. The climb gives up only at "/", so the path must be absolute.
std::optional<dev_t> deviceOfNearestExisting(std::string path) {
    while (true) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return st.st_dev;
        if (path == "/") return std::nullopt;
        path = StandardPath::parentPath(path);
    }
}

// Uses lstat, so a symbolic link to a folder does not count as one.
bool isRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty function means no override, here and in hasTrash.
bool isRemote(const std::string& path, const PathTest& isRemoteOverride) {
    return isRemoteOverride ? isRemoteOverride(path) : isRemoteNonLocalVolume(path);
}

bool hasTrash(const std::string& path, const PathTest& supportsTrashOverride) {
    return supportsTrashOverride ? supportsTrashOverride(path) : supportsTrash(path);
}

// The protection pass shared by the policy and the validation: the first
// refused target's error, if any.
std::optional<SafeFileError> protectionFailure(const std::vector<std::string>& targets,
                                               const std::optional<SafeFileOperations::PathList>& userProtectedPaths,
                                               const ProtectedPathsStore& store) {
    for (const auto& p : targets) {
        if (SafeFileOperations::isProtectedSystemPath(p)) return SafeFileError::protectedSystemPath(p);
        // The store's fail-closed message blocks a target only when the caller passed no list;
        // with a list it is not consulted.
        if (!userProtectedPaths) {
            if (auto message = store.failClosedMessage()) return SafeFileError::operationFailed(*message);
        }
        if (auto root = store.protectedPathConflict(p, userProtectedPaths)) return SafeFileError::userProtectedPath(p, *root);
    }
    return std::nullopt;
}

// Keeps the order, so the front of the result is the caller's first path.
std::vector<std::string> standardized(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(StandardPath::standardize(p));
    return out;
}

} // namespace

// An item for which no volume is found, and which is not on a network mount, counts as local.
bool isRemoteNonLocalVolume(const std::string& path) {
    const std::string p = StandardPath::standardize(path);
    if (VolumeInfo::isNetworkMount(p)) return true;
    const auto volume = VolumeInfo::volumeContaining(p, false);
    return volume && volume->isNetworkVolume;
}

// Anything off a network volume is taken to have a Trash. On a network volume one must already
// exist: the home Trash on the same device, or a per-user folder at the top of the mount.
bool supportsTrash(const std::string& path) {
    const std::string p = StandardPath::standardize(path);
    if (!VolumeInfo::isNetworkMount(p)) {
        const auto volume = VolumeInfo::volumeContaining(p, false);
        if (!volume || !volume->isNetworkVolume) return true;
    }
    const auto device = deviceOfNearestExisting(p);
    if (!device) return false;
    const std::string homeTrash = PlatformPaths::userTrashDirectory();
    struct stat st {};
    // Uses stat, so a home Trash reached through a symbolic link is compared by the device of its
    // target.
    if (::stat(homeTrash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == *device) return true;
    // The top of the item's mount: the highest folder still on its device.
    std::string top = p;
    // Stops where the device changes: for /mnt/share/a/b.txt with /mnt on another device, top ends
    // at /mnt/share.
    while (top != "/") {
        const std::string parent = StandardPath::parentPath(top);
        struct stat ps {};
        if (::lstat(parent.c_str(), &ps) != 0 || ps.st_dev != *device) break;
        top = parent;
    }
    while (!isRealFolder(top) && top != "/") top = StandardPath::parentPath(top);
    // For user 1000 and top /mnt/share these are /mnt/share/.Trash/1000 and
    // /mnt/share/.Trash-1000.
    const std::string uid = std::to_string(::getuid());
    return isRealFolder(top + "/.Trash/" + uid) || isRealFolder(top + "/.Trash-" + uid);
}

// Protection is tested first, so a protected target blocks the batch whatever its volume.
// Permanent deletion is offered only when every target is remote and without a Trash.
DeleteRoutePolicy evaluateDeletePolicy(const std::vector<std::string>& paths,
                                       const std::optional<SafeFileOperations::PathList>& userProtectedPaths,
                                       const PathTest& isRemoteOverride, const PathTest& supportsTrashOverride,
                                       const ProtectedPathsStore& store) {
    if (paths.empty()) return DeleteRoutePolicy::blocked("No target items selected.");
    const auto targets = standardized(paths);
    if (auto failure = protectionFailure(targets, userProtectedPaths, store))
        return DeleteRoutePolicy::blocked(failure->what());
    for (const auto& p : targets) {
        // One target that is local or has a Trash settles the route for the whole batch.
        if (!isRemote(p, isRemoteOverride) || hasTrash(p, supportsTrashOverride)) return DeleteRoutePolicy::recoverableTrash();
    }
    if (auto volume = VolumeInfo::volumeContaining(targets.front(), false)) {
        return DeleteRoutePolicy::remotePermanentDeleteRequiresConfirmation(volume->name,
                                                                            StandardPath::standardize(volume->mountURL));
    }
    // With no volume found, the parent folder lends its name: /mnt/nas/a.txt gives "nas".
    return DeleteRoutePolicy::remotePermanentDeleteRequiresConfirmation(
        StandardPath::lastComponent(StandardPath::parentPath(targets.front())), "/mnt");
}

// Repeats the protection and volume tests instead of relying on an earlier policy answer, since
// either may have changed by now. It returns nothing; coming back without a throw is the approval.
void validateRemotePermanentDelete(const std::vector<std::string>& paths,
                                   const std::optional<RemoteVolumeDeleteConfirmation>& confirmation,
                                   const std::optional<SafeFileOperations::PathList>& userProtectedPaths,
                                   const PathTest& isRemoteOverride, const PathTest& supportsTrashOverride,
                                   const ProtectedPathsStore& store) {
    if (paths.empty()) throw SafeFileError::operationFailed("No target items selected for deletion.");
    const auto targets = standardized(paths);
    if (auto failure = protectionFailure(targets, userProtectedPaths, store)) throw *failure;
    // Here one local or Trash-capable target refuses the whole batch, so a mixed batch cannot be
    // deleted for good.
    for (const auto& p : targets) {
        if (!isRemote(p, isRemoteOverride) || hasTrash(p, supportsTrashOverride)) {
            throw SafeFileError::operationFailed("Permanent delete is blocked for '" + StandardPath::lastComponent(p) +
                                                 "': Trash-capable and local volumes must route through macOS Trash or "
                                                 "Zip & Trash.");
        }
    }
    if (!confirmation || !confirmation->isValid()) {
        throw SafeFileError::operationFailed(
            "Permanent delete on a non-Trashable remote volume requires explicit RemoteVolumeDeleteConfirmation.");
    }
    // Both sides go through the same two path functions, so different spellings that these map to
    // one path still match. Every target must be in the set; confirmed paths that are not in the
    // batch are ignored.
    std::set<std::string> confirmed;
    for (const auto& text : confirmation->targetPaths)
        confirmed.insert(SafeFileOperations::canonicalSymlinkIdentityPath(StandardPath::standardize(text)));
    for (const auto& p : targets) {
        if (!confirmed.count(SafeFileOperations::canonicalSymlinkIdentityPath(p))) {
            throw SafeFileError::operationFailed("Remote delete confirmation mismatch: '" + StandardPath::lastComponent(p) +
                                                 "' was not included in confirmed targetPaths.");
        }
    }
}

SafeFileOperations::PartialBatchResult permanentlyDeleteRemoteWithConfirmation(
    const std::vector<std::string>& paths, const std::optional<RemoteVolumeDeleteConfirmation>& confirmation,
    const std::optional<SafeFileOperations::PathList>& userProtectedPaths, const PathTest& isRemoteOverride,
    const PathTest& supportsTrashOverride, const ProtectedPathsStore& store) {
    // Must stay ahead of the deletion: its throw is what keeps a refused batch wholly untouched.
    validateRemotePermanentDelete(paths, confirmation, userProtectedPaths, isRemoteOverride, supportsTrashOverride, store);
    return SafeFileOperations::permanentlyDeleteWithPartialResult(paths, store);
}

} // namespace DeleteSafetyGuard
} // namespace duvi
