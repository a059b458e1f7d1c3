#pragma once
// Path forms used by the protection rules: tilde expansion, the system's link
// resolution of what exists, and the parent-resolved form of a path.
#include <string>
#include <string_view>

namespace duvi::PathResolution {

/// "~" and "~/x" become the home folder (and "~name" that user's home folder);
/// any other text is returned unchanged.
std::string expandTilde(std::string_view path);

/// The path with every symbolic link resolved when the whole path exists;
/// otherwise the path unchanged. `path` is absolute and standardised.
std::string resolvingSymlinks(const std::string& path);

/// The parent folder with its links resolved, then the last component
/// appended: a link that is itself the target is judged by where it stands.
std::string resolvingParentSymlinks(const std::string& path);

/// True when `path` is absolute and already in standard form (no empty, "."
/// or ".." component, no trailing "/"), so standardising would not change it.
bool isStandardAbsolute(std::string_view path);

/// Removes trailing "/" while the text is longer than one character.
std::string trimTrailingSlashes(std::string path);

} // namespace duvi::PathResolution
