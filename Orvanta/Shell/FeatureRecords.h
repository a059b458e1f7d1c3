#pragma once
// The records the workspace model holds for the finders and advisors: the
// engines' own types under the names the model and its views use.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Advisors/AIModelEntry.h"
#include "Advisors/AppUninstallerEngine.h"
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
// The inventories of the post-scan diagnostics, the installed applications
// and the quick sweep's report hold the engine's records.
using AIModelEntry = duvi::AIModelEntry;
using InstalledAppFootprint = duvi::InstalledAppFootprint;
using OllamaStoreStatus = duvi::OllamaStoreStatus;
using InstalledGameEntry = duvi::InstalledGameEntry;
using DevToolOpportunity = duvi::DevToolOpportunity;
using QuickSweepReport = duvi::QuickSweepReport;
// The cloud-storage finder's records are the engine's.
using CloudStorageScanReport = duvi::CloudStorageScanReport;
using CloudEvictionFailure = duvi::CloudEvictionFailure;
using CloudDuplicateCluster = duvi::CloudDuplicateCluster;

} // namespace orvanta
