/*
 * Ties a menu or an action to the nodes the user saw. The ids are first captured with their paths
 * and the identity of their tree; the menus are built from that capture, and before acting a
 * caller can check it against the model's present tree. The model may have moved to another tree
 * in between, so the code compares identities before it looks up a captured id there.
 */
#include "ExplorerPane/ExplorerNodeTarget.h"

#include "ExplorerPane/ExplorerCells.h"
#include "Shell/CountText.h"
#include "Shell/SacredLockTitle.h"

namespace orvanta {

using namespace duvi;

ExplorerNodeTarget captureNodeTarget(const ArenaPointer& tree, const NodeIDList& ids) {
    ExplorerNodeTarget target;
    if (!tree) return target;
    target.treeIdentity = tree->identity();
    target.ids.reserve(ids.size());
    target.paths.reserve(ids.size());
    for (const NodeID id : ids) {
        // An unknown id is skipped before either list grows, so ids and paths keep matching
        // positions, which the later check relies on.
        if (!tree->contains(id)) continue;
        target.ids.push_back(id);
        target.paths.push_back(tree->fullPath(id));
    }
    return target;
}

// One stale node rejects the whole target. A target without ids passes as long as the tree's
// identity matches.
bool isNodeTargetCurrent(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target) {
    const ArenaPointer& tree = vm.arena();
    if (!tree || tree->identity() != target.treeIdentity) return false;
    for (std::size_t i = 0; i < target.ids.size(); ++i) {
        const NodeID id = target.ids[i];
        // Being in the tree is not enough: a node can be flagged as removed, and a changed path
        // means the id no longer stands for what was shown.
        if (!tree->contains(id) || tree->node(id).isRemoved || tree->fullPath(id) != target.paths[i]) return false;
    }
    return true;
}

namespace {

/// Whether the target's first node is a folder (taken as one when the model holds another tree).
bool isFolder(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target) {
    const ArenaPointer& tree = vm.arena();
    // Reading the first id needs a target that is not empty; both menu functions return early for
    // an empty one before they get here.
    if (!tree || tree->identity() != target.treeIdentity || !tree->contains(target.ids.front())) return true;
    return tree->node(target.ids.front()).isDirectory();
}

/// Whether the target's first node is a folder the chart can zoom into (a
/// file or a closed package would only zoom to its folder).
bool isZoomable(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target) {
    const ArenaPointer& tree = vm.arena();
    if (!tree || tree->identity() != target.treeIdentity || !tree->contains(target.ids.front())) return false;
    // The model's package setting takes part in the answer, so the zoom item for a package can
    // come and go with it.
    return tree->node(target.ids.front()).isContainer(vm.showPackageContents());
}

} // namespace

std::vector<ExplorerMenuEntry> explorerMenuEntries(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target,
                                                   bool canEvictCloud, const std::function<bool(const std::string&)>& isEvictable) {
    std::vector<ExplorerMenuEntry> entries;
    if (target.empty()) return entries;
    // False once the model has moved to another tree; the protection and eviction items are then
    // left out, while the others, apart from zoom, stay.
    const bool hasTree = vm.arena() && vm.arena()->identity() == target.treeIdentity;
    const bool single = target.ids.size() == 1;
    if (isZoomable(vm, target)) entries.push_back({ExplorerMenuAction::zoom, QStringLiteral("Zoom Visualization Here")});
    entries.push_back({ExplorerMenuAction::refreshSelection, QStringLiteral("Refresh Selection")});
    entries.push_back({ExplorerMenuAction::quickLook, QStringLiteral("Quick Look (Space)")});
    entries.push_back({ExplorerMenuAction::reveal, QStringLiteral("Reveal in Finder")});
    entries.push_back({ExplorerMenuAction::open, QStringLiteral("Open")});
    entries.push_back({ExplorerMenuAction::terminal, QStringLiteral("Open in Terminal")});
    entries.push_back({ExplorerMenuAction::copyPath, QStringLiteral("Copy Path")});
    entries.push_back({ExplorerMenuAction::batchRename,
                       QStringLiteral("Batch Rename (%1)...").arg(itemCountText(static_cast<qint64>(target.ids.size()))), true});
    // The title describes the protection of one path, so the item needs exactly one id.
    if (single && hasTree) {
        const bool locked = vm.isExactUserProtectedPath(target.paths.front());
        entries.push_back({ExplorerMenuAction::toggleSacred, sacredLockTitle(locked, isFolder(vm, target))});
    }
    if (single) entries.push_back({ExplorerMenuAction::relocate, QStringLiteral("Safe Relocate (Move & Leave Symlink)...")});
    // The callback may be an empty function, which must be tested before the loop calls it.
    if (hasTree && canEvictCloud && isEvictable) {
        for (const std::string& path : target.paths) {
            if (!isEvictable(path)) continue;
            entries.push_back({ExplorerMenuAction::cloudEvict, QStringLiteral("Evict Local Cloud Copy (Free Up Space)")});
            // One evictable path is enough, and stopping here keeps the item from being added
            // twice: with three paths of which the second is evictable, the third is never asked
            // about.
            break;
        }
    }
    entries.push_back({ExplorerMenuAction::stage, QStringLiteral("Stage in Cleanup Basket")});
    entries.push_back({ExplorerMenuAction::trash, QStringLiteral("Move to Trash")});
    return entries;
}

std::vector<ExplorerMenuEntry> millerMenuEntries(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target,
                                                 const std::function<bool(const std::string&)>& isEvictable) {
    std::vector<ExplorerMenuEntry> entries;
    if (target.empty()) return entries;
    // This menu serves one node, so ids after the first affect nothing here. Unlike the explorer
    // menu, it offers the protection item even when the model holds another tree, and then titles
    // it as for a folder.
    const std::string& path = target.paths.front();
    if (isZoomable(vm, target)) entries.push_back({ExplorerMenuAction::zoom, QStringLiteral("Zoom Visualization Here")});
    entries.push_back({ExplorerMenuAction::quickLook, QStringLiteral("Quick Look")});
    entries.push_back({ExplorerMenuAction::reveal, QStringLiteral("Reveal in Finder")});
    entries.push_back({ExplorerMenuAction::toggleSacred, sacredLockTitle(vm.isExactUserProtectedPath(path), isFolder(vm, target)), true});
    entries.push_back({ExplorerMenuAction::relocate, QStringLiteral("Safe Relocate (Symlink)...")});
    // There is no separate flag for eviction here: an empty callback leaves the item out.
    if (isEvictable && isEvictable(path)) entries.push_back({ExplorerMenuAction::cloudEvict, QStringLiteral("Evict Local Cloud Copy")});
    entries.push_back({ExplorerMenuAction::stage, QStringLiteral("Stage in Cleanup Basket")});
    entries.push_back({ExplorerMenuAction::trash, QStringLiteral("Move to Trash")});
    return entries;
}

QString copiedPathsText(const ExplorerNodeTarget& target) {
    QStringList lines;
    for (const std::string& path : target.paths) lines << treeText(path);
    return lines.join(QLatin1Char('\n'));
}

std::string terminalArgument(const FileTreeArena& tree, NodeID nodeID, const std::string& path) {
    // "/a/b" becomes "/a/b/", while "/" stays as it is. An empty path stays empty, since adding a
    // slash would turn it into the root. An id outside the tree gets its path back unchanged.
    if (tree.contains(nodeID) && tree.node(nodeID).isDirectory() && !path.empty() && path.back() != '/') return path + "/";
    return path;
}

} // namespace orvanta
