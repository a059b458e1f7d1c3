#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace duvi {

/// One saved snapshot: the totals of a scan and the size floor its rows used.
struct SnapshotMetadata {
    std::int64_t id = 0;
    /// The scanned root exactly as the tree holds it.
    std::string rootPath;
    std::chrono::system_clock::time_point createdAt;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t totalPhysicalBytes = 0;
    std::int64_t totalReclaimableBytes = 0;
    std::int64_t fileCount = 0;
    std::int64_t dirCount = 0;
    /// Files below this physical size were not stored.
    std::int64_t minFileSizeBytes = 0;
    std::string note;

    bool operator==(const SnapshotMetadata&) const = default;
};

} // namespace duvi
