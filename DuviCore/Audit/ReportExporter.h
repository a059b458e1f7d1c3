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
#include <string>
#include <string_view>
#include <vector>

#include "Audit/SnapshotDiffReport.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi::ReportExporter {

/// The top entries under `under`. The tree's lock is held only while the
/// candidates and their sizes are copied out; the ranking runs afterwards as a
/// partial selection, so a large tree is never fully sorted.
std::vector<NodeID> collectTopEntries(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit);

// MARK: Text and Markdown

/// A short plain-text inventory of the subtree: totals, up to eight kinds and
/// the top entries. Lines end with a line feed, the last one excepted.
std::string textSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                        const std::vector<KindStat>& kindStats, std::int64_t limit);

/// The same inventory in Markdown with grouped counts and two tables. Paths
/// are code spans and other cells are escaped, so no file name can break a
/// table row or inject markup.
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

} // namespace duvi::ReportExporter
