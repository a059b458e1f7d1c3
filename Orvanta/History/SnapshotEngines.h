#pragma once
// The snapshot database calls of the workspace model, each behind a
// replaceable function with the store passed in, so tests hand in fakes (a
// store whose calls wait at a latch before doing the real work). An empty
// member is the store's own call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Audit/SnapshotStore.h"
#include "ScanEngine/FileTreeArena.h"

namespace orvanta {

struct SnapshotEngines {
    /// `SnapshotStore::saveSnapshot`; takes the tree's lock only while it copies the rows.
    std::function<duvi::SnapshotMetadata(duvi::SnapshotStore& store, const duvi::FileTreeArena& tree,
                                         const std::string& note, std::int64_t minFileSizeBytes)>
        save;
    /// `SnapshotStore::listSnapshots`.
    std::function<std::vector<duvi::SnapshotMetadata>(duvi::SnapshotStore& store,
                                                      const std::optional<std::string>& rootPath)>
        list;
    /// The reading `SnapshotStore::computeDiff`: the deltas go to `deltas`, the tree is not written;
    /// a stop ends it early with nothing found.
    std::function<duvi::SnapshotDiffReport(duvi::SnapshotStore& store, const duvi::FileTreeArena& tree,
                                           const duvi::SnapshotMetadata& against, duvi::SizeMetric metric,
                                           std::int64_t topLimit, duvi::SnapshotDeltas& deltas, std::stop_token stop)>
        diff;
    /// `SnapshotStore::deleteSnapshot`.
    std::function<void(duvi::SnapshotStore& store, std::int64_t id)> remove;

    /// A copy with every empty member set to the store's call.
    SnapshotEngines withEngineDefaults() const;
};

} // namespace orvanta
