#pragma once
// The values of one System Data inspection: the capacity layers of the
// inspected volume, its local snapshots, the ranked findings and the totals.
// Plain values, never changed after creation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvi {

struct VolumeSpaceLayers {
    std::string volumeName;
    std::string mountPath;
    std::string fileSystemFormat;
    std::int64_t totalBytes = 0;
    std::int64_t freeImmediateBytes = 0;
    std::int64_t availableImportantBytes = 0;
    std::int64_t availableOpportunisticBytes = 0;
    std::int64_t purgeableImportantBytes = 0;
    std::int64_t purgeableOpportunisticBytes = 0;
    /// Total minus the free blocks, as df counts it.
    std::int64_t usedBytes = 0;
    /// Free blocks the file system keeps back from ordinary users: neither
    /// used nor free.
    std::int64_t reservedBytes = 0;

    VolumeSpaceLayers() = default;
    /// Absent purgeable values are the availability minus the free bytes,
    /// absent used bytes the total minus the free and the reserved bytes, all
    /// computed from the values passed; then every negative number is stored as 0.
    VolumeSpaceLayers(std::string volumeName, std::string mountPath, std::string fileSystemFormat, std::int64_t totalBytes,
                      std::int64_t freeImmediateBytes, std::int64_t availableImportantBytes,
                      std::int64_t availableOpportunisticBytes, std::optional<std::int64_t> purgeableImportantBytes = std::nullopt,
                      std::optional<std::int64_t> purgeableOpportunisticBytes = std::nullopt,
                      std::optional<std::int64_t> usedBytes = std::nullopt, std::int64_t reservedBytes = 0);

    bool operator==(const VolumeSpaceLayers&) const = default;
};

struct SnapshotDetail {
    std::string id;
    std::string name;
    std::string mountPath;
    std::optional<std::string> creationDateLabel;
    std::optional<std::string> xid;
    std::optional<std::int64_t> purgeableBytes;
    bool isTimeMachine = false;

    SnapshotDetail() = default;
    /// An absent id is mountPath + "::" + name; an absent Time Machine flag is
    /// whether the lower-cased name contains "timemachine".
    SnapshotDetail(std::optional<std::string> id, std::string name, std::string mountPath,
                   std::optional<std::string> creationDateLabel, std::optional<std::string> xid,
                   std::optional<std::int64_t> purgeableBytes, std::optional<bool> isTimeMachine);

    bool operator==(const SnapshotDetail&) const = default;
};

enum class SystemDataCategoryKind {
    apfsSnapshots,
    purgeableSpace,
    appleAppBloat,
    systemCachesAndVM,
    ghostOpenFiles,
    tccUnscannedGap
};
inline constexpr std::array<SystemDataCategoryKind, 6> allSystemDataCategoryKinds{
    SystemDataCategoryKind::apfsSnapshots,     SystemDataCategoryKind::purgeableSpace,
    SystemDataCategoryKind::appleAppBloat,     SystemDataCategoryKind::systemCachesAndVM,
    SystemDataCategoryKind::ghostOpenFiles,    SystemDataCategoryKind::tccUnscannedGap};

/// The category's title, which is also its identity.
std::string_view toString(SystemDataCategoryKind kind);
std::string_view systemDataExplanation(SystemDataCategoryKind kind);
std::optional<SystemDataCategoryKind> systemDataCategoryKindFromString(std::string_view text);

enum class SystemDataSafetyLevel { safeRebuildable, reviewRequired, readOnlySystem };
/// The badge text.
std::string_view toString(SystemDataSafetyLevel level);
std::optional<SystemDataSafetyLevel> systemDataSafetyLevelFromString(std::string_view text);

enum class SystemDataAction { thinSnapshots, openInFinder, stageSafeCache, openFullDuviAccess, quitProcessHint, none };
std::string_view toString(SystemDataAction action);
std::optional<SystemDataAction> systemDataActionFromString(std::string_view text);

struct SystemDataFinding {
    std::string id;
    SystemDataCategoryKind kind = SystemDataCategoryKind::tccUnscannedGap;
    std::string title;
    std::string subtitle;
    std::optional<std::string> path;
    std::optional<std::int64_t> bytes;
    bool isReclaimable = false;
    SystemDataSafetyLevel safetyLevel = SystemDataSafetyLevel::reviewRequired;
    SystemDataAction recommendedAction = SystemDataAction::none;

    bool operator==(const SystemDataFinding&) const = default;
};

struct SystemDataReport {
    double generatedAt = 0; ///< seconds since 1970
    VolumeSpaceLayers volumeLayers;
    std::vector<SnapshotDetail> snapshots;
    std::vector<SystemDataFinding> findings;
    std::int64_t accountedBloatBytes = 0;
    std::int64_t unscannedOrSystemBytes = 0;
    std::int64_t tccDeniedCount = 0;
};

} // namespace duvi
