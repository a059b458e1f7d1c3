#pragma once
// What a finding said about an item when it was found, where the disk can
// change it before the item is acted on: a folder was empty, a link was
// broken, a file had the size and modification time its duplicate group was
// compared at. An action that removes items found that way checks the premise
// again on disk right before each item goes, and leaves the item in place
// when it no longer holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace duvi {

struct FindingPremise {
    enum class Kind : std::uint8_t {
        emptyFolder,   ///< a folder with no entries
        brokenLink,    ///< a symbolic link whose target does not resolve
        unchangedFile, ///< a regular file of `size` bytes modified at `modTimeSeconds`
    };
    Kind kind = Kind::emptyFolder;
    std::int64_t size = 0;           ///< unchangedFile: the size in bytes
    std::int64_t modTimeSeconds = 0; ///< unchangedFile: the modification time, whole seconds

    static FindingPremise emptyFolder() { return {Kind::emptyFolder}; }
    static FindingPremise brokenLink() { return {Kind::brokenLink}; }
    static FindingPremise unchangedFile(std::int64_t size, std::int64_t modTimeSeconds) {
        return {Kind::unchangedFile, size, modTimeSeconds};
    }
    bool operator==(const FindingPremise&) const = default;
};

/// Premises by the caller's path of the item each belongs to.
using PathPremises = std::unordered_map<std::string, FindingPremise>;

namespace SafeFileOperations {

/// Checks `premise` on the entry `name` of the open folder `folderFD`, never
/// following a link at the entry itself: a folder is opened without following
/// links and read for entries, a link is kept only while its target does not
/// resolve (missing, or a loop), a file is compared by size and whole seconds
/// of its modification time. Nothing when the premise holds; else the
/// sentence naming the item, ending "it was not " + `notDone` (e.g. "moved to
/// the Trash"). An entry that cannot be examined fails the check.
std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const FindingPremise& premise,
                                          std::string_view notDone);

} // namespace SafeFileOperations
} // namespace duvi
