#pragma once
// The nodes an explorer view acts on, captured with the tree they came from
// and the full paths the view showed for them, and the node menu those nodes
// get. Node ids mean something only in their own tree: an action runs only
// while the workspace model still holds that tree and every id still names
// the path that was shown. Qt Core only.
#include <QString>

#include <string>
#include <vector>

#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

struct ExplorerNodeTarget {
    /// The tree's identity (0: no tree).
    std::uint64_t treeIdentity = 0;
    NodeIDList ids;
    /// The full path of each id, in the same order.
    std::vector<std::string> paths;
    bool empty() const { return ids.empty(); }
};

/// The ids with the tree's identity and their paths; ids that are no node of the tree are left out.
ExplorerNodeTarget captureNodeTarget(const ArenaPointer& tree, const NodeIDList& ids);

/// Whether the model still holds the target's tree and each id is a live
/// node whose full path is still the captured one.
bool isNodeTargetCurrent(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target);

enum class ExplorerMenuAction {
    zoom, refreshSelection, quickLook, reveal, open, terminal, copyPath, batchRename, toggleSacred, relocate,
    cloudEvict, stage, trash
};

/// One item of a node menu, with a separator before it when asked.
struct ExplorerMenuEntry {
    ExplorerMenuAction action;
    QString title;
    bool separatorBefore = false;
};

/// The node menu for `target`, in order: empty for no ids. The zoom item
/// needs a folder as the first node (of the model's tree); the eviction item
/// needs an eviction operation (`canEvictCloud`) and an evictable item among the ids.
std::vector<ExplorerMenuEntry> explorerMenuEntries(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target,
                                                   bool canEvictCloud, const std::function<bool(const std::string&)>& isEvictable);

/// The Miller columns' menu for a row's one node, in order: empty for no
/// ids. The zoom item shows only for a folder, the protection title follows
/// the model's protected folders and the eviction item shows only for an
/// evictable item.
std::vector<ExplorerMenuEntry> millerMenuEntries(const WorkspaceViewModel& vm, const ExplorerNodeTarget& target,
                                                 const std::function<bool(const std::string&)>& isEvictable);

/// The paths joined with line feeds, no final one.
QString copiedPathsText(const ExplorerNodeTarget& target);

/// What the terminal is opened with for a node: a folder's path with a
/// trailing "/" (the folder itself), a file's path (its folder).
std::string terminalArgument(const duvi::FileTreeArena& tree, duvi::NodeID nodeID, const std::string& path);

} // namespace orvanta
