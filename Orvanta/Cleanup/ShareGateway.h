#pragma once
// What the cleanup flows ask about network shares: whether a path lies on
// one, the share's name and mount, whether the delete guard sees it as remote
// and as able to take Trash, and the move to its Trash. Each member may be
// left empty, which means the engine's own answer; tests fill them to make a
// local folder behave as a share without a Trash. Every member may block on
// an unresponsive mount, so the model calls them on its worker threads only.
#include <functional>
#include <string>
#include <vector>

#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/FindingPremise.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsVolumes.h"

namespace orvanta {

struct ShareGateway {
    using MoveToTrash = std::function<duvi::SafeFileOperations::PartialBatchResult(
        const std::vector<std::string>& paths, const duvi::ProtectedPathsStore& store)>;

    /// The path lies on a network share; empty: `isNetworkVolumePath`.
    std::function<bool(const std::string& path)> isOnShare;
    /// The share's volume name and mount path; empty: `networkVolumeInfo`.
    std::function<duvi::SafeFileOperations::NetworkVolumeInfo(const std::string& path)> shareInfo;
    /// Handed to the delete guard's policy and validation as their override
    /// hooks; empty: the guard's own tests.
    duvi::DeleteSafetyGuard::PathTest isRemote;
    duvi::DeleteSafetyGuard::PathTest takesTrash;
    /// The move of confirmed share items to the Trash; empty:
    /// `moveToTrashWithPartialResult` with the items' premises (a filled
    /// member is given none).
    MoveToTrash moveToTrash;

    bool onShare(const std::string& path) const;
    duvi::SafeFileOperations::NetworkVolumeInfo info(const std::string& path) const;
    duvi::SafeFileOperations::PartialBatchResult trash(const std::vector<std::string>& paths,
                                                       const duvi::PathPremises& premises,
                                                       const duvi::ProtectedPathsStore& store) const;
};

} // namespace orvanta
