#pragma once
// The nodes staged for one later cleanup, and what that cleanup would free.
// A staged folder covers everything below it, so no staged node lies inside
// another; the root, removed nodes and protected items are never staged.
//
// A node staged from a finding keeps the finding's premise (an empty folder,
// a broken link, an unchanged duplicate), which the cleanup checks again on
// disk right before the node goes; a node the user staged by their own
// choice keeps none. A node the cleanup refused keeps the refusal's sentence
// until it is staged again, acted on again or leaves the basket.
// No lock: the basket runs where the tree's changes are applied, or under the
// tree's read lock.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "SafeOps/FindingPremise.h"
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
    using PremiseMap = std::unordered_map<NodeID, FindingPremise>;

    /// The user-protected tests use `store` (the process-wide one by default).
    explicit CleanupBasket(const ProtectedPathsStore& store = ProtectedPathsStore::shared()) : store_(&store) {}

    const std::unordered_set<NodeID>& stagedNodeIDs() const { return staged_; }

    /// Stages a node; false (not newly staged) for the root, a removed or
    /// unknown node, a protected one, one that is or lies in a Trash folder,
    /// or one already covered by a staged folder. A staged folder drops the
    /// staged items below it.
    ///
    /// `premise`: what the finding the node was chosen by said about it;
    /// none for the user's own choice. A node staged again takes the new
    /// premise and loses its refusal, except that a finding never adds a
    /// premise to a node the user staged by their own choice.
    bool add(NodeID id, const FileTreeArena& tree, std::optional<FindingPremise> premise = std::nullopt);
    /// The same with the Trash folders found once for many calls.
    bool add(NodeID id, const FileTreeArena& tree, const TrashFolders& trash,
             std::optional<FindingPremise> premise = std::nullopt);
    void addMany(const std::vector<NodeID>& ids, const FileTreeArena& tree);
    void remove(NodeID id);
    /// Drops ids that are past the end of the tree or removed from it.
    void pruneRemoved(const FileTreeArena& tree);
    void clear();

    /// The premises of the staged nodes staged from findings.
    const PremiseMap& premises() const { return premises_; }
    /// Notes why the cleanup left the staged node `id` in place; nothing
    /// for a node that is not staged.
    void noteRefusal(NodeID id, std::string reason);
    void clearRefusal(NodeID id) { refusals_.erase(id); }
    /// The sentence of the staged node's last refusal, if any.
    const std::string* refusal(NodeID id) const;
    const std::unordered_map<NodeID, std::string>& refusals() const { return refusals_; }
    /// The node itself or one of its ancestors is staged.
    bool containsOrCovered(NodeID id, const FileTreeArena& tree) const;

    /// Each item's bytes once; hard-linked files and clone groups free their
    /// shared bytes only when every occurrence of them is in the basket.
    CleanupBasketImpact computeImpact(const FileTreeArena& tree) const;

private:
    bool isProtected(const std::string& path) const;
    bool liesIn(NodeID staged, NodeID folder, const FileTreeArena& tree) const;
    /// Drops the node and what the basket notes about it.
    void forget(NodeID id);

    const ProtectedPathsStore* store_;
    std::unordered_set<NodeID> staged_;
    PremiseMap premises_;
    std::unordered_map<NodeID, std::string> refusals_;
};

} // namespace duvi
