// Allocated sizes of folders and stores, read in bulk (getdents64 + statx per
// entry), each folder opened relative to its parent.
#include <sys/stat.h>

#include <climits>
#include <set>

#include "Advisors/DevToolAdvisor.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "ScanEngine/FolderTreeWalk.h"

namespace duvi::DevToolAdvisor {

namespace {

// st_blocks counts units of 512 bytes whatever block size the file system uses, so 8 blocks give
// 4096. A file with no blocks allocated counts by its length instead, and an empty one counts 0.
std::int64_t fileBytes(const struct stat& st) {
    const std::int64_t allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    if (allocated > 0) return allocated;
    return st.st_size > 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Applies the rule of fileBytes to a walk record. The result is never negative, which addClamped
// relies on.
std::int64_t entryBytes(const orv_raw_entry& entry) {
    if (entry.physical_size > 0) return entry.physical_size;
    return entry.logical_size > 0 ? entry.logical_size : 0;
}

/// The place a path names with every link resolved, standardised.
std::string identityOf(const std::string& standardizedPath) {
    return StandardPath::standardize(PathResolution::resolvingSymlinks(standardizedPath));
}

// The limit is tested by subtraction so that the sum itself can't overflow. This needs a total of
// zero or more; callers start at 0 and add only non-negative sizes.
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
    // A root that is itself a symbolic link ends here with 0, because lstat describes the link and
    // not its target.
    if (!S_ISDIR(rootStat.st_mode)) return 0;

    std::int64_t total = 0;
    FolderTreeWalk::walk(
        root, false,
        [&](const FolderTreeWalk::Entry& entry) {
            const orv_raw_entry& record = entry.record;
            // An entry that could not be read, or whose content is not held locally, adds nothing
            // and is not entered.
            if (record.entry_error != 0 || (record.flags & ORV_FLAG_DATALESS) != 0) return false;
            // Only regular files add to the total; the blocks a directory uses for itself are left
            // out.
            if (record.obj_type == ORV_TYPE_REGULAR) total = addClamped(total, entryBytes(record));
            return record.obj_type == ORV_TYPE_DIRECTORY && record.is_mountpoint == 0;
        },
        [&] { return cancel.stop_requested() || (deadline && Clock::now() >= *deadline); });
    return total;
}

std::optional<StoreMeasurement> measureUniqueStores(const std::vector<std::string>& candidates,
                                                    std::stop_token cancel) {
    StoreMeasurement result;
    std::set<std::string> identities;
    // Starting below any real size lets the first store kept become the primary one. The strict
    // comparison further down keeps the earlier store on a tie: sizes 40, 70, 70 make the second
    // one primary.
    std::int64_t largest = -1;
    for (const auto& candidate : candidates) {
        if (cancel.stop_requested()) return std::nullopt;
        const std::string path = StandardPath::standardize(candidate);
        struct stat st {};
        // A store that is a link is skipped, not followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // lstat only rules out a link as the last part of the path. Two candidates can still meet
        // through a linked parent folder, so the resolved path decides, and the first spelling is
        // the one reported.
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
        // Unlike measureUniqueStores, this also accepts a single regular file as a store.
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
        if (!identities.insert(identityOf(path)).second) continue;
        total = addClamped(total, measureDirectoryBytes(path));
    }
    return total < 0 ? 0 : total;
}

} // namespace duvi::DevToolAdvisor
