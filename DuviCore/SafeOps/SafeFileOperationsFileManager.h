#pragma once
// The file manager's operations: copy, move, new folder, reveal, open, Terminal,
// photo sidecars and Finder tags.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// A move across devices that copied the whole item to its new path (verified)
/// but could not remove all of it from its old place.
struct IncompleteMove {
    /// The caller's path of the item.
    std::string source;
    /// The new path, which holds the whole item.
    std::string destination;
    /// The paths still at the source.
    std::vector<std::string> leftAtSource;
    bool operator==(const IncompleteMove&) const = default;
};

/// Result of a copy or move batch: source -> new path of each item that
/// succeeded, in order, and the first failure's text. An item in `incomplete`
/// is not in `succeeded`, and its failure text names what is left.
struct TransferBatchResult {
    std::vector<std::pair<std::string, std::string>> succeeded;
    std::optional<std::string> failedError;
    /// Moves that copied the item but left part of it at the source, in order.
    std::vector<IncompleteMove> incomplete;
    bool operator==(const TransferBatchResult&) const = default;
};

/// Both refuse, before anything changes, a source that is or holds a mount
/// point, and a folder whose destination is the folder itself or lies below
/// it (links resolved); a copy never enters another mount.
TransferBatchResult copyItems(const std::vector<std::string>& paths, std::string_view toDirectory);
TransferBatchResult moveItems(const std::vector<std::string>& paths, std::string_view toDirectory,
                              const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Creates `parent`/`name` (trimmed); returns its path.
std::string createFolder(std::string_view name, std::string_view parent);
void revealInFinder(const std::vector<std::string>& paths);
void openFile(std::string_view path);
/// `path` is taken as a folder when it ends in "/", else its parent is used.
/// Starts the program named by ORV_TERMINAL when set, else x-terminal-emulator.
void openInTerminal(std::string_view path);
/// The .xmp and .aae files that belong to a photo, sorted by name.
std::vector<std::string> matchingCreativeSidecars(std::string_view path);

/// The tag names of an item (the comma-separated user.xdg.tags attribute, in
/// stored order); empty when none can be read.
std::vector<std::string> finderTags(std::string_view path);
/// Writes the tag names; an empty list removes the attribute. Throws
/// std::system_error on failure (EINVAL for a name holding a comma).
void setFinderTags(const std::vector<std::string>& tags, std::string_view path);

} // namespace duvi::SafeFileOperations
