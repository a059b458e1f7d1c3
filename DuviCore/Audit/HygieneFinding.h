#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SafeOps/FindingPremise.h"
#include "ScanEngine/FileNode.h"

namespace duvi {

/// The storage-hygiene categories; each one's raw value is its display title.
enum class HygieneCategory {
    oldInstallers,
    creativeRenderCaches,
    deviceBackups,
    aiModelsAndCaches,
    containersAndVMs,
    devBuildArtifact,
    xcodeAndSimulators,
    appCache,
    browserAndMessagingMedia,
    systemAndAppLogs,
    orphanAppResidual,
    smallFileStorm,
    brokenOrEmptyItems,
};

inline constexpr std::array<HygieneCategory, 13> allHygieneCategories{
    HygieneCategory::oldInstallers,      HygieneCategory::creativeRenderCaches,     HygieneCategory::deviceBackups,
    HygieneCategory::aiModelsAndCaches,  HygieneCategory::containersAndVMs,         HygieneCategory::devBuildArtifact,
    HygieneCategory::xcodeAndSimulators, HygieneCategory::appCache,                 HygieneCategory::browserAndMessagingMedia,
    HygieneCategory::systemAndAppLogs,   HygieneCategory::orphanAppResidual,        HygieneCategory::smallFileStorm,
    HygieneCategory::brokenOrEmptyItems,
};

/// The display title, also the category's stored form.
std::string_view rawValue(HygieneCategory category);
/// Exact match of a display title.
std::optional<HygieneCategory> hygieneCategoryFromRawValue(std::string_view text);

/// One item the hygiene scan found worth reviewing or reclaiming.
struct HygieneFinding {
    std::optional<NodeID> nodeID;
    HygieneCategory category = HygieneCategory::oldInstallers;
    std::string title;
    std::string fullPath;
    std::int64_t reclaimableBytes = 0;
    std::int64_t fileCount = 0;
    std::string safetyNote;
    /// Rebuilt automatically, or needs no review before removal.
    bool isSafeRebuildable = false;
    /// Project age for developer build folders, item age for old installers
    /// and screen recordings.
    std::optional<double> projectDaysUntouched;
    /// A developer build folder of a project touched within the last 14 days.
    bool isActiveProject = false;
    /// What the finding says about the item that the disk can change before
    /// it is acted on (an empty folder, a broken link); none for the rules
    /// that do not rest on such a fact.
    std::optional<FindingPremise> premise;

    /// The category's title, "::" and the path: unique within one scan.
    std::string id() const { return std::string(rawValue(category)) + "::" + fullPath; }
    bool operator==(const HygieneFinding&) const = default;
};

} // namespace duvi
