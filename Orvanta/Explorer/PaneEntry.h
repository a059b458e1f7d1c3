#pragma once
// One item of the folder a dual-pane file manager pane lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

struct PaneEntry {
    /// The date an item without a readable modification time shows: 1 January 1 (UTC).
    static constexpr std::int64_t distantPast = -62135596800;

    /// The item's absolute path as the listing returned it: its identity and selection tag.
    std::string id;
    /// The last path component.
    std::string name;
    /// A folder itself, or a symbolic link to one (entered like a folder).
    bool isDirectory = false;
    /// A symbolic link (to a folder when `isDirectory`).
    bool isSymbolicLink = false;
    /// Allocated bytes, else the file size, else 0. A folder's own size, never its contents'.
    std::int64_t sizeBytes = 0;
    /// Seconds since 1970 of the last content change, or `distantPast`.
    std::int64_t modifiedDate = distantPast;
    bool isHidden = false;

    // Made once per listing, off the GUI thread, and not part of the value:
    /// The entry's place among its listing's names in folder-browser order
    /// (case-insensitive, digits by value), so sorting compares numbers.
    std::uint32_t nameRank = 0;
    /// The lower-cased name the filter searches.
    std::string foldedName;

    bool operator==(const PaneEntry& other) const {
        return id == other.id && name == other.name && isDirectory == other.isDirectory &&
               isSymbolicLink == other.isSymbolicLink && sizeBytes == other.sizeBytes && modifiedDate == other.modifiedDate && isHidden == other.isHidden;
    }
};

/// What reading one folder gave: its items in the order the system returned
/// them, or the failure's text ("<path>: <system's text>").
struct PaneDirectoryRead {
    std::vector<PaneEntry> entries;
    std::optional<std::string> error;
    /// The failure's errno value (0 without a failure).
    int errorNumber = 0;
};

} // namespace orvanta
