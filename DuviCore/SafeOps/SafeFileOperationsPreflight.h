#pragma once
// What stands in the way of acting on a set of items: protected paths, files
// held open, running programs and cloud placeholders.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// One file held open under a checked path.
struct OpenFileConflict {
    std::int32_t pid = 0;
    std::string processName;
    std::string openPath;
    /// "<pid>:<openPath>"
    std::string id() const;
    bool operator==(const OpenFileConflict&) const = default;
};

struct PreflightCheckResult {
    std::vector<std::string> blockedProtectedPaths;
    std::vector<std::string> blockedUserProtectedPaths;
    /// Targets that are a Trash folder or lie in one (TrashFolders).
    std::vector<std::string> blockedTrashPaths;
    std::vector<OpenFileConflict> openFileConflicts;
    std::vector<std::string> runningAppConflicts;
    std::vector<std::string> cloudStubPaths;
    /// Targets past the probe limit: "<path> (not checked for open files)".
    std::vector<std::string> unprobedPaths;

    bool hasHardBlocks() const;
    bool hasWarnings() const;
    bool operator==(const PreflightCheckResult&) const = default;
};

/// At most this many uncovered targets are probed for open files per check.
inline constexpr std::size_t preflightOpenFileRootLimit = 16;

/// What stands in the way of acting on `paths`. Never throws.
PreflightCheckResult preflightCheck(const std::vector<std::string>& paths, bool excludeSelfPID,
                                    const std::optional<PathList>& userProtectedPaths = std::nullopt,
                                    const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Files held open at or below `under`, also when links lead there (the path
/// is compared in its real form too); at least one record is asked for.
std::vector<OpenFileConflict> findOpenFiles(std::string_view under, bool excludeSelfPID, int maxItems);

} // namespace duvi::SafeFileOperations
