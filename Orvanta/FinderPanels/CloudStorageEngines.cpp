/*
 * Completes a copy of the engine set by pointing each empty engine call at the cloud storage
 * inspector, while functions already set stay as they are.
 */
#include "FinderPanels/CloudStorageEngines.h"

namespace orvanta {

namespace inspector = duvi::CloudStorageInspector;

CloudStorageEngines CloudStorageEngines::withEngineDefaults() const {
    CloudStorageEngines filled = *this;
    if (!filled.scan) {
        filled.scan = [](const std::optional<std::vector<inspector::RootEntry>>& roots, double minUnopenedDays,
                         std::int64_t minFileSizeBytes, const duvi::ProtectedPathsStore& store, Date referenceDate,
                         std::stop_token stop) {
            // The `{}` takes the place of the metadata probe, which callers of this function
            // cannot choose.
            return inspector::scan(roots, minUnopenedDays, minFileSizeBytes, store, referenceDate, {}, stop);
        };
    }
    if (!filled.findDuplicates) {
        filled.findDuplicates = [](const duvi::CloudStorageScanReport& report, std::int64_t minFileSizeBytes,
                                   const duvi::ProtectedPathsStore& store, std::stop_token stop) {
            return inspector::findHydratedDuplicates(report, minFileSizeBytes, store, {}, stop);
        };
    }
    // Only the call is filled in here. The `evictor` member stays empty if it was, and the caller
    // passes an evictor with each call.
    if (!filled.evictItems) {
        filled.evictItems = [](const Items& items, const duvi::ProtectedPathsStore& store,
                               const inspector::Evictor& evictor) {
            return inspector::evictItems(items, store, {}, evictor);
        };
    }
    return filled;
}

} // namespace orvanta
