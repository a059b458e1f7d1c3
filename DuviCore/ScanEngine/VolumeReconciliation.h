#pragma once
// Sets the bytes a scan found against the capacity its volume reports, so the
// remainder shows as one figure of other and system bytes beside the scanned,
// shared-clone, ghost and free bytes.
#include <cstdint>
#include <optional>

#include "ScanEngine/VolumeInfo.h"

namespace duvi {

struct VolumeReconciliation {
    std::int64_t totalCapacity = 0;
    std::int64_t freeCapacity = 0;
    /// The volume's used bytes (total minus free blocks); the scan's size without a volume.
    std::int64_t usedBytes = 0;
    /// Free blocks the file system keeps back: neither used nor free.
    std::int64_t reservedBytes = 0;
    std::int64_t purgeableBytes = 0;
    /// The scanned physical bytes that belong to no shared clone.
    std::int64_t scannedUniquePhysicalBytes = 0;
    std::int64_t scannedSharedCloneBytes = 0;
    /// Bytes of deleted files still held open.
    std::int64_t ghostUnlinkedBytes = 0;
    /// What the volume uses beyond the scanned, clone and ghost bytes: the
    /// total less those, the free and the reserved bytes (never negative).
    std::int64_t otherAndSystemBytes = 0;
    /// The number of snapshots the volume record carries.
    std::int64_t snapshotCount = 0;

    /// `scannedPhysicalBytes`, `scannedSharedCloneBytes` and
    /// `duplicateCloneOverheadBytes` come from the scan summary, and
    /// `ghostUnlinkedBytes` from the detector of deleted-but-open files.
    /// Without a volume the capacity is the scan's own size (at least 1).
    VolumeReconciliation(const std::optional<VolumeInfo>& volume, std::int64_t scannedPhysicalBytes,
                         std::int64_t scannedSharedCloneBytes, std::int64_t duplicateCloneOverheadBytes,
                         std::int64_t ghostUnlinkedBytes);

    bool operator==(const VolumeReconciliation&) const = default;
};

} // namespace duvi
