// The workspace model's members the dual-pane file manager uses.
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

void WorkspaceViewModel::openBatchRenameForURLs(const TextList& urls) {
    setBatchRenameTargetURLs(urls);
    setShowBatchRenameSheet(true);
}

void WorkspaceViewModel::openBatchRename(const NodeIDList& ids) {
    const ArenaPointer tree = arena();
    if (!tree) return;
    TextList paths;
    tree->withReadLock([&] {
        for (const duvi::NodeID id : ids)
            if (tree->contains(id) && !tree->node(id).isRemoved) paths.push_back(tree->fullPath(id));
    });
    openBatchRenameForURLs(paths);
}

std::shared_ptr<const duvi::ProtectedPathsStore> WorkspaceViewModel::sharedProtectedPathsStore() const {
    return services_.protectedPaths;
}

} // namespace orvanta
