// Allocated sizes of folders and stores, read in bulk (getdents64 + statx per
// entry) into buffers allocated once per walk.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>

#include "Advisors/DevToolAdvisor.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "ScanEngine/FolderListing.h"
#include "native/orv_native.h"

namespace duvi::DevToolAdvisor {

namespace {

struct VisitedDirKey {
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const VisitedDirKey&) const = default;
};

struct VisitedDirKeyHash {
    std::size_t operator()(const VisitedDirKey& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.ino * 0x9e3779b97f4a7c15ull ^ key.dev);
    }
};

std::int64_t fileBytes(const struct stat& st) {
    const std::int64_t allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    if (allocated > 0) return allocated;
    return st.st_size > 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::int64_t entryBytes(const orv_raw_entry& entry) {
    if (entry.physical_size > 0) return entry.physical_size;
    return entry.logical_size > 0 ? entry.logical_size : 0;
}

/// The place a path names with every link resolved, standardised.
std::string identityOf(const std::string& standardizedPath) {
    return StandardPath::standardize(PathResolution::resolvingSymlinks(standardizedPath));
}

std::int64_t addClamped(std::int64_t total, std::int64_t bytes) {
    return bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
}

} // namespace

std::int64_t measureDirectoryBytes(const std::string& path, std::optional<Clock::time_point> deadline,
                                   std::stop_token cancel) {
    const std::string root = StandardPath::standardize(path);
    struct stat rootStat {};
    // Linux never marks an item dataless, so there is no placeholder to skip.
    if (::lstat(root.c_str(), &rootStat) != 0) return 0;
    if (S_ISREG(rootStat.st_mode)) return fileBytes(rootStat);
    if (!S_ISDIR(rootStat.st_mode)) return 0;
    const std::uint32_t rootDevice = orv_encode_dev(major(rootStat.st_dev), minor(rootStat.st_dev));

    FolderListing listing;
    std::unordered_set<VisitedDirKey, VisitedDirKeyHash> visited;
    std::vector<std::string> stack{root};
    std::vector<std::string> children;
    std::int64_t total = 0;
    const auto stopped = [&] {
        return cancel.stop_requested() || (deadline && Clock::now() >= *deadline);
    };

    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        if (stopped()) return total;
        int error = 0;
        const int fd = orv_open_dir(folder.c_str(), 0, &error);
        if (fd < 0) continue;
        std::uint32_t device = 0;
        std::uint64_t inode = 0;
        if (orv_fstat_dir(fd, &device, &inode) == 0) {
            if (device != rootDevice || (inode != 0 && !visited.insert({device, inode}).second)) {
                ::close(fd);
                continue;
            }
        }

        children.clear();
        listing.read(fd);
        ::close(fd);
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const auto [entry, name] = listing[i];
            if (entry.entry_error != 0 || (entry.flags & ORV_FLAG_DATALESS) != 0) continue;
            if (entry.obj_type == ORV_TYPE_DIRECTORY) {
                if (entry.is_mountpoint == 0) children.push_back(StandardPath::join(folder, name));
            } else if (entry.obj_type == ORV_TYPE_REGULAR) {
                total = addClamped(total, entryBytes(entry));
            }
        }
        for (auto& child : children) stack.push_back(std::move(child));
    }
    return total;
}

std::optional<StoreMeasurement> measureUniqueStores(const std::vector<std::string>& candidates,
                                                    std::stop_token cancel) {
    StoreMeasurement result;
    std::set<std::string> identities;
    std::int64_t largest = -1;
    for (const auto& candidate : candidates) {
        if (cancel.stop_requested()) return std::nullopt;
        const std::string path = StandardPath::standardize(candidate);
        struct stat st {};
        // A store that is a link is skipped, not followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!identities.insert(identityOf(path)).second) continue;
        const std::int64_t bytes = measureDirectoryBytes(path, std::nullopt, cancel);
        if (bytes < 1) continue;
        result.storePaths.push_back(path);
        result.totalBytes = addClamped(result.totalBytes, bytes);
        ++result.storeCount;
        if (bytes > largest) {
            largest = bytes;
            result.primaryPath = path;
        }
    }
    if (result.storeCount == 0 || result.totalBytes <= 0) return std::nullopt;
    return result;
}

std::int64_t measureStorePathsBytes(const std::vector<std::string>& paths) {
    std::set<std::string> identities;
    std::int64_t total = 0;
    for (const auto& given : paths) {
        if (given.empty() || given.front() != '/') continue;
        const std::string path = StandardPath::standardize(given);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
        if (!identities.insert(identityOf(path)).second) continue;
        total = addClamped(total, measureDirectoryBytes(path));
    }
    return total < 0 ? 0 : total;
}

} // namespace duvi::DevToolAdvisor
