// The workspace model's members the dual-pane file manager uses.
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

void WorkspaceViewModel::openBatchRenameForURLs(const TextList& urls) {
    setBatchRenameTargetURLs(urls);
    setShowBatchRenameSheet(true);
}

void WorkspaceViewModel::openBatchRename(const NodeIDList& ids) {
    if (!arena()) return;
    TextList paths;
    for (const duvi::NodeID id : ids)
        if (isLiveNode(id)) paths.push_back(arena()->fullPath(id));
    openBatchRenameForURLs(paths);
}

std::shared_ptr<const duvi::ProtectedPathsStore> WorkspaceViewModel::sharedProtectedPathsStore() const {
    return services_.protectedPaths;
}

} // namespace orvanta
