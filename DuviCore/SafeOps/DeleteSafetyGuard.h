#pragma once
// Routing of deletion: items go to the Trash unless every one lies on a remote
// volume without a Trash, and a permanent delete there needs the user's
// confirmation for exactly those items.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi {

struct DeleteRoutePolicy {
    enum class Kind { remotePermanentDeleteRequiresConfirmation, blocked, recoverableTrash };
    Kind kind = Kind::recoverableTrash;
    std::string volumeName; ///< remotePermanentDeleteRequiresConfirmation
    std::string mountPath;  ///< remotePermanentDeleteRequiresConfirmation
    std::string reason;     ///< blocked

    static DeleteRoutePolicy remotePermanentDeleteRequiresConfirmation(std::string volumeName, std::string mountPath) {
        return {Kind::remotePermanentDeleteRequiresConfirmation, std::move(volumeName), std::move(mountPath), {}};
    }
    static DeleteRoutePolicy blocked(std::string reason) { return {Kind::blocked, {}, {}, std::move(reason)}; }
    static DeleteRoutePolicy recoverableTrash() { return {}; }
    bool operator==(const DeleteRoutePolicy&) const = default;
};

struct RemoteVolumeDeleteConfirmation {
    std::string volumeName;
    std::string mountPath;
    std::vector<std::string> targetPaths;
    bool userAcknowledgedNoTrashRecovery = false;
    std::chrono::system_clock::time_point confirmedAt;

    bool isValid() const;
    bool operator==(const RemoteVolumeDeleteConfirmation&) const = default;
};

namespace DeleteSafetyGuard {

using PathTest = std::function<bool(const std::string& path)>;

DeleteRoutePolicy evaluateDeletePolicy(const std::vector<std::string>& paths,
                                       const std::optional<SafeFileOperations::PathList>& userProtectedPaths = std::nullopt,
                                       const PathTest& isRemoteOverride = {}, const PathTest& supportsTrashOverride = {},
                                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Throws SafeFileError unless the permanent delete of `paths` is allowed.
void validateRemotePermanentDelete(const std::vector<std::string>& paths,
                                   const std::optional<RemoteVolumeDeleteConfirmation>& confirmation,
                                   const std::optional<SafeFileOperations::PathList>& userProtectedPaths = std::nullopt,
                                   const PathTest& isRemoteOverride = {}, const PathTest& supportsTrashOverride = {},
                                   const ProtectedPathsStore& store = ProtectedPathsStore::shared());

SafeFileOperations::PartialBatchResult permanentlyDeleteRemoteWithConfirmation(
    const std::vector<std::string>& paths, const std::optional<RemoteVolumeDeleteConfirmation>& confirmation,
    const std::optional<SafeFileOperations::PathList>& userProtectedPaths = std::nullopt,
    const PathTest& isRemoteOverride = {}, const PathTest& supportsTrashOverride = {},
    const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// A freedesktop Trash exists for the item's volume (none is created).
bool supportsTrash(const std::string& path);
bool isRemoteNonLocalVolume(const std::string& path);

} // namespace DeleteSafetyGuard
} // namespace duvi
