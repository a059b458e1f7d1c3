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

/// An item that a relocation or restore meant to remove and could not remove
/// completely. It still holds `bytes` (the larger of its logical and
/// allocated totals); `reason` says why it stayed.
struct LeftBehindItem {
    std::string path;
    std::int64_t bytes = 0;
    std::string reason;
    bool operator==(const LeftBehindItem&) const = default;
};

/// What a relocation did. `record` is what the ledger keeps and restore takes;
/// its `bytesMoved` counts only what left the source's volume.
struct RelocationResult {
    RelocatedItemRecord record;
    /// The set-aside original, when it could not be removed completely.
    std::optional<LeftBehindItem> leftBehind;
    bool isComplete() const { return !leftBehind; }
    bool operator==(const RelocationResult&) const = default;
};

/// What a restore did: the item is back in place of its link.
struct RestoreResult {
    /// The relocated copy, when it could not be removed completely.
    std::optional<LeftBehindItem> leftBehind;
    bool isComplete() const { return !leftBehind; }
    bool operator==(const RestoreResult&) const = default;
};

/// `directory`/`preferredName`, else "stem 2.ext", "stem 3.ext" ...: the first
/// name at which nothing exists (a dangling link holds its name).
std::string uniqueDestinationURL(std::string_view directory, std::string_view preferredName);
/// Count of files and links below a folder (or 1 for a single item) with
/// their logical and allocated bytes. Throws SafeFileError.
TreeInventory measureTreeInventory(std::string_view path);

/// Copies the item into `destinationDirectory`, verifies the copy, and leaves a
/// symbolic link to it at the item's path; the original is then removed. An
/// item that is or holds a mount point is refused. Throws SafeFileError or
/// std::system_error; on failure the item is where it was (or, when even the
/// rollback fails, under a set-aside name the message gives).
RelocationResult relocateWithSymlink(std::string_view sourcePath, std::string_view destinationDirectory,
                                     bool checkOpenFiles);
/// Brings a relocated item back in place of its link and removes the copy.
/// `afterCopyBeforeSwapHook` runs once the returned copy is verified. Throws
/// SafeFileError or std::system_error; on failure the link and the copy are as
/// they were.
RestoreResult restoreRelocatedSymlink(const RelocatedItemRecord& record, bool checkOpenFiles,
                                      const std::optional<std::vector<std::string>>& runningProcessNames = std::nullopt,
                                      const std::optional<std::string>& defaultOllamaStoreURL = std::nullopt,
                                      const std::function<void()>& afterCopyBeforeSwapHook = {});

} // namespace duvi::SafeFileOperations
