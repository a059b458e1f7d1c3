#pragma once
#include <cstdint>
#include <vector>

#include "Audit/GrowthDeltaEntry.h"
#include "Audit/SnapshotMetadata.h"

namespace duvi {

/// A live tree compared with a saved snapshot.
struct SnapshotDiffReport {
    SnapshotMetadata baseline;
    /// The root's size now minus the baseline total, in the chosen metric.
    std::int64_t netDeltaBytes = 0;
    /// Seconds between the baseline and the scan, at least 60.
    double elapsedSeconds = 60;
    double velocityBytesPerDay = 0;
    /// Folders that grew, largest growth first (chains collapsed to their growing end).
    std::vector<GrowthDeltaEntry> topGrowingDirs;
    std::vector<GrowthDeltaEntry> topGrowingFiles;
    /// Folders and files that shrank or vanished, largest decrease first
    /// (folder chains collapsed to their shrinking end).
    std::vector<GrowthDeltaEntry> topShrunkPaths;
    /// The largest absolute delta of any present node but the root; at least 1.
    std::int64_t maxDeltaMagnitude = 1;

    bool operator==(const SnapshotDiffReport&) const = default;
};

} // namespace duvi
