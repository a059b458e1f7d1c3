#pragma once
// Moving one item to the Trash the freedesktop.org way: the home Trash
// ($XDG_DATA_HOME/Trash) for items on its file system, else the Trash at the
// top of the item's own mount ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
// The .trashinfo record is created exclusively first, then the item is renamed
// into files/ without replacing anything. Items are never copied across devices.
#include <optional>
#include <string>

namespace duvi::FreedesktopTrash {

struct TrashedItem {
    std::string trashedPath; ///< the item's new path in <trash>/files
    std::string infoPath;    ///< its record in <trash>/info
};

/// Trashes `path` (absolute). On failure returns nothing and sets `error` to
/// the system's error text; nothing has then moved.
std::optional<TrashedItem> trashItem(const std::string& path, std::string& error);

} // namespace duvi::FreedesktopTrash
