#pragma once
// Keeps destructive and copying walks on the file system they start on. A bind
// mount of the same device has the device of its parent, so a mount is told by
// the mount-root attribute and the mount id of statx, not by the device alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvi::MountBoundary {

/// Where a file lies among the mounts.
struct MountIdentity {
    std::uint64_t mountID = 0;
    /// False on kernels without STATX_MNT_ID: the device is compared instead.
    bool hasMountID = false;
    std::uint32_t device = 0;
    bool isMountRoot = false;
};

/// statx of `name` in `dirfd` without following a link (`name` "" with the
/// descriptor itself); nothing, with errno set, when it fails.
std::optional<MountIdentity> identityAt(int dirfd, const char* name);

/// True when `child`, found below `parent`, is the root of a mount or lies on
/// another mount than `parent`.
bool leavesMount(const MountIdentity& parent, const MountIdentity& child);

/// The first mount point, in the mount table, at or below the item `path`
/// (its parent's links resolved, the item itself not followed), spelled as the
/// caller spelled `path`; nothing when there is none.
std::optional<std::string> mountAtOrBelow(std::string_view path);

/// Throws SafeFileError::operationFailed naming the mount when `path` is a
/// mount point or holds one anywhere below it; `action` is the verb shown
/// ("delete", "move to the Trash", "relocate" ...).
void refuseMountsAtOrBelow(std::string_view path, std::string_view action);

} // namespace duvi::MountBoundary
