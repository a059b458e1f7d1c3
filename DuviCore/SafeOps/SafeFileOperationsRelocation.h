#pragma once
// Relocating items to another folder or drive behind a symbolic link, and
// bringing them back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::SafeFileOperations {

struct TreeInventory {
    std::int64_t fileCount = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t physicalBytes = 0;
    bool operator==(const TreeInventory&) const = default;
};

/// `directory`/`preferredName`, else "stem 2.ext", "stem 3.ext" ...: the first
/// name at which nothing exists (a dangling link holds its name).
std::string uniqueDestinationURL(std::string_view directory, std::string_view preferredName);
/// Count of files and links below a folder (or 1 for a single item) with
/// their logical and allocated bytes. Throws SafeFileError.
TreeInventory measureTreeInventory(std::string_view path);

/// Copies the item into `destinationDirectory`, verifies the copy, and leaves a
/// symbolic link to it at the item's path. Throws SafeFileError or
/// std::system_error; on failure the item is where it was.
RelocatedItemRecord relocateWithSymlink(std::string_view sourcePath, std::string_view destinationDirectory,
                                        bool checkOpenFiles);
/// Brings a relocated item back in place of its link and removes the copy.
/// `afterCopyBeforeSwapHook` runs once the returned copy is verified.
void restoreRelocatedSymlink(const RelocatedItemRecord& record, bool checkOpenFiles,
                             const std::optional<std::vector<std::string>>& runningProcessNames = std::nullopt,
                             const std::optional<std::string>& defaultOllamaStoreURL = std::nullopt,
                             const std::function<void()>& afterCopyBeforeSwapHook = {});

} // namespace duvi::SafeFileOperations
