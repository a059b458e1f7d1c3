#pragma once
// Records of the finders and advisors whose engines are not part of the build
// yet (duplicates, cloud storage, applications). The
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
#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

struct DuplicateCluster {
    /// Bytes the redundant copies occupy; the audit export sums it.
    std::int64_t wastedReclaimableBytes = 0;
    bool operator==(const DuplicateCluster&) const = default;
};
struct DuplicateScanProgress {
    bool operator==(const DuplicateScanProgress&) const = default;
};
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
struct CloudStorageScanReport {
    bool operator==(const CloudStorageScanReport&) const = default;
};
struct CloudEvictionFailure {
    bool operator==(const CloudEvictionFailure&) const = default;
};
struct CloudDuplicateCluster {
    bool operator==(const CloudDuplicateCluster&) const = default;
};

/// Which copy of a group of exact duplicates stays.
enum class DuplicateKeepRule { keepNewest, keepOldest, keepShortestPath, preferOutsideDownloads };

inline constexpr std::array<DuplicateKeepRule, 4> allDuplicateKeepRules{
    DuplicateKeepRule::keepNewest, DuplicateKeepRule::keepOldest, DuplicateKeepRule::keepShortestPath,
    DuplicateKeepRule::preferOutsideDownloads};

constexpr std::string_view rawValue(DuplicateKeepRule rule) {
    switch (rule) {
    case DuplicateKeepRule::keepNewest: return "Keep Newest Modified";
    case DuplicateKeepRule::keepOldest: return "Keep Oldest (Original)";
    case DuplicateKeepRule::keepShortestPath: return "Keep Shortest Path";
    case DuplicateKeepRule::preferOutsideDownloads: return "Prefer Outside Downloads";
    }
    return "Keep Newest Modified";
}

inline std::optional<DuplicateKeepRule> duplicateKeepRuleFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allDuplicateKeepRules, text);
}

} // namespace orvanta
