#include "SafeOps/NodeSafetyTier.h"

#include <algorithm>
#include <limits>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi {

namespace {

bool contains(const std::string& path, std::string_view part) { return path.find(part) != std::string::npos; }

bool endsWith(const std::string& path, std::string_view suffix) {
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::int32_t wholeSeconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

CleanupSafetyTier safetyTier(const FileTreeArena& tree, NodeID nodeID, const ProtectedPathsStore& protectedStore,
                             std::chrono::system_clock::time_point referenceDate) {
    if (!tree.contains(nodeID)) return CleanupSafetyTier::userData;
    const std::string path = tree.fullPath(nodeID);
    const FileNode& node = tree.node(nodeID);

    if (SafeFileOperations::isProtectedSystemPathLexical(path)) return CleanupSafetyTier::systemProtected;
    if (protectedStore.isLexicallyProtected(path)) return CleanupSafetyTier::sacredProtected;
    if (node.flags.contains(NodeFlags::isAICache)) return CleanupSafetyTier::aiAndReview;
    if (contains(path, "/MobileSync/Backup/")) return CleanupSafetyTier::aiAndReview;

    // The user's cache folder ($XDG_CACHE_HOME) plays the role of ~/Library/Caches.
    const std::string caches = PlatformPaths::cachesDirectory();
    if (node.flags.contains(NodeFlags::isPurgeable) || contains(path, "/Library/Caches/") || endsWith(path, "/Caches") ||
        StandardPath::isSameOrDescendant(path, caches)) {
        return CleanupSafetyTier::safeCache;
    }

    if (node.flags.contains(NodeFlags::isDevArtifact) || contains(path, "/node_modules/") ||
        contains(path, "/DerivedData/") || contains(path, "/.build/") || contains(path, "/target/")) {
        if (contains(path, "/DerivedData/") || contains(path, "/.npm/") || contains(path, "/.cargo/")) {
            return CleanupSafetyTier::devArtifact;
        }
        return tree.isDevProjectRecentlyActive(nodeID, wholeSeconds(referenceDate)) ? CleanupSafetyTier::aiAndReview
                                                                                     : CleanupSafetyTier::devArtifact;
    }

    if (contains(path, "/Library/Logs/") || contains(path, "/Downloads/") || contains(path, "/tmp/")) {
        return CleanupSafetyTier::logsAndTemp;
    }
    if (tree.fileExtension(nodeID) == "log") return CleanupSafetyTier::logsAndTemp;
    return CleanupSafetyTier::userData;
}

} // namespace duvi
