/*
 * Lists one folder into pane entries and works out the order a pane shows them in. `readFolder`
 * takes the values from the file system; `prepareKeys` must then run over the whole list, because
 * the order compares `nameRank` and the filter searches `foldedName`. Sorting has three steps:
 * `sortKeys` copies the compared values, `sortedOrder` sorts positions over that copy, and
 * `applyOrder` moves the entries. The middle step needs no entries, so it can run on a worker
 * while they stay in use elsewhere.
 */
#include "Explorer/PaneDirectoryReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/FolderListing.h"
#include "TreeLayout/FinderNameOrder.h"
#include "native/orv_native.h"

namespace orvanta::PaneListing {

namespace {

std::string failure(const std::string& folder, int error) {
    return folder + ": " + std::generic_category().message(error);
}

} // namespace

PaneDirectoryRead readFolder(const std::string& folder) {
    PaneDirectoryRead read;
    int openError = 0;
    const int fd = orv_open_dir(folder.c_str(), 1, &openError);
    if (fd < 0) {
        read.error = failure(folder, openError);
        read.errorNumber = openError;
        return read;
    }
    duvi::FolderListing listing;
    const int readError = listing.read(fd);
    if (readError != 0) {
        ::close(fd);
        read.error = failure(folder, readError);
        read.errorNumber = readError;
        return read;
    }
    read.entries.reserve(listing.size());
    for (std::size_t index = 0; index < listing.size(); ++index) {
        const auto item = listing[index];
        PaneEntry entry;
        entry.name = std::string(item.name);
        entry.id = duvi::StandardPath::join(folder, entry.name);
        const bool hiddenByName = !entry.name.empty() && entry.name.front() == '.';
        if (item.record.entry_error != 0) {
            // The item's values could not be read: it keeps the fallbacks.
            entry.isHidden = hiddenByName;
        } else {
            entry.isDirectory = item.record.obj_type == ORV_TYPE_DIRECTORY;
            // An item without allocated bytes falls back to its length: 0 allocated and 120 long
            // gives 120, while 4096 allocated and 120 long gives 4096.
            entry.sizeBytes = item.record.physical_size > 0 ? item.record.physical_size : item.record.logical_size;
            entry.modifiedDate = item.record.modtime_sec;
            entry.isHidden = (item.record.flags & ORV_FLAG_HIDDEN) != 0 || hiddenByName;
            // A link to a folder is shown and entered as a folder; the link
            // itself is what the pane's operations act on.
            if (item.record.obj_type == ORV_TYPE_SYMLINK) {
                entry.isSymbolicLink = true;
                struct stat target {};
                // Flags of 0 make `fstatat` follow the link, and the name is resolved against
                // `fd`, which must therefore stay open until the loop ends. A dangling link fails
                // here and is listed as a non-folder. Size and date remain those of the link.
                entry.isDirectory = ::fstatat(fd, entry.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
            }
        }
        read.entries.push_back(std::move(entry));
    }
    ::close(fd);
    return read;
}

// Entry names and the filter text both go through this function, so "Report" and "REPORT" meet as
// "report". Plain ASCII is lowered byte by byte without the Unicode conversion.
std::string folded(const std::string& text) {
    if (duvi::UnicodeText::isASCII(text)) {
        std::string lower = text;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    return duvi::UnicodeText::lowercased(text);
}

void prepareKeys(std::vector<PaneEntry>& entries) {
    const duvi::FinderNameOrder order;
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (auto& entry : entries) {
        keys.push_back(order.sortKey(entry.name));
        entry.foldedName = folded(entry.name);
    }
    std::vector<std::uint32_t> byName(entries.size());
    for (std::uint32_t index = 0; index < byName.size(); ++index) byName[index] = index;
    // Only positions are sorted; `keys[i]` must keep belonging to `entries[i]`.
    std::stable_sort(byName.begin(), byName.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    // Equal keys (names that differ only in case) share a rank.
    std::uint32_t rank = 0;
    for (std::size_t position = 0; position < byName.size(); ++position) {
        // The rank is the position where a run of equal keys starts, not a count of distinct keys:
        // sorted keys a, a, b get ranks 0, 0, 2.
        if (position > 0 && keys[byName[position]] != keys[byName[position - 1]]) rank = static_cast<std::uint32_t>(position);
        entries[byName[position]].nameRank = rank;
    }
}

namespace {

// Serves both `PaneEntry` and `SortKey`, so a direct comparison and a sort on copied keys follow
// the same rule. Two equal items give false both ways, as `std::stable_sort` requires, and so keep
// their earlier order.
template <class Entry>
bool precedes(const Entry& a, const Entry& b, bool bySize) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    if (bySize && a.sizeBytes != b.sizeBytes) return a.sizeBytes > b.sizeBytes;
    return a.nameRank < b.nameRank;
}

} // namespace

bool comesBefore(const PaneEntry& a, const PaneEntry& b, bool bySize) { return precedes(a, b, bySize); }

std::vector<SortKey> sortKeys(const std::vector<PaneEntry>& entries) {
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (const PaneEntry& entry : entries) keys.push_back({entry.isDirectory, entry.sizeBytes, entry.nameRank});
    return keys;
}

// `order[i]` names the old position of the item that goes to place i: three files with name ranks
// 2, 0, 1 sorted by name give 1, 2, 0.
std::vector<std::uint32_t> sortedOrder(const std::vector<SortKey>& keys, bool bySize) {
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return precedes(keys[a], keys[b], bySize); });
    return order;
}

// `order` must hold each position exactly once: an entry is moved out when its index comes up, so
// a repeated index would find it emptied and a left-out one would lose it.
void applyOrder(std::vector<PaneEntry>& entries, const std::vector<std::uint32_t>& order) {
    std::vector<PaneEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::uint32_t index : order) sorted.push_back(std::move(entries[index]));
    entries.swap(sorted);
}

void sortEntries(std::vector<PaneEntry>& entries, bool bySize) {
    // Sorting positions and moving each entry once is much cheaper than
    // moving the entries themselves around during the sort.
    applyOrder(entries, sortedOrder(sortKeys(entries), bySize));
}

} // namespace orvanta::PaneListing
