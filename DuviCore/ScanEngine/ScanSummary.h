#pragma once
#include <cstdint>

namespace duvi {

/// The totals of one scan.
struct ScanSummary {
    std::int64_t totalFiles = 0;
    std::int64_t totalDirectories = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalPhysicalBytes = 0;
    std::int64_t totalReclaimableBytes = 0;
    std::int64_t sharedCloneBytes = 0;
    std::int64_t duplicateCloneOverheadBytes = 0;
    std::int64_t hardlinkDeduplicatedBytes = 0;
    std::int64_t sparseSavedBytes = 0;
    std::int64_t datalessLogicalBytes = 0;
    /// Nodes flagged `permissionDenied` (EACCES or EPERM).
    std::int64_t permissionDeniedCount = 0;
    double scanDurationSeconds = 0;
    /// Live nodes the scan could not read for any other reason (an I/O error,
    /// a stale network handle, too many open files ...): folders that could
    /// not be opened or listed, entries whose attributes could not be read.
    /// Their causes are `FileTreeArena::readFailures`.
    std::int64_t readFailureCount = 0;

    bool operator==(const ScanSummary&) const = default;
};

} // namespace duvi
