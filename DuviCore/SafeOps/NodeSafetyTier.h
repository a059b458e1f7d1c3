#pragma once
// The cleanup safety class of a scan-tree node, from its path, its flags, the
// two protection rules and, for build artefacts, whether their project was
// worked on recently. Reads no file and resolves no link, so it can be run for
// every node of a large tree. Takes no lock: a caller that may run beside a
// change of the tree holds the tree's lock.
#include <chrono>

#include "ScanEngine/CleanupSafetyTier.h"
#include "ScanEngine/FileTreeArena.h"
#include "SafeOps/ProtectedPathsStore.h"

namespace duvi {

CleanupSafetyTier safetyTier(const FileTreeArena& tree, NodeID nodeID, const ProtectedPathsStore& protectedStore,
                             std::chrono::system_clock::time_point referenceDate);

} // namespace duvi
