/*
 * Builds a self-contained HTML audit page for one node of a file tree and can write it to a
 * destination. renderHTML selects the top entries, then appends to a single string in page order:
 * head and style, summary cards, the optional sections, and the table of top entries. The append
 * helpers take that string by reference and add finished markup or nothing, so the order of their
 * calls is the order of the page. Text taken from the tree or the inputs is escaped as it goes in.
 * The diff variants feed a snapshot comparison to the same renderer, and the export functions
 * check the destination before they render and write.
 */
#include "Audit/ReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Audit/ReportSupport.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"

namespace duvi::ReportExporter {

using namespace ReportSupport;

namespace {

// Row caps for the tables. Nothing here sorts the lists, so the rows kept are the first ones in
// the caller's order, and that order decides what the page shows.
constexpr std::size_t maxKindRows = 15;
constexpr std::size_t maxHygieneRows = 60;
// Applies to each of the three growth tables separately, so one diff can add up to 300 rows.
constexpr std::size_t maxGrowthRows = 100;

// The share bar's fill is a span inside an inline-block track; it is made a
// block so that its width and height apply and the bar actually fills.
// Cells and the meta line may break a long name, kind or path anywhere (a
// name can be 255 bytes without a space): with automatic table layout that
// lowers each column's minimum width, so a table never grows past the page.
// The floor of 6em keeps short texts ("Generic File") from being squeezed
// into broken words beside a long name. Number cells keep their figures on
// one line.
constexpr std::string_view styleSheet =
    "body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif; margin: 28px; color: #1b221e; "
    "background: #f8f6f2; }\n"
    "h1, h2, h3 { margin-bottom: 8px; }\n"
    ".meta { color: #55615a; font-size: 13px; margin-bottom: 18px; overflow-wrap: anywhere; }\n"
    ".cards { display: flex; flex-wrap: wrap; gap: 12px; margin-bottom: 22px; }\n"
    ".card { background: #fff; border: 1px solid #dedad2; border-radius: 8px; padding: 12px 16px; min-width: 170px; }\n"
    ".card .k { font-size: 11px; color: #66736c; text-transform: uppercase; letter-spacing: 0.04em; }\n"
    ".card .v { font-size: 18px; font-weight: 700; margin-top: 4px; font-family: ui-monospace, Menlo, monospace; }\n"
    "table { width: 100%; border-collapse: collapse; background: #fff; border: 1px solid #dedad2; margin-bottom: 24px; "
    "font-size: 12.5px; }\n"
    "th, td { text-align: left; padding: 8px 10px; border-bottom: 1px solid #ece8e1; }\n"
    "td { overflow-wrap: anywhere; min-width: 6em; }\n"
    "th { background: #f1eee8; font-weight: 600; }\n"
    "td.num, th.num { text-align: right; font-family: ui-monospace, Menlo, monospace; white-space: nowrap; }\n"
    "td.path { font-family: ui-monospace, Menlo, monospace; font-size: 11.5px; word-break: break-all; color: #3d4842; }\n"
    ".bar-wrap { width: 120px; height: 8px; background: #ebe7df; border-radius: 4px; overflow: hidden; display: "
    "inline-block; vertical-align: middle; margin-right: 6px; }\n"
    ".bar-fill { height: 100%; background: #2d5a43; display: block; }\n";

/// Text for the page: marked as names are shown (titles and notes may quote a
/// name), then escaped.
std::string esc(std::string_view text) { return htmlEscape(DisplayName::visible(text)); }

/// A count with its digits grouped; counts hold nothing to escape.
std::string count(std::int64_t value) { return groupedDigits(value); }
// Takes container sizes, which are unsigned, and converts them explicitly. An argument of another
// integer type, such as int, would be ambiguous between the two overloads and must be converted by
// the caller.
std::string count(std::size_t value) { return groupedDigits(static_cast<std::int64_t>(value)); }

/// A per-day velocity as a whole byte count: 0 when not finite, saturated at
/// the 64-bit range, truncated toward zero otherwise.
std::string velocityText(double perDay) {
    std::int64_t bytes = 0;
    // The upper test uses 2^63 - 1024, the largest double below 2^63, because casting 2^63 or more
    // to a 64-bit integer is undefined. The lower limit, -2^63, is exact as a double. In between,
    // 1536.9 becomes 1536 and -0.5 becomes 0.
    if (!std::isfinite(perDay)) bytes = 0;
    else if (perDay >= 9223372036854774784.0) bytes = std::numeric_limits<std::int64_t>::max();
    else if (perDay <= -9223372036854775808.0) bytes = std::numeric_limits<std::int64_t>::min();
    else bytes = static_cast<std::int64_t>(perDay);
    return ByteFormat::signedDelta(bytes) + "/day";
}

/// A percentage that always carries its sign, as printf's "%+.1f%%" writes it.
std::string signedPercent(double value) {
    // Non-finite input is formatted as zero. The sign is read from the formatted text and not from
    // the number, so a tiny negative value that comes out as "-0.0" does not get a plus in front
    // of its minus.
    std::string text = fixed(std::isfinite(value) ? value : 0.0, 1);
    if (text.front() != '-') text.insert(0, "+");
    return text + "%";
}

// Appends a heading with its table, or nothing for an empty list, so no bare header appears. The
// title enters the markup unescaped and must therefore be a literal or ready HTML, like the three
// titles that appendSnapshotSection passes.
void appendGrowthTable(std::string& out, std::string_view title, const std::vector<GrowthDeltaEntry>& entries) {
    if (entries.empty()) return;
    out += "<h3>";
    out += title;
    out += "</h3><table><thead><tr><th>Relative Path</th><th class=\"num\">Previous</th><th class=\"num\">Current</th>"
           "<th class=\"num\">Delta</th><th class=\"num\">Change %</th><th class=\"num\">Velocity/day</th>"
           "<th class=\"num\">Files &Delta;</th><th>Path</th></tr></thead><tbody>\n";
    // With 250 entries the loop stops after 100 rows; with 7 it writes 7.
    for (std::size_t i = 0; i < std::min(maxGrowthRows, entries.size()); ++i) {
        const GrowthDeltaEntry& e = entries[i];
        // Ends the current cell and opens the next number cell, so the values below carry no
        // closing tag of their own. The last statement of the row closes the final number cell
        // before it opens the path cell.
        const std::string cell = "</td><td class=\"num\">";
        out += "<tr><td class=\"path\">" + esc(e.relPath);
        out += cell + esc(ByteFormat::string(e.previousBytes));
        out += cell + esc(ByteFormat::string(e.currentBytes));
        out += cell + esc(ByteFormat::signedDelta(e.deltaBytes));
        out += cell + esc(signedPercent(e.deltaPercent));
        out += cell + esc(velocityText(e.velocityBytesPerDay));
        // The plus is added by hand for zero and above, so 3 reads +3; a negative count gets no
        // prefix.
        out += cell + (e.fileCountDelta >= 0 ? "+" : "") + count(e.fileCountDelta);
        out += "</td><td class=\"path\">" + esc(e.fullPath) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

// Writes the baseline line, five cards and up to three tables. The cards count the full lists
// while each table stops at its cap, so a card may say 250 above a table of 100 rows.
void appendSnapshotSection(std::string& out, const SnapshotDiffReport& diff) {
    const SnapshotMetadata& b = diff.baseline;
    // A baseline without a note is named by its id, for example "Snapshot #7". The note is free
    // text, which is why the label is escaped where it is inserted.
    const std::string label = b.note.empty() ? "Snapshot #" + std::to_string(b.id) : b.note;
    // Negative time counts as zero, and 5400 seconds become 1.5 hours. std::max returns its first
    // argument when that is NaN, so NaN passes this line and is turned into 0 by the isfinite test
    // below.
    const double elapsed = std::max(diff.elapsedSeconds, 0.0) / 3600.0;
    out += "<h2>Snapshot Growth &amp; Velocity</h2>\n<div class=\"meta\">Baseline: <strong>" + esc(label);
    out += "</strong> (#" + std::to_string(b.id) + ", " + esc(localeDateTime(b.createdAt)) +
           ") &bull; Elapsed: " + fixed(std::isfinite(elapsed) ? elapsed : 0.0, 1);
    out += " h</div>\n<div class=\"cards\">\n  <div class=\"card\"><div class=\"k\">Net Growth (deltaBytes)</div>"
           "<div class=\"v\">" +
           esc(ByteFormat::signedDelta(diff.netDeltaBytes));
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Velocity (velocityBytesPerDay)</div><div class=\"v\">" +
           esc(velocityText(diff.velocityBytesPerDay));
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Growing Folders</div><div class=\"v\">" +
           count(diff.topGrowingDirs.size());
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Growing Files</div><div class=\"v\">" +
           count(diff.topGrowingFiles.size());
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Shrunk / Freed</div><div class=\"v\">" +
           count(diff.topShrunkPaths.size()) + "</div></div>\n</div>";
    // A diff whose three lists are all empty ends after the cards.
    appendGrowthTable(out, "Top Growing Folders", diff.topGrowingDirs);
    appendGrowthTable(out, "Top Growing Files", diff.topGrowingFiles);
    appendGrowthTable(out, "Top Shrunk / Freed Paths", diff.topShrunkPaths);
}

// Writes one of two blocks, never both: the full summary if there is one, otherwise a single
// duplicates card when the waste is at least one byte. With a summary present, duplicateWasteBytes
// is not read.
void appendReclaimBlock(std::string& out, const std::optional<SafeReclaimSummary>& summary,
                        std::int64_t duplicateWasteBytes) {
    if (summary) {
        const SafeReclaimSummary& s = *summary;
        // Closes the previous card's value and opens the next card's label, so it fits only
        // between two calls of card.
        const std::string next = "</div></div>\n  <div class=\"card\"><div class=\"k\">";
        // Finishes a label that the caller left open at its parenthesis: with 12 items, "Trash ("
        // becomes "Trash (12)" and the value follows. The value's tags stay open until next or the
        // end of the block closes them.
        const auto card = [&out](std::int64_t items, std::int64_t bytes) {
            out += count(items) + ")</div><div class=\"v\">" + esc(ByteFormat::string(bytes));
        };
        out += "<h2>Safe Reclaim Opportunity Summary</h2>\n<div class=\"cards\">\n  <div class=\"card\"><div class=\"k\">"
               "Safe Caches (";
        card(s.safeCachesCount, s.safeCachesBytes);
        out += next + "Old Installers &gt;14d (";
        card(s.oldInstallersCount, s.oldInstallersBytes);
        out += next + "Duplicates &amp; Cloud (";
        card(s.duplicatesAndCloudCount, s.duplicatesAndCloudBytes);
        out += next + "AI, Games &amp; Cold Giants (";
        card(s.aiAndColdGiantsCount, s.aiAndColdGiantsBytes);
        out += next + "Trash (";
        card(s.trashItemCount, s.trashBytes);
        out += "</div></div>\n</div>";
    } else if (duplicateWasteBytes >= 1) {
        out += "<div class=\"cards\"><div class=\"card\"><div class=\"k\">Reclaimable Duplicates</div><div class=\"v\">" +
               esc(ByteFormat::string(duplicateWasteBytes)) + "</div></div></div>";
    }
}

void appendKindTable(std::string& out, const std::vector<KindStat>& kindStats) {
    if (kindStats.empty()) return;
    out += "<h2>File Kind Breakdown</h2><table><thead><tr><th>Kind</th><th class=\"num\">Files</th>"
           "<th class=\"num\">Size</th><th class=\"num\">Share</th></tr></thead><tbody>\n";
    for (std::size_t i = 0; i < std::min(maxKindRows, kindStats.size()); ++i) {
        const KindStat& k = kindStats[i];
        // The share is used as a CSS width as well as a figure, so it is held between 0 and 100:
        // 130 is shown as 100.0 and -5 as 0.0. The isfinite test is needed because std::clamp lets
        // NaN through.
        const double share = std::isfinite(k.percentage) ? std::clamp(k.percentage, 0.0, 100.0) : 0.0;
        // The outer span is the track and the inner one the fill. Width and figure are formatted
        // the same way, so they agree to the decimal.
        out += "<tr><td>" + esc(k.displayName) + "</td><td class=\"num\">" + count(k.fileCount) +
               "</td><td class=\"num\">" + esc(ByteFormat::string(k.totalSize)) +
               "</td><td class=\"num\"><span class=\"bar-wrap\"><span class=\"bar-fill\" style=\"width:" + fixed(share, 1) +
               "%\"></span></span>" + fixed(share, 1) + "%</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

void appendHygieneTable(std::string& out, const std::vector<HygieneFinding>& hygiene) {
    if (hygiene.empty()) return;
    out += "<h2>Hygiene, AI Caches &amp; Safe Cleanup Opportunities</h2><table><thead><tr><th>Category</th>"
           "<th>Finding</th><th class=\"num\">Reclaimable</th><th>Safety Note</th><th>Path</th></tr></thead><tbody>\n";
    // The five values of a row are data and not markup, so each goes through esc before it enters
    // its cell.
    for (std::size_t i = 0; i < std::min(maxHygieneRows, hygiene.size()); ++i) {
        const HygieneFinding& h = hygiene[i];
        out += "<tr><td>" + esc(rawValue(h.category)) + "</td><td>" + esc(h.title) + "</td><td class=\"num\">" +
               esc(ByteFormat::string(h.reclaimableBytes)) + "</td><td>" + esc(h.safetyNote) +
               "</td><td class=\"path\">" + esc(h.fullPath) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

} // namespace

// Replaces the five characters that have a meaning in element text or quoted attributes. It works
// in a single pass, so the ampersand of an entity just written is not escaped again: "a<b&c" gives
// "a&lt;b&amp;c". Calling it on its own output would double the entities. Bytes of multi-byte
// UTF-8 characters never equal one of the five and are copied unchanged.
std::string htmlEscape(std::string_view text) {
    std::string out;
    // One eighth extra leaves room for some entities without reallocating: 800 bytes reserve 900.
    // It is a hint, and longer output still grows.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Returns the whole page as one string and writes no file. Reconciliation, reclaim summary and
// diff add their parts only when present.
std::string renderHTML(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                       const std::optional<VolumeReconciliation>& reconciliation,
                       const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                       const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                       std::int64_t limit, const std::optional<SnapshotDiffReport>& diff) {
    // Metric and limit take effect here, in the choice of entries; apart from this the metric is
    // only printed in the meta line.
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    // Taken once, so the "Generated" time and the safety tier of every row refer to the same
    // instant.
    const auto now = std::chrono::system_clock::now();
    const FileNode root = nodeOrEmpty(arena, under);
    // Escaped once here because it is inserted twice, in the title and in the meta line. Escaping
    // it again at either place would show entities as text.
    const std::string rootPath = htmlEscape(shownPath(arena, under));

    std::string out;
    // A starting capacity, not a limit: 100 entries reserve 32000 bytes.
    out.reserve(2000 + top.size() * 300);
    // The policy makes a browser refuse scripts and every outside resource. 'unsafe-inline' for
    // styles is required, as both the style element and the width attribute of the share bars are
    // inline. An image or script added to the page later would be blocked unless the policy
    // changes too.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" "
           "content=\"default-src 'none'; style-src 'unsafe-inline';\">\n<title>Kestrune Dova Audit Report \u2014 ";
    out += rootPath;
    out += "</title>\n<style>\n";
    out += styleSheet;
    out += "</style>\n</head>\n<body>\n<h1>";
    out += diff ? "Kestrune Dova Scheduled &amp; Snapshot Diff Report" : "Kestrune Dova Audit Report";

    out += "</h1>\n<div class=\"meta\">Root: <code>" + rootPath;
    out += "</code> &bull; Generated: " + esc(localeDateTime(now));
    out += " &bull; Metric: " + esc(rawValue(metric));

    // Opens the card row, which is closed only after the optional volume cards, so whatever is
    // added in between must be a complete card.
    out += "</div>\n<div class=\"cards\">\n  <div class=\"card\"><div class=\"k\">Physical Allocated</div><div class=\"v\">" +
           esc(ByteFormat::string(root.physicalSize));
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Immediate Reclaimable</div><div class=\"v\">" +
           esc(ByteFormat::string(root.reclaimableSize));
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Logical Size</div><div class=\"v\">" +
           esc(ByteFormat::string(root.logicalSize));
    // The braces select the signed overload of count and reject a narrowing conversion at compile
    // time.
    out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Files / Folders</div><div class=\"v\">" +
           count(std::int64_t{root.descendantFileCount}) + " / " + count(std::int64_t{root.descendantDirCount}) +
           "</div></div>";
    if (reconciliation) {
        out += "  <div class=\"card\"><div class=\"k\">Volume Free</div><div class=\"v\">" +
               esc(ByteFormat::string(reconciliation->freeCapacity));
        out += "</div></div>\n  <div class=\"card\"><div class=\"k\">Purgeable / Snapshots</div><div class=\"v\">" +
               esc(ByteFormat::string(reconciliation->purgeableBytes)) + " (" +
               count(reconciliation->snapshotCount) + ")</div></div>";
    }
    out += "</div>\n";

    // Only the diff needs a test here, as it is dereferenced; the other helpers handle absent or
    // empty input themselves.
    if (diff) appendSnapshotSection(out, *diff);
    appendReclaimBlock(out, safeReclaimSummary, duplicateWasteBytes);
    appendKindTable(out, kindStats);
    appendHygieneTable(out, hygiene);

    // The heading gets the number of entries actually collected, not the limit asked for. Unlike
    // the sections above, this table is written even when it has no rows.
    out += "<h2>" + topConsumersHeading(top.size()) + "</h2><table><thead><tr><th>Name</th><th>Kind</th><th>Safety</th><th class=\"num\">Physical</th>"
           "<th class=\"num\">Reclaimable</th><th>Path</th></tr></thead><tbody>\n";
    for (const NodeID id : top) {
        const FileNode n = nodeOrEmpty(arena, id);
        out += "<tr><td>" + htmlEscape(shownName(arena, id)) + "</td><td>" + htmlEscape(shownKindName(arena, id)) + "</td><td>" +
               esc(safetyTierLabel(arena, id, now)) + "</td><td class=\"num\">" + esc(ByteFormat::string(n.physicalSize)) +
               "</td><td class=\"num\">" + esc(ByteFormat::string(n.reclaimableSize)) + "</td><td class=\"path\">" +
               htmlEscape(shownPath(arena, id)) + "</td></tr>\n";
    }
    out += "</tbody></table>\n</body>\n</html>\n";
    return out;
}

// Copies the diff into the optional parameter of renderHTML, so both kinds of report share one
// layout. The diff stands second here but last there.
std::string renderDiffHTML(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                           const std::optional<VolumeReconciliation>& reconciliation,
                           const std::vector<KindStat>& kindStats, const std::vector<HygieneFinding>& hygiene,
                           const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                           std::int64_t duplicateWasteBytes, std::int64_t limit) {
    return renderHTML(arena, under, metric, reconciliation, kindStats, hygiene, safeReclaimSummary, duplicateWasteBytes,
                      limit, diff);
}

// Checks the destination before rendering, so a destination rejected with an exception costs no
// rendering and reaches no write.
void exportHTML(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                const std::optional<VolumeReconciliation>& reconciliation, const std::vector<KindStat>& kindStats,
                const std::vector<HygieneFinding>& hygiene, const std::optional<SafeReclaimSummary>& safeReclaimSummary,
                std::int64_t duplicateWasteBytes, std::int64_t limit, const std::string& destination) {
    checkAuditDestination(destination);
    writeReport(destination, renderHTML(arena, under, metric, reconciliation, kindStats, hygiene, safeReclaimSummary,
                                        duplicateWasteBytes, limit));
}

// Follows the same order as exportHTML, but with the destination check meant for diffs.
void exportDiffHTML(const FileTreeArena& arena, const SnapshotDiffReport& diff, NodeID under, SizeMetric metric,
                    const std::optional<VolumeReconciliation>& reconciliation, const std::vector<KindStat>& kindStats,
                    const std::vector<HygieneFinding>& hygiene,
                    const std::optional<SafeReclaimSummary>& safeReclaimSummary, std::int64_t duplicateWasteBytes,
                    std::int64_t limit, const std::string& destination) {
    checkDiffDestination(destination);
    writeReport(destination, renderDiffHTML(arena, diff, under, metric, reconciliation, kindStats, hygiene,
                                            safeReclaimSummary, duplicateWasteBytes, limit));
}

} // namespace duvi::ReportExporter
