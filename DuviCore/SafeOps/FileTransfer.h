#pragma once
// Copying, moving and removing items for the guarded operations. A copy keeps
// modes, times, extended attributes and symbolic links (as links), and owner
// and group when made by root; a move never replaces anything, and crosses
// devices by copying then removing. No walk follows a link or enters another
// mount. Failures throw std::system_error naming the item.
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

struct stat;

namespace duvi::FileTransfer {

/// The answer of a move's fallback when another file took the item's old name
/// while it moved (an editor's save renamed over it): nothing moved, and that
/// file stays under the name.
inline constexpr int replacedWhileMoving = EAGAIN;

/// An item a removal had to leave behind: its path, relative to the folder
/// the removal was given, and the errno that kept it.
struct Leftover {
    std::string path;
    int error = 0;
    bool operator==(const Leftover&) const = default;
};

/// A move across devices whose copy reached its destination complete and
/// verified, but whose source could not be fully removed. The copy stays:
/// what already left the source exists only there.
class IncompleteMoveError : public std::system_error {
public:
    IncompleteMoveError(int error, const std::string& what, std::vector<std::string> leftAtSource)
        : std::system_error(error, std::generic_category(), what), leftAtSource_(std::move(leftAtSource)) {}
    /// The full paths still at the source.
    const std::vector<std::string>& leftAtSource() const noexcept { return leftAtSource_; }

private:
    std::vector<std::string> leftAtSource_;
};

/// Copies a file, link or whole folder to `destination`, which must not exist.
/// Never enters another mount below `source` (EXDEV, naming it); a failed copy
/// removes what it created.
void copyItem(const std::string& source, const std::string& destination);
/// copyItem; `created` runs once `destination` exists, before anything goes
/// into it (a folder's entries, a file's bytes), so that the caller can note
/// what it made. When it throws, the copy stops and removes `destination`.
void copyItem(const std::string& source, const std::string& destination, const std::function<void()>& created);
/// Moves an item to `destination` without ever replacing what is there. Across
/// devices it copies, verifies the copy (bytes and extended attributes: a
/// destination that cannot keep one of them stops the move, ENOTSUP, naming
/// the attribute and the file), makes it durable and then removes the source
/// item by item; throws IncompleteMoveError when something stays. A file
/// that another took the place of while it moved (replacedWhileMoving) stays
/// unmoved, and so does the other file.
void moveItem(const std::string& source, const std::string& destination);
/// Renames the entry `fromName` of the open folder `fromFD` to `toName` in
/// `toFD` (either may be AT_FDCWD with paths) without ever replacing what is
/// there: EEXIST when the name is taken. Where the file system refuses the
/// no-replace flag (EINVAL, ENOSYS or EOPNOTSUPP: NFS, 9p, most FUSE file
/// systems), anything but a folder is linked under the new name and its old
/// name then removed, and a folder is renamed after a last look that the new
/// name is still free. The old name of a linked file is removed only while it
/// is still that file; when another file took it meanwhile the new link is
/// taken back: replacedWhileMoving. Returns 0 or the errno; after a failure
/// the item is under its old name. Never crosses devices (EXDEV).
int renameWithoutReplacing(int fromFD, const std::string& fromName, int toFD, const std::string& toName) noexcept;
/// renameWithoutReplacing to a new name no one else makes (the Trash's, held
/// by its record made exclusively first), for the entry that is the file
/// `expected` (device and inode). Where the flag is refused, anything is
/// renamed plainly after a last look that the old name is still `expected`
/// (else replacedWhileMoving) and the new name free.
int renameToReservedName(int fromFD, const std::string& fromName, const struct stat& expected, int toFD,
                         const std::string& toName) noexcept;
/// Removes the entry `name` of the open folder `folderFD` (never a folder)
/// only while it is the file `expected` (device and inode, looked at right
/// before the unlink, never through a link). Returns 0, the errno of the look
/// or the unlink (ENOENT: nothing there), or replacedWhileMoving when another
/// file stands there.
int unlinkIfSameFile(int folderFD, const std::string& name, const struct stat& expected) noexcept;
/// Why a move failed with `error`, for a sentence: the system's text, or for
/// replacedWhileMoving "another file took its place while it was being moved,
/// and was left there".
std::string moveFailureReason(int error);
/// The file system refuses a flag of renameat2 with this errno.
bool flagRefused(int error);
/// Removes the entry `name` of the open folder `parentFD`: a file, a link or a
/// whole folder tree, bottom-up. Never follows a link and never enters another
/// mount (a bind mount of the same device included): meeting one is an EXDEV
/// failure that leaves the mount untouched. Without `leftovers` it stops at
/// the first failure; with it, it goes on past failures and adds each item it
/// could not remove (a folder only when it stayed for a reason of its own, not
/// merely because something inside it stayed). Returns 0 or the errno of the
/// first failure; what was removed stays removed.
int removeEntryAt(int parentFD, const std::string& name, std::vector<Leftover>* leftovers = nullptr) noexcept;
/// removeEntryAt on the item's parent folder, opened by path; leftovers are
/// relative to that parent.
int removeEntry(const std::string& path, std::vector<Leftover>* leftovers = nullptr) noexcept;
/// removeEntry; throws std::system_error naming the item.
void removeItem(const std::string& path);
/// Removes the item and ignores every failure.
void removeItemQuietly(const std::string& path) noexcept;
/// The names in a folder (without "." and ".."), sorted bytewise; empty when
/// it cannot be read.
std::vector<std::string> sortedEntryNames(const std::string& folder);
/// The two items hold the same entries with the same kinds, sizes, link texts
/// and file bytes.
bool treesMatch(const std::string& a, const std::string& b);
/// Every entry of the tree `part` is in `whole` with the same kind, size,
/// link text and file bytes (`whole` may hold more): removing `part` loses
/// nothing that `whole` does not keep.
bool treeHeldBy(const std::string& part, const std::string& whole);
/// An extended attribute of an original item that its copy lacks or holds
/// with another value.
struct AttributeNotKept {
    std::string path;      ///< the original item
    std::string attribute; ///< the attribute's name
    /// "the destination does not keep the extended attribute <attribute> of <path>"
    std::string describe() const;
    bool operator==(const AttributeNotKept&) const = default;
};
/// The first attribute (in entry-name order) of a file or folder in the tree
/// `original` that `copy` does not hold with the same value; the labels a
/// security module gives each file itself are left out, and links carry none.
std::optional<AttributeNotKept> firstAttributeNotKept(const std::string& original, const std::string& copy);
/// Something (even a dangling link) exists at `path`.
bool existsNoFollow(const std::string& path);
/// A new UUID in upper-case text, and its first eight characters.
std::string newUUIDText();
std::string newUUIDPrefix();

} // namespace duvi::FileTransfer
