#include "TreeLayout/NodeLookups.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "SafeOps/NodeSafetyTier.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsFileManager.h"

namespace duvi {

namespace {

std::mutex& standardLock() {
    static std::mutex lock;
    return lock;
}

/// Tags from the file system and tiers from the safety rules with the
/// process-wide protected-folder store, judged at the moment of each call.
NodeLookups builtInLookups() {
    NodeLookups lookups;
    lookups.finderTags = [](const std::string& path) { return SafeFileOperations::finderTags(path); };
    lookups.safetyTier = [](const FileTreeArena& arena, NodeID nodeID) {
        return safetyTier(arena, nodeID, ProtectedPathsStore::shared(), std::chrono::system_clock::now());
    };
    return lookups;
}

std::shared_ptr<const NodeLookups>& standardSlot() {
    static std::shared_ptr<const NodeLookups> slot = std::make_shared<const NodeLookups>(builtInLookups());
    return slot;
}

} // namespace

const NodeLookups& NodeLookups::standard() {
    std::lock_guard<std::mutex> guard(standardLock());
    return *standardSlot();
}

void NodeLookups::setStandard(NodeLookups lookups) {
    std::lock_guard<std::mutex> guard(standardLock());
    // Earlier instances are kept alive: a caller may still hold a reference.
    static std::vector<std::shared_ptr<const NodeLookups>> retired;
    retired.push_back(standardSlot());
    standardSlot() = std::make_shared<const NodeLookups>(std::move(lookups));
}

} // namespace duvi
