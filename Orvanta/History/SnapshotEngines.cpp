/*
 * Fills the gaps in a set of replaceable snapshot calls, so a caller can invoke the four functions
 * without testing each for being empty.
 */
#include "History/SnapshotEngines.h"

namespace orvanta {

using namespace duvi;

SnapshotEngines SnapshotEngines::withEngineDefaults() const {
    // Works on a copy, so the set it is called on stays as it was; a member that is already set is
    // kept, and filling twice changes nothing more.
    SnapshotEngines filled = *this;
    if (!filled.save) {
        filled.save = [](SnapshotStore& store, const FileTreeArena& tree, const std::string& note,
                         std::int64_t minFileSizeBytes) { return store.saveSnapshot(tree, note, minFileSizeBytes); };
    }
    if (!filled.list) {
        filled.list = [](SnapshotStore& store, const std::optional<std::string>& rootPath) {
            return store.listSnapshots(rootPath);
        };
    }
    if (!filled.diff) {
        filled.diff = [](SnapshotStore& store, const FileTreeArena& tree, const SnapshotMetadata& against,
                         SizeMetric metric, std::int64_t topLimit, SnapshotDeltas& deltas, std::stop_token stop) {
            return store.computeDiff(tree, against, metric, topLimit, deltas, std::move(stop));
        };
    }
    if (!filled.remove) filled.remove = [](SnapshotStore& store, std::int64_t id) { store.deleteSnapshot(id); };
    return filled;
}

} // namespace orvanta
