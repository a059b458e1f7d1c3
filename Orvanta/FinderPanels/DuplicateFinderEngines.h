#pragma once
// The engine calls of the duplicate finder (exact copies and similar media),
// each behind a replaceable function with the engine's own signature, so
// tests hand in fakes (an engine that waits at a latch, one that records its
// arguments). An empty member is the engine's call.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "SpaceFinders/MediaSimilarityEngine.h"

namespace orvanta {

struct DuplicateFinderEngines {
    /// `DuplicateEngine::findDuplicates`; reads the tree under its lock.
    std::function<std::vector<duvi::DuplicateCluster>(const duvi::FileTreeArena& tree, duvi::NodeID under,
                                                      std::int64_t minFileSizeBytes,
                                                      const duvi::DuplicateEngine::ProgressCallback& onProgress,
                                                      std::stop_token stop)>
        findDuplicates;
    /// `DuplicateEngine::deduplicateViaAPFSClone`.
    std::function<duvi::CoWDedupResult(const duvi::DuplicateCluster& cluster, std::optional<duvi::NodeID> canonicalNodeID,
                                       const duvi::ProtectedPathsStore& protectedStore)>
        deduplicateCluster;
    /// `DuplicateEngine::deduplicateAllClustersViaAPFSClone`.
    std::function<duvi::CoWDedupBatchResult(const std::vector<duvi::DuplicateCluster>& clusters,
                                            duvi::DuplicateKeepRule rule, const duvi::ProtectedPathsStore& protectedStore)>
        deduplicateAllClusters;
    /// `DuplicateEngine::fileSystemSharesBlocks`.
    std::function<std::optional<bool>(const std::string& folder)> fileSystemSharesBlocks;
    /// The clone id of a file's shared extents as the kernel reports it now; 0 when it shares none.
    std::function<std::uint64_t(const std::string& path)> readCloneID;
    /// `MediaSimilarityEngine::findSimilarMedia`.
    std::function<std::vector<duvi::MediaSimilarityCluster>(
        const duvi::FileTreeArena& tree, duvi::NodeID under, const duvi::MediaSimilarityOptions& options,
        const std::optional<duvi::MediaSimilarityEngine::PathList>& protectedUserPaths,
        const duvi::MediaSimilarityEngine::ProgressCallback& onProgress, std::stop_token stop)>
        findSimilarMedia;

    /// A copy with every empty member set to the engine's call.
    DuplicateFinderEngines withEngineDefaults() const;
};

} // namespace orvanta
