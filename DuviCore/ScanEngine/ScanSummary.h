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
    std::int64_t permissionDeniedCount = 0;
    double scanDurationSeconds = 0;

    bool operator==(const ScanSummary&) const = default;
};

} // namespace duvi
