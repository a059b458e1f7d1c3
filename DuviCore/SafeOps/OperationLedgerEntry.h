#pragma once
// One completed space-reclaiming operation as the ledger records it, with
// what an undo needs (the relocation record, the rename records).
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/FileIdentity.h"

namespace duvi {

/// Times in the ledger are whole seconds.
using LedgerTime = std::chrono::sys_seconds;

/// A 128-bit UUID; its text is the canonical 8-4-4-4-12 form in upper case.
class LedgerUUID {
public:
    /// A new random UUID.
    static LedgerUUID random();
    /// The UUID written in `text` (either letter case), or nothing.
    static std::optional<LedgerUUID> parse(std::string_view text);

    const std::string& uuidString() const { return text_; }
    bool operator==(const LedgerUUID&) const = default;

private:
    explicit LedgerUUID(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

enum class SafeOperationKind {
    moveToTrash,
    archiveAndTrash,
    permanentDelete,
    batchRename,
    duplicateCoWDedup,
    symlinkRelocate,
    cloudEvict,
    appReset,
    appUninstall,
    hygieneSweep,
};

inline constexpr std::array<SafeOperationKind, 10> allSafeOperationKinds{
    SafeOperationKind::moveToTrash,       SafeOperationKind::archiveAndTrash, SafeOperationKind::permanentDelete,
    SafeOperationKind::batchRename,       SafeOperationKind::duplicateCoWDedup, SafeOperationKind::symlinkRelocate,
    SafeOperationKind::cloudEvict,        SafeOperationKind::appReset,        SafeOperationKind::appUninstall,
    SafeOperationKind::hygieneSweep};

/// The stored and shown text of a kind.
std::string_view rawValue(SafeOperationKind kind);
/// The kind whose text is exactly `text` (letter case counts), or nothing.
std::optional<SafeOperationKind> safeOperationKindFromRawValue(std::string_view text);

struct RelocatedItemRecord {
    std::string symlinkPath; ///< where the link now stands (where the item stood)
    std::string targetPath;  ///< the moved item on the destination drive
    std::int64_t bytesMoved = 0;
    bool isDirectory = false;
    bool operator==(const RelocatedItemRecord&) const = default;
};

struct RenameUndoRecord {
    std::string currentPath;  ///< the item's path after the rename
    std::string originalPath; ///< its path before
    /// The renamed item's device and inode; absent in records kept before
    /// they were, where an item at the original path cannot be told apart.
    std::optional<FileIdentity> item;
    bool operator==(const RenameUndoRecord&) const = default;
};

struct OperationLedgerEntry {
    static constexpr std::size_t maxAffectedPaths = 50;

    /// Keeps only the first 50 affected paths.
    OperationLedgerEntry(LedgerUUID id, LedgerTime timestamp, SafeOperationKind kind, std::string summary,
                         std::int64_t itemCount, std::int64_t bytesReclaimed, std::vector<std::string> affectedPaths,
                         std::optional<std::string> archivePath, std::optional<RelocatedItemRecord> relocation,
                         std::optional<std::vector<RenameUndoRecord>> renameUndo, std::optional<LedgerTime> undoneAt);

    LedgerUUID id;
    LedgerTime timestamp;
    SafeOperationKind kind;
    std::string summary;
    std::int64_t itemCount;
    std::int64_t bytesReclaimed;
    std::vector<std::string> affectedPaths;
    std::optional<std::string> archivePath;
    std::optional<RelocatedItemRecord> relocation;
    std::optional<std::vector<RenameUndoRecord>> renameUndo;
    std::optional<LedgerTime> undoneAt;

    bool canRestoreRelocation() const { return !undoneAt && relocation.has_value(); }
    bool canUndoRename() const { return !undoneAt && renameUndo && !renameUndo->empty(); }
    bool operator==(const OperationLedgerEntry&) const = default;
};

} // namespace duvi
