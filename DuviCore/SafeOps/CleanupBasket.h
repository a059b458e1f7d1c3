#pragma once
// The nodes staged for one later cleanup, and what that cleanup would free.
// A staged folder covers everything below it, so no staged node lies inside
// another; the root, removed nodes and protected items are never staged.
// No lock: the basket runs where the tree's changes are applied, or under the
// tree's read lock.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/TrashFolders.h"

namespace duvi {

struct CleanupBasketImpact {
    std::int64_t effectiveItemCount = 0;   ///< staged items that are not protected
    std::int64_t totalLogicalBytes = 0;    ///< their logical sizes
    std::int64_t totalPhysicalBytes = 0;   ///< their physical sizes
    std::int64_t netReclaimableBytes = 0;  ///< what the cleanup would free, at most totalPhysicalBytes
    std::int64_t blockedProtectedCount = 0; ///< staged items now protected, which would be skipped
    bool operator==(const CleanupBasketImpact&) const = default;
};

class CleanupBasket {
public:
    /// The user-protected tests use `store` (the process-wide one by default).
    explicit CleanupBasket(const ProtectedPathsStore& store = ProtectedPathsStore::shared()) : store_(&store) {}

    const std::unordered_set<NodeID>& stagedNodeIDs() const { return staged_; }

    /// Stages a node; false (nothing changed) for the root, a removed or
    /// unknown node, a protected one, one that is or lies in a Trash folder,
    /// or one already covered by a staged folder. A staged folder drops the
    /// staged items below it.
    bool add(NodeID id, const FileTreeArena& tree);
    /// The same with the Trash folders found once for many calls.
    bool add(NodeID id, const FileTreeArena& tree, const TrashFolders& trash);
    void addMany(const std::vector<NodeID>& ids, const FileTreeArena& tree);
    void remove(NodeID id) { staged_.erase(id); }
    /// Drops ids that are past the end of the tree or removed from it.
    void pruneRemoved(const FileTreeArena& tree);
    void clear() { staged_.clear(); }
    /// The node itself or one of its ancestors is staged.
    bool containsOrCovered(NodeID id, const FileTreeArena& tree) const;

    /// Each item's bytes once; hard-linked files and clone groups free their
    /// shared bytes only when every occurrence of them is in the basket.
    CleanupBasketImpact computeImpact(const FileTreeArena& tree) const;

private:
    bool isProtected(const std::string& path) const;
    bool liesIn(NodeID staged, NodeID folder, const FileTreeArena& tree) const;

    const ProtectedPathsStore* store_;
    std::unordered_set<NodeID> staged_;
};

} // namespace duvi
