#pragma once
// Records of the finders and advisors whose engines are not part of the build
// yet (applications). The
// workspace model already holds its members of these types with their
// starting values (empty lists, nothing found), so the views and the model's
// layout stay fixed; each record gains its fields when its engine arrives.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Advisors/AIModelEntry.h"
#include "Advisors/DevToolAdvisor.h"
#include "Advisors/GameLibraryInspector.h"
#include "Advisors/OllamaStoreStatus.h"
#include "Advisors/QuickSweepEngine.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "SpaceFinders/DuplicateEngine.h"
#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

// The exact-duplicate finder's records are the engine's.
using DuplicateCluster = duvi::DuplicateCluster;
using DuplicateScanProgress = duvi::DuplicateScanProgress;
using DuplicateKeepRule = duvi::DuplicateKeepRule;
struct InstalledAppFootprint {
    bool operator==(const InstalledAppFootprint&) const = default;
};
// The inventories of the post-scan diagnostics and the quick sweep's report
// hold the engine's records.
using AIModelEntry = duvi::AIModelEntry;
using OllamaStoreStatus = duvi::OllamaStoreStatus;
using InstalledGameEntry = duvi::InstalledGameEntry;
using DevToolOpportunity = duvi::DevToolOpportunity;
using QuickSweepReport = duvi::QuickSweepReport;
// The cloud-storage finder's records are the engine's.
using CloudStorageScanReport = duvi::CloudStorageScanReport;
using CloudEvictionFailure = duvi::CloudEvictionFailure;
using CloudDuplicateCluster = duvi::CloudDuplicateCluster;

} // namespace orvanta
