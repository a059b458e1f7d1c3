#pragma once
// Protected system paths and the validators every destructive or writing
// operation runs first. Paths are absolute path texts (a relative text is taken
// against the working directory). The user-protected tests go through a
// ProtectedPathsStore, the process-wide one unless a caller passes its own.
#include <optional>
#include <string>
#include <string_view>

#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileError.h"

namespace duvi::SafeFileOperations {

using PathList = ProtectedPathsStore::PathList;

/// The path text, taken at face value, is the root, a system folder, a
/// mount-point folder or the home folder itself (letter case ignored).
bool isProtectedSystemPathLexical(std::string_view path);

/// The same test on the path as it stands, with its parent's links resolved,
/// with all links resolved, and resolved through its nearest existing ancestor.
bool isProtectedSystemPath(std::string_view path);

/// Follows links through the deepest existing ancestor, so a path below a
/// dangling or not-yet-filled link is judged by where it would land.
std::string resolveSymlinksThroughExistingAncestor(std::string_view path);

/// A protected system path, or in conflict with a Sacred Folder.
bool isProtectedPath(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// For a path about to be written, replaced or removed. Throws SafeFileError.
void validateWritablePath(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                          const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// For a folder about to receive items: as validateWritablePath, but a folder
/// that merely contains a Sacred Folder somewhere below it is accepted.
void validateDestinationDirectory(std::string_view path, const std::optional<PathList>& userProtectedPaths = std::nullopt,
                                  const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// The text under which two paths naming the same place through a link of
/// their parent (or the /private alias) compare equal.
std::string canonicalSymlinkIdentityPath(std::string_view path);

} // namespace duvi::SafeFileOperations
