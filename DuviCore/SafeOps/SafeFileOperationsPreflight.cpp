// Pre-flight checks: what would forbid or endanger acting on a selection.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/TrashFolders.h"
#include "native/orv_native.h"

namespace duvi::SafeFileOperations {

namespace {

// Executables of the running processes (other than this one), read from /proc.
std::vector<std::string> runningExecutables() {
    std::vector<std::string> result;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    const std::string self = std::to_string(::getpid());
    while (struct dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9' || self == name) continue;
        char buffer[4096];
        const std::string link = std::string("/proc/") + name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        std::string target(buffer, static_cast<std::size_t>(n));
        constexpr std::string_view deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            continue;
        result.push_back(std::move(target));
    }
    ::closedir(proc);
    return result;
}

bool runsFromInside(const std::string& target, const std::vector<std::string>& executables) {
    const std::string resolved = resolveSymlinksThroughExistingAncestor(target);
    for (const auto& executable : executables) {
        if (StandardPath::isSameOrDescendant(executable, target) || StandardPath::isSameOrDescendant(executable, resolved))
            return true;
    }
    return false;
}

} // namespace

std::string OpenFileConflict::id() const { return std::to_string(pid) + ":" + openPath; }

bool PreflightCheckResult::hasHardBlocks() const {
    return !blockedProtectedPaths.empty() || !blockedUserProtectedPaths.empty() || !blockedTrashPaths.empty() ||
           !runningAppConflicts.empty();
}

bool PreflightCheckResult::hasWarnings() const {
    return !openFileConflicts.empty() || !cloudStubPaths.empty() || !unprobedPaths.empty();
}

std::vector<OpenFileConflict> findOpenFiles(std::string_view under, bool excludeSelfPID, int maxItems) {
    const std::string prefix = StandardPath::standardize(under);
    std::vector<orv_open_fd> records(static_cast<std::size_t>(std::max(maxItems, 1)));
    std::memset(records.data(), 0, records.size() * sizeof(orv_open_fd));
    const int n = orv_find_open_files_under_prefix(prefix.c_str(), excludeSelfPID ? 1 : 0, records.data(),
                                                   static_cast<std::uint32_t>(records.size()));
    std::vector<OpenFileConflict> result;
    for (int i = 0; i < n && i < static_cast<int>(records.size()); ++i) {
        const auto& record = records[static_cast<std::size_t>(i)];
        result.push_back({record.pid, std::string(record.proc_name, ::strnlen(record.proc_name, sizeof record.proc_name)),
                          std::string(record.open_path, ::strnlen(record.open_path, sizeof record.open_path))});
    }
    return result;
}

PreflightCheckResult preflightCheck(const std::vector<std::string>& paths, bool excludeSelfPID,
                                    const std::optional<PathList>& userProtectedPaths, const ProtectedPathsStore& store) {
    PreflightCheckResult result;
    const std::vector<std::string> executables = runningExecutables();

    std::vector<std::string> targets;
    targets.reserve(paths.size());
    for (const auto& path : paths) targets.push_back(StandardPath::standardize(path));
    std::stable_sort(targets.begin(), targets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });

    const TrashFolders trash;
    std::vector<std::string> roots;
    for (const auto& p : targets) {
        if (isProtectedSystemPath(p)) {
            result.blockedProtectedPaths.push_back(p);
            continue;
        }
        if (auto root = store.protectedPathConflict(p, userProtectedPaths)) {
            result.blockedUserProtectedPaths.push_back(p == *root ? p : p + " (Sacred: " + *root + ")");
            continue;
        }
        if (trash.contains(p) || trash.contains(PathResolution::resolvingParentSymlinks(p))) {
            result.blockedTrashPaths.push_back(p);
            continue;
        }
        if (isDatalessCloudItem(p)) result.cloudStubPaths.push_back(p);
        if (runsFromInside(p, executables)) result.runningAppConflicts.push_back(StandardPath::lastComponent(p));

        const bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return StandardPath::isSameOrDescendant(p, root);
        });
        if (covered) continue;
        if (roots.size() < preflightOpenFileRootLimit) {
            roots.push_back(p);
        } else {
            result.unprobedPaths.push_back(p + " (not checked for open files)");
        }
    }

    std::unordered_set<std::string> seen;
    for (const auto& root : roots) {
        for (auto& conflict : findOpenFiles(root, excludeSelfPID, 32)) {
            if (seen.insert(conflict.id()).second) result.openFileConflicts.push_back(std::move(conflict));
        }
    }
    return result;
}

bool isDatalessCloudItem(std::string_view path) {
    const std::string p = StandardPath::standardize(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return CloudPlatform::current().isDataless(p);
}

bool isCloudUploadSafeAndUnpinned(std::string_view path, const std::optional<CloudUploadSafetyState>& overrideUploadState) {
    const std::string p = StandardPath::standardize(path);
    if (!overrideUploadState) return CloudUploadSafetyState::inspect(p).isSafeAndUnpinned();
    const auto& s = *overrideUploadState;
    if (s.hasIncompleteOrFailedUpload() || s.isPinned) return false;
    return !CloudUploadSafetyState::hasPinnedMetadata(p);
}

bool isEvictableCloudItem(std::string_view path, const ProtectedPathsStore& store) {
    const std::string p = StandardPath::standardize(path);
    if (isProtectedSystemPath(p)) return false;
    if (store.failClosedMessage() || store.protectedPathConflict(p)) return false;
    if (isDatalessCloudItem(p)) return false;
    const auto state = CloudUploadSafetyState::inspect(p);
    // Only a confirmed upload makes the cloud copy trustworthy.
    if (!state.isSafeAndUnpinned() || state.isUploaded != std::optional<bool>(true)) return false;
    const std::string home = StandardPath::standardize(PlatformPaths::homeDirectory());
    if (p.rfind(home + "/Library/Mobile Documents/", 0) == 0 || p.rfind(home + "/Library/CloudStorage/", 0) == 0)
        return true;
    return CloudPlatform::current().isUbiquitousItem(p).value_or(false);
}

} // namespace duvi::SafeFileOperations
