// Tree measures, listings and bounded file reads for the cleanup advisors.
#include "Advisors/AppUninstallerEngineWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "Platform/StandardPath.h"
#include "ScanEngine/VolumeInfo.h"
#include "ScanEngine/FolderListing.h"
#include "native/orv_native.h"

namespace duvi::AppUninstallerEngine::detail {

namespace {

// A mount met inside a walk: judged by the mount table's type name.
bool onPseudoFileSystem(const std::string& path) {
    const std::string type = VolumeInfo::fileSystemTypeName(path);
    return !type.empty() && VolumeInfo::isPseudoFileSystemType(type);
}

// The folder a walk starts from, judged by one statfs call (every measured
// item starts a walk, so the mount table is not read for each).
bool startsOnPseudoFileSystem(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: case SECURITYFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
    case PSTOREFS_MAGIC: case BPF_FS_MAGIC: case 0x19800202 /* mqueue */: case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC: case AUTOFS_SUPER_MAGIC: case EFIVARFS_MAGIC: case SELINUX_MAGIC: case NSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

std::int64_t allocatedTreeBytes(const std::string& path, bool skipHidden, std::stop_token cancel) {
    const std::string root = StandardPath::standardize(path);
    struct stat rootStat {};
    if (::lstat(root.c_str(), &rootStat) != 0) return 0;
    if (S_ISREG(rootStat.st_mode)) return std::max<std::int64_t>(0, static_cast<std::int64_t>(rootStat.st_blocks) * 512);
    if (!S_ISDIR(rootStat.st_mode) || startsOnPseudoFileSystem(root)) return 0;

    FolderListing listing;
    std::set<std::pair<std::uint32_t, std::uint64_t>> visitedFolders;
    std::int64_t total = 0;
    std::vector<std::string> stack{root};
    while (!stack.empty() && !cancel.stop_requested()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();

        int error = 0;
        const int fd = orv_open_dir(folder.c_str(), 0, &error);
        if (fd < 0) continue;
        std::uint32_t device = 0;
        std::uint64_t inode = 0;
        if (orv_fstat_dir(fd, &device, &inode) != 0 || !visitedFolders.insert({device, inode}).second) {
            ::close(fd);
            continue;
        }
        listing.read(fd);
        ::close(fd);
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const auto [entry, name] = listing[i];
            if (entry.entry_error != 0) continue;
            if (skipHidden && name.front() == '.') continue;
            if (entry.obj_type == ORV_TYPE_REGULAR) {
                total += std::max<std::int64_t>(0, entry.physical_size);
            } else if (entry.obj_type == ORV_TYPE_DIRECTORY) {
                std::string child = StandardPath::join(folder, name);
                if (entry.is_mountpoint && onPseudoFileSystem(child)) continue;
                stack.push_back(std::move(child));
            }
        }
    }
    return total;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path, bool includeHidden) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> result;
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        result.emplace_back(name);
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return std::nullopt;
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace duvi::AppUninstallerEngine::detail
