// Zoom root, selection and the two zoom histories, and their repair after
// nodes were taken out of the tree. Node fields are read without the tree's
// lock: only this thread changes the tree, after the reader barrier.
#include <sys/stat.h>

#include "Platform/StandardPath.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

using namespace duvi;

bool WorkspaceViewModel::isLiveNode(NodeID nodeID) const {
    return arena_ && arena_->contains(nodeID) && !arena_->node(nodeID).isRemoved;
}

void WorkspaceViewModel::changeZoom(NodeID target) {
    NodeIDList back = zoomHistoryBack_;
    back.push_back(zoomedRootNodeID_);
    setZoomHistoryBack(std::move(back));
    setZoomHistoryForward({});
    setZoomedRootNodeID(target);
    setSelectedNodeID(target);
    zoomRefresh();
}

void WorkspaceViewModel::zoomRefresh() {
    // The charts are drawn afresh for the new root: whatever the pointer was
    // over is gone until it moves again, so the footer names the selection.
    hoverState_->setHoveredNodeID(std::nullopt);
    hoverState_->setHoveredVirtual(std::nullopt);
    recomputeKindContainers();
    refreshKindStats();
    recomputeFilteredView();
}

void WorkspaceViewModel::zoomIn(NodeID nodeID) {
    if (!isLiveNode(nodeID)) return;
    const FileNode& node = arena_->node(nodeID);
    const NodeID target = node.isContainer(showPackageContents_) ? nodeID : node.parentID;
    if (target == noNode || target == zoomedRootNodeID_) return;
    changeZoom(target);
}

void WorkspaceViewModel::zoomOut() {
    if (!arena_ || zoomedRootNodeID_ == FileTreeArena::rootID || !arena_->contains(zoomedRootNodeID_)) return;
    const NodeID target = arena_->node(zoomedRootNodeID_).parentID;
    if (target == noNode) return;
    changeZoom(target);
}

void WorkspaceViewModel::navigateBack() {
    stepThroughZoomHistory(zoomHistoryBack_, &WorkspaceViewModel::setZoomHistoryBack, zoomHistoryForward_,
                           &WorkspaceViewModel::setZoomHistoryForward);
}

void WorkspaceViewModel::navigateForward() {
    stepThroughZoomHistory(zoomHistoryForward_, &WorkspaceViewModel::setZoomHistoryForward, zoomHistoryBack_,
                           &WorkspaceViewModel::setZoomHistoryBack);
}

// Takes the last id of one history as the new zoom root and selection, and
// pushes the current zoom root onto the other history.
void WorkspaceViewModel::stepThroughZoomHistory(const NodeIDList& from, void (WorkspaceViewModel::*setFrom)(NodeIDList),
                                                const NodeIDList& to, void (WorkspaceViewModel::*setTo)(NodeIDList)) {
    if (from.empty()) return;
    NodeIDList remaining = from;
    const NodeID target = remaining.back();
    remaining.pop_back();
    (this->*setFrom)(std::move(remaining));
    NodeIDList extended = to;
    extended.push_back(zoomedRootNodeID_);
    (this->*setTo)(std::move(extended));
    setZoomedRootNodeID(target);
    setSelectedNodeID(target);
    zoomRefresh();
}

void WorkspaceViewModel::jumpToPath(const std::string& path) {
    if (!arena_) return;
    // The lock-free look-up: a long reader holding the lock must not stall this thread.
    if (const auto found = arena_->nodeIDForPathWithoutLock(path)) {
        setActiveSection(WorkspaceSection::analyzer);
        const FileNode& node = arena_->node(*found);
        if (node.isDirectory()) {
            zoomIn(*found);
        } else {
            if (node.parentID != noNode) zoomIn(node.parentID);
            setSelectedNodeID(*found);
        }
        return;
    }
    const std::string standardized = StandardPath::standardize(path);
    struct stat info {};
    if (::stat(standardized.c_str(), &info) != 0) return;
    setActiveSection(WorkspaceSection::analyzer);
    startScan(standardized);
}

void WorkspaceViewModel::sanitizeNavigationAfterRemoval() {
    if (!arena_) return;
    const FileTreeArena& tree = *arena_;
    const auto gone = [&](NodeID id) { return !tree.contains(id) || tree.node(id).isRemoved; };

    NodeID zoom = zoomedRootNodeID_;
    while (zoom != FileTreeArena::rootID && tree.contains(zoom) && tree.node(zoom).isRemoved) {
        const NodeID parent = tree.node(zoom).parentID;
        zoom = parent == noNode ? FileTreeArena::rootID : parent;
    }
    setZoomedRootNodeID(zoom);

    if (selectedNodeID_ && gone(*selectedNodeID_)) setSelectedNodeID(std::nullopt);
    if (const auto hovered = hoverState_->hoveredNodeID(); hovered && gone(*hovered)) hoverState_->setHoveredNodeID(std::nullopt);

    const auto live = [&](const NodeIDList& ids) {
        NodeIDList kept;
        kept.reserve(ids.size());
        for (const NodeID id : ids) {
            if (!gone(id)) kept.push_back(id);
        }
        return kept;
    };
    setZoomHistoryBack(live(zoomHistoryBack_));
    setZoomHistoryForward(live(zoomHistoryForward_));

    CleanupBasket basket = cleanupBasket_;
    basket.pruneRemoved(tree);
    setCleanupBasket(std::move(basket));
}

} // namespace orvanta
