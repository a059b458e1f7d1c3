/*
 * Each method chooses, call by call, between the function the gateway was given and the engine's
 * own, so one answer can be replaced while the others stay the engine's. The isRemote and
 * takesTrash hooks play no part here.
 */
#include "Cleanup/ShareGateway.h"

#include "SafeOps/SafeFileOperationsTrash.h"

namespace orvanta {

namespace ops = duvi::SafeFileOperations;

bool ShareGateway::onShare(const std::string& path) const {
    return isOnShare ? isOnShare(path) : ops::isNetworkVolumePath(path);
}

ops::NetworkVolumeInfo ShareGateway::info(const std::string& path) const {
    return shareInfo ? shareInfo(path) : ops::networkVolumeInfo(path);
}

ops::PartialBatchResult ShareGateway::trash(const std::vector<std::string>& paths, const duvi::PathPremises& premises,
                                            const duvi::ProtectedPathsStore& store) const {
    return moveToTrash ? moveToTrash(paths, store) : ops::moveToTrashWithPartialResult(paths, premises, store);
}

} // namespace orvanta
