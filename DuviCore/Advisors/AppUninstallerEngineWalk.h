#pragma once
// File-system reading shared by the application footprints and the game
// library inspector: allocated sizes of whole trees, folder listings and small
// text files, all without following links and without ever blocking on a
// special file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace duvi::AppUninstallerEngine::detail {

/// The allocated bytes (blocks x 512) of every regular file at or below
/// `path`, at any depth. Links are never followed (a link at `path` itself
/// measures 0), the walk stays on the device of `path` and never reads a
/// pseudo file system, a folder reached twice (a bind mount) counts once, and
/// unreadable folders and entries add nothing. With
/// `skipHidden`, entries whose name starts with "." are left out together with
/// everything inside them. A requested stop ends the walk early.
std::int64_t allocatedTreeBytes(const std::string& path, bool skipHidden, std::stop_token cancel = {});

/// The names in a folder (a final link is followed), sorted by their bytes so
/// every run sees one order; hidden names only when asked for. Nothing when
/// the folder cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& path, bool includeHidden);

} // namespace duvi::AppUninstallerEngine::detail
