#pragma once
// Which folders are a Trash, so that what lies in one is never reported as
// something to clean, stage, relocate or offload again. The Trash folders of
// the freedesktop rules are the home Trash ($XDG_DATA_HOME/Trash) and the
// Trash at the top of a volume ($topdir/.Trash-$uid, $topdir/.Trash/$uid, of
// any user); the macOS Trash (~/.Trash) counts as well.
//
// The home Trash is the same folder however a path reaches it: by its given
// path, with links resolved, or through a bind mount (the same device and
// inode). A tree scanned through a link has its root's links resolved once,
// and its nodes' paths are compared in that form. "$topdir/.Trash-$uid" is
// known by its name wherever it stands; a numbered folder in ".Trash" counts
// only where that ".Trash" is the top folder of a mount, so an ordinary
// "Notes/.Trash/2024" is no Trash.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ScanEngine/FileNode.h"

namespace duvi {

class FileTreeArena;

class TrashFolders {
public:
    /// The Trash folders of the current user and environment, read afresh
    /// (resolving the home Trash's links is file I/O: make one before taking
    /// a tree's lock, not inside it). The mount table and a tree's root are
    /// looked up when first needed, once.
    TrashFolders();
    TrashFolders(const TrashFolders&) = delete;
    TrashFolders& operator=(const TrashFolders&) = delete;

    /// `path` (absolute) is a Trash folder.
    bool isTrashFolder(std::string_view path) const;
    /// `path` (absolute) is a Trash folder or lies inside one.
    bool contains(std::string_view path) const;
    /// `path` (absolute, standardised) is in a Trash, or its links lead into
    /// one: for folders an inspection reads through their links.
    bool leadsInto(const std::string& path) const;
    /// The item at `path` (absolute, standardised; its parent's links
    /// resolved, the item itself not followed) is a Trash folder or lies in
    /// one: the test of every action that refuses items in the Trash.
    bool holdsItem(const std::string& path) const;

    /// Node `id` of `tree` is a Trash folder. Reads names alone, building a
    /// path only for a folder named like the home Trash or a numbered folder
    /// in ".Trash" (whose look-ups, the tree root's links and the mount table,
    /// are made once). The caller holds the tree's lock.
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
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    /// A tree's root path with its links resolved, and the root's device.
    struct TreeRoot {
        std::uint64_t tree = 0;
        std::string path;
        std::string resolved;
        std::optional<dev_t> device;
    };

    bool namesHomeTrash(std::string_view name) const;
    /// `path` names the home (or macOS) Trash by one of its paths.
    bool isHomeTrashPath(std::string_view path) const;
    /// The folder at `path` (links resolved) is the top folder of a mount.
    bool isMountTop(const std::string& resolvedPath) const;
    /// `path` is "<top>/.Trash/<number>" with <top> a mount's top folder.
    bool isNumberedVolumeTrash(const std::string& path) const;
    /// The path of node `id` with the tree root's links resolved.
    std::string resolvedPath(const FileTreeArena& tree, NodeID id) const;
    TreeRoot rootOf(const FileTreeArena& tree) const;

    std::string homeTrash_;
    std::string resolvedHomeTrash_;
    std::string macTrash_;
    std::string resolvedMacTrash_;
    std::vector<Identity> identities_;

    mutable std::mutex lookUps_;
    mutable std::optional<TreeRoot> treeRoot_;
    mutable std::optional<std::unordered_set<std::string>> mountPoints_;
};

/// "'<name>' is in the Trash. Restore it from the Trash before you <action> it."
std::string inTrashRefusal(std::string_view name, std::string_view action);

/// Throws SafeFileError (operation failed) when `path`, its links resolved,
/// is a Trash folder or lies inside one, with inTrashRefusal's text. `action`
/// is a verb ("stage", "relocate", "offload").
void refuseItemInTrash(const std::string& path, std::string_view action);
/// The same with Trash folders already read, for a batch of items.
void refuseItemInTrash(const std::string& path, std::string_view action, const TrashFolders& trash);

} // namespace duvi
