/*
 * Splits a volume's capacity into scanned, shared-clone, ghost, free and reserved bytes and leaves
 * the rest as other and system bytes. The constructor does all the work: it settles the scan's own
 * figures first, because both the volume branch and the fallback build on them.
 */
#include "ScanEngine/VolumeReconciliation.h"

#include <algorithm>
#include <limits>

namespace duvi {

namespace {

// Sums and differences of byte counts saturate instead of wrapping, so absurd
// inputs give a clamped figure rather than undefined behaviour.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Addition overflows only when both operands have the same sign, so the sign of b picks the
    // limit.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    // Here overflow needs opposite signs, so a negative b means the true result lies above the
    // maximum.
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

} // namespace

VolumeReconciliation::VolumeReconciliation(const std::optional<VolumeInfo>& volume, std::int64_t scannedPhysicalBytes,
                                           std::int64_t sharedCloneBytes, std::int64_t duplicateCloneOverheadBytes,
                                           std::int64_t ghostBytes)
    : scannedSharedCloneBytes(sharedCloneBytes), ghostUnlinkedBytes(ghostBytes) {
    const std::int64_t scanned = saturatingSubtract(scannedPhysicalBytes, duplicateCloneOverheadBytes);
    const std::int64_t base = std::max<std::int64_t>(0, scanned);
    // Physical 50, overhead 5 and shared 10 give 35 unique bytes.
    scannedUniquePhysicalBytes = std::max<std::int64_t>(0, saturatingSubtract(base, sharedCloneBytes));
    if (volume) {
        totalCapacity = volume->totalCapacity;
        freeCapacity = volume->freeCapacity;
        usedBytes = volume->usedBytes;
        reservedBytes = std::max<std::int64_t>(0, volume->reservedBytes);
        purgeableBytes = volume->purgeableBytes;
        // Purgeable bytes stay out of this sum. Total 100 with unique 35, shared 10, ghost 5, free
        // 20 and reserved 5 leaves 25 as other.
        const std::int64_t accounted = saturatingAdd(
            saturatingAdd(saturatingAdd(saturatingAdd(scannedUniquePhysicalBytes, sharedCloneBytes), ghostBytes),
                          freeCapacity),
            reservedBytes);
        otherAndSystemBytes = std::max<std::int64_t>(0, saturatingSubtract(totalCapacity, accounted));
        snapshotCount = static_cast<std::int64_t>(volume->snapshots.size());
    } else {
        // An empty scan gets capacity 1 but 0 used bytes, so dividing by the capacity stays
        // defined.
        totalCapacity = scanned > 1 ? scanned : 1;
        usedBytes = base;
    }
}

} // namespace duvi
