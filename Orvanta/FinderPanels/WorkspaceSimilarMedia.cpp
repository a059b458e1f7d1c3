// The similar-media operations of the workspace model: the search below the
// zoom root, re-ranking under another keep rule, and reclaiming the redundant
// members through the basket or the Trash.
//
// The store's generation decides which search publishes: a newer search or a
// cancel supersedes the running one. The clusters carry the tree they were
// found in; installing a new tree clears them, and a clean-up acts only on a
// cluster the store still lists for the current tree.
#include <algorithm>
#include <cmath>
#include <limits>

#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/ProgressCoalescer.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

// Size floor, threshold and keep rule are fixed on the GUI thread, the search runs on the reader
// pool, and its result is queued back to the store, which keeps the clusters together with the
// identity of their tree. Two checks guard that hand-over: the scan generation drops superseded
// runs, and the tree identity drops clusters whose node ids belong to another tree. Clean-up picks
// the redundant members under the current keep rule and protected paths, and pairs their ids with
// premises built from the live tree. Ids and premises then go together to the basket or the Trash.
constexpr const char* networkSimilarityRefusal =
    "Media similarity scanning reads photo/video frames and is disabled by default on network shares. Opt in "
    "explicitly before scanning a network share.";

/// KiB in bytes, fraction dropped; negative sizes and non-numbers are 0, a
/// product beyond the signed 64-bit range is that range's end.
std::int64_t similarMinimumBytes(double minSizeKB) {
    // A NaN compares false with everything, so without its own test it would pass both range
    // checks and reach the integer cast, which is undefined for it.
    if (std::isnan(minSizeKB) || minSizeKB <= 0) return 0;
    const double bytes = minSizeKB * 1024.0;
    // The literal rounds to 2^63 as a double, the first value the cast cannot hold, hence >= and
    // not >. Ordinary sizes go on to the cast: 1.5 gives 1536, and 0.3 gives 307.2, cut to 307.
    if (bytes >= 9'223'372'036'854'775'807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

double clampedThreshold(double threshold) {
    // std::clamp would hand a NaN back unchanged, so it becomes 0 first. Other values are pulled
    // to the nearer end: 1.7 gives 1, -0.2 gives 0.
    if (std::isnan(threshold)) return 0;
    return std::clamp(threshold, 0.0, 1.0);
}

} // namespace

MediaSimilarityStore& WorkspaceViewModel::similarityStore() {
    if (similarityStore_ == nullptr) similarityStore_ = new MediaSimilarityStore(this);
    return *similarityStore_;
}

void WorkspaceViewModel::runSimilarityScan(double minSizeKB) {
    if (!arena_) return;
    MediaSimilarityStore& store = similarityStore();
    const bool network = isNetworkScanTarget();
    // Either opt-in is enough, the store's own or the one given for duplicates. A refusal returns
    // before the generation is raised, so a search already running goes on undisturbed.
    if (network && !store.allowNetworkScan() && !allowNetworkDuplicateScan_) {
        postProblemBanner(networkSimilarityRefusal);
        return;
    }
    store.scanTask().cancel();
    // Cancelling only asks the old run to stop; its reports or its result may already be queued.
    // Raising the generation makes those fail the comparison when they arrive.
    const std::uint64_t generation = store.raiseScanGeneration();
    store.setIsScanning(true);
    store.setProgress(MediaSimilarityScanProgress{"Preparing media candidates", 0, 0});

    const MediaSimilarityOptions options(similarMinimumBytes(minSizeKB), clampedThreshold(store.similarityThreshold()),
                                         true, store.includeExactMatches(), network, store.keepRule());

    QPointer<MediaSimilarityStore> weakStore(&store);
    QPointer<WorkspaceViewModel> self(this);
    QObject* context = &store;
    auto relay = ProgressCoalescer<MediaSimilarityScanProgress>::make(
        context, [weakStore, generation](MediaSimilarityScanProgress report) {
            if (weakStore && weakStore->scanGeneration() == generation) weakStore->setProgress(std::move(report));
        });
    // The worker gets its own tree handle and copies of the zoom root and protected paths, so it
    // does not read model fields that the GUI thread may change meanwhile. The lambda is mutable
    // because it empties its tree handle before it ends.
    store.scanTask().start(readerPool_, [context, weakStore, self, generation, relay, options, tree = arena_,
                                         under = zoomedRootNodeID_, sacred = std::optional<TextList>(protectedUserPaths_),
                                         find = services_.duplicateFinder.findSimilarMedia](std::stop_token stop) mutable {
        auto clusters = std::make_shared<MediaSimilarityStore::ClusterList>(find(
            *tree, under, options, sacred,
            [relay](const MediaSimilarityScanProgress& report) { relay->offer(report); }, stop));
        // Read after the search returns, so a stop that came while it ran also keeps its clusters
        // from being published.
        const bool cancelled = stop.stop_requested();
        const std::uint64_t identity = tree->identity();
        std::string searched = searchedFolderPath(*tree, under);
        // The run lets the tree go here, so a replaced tree is never freed on the GUI thread.
        tree.reset();
        QMetaObject::invokeMethod(
            context,
            [weakStore, self, generation, relay, cancelled, identity, clusters, searched = std::move(searched)]() mutable {
                // A superseded run leaves without touching the scanning flag, which by now belongs
                // to a newer search or was cleared by the cancel.
                if (!weakStore || weakStore->scanGeneration() != generation) return;
                relay->flush();
                // Node ids only have meaning in the tree that was searched. If the tree was
                // replaced meanwhile, the clusters are dropped, but the scanning state below still
                // ends.
                if (!cancelled && self && self->arena_ && self->arena_->identity() == identity) {
                    weakStore->setSearchResult(std::move(*clusters), identity, std::move(searched));
                }
                weakStore->setIsScanning(false);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::enableNetworkSimilarityScanAndRun(double minSizeKB) {
    similarityStore().setAllowNetworkScan(true);
    runSimilarityScan(minSizeKB);
}

// The raised generation makes the cancelled run's completion return early, so the scanning flag
// has to be cleared here. Clusters of an earlier search stay listed.
void WorkspaceViewModel::cancelSimilarityScan() {
    MediaSimilarityStore& store = similarityStore();
    store.raiseScanGeneration();
    store.scanTask().cancel();
    store.setIsScanning(false);
}

void WorkspaceViewModel::applySimilarityKeepRule(SimilarityKeepRule rule) {
    MediaSimilarityStore& store = similarityStore();
    store.setKeepRule(rule);
    // Only the ranking is redone, on the clusters already found; their node ids stay those of the
    // same tree, so its identity is passed on unchanged.
    store.setClusters(MediaSimilarityEngine::reapplyingKeepRule(rule, store.clusters(), protectedUserPaths_),
                      store.clustersTreeIdentity());
    // The comparison holds a cluster of its own, which would still show the old ranking. It is
    // replaced by the re-ranked cluster with the same id; without a match it stays as it is.
    if (const auto& selected = store.selectedClusterForComparison()) {
        const auto& clusters = store.clusters();
        const auto match = std::find_if(clusters.begin(), clusters.end(),
                                        [&](const MediaSimilarityCluster& cluster) { return cluster.id == selected->id; });
        if (match != clusters.end()) store.setSelectedClusterForComparison(*match);
    }
}

// Members that are gone, removed or directories get no premise, nor do those the engine returns
// none for. The map can therefore be smaller than the member list, and callers must look ids up
// rather than assume an entry.
CleanupBasket::PremiseMap WorkspaceViewModel::similarMediaPremises(const MediaSimilarityCluster& cluster,
                                                                 const std::vector<MediaSimilarityMember>& members) const {
    CleanupBasket::PremiseMap premises;
    if (!arena_) return premises;
    const auto liveFile = [&](NodeID id) {
        // The order matters: contains() has to pass before node() is asked for that id.
        return arena_->contains(id) && !arena_->node(id).isRemoved && !arena_->node(id).isDirectory();
    };
    // A member the search read carries its stamp; any other is known by
    // what its node holds.
    const auto known = [&](MediaSimilarityMember m) {
        if (m.stamp.isKnown() || !liveFile(m.nodeID)) return m;
        const FileNode& n = arena_->node(m.nodeID);
        m.stamp.device = arena_->fileDevice(m.nodeID);
        m.stamp.inode = n.fileID;
        m.stamp.size = n.logicalSize;
        m.stamp.modSeconds = n.modTime;
        return m;
    };
    // The stamps are filled in on a copy before the group is built, so the group and each member's
    // premise rest on the same data.
    MediaSimilarityCluster stamped = cluster;
    for (MediaSimilarityMember& m : stamped.members) m = known(m);
    const auto group = MediaSimilarityEngine::premiseGroup(stamped);
    for (const MediaSimilarityMember& member : members) {
        if (!liveFile(member.nodeID)) continue;
        if (auto premise = MediaSimilarityEngine::removalPremise(stamped, known(member), group)) {
            premises[member.nodeID] = std::move(*premise);
        }
    }
    return premises;
}

std::optional<FindingPremise> WorkspaceViewModel::similarMediaPremise(const MediaSimilarityCluster& cluster,
                                                                     const MediaSimilarityMember& member) const {
    // The whole cluster is passed along with the single member, so the premise comes out as it
    // would in a bulk clean-up.
    const CleanupBasket::PremiseMap premises = similarMediaPremises(cluster, {member});
    const auto found = premises.find(member.nodeID);
    if (found == premises.end()) return std::nullopt;
    return found->second;
}

// Returns nothing when the cluster is not listed for the current tree, which also posts a banner,
// or when the engine makes no selection, which is silent. The list itself may be empty, so callers
// test for both. Premises are added to the caller's map.
std::optional<NodeIDList> WorkspaceViewModel::redundantSimilarMembers(const MediaSimilarityCluster& cluster,
                                                                      CleanupBasket::PremiseMap& premises) {
    MediaSimilarityStore& store = similarityStore();
    const auto& clusters = store.clusters();
    const bool listed = arena_ && store.clustersTreeIdentity() == arena_->identity() &&
                        std::any_of(clusters.begin(), clusters.end(),
                                    [&](const MediaSimilarityCluster& other) { return other.id == cluster.id; });
    if (!listed) {
        postProblemBanner(similarMediaOfEarlierScanMessage);
        return std::nullopt;
    }
    const auto selection = MediaSimilarityEngine::selectRedundantMembers(cluster, store.keepRule(), protectedUserPaths_);
    if (!selection) return std::nullopt;
    NodeIDList ids;
    for (const MediaSimilarityMember& member : selection->redundant) ids.push_back(member.nodeID);
    premises.merge(similarMediaPremises(cluster, selection->redundant));
    return ids;
}

void WorkspaceViewModel::stageRedundantSimilarMedia(const MediaSimilarityCluster& cluster) {
    CleanupBasket::PremiseMap premises;
    const std::optional<NodeIDList> ids = redundantSimilarMembers(cluster, premises);
    if (!ids || ids->empty()) return;
    stageManyInBasket(*ids, premises);
    setShowCleanupBasketSheet(true);
    refreshBasketPreflight();
}

void WorkspaceViewModel::stageAllRedundantSimilarMedia() {
    MediaSimilarityStore& store = similarityStore();
    // The clusters share one tree identity, so a single test covers the whole list.
    if (!arena_ || store.clustersTreeIdentity() != arena_->identity()) return;
    NodeIDList ids;
    CleanupBasket::PremiseMap premises;
    for (const MediaSimilarityCluster& cluster : store.clusters()) {
        // Clusters with nothing to reclaim are skipped; the rest are gathered first and staged in
        // one call, so the sheet opens and the preflight runs once.
        if (cluster.potentialReclaimableBytes <= 0) continue;
        const auto selection = MediaSimilarityEngine::selectRedundantMembers(cluster, store.keepRule(), protectedUserPaths_);
        if (!selection) continue;
        for (const MediaSimilarityMember& member : selection->redundant) ids.push_back(member.nodeID);
        premises.merge(similarMediaPremises(cluster, selection->redundant));
    }
    if (ids.empty()) return;
    stageManyInBasket(ids, premises);
    setShowCleanupBasketSheet(true);
    refreshBasketPreflight();
}

// Uses the same listing check and selection as staging, but hands the ids and premises straight to
// the Trash move without filling the basket.
void WorkspaceViewModel::trashRedundantSimilarMedia(const MediaSimilarityCluster& cluster) {
    CleanupBasket::PremiseMap premises;
    const std::optional<NodeIDList> ids = redundantSimilarMembers(cluster, premises);
    if (!ids || ids->empty()) return;
    moveNodesToTrash(*ids, premises);
}

} // namespace orvanta
