#pragma once
// What a finding said about an item when it was found, where the disk can
// change it before the item is acted on: a folder was empty, a link was
// broken, a file had the size and modification time its duplicate group was
// compared at, a file was one of a group of equal (or similar) files of
// which another stays. An action that removes items found that way checks
// the premise again on disk right before each item goes, and leaves the item
// in place when it no longer holds.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct stat;

namespace duvi {

/// A file as a reading of it saw it: which file it is and the state of its
/// contents. A file is unchanged only while its inode change time is: a size
/// and a modification time can be put back, the change time cannot.
struct FileStamp {
    std::uint32_t device = 0; ///< encoded like `orv_encode_dev`; 0 when unknown (not compared)
    std::uint64_t inode = 0;  ///< 0 when unknown (not compared)
    std::int64_t size = 0;
    std::int64_t modSeconds = 0;
    std::int64_t modNanoseconds = 0;
    /// The inode change time; 0 seconds when unknown, and then neither it nor
    /// the modification time's nanoseconds are compared.
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;

    static FileStamp of(const struct stat& status);
    /// Whether a reading of the file filled it in (an inode or a change time).
    bool isKnown() const { return inode != 0 || changeSeconds != 0; }
    /// Whether `status` (of a regular file) is the file this stamp saw, unchanged.
    bool matches(const struct stat& status) const;
    bool operator==(const FileStamp&) const = default;
};

/// A member of an item's group, which can keep its bytes (or its picture)
/// when the item goes.
struct PremiseCopy {
    std::string path; ///< absolute, as the finding composed it
    FileStamp stamp;  ///< as the finding read it
    bool operator==(const PremiseCopy&) const = default;
};

struct FindingPremise {
    enum class Kind : std::uint8_t {
        emptyFolder,   ///< a folder with no entries
        brokenLink,    ///< a symbolic link whose target does not resolve
        unchangedFile, ///< a regular file of `size` bytes modified at `modTimeSeconds`
        /// A regular file, `stamp` unchanged, that goes only while another
        /// member of `group` that the action leaves in place is unchanged too.
        redundantCopy,
    };
    Kind kind = Kind::emptyFolder;
    std::int64_t size = 0;           ///< unchangedFile: the size in bytes
    std::int64_t modTimeSeconds = 0; ///< unchangedFile: the modification time, whole seconds
    FileStamp stamp;                 ///< redundantCopy: the item itself
    /// redundantCopy: every member of its group, the item included (the
    /// check passes over its own path); one list shared by the premises of
    /// a group, so a group of n members costs n entries, not n².
    std::shared_ptr<const std::vector<PremiseCopy>> group;
    /// redundantCopy: the copies hold the item's bytes (a duplicate), so a
    /// delete that cannot be undone compares them first; false for a similar
    /// picture or video, which is only similar.
    bool sameBytes = false;

    static FindingPremise emptyFolder() { return {Kind::emptyFolder}; }
    static FindingPremise brokenLink() { return {Kind::brokenLink}; }
    static FindingPremise unchangedFile(std::int64_t size, std::int64_t modTimeSeconds) {
        return {Kind::unchangedFile, size, modTimeSeconds};
    }
    static FindingPremise redundantCopy(const FileStamp& stamp, std::shared_ptr<const std::vector<PremiseCopy>> group,
                                        bool sameBytes) {
        FindingPremise premise{Kind::redundantCopy};
        premise.stamp = stamp;
        premise.group = std::move(group);
        premise.sameBytes = sameBytes;
        return premise;
    }
    /// Compares the group's members, not where they are kept.
    bool operator==(const FindingPremise& other) const;
};

/// Premises by the caller's path of the item each belongs to.
using PathPremises = std::unordered_map<std::string, FindingPremise>;

namespace SafeFileOperations {

/// How a sentence names each of `paths` (absolute): its last component when
/// no other path ends in the same name, else the shortest ending of its path
/// (in whole components) that no other path shares, after "…/" ("…/2019/sea.jpg"
/// beside ".../2020/sea.jpg"); a path given twice is named in full. Shown
/// through DisplayName::visible, without quotes.
std::vector<std::string> distinguishingNames(const std::vector<std::string>& paths);

/// Checks `premise` on the entry `name` of the open folder `folderFD`, never
/// following a link at the entry itself: a folder is opened without following
/// links and read for entries, a link is kept only while its target does not
/// resolve (missing, or a loop), a file is compared by size and whole seconds
/// of its modification time, a redundant copy by its whole stamp. Nothing
/// when the premise holds; else the sentence naming the item as `shownName`
/// (see distinguishingNames), ending "it was not " + `notDone` (e.g. "moved to
/// the Trash"). An entry that cannot be examined fails the check.
std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const std::string& shownName,
                                          const FindingPremise& premise, std::string_view notDone);
/// The same, naming the item by `name` alone.
std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const FindingPremise& premise,
                                          std::string_view notDone);

/// For a redundant copy (the entry `name` of `folderFD`, whose own premise
/// holds): nothing when one of `candidates` (members of its group that the
/// action leaves in place, the most preferred first) is still at its path,
/// the same file as found, unchanged, and not the item itself; with
/// `compareBytes` (a duplicate about to be deleted for good) that copy must
/// also hold the item's bytes, compared through descriptors right now, and
/// once the comparison ends both open files must still be as they were when
/// it began (the same file, size and times, still linked) and still be the
/// files at the item's name and the copy's path; the caller acts at once.
/// Else the sentence naming the first candidate (`showCopy` names a copy
/// by its path) or, without any, saying the item is the last one left.
std::optional<std::string> keptCopyRefusal(int folderFD, const std::string& name, const std::string& shownName,
                                           const FindingPremise& premise,
                                           const std::vector<const PremiseCopy*>& candidates,
                                           const std::function<std::string(const std::string&)>& showCopy,
                                           bool compareBytes, std::string_view notDone);

} // namespace SafeFileOperations
} // namespace duvi
