/*
 * Builds device-and-inode pairs from stat records, re-encoding the device's major and minor
 * numbers with `orv_encode_dev` so that identities from either function compare equal.
 */
#include "ScanEngine/FileIdentity.h"

#include <sys/sysmacros.h>

#include "native/orv_native.h"

namespace duvi {

FileIdentity fileIdentityOf(const struct stat& info) {
    return {orv_encode_dev(major(info.st_dev), minor(info.st_dev)), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> fileIdentityAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return fileIdentityOf(info);
}

} // namespace duvi
