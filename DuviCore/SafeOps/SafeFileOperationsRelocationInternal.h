#pragma once
// The steps on names that relocation, restore and the recovery of interrupted
// ones share. Included by their sources only.
#include <cstdint>
#include <optional>
#include <string>

#include "SafeOps/SafeFileOperationsRelocation.h"

namespace duvi::SafeFileOperations::relocation {

/// The text of the symbolic link at `path`, or nothing when it is no link.
std::optional<std::string> linkTextOf(const std::string& path);
inline bool isLinkTo(const std::string& path, const std::string& text) { return linkTextOf(path) == text; }
/// Removes the entry at `path` only while it is a link reading `text`.
bool removeOwnLink(const std::string& path, const std::string& text);
/// Swaps two entries of one file system in a single step; 0 or the errno.
int exchange(const std::string& a, const std::string& b);
inline std::int64_t largerTotal(const TreeInventory& inventory) {
    return inventory.logicalBytes > inventory.physicalBytes ? inventory.logicalBytes : inventory.physicalBytes;
}
/// Removes `path` completely, or describes what stays of it and why.
std::optional<LeftBehindItem> removeOrDescribe(const std::string& path);

} // namespace duvi::SafeFileOperations::relocation
