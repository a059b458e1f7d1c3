#include "SafeOps/TrashFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileError.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi {

namespace {

constexpr int maxUpwardSteps = 4096;
constexpr std::size_t cancellationPollInterval = 4096;
constexpr std::string_view volumeTrashPrefix = ".Trash-";

bool isDecimal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TrashFolders::TrashFolders()
    : homeTrash_(StandardPath::standardize(PlatformPaths::userTrashDirectory())),
      resolvedHomeTrash_(PathResolution::resolvingSymlinks(homeTrash_)),
      macTrash_(StandardPath::join(StandardPath::standardize(PlatformPaths::homeDirectory()), ".Trash")),
      resolvedMacTrash_(PathResolution::resolvingSymlinks(macTrash_)) {
    for (const std::string* path : {&homeTrash_, &macTrash_}) {
        struct stat info {};
        if (::stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) identities_.push_back({info.st_dev, info.st_ino});
    }
}

bool TrashFolders::namesHomeTrash(std::string_view name) const {
    return name == StandardPath::lastComponent(homeTrash_) || name == StandardPath::lastComponent(resolvedHomeTrash_) ||
           name == ".Trash";
}

bool TrashFolders::isHomeTrashPath(std::string_view path) const {
    return path == homeTrash_ || path == resolvedHomeTrash_ || path == macTrash_ || path == resolvedMacTrash_;
}

bool TrashFolders::isMountTop(const std::string& resolvedPath) const {
    if (resolvedPath == "/") return true;
    {
        const std::lock_guard guard(lookUps_);
        if (!mountPoints_) {
            mountPoints_.emplace();
            for (const MountEntry& entry : VolumeInfo::parseMountInfo(VolumeProbe::system().mountTable()))
                mountPoints_->insert(entry.mountPoint);
        }
        if (mountPoints_->count(resolvedPath) != 0) return true;
    }
    // The table can miss a mount of another namespace's view.
    const auto identity = MountBoundary::identityAt(AT_FDCWD, resolvedPath.c_str());
    return identity && identity->isMountRoot;
}

bool TrashFolders::isNumberedVolumeTrash(const std::string& path) const {
    const std::string trash = StandardPath::parentPath(path);
    if (!isDecimal(StandardPath::lastComponent(path)) || StandardPath::lastComponent(trash) != ".Trash") return false;
    const std::string top = StandardPath::parentPath(trash);
    return isMountTop(PathResolution::resolvingSymlinks(top));
}

bool TrashFolders::isTrashFolder(std::string_view path) const {
    if (path.size() <= 1) return false;
    const std::string name = StandardPath::lastComponent(path);
    if (name.starts_with(volumeTrashPrefix)) return isDecimal(name.substr(volumeTrashPrefix.size()));
    if (isDecimal(name)) return isNumberedVolumeTrash(std::string(path));
    if (!namesHomeTrash(name)) return false;
    if (isHomeTrashPath(path)) return true;
    // The same folder reached another way (a bind mount).
    struct stat info {};
    if (identities_.empty() || ::lstat(std::string(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return std::any_of(identities_.begin(), identities_.end(), [&](const Identity& trash) {
        return trash.device == info.st_dev && trash.inode == info.st_ino;
    });
}

bool TrashFolders::contains(std::string_view path) const {
    for (std::string folder(path); folder.size() > 1; folder = StandardPath::parentPath(folder)) {
        if (isTrashFolder(folder)) return true;
    }
    return false;
}

bool TrashFolders::leadsInto(const std::string& path) const {
    return contains(path) || contains(PathResolution::resolvingSymlinks(path));
}

bool TrashFolders::holdsItem(const std::string& path) const {
    return contains(path) || contains(PathResolution::resolvingParentSymlinks(path));
}

TrashFolders::TreeRoot TrashFolders::rootOf(const FileTreeArena& tree) const {
    const std::lock_guard guard(lookUps_);
    if (!treeRoot_ || treeRoot_->tree != tree.identity() || treeRoot_->path != tree.rootPath()) {
        TreeRoot root{tree.identity(), tree.rootPath(), PathResolution::resolvingSymlinks(tree.rootPath()), std::nullopt};
        struct stat info {};
        if (::stat(root.resolved.c_str(), &info) == 0) root.device = info.st_dev;
        treeRoot_ = std::move(root);
    }
    return *treeRoot_;
}

std::string TrashFolders::resolvedPath(const FileTreeArena& tree, NodeID id) const {
    const TreeRoot root = rootOf(tree);
    const std::string path = tree.fullPath(id);
    if (root.resolved == root.path || path.size() < root.path.size()) return path;
    return StandardPath::standardize(root.resolved + "/" + path.substr(root.path.size()));
}

bool TrashFolders::isTrashFolder(const FileTreeArena& tree, NodeID id) const {
    if (!tree.contains(id)) return false;
    const FileNode& node = tree.node(id);
    if (!node.isDirectory()) return false;
    const std::string_view name = tree.rawName(id);
    if (name.starts_with(volumeTrashPrefix)) return isDecimal(name.substr(volumeTrashPrefix.size()));
    if (isDecimal(name)) {
        const NodeID parent = node.parentID;
        if (parent != noNode && tree.contains(parent) && tree.rawName(parent) != ".Trash") return false;
        return isNumberedVolumeTrash(resolvedPath(tree, id));
    }
    if (!namesHomeTrash(name)) return false;
    const std::string path = tree.fullPath(id);
    if (isHomeTrashPath(path) || isHomeTrashPath(resolvedPath(tree, id))) return true;
    // Through a bind mount: the same folder on the same device.
    const TreeRoot root = rootOf(tree);
    return root.device && std::any_of(identities_.begin(), identities_.end(), [&](const Identity& trash) {
               return trash.device == *root.device && trash.inode == node.fileID;
           });
}

bool TrashFolders::contains(const FileTreeArena& tree, NodeID id) const {
    for (int steps = 0; steps < maxUpwardSteps && id != noNode && tree.contains(id); ++steps) {
        if (isTrashFolder(tree, id)) return true;
        id = tree.node(id).parentID;
    }
    // The walk's root may stand inside a Trash the tree does not hold.
    const TreeRoot root = rootOf(tree);
    return contains(root.path) || (root.resolved != root.path && contains(root.resolved));
}

std::vector<NodeID> TrashFolders::filesOutsideTrash(const FileTreeArena& tree, NodeID under, bool showPackageContents,
                                                    const std::stop_token& cancel) const {
    std::vector<NodeID> out;
    if (!tree.contains(under) || tree.node(under).isRemoved || contains(tree, under)) return out;
    std::vector<NodeID> stack{under};
    std::size_t visited = 0;
    while (!stack.empty()) {
        if (++visited % cancellationPollInterval == 0 && cancel.stop_requested()) return {};
        const NodeID id = stack.back();
        stack.pop_back();
        const FileNode& n = tree.node(id);
        if (n.isRemoved) continue;
        if (n.isContainer(showPackageContents)) {
            if (id != under && isTrashFolder(tree, id)) continue;
            for (NodeID c = n.firstChildID; c != noNode && tree.contains(c); c = tree.node(c).nextSiblingID) {
                if (!tree.node(c).isRemoved) stack.push_back(c);
            }
        } else if (id != under) {
            out.push_back(id);
        }
    }
    return out;
}

std::string inTrashRefusal(std::string_view name, std::string_view action) {
    return "'" + DisplayName::visible(name) + "' is in the Trash. Restore it from the Trash before you " +
           std::string(action) + " it.";
}

void refuseItemInTrash(const std::string& path, std::string_view action) {
    refuseItemInTrash(path, action, TrashFolders());
}

void refuseItemInTrash(const std::string& path, std::string_view action, const TrashFolders& trash) {
    const std::string standardized = StandardPath::standardize(path);
    if (!trash.holdsItem(standardized)) return;
    throw SafeFileError::operationFailed(inTrashRefusal(StandardPath::lastComponent(standardized), action));
}

} // namespace duvi
