#pragma once
// Reading the folder a pane lists, and the pane's order and keys.
#include <cstdint>
#include <string>
#include <vector>

#include "Explorer/PaneEntry.h"

namespace orvanta::PaneListing {

/// One read of the folder's direct items (getdents64 + statx, never following
/// an item's own link, except to learn whether a link leads to a folder; the
/// folder itself may be reached through links). Hidden items are included. A
/// failure gives "<folder>: <system's text>", its errno value and no items.
PaneDirectoryRead readFolder(const std::string& folder);

/// Fills `nameRank` and `foldedName` of every entry (the collation keys are
/// made once per name).
void prepareKeys(std::vector<PaneEntry>& entries);

/// Whether `a` comes before `b`: folders first; by size the larger first;
/// otherwise (and for equal sizes) by name. Keys must be prepared.
bool comesBefore(const PaneEntry& a, const PaneEntry& b, bool bySize);

/// Sorts by `comesBefore` (stable).
void sortEntries(std::vector<PaneEntry>& entries, bool bySize);

/// What the pane order compares of one entry, small enough to copy for a
/// sort on a worker while the entries stay on the GUI thread.
struct SortKey {
    bool isDirectory = false;
    std::int64_t sizeBytes = 0;
    std::uint32_t nameRank = 0;
};
std::vector<SortKey> sortKeys(const std::vector<PaneEntry>& entries);
/// The positions of the keys in pane order (stable).
std::vector<std::uint32_t> sortedOrder(const std::vector<SortKey>& keys, bool bySize);
/// Rearranges `entries` so that position i holds the entry that was at `order[i]`.
void applyOrder(std::vector<PaneEntry>& entries, const std::vector<std::uint32_t>& order);

/// The lower-cased form the filter compares.
std::string folded(const std::string& text);

} // namespace orvanta::PaneListing
