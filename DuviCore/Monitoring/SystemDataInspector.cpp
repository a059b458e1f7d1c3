#include "Monitoring/SystemDataInspector.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>

#include "Audit/LeakDetectors.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "ScanEngine/FileTreeArena.h"
#include "native/orv_native.h"

namespace duvi::SystemDataInspector {

namespace {

constexpr const char* kDataVolume = "/System/Volumes/Data";

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SystemDataFinding probeFinding(const ProbeSpec& probe, std::int64_t bytes) {
    bool reclaimable = probe.isReclaimable;
    SystemDataSafetyLevel safety = probe.safetyLevel;
    SystemDataAction action = probe.recommendedAction;
    if (isProhibitedFromOneClickDelete(probe.path)) {
        reclaimable = probe.isReclaimable && probe.safetyLevel != SystemDataSafetyLevel::readOnlySystem;
        if (safety != SystemDataSafetyLevel::readOnlySystem) safety = SystemDataSafetyLevel::reviewRequired;
        if (action == SystemDataAction::stageSafeCache) action = SystemDataAction::openInFinder;
    }
    return {probe.id, probe.kind, probe.title, probe.subtitle, probe.path, bytes, reclaimable, safety, action};
}

/// The allocated bytes of a cache or log folder's rebuildable entries, each
/// file, clone and folder counted once per inspection; what stays (model
/// stores, the program's own caches, entries in use, protected ones) is not
/// counted, since staging leaves it. Nothing when the path is no folder.
std::optional<std::int64_t> measureRebuildableEntries(const std::string& folder, const CacheEntryRules& rules,
                                                      const ProtectedPathsStore& store, Deadline deadline,
                                                      DeduplicationState& dedup, std::stop_token cancel) {
    if (!isDirectory(folder)) return std::nullopt;
    std::int64_t total = 0;
    for (const std::string& entry : rebuildableCacheEntries(folder, rules, store, cancel)) {
        if (cancel.stop_requested() || std::chrono::steady_clock::now() >= deadline) break;
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            total = saturatingAdd(total, measureDirectoryDeduplicated(entry, deadline, 50'000, dedup, cancel).value_or(0));
        } else if (S_ISREG(info.st_mode) &&
                   dedup.seenFiles.insert({orv_encode_dev(major(info.st_dev), minor(info.st_dev)),
                                           static_cast<std::uint64_t>(info.st_ino)})
                       .second) {
            total = saturatingAdd(total, static_cast<std::int64_t>(info.st_blocks) * 512);
        }
    }
    return total;
}

} // namespace

VolumeSpaceLayers measureVolumeSpaceLayers(const std::optional<VolumeInfo>& volume, const std::string& mountPath,
                                           const VolumeProbe& probe) {
    const std::string path = volume ? StandardPath::standardize(volume->mountURL) : mountPath;
    const std::optional<VolumeProbe::Capacity> capacity = probe.capacity ? probe.capacity(path) : std::nullopt;
    const bool measured = capacity && capacity->totalBytes > 0;

    VolumeSpaceFigures space;
    bool readOnly = false;
    if (measured) {
        space = VolumeSpaceFigures::of(*capacity);
        readOnly = capacity->readOnly;
    } else if (volume) {
        VolumeProbe::Capacity known;
        known.totalBytes = volume->totalCapacity;
        known.availableBytes = volume->freeCapacity;
        known.freeBlockBytes = saturatingAdd(volume->freeCapacity, std::max<std::int64_t>(volume->reservedBytes, 0));
        space = VolumeSpaceFigures::of(known);
        readOnly = volume->isReadOnly;
    }
    const std::int64_t free = space.availableBytes;
    // Linux purges nothing on request: what is available equals what is free,
    // unless only the volume's own figures are known.
    std::int64_t important = free;
    if (!readOnly && !measured && volume) important = volume->availableImportant;
    const std::int64_t opportunistic = important;

    std::string name = volume && !volume->name.empty() ? volume->name : StandardPath::lastComponent(path);
    if (name.empty()) name = path;

    std::string format = VolumeInfo::fileSystemTypeName(path);
    if (format.empty() && volume) format = volume->fileSystemFormat;
    if (format.empty()) format = "APFS";

    return VolumeSpaceLayers(name, path, format, space.totalBytes, free, important, opportunistic, important - free,
                             opportunistic - free, space.usedBytes, space.reservedBytes);
}

SystemDataReport inspect(const InspectOptions& options, std::stop_token cancel) {
    const auto& volume = options.volume;
    const std::string mountPath = volume ? StandardPath::standardize(volume->mountURL) : "/";
    const VolumeSpaceLayers layers = measureVolumeSpaceLayers(volume, mountPath);

    DiskutilRunner runner = options.diskutilRunner;
    if (!runner) runner = [](const std::string& path, std::stop_token token) { return runDiskutilListSnapshots(path, token); };
    SnapshotFallbackProvider fallback = options.snapshotFallback;
    if (!fallback) fallback = [](const std::string& path) { return VolumeInfo::listSnapshots(path); };

    const bool dataVolumeExists = options.dataVolumeExists.value_or(isDirectory(kDataVolume));
    const std::string snapshotPath = resolveAPFSSnapshotMountPath(mountPath, dataVolumeExists);
    std::vector<SnapshotDetail> snapshots =
        inspectSnapshots(mountPath, snapshotPath, layers.fileSystemFormat, runner, fallback, cancel);

    // The budget for the folder measurements starts after the snapshot listing.
    const auto start = std::chrono::steady_clock::now();
    DeduplicationState dedup;
    const bool limitedToVolume = volume && !volume->isRootFileSystem && mountPath != "/" && mountPath != kDataVolume &&
                                 volume->deviceID != 0;
    double budget = options.timeBudgetSeconds;
    if (!(budget >= 0.2)) budget = 0.2; // also for NaN
    budget = std::min(budget, 86'400.0);
    const Deadline deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(budget));

    const ProtectedPathsStore& store = options.protectedPaths ? *options.protectedPaths : ProtectedPathsStore::shared();
    std::optional<CacheEntryRules> cacheRules = options.cacheEntryRules;

    std::vector<SystemDataFinding> findings;
    std::int64_t measured = 0;
    for (const auto& probe : buildProbeSpecs(options.homeDirectory, options.includeSystemPaths)) {
        if (cancel.stop_requested() || std::chrono::steady_clock::now() >= deadline) continue;
        if (limitedToVolume && !StandardPath::isSameOrDescendant(probe.path, mountPath) &&
            orv_stat_dev(probe.path.c_str()) != volume->deviceID) {
            continue;
        }
        std::optional<std::int64_t> bytes;
        if (probe.isDirectVMFilesOnly) {
            bytes = measureVMFiles(probe.path, dedup);
        } else if (isCacheOrLogFolder(probe.path)) {
            if (!cacheRules) cacheRules = CacheEntryRules::standard();
            bytes = measureRebuildableEntries(probe.path, *cacheRules, store, deadline, dedup, cancel);
        } else {
            bytes = measureDirectoryDeduplicated(probe.path, deadline, 50'000, dedup, cancel);
        }
        if (!bytes || *bytes < 1) continue;
        findings.push_back(probeFinding(probe, *bytes));
        measured = saturatingAdd(measured, *bytes);
    }

    if (!snapshots.empty()) {
        std::int64_t timeMachine = 0, sized = 0, sum = 0;
        for (const auto& snapshot : snapshots) {
            if (snapshot.isTimeMachine) ++timeMachine;
            if (snapshot.purgeableBytes) {
                ++sized;
                sum = saturatingAdd(sum, *snapshot.purgeableBytes);
            }
        }
        const auto total = static_cast<std::int64_t>(snapshots.size());
        const std::string subtitle =
            sized > 0 ? countText(total, "snapshot", "snapshots") + " (" + groupedDigits(timeMachine) +
                            " Time Machine) retaining ~" + ByteFormat::string(sum) + " of overlapping extents on " +
                            DisplayName::visible(snapshotPath) + "."
                      : countText(total, "APFS local snapshot", "APFS local snapshots") + " (" + groupedDigits(timeMachine) +
                            " Time Machine) active on " + DisplayName::visible(snapshotPath) +
                            ". Per-snapshot byte sizes are omitted by macOS here.";
        findings.push_back({"snapshots::" + snapshotPath, SystemDataCategoryKind::apfsSnapshots,
                            "APFS Local Snapshots (" + groupedDigits(total) + ")", subtitle, snapshotPath,
                            sized > 0 ? std::optional<std::int64_t>(sum) : std::nullopt, true,
                            SystemDataSafetyLevel::reviewRequired, SystemDataAction::thinSnapshots});
    }

    if (layers.purgeableImportantBytes >= 1 || layers.purgeableOpportunisticBytes >= 1) {
        findings.push_back({"purgeable::" + layers.mountPath, SystemDataCategoryKind::purgeableSpace,
                            "macOS Purgeable Space (Auto-Evictable)",
                            "Important-usage reclaimable: " + ByteFormat::string(layers.purgeableImportantBytes) +
                                " \u2022 Opportunistic: " + ByteFormat::string(layers.purgeableOpportunisticBytes) +
                                ". Overlaps with Used Space and caches.",
                            layers.mountPath,
                            std::max(layers.purgeableImportantBytes, layers.purgeableOpportunisticBytes), true,
                            SystemDataSafetyLevel::reviewRequired, SystemDataAction::none});
    }

    std::vector<UnlinkedOpenFile> openFiles;
    if (options.unlinkedOpenFiles) openFiles = *options.unlinkedOpenFiles;
    else if (options.unlinkedOpenFileScanner) openFiles = options.unlinkedOpenFileScanner(512);
    else openFiles = LeakDetectors::scanUnlinkedOpenFiles(512);
    std::vector<const UnlinkedOpenFile*> kept;
    for (const auto& file : openFiles) {
        if (!volume || volume->deviceID == 0 || file.dev == volume->deviceID) kept.push_back(&file);
    }
    std::int64_t ghost = 0;
    for (const auto* file : kept) ghost = saturatingAdd(ghost, std::max<std::int64_t>(file->wastedBytes, 0));
    if (ghost >= 1) {
        const UnlinkedOpenFile& first = *kept.front();
        findings.push_back({"ghost::" + layers.mountPath, SystemDataCategoryKind::ghostOpenFiles,
                            "Unlinked Open Files (" + std::to_string(kept.size()) + ")",
                            "Largest handle held by " + DisplayName::visible(first.processName) + " (PID " +
                                std::to_string(first.pid) + "). Quit/restart that process to free blocks.",
                            first.openPath, ghost, true, SystemDataSafetyLevel::reviewRequired,
                            SystemDataAction::quitProcessHint});
        measured = saturatingAdd(measured, ghost);
    }

    std::int64_t denied = dedup.deniedCount;
    if (options.arena) denied = std::max(denied, options.arena->summary().permissionDeniedCount);

    const std::int64_t used = layers.usedBytes;
    const std::int64_t accounted = std::clamp<std::int64_t>(measured, 0, used);
    std::int64_t scanned = accounted;
    if (options.arena) {
        const std::string& root = options.arena->rootPath();
        if (root == mountPath || (mountPath == "/" && root == kDataVolume)) {
            scanned = std::max(accounted, std::clamp<std::int64_t>(options.arena->summary().totalPhysicalBytes, 0, used));
        }
    }
    const std::int64_t unexplained = used - scanned;
    const std::int64_t unscanned = std::max<std::int64_t>(unexplained, 0);

    if (unexplained >= 1 || denied >= 1) {
        SystemDataFinding gap{"system-gap::" + layers.mountPath, SystemDataCategoryKind::tccUnscannedGap, "", "",
                              std::nullopt, unscanned, false, SystemDataSafetyLevel::readOnlySystem, SystemDataAction::none};
        if (denied == 0) {
            gap.title = "Sealed System & Other Unscanned Space";
            gap.subtitle = "Sealed macOS system files, APFS metadata, and folders outside the current scan.";
        } else {
            gap.title = "Protected & TCC-Restricted Space";
            gap.subtitle = countText(denied, "restricted folder", "restricted folders") +
                           " blocked by macOS Privacy (TCC). Grant Full Dova Access to reveal "
                           "hidden System Data.";
            gap.recommendedAction = SystemDataAction::openFullDuviAccess;
        }
        findings.push_back(std::move(gap));
    }

    std::stable_sort(findings.begin(), findings.end(), [](const SystemDataFinding& a, const SystemDataFinding& b) {
        const std::int64_t left = a.bytes.value_or(-1), right = b.bytes.value_or(-1);
        if (left != right) return left > right;
        return a.title < b.title;
    });

    SystemDataReport report;
    report.generatedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    report.volumeLayers = layers;
    report.snapshots = std::move(snapshots);
    report.findings = std::move(findings);
    report.accountedBloatBytes = accounted;
    report.unscannedOrSystemBytes = unscanned;
    report.tccDeniedCount = denied;
    return report;
}

} // namespace duvi::SystemDataInspector
