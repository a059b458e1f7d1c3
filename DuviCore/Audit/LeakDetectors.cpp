// Cold giants and the safe-reclaim summary.
#include "Audit/LeakDetectors.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "SafeOps/TrashFolders.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi::LeakDetectors {

namespace {

constexpr std::size_t cancellationPollInterval = 4096;

std::int32_t nowClamped() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, INT32_MIN, INT32_MAX));
}

/// The paths of the findings, sorted, to ask whether a cold giant is, contains
/// or lies inside one of their items without comparing it with each of them.
class FindingPathIndex {
public:
    explicit FindingPathIndex(const std::vector<HygieneFinding>& findings) {
        paths_.reserve(findings.size());
        for (const HygieneFinding& f : findings) paths_.emplace_back(f.fullPath);
        std::sort(paths_.begin(), paths_.end());
    }

    bool overlaps(std::string_view giantPath) const {
        // The giant holds a finding: the first path at or after "<giant>/" starts so.
        // (Paths such as "<giant>-x" sort between the giant and those below it.)
        const std::string below = std::string(giantPath) + '/';
        if (std::binary_search(paths_.begin(), paths_.end(), giantPath)) return true;
        const auto next = std::lower_bound(paths_.begin(), paths_.end(), std::string_view(below));
        if (next != paths_.end() && next->starts_with(below)) return true;
        // A finding holds the giant: one of the giant's folders is a finding.
        for (std::size_t slash = giantPath.find('/'); slash != std::string_view::npos; slash = giantPath.find('/', slash + 1)) {
            if (std::binary_search(paths_.begin(), paths_.end(), giantPath.substr(0, slash))) return true;
        }
        return false;
    }

private:
    std::vector<std::string_view> paths_;
};

} // namespace

std::vector<ColdGiantItem> findColdGiants(const FileTreeArena& arena, NodeID under, std::int64_t minSizeBytes,
                                          double minAgeDays, std::size_t limit, std::stop_token cancel) {
    const std::int32_t now = nowClamped();
    // What lies in a Trash is already on its way out.
    const TrashFolders trash;
    std::vector<ColdGiantItem> items;
    const bool finished = arena.withReadLock([&] {
        const auto& nodes = arena.nodes();
        if (trash.contains(arena, under)) return true;
        std::vector<NodeID> stack{under};
        std::size_t taken = 0;
        while (!stack.empty()) {
            const NodeID id = stack.back();
            stack.pop_back();
            if (++taken % cancellationPollInterval == 0 && cancel.stop_requested()) return false;
            if (id >= nodes.size() || nodes[id].isRemoved) continue;
            const FileNode& n = nodes[id];
            if (id != under && trash.isTrashFolder(arena, id)) continue;
            if ((n.isDirectory() && !n.isPackage()) || id == under) {
                // The walk's own root is entered even when it is a package; a
                // file as the root has nothing to walk.
                if (!n.isDirectory()) continue;
                for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
                    if (!nodes[c].isRemoved) stack.push_back(c);
                }
                continue;
            }
            const bool deduped = n.flags.contains(NodeFlags::isDedupedHardlink);
            const std::int64_t size = deduped ? 0 : n.physicalSize;
            if (size < minSizeBytes) continue;
            const double days = n.daysSinceActivity(now);
            if (days < minAgeDays) continue;
            items.push_back(ColdGiantItem{id, std::string(arena.rawName(id)), arena.fullPath(id), n.isDirectory(), size,
                                          std::max<std::int64_t>(0, n.reclaimableSize), days, n.stalenessScore(now)});
        }
        return true;
    });
    if (!finished) return {};
    std::stable_sort(items.begin(), items.end(),
                     [](const ColdGiantItem& a, const ColdGiantItem& b) { return a.stalenessScore > b.stalenessScore; });
    if (items.size() > limit) items.resize(limit);
    return items;
}

SafeReclaimSummary computeSafeReclaimSummary(const std::vector<HygieneFinding>& hygieneFindings,
                                             std::int64_t duplicateWasteBytes, std::int64_t duplicateGroupCount,
                                             std::int64_t hydratedCloudBytes, std::int64_t hydratedCloudCount,
                                             const std::vector<ColdGiantItem>& coldGiantItems, std::int64_t trashBytes,
                                             std::int64_t trashItemCount, std::int64_t trashLinkedOutsideBytes) {
    // Byte sums wrap around like the total does instead of overflowing.
    const auto addBytes = [](std::int64_t& sum, std::int64_t bytes) {
        sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) + static_cast<std::uint64_t>(bytes));
    };
    SafeReclaimSummary s;
    const auto safeCache = [&](const HygieneFinding& f) {
        addBytes(s.safeCachesBytes, f.reclaimableBytes);
        ++s.safeCachesCount;
    };
    const auto aiOrCold = [&](std::int64_t bytes) {
        addBytes(s.aiAndColdGiantsBytes, bytes);
        ++s.aiAndColdGiantsCount;
    };

    for (const HygieneFinding& f : hygieneFindings) {
        switch (f.category) {
        case HygieneCategory::oldInstallers:
            addBytes(s.oldInstallersBytes, f.reclaimableBytes);
            ++s.oldInstallersCount;
            break;
        case HygieneCategory::creativeRenderCaches:
        case HygieneCategory::browserAndMessagingMedia:
            if (f.isSafeRebuildable) {
                safeCache(f);
            } else {
                aiOrCold(f.reclaimableBytes);
            }
            break;
        // A broken link is safe to remove and goes with what "Stage Safe"
        // stages; an empty folder (the one kind marked for review) frees
        // nothing, so no card counts it.
        case HygieneCategory::brokenOrEmptyItems:
            if (f.isSafeRebuildable) safeCache(f);
            break;
        case HygieneCategory::deviceBackups:
        case HygieneCategory::aiModelsAndCaches:
        case HygieneCategory::containersAndVMs:
        case HygieneCategory::orphanAppResidual: aiOrCold(f.reclaimableBytes); break;
        case HygieneCategory::devBuildArtifact:
            if (f.isSafeRebuildable) safeCache(f);
            break;
        case HygieneCategory::xcodeAndSimulators:
        case HygieneCategory::appCache:
        case HygieneCategory::systemAndAppLogs: safeCache(f); break;
        case HygieneCategory::smallFileStorm: break;
        }
    }

    // A cold giant that a finding already covers (or that covers one) would
    // be counted twice.
    if (!coldGiantItems.empty()) {
        const FindingPathIndex findingPaths(hygieneFindings);
        for (const ColdGiantItem& giant : coldGiantItems) {
            if (!findingPaths.overlaps(giant.fullPath)) aiOrCold(giant.reclaimableBytes);
        }
    }

    addBytes(s.duplicatesAndCloudBytes, duplicateWasteBytes);
    addBytes(s.duplicatesAndCloudBytes, hydratedCloudBytes);
    s.duplicatesAndCloudCount = duplicateGroupCount + hydratedCloudCount;
    s.trashBytes = trashBytes;
    s.trashItemCount = trashItemCount;
    s.trashLinkedOutsideBytes = trashLinkedOutsideBytes;
    return s;
}

} // namespace duvi::LeakDetectors
