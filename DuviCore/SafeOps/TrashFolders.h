#pragma once
// Which folders are a Trash, so that what lies in one is never reported as
// something to clean, stage, relocate or offload again. The Trash folders of
// the freedesktop rules are the home Trash ($XDG_DATA_HOME/Trash, by its
// given path and with its links resolved) and the Trash at the top of a
// volume ($topdir/.Trash-$uid, $topdir/.Trash/$uid, of any user); the macOS
// Trash (~/.Trash) counts as well. The volume Trash is known by its name
// wherever it stands, so a tree walk needs no look-up of mount points.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/FileNode.h"

namespace duvi {

class FileTreeArena;

class TrashFolders {
public:
    /// The Trash folders of the current user and environment, read afresh
    /// (resolving the home Trash's links is file I/O: make one before taking
    /// a tree's lock, not inside it).
    TrashFolders();

    /// `path` (absolute) is a Trash folder.
    bool isTrashFolder(std::string_view path) const;
    /// `path` (absolute) is a Trash folder or lies inside one.
    bool contains(std::string_view path) const;
    /// `path` (absolute, standardised) is in a Trash, or its links lead into
    /// one: for folders an inspection reads through their links.
    bool leadsInto(const std::string& path) const;

    /// Node `id` of `tree` is a Trash folder. Reads names alone, building a
    /// path only for a folder named like the home Trash. The caller holds the
    /// tree's lock.
    bool isTrashFolder(const FileTreeArena& tree, NodeID id) const;
    /// Node `id` is a Trash folder or lies inside one (its folders are looked
    /// at up to the tree's root). The caller holds the tree's lock.
    bool contains(const FileTreeArena& tree, NodeID id) const;

    /// The files (and packages, unless `showPackageContents`) below `under`,
    /// leaving out every Trash folder with all it holds; nothing when `under`
    /// lies in a Trash. As FileTreeArena::collectDescendants without folders;
    /// empty once `cancel` is stopped. The caller holds the tree's lock.
    std::vector<NodeID> filesOutsideTrash(const FileTreeArena& tree, NodeID under, bool showPackageContents,
                                          const std::stop_token& cancel) const;

private:
    bool isTrashFolder(std::string_view name, std::string_view parentName, std::string_view path) const;
    bool namesHomeTrash(std::string_view name) const;

    std::string homeTrash_;
    std::string resolvedHomeTrash_;
    std::string macTrash_;
};

/// "'<name>' is in the Trash. Restore it from the Trash before you <action> it."
std::string inTrashRefusal(std::string_view name, std::string_view action);

/// Throws SafeFileError (operation failed) when `path`, its links resolved,
/// is a Trash folder or lies inside one, with inTrashRefusal's text. `action`
/// is a verb ("stage", "relocate", "offload").
void refuseItemInTrash(const std::string& path, std::string_view action);

} // namespace duvi
