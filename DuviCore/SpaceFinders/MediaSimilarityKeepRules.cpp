// Keep rules of the similar-media finder: which member of a cluster stays,
// which may go, and how a group of matching files becomes a cluster.
#include <algorithm>
#include <cmath>

#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

namespace duvi::MediaSimilarityEngine {

namespace {

// A system location, or in conflict with a protected folder.
bool isProtectedMember(const MediaSimilarityMember& m, const std::optional<PathList>& protectedUserPaths) {
    // Looks at the path alone; the member's own isProtectedSacred flag is a separate test in
    // selectRedundantMembers.
    return SafeFileOperations::isProtectedPath(m.fullPath, protectedUserPaths);
}

// A member with the keys its rule compares, computed once per sort.
struct Keyed {
    // Borrowed from the caller's vector, which must not be changed or destroyed while the keys are
    // in use.
    const MediaSimilarityMember* member;
    std::int64_t pixels;
    std::size_t length;
};

// True when a comes before b under the rule; node ids never tie.
bool before(SimilarityKeepRule rule, const Keyed& a, const Keyed& b) {
    const MediaSimilarityMember& x = *a.member;
    const MediaSimilarityMember& y = *b.member;
    switch (rule) {
    case SimilarityKeepRule::highestResolutionOrBitrate:
        // Pixels come before bytes: 4000 × 3000 has 12,000,000 pixels and beats 1920 × 1080 with
        // 2,073,600, even if its file is smaller.
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (x.physicalSize != y.physicalSize) return x.physicalSize > y.physicalSize;
        if (x.modTime != y.modTime) return x.modTime > y.modTime;
        if (a.length != b.length) return a.length < b.length;
        break;
    case SimilarityKeepRule::newest:
    case SimilarityKeepRule::oldest:
        // Newest and oldest differ only in the direction of this comparison; their tie-breaks are
        // shared.
        if (x.modTime != y.modTime) return rule == SimilarityKeepRule::newest ? x.modTime > y.modTime : x.modTime < y.modTime;
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (a.length != b.length) return a.length < b.length;
        break;
    case SimilarityKeepRule::shortestPath:
        if (a.length != b.length) return a.length < b.length;
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (x.modTime != y.modTime) return x.modTime > y.modTime;
        break;
    }
    // Distinct ids make the order total, so the same members yield the same keeper whatever order
    // they arrive in.
    return x.nodeID < y.nodeID;
}

// NaN needs its own test because it fails both range comparisons and would pass through unchanged.
double clampedScore(double value) {
    if (std::isnan(value) || value < 0) return 0;
    return value > 1 ? 1 : value;
}

// The id depends on the match kind and the member paths, not on the keeper or the rule, so
// choosing another keeper does not change it.
std::string clusterID(MediaMatchKind kind, const std::vector<MediaSimilarityMember>& members) {
    std::vector<std::string> paths;
    paths.reserve(members.size());
    for (const MediaSimilarityMember& m : members) paths.push_back(m.fullPath);
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string& p : paths) keys.push_back(UnicodeText::nfc(p));
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted instead of paths, so the NFC keys decide the order while the original
    // path texts are hashed. Paths with equal keys keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::string joined;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += paths[order[i]];
    }
    // Sixteen hex digits of the digest are kept, giving ids shaped like the kind, a colon and
    // those digits.
    return std::string(rawValue(kind)) + ":" + DuplicateEngine::sha256HexOfText(joined).substr(0, 16);
}

} // namespace

bool pathTextLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    return UnicodeText::nfc(a) < UnicodeText::nfc(b);
}

// Sorts the members by the rule, keeps the first and offers the rest in rule order, leaving out
// those that are protected. The keeper and the redundant members are copies, so the result does
// not depend on the input vector.
std::optional<KeepSelection> selectRedundantMembers(const std::vector<MediaSimilarityMember>& members,
                                                    SimilarityKeepRule rule,
                                                    const std::optional<PathList>& protectedUserPaths) {
    // A lone file has no copy to fall back on, so there is nothing to select.
    if (members.size() < 2) return std::nullopt;
    std::vector<Keyed> order;
    order.reserve(members.size());
    for (const MediaSimilarityMember& m : members) order.push_back(Keyed{&m, m.pixelCount(), UnicodeText::characterCount(m.fullPath)});
    std::sort(order.begin(), order.end(), [rule](const Keyed& a, const Keyed& b) { return before(rule, a, b); });
    KeepSelection selection{*order.front().member, {}};
    for (std::size_t i = 1; i < order.size(); ++i) {
        const MediaSimilarityMember& m = *order[i].member;
        // A protected member can still win as keeper; it is only barred from the redundant list.
        // With a keeper and two others, one of them protected, just one is offered. A second entry
        // with the keeper's node id is skipped too, since it names the same node.
        if (m.nodeID == selection.keeper.nodeID || m.isProtectedSacred || isProtectedMember(m, protectedUserPaths)) continue;
        selection.redundant.push_back(m);
    }
    return selection;
}

// Chooses afresh from the members; the keeper already stored in the cluster has no influence.
std::optional<KeepSelection> selectRedundantMembers(const MediaSimilarityCluster& cluster, SimilarityKeepRule rule,
                                                    const std::optional<PathList>& protectedUserPaths) {
    return selectRedundantMembers(cluster.members, rule, protectedUserPaths);
}

namespace {

// Adds in unsigned arithmetic because signed overflow would be undefined. Negative sizes still
// subtract correctly through the wrap-around.
std::int64_t reclaimableSum(const std::vector<MediaSimilarityMember>& members) {
    std::uint64_t sum = 0;
    for (const MediaSimilarityMember& m : members) sum += static_cast<std::uint64_t>(m.reclaimableSize);
    return static_cast<std::int64_t>(sum);
}

} // namespace

// Picks the keeper, orders the others by normalized path behind it, scores each against it and
// totals what the redundant members would free. Protected members remain in the cluster but add
// nothing to that total.
std::optional<MediaSimilarityCluster> buildCluster(
    const std::vector<MediaSimilarityMember>& members, MediaMatchKind matchKind, MediaSimilarityCategory category,
    SimilarityKeepRule rule, const std::optional<PathList>& protectedUserPaths,
    const std::function<double(const MediaSimilarityMember&, const MediaSimilarityMember&)>& pairwiseScoreLookup) {
    const auto selection = selectRedundantMembers(members, rule, protectedUserPaths);
    if (!selection) return std::nullopt;
    const MediaSimilarityMember& keeper = selection->keeper;

    // Each path is normalized once here rather than in every comparison of the sort.
    std::vector<std::pair<std::string, const MediaSimilarityMember*>> others;
    for (const MediaSimilarityMember& m : members) {
        if (m.nodeID != keeper.nodeID) others.emplace_back(UnicodeText::nfc(m.fullPath), &m);
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MediaSimilarityMember> ordered;
    ordered.reserve(others.size() + 1);
    ordered.push_back(keeper);
    for (const auto& [key, m] : others) ordered.push_back(*m);

    double sum = 0;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        MediaSimilarityMember& m = ordered[i];
        // An exact group scores 1 without consulting the lookup. For the other kinds, a missing
        // lookup also counts as 1.
        if (m.nodeID == keeper.nodeID || matchKind == MediaMatchKind::exact) {
            m.similarityToKeeper = 1;
        } else {
            m.similarityToKeeper = clampedScore(pairwiseScoreLookup ? pairwiseScoreLookup(keeper, m) : 1.0);
        }
        // Index 0 is the keeper, whose fixed 1 would inflate the average: others at 0.9 and 0.8
        // give 0.85, not 0.9.
        if (i > 0) {
            sum += m.similarityToKeeper;
            ++count;
        }
    }
    return MediaSimilarityCluster(clusterID(matchKind, members), matchKind, category, count == 0 ? 1.0 : sum / count,
                                  keeper.nodeID, reclaimableSum(selection->redundant), std::move(ordered));
}

// Redoes the choice of keeper without reading any media. The cluster id and similarity scores are
// carried over, while the keeper, the order and the reclaimable total are renewed.
std::vector<MediaSimilarityCluster> reapplyingKeepRule(SimilarityKeepRule rule,
                                                       const std::vector<MediaSimilarityCluster>& clusters,
                                                       const std::optional<PathList>& protectedUserPaths) {
    std::vector<MediaSimilarityCluster> out;
    out.reserve(clusters.size());
    for (const MediaSimilarityCluster& cluster : clusters) {
        std::vector<MediaSimilarityMember> members = cluster.members;
        // The flags must be renewed before selecting, because selectRedundantMembers honours them
        // and an outdated one would keep a member off the redundant list.
        for (MediaSimilarityMember& m : members) m.isProtectedSacred = isProtectedMember(m, protectedUserPaths);
        const auto selection = selectRedundantMembers(members, rule, protectedUserPaths);
        // Clusters with fewer than two members are dropped, so the result can be shorter than the
        // input.
        if (!selection) continue;
        std::vector<MediaSimilarityMember> ordered;
        ordered.reserve(members.size());
        ordered.push_back(selection->keeper);
        for (const MediaSimilarityMember& m : members) {
            if (m.nodeID != selection->keeper.nodeID) ordered.push_back(m);
        }
        out.emplace_back(cluster.id, cluster.matchKind, cluster.mediaCategory, cluster.similarityScore,
                         selection->keeper.nodeID, reclaimableSum(selection->redundant), std::move(ordered));
    }
    return out;
}

// Lists the keeper first and then the others in cluster order, leaving out members whose stamp is
// unknown. The result may therefore be empty or lack the keeper.
std::shared_ptr<const std::vector<PremiseCopy>> premiseGroup(const MediaSimilarityCluster& cluster) {
    auto group = std::make_shared<std::vector<PremiseCopy>>();
    const std::optional<MediaSimilarityMember> keeper = cluster.keeper();
    const auto add = [&](const MediaSimilarityMember& m) {
        if (m.stamp.isKnown()) group->push_back(PremiseCopy{m.fullPath, m.stamp});
    };
    if (keeper) add(*keeper);
    for (const MediaSimilarityMember& m : cluster.members) {
        // The keeper was added above, so it is passed over here to avoid listing it twice.
        if (!keeper || m.nodeID != keeper->nodeID) add(m);
    }
    return group;
}

// A member without a known stamp gets no premise, as there would be no recorded state to tie it
// to. Callers handling several members can build the group once and pass it to each call; a null
// group is built here.
std::optional<FindingPremise> removalPremise(const MediaSimilarityCluster& cluster, const MediaSimilarityMember& member,
                                             std::shared_ptr<const std::vector<PremiseCopy>> group) {
    if (!member.stamp.isKnown()) return std::nullopt;
    if (!group) group = premiseGroup(cluster);
    return FindingPremise::redundantCopy(member.stamp, std::move(group), false);
}

} // namespace duvi::MediaSimilarityEngine
