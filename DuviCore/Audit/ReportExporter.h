#pragma once
// The audit and diff report renderers. Each is a pure function of a finished
// scan tree and plain value records; only the export variants touch the file
// system, and they refuse destinations in protected system places and replace
// the file atomically.
//
// Every renderer lists the same top entries: all live descendants of the
// audited node, folders and package contents included, ordered by the chosen
// size (largest first, equal sizes by node id) and cut to max(limit, 1).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Audit/HygieneFinding.h"
#include "Audit/ReportJSONPayload.h"
#include "Audit/SafeReclaimSummary.h"
#include "Audit/SnapshotDiffReport.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeReconciliation.h"

namespace duvi::ReportExporter {

/// The top entries under `under`. The tree's lock is held only while the
/// candidates and their sizes are copied out; the ranking runs afterwards as a
/// partial selection, so a large tree is never fully sorted.
std::vector<NodeID> collectTopEntries(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit);

// MARK: Text and Markdown

// The text, Markdown, HTML and CSV reports are read by people: every name,
// path and kind name in them is shown through `DisplayName::visible`, so a
// bidirectional control cannot reorder a name, a line break cannot split a
// row, and bytes that are not UTF-8 appear as "\xFF" escapes of the real
// name. Nothing a terminal acts on is left, so they may be printed there as
// they are. Counts are grouped with "," ("1,000,000 files") and their nouns
// agree with them ("1 file"). JSON keeps the names as it always encoded them.

/// A short plain-text inventory of the subtree: totals, up to eight kinds and
/// the top entries. Lines end with a line feed, the last one excepted.
std::string textSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                        const std::vector<KindStat>& kindStats, std::int64_t limit);

/// The same inventory in Markdown with two tables. Paths are code spans and
/// other cells are escaped, so no file name can break a table row or inject
/// markup.
std::string markdownSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                            const std::vector<KindStat>& kindStats, std::int64_t limit);

// MARK: CSV

/// A quoted CSV cell with double quotes doubled. A value whose first code point
/// is =, +, -, @, TAB, CR or LF gets a leading apostrophe so spreadsheets do
/// not run it as a formula.
std::string csvCell(std::string_view value);

/// One row per top entry under a fixed header; every line ends with CR LF.
std::string renderCSV(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit);
void exportCSV(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit,
               const std::string& destination);

/// A summary row, the growing folders, growing files and shrunk paths of the
/// diff (each cut to max(limit, 1)), then the top entries with their growth.
/// The diff is expected to have been applied to this tree.
std::string renderDiffCSV(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                          std::int64_t limit);
void exportDiffCSV(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                   std::int64_t limit, const std::string& destination);

// MARK: JSON

/// The audit payload: totals, at most 25 kinds, at most 100 hygiene findings,
/// the safe-reclaim summary, the top entries and, when given, the diff. Sizes
/// are floored at 0 (growth keeps its sign) and doubles that are not finite
/// become 0, so the payload always encodes.
JSONAuditPayload buildJSONPayload(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                                  const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                                  const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                                  std::int64_t duplicateWasteBytes, std::int64_t limit,
                                  const std::optional<SnapshotDiffReport>& diff = std::nullopt);
JSONAuditPayload buildDiffJSONPayload(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under,
                                      SizeMetric metric, const std::vector<KindStat>& kindStats,
                                      const std::vector<HygieneFinding>& hygiene,
                                      const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                                      std::int64_t duplicateWasteBytes, std::int64_t limit);

/// The payload encoded pretty-printed with sorted keys and "/" written "\/";
/// no line feed follows the closing brace.
std::string renderJSON(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                       const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                       const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                       std::int64_t limit);
std::string renderDiffJSON(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                           const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                           const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                           std::int64_t duplicateWasteBytes, std::int64_t limit);
void exportJSON(const FileTreeArena& arena, NodeID under, SizeMetric metric, const std::vector<KindStat>& kindStats,
                const std::vector<HygieneFinding>& hygiene, const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                std::int64_t duplicateWasteBytes, std::int64_t limit, const std::string& destination);
void exportDiffJSON(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                    const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                    const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                    std::int64_t limit, const std::string& destination);

// MARK: HTML

/// Replaces &, <, >, " and ' by their character references.
std::string htmlEscape(std::string_view text);

/// One self-contained page (inline style sheet, no scripts, a content-security
/// policy that allows nothing else): total cards, optional volume cards, an
/// optional snapshot growth section, the safe-reclaim summary or the duplicate
/// waste, up to 15 kinds, up to 60 hygiene findings and the top entries.
std::string renderHTML(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                       const std::optional<VolumeReconciliation>& reconciliation,
                       const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                       const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                       std::int64_t limit, const std::optional<SnapshotDiffReport>& diff = std::nullopt);
std::string renderDiffHTML(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                           const std::optional<VolumeReconciliation>& reconciliation,
                           const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                           const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                           std::int64_t duplicateWasteBytes, std::int64_t limit);
void exportHTML(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                const std::optional<VolumeReconciliation>& reconciliation, const std::vector<KindStat>& kindStats,
                const std::vector<HygieneFinding>& hygiene, const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                std::int64_t duplicateWasteBytes, std::int64_t limit, const std::string& destination);
void exportDiffHTML(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                    const std::optional<VolumeReconciliation>& reconciliation, const std::vector<KindStat>& kindStats,
                    const std::vector<HygieneFinding>& hygiene,
                    const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                    std::int64_t limit, const std::string& destination);

} // namespace duvi::ReportExporter
