/*
 * Swaps in or drops the clusters together with the identity of their tree, and emits changed only
 * after the last field is written, so a directly connected listener never sees them half updated.
 */
#include "FinderPanels/MediaSimilarityStore.h"

namespace orvanta {

std::int64_t MediaSimilarityStore::totalReclaimableBytes() const {
    std::int64_t total = 0;
    for (const duvi::MediaSimilarityCluster& cluster : clusters_) total += cluster.potentialReclaimableBytes;
    return total;
}

void MediaSimilarityStore::setClusters(ClusterList clusters, std::uint64_t treeIdentity) {
    clusters_ = std::move(clusters);
    clustersTreeIdentity_ = treeIdentity;
    emit changed();
}

void MediaSimilarityStore::setSearchResult(ClusterList clusters, std::uint64_t treeIdentity, std::string searchedFolder) {
    clusters_ = std::move(clusters);
    clustersTreeIdentity_ = treeIdentity;
    searchedFolder_ = std::move(searchedFolder);
    emit changed();
}

// Settings, progress and the scan generation stay; a running search is superseded through
// raiseScanGeneration.
void MediaSimilarityStore::forgetClustersOfReplacedTree() {
    clusters_.clear();
    clustersTreeIdentity_ = 0;
    searchedFolder_.clear();
    selectedClusterForComparison_.reset();
    emit changed();
}

} // namespace orvanta
