// Tree measures, listings and bounded file reads for the cleanup advisors.
#include "Advisors/AppUninstallerEngineWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "Platform/StandardPath.h"
#include "ScanEngine/FolderTreeWalk.h"

namespace duvi::AppUninstallerEngine::detail {

// Measures a tree through FolderTreeWalk, or lists one folder through readdir, with no state
// shared between the two. A measure that cannot start returns 0, just as an empty tree does. A
// listing that fails returns nothing, so a caller can tell it from an empty folder.
std::int64_t allocatedTreeBytes(const std::string& path, bool skipHidden, std::stop_token cancel) {
    const std::string root = StandardPath::standardize(path);
    struct stat rootStat {};
    if (::lstat(root.c_str(), &rootStat) != 0) return 0;
    if (S_ISREG(rootStat.st_mode)) return std::max<std::int64_t>(0, static_cast<std::int64_t>(rootStat.st_blocks) * 512);
    if (!S_ISDIR(rootStat.st_mode)) return 0;

    std::int64_t total = 0;
    FolderTreeWalk::walk(
        root, false,
        [&](const FolderTreeWalk::Entry& entry) {
            // Returning false also keeps the walk out of a hidden folder, so its contents are left
            // out with it.
            if (entry.record.entry_error != 0 || (skipHidden && entry.name.front() == '.')) return false;
            if (entry.record.obj_type == ORV_TYPE_REGULAR) {
                const std::int64_t bytes = std::max<std::int64_t>(0, entry.record.physical_size);
                // Comparing with the room left avoids the overflow that adding first could cause.
                total = bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
            }
            return entry.record.obj_type == ORV_TYPE_DIRECTORY;
        },
        [&] { return cancel.stop_requested(); });
    return total;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path, bool includeHidden) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> result;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // starts at 0.
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        result.emplace_back(name);
    }
    // Read before closedir, which may change errno.
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return std::nullopt;
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace duvi::AppUninstallerEngine::detail
