#include "SafeOps/MountBoundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileError.h"
#include "ScanEngine/VolumeInfo.h"
#include "native/orv_native.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace duvi::MountBoundary {

std::optional<MountIdentity> identityAt(int dirfd, const char* name) {
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
    MountIdentity identity;
    identity.hasMountID = (sx.stx_mask & STATX_MNT_ID) != 0;
    identity.mountID = identity.hasMountID ? sx.stx_mnt_id : 0;
    identity.device = orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.isMountRoot = (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return identity;
}

bool leavesMount(const MountIdentity& parent, const MountIdentity& child) {
    if (child.isMountRoot || child.device != parent.device) return true;
    return parent.hasMountID && child.hasMountID && child.mountID != parent.mountID;
}

std::optional<std::string> mountAtOrBelow(std::string_view path) {
    const std::string spelled = StandardPath::standardize(path);
    const std::string located = PathResolution::resolvingParentSymlinks(spelled);
    const auto entries = VolumeInfo::parseMountInfo(VolumeProbe::system().mountTable());
    for (const auto& entry : entries) {
        const std::string& point = entry.mountPoint;
        const bool below = point.size() > located.size() && point.compare(0, located.size(), located) == 0 &&
                           (located == "/" || point[located.size()] == '/');
        if (point == located || below) return spelled + point.substr(located.size());
    }
    // The table can miss what a walk would meet (another namespace's view, a
    // mount made a moment ago): the item itself is checked directly as well.
    if (const auto identity = identityAt(AT_FDCWD, located.c_str()); identity && identity->isMountRoot) return spelled;
    return std::nullopt;
}

void refuseMountsAtOrBelow(std::string_view path, std::string_view action) {
    if (const auto mount = mountAtOrBelow(path)) {
        const std::string spelled = StandardPath::standardize(path);
        const std::string where = *mount == spelled ? "'" + spelled + "' is a mount point"
                                                    : "'" + spelled + "' contains the mount point '" + *mount + "'";
        throw SafeFileError::operationFailed("Refused to " + std::string(action) + ": " + where +
                                             ". Nothing was changed; unmount it first.");
    }
}

} // namespace duvi::MountBoundary
