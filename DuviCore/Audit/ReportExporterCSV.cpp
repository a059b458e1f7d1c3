/*
 * Writes the tree's largest entries, or a snapshot comparison followed by those entries, as CSV
 * text. The render functions build each row from a node copy and pass its cells to appendLine,
 * which neither quotes nor checks them; text taken from names, paths and labels therefore goes
 * through csvCell first. Columns are matched to the header by position alone. The export functions
 * check the destination, render the whole text in memory and then hand it to writeReport.
 */
#include "Audit/ReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Audit/ReportSupport.h"
#include "Platform/ISO8601.h"
#include "Platform/DisplayName.h"

namespace duvi::ReportExporter {

using namespace ReportSupport;

namespace {

// The ten names here must stay in step with the cells listed in renderCSV, and the fourteen of the
// diff header with all three kinds of row in renderDiffCSV. A column added in one place only
// shifts the values after it.
constexpr std::string_view auditHeader =
    "Name,Type,Kind,SafetyTier,PhysicalBytes,LogicalBytes,ReclaimableBytes,DeltaBytes,Modified,Path\r\n";
constexpr std::string_view diffHeader =
    "Section,RelPath,Type,PreviousBytes,CurrentBytes,DeltaBytes,DeltaPercent,VelocityBytesPerDay,FileCountDelta,"
    "PhysicalBytes,LogicalBytes,ReclaimableBytes,SafetyTier,Path\r\n";
// Bounds the walk towards the root, so it ends even if parent links formed a loop. A path deeper
// than this would lose its topmost names, because collection starts at the node.
constexpr int maxRelativePathNames = 4096;

std::string_view typeText(bool isDirectory) { return isDirectory ? "Folder" : "File"; }

/// A ratio column: two decimals, 0.00 for a value that is not a number.
std::string ratioText(double value) { return fixed(std::isfinite(value) ? value : 0.0, 2); }

/// Change in percent of `previous`; a path that had nothing counts as 100 %
/// growth when it changed at all.
double percentOf(std::int64_t delta, std::int64_t previous) {
    // Also keeps the division below away from zero. With a previous size of 0, a change of 500
    // gives 100 and no change gives 0; with a previous size of 200, a change of -50 gives -25.
    if (previous < 1) return delta != 0 ? 100.0 : 0.0;
    return static_cast<double>(delta) / static_cast<double>(previous) * 100.0;
}

/// The names from below the tree's root down to the node, each marked, joined with "/".
std::string relativePathFromTreeRoot(const FileTreeArena& arena, NodeID id) {
    std::vector<std::string> names;
    NodeID current = id;
    // Stops at the root of the whole tree, not at the audited node, and leaves the root's own name
    // out. The root itself therefore yields an empty string.
    while (current != FileTreeArena::rootID && arena.contains(current) && names.size() < maxRelativePathNames) {
        names.push_back(shownName(arena, current));
        const NodeID parent = arena.node(current).parentID;
        if (parent == noNode) break;
        current = parent;
    }
    std::string out;
    // Names were gathered from the node upwards, so they are written in reverse: "b" then "a"
    // becomes "a/b".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) out += '/';
        out += *it;
    }
    return out;
}

/// Appends the cells joined by commas and the line's CR LF.
void appendLine(std::string& out, std::initializer_list<std::string_view> cells) {
    // The views often point at temporaries such as std::to_string results, which live only until
    // the calling statement ends. The bytes are copied into `out` at once, and no view may be
    // kept.
    bool first = true;
    for (const std::string_view cell : cells) {
        if (!first) out += ',';
        out += cell;
        first = false;
    }
    out += "\r\n";
}

} // namespace

std::string csvCell(std::string_view value) {
    // Every trigger is ASCII, so the first code point is one of them exactly
    // when the first byte is; a combining mark after it changes nothing.
    std::string out = "\"";
    // front() must not be called on an empty view; an empty value simply becomes a pair of quotes.
    // The text =1+1 comes out as "'=1+1".
    if (!value.empty()) {
        switch (value.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': case '\n': out += '\''; break;
        default: break;
        }
    }
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string renderCSV(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit) {
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    const auto now = std::chrono::system_clock::now();
    std::string out(auditHeader);
    // 120 bytes per row is only a guess to save reallocations; longer rows still fit.
    out.reserve(out.size() + top.size() * 120);
    for (const NodeID id : top) {
        const FileNode n = nodeOrEmpty(arena, id);
        // A modification time below 1 leaves the cell empty instead of printing a date.
        const std::string modified = n.modTime >= 1 ? ISO8601::format(n.modTime) : std::string();
        // Numbers skip csvCell on purpose: a negative delta such as -512 starts with one of its
        // trigger characters and would gain an apostrophe, which turns it into text.
        appendLine(out, {csvCell(shownName(arena, id)), typeText(n.isDirectory()), csvCell(shownKindName(arena, id)),
                         csvCell(safetyTierLabel(arena, id, now)), std::to_string(n.physicalSize),
                         std::to_string(n.logicalSize), std::to_string(n.reclaimableSize), std::to_string(n.deltaBytes),
                         modified, csvCell(shownPath(arena, id))});
    }
    return out;
}

void exportCSV(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit,
               const std::string& destination) {
    // Runs before rendering and writing. Its result is not looked at here, so it can stop the
    // export only by throwing.
    checkAuditDestination(destination);
    writeReport(destination, renderCSV(arena, under, metric, limit));
}

std::string renderDiffCSV(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                          std::int64_t limit) {
    const auto now = std::chrono::system_clock::now();
    // The same floor that collectTopEntries applies, so a limit of 0 or less still gives one row
    // per non-empty section.
    const std::int64_t rowLimit = std::max<std::int64_t>(limit, 1);
    std::string out(diffHeader);

    const FileNode root = nodeOrEmpty(arena, under);
    // The baseline total has to be in the same metric as root.size(metric), or the previous and
    // current columns could not be compared. Any metric other than the first two uses the logical
    // total.
    const std::int64_t baselineTotal = metric == SizeMetric::reclaimable ? diff.baseline.totalReclaimableBytes
                                       : metric == SizeMetric::physical  ? diff.baseline.totalPhysicalBytes
                                                                         : diff.baseline.totalLogicalBytes;
    // Net change and velocity come from the diff, while the current size and file count are read
    // from the tree. A baseline of 1,000 bytes with a net change of 250 shows 25.00 percent.
    appendLine(out, {"Summary", csvCell("."), "Folder", std::to_string(baselineTotal), std::to_string(root.size(metric)),
                     std::to_string(diff.netDeltaBytes), ratioText(percentOf(diff.netDeltaBytes, baselineTotal)),
                     ratioText(diff.velocityBytesPerDay),
                     std::to_string(static_cast<std::int64_t>(root.descendantFileCount) - diff.baseline.fileCount),
                     std::to_string(root.physicalSize), std::to_string(root.logicalSize),
                     std::to_string(root.reclaimableSize), csvCell(safetyTierLabel(arena, under, now)),
                     csvCell(shownPath(arena, under))});

    const std::pair<std::string_view, const std::vector<GrowthDeltaEntry>*> sections[] = {
        {"GrowingDir", &diff.topGrowingDirs}, {"GrowingFile", &diff.topGrowingFiles}, {"Shrunk", &diff.topShrunkPaths}};
    for (const auto& [section, entries] : sections) {
        // The cut applies to each section by itself, so a limit of 20 can give up to 60 rows
        // before the inventory starts.
        const std::size_t count = std::min<std::size_t>(entries->size(), static_cast<std::size_t>(rowLimit));
        for (std::size_t i = 0; i < count; ++i) {
            const GrowthDeltaEntry& e = (*entries)[i];
            // An entry whose node is gone (or whose id does not fit this tree) is shown as deleted.
            const bool present = e.nodeID && arena.contains(*e.nodeID);
            // The id is dereferenced only when `present` holds, here and in the tier cell below.
            // For a missing node the last three byte columns come from a default node, while the
            // previous and current sizes still come from the diff entry.
            const FileNode n = present ? arena.node(*e.nodeID) : FileNode{};
            appendLine(out, {csvCell(section), csvCell(DisplayName::visible(e.relPath)), typeText(e.isDirectory),
                             std::to_string(e.previousBytes), std::to_string(e.currentBytes), std::to_string(e.deltaBytes),
                             ratioText(e.deltaPercent), ratioText(e.velocityBytesPerDay), std::to_string(e.fileCountDelta),
                             std::to_string(n.physicalSize), std::to_string(n.logicalSize),
                             std::to_string(n.reclaimableSize),
                             csvCell(present ? safetyTierLabel(arena, *e.nodeID, now) : std::string("Deleted")),
                             csvCell(DisplayName::visible(e.fullPath))});
        }
    }

    // Growth per day over the elapsed time, never measured over less than an hour.
    const double elapsedDays = std::max(diff.elapsedSeconds / 86400.0, 1.0 / 24.0);
    for (const NodeID id : collectTopEntries(arena, under, metric, limit)) {
        const FileNode n = nodeOrEmpty(arena, id);
        const std::int64_t current = n.size(metric);
        // The earlier size is worked back from the change: 300 bytes now with a delta of 100 means
        // 200 before, shown as 50.00 percent growth.
        const std::int64_t previous = current - n.deltaBytes;
        // When the delta exceeds the current size, the previous size is negative; the column then
        // shows 0 and percentOf treats the path as having had nothing. A delta of 1,000 bytes
        // after 30 minutes is divided by 1/24 day and shows as 24000.00 per day.
        appendLine(out, {"Inventory", csvCell(relativePathFromTreeRoot(arena, id)), typeText(n.isDirectory()),
                         std::to_string(previous < 1 ? 0 : previous), std::to_string(current), std::to_string(n.deltaBytes),
                         ratioText(percentOf(n.deltaBytes, previous)),
                         ratioText(static_cast<double>(n.deltaBytes) / elapsedDays), "0", std::to_string(n.physicalSize),
                         std::to_string(n.logicalSize), std::to_string(n.reclaimableSize),
                         csvCell(safetyTierLabel(arena, id, now)), csvCell(shownPath(arena, id))});
    }
    return out;
}

void exportDiffCSV(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                   std::int64_t limit, const std::string& destination) {
    checkDiffDestination(destination);
    writeReport(destination, renderDiffCSV(arena, diff, under, metric, limit));
}

} // namespace duvi::ReportExporter
