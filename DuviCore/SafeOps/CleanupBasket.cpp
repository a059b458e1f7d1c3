/*
 * Keeps a set of tree nodes chosen for cleanup in which none lies inside another, and works out
 * the bytes that removing them would free. add climbs the parent links to refuse a node already
 * covered, and drops the staged nodes that a newly staged folder takes in. The premise and refusal
 * maps share the set's ids, so a single node leaves all three together through forget.
 * computeImpact relies on this: it walks each staged subtree on its own and would count nested
 * nodes twice.
 */
#include "SafeOps/CleanupBasket.h"

#include <algorithm>
#include <unordered_map>

#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi {

namespace {

// Bounds each climb, so a loop in the parent links cannot hang it. The start node uses the first
// step, which leaves 4095 ancestors within reach.
constexpr int maxUpwardSteps = 4096;

bool isLive(const FileTreeArena& tree, NodeID id) { return tree.contains(id) && !tree.node(id).isRemoved; }

} // namespace

// Asked afresh on every call, so an item protected after it was staged shows up as blocked in
// computeImpact.
bool CleanupBasket::isProtected(const std::string& path) const {
    return SafeFileOperations::isProtectedSystemPath(path) || store_->protectedPathConflict(path).has_value();
}

// A node lies in a folder when its entry and exit numbers fall within the folder's: 4 to 5 lies in
// 2 to 9. The bounds are inclusive, so a node also lies in itself.
bool CleanupBasket::liesIn(NodeID staged, NodeID folder, const FileTreeArena& tree) const {
    if (!tree.contains(staged)) return false;
    const auto& in = tree.dfsIn();
    const auto& out = tree.dfsOut();
    if (staged < in.size() && folder < in.size() && staged < out.size() && folder < out.size()) {
        return in[staged] >= in[folder] && out[staged] <= out[folder];
    }
    // An id that the number arrays do not reach yet is placed by its parent links instead.
    NodeID current = staged;
    for (int steps = 0; steps < maxUpwardSteps && current != noNode && tree.contains(current); ++steps) {
        if (current == folder) return true;
        current = tree.node(current).parentID;
    }
    return false;
}

bool CleanupBasket::add(NodeID id, const FileTreeArena& tree, std::optional<FindingPremise> premise) {
    return add(id, tree, TrashFolders(), premise);
}

bool CleanupBasket::add(NodeID id, const FileTreeArena& tree, const TrashFolders& trash,
                        std::optional<FindingPremise> premise) {
    if (id == FileTreeArena::rootID || !isLive(tree, id)) return false;
    // Comes before the protection test, so a staged node that has since become protected stays in
    // the basket. The result is false even when its notes change.
    if (staged_.count(id) > 0) {
        // Staged again: the newer finding's premise, or the user's own choice, which keeps none.
        const auto known = premises_.find(id);
        if (!premise) {
            if (known != premises_.end()) premises_.erase(known);
        } else if (known != premises_.end()) {
            known->second = *premise;
        }
        refusals_.erase(id);
        return false;
    }
    if (isProtected(tree.fullPath(id)) || trash.contains(tree, id)) return false;
    if (containsOrCovered(id, tree)) return false;
    if (tree.node(id).isDirectory()) {
        // Gathered first, because forget erases from the set this loop is walking.
        std::vector<NodeID> covered;
        for (const NodeID staged : staged_) {
            if (liesIn(staged, id, tree)) covered.push_back(staged);
        }
        for (const NodeID staged : covered) forget(staged);
    }
    staged_.insert(id);
    if (premise) premises_[id] = *premise;
    return true;
}

void CleanupBasket::forget(NodeID id) {
    staged_.erase(id);
    premises_.erase(id);
    refusals_.erase(id);
}

void CleanupBasket::remove(NodeID id) { forget(id); }

void CleanupBasket::clear() {
    staged_.clear();
    premises_.clear();
    refusals_.clear();
}

// The test keeps refusals_ free of ids that are not staged, which nothing would clean up with
// their node.
void CleanupBasket::noteRefusal(NodeID id, std::string reason) {
    if (staged_.count(id) > 0) refusals_[id] = std::move(reason);
}

// The pointer holds until the entry is erased; growth of the map does not move it.
const std::string* CleanupBasket::refusal(NodeID id) const {
    const auto found = refusals_.find(id);
    return found == refusals_.end() ? nullptr : &found->second;
}

// Passes no premise, so an id already staged from a finding loses its premise and its refusal
// here.
void CleanupBasket::addMany(const std::vector<NodeID>& ids, const FileTreeArena& tree) {
    const TrashFolders trash;
    for (const NodeID id : ids) add(id, tree, trash);
}

void CleanupBasket::pruneRemoved(const FileTreeArena& tree) {
    std::vector<NodeID> gone;
    for (const NodeID id : staged_) {
        if (!isLive(tree, id)) gone.push_back(id);
    }
    for (const NodeID id : gone) forget(id);
}

// An id unknown to the tree gives false even if it is still staged, as the climb never begins.
bool CleanupBasket::containsOrCovered(NodeID id, const FileTreeArena& tree) const {
    NodeID current = id;
    for (int steps = 0; steps < maxUpwardSteps && current != noNode && tree.contains(current); ++steps) {
        if (staged_.count(current)) return true;
        current = tree.node(current).parentID;
    }
    return false;
}

// Private bytes are summed file by file, while hard links and clone groups are only tallied during
// the walk. Whether shared bytes come free depends on how many occurrences the whole basket holds,
// so that is settled after the last item.
CleanupBasketImpact CleanupBasket::computeImpact(const FileTreeArena& tree) const {
    struct Occurrences {
        std::int64_t inBasket = 0;
        std::int64_t largestCount = 0; ///< the largest link count or clone reference count seen
        std::int64_t physicalSize = 0;
    };
    CleanupBasketImpact impact;
    std::int64_t net = 0;
    // Hard links by device and inode: equal inode numbers on two file systems are two files.
    std::unordered_map<FileIdentity, Occurrences, FileIdentityHash> hardlinks;
    std::unordered_map<std::uint64_t, Occurrences> clones;

    for (const NodeID id : staged_) {
        if (!isLive(tree, id)) continue;
        if (isProtected(tree.fullPath(id))) {
            ++impact.blockedProtectedCount;
            continue;
        }
        ++impact.effectiveItemCount;
        const FileNode& item = tree.node(id);
        impact.totalLogicalBytes += item.logicalSize;
        impact.totalPhysicalBytes += item.physicalSize;

        std::vector<NodeID> stack{id};
        while (!stack.empty()) {
            const NodeID current = stack.back();
            stack.pop_back();
            const FileNode& n = tree.node(current);
            if (n.isDirectory()) {
                for (NodeID c = n.firstChildID; c != noNode && tree.contains(c); c = tree.node(c).nextSiblingID) {
                    if (!tree.node(c).isRemoved) stack.push_back(c);
                }
                continue;
            }
            // Skips the private sum below. The size is assigned, not added, since all names of one
            // file share the same bytes.
            if (n.linkCount >= 2 && n.fileID != 0) {
                Occurrences& o = hardlinks[tree.fileIdentity(current)];
                ++o.inBasket;
                o.largestCount = std::max<std::int64_t>(o.largestCount, n.linkCount);
                o.physicalSize = n.physicalSize;
                continue;
            }
            net += n.reclaimableSize;
            if (n.cloneID != 0 && (n.flags.contains(NodeFlags::isSharedClone) || n.cloneRefCount >= 2)) {
                Occurrences& o = clones[n.cloneID];
                ++o.inBasket;
                o.largestCount = std::max<std::int64_t>(o.largestCount, n.cloneRefCount);
            }
        }
    }

    for (const auto& [file, o] : hardlinks) {
        const auto inTree = tree.hardlinkOccurrences().find(file);
        const std::int64_t treeCount = inTree == tree.hardlinkOccurrences().end() ? o.inBasket : inTree->second;
        // Names outside the tree count too: with a link count of 3 and both of the tree's 2 names
        // staged, 2 is less than 3 and nothing is freed.
        if (o.inBasket >= std::max(treeCount, o.largestCount)) net += o.physicalSize;
    }
    for (const auto& [cloneID, o] : clones) {
        const auto inTree = tree.cloneGroupOccurrences().find(cloneID);
        // A clone marked only by its flag, with a reference count below 2, adds no shared bytes.
        if (inTree == tree.cloneGroupOccurrences().end() || o.largestCount < 2) continue;
        if (o.inBasket >= std::max(inTree->second, o.largestCount)) {
            const auto shared = tree.cloneGroupSharedSize().find(cloneID);
            net += shared == tree.cloneGroupSharedSize().end() ? 0 : shared->second;
        }
    }

    impact.netReclaimableBytes = std::min(net, impact.totalPhysicalBytes);
    return impact;
}

} // namespace duvi
