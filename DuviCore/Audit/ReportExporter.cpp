/*
 * Picks the largest entries below a node and lays them out as plain text or as Markdown.
 * collectTopEntries does the ranking and hands back ids only; both summaries call it first, read
 * the audited node's totals, and then look each id up again while they build one string from top
 * to bottom. The helpers in the unnamed namespace turn counts, shares and paths into text fit for
 * the place they are put in. Nothing is kept between calls.
 */
#include "Audit/ReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "Audit/ReportSupport.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"

namespace duvi::ReportExporter {

using namespace ReportSupport;

std::vector<NodeID> collectTopEntries(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit) {
    struct Ranked {
        std::int64_t size;
        NodeID id;
    };
    std::vector<Ranked> ranked;
    {
        // Sizes are copied next to their ids here, so the comparisons further down never have to
        // read a node after the lock is released.
        std::shared_lock<TreeLock> guard(arena.mutex());
        const std::vector<NodeID> ids = arena.collectDescendants(under, true, true);
        ranked.reserve(ids.size());
        for (const NodeID id : ids) ranked.push_back({arena.node(id).size(metric), id});
    }
    // The id decides between equal sizes because neither nth_element nor sort is stable; without
    // it, ties could come out in a different order or a different entry could survive the cut.
    const auto before = [](const Ranked& a, const Ranked& b) { return a.size != b.size ? a.size > b.size : a.id < b.id; };
    // The limit is raised to at least 1, then capped by the number of candidates: limit 0 with 5
    // candidates keeps 1, limit 50 with 3 keeps 3, and no candidates keeps 0.
    const std::size_t keep = static_cast<std::size_t>(std::min<std::int64_t>(
        std::max<std::int64_t>(limit, 1), static_cast<std::int64_t>(ranked.size())));
    if (keep < ranked.size()) {
        // Moves the entries that rank first into the leading `keep` places, in no particular
        // order, so the tail can be dropped. The test above guarantees that the pivot position
        // refers to a real element.
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), before);
        ranked.resize(keep);
    }
    // Needed in both cases, since the partial selection leaves the kept entries unordered and a
    // list within the limit has not been ordered at all.
    std::sort(ranked.begin(), ranked.end(), before);
    std::vector<NodeID> out;
    out.reserve(ranked.size());
    for (const Ranked& r : ranked) out.push_back(r.id);
    return out;
}

namespace {

constexpr std::size_t maxSummaryKinds = 8;

std::string percentText(double value) { return fixed(value, 1) + "%"; }

/// "1,000,000 files in 170,030 folders", "1 file in 0 folders".
std::string itemsText(const FileNode& node) {
    return countText(node.descendantFileCount, "file", "files") + " in " +
           countText(node.descendantDirCount, "folder", "folders");
}

// Pads to two characters so ranks line up: 7 becomes " 7" and 12 stays as it is. Ranks from 100 on
// take three characters and push their line one column to the right.
std::string twoDigitNumber(std::size_t number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? " " + text : text;
}

// MARK: Markdown escaping

/// A table cell outside a code span: characters that end a cell, open a code
/// span or start an HTML tag are backslash-escaped, and so is the backslash.
/// The text comes marked (`DisplayName::visible`), so it holds no line break
/// that could end the row.
std::string markdownCell(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '\\' || c == '|' || c == '`' || c == '<' || c == '>') out += '\\';
        out += c;
    }
    return out;
}

/// The marked path as a code span whose fence is one backtick longer than the
/// longest run of backticks inside it. In a table the vertical bar still ends
/// the cell even inside a code span, so there it is written "\|".
std::string markdownCodeSpan(std::string_view path, bool inTable) {
    std::string body;
    body.reserve(path.size() + 4);
    std::size_t longestRun = 0, run = 0;
    for (const char c : path) {
        // The count restarts at every other character, so only adjacent backticks add up: "a``b`c"
        // gives a longest run of 2 and therefore a fence of three.
        run = c == '`' ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        if (inTable && c == '|') body += '\\';
        body += c;
    }
    const std::string fence(longestRun + 1, '`');
    // A backtick at either edge would merge with the fence and change its length. The space added
    // on both sides keeps them apart, and Markdown strips that pair when it renders the span.
    const bool pad = !body.empty() && (body.front() == '`' || body.back() == '`');
    const std::string padding = pad ? " " : "";
    return fence + padding + body + padding + fence;
}

} // namespace

std::string textSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                        const std::vector<KindStat>& kindStats, std::int64_t limit) {
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    const FileNode root = nodeOrEmpty(arena, under);
    // Taken once, so the safety label of each row is judged against the same moment.
    const auto now = std::chrono::system_clock::now();

    std::string out = "Kestrune Zazi Verazoziz Summary\n";
    out += "Root: " + shownPath(arena, under) + "\n";
    out += "Metric: " + std::string(rawValue(metric)) + "\n";
    out += "Physical: " + ByteFormat::string(root.physicalSize) + " | Reclaimable: " +
           ByteFormat::string(root.reclaimableSize) + " | Logical: " + ByteFormat::string(root.logicalSize) + "\n";
    out += "Items: " + itemsText(root);
    if (!kindStats.empty()) {
        out += "\n\nTop File Kinds:";
        // Kinds are shown in the order the caller passed them; nothing is sorted here.
        for (std::size_t i = 0; i < std::min(maxSummaryKinds, kindStats.size()); ++i) {
            const KindStat& k = kindStats[i];
            const double share = std::isfinite(k.percentage) ? k.percentage : 0.0;
            out += "\n  - " + DisplayName::visible(k.displayName) + ": " + countText(k.fileCount, "file", "files") + ", " +
                   ByteFormat::string(k.totalSize) + " (" + percentText(share) + ")";
        }
    }
    // The heading gets the number of entries really found, which can be smaller than the limit.
    out += "\n\n" + topConsumersHeading(top.size()) + ":";
    for (std::size_t i = 0; i < top.size(); ++i) {
        const NodeID id = top[i];
        out += "\n" + twoDigitNumber(i + 1) + ". " + padLeft(ByteFormat::string(nodeOrEmpty(arena, id).size(metric)), 10) +
               "  [" + shownKindName(arena, id) + " | " + safetyTierLabel(arena, id, now) + "]  " + shownPath(arena, id);
    }
    return out;
}

std::string markdownSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                            const std::vector<KindStat>& kindStats, std::int64_t limit) {
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    const FileNode root = nodeOrEmpty(arena, under);
    const auto now = std::chrono::system_clock::now();

    std::string out = "# Kestrune Zazi Verazoziz Summary\n\n";
    // Outside a table a backslash in a code span would be shown literally, so the vertical bar is
    // left alone here.
    out += "- **Root**: " + markdownCodeSpan(shownPath(arena, under), false) + "\n";
    out += "- **Physical**: " + ByteFormat::string(root.physicalSize) + " \u00B7 **Reclaimable**: " +
           ByteFormat::string(root.reclaimableSize) + " \u00B7 **Logical**: " + ByteFormat::string(root.logicalSize) + "\n";
    out += "- **Items**: " + itemsText(root) + "\n\n";
    if (!kindStats.empty()) {
        out += "## Top File Kinds\n| Kind | Files | Size | Share |\n| :--- | ---: | ---: | ---: |\n";
        for (std::size_t i = 0; i < std::min(maxSummaryKinds, kindStats.size()); ++i) {
            const KindStat& k = kindStats[i];
            out += "| " + markdownCell(DisplayName::visible(k.displayName)) + " | " + groupedDigits(k.fileCount) + " | " +
                   ByteFormat::string(k.totalSize) + " | " + percentText(k.percentage) + " |\n";
        }
        // The blank line ends the kinds table before the next heading.
        out += "\n";
    }
    out += "## " + topConsumersHeading(top.size()) + "\n";
    out += "| Size (" + std::string(rawValue(metric)) + ") | Type | Safety | Path |\n";
    // No line feed follows here because each row below starts with one. That keeps the text free
    // of a trailing line feed, even when there are no entries.
    out += "| ---: | :--- | :--- | :--- |";
    for (const NodeID id : top) {
        out += "\n| " + ByteFormat::string(nodeOrEmpty(arena, id).size(metric)) + " | " +
               markdownCell(shownKindName(arena, id)) + " | " + markdownCell(safetyTierLabel(arena, id, now)) + " | " +
               markdownCodeSpan(shownPath(arena, id), true) + " |";
    }
    return out;
}

} // namespace duvi::ReportExporter
