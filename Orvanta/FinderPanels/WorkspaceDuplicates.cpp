// The exact-duplicate operations of the workspace model: the search below the
// zoom root, staging the redundant copies, and letting redundant copies share
// the kept copy's blocks (one group, or all groups at once).
//
// The search is a reader of the tree with a generation: a newer search or a
// cancel supersedes the running one, so only the newest run publishes its
// progress, its clusters and the end of `isScanningDuplicates`. The clone
// de-duplications run on the cleanup pool, one at a time; their ledger entry
// and the rewritten cluster list are prepared there, and the GUI thread only
// applies them.
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "Cleanup/CleanupFlowInternal.h"
#include "Shell/WorkspaceViewModelInternal.h"
#include "FinderPanels/ProgressCoalescer.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/StandardPath.h"
#include "ScanEngine/VolumeInfo.h"

namespace orvanta {

using namespace duvi;

namespace {

constexpr const char* networkDuplicateRefusal =
    "Duplicate hashing is disabled by default on network shares to avoid reading remote file contents. Opt in "
    "explicitly before scanning duplicates on a network share.";

/// At least 0.01 MB (also for a non-number), in bytes, fraction dropped; a
/// product beyond the signed 64-bit range is that range's end.
std::int64_t exactMinimumBytes(double minSizeMB) {
    const double megabytes = std::isnan(minSizeMB) ? 0.01 : std::max(minSizeMB, 0.01);
    const double bytes = megabytes * 1'000'000.0;
    if (bytes >= 9'223'372'036'854'775'807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

std::unordered_set<NodeID> memberNodeIDs(const std::vector<DuplicateCluster>& clusters) {
    std::unordered_set<NodeID> ids;
    for (const DuplicateCluster& cluster : clusters) {
        for (const DuplicateFileMember& member : cluster.members) ids.insert(member.nodeID);
    }
    return ids;
}

/// What one group's clones did: the copy kept, the id its blocks carry now,
/// and the members that share them.
struct ClonedGroup {
    NodeID keeper = noNode;
    std::uint64_t cloneID = 0;
    std::vector<NodeID> cloned;
};

} // namespace

/// A finished de-duplication, prepared on the cleanup pool.
struct WorkspaceViewModel::DeduplicationOutcome {
    CoWDedupResult result;
    std::map<std::string, ClonedGroup> clonedGroups;
    /// The tree and the cluster list it started from.
    std::uint64_t treeIdentity = 0;
    std::uint64_t clustersStamp = 0;
    /// The list without the finished groups, the partly cloned ones rewritten,
    /// and the node ids of its members.
    DuplicateClusterList remaining;
    std::shared_ptr<std::unordered_set<NodeID>> remainingIDs;
    std::optional<LedgerEntryList> entries;
    OptionalText ledgerFailure;
    /// The banner when at least one file was cloned, and when none was.
    std::string successText;
    OptionalText nothingClonedText;
};

namespace {

/// The list after a de-duplication: groups in `finished` leave; in the other
/// groups the cloned members and their keeper carry the new clone id, so
/// their waste is counted again and a retry handles only the failed members.
DuplicateClusterList remainingClusters(const DuplicateClusterList& clusters, const std::set<std::string>& finished,
                                       const std::map<std::string, ClonedGroup>& clonedGroups) {
    DuplicateClusterList remaining;
    for (const DuplicateCluster& cluster : clusters) {
        if (finished.count(cluster.id) > 0) continue;
        remaining.push_back(cluster);
        const auto group = clonedGroups.find(cluster.id);
        if (group == clonedGroups.end() || group->second.cloneID == 0) continue;
        for (DuplicateFileMember& member : remaining.back().members) {
            const bool shares = member.nodeID == group->second.keeper ||
                                std::find(group->second.cloned.begin(), group->second.cloned.end(), member.nodeID) !=
                                    group->second.cloned.end();
            if (shares) member.cloneID = group->second.cloneID;
        }
        DuplicateEngine::countWaste(remaining.back());
    }
    return remaining;
}

std::string failureSuffix(const CoWDedupResult& result) {
    if (result.failures.empty()) return "";
    const CoWDedupResult::Failure& first = result.failures.front();
    return " " + duvi::countText(static_cast<std::int64_t>(result.failures.size()), "file", "files") + " failed (" +
           first.path + ": " + first.reason + ").";
}

/// The first member of the first listed group: the copies live on its volume.
const DuplicateFileMember* firstMember(const DuplicateClusterList& clusters) {
    for (const DuplicateCluster& cluster : clusters) {
        if (!cluster.members.empty()) return &cluster.members.front();
    }
    return nullptr;
}

} // namespace

void WorkspaceViewModel::setIsDeduplicatingDuplicates(bool value) {
    publish(isDeduplicatingDuplicates_, value, &WorkspaceViewModel::isDeduplicatingDuplicatesChanged);
}

bool WorkspaceViewModel::isNetworkScanTarget() const {
    return activeScanIsNetworkVolume_ || (activeVolume_ && activeVolume_->isNetworkVolume);
}

// MARK: Clone support

void WorkspaceViewModel::probeDuplicateCloneSupport() {
    const DuplicateFileMember* member = firstMember(duplicateClusters_);
    if (!member) return;
    const auto reasonFor = [](const CloneSupport& support) -> OptionalText {
        if (support.supported) return std::nullopt;
        const std::string type = support.fileSystemType.empty() ? "The file system" : support.fileSystemType;
        return type + " on this volume cannot let files share blocks (it makes no reflinks), so duplicates cannot be "
                      "cloned here. Stage the redundant copies instead.";
    };
    const std::uint32_t device = member->device;
    if (const auto known = cloneSupportByDevice_.find(device); device != 0 && known != cloneSupportByDevice_.end()) {
        setDuplicateCloneUnavailableReason(reasonFor(known->second));
        return;
    }
    setDuplicateCloneUnavailableReason(std::nullopt);
    // A clone of a temporary block in the folder of a listed copy tells; it
    // writes to the disk, so it runs on the pool, once per device.
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    cloneProbeTask_.start(readerPool_, [context, self, device, reasonFor, folder = StandardPath::parentPath(member->fullPath),
                                        probe = services_.duplicateFinder.fileSystemSharesBlocks](std::stop_token stop) {
        const std::optional<bool> shares = probe(folder);
        if (!shares || stop.stop_requested()) return;
        CloneSupport support{*shares, VolumeInfo::fileSystemTypeName(folder)};
        QMetaObject::invokeMethod(
            context,
            [self, stop, device, reasonFor, support = std::move(support)] {
                if (!self || stop.stop_requested()) return;
                if (device != 0) self->cloneSupportByDevice_[device] = support;
                // The answer is for the listed copies only while they are still on that device.
                const DuplicateFileMember* listed = firstMember(self->duplicateClusters_);
                if (listed && listed->device == device) self->setDuplicateCloneUnavailableReason(reasonFor(support));
            },
            Qt::QueuedConnection);
    });
}

// MARK: Search

void WorkspaceViewModel::runDuplicateScan(double minSizeMB) {
    if (!arena_) return;
    if (isNetworkScanTarget() && !allowNetworkDuplicateScan_) {
        postProblemBanner(networkDuplicateRefusal);
        return;
    }
    const std::uint64_t generation = ++duplicateScanGeneration_;
    setIsScanningDuplicates(true);
    setDuplicateProgress(DuplicateScanProgress{"Grouping by size", 0, 0});
    const NodeID under = zoomedRootNodeID_;
    const std::int64_t minimum = exactMinimumBytes(minSizeMB);

    QPointer<WorkspaceViewModel> self(this);
    WorkspaceViewModel* context = this;
    auto relay = ProgressCoalescer<DuplicateScanProgress>::make(this, [self, generation](DuplicateScanProgress report) {
        if (self && self->duplicateScanGeneration_ == generation) self->setDuplicateProgress(std::move(report));
    });
    duplicateTask_.start(readerPool_, [context, self, generation, relay, under, minimum, tree = arena_,
                                       find = services_.duplicateFinder.findDuplicates](std::stop_token stop) mutable {
        auto clusters = std::make_shared<DuplicateClusterList>(
            find(*tree, under, minimum, [relay](const DuplicateScanProgress& report) { relay->offer(report); }, stop));
        const bool cancelled = stop.stop_requested();
        auto ids = std::make_shared<std::unordered_set<NodeID>>();
        if (!cancelled) *ids = memberNodeIDs(*clusters);
        const std::uint64_t identity = tree->identity();
        std::string searched = searchedFolderPath(*tree, under);
        // The run lets the tree go here, so a replaced tree is never freed on the GUI thread.
        tree.reset();
        QMetaObject::invokeMethod(
            context,
            [self, generation, relay, cancelled, identity, clusters, ids, searched = std::move(searched)]() mutable {
                if (!self || self->duplicateScanGeneration_ != generation) return;
                relay->flush();
                if (!cancelled && self->arena_ && self->arena_->identity() == identity) {
                    self->setDuplicateSearchedPath(std::move(searched));
                    self->setDuplicateClusters(std::move(*clusters));
                    self->probeDuplicateCloneSupport();
                    ++self->duplicateClustersStamp_;
                    self->arena_->setDuplicateNodeIDs(std::move(*ids));
                    self->setIsScanningDuplicates(false);
                    self->recomputeSafeReclaimSummary();
                    return;
                }
                self->setIsScanningDuplicates(false);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::enableNetworkDuplicateScanAndRun(double minSizeMB) {
    setAllowNetworkDuplicateScan(true);
    runDuplicateScan(minSizeMB);
}

void WorkspaceViewModel::cancelDuplicateScan() {
    ++duplicateScanGeneration_;
    duplicateTask_.cancel();
    setIsScanningDuplicates(false);
}

// MARK: Staging

void WorkspaceViewModel::stageAllRedundantDuplicates() {
    NodeIDList redundant;
    CleanupBasket::PremiseMap premises;
    for (const DuplicateCluster& cluster : duplicateClusters_) {
        if (cluster.wastedReclaimableBytes < 1) continue;
        const auto selection = DuplicateEngine::selectRedundantMembers(cluster, duplicateKeepRule_, protectedPathsStore());
        if (!selection) continue;
        const auto group = DuplicateEngine::premiseGroup(cluster);
        for (const DuplicateFileMember& member : selection->redundant) {
            redundant.push_back(member.nodeID);
            premises[member.nodeID] = DuplicateEngine::removalPremise(cluster, member, group);
        }
    }
    if (redundant.empty()) return;
    stageManyInBasket(redundant, premises);
    setShowCleanupBasketSheet(true);
    refreshBasketPreflight();
}

// MARK: Clone de-duplication

void WorkspaceViewModel::deduplicateAllDuplicateClusters() {
    if (!arena_ || duplicateClusters_.empty() || isDeduplicatingDuplicates_) return;
    setIsDeduplicatingDuplicates(true);
    auto outcome = std::make_shared<DeduplicationOutcome>();
    outcome->treeIdentity = arena_->identity();
    outcome->clustersStamp = duplicateClustersStamp_;
    runCleanupWork(
        [outcome, clusters = duplicateClusters_, rule = duplicateKeepRule_, store = services_.protectedPaths,
         engines = services_.duplicateFinder, ledger = ledgerStore_.get(), clock = services_.clock] {
            CoWDedupBatchResult batch = engines.deduplicateAllClusters(clusters, rule, *store);
            outcome->result = std::move(batch.result);
            const CoWDedupResult& result = outcome->result;
            if (result.filesCloned < 1) {
                outcome->nothingClonedText = result.failures.empty()
                                                 ? std::string("All duplicate groups are already APFS cloned.")
                                                 : "Batch CoW dedup failed: " + result.failures.front().reason;
                return outcome;
            }
            for (const DuplicateCluster& cluster : clusters) {
                const auto cloned = batch.clonedByCluster.find(cluster.id);
                if (cloned == batch.clonedByCluster.end()) continue;
                const auto selection = DuplicateEngine::selectRedundantMembers(cluster, rule, *store);
                ClonedGroup& group = outcome->clonedGroups[cluster.id];
                group.keeper = selection ? selection->keeper.nodeID : cluster.members.front().nodeID;
                group.cloneID = cloned->second.canonicalCloneID;
                group.cloned = cloned->second.clonedNodeIDs;
            }
            outcome->remaining = remainingClusters(clusters, batch.processedClusterIDs, outcome->clonedGroups);
            outcome->remainingIDs = std::make_shared<std::unordered_set<NodeID>>(memberNodeIDs(outcome->remaining));
            TextList digests;
            for (const auto& [id, group] : outcome->clonedGroups) digests.push_back(id);
            const OperationLedgerEntry entry(
                LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                SafeOperationKind::duplicateCoWDedup,
                "Batch APFS CoW cloned " + duvi::countText(result.filesCloned, "duplicate", "duplicates") + " across " +
                    duvi::countText(static_cast<std::int64_t>(digests.size()), "group", "groups"),
                result.filesCloned, result.bytesReclaimed, digests, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            outcome->entries = cleanup::record(*ledger, entry, outcome->ledgerFailure);
            outcome->successText = "Batch APFS CoW cloned " + duvi::countText(result.filesCloned, "file", "files") +
                                   ", reclaiming " + ByteFormat::string(result.bytesReclaimed) + "." + failureSuffix(result);
            return outcome;
        },
        [this](std::shared_ptr<DeduplicationOutcome> outcome) { applyDeduplication(*outcome); });
}

void WorkspaceViewModel::deduplicateClusterWithAPFSClone(const DuplicateCluster& requested) {
    if (!arena_ || isDeduplicatingDuplicates_) return;
    // The listed group is the one of the current tree; a group shown for an
    // earlier tree names nodes of that tree only.
    const auto listed = std::find_if(duplicateClusters_.begin(), duplicateClusters_.end(),
                                     [&](const DuplicateCluster& cluster) { return cluster.id == requested.id; });
    if (listed == duplicateClusters_.end()) {
        postProblemBanner("This duplicate group is no longer part of the current scan. Scan for duplicates again.");
        return;
    }
    const DuplicateCluster cluster = *listed;
    setIsDeduplicatingDuplicates(true);
    auto outcome = std::make_shared<DeduplicationOutcome>();
    outcome->treeIdentity = arena_->identity();
    outcome->clustersStamp = duplicateClustersStamp_;
    runCleanupWork(
        [outcome, cluster, clusters = duplicateClusters_, store = services_.protectedPaths,
         engines = services_.duplicateFinder, ledger = ledgerStore_.get(), clock = services_.clock] {
            outcome->result = engines.deduplicateCluster(cluster, std::nullopt, *store);
            const CoWDedupResult& result = outcome->result;
            if (result.filesCloned < 1) {
                if (!result.failures.empty()) {
                    outcome->nothingClonedText = "Clone dedup failed for " + result.failures.front().path + ": " +
                                                 result.failures.front().reason;
                }
                return outcome;
            }
            std::set<std::string> failed;
            for (const CoWDedupResult::Failure& failure : result.failures) failed.insert(failure.path);
            ClonedGroup& group = outcome->clonedGroups[cluster.id];
            TextList affected;
            if (!cluster.members.empty()) {
                group.keeper = cluster.members.front().nodeID;
                // The record's id may be none (Linux scans read none): the
                // keeper's extents, shared now, carry the id its clones have.
                group.cloneID = engines.readCloneID(cluster.members.front().fullPath);
                for (std::size_t i = 1; i < cluster.members.size(); ++i) {
                    const DuplicateFileMember& member = cluster.members[i];
                    affected.push_back(member.fullPath);
                    if (failed.count(member.fullPath) == 0) group.cloned.push_back(member.nodeID);
                }
            }
            std::set<std::string> finished;
            if (result.failures.empty()) finished.insert(cluster.id);
            outcome->remaining = remainingClusters(clusters, finished, outcome->clonedGroups);
            outcome->remainingIDs = std::make_shared<std::unordered_set<NodeID>>(memberNodeIDs(outcome->remaining));
            const std::string count = duvi::countText(result.filesCloned, "duplicate", "duplicates");
            const OperationLedgerEntry entry(LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                                             SafeOperationKind::duplicateCoWDedup, "APFS CoW cloned " + count,
                                             result.filesCloned, result.bytesReclaimed, affected, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt);
            outcome->entries = cleanup::record(*ledger, entry, outcome->ledgerFailure);
            outcome->successText = "APFS CoW cloned " + count + ", reclaiming " +
                                   ByteFormat::string(result.bytesReclaimed) + " with zero broken paths.";
            return outcome;
        },
        [this](std::shared_ptr<DeduplicationOutcome> outcome) { applyDeduplication(*outcome); });
}

void WorkspaceViewModel::applyDeduplication(DeduplicationOutcome& outcome) {
    setIsDeduplicatingDuplicates(false);
    if (outcome.result.filesCloned < 1) {
        if (outcome.nothingClonedText) postProblemBanner(*outcome.nothingClonedText);
        return;
    }
    // The clones exist on disk whatever happened meanwhile: the ledger and
    // the banner always say so. The marks and the list need the tree (and
    // the list) the run started from.
    if (outcome.entries) setLedgerEntries(*outcome.entries);
    if (arena_ && arena_->identity() == outcome.treeIdentity) {
        TextList cloned;
        for (const auto& [id, group] : outcome.clonedGroups) {
            for (const NodeID node : group.cloned) {
                cloned.push_back(arena_->fullPath(node));
                arena_->markNodeDeduplicatedClone(node, group.cloneID);
            }
        }
        noteChangedDuringScan(cloned);
        if (duplicateClustersStamp_ == outcome.clustersStamp) {
            setDuplicateClusters(std::move(outcome.remaining));
            ++duplicateClustersStamp_;
            arena_->setDuplicateNodeIDs(std::move(*outcome.remainingIDs));
        }
        setArenaRevision(arenaRevision_ + 1);
        updateReconciliation();
        refreshKindStats();
        recomputeFilteredView();
        recomputeSafeReclaimSummary();
    }
    // The failed files are part of the outcome's own line.
    BannerLine line = outcomeLine(outcome.successText, std::nullopt, outcome.ledgerFailure);
    line.isProblem = line.isProblem || !outcome.result.failures.empty();
    postBanner(line);
}

} // namespace orvanta
