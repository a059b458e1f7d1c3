/*
 * Completes a copy of the engine set so that each function in it can be called without a check for
 * empty. Members already set are kept, and the others forward to the duplicate and media engines
 * or, for the clone id, to the native layer.
 */
#include "FinderPanels/DuplicateFinderEngines.h"

#include "native/orv_native.h"

namespace orvanta {

using namespace duvi;

DuplicateFinderEngines DuplicateFinderEngines::withEngineDefaults() const {
    DuplicateFinderEngines filled = *this;
    if (!filled.findDuplicates) {
        filled.findDuplicates = [](const FileTreeArena& tree, NodeID under, std::int64_t minFileSizeBytes,
                                   const DuplicateEngine::ProgressCallback& onProgress, std::stop_token stop) {
            // The stop token is this lambda's own copy, so it can be moved on; it still shares its
            // stop state with the caller's source.
            return DuplicateEngine::findDuplicates(tree, under, minFileSizeBytes, onProgress, std::move(stop));
        };
    }
    if (!filled.deduplicateCluster) {
        filled.deduplicateCluster = [](const DuplicateCluster& cluster, std::optional<NodeID> canonical,
                                       const ProtectedPathsStore& store) {
            return DuplicateEngine::deduplicateViaAPFSClone(cluster, canonical, store);
        };
    }
    if (!filled.deduplicateAllClusters) {
        filled.deduplicateAllClusters = [](const std::vector<DuplicateCluster>& clusters, DuplicateKeepRule rule,
                                           const ProtectedPathsStore& store) {
            return DuplicateEngine::deduplicateAllClustersViaAPFSClone(clusters, rule, store);
        };
    }
    // Assigned directly, as nothing has to be adapted between the member and the engine's
    // function.
    if (!filled.fileSystemSharesBlocks) filled.fileSystemSharesBlocks = DuplicateEngine::fileSystemSharesBlocks;
    // A failed native call gives 0, the same answer as for a file that shares nothing, so callers
    // cannot tell the two apart. The reference count is fetched only because the call takes a
    // place for it.
    if (!filled.readCloneID) {
        filled.readCloneID = [](const std::string& path) -> std::uint64_t {
            std::uint64_t id = 0;
            std::uint32_t references = 0;
            return orv_clone_id(path.c_str(), &id, &references) == 0 ? id : 0;
        };
    }
    if (!filled.findSimilarMedia) {
        filled.findSimilarMedia = [](const FileTreeArena& tree, NodeID under, const MediaSimilarityOptions& options,
                                     const std::optional<MediaSimilarityEngine::PathList>& protectedUserPaths,
                                     const MediaSimilarityEngine::ProgressCallback& onProgress, std::stop_token stop) {
            return MediaSimilarityEngine::findSimilarMedia(tree, under, options, protectedUserPaths, onProgress,
                                                           std::move(stop));
        };
    }
    return filled;
}

} // namespace orvanta
