#pragma once
// The confirmations the Trash flow waits for. Each carries the node ids it was
// built from together with the identity and revision of the tree they belong
// to, so the flow can refuse to apply them to a tree that changed meanwhile.
#include <cstdint>
#include <string>
#include <vector>

#include "SafeOps/FindingPremise.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "ScanEngine/FileNode.h"

namespace orvanta {

/// Items that other processes hold open: the "Files Currently In Use" dialog.
struct TrashConfirmationRequest {
    std::string id;
    std::vector<duvi::NodeID> nodeIDs;
    /// Paths of the items (the engine keeps file URLs as paths).
    std::vector<std::string> urls;
    std::vector<duvi::SafeFileOperations::OpenFileConflict> openConflicts;
    std::vector<std::string> cloudStubPaths;
    std::string sourceLabel;
    std::uint64_t treeIdentity = 0;
    std::uint64_t treeRevision = 0;
    /// The premises of the items chosen by findings, by path, checked again when they move.
    duvi::PathPremises premises;
    bool operator==(const TrashConfirmationRequest&) const = default;
};

/// Items on a network share, which has no Trash: the delete warning.
struct RemoteDeleteWarningRequest {
    std::string id;
    std::string volumeName;
    std::string mountPath;
    std::vector<duvi::NodeID> nodeIDs;
    std::vector<std::string> urls;
    std::string sourceLabel;
    /// The items can only be deleted permanently; selects the button's label.
    bool requiresPermanentFallback = false;
    std::uint64_t treeIdentity = 0;
    std::uint64_t treeRevision = 0;
    /// The premises of the items chosen by findings, by path, checked again when they go.
    duvi::PathPremises premises;
    bool operator==(const RemoteDeleteWarningRequest&) const = default;
};

/// The warning's first sentence, naming the share and whether the items are
/// certainly (no Trash on the share) or possibly deleted without recovery.
std::string warningMessage(const RemoteDeleteWarningRequest& request);

} // namespace orvanta
