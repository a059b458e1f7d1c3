#pragma once
// Copying, moving and removing items for the guarded operations. A copy keeps
// modes, times, extended attributes and symbolic links (as links); a move never
// replaces anything, and crosses devices by copying then removing. Failures
// throw std::system_error naming the item.
#include <string>
#include <vector>

namespace duvi::FileTransfer {

/// Copies a file, link or whole folder to `destination`, which must not exist.
void copyItem(const std::string& source, const std::string& destination);
/// Moves an item to `destination` without ever replacing what is there.
void moveItem(const std::string& source, const std::string& destination);
/// Removes the entry `name` of the open folder `parentFD`: a file, a link or a
/// whole folder tree. Never follows a link and never enters another mount (a
/// bind mount of the same device included): meeting one ends the removal with
/// EXDEV and leaves the mount untouched. Returns 0 or the errno of the first
/// failure; what was removed before it stays removed.
int removeEntryAt(int parentFD, const std::string& name) noexcept;
/// removeEntryAt on the item's parent folder, opened by path.
int removeEntry(const std::string& path) noexcept;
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
/// Something (even a dangling link) exists at `path`.
bool existsNoFollow(const std::string& path);
/// A new UUID in upper-case text, and its first eight characters.
std::string newUUIDText();
std::string newUUIDPrefix();

} // namespace duvi::FileTransfer
