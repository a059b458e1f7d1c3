// The workspace model's members the dual-pane file manager uses.
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

void WorkspaceViewModel::openBatchRenameForURLs(const TextList& urls) {
    if (urls.empty()) return;
    setBatchRenameTargetURLs(urls);
    setShowBatchRenameSheet(true);
}

std::shared_ptr<const duvi::ProtectedPathsStore> WorkspaceViewModel::sharedProtectedPathsStore() const {
    return services_.protectedPaths;
}

} // namespace orvanta
