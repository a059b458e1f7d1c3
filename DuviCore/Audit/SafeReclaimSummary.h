#pragma once
#include <cstdint>

namespace duvi {

/// The bytes and item counts of the reclaim highlight buckets.
struct SafeReclaimSummary {
    std::int64_t safeCachesBytes = 0;
    std::int64_t safeCachesCount = 0;
    std::int64_t oldInstallersBytes = 0;
    std::int64_t oldInstallersCount = 0;
    std::int64_t duplicatesAndCloudBytes = 0;
    std::int64_t duplicatesAndCloudCount = 0;
    /// AI stores, device backups, virtual disks, app residue, media that is
    /// not rebuildable, and the cold giants (empty folders free nothing and
    /// count nowhere).
    std::int64_t aiAndColdGiantsBytes = 0;
    std::int64_t aiAndColdGiantsCount = 0;
    /// What emptying the Trash frees.
    std::int64_t trashBytes = 0;
    std::int64_t trashItemCount = 0;
    /// The bytes of files in the Trash that have a link outside it: emptying
    /// the Trash frees none of them, so `trashBytes` and the total leave them out.
    std::int64_t trashLinkedOutsideBytes = 0;

    /// The five byte buckets added with 64-bit wrap-around; counts are never totalled.
    std::int64_t totalHighlightBytes() const {
        std::uint64_t sum = static_cast<std::uint64_t>(safeCachesBytes);
        sum += static_cast<std::uint64_t>(oldInstallersBytes);
        sum += static_cast<std::uint64_t>(duplicatesAndCloudBytes);
        sum += static_cast<std::uint64_t>(aiAndColdGiantsBytes);
        sum += static_cast<std::uint64_t>(trashBytes);
        return static_cast<std::int64_t>(sum);
    }
    bool operator==(const SafeReclaimSummary&) const = default;
};

} // namespace duvi
