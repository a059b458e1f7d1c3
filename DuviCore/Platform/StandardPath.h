#pragma once
// Lexical path standardisation shared by the tree, the stores and the
// command-line tool: one rule, so paths compare as the same text everywhere.
#include <string>
#include <string_view>

namespace duvi::StandardPath {

/// The absolute, standardised form of `path`: a relative path is resolved
/// against the current working directory (or `base` when given), repeated
/// separators collapse, "." components are dropped, ".." removes the component
/// before it (never climbing above "/"), and a trailing separator is dropped
/// except for "/" itself. Symbolic links are not resolved. An empty path
/// standardises to the working directory.
std::string standardize(std::string_view path, std::string_view base = {});

/// The current working directory, or "/" when it cannot be read.
std::string currentDirectory();

/// The last path component ("" for "/").
std::string lastComponent(std::string_view path);

/// The path without its last component ("/" for a top-level entry).
std::string parentPath(std::string_view path);

/// `base` + "/" + `name`, without doubling the separator after "/".
std::string join(std::string_view base, std::string_view name);

/// Makes `path` into `join(path, name)` in place.
void append(std::string& path, std::string_view name);

/// True when `path` equals `root` or lies below it (both standardised texts).
bool isSameOrDescendant(std::string_view path, std::string_view root);

} // namespace duvi::StandardPath
