#include "Audit/ReportExporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "Audit/ReportSupport.h"
#include "Platform/ByteFormat.h"
#include "Platform/TerminalText.h"
#include "Platform/UnicodeText.h"

namespace duvi::ReportExporter {

using namespace ReportSupport;

std::vector<NodeID> collectTopEntries(const FileTreeArena& arena, NodeID under, SizeMetric metric, std::int64_t limit) {
    struct Ranked {
        std::int64_t size;
        NodeID id;
    };
    std::vector<Ranked> ranked;
    {
        std::shared_lock<TreeLock> guard(arena.mutex());
        const std::vector<NodeID> ids = arena.collectDescendants(under, true, true);
        ranked.reserve(ids.size());
        for (const NodeID id : ids) ranked.push_back({arena.node(id).size(metric), id});
    }
    const auto before = [](const Ranked& a, const Ranked& b) { return a.size != b.size ? a.size > b.size : a.id < b.id; };
    const std::size_t keep = static_cast<std::size_t>(std::min<std::int64_t>(
        std::max<std::int64_t>(limit, 1), static_cast<std::int64_t>(ranked.size())));
    if (keep < ranked.size()) {
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), before);
        ranked.resize(keep);
    }
    std::sort(ranked.begin(), ranked.end(), before);
    std::vector<NodeID> out;
    out.reserve(ranked.size());
    for (const Ranked& r : ranked) out.push_back(r.id);
    return out;
}

namespace {

constexpr std::size_t maxSummaryKinds = 8;

std::string percentText(double value) { return fixed(value, 1) + "%"; }

std::string twoDigitNumber(std::size_t number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? " " + text : text;
}

// MARK: Markdown escaping

/// Line breaks inside a name would end the table row early.
std::string oneLine(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

/// A table cell outside a code span: characters that end a cell, open a code
/// span or start an HTML tag are backslash-escaped, and so is the backslash.
std::string markdownCell(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (const char c : oneLine(text)) {
        if (c == '\\' || c == '|' || c == '`' || c == '<' || c == '>') out += '\\';
        out += c;
    }
    return out;
}

/// The path as a code span whose fence is one backtick longer than the longest
/// run of backticks inside it. In a table the vertical bar still ends the cell
/// even inside a code span, so there it is written "\|".
std::string markdownCodeSpan(std::string_view path, bool inTable) {
    std::string body;
    body.reserve(path.size() + 4);
    std::size_t longestRun = 0, run = 0;
    for (const char c : oneLine(path)) {
        run = c == '`' ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        if (inTable && c == '|') body += '\\';
        body += c;
    }
    const std::string fence(longestRun + 1, '`');
    const bool pad = !body.empty() && (body.front() == '`' || body.back() == '`');
    const std::string padding = pad ? " " : "";
    return fence + padding + body + padding + fence;
}

/// A path or kind name as the reader sees it.
struct SummaryText {
    SummaryReader reader;
    std::string path(const FileTreeArena& arena, NodeID id) const {
        if (reader == SummaryReader::file) return printablePath(arena, id);
        return TerminalText::escaped(arena.contains(id) ? arena.fullPath(id) : std::string());
    }
    std::string name(std::string_view text) const {
        return reader == SummaryReader::file ? UnicodeText::repairUTF8(text) : TerminalText::escaped(text);
    }
};

} // namespace

std::string textSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                        const std::vector<KindStat>& kindStats, std::int64_t limit, SummaryReader reader) {
    const SummaryText shown{reader};
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    const FileNode root = nodeOrEmpty(arena, under);
    const auto now = std::chrono::system_clock::now();

    std::string out = "Kestrune Zazi Verazoziz Summary\n";
    out += "Root: " + shown.path(arena, under) + "\n";
    out += "Metric: " + std::string(rawValue(metric)) + "\n";
    out += "Physical: " + ByteFormat::string(root.physicalSize) + " | Reclaimable: " +
           ByteFormat::string(root.reclaimableSize) + " | Logical: " + ByteFormat::string(root.logicalSize) + "\n";
    out += "Items: " + std::to_string(root.descendantFileCount) + " files in " + std::to_string(root.descendantDirCount) +
           " folders";
    if (!kindStats.empty()) {
        out += "\n\nTop File Kinds:";
        for (std::size_t i = 0; i < std::min(maxSummaryKinds, kindStats.size()); ++i) {
            const KindStat& k = kindStats[i];
            const double share = std::isfinite(k.percentage) ? k.percentage : 0.0;
            out += "\n  - " + shown.name(k.displayName) + ": " + std::to_string(k.fileCount) + " files, " +
                   ByteFormat::string(k.totalSize) + " (" + percentText(share) + ")";
        }
    }
    out += "\n\nTop " + std::to_string(top.size()) + " Space Consumers:";
    for (std::size_t i = 0; i < top.size(); ++i) {
        const NodeID id = top[i];
        out += "\n" + twoDigitNumber(i + 1) + ". " + padLeft(ByteFormat::string(nodeOrEmpty(arena, id).size(metric)), 10) +
               "  [" + shown.name(kindName(arena, id)) + " | " + safetyTierLabel(arena, id, now) + "]  " + shown.path(arena, id);
    }
    return out;
}

std::string markdownSummary(const FileTreeArena& arena, NodeID under, SizeMetric metric,
                            const std::vector<KindStat>& kindStats, std::int64_t limit, SummaryReader reader) {
    const SummaryText shown{reader};
    const std::vector<NodeID> top = collectTopEntries(arena, under, metric, limit);
    const FileNode root = nodeOrEmpty(arena, under);
    const auto now = std::chrono::system_clock::now();

    std::string out = "# Kestrune Zazi Verazoziz Summary\n\n";
    out += "- **Root**: " + markdownCodeSpan(shown.path(arena, under), false) + "\n";
    out += "- **Physical**: " + ByteFormat::string(root.physicalSize) + " \u00B7 **Reclaimable**: " +
           ByteFormat::string(root.reclaimableSize) + " \u00B7 **Logical**: " + ByteFormat::string(root.logicalSize) + "\n";
    out += "- **Items**: " + groupedCount(root.descendantFileCount) + " files in " + groupedCount(root.descendantDirCount) +
           " folders\n\n";
    if (!kindStats.empty()) {
        out += "## Top File Kinds\n| Kind | Files | Size | Share |\n| :--- | ---: | ---: | ---: |\n";
        for (std::size_t i = 0; i < std::min(maxSummaryKinds, kindStats.size()); ++i) {
            const KindStat& k = kindStats[i];
            out += "| " + markdownCell(shown.name(k.displayName)) + " | " + groupedCount(k.fileCount) + " | " +
                   ByteFormat::string(k.totalSize) + " | " + percentText(k.percentage) + " |\n";
        }
        out += "\n";
    }
    out += "## Top " + std::to_string(top.size()) + " Space Consumers\n";
    out += "| Size (" + std::string(rawValue(metric)) + ") | Type | Safety | Path |\n";
    out += "| ---: | :--- | :--- | :--- |";
    for (const NodeID id : top) {
        out += "\n| " + ByteFormat::string(nodeOrEmpty(arena, id).size(metric)) + " | " +
               markdownCell(shown.name(kindName(arena, id))) + " | " + markdownCell(safetyTierLabel(arena, id, now)) + " | " +
               markdownCodeSpan(shown.path(arena, id), true) + " |";
    }
    return out;
}

} // namespace duvi::ReportExporter
