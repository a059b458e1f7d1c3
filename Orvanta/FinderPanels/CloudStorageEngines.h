#pragma once
// The engine calls of the cloud-storage finder, each behind a replaceable
// function with the engine's own signature, so tests hand in fakes (a scan
// that waits at a latch, an evictor that fails one file). An empty member is
// the engine's call; an empty evictor is the platform's.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "SpaceFinders/CloudStorageInspector.h"

namespace orvanta {

struct CloudStorageEngines {
    using Date = duvi::CloudHydratedFileItem::Date;
    using Items = std::vector<duvi::CloudHydratedFileItem>;

    /// `CloudStorageInspector::scan` with the engine's metadata probe.
    std::function<duvi::CloudStorageScanReport(const std::optional<std::vector<duvi::CloudStorageInspector::RootEntry>>& roots,
                                               double minUnopenedDays, std::int64_t minFileSizeBytes,
                                               const duvi::ProtectedPathsStore& protectedStore, Date referenceDate,
                                               std::stop_token stop)>
        scan;
    /// `CloudStorageInspector::findHydratedDuplicates` with the engine's metadata probe.
    std::function<std::vector<duvi::CloudDuplicateCluster>(const duvi::CloudStorageScanReport& report,
                                                           std::int64_t minFileSizeBytes,
                                                           const duvi::ProtectedPathsStore& protectedStore,
                                                           std::stop_token stop)>
        findDuplicates;
    /// `CloudStorageInspector::evictItems` with the engine's metadata probe.
    std::function<duvi::CloudEvictionBatchResult(const Items& items, const duvi::ProtectedPathsStore& protectedStore,
                                                 const duvi::CloudStorageInspector::Evictor& evictor)>
        evictItems;
    /// What removes a local copy; empty: `CloudPlatform::current().evict`.
    duvi::CloudStorageInspector::Evictor evictor;

    /// A copy with every empty engine call set to the engine's.
    CloudStorageEngines withEngineDefaults() const;
};

} // namespace orvanta
