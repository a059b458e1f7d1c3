#pragma once
// The two per-node facts that the queries, the grouping and the colouring
// cannot read from the scan tree itself: a file's Finder tags (read from the
// file system) and a node's cleanup safety tier (judged by the safety rules).
// Both come through replaceable functions so the application plugs in the real
// readers and tests inject fixed answers. The parallel filter calls them from
// several threads at once, so they must be safe to call concurrently.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScanEngine/CleanupSafetyTier.h"
#include "ScanEngine/FileNode.h"

namespace duvi {

class FileTreeArena;

/// The tag names of the item at an absolute path, in stored order and case;
/// empty when it has none or they cannot be read.
using FinderTagProvider = std::function<std::vector<std::string>(const std::string& path)>;

/// The cleanup safety tier of a node of the tree, judged now.
using SafetyTierProvider = std::function<CleanupSafetyTier(const FileTreeArena& arena, NodeID nodeID)>;

struct NodeLookups {
    /// Unset: every item has no tags.
    FinderTagProvider finderTags;
    /// Unset: no node has a known tier, so nothing matches a tier test and
    /// the colouring by safety shows the unknown-node grey.
    SafetyTierProvider safetyTier;

    std::vector<std::string> tagsOf(const std::string& path) const {
        if (!finderTags) return {};
        return finderTags(path);
    }
    std::optional<CleanupSafetyTier> tierOf(const FileTreeArena& arena, NodeID nodeID) const {
        if (!safetyTier) return std::nullopt;
        return safetyTier(arena, nodeID);
    }

    /// The process-wide readers: Finder tags from the file system, and tiers
    /// from the safety rules with the shared protected-folder store. A program
    /// may install others at start-up with setStandard.
    static const NodeLookups& standard();
    static void setStandard(NodeLookups lookups);
};

} // namespace duvi
