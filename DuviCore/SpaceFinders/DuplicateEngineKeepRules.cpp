// Keep rules (which copy of a duplicate group stays) and the de-duplication
// that lets the kernel share the kept copy's blocks with the others.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string.h>

#include "Platform/UnicodeText.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "native/orv_native.h"

namespace duvi::DuplicateEngine {

namespace {

constexpr const char* protectedPathReason = "Protected path";

// A system path, a path in or around a protected folder, or any path while
// the protected folders cannot be read (protection fails closed).
bool isProtected(const std::string& path, const ProtectedPathsStore& store) {
    return SafeFileOperations::isProtectedSystemPath(path) || store.failClosedMessage().has_value() ||
           store.protectedPathConflict(path).has_value();
}

// A download, desktop or temporary folder anywhere in the path (a whole
// folder name, in any letter case).
bool isVolatileDownloadOrTemp(std::string_view path) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"/downloads/", "/desktop/", "/tmp/", "/temp/"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string errorText(int error) {
    if (const char* text = ::strerrordesc_np(error)) return text;
    return std::strerror(error);
}

std::int64_t seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

std::uint64_t liveCloneID(const std::string& path) {
    std::uint64_t id = 0;
    std::uint32_t references = 0;
    if (orv_clone_id(path.c_str(), &id, &references) != 0) return 0;
    return id;
}

std::string_view title(DuplicateKeepRule rule) {
    switch (rule) {
    case DuplicateKeepRule::keepNewest: return "Keep Newest Modified";
    case DuplicateKeepRule::keepOldest: return "Keep Oldest (Original)";
    case DuplicateKeepRule::keepShortestPath: return "Keep Shortest Path";
    case DuplicateKeepRule::preferOutsideDownloads: return "Prefer Outside Downloads";
    }
    return {};
}

const std::vector<DuplicateKeepRule>& allKeepRules() {
    static const std::vector<DuplicateKeepRule> rules{DuplicateKeepRule::keepNewest, DuplicateKeepRule::keepOldest,
                                                      DuplicateKeepRule::keepShortestPath,
                                                      DuplicateKeepRule::preferOutsideDownloads};
    return rules;
}

std::optional<DuplicateKeepRule> keepRuleFromTitle(std::string_view text) {
    for (const DuplicateKeepRule rule : allKeepRules()) {
        if (title(rule) == text) return rule;
    }
    return std::nullopt;
}

std::optional<DuplicateKeepSelection> selectRedundantMembers(const DuplicateCluster& cluster, DuplicateKeepRule rule) {
    return selectRedundantMembers(cluster, rule, ProtectedPathsStore::shared());
}

std::optional<DuplicateKeepSelection> selectRedundantMembers(const DuplicateCluster& cluster, DuplicateKeepRule rule,
                                                             const ProtectedPathsStore& protectedStore) {
    if (cluster.members.size() < 2) return std::nullopt;
    struct Keyed {
        const DuplicateFileMember* member;
        std::size_t length;
        bool isVolatile;
    };
    std::vector<Keyed> order;
    order.reserve(cluster.members.size());
    for (const DuplicateFileMember& m : cluster.members) {
        order.push_back(Keyed{&m, UnicodeText::characterCount(m.fullPath),
                              rule == DuplicateKeepRule::preferOutsideDownloads && isVolatileDownloadOrTemp(m.fullPath)});
    }
    std::stable_sort(order.begin(), order.end(), [rule](const Keyed& a, const Keyed& b) {
        const auto ta = a.member->modTime, tb = b.member->modTime;
        switch (rule) {
        case DuplicateKeepRule::keepNewest:
            if (ta != tb) return ta > tb;
            return a.length < b.length;
        case DuplicateKeepRule::keepOldest:
            if (ta != tb) return ta < tb;
            return a.length < b.length;
        case DuplicateKeepRule::preferOutsideDownloads:
            if (a.isVolatile != b.isVolatile) return !a.isVolatile;
            [[fallthrough]];
        case DuplicateKeepRule::keepShortestPath:
            if (a.length != b.length) return a.length < b.length;
            return ta > tb;
        }
        return false;
    });
    DuplicateKeepSelection selection{*order.front().member, {}};
    for (std::size_t i = 1; i < order.size(); ++i) {
        const DuplicateFileMember& m = *order[i].member;
        if (m.nodeID == selection.keeper.nodeID || isProtected(m.fullPath, protectedStore)) continue;
        selection.redundant.push_back(m);
    }
    return selection;
}

namespace {

FileStamp stampOf(const DuplicateCluster& cluster, const DuplicateFileMember& member) {
    if (member.stamp.isKnown()) return member.stamp;
    FileStamp known;
    known.device = member.device;
    known.inode = member.fileID;
    known.size = cluster.fileSize;
    known.modSeconds = seconds(member.modTime);
    return known;
}

} // namespace

std::shared_ptr<const std::vector<PremiseCopy>> premiseGroup(const DuplicateCluster& cluster) {
    auto group = std::make_shared<std::vector<PremiseCopy>>();
    group->reserve(cluster.members.size());
    for (const DuplicateFileMember& m : cluster.members) group->push_back(PremiseCopy{m.fullPath, stampOf(cluster, m)});
    return group;
}

FindingPremise removalPremise(const DuplicateCluster& cluster, const DuplicateFileMember& member,
                              std::shared_ptr<const std::vector<PremiseCopy>> group) {
    if (!group) group = premiseGroup(cluster);
    return FindingPremise::redundantCopy(stampOf(cluster, member), std::move(group), true);
}

std::optional<bool> fileSystemSharesBlocks(const std::string& folder) {
    const int answer = orv_probe_clone_support(folder.c_str());
    if (answer < 0) return std::nullopt;
    return answer == 1;
}

CoWDedupResult deduplicateViaAPFSClone(const DuplicateCluster& cluster, std::optional<NodeID> canonicalNodeID) {
    return deduplicateViaAPFSClone(cluster, canonicalNodeID, ProtectedPathsStore::shared());
}

CoWDedupResult deduplicateViaAPFSClone(const DuplicateCluster& cluster, std::optional<NodeID> canonicalNodeID,
                                       const ProtectedPathsStore& protectedStore) {
    CoWDedupResult result;
    if (cluster.members.empty()) return result;
    const DuplicateFileMember* keeper = &cluster.members.front();
    if (canonicalNodeID) {
        for (const DuplicateFileMember& m : cluster.members) {
            if (m.nodeID == *canonicalNodeID) {
                keeper = &m;
                break;
            }
        }
    }
    if (isProtected(keeper->fullPath, protectedStore)) {
        result.failures.push_back({keeper->fullPath, protectedPathReason});
        return result;
    }
    // The clone id the keeper's extents have now, read once when first needed:
    // a member sharing it already shares the keeper's blocks (from an earlier,
    // partly done run whose record still shows the old ids).
    std::optional<std::uint64_t> keeperLiveID;
    for (const DuplicateFileMember& m : cluster.members) {
        if (m.nodeID == keeper->nodeID) continue;
        if (isProtected(m.fullPath, protectedStore)) {
            result.failures.push_back({m.fullPath, protectedPathReason});
            continue;
        }
        if (keeper->cloneID != 0 && m.cloneID == keeper->cloneID) continue;
        const bool sameDevice = keeper->device == 0 || m.device == 0 || keeper->device == m.device;
        if (keeper->fileID != 0 && m.fileID == keeper->fileID && sameDevice) continue;
        if (!keeperLiveID) keeperLiveID = liveCloneID(keeper->fullPath);
        if (*keeperLiveID != 0 && liveCloneID(m.fullPath) == *keeperLiveID) continue;
        std::uint64_t bytesShared = 0;
        const int error = orv_dedup_clone_replace(keeper->fullPath.c_str(), m.fullPath.c_str(), keeper->fileID,
                                                  seconds(keeper->modTime), m.fileID, seconds(m.modTime), &bytesShared);
        if (error == 0) {
            // Two names of one file (where the record held no ids to tell)
            // share nothing new: only a call that shared blocks counts.
            if (bytesShared == 0) continue;
            ++result.filesCloned;
            result.bytesReclaimed += m.reclaimableSize;
        } else {
            result.failures.push_back({m.fullPath, errorText(error)});
        }
    }
    return result;
}

CoWDedupBatchResult deduplicateAllClustersViaAPFSClone(const std::vector<DuplicateCluster>& clusters,
                                                       DuplicateKeepRule rule) {
    return deduplicateAllClustersViaAPFSClone(clusters, rule, ProtectedPathsStore::shared());
}

CoWDedupBatchResult deduplicateAllClustersViaAPFSClone(const std::vector<DuplicateCluster>& clusters,
                                                       DuplicateKeepRule rule,
                                                       const ProtectedPathsStore& protectedStore) {
    CoWDedupBatchResult batch;
    for (const DuplicateCluster& cluster : clusters) {
        if (cluster.wastedReclaimableBytes <= 0 || cluster.members.empty()) continue;
        const auto selection = selectRedundantMembers(cluster, rule, protectedStore);
        const DuplicateFileMember& keeper = selection ? selection->keeper : cluster.members.front();
        const CoWDedupResult r = deduplicateViaAPFSClone(cluster, keeper.nodeID, protectedStore);
        batch.result.filesCloned += r.filesCloned;
        batch.result.bytesReclaimed += r.bytesReclaimed;
        batch.result.failures.insert(batch.result.failures.end(), r.failures.begin(), r.failures.end());
        if (r.filesCloned == 0) continue;
        CoWDedupBatchResult::ClonedCluster cloned;
        // The record may carry no clone id (the scan reads none on Linux): the
        // keeper's extents, now shared, give the id its clones carry.
        cloned.canonicalCloneID = keeper.cloneID != 0 ? keeper.cloneID : liveCloneID(keeper.fullPath);
        for (const DuplicateFileMember& m : cluster.members) {
            if (m.nodeID == keeper.nodeID) continue;
            const bool failed = std::any_of(r.failures.begin(), r.failures.end(),
                                            [&](const CoWDedupResult::Failure& f) { return f.path == m.fullPath; });
            if (!failed) cloned.clonedNodeIDs.push_back(m.nodeID);
        }
        batch.clonedByCluster[cluster.id] = std::move(cloned);
        if (r.failures.empty()) batch.processedClusterIDs.insert(cluster.id);
    }
    return batch;
}

} // namespace duvi::DuplicateEngine
