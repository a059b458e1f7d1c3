#pragma once
// A depth-first walk of a folder tree for the measures outside the scanner
// (game, application, model and tool-cache sizes). Each folder is opened
// relative to its open parent and left again through its "..", checked to be
// the folder it came from, so a tree of any depth and any path length is
// walked with two descriptors open. Links are never followed below the root,
// the walk stays on the root's device, and a folder reached twice (a bind
// mount) is read once.
#include <functional>
#include <string>
#include <string_view>

#include "native/orv_native.h"

namespace duvi::FolderTreeWalk {

struct Entry {
    const orv_raw_entry& record;
    std::string_view name;
    int depth; ///< 0 for the entries of the root folder
};

/// Called for every entry ("." and ".." left out) in the order its folder
/// lists them; returning true for a folder walks into it at once, before the
/// next entry of its parent.
using Visitor = std::function<bool(const Entry&)>;
/// Asked before every entry; true ends the walk.
using StopCheck = std::function<bool()>;

/// Walks the folder at `root`, following a final link of `root` only with
/// `followRootLink`. Returns false, having visited nothing, when `root` cannot
/// be opened as a folder or lies on a pseudo file system (proc, sysfs ...).
bool walk(const std::string& root, bool followRootLink, const Visitor& visit, const StopCheck& stopped = {});

/// Whether the open file `fd` lies on a pseudo file system (proc, sysfs ...).
bool isOnPseudoFileSystem(int fd);

} // namespace duvi::FolderTreeWalk
