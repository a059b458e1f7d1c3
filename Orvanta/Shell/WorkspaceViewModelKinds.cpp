// Kind statistics under the zoom root, the containers of the highlighted
// kind, and what the charts ask of the model: dimming, colours and the sizes
// of the two virtual tiles.
#include "Platform/StandardPath.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

void WorkspaceViewModel::refreshKindStats() {
    kindStatsTask_.cancel();
    if (!arena_) {
        setKindStats({});
        return;
    }
    if (deferWhileTreeEdit(kindStatsTask_, [this] { refreshKindStats(); })) return;
    const NodeID under = zoomedRootNodeID_;
    const SizeMetric metric = sizeMetric_;
    const bool packages = showPackageContents_;
    startReader<KindStatList>(
        kindStatsTask_, arena_,
        [under, metric, packages](const FileTreeArena& tree, std::stop_token stop) {
            return tree.kindStatistics(under, metric, packages, std::move(stop));
        },
        [this](KindStatList stats) { setKindStats(std::move(stats)); }, [this] { refreshKindStats(); });
}

void WorkspaceViewModel::recomputeKindContainers() {
    kindContainersTask_.cancel();
    if (!arena_ || !highlightedKindID_) {
        setHighlightedKindContainerIDs({});
        return;
    }
    if (deferWhileTreeEdit(kindContainersTask_, [this] { recomputeKindContainers(); })) return;
    const std::uint16_t kind = *highlightedKindID_;
    const NodeID under = zoomedRootNodeID_;
    const bool packages = showPackageContents_;
    startReader<NodeIDSet>(
        kindContainersTask_, arena_,
        [kind, under, packages](const FileTreeArena& tree, std::stop_token stop) {
            return tree.containerIDsContaining(kind, under, packages, std::move(stop));
        },
        [this](NodeIDSet containers) { setHighlightedKindContainerIDs(std::move(containers)); },
        [this] { recomputeKindContainers(); });
}

bool WorkspaceViewModel::isNodeDimmed(NodeID nodeID) const {
    if (!arena_ || !arena_->contains(nodeID)) return false;
    if (!highlightedKindID_) {
        // Without a highlight only a search dims: what it did not match, everything when it matched nothing.
        return searchIsActive_ && !matchedNodeIDSet().contains(nodeID);
    }
    const FileNode& node = arena_->node(nodeID);
    if (!node.isContainer(showPackageContents_)) return node.kindID != *highlightedKindID_;
    return !highlightedKindContainerIDs().contains(nodeID);
}

ColorMapper WorkspaceViewModel::currentColorMapper() const {
    std::int64_t maxDelta = activeDiffReport_ ? activeDiffReport_->maxDeltaMagnitude : defaultMaxDeltaMagnitude;
    if (maxDelta < 1) maxDelta = 1;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(services_.clock().time_since_epoch()).count();
    return ColorMapper(colorSchemeMode_, static_cast<std::int32_t>(now), maxDelta);
}

bool WorkspaceViewModel::scanCoversWholeVolume() const {
    // The tiles belong to a scan of a whole volume: the root is the mount point itself.
    return arena_ && activeVolume_ && arena_->rootPath() == StandardPath::standardize(activeVolume_->mountURL);
}

std::int64_t WorkspaceViewModel::effectiveVirtualFreeBytes() const {
    if (!showFreeSpace_ || !scanCoversWholeVolume()) return 0;
    return activeVolume_->freeCapacity;
}

std::int64_t WorkspaceViewModel::effectiveVirtualOtherBytes() const {
    if (!showOtherSpace_ || !scanCoversWholeVolume()) return 0;
    return reconciliation_ ? reconciliation_->otherAndSystemBytes : 0;
}

void WorkspaceViewModel::onMetricOrPackageSettingsChanged() {
    recomputeKindContainers();
    refreshKindStats();
    recomputeFilteredView();
    setArenaRevision(arenaRevision_ + 1);
}

} // namespace orvanta
