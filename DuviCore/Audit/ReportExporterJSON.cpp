/*
 * Collects audit results into a JSONAuditPayload and turns that into JSON text. buildJSONPayload
 * is the one place where values are gathered and cleaned: sizes and counts that cannot be negative
 * are raised to zero, non-finite numbers become zero, and text with invalid bytes is made
 * printable. The render functions pass the payload through toJSON and JSONWriter, and the export
 * functions check the destination first and then write the rendered text. The diff variants differ
 * only in handing over a snapshot comparison, which fills one more field.
 */
#include "Audit/ReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Audit/ReportSupport.h"
#include "Platform/DisplayName.h"
#include "Platform/ISO8601.h"

namespace duvi::ReportExporter {

using namespace ReportSupport;

namespace {

// Caps for the JSON lists, separate from those of the HTML page. The first items in the caller's
// order are kept.
constexpr std::size_t maxKinds = 25;
constexpr std::size_t maxHygieneFindings = 100;

// For totals and counts only. Signed changes such as deltaBytes must not pass through it, or
// shrinkage would be reported as zero.
std::int64_t atLeastZero(std::int64_t value) { return std::max<std::int64_t>(value, 0); }
// JSON has no notation for NaN or infinity, so doubles are made finite before they enter the
// payload.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// Fractions of a second are cut off, not rounded: 12.9 seconds after the epoch is formatted as 12.
std::string isoText(std::chrono::system_clock::time_point when) {
    return ISO8601::format(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
}

// The two sizes are clamped on their own while the delta is kept as given, so they need not add up
// for odd input: previous -10, current 50 and delta 60 are stored as 0, 50 and 60. The designated
// initializers must stay in the order of the struct's declaration, or the code does not compile.
JSONAuditPayload::DiffDeltaEntryPayload deltaEntry(const GrowthDeltaEntry& e) {
    return {.relPath = DisplayName::invalidBytesVisible(e.relPath),
            .fullPath = DisplayName::invalidBytesVisible(e.fullPath),
            .isDirectory = e.isDirectory,
            .previousBytes = atLeastZero(e.previousBytes),
            .currentBytes = atLeastZero(e.currentBytes),
            .deltaBytes = e.deltaBytes,
            .deltaPercent = finiteOrZero(e.deltaPercent),
            .velocityBytesPerDay = finiteOrZero(e.velocityBytesPerDay),
            .fileCountDelta = e.fileCountDelta};
}

// Converts the full list; unlike kinds and hygiene findings, diff entries are not capped here.
std::vector<JSONAuditPayload::DiffDeltaEntryPayload> deltaEntries(const std::vector<GrowthDeltaEntry>& list) {
    std::vector<JSONAuditPayload::DiffDeltaEntryPayload> out;
    out.reserve(list.size());
    for (const GrowthDeltaEntry& e : list) out.push_back(deltaEntry(e));
    return out;
}

// Converts a diff with its baseline. The net change is stored under two names, netDeltaBytes and
// deltaBytes, and both must be kept equal.
JSONAuditPayload::DiffPayload diffPayload(const SnapshotDiffReport& diff) {
    // Negative, infinite or NaN time becomes 0. The value stays in seconds, while the HTML page
    // shows hours.
    const double elapsed = std::isfinite(diff.elapsedSeconds) && diff.elapsedSeconds >= 0 ? diff.elapsedSeconds : 0.0;
    return {.baselineId = diff.baseline.id,
            .baselineRootPath = DisplayName::invalidBytesVisible(diff.baseline.rootPath),
            .baselineCreatedAtISO8601 = isoText(diff.baseline.createdAt),
            .baselineNote = DisplayName::invalidBytesVisible(diff.baseline.note),
            .baselineTotalPhysicalBytes = atLeastZero(diff.baseline.totalPhysicalBytes),
            .baselineTotalLogicalBytes = atLeastZero(diff.baseline.totalLogicalBytes),
            .baselineTotalReclaimableBytes = atLeastZero(diff.baseline.totalReclaimableBytes),
            .netDeltaBytes = diff.netDeltaBytes,
            .deltaBytes = diff.netDeltaBytes,
            .elapsedSeconds = elapsed,
            .velocityBytesPerDay = finiteOrZero(diff.velocityBytesPerDay),
            .maxDeltaMagnitude = atLeastZero(diff.maxDeltaMagnitude),
            .topGrowingDirs = deltaEntries(diff.topGrowingDirs),
            .topGrowingFiles = deltaEntries(diff.topGrowingFiles),
            .topShrunkPaths = deltaEntries(diff.topShrunkPaths)};
}

} // namespace

// Builds the payload without writing anything. Optional inputs that are absent leave their payload
// fields at their defaults.
JSONAuditPayload buildJSONPayload(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                                  const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                                  const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                                  std::int64_t duplicateWasteBytes, std::int64_t limit,
                                  const std::optional<SnapshotDiffReport>& diff) {
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    // One instant serves both the generation time and the safety tier of every entry.
    const auto now = std::chrono::system_clock::now();
    const FileNode root = nodeOrEmpty(arena, under);

    JSONAuditPayload payload;
    payload.generatedAtISO8601 = isoText(now);
    payload.rootPath = printablePath(arena, under);
    payload.metric = std::string(rawValue(metric));
    payload.totalPhysicalBytes = atLeastZero(root.physicalSize);
    payload.totalLogicalBytes = atLeastZero(root.logicalSize);
    payload.totalReclaimableBytes = atLeastZero(root.reclaimableSize);
    payload.duplicateWasteBytes = atLeastZero(duplicateWasteBytes);
    payload.totalFiles = root.descendantFileCount;
    payload.totalDirectories = root.descendantDirCount;

    if (safeReclaimSummary) {
        // Works on a copy, because the caller's summary is const and has to stay as it was.
        SafeReclaimSummary clamped = *safeReclaimSummary;
        // Looping over pointers lets one statement clamp all ten fields in place. A field added to
        // the summary must be added to this list as well, or it goes out unclamped.
        for (std::int64_t* value : {&clamped.safeCachesBytes, &clamped.safeCachesCount, &clamped.oldInstallersBytes,
                                    &clamped.oldInstallersCount, &clamped.duplicatesAndCloudBytes,
                                    &clamped.duplicatesAndCloudCount, &clamped.aiAndColdGiantsBytes,
                                    &clamped.aiAndColdGiantsCount, &clamped.trashBytes, &clamped.trashItemCount}) {
            *value = atLeastZero(*value);
        }
        payload.safeReclaimSummary = clamped;
    }

    for (std::size_t i = 0; i < std::min(maxKinds, kindStats.size()); ++i) {
        const KindStat& k = kindStats[i];
        // Only the lower side is limited: -5 becomes 0, but 130 stays 130, whereas the HTML bar
        // stops at 100.
        const double share = std::isfinite(k.percentage) && k.percentage >= 0 ? k.percentage : 0.0;
        // The values are matched to fields by position. File count and total size have the same
        // type, so swapping them would still compile and mislabel both.
        payload.kinds.push_back({DisplayName::invalidBytesVisible(k.displayName), atLeastZero(k.fileCount),
                                 atLeastZero(k.totalSize), share});
    }

    for (std::size_t i = 0; i < std::min(maxHygieneFindings, hygiene.size()); ++i) {
        const HygieneFinding& h = hygiene[i];
        // Also filled by position: title and path are both strings, so their order matters in the
        // same way.
        payload.hygiene.push_back({std::string(rawValue(h.category)), DisplayName::invalidBytesVisible(h.title),
                                   DisplayName::invalidBytesVisible(h.fullPath), atLeastZero(h.reclaimableBytes),
                                   h.isSafeRebuildable});
    }

    payload.topEntries.reserve(top.size());
    for (const NodeID id : top) {
        const FileNode n = nodeOrEmpty(arena, id);
        // deltaBytes keeps its sign, unlike the three sizes. A modification time below 1 counts as
        // unknown and gives an empty string, so the field is still set and no date near the epoch
        // appears.
        payload.topEntries.push_back({.path = printablePath(arena, id),
                                      .name = printableName(arena, id),
                                      .isDirectory = n.isDirectory(),
                                      .kind = kindName(arena, id),
                                      .safetyTier = safetyTierLabel(arena, id, now),
                                      .physicalBytes = atLeastZero(n.physicalSize),
                                      .logicalBytes = atLeastZero(n.logicalSize),
                                      .reclaimableBytes = atLeastZero(n.reclaimableSize),
                                      .deltaBytes = n.deltaBytes,
                                      .modifiedISO8601 = n.modTime >= 1 ? ISO8601::format(n.modTime) : std::string()});
    }

    // This field is what sets a diff payload apart from a plain audit.
    if (diff) payload.diff = diffPayload(*diff);
    return payload;
}

// Copies the diff into the optional last parameter of buildJSONPayload, so both payloads go
// through the same clamping.
JSONAuditPayload buildDiffJSONPayload(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under,
                                      SizeMetric metric, const std::vector<KindStat>& kindStats,
                                      const std::vector<HygieneFinding>& hygiene,
                                      const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                                      std::int64_t duplicateWasteBytes, std::int64_t limit) {
    return buildJSONPayload(arena, under, metric, kindStats, hygiene, safeReclaimSummary, duplicateWasteBytes, limit,
                            diff);
}

// Runs the three stages in turn: payload, JSON value, text. It leaves out the diff argument and so
// relies on its default.
std::string renderJSON(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                       const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                       const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                       std::int64_t limit) {
    return JSONWriter::write(
        buildJSONPayload(arena, under, metric, kindStats, hygiene, safeReclaimSummary, duplicateWasteBytes, limit)
            .toJSON());
}

// Same stages as renderJSON, starting from the payload with the diff.
std::string renderDiffJSON(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                           const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                           const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                           std::int64_t duplicateWasteBytes, std::int64_t limit) {
    return JSONWriter::write(buildDiffJSONPayload(arena, diff, under, metric, kindStats, hygiene, safeReclaimSummary,
                                                  duplicateWasteBytes, limit)
                                 .toJSON());
}

// The check comes first, so a destination rejected with an exception stops the export before the
// payload is built.
void exportJSON(const FileTreeArena& arena, NodeID under, SizeMetric metric, const std::vector<KindStat>& kindStats,
                const std::vector<HygieneFinding>& hygiene, const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                std::int64_t duplicateWasteBytes, std::int64_t limit, const std::string& destination) {
    checkAuditDestination(destination);
    writeReport(destination,
                renderJSON(arena, under, metric, kindStats, hygiene, safeReclaimSummary, duplicateWasteBytes, limit));
}

// Uses the diff check in place of the audit check; the order is otherwise that of exportJSON.
void exportDiffJSON(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                    const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                    const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                    std::int64_t limit, const std::string& destination) {
    checkDiffDestination(destination);
    writeReport(destination, renderDiffJSON(arena, diff, under, metric, kindStats, hygiene, safeReclaimSummary,
                                            duplicateWasteBytes, limit));
}

} // namespace duvi::ReportExporter
