#include "SafeOps/OperationLedgerEntry.h"

#include <uuid/uuid.h>

namespace duvi {

namespace {

constexpr std::array<std::string_view, 10> kindTexts{
    "Move to Trash",         "Zip & Move to Trash",    "Permanent Delete", "Batch Rename",
    "APFS CoW Deduplication", "Symlink Drive Relocate", "Cloud Local Evict", "App Cache Reset",
    "App Uninstall",         "Safe Hygiene Sweep"};

std::string upperText(const uuid_t bytes) {
    char text[37];
    ::uuid_unparse_upper(bytes, text);
    return text;
}

} // namespace

LedgerUUID LedgerUUID::random() {
    uuid_t bytes;
    ::uuid_generate_random(bytes);
    return LedgerUUID(upperText(bytes));
}

std::optional<LedgerUUID> LedgerUUID::parse(std::string_view text) {
    // uuid_parse reads exactly 36 characters from a terminated string.
    if (text.size() != 36) return std::nullopt;
    const std::string terminated(text);
    uuid_t bytes;
    if (::uuid_parse(terminated.c_str(), bytes) != 0) return std::nullopt;
    return LedgerUUID(upperText(bytes));
}

std::string_view rawValue(SafeOperationKind kind) { return kindTexts[static_cast<std::size_t>(kind)]; }

std::optional<SafeOperationKind> safeOperationKindFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kindTexts.size(); ++i) {
        if (kindTexts[i] == text) return allSafeOperationKinds[i];
    }
    return std::nullopt;
}

OperationLedgerEntry::OperationLedgerEntry(LedgerUUID id, LedgerTime timestamp, SafeOperationKind kind,
                                           std::string summary, std::int64_t itemCount, std::int64_t bytesReclaimed,
                                           std::vector<std::string> affectedPaths, std::optional<std::string> archivePath,
                                           std::optional<RelocatedItemRecord> relocation,
                                           std::optional<std::vector<RenameUndoRecord>> renameUndo,
                                           std::optional<LedgerTime> undoneAt)
    : id(std::move(id)),
      timestamp(timestamp),
      kind(kind),
      summary(std::move(summary)),
      itemCount(itemCount),
      bytesReclaimed(bytesReclaimed),
      affectedPaths(std::move(affectedPaths)),
      archivePath(std::move(archivePath)),
      relocation(std::move(relocation)),
      renameUndo(std::move(renameUndo)),
      undoneAt(undoneAt) {
    if (this->affectedPaths.size() > maxAffectedPaths) this->affectedPaths.resize(maxAffectedPaths);
}

} // namespace duvi
