#include "SafeOps/TrashFolders.h"

#include <algorithm>

#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileError.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

constexpr int maxUpwardSteps = 4096;
constexpr std::size_t cancellationPollInterval = 4096;

bool isDecimal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TrashFolders::TrashFolders()
    : homeTrash_(StandardPath::standardize(PlatformPaths::userTrashDirectory())),
      resolvedHomeTrash_(PathResolution::resolvingSymlinks(homeTrash_)),
      macTrash_(StandardPath::join(StandardPath::standardize(PlatformPaths::homeDirectory()), ".Trash")) {}

bool TrashFolders::namesHomeTrash(std::string_view name) const {
    return name == StandardPath::lastComponent(homeTrash_) || name == StandardPath::lastComponent(resolvedHomeTrash_) ||
           name == ".Trash";
}

// `path` is only looked at for a folder named like the home Trash.
bool TrashFolders::isTrashFolder(std::string_view name, std::string_view parentName, std::string_view path) const {
    constexpr std::string_view volumePrefix = ".Trash-";
    if (name.substr(0, volumePrefix.size()) == volumePrefix) return isDecimal(name.substr(volumePrefix.size()));
    if (isDecimal(name)) return parentName == ".Trash";
    return namesHomeTrash(name) && (path == homeTrash_ || path == resolvedHomeTrash_ || path == macTrash_);
}

bool TrashFolders::isTrashFolder(std::string_view path) const {
    const std::string parent = StandardPath::parentPath(path);
    return path.size() > 1 &&
           isTrashFolder(StandardPath::lastComponent(path), StandardPath::lastComponent(parent), path);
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

bool TrashFolders::isTrashFolder(const FileTreeArena& tree, NodeID id) const {
    if (!tree.contains(id)) return false;
    const FileNode& node = tree.node(id);
    if (!node.isDirectory()) return false;
    const std::string_view name = tree.rawName(id);
    const NodeID parent = node.parentID;
    const std::string_view parentName = parent != noNode && tree.contains(parent) ? tree.rawName(parent) : std::string_view();
    if (name.starts_with(".Trash-") || isDecimal(name)) return isTrashFolder(name, parentName, {});
    return namesHomeTrash(name) && isTrashFolder(name, parentName, tree.fullPath(id));
}

bool TrashFolders::contains(const FileTreeArena& tree, NodeID id) const {
    for (int steps = 0; steps < maxUpwardSteps && id != noNode && tree.contains(id); ++steps) {
        if (isTrashFolder(tree, id)) return true;
        id = tree.node(id).parentID;
    }
    // The walk's root may stand inside a Trash the tree does not hold.
    return contains(tree.rootPath());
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
    const std::string standardized = StandardPath::standardize(path);
    const TrashFolders trash;
    if (!trash.contains(standardized) && !trash.contains(PathResolution::resolvingParentSymlinks(standardized))) return;
    throw SafeFileError::operationFailed(inTrashRefusal(StandardPath::lastComponent(standardized), action));
}

} // namespace duvi
