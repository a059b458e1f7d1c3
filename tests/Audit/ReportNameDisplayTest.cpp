// Names that would read differently from what they are: every human-readable
// report shows them marked; JSON escapes controls as JSON does and writes the
// bytes that are not UTF-8 in the same visible form as the other reports.
#include <gtest/gtest.h>

#include <functional>

#include "Audit/ReportExporter.h"
#include "Platform/UnicodeText.h"
#include "ReportTestSupport.h"

using namespace duvi;
using duvi::test::ReportTree;

namespace {

// One file name with the two spellings expected of it. The fields hold plain text: HTML escaping
// and the escaped slashes of JSON paths are added by the test that uses them.
struct HostileName {
    const char* name;
    const char* shown;       // as the text, Markdown, HTML and CSV reports show it
    const char* inJSON;      // as the JSON report carries it
};

// The JSON column keeps direction marks raw, since they are valid UTF-8, and uses JSON escapes for
// control characters. The byte 0xFF cannot appear in JSON text, so it becomes the visible \xFF,
// whose backslash is then doubled by JSON. When adding names, note that a C++ \x escape swallows
// all hex digits after it; here a dot or a bracket ends it.
const HostileName hostileNames[] = {
    // Reads "evilexe.png" when drawn raw.
    {"evil\u202Egnp.exe", "evil<U+202E>gnp.exe", "evil\u202Egnp.exe"},
    {"two\nlines.txt", "two<U+000A>lines.txt", "two\\nlines.txt"},
    {"bad\xff.bin", "bad\\xFF.bin", "bad\\\\xFF.bin"},
    {"isolate\u2067tab\there", "isolate<U+2067>tab<U+0009>here", "isolate\u2067tab\\there"},
    {"esc\x1b[2Jclear", "esc<U+001B>[2Jclear", "esc\\u001b[2Jclear"},
};

/// Byte sequences that must never reach a human-readable report: the raw
/// controls of the names above, a byte that is not UTF-8 and the replacement
/// mark that would stand in for one.
const char* const forbidden[] = {"\u202E", "\u2067", "\xff", "\uFFFD", "\x1b", "\t", "two\n"};

/// The text as the HTML page writes it.
std::string html(std::string_view text) { return ReportExporter::htmlEscape(text); }

} // namespace

// Adds the hostile files to the standard tree, renders it in four readable formats and once as
// JSON, and searches each output for forbidden bytes and for the expected spelling in its exact
// surroundings.
TEST(ReportNames, HumanReadableReportsMarkHostileNamesAndJSONKeepsThem) {
    ReportTree t;
    // Sizes fall from 90 MB to 86 MB, far above the fixture's own files, so the hostile files take
    // the top places and fit under the limit of 20. That also keeps them off the last line, which
    // in the text and Markdown reports has no newline, while the patterns below expect one.
    std::int64_t size = 90'000'000;
    for (const HostileName& h : hostileNames) {
        t.file(ReportTree::media, h.name, size, size, 0);
        size -= 1'000'000;
    }
    // Called once after all files are added and before anything is rendered, so that the folder
    // totals and ranking include them.
    t.arena.finalizeHierarchy();
    const std::int64_t limit = 20;

    // Couples one rendered report with functions that build the snippets it must contain. The
    // snippets include neighbouring separators, so a name that is right but in the wrong column
    // does not match.
    struct Format {
        const char* label;
        std::string output;
        std::function<std::string(const HostileName&)> path; // how the report writes the file's path
        std::function<std::string(const HostileName&)> name; // its name, where the report has a name column
    };
    const auto plainPath = [](const HostileName& h) { return "/data/Media/" + std::string(h.shown); };
    // Text and Markdown have no name column and pass nullptr, which leaves the function empty and
    // is tested before the call. For HTML the mark itself is escaped as well: <U+202E> appears in
    // the page as &lt;U+202E&gt;. In CSV the name opens the row and the path closes it.
    const Format formats[] = {
        {"text", ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, {}, limit),
         [&](const HostileName& h) { return "]  " + plainPath(h) + "\n"; }, nullptr},
        {"markdown", ReportExporter::markdownSummary(t.arena, 0, SizeMetric::physical, {}, limit),
         [&](const HostileName& h) { return " | `" + plainPath(h) + "` |\n"; }, nullptr},
        {"html", ReportExporter::renderHTML(t.arena, 0, SizeMetric::physical, std::nullopt, {}, {}, std::nullopt, 0, limit),
         [&](const HostileName& h) { return "<td class=\"path\">" + html(plainPath(h)) + "</td></tr>\n"; },
         [&](const HostileName& h) { return "<tr><td>" + html(h.shown) + "</td>"; }},
        {"csv", ReportExporter::renderCSV(t.arena, 0, SizeMetric::physical, limit),
         [&](const HostileName& h) { return ",\"" + plainPath(h) + "\"\r\n"; },
         [&](const HostileName& h) { return "\r\n\"" + std::string(h.shown) + "\",File,"; }},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.label);
        // The bytes are printed in escaped form because a raw control or a broken byte would
        // garble the test log.
        for (const char* bytes : forbidden) EXPECT_EQ(f.output.find(bytes), std::string::npos) << testing::PrintToString(bytes);
        for (const HostileName& h : hostileNames) {
            SCOPED_TRACE(h.shown);
            EXPECT_NE(f.output.find(f.path(h)), std::string::npos) << f.output;
            if (f.name) {
                EXPECT_NE(f.output.find(f.name(h)), std::string::npos) << f.output;
            }
        }
    }

    // JSON must not use the <U+...> marks, must not lose a byte to the replacement mark and must
    // be valid UTF-8 as a whole, even though one input name is not.
    const std::string json = ReportExporter::renderJSON(t.arena, 0, SizeMetric::physical, {}, {}, std::nullopt, 0, limit);
    EXPECT_EQ(json.find("<U+"), std::string::npos);
    EXPECT_EQ(json.find("\uFFFD"), std::string::npos) << json;
    EXPECT_TRUE(UnicodeText::isValidUTF8(json));
    for (const HostileName& h : hostileNames) {
        SCOPED_TRACE(h.shown);
        EXPECT_NE(json.find("\"name\" : \"" + std::string(h.inJSON) + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"path\" : \"\\/data\\/Media\\/" + std::string(h.inJSON) + "\""), std::string::npos) << json;
    }
}

// Repeats the check for the diff reports, where names arrive by two routes: the paths stored in
// the diff and the nodes of the arena. Free text, here the baseline note, needs the same marking.
TEST(ReportNames, DiffReportsMarkGrowthPathsAndJSONKeepsThem) {
    ReportTree t;
    t.file(ReportTree::media, "bad\xff.bin", 9'000'000, 9'000'000, 0);
    t.file(ReportTree::media, "evil\u202Egnp.exe", 8'000'000, 8'000'000, 0);
    t.arena.finalizeHierarchy();
    SnapshotDiffReport diff;
    diff.baseline.id = 1;
    diff.baseline.note = "before \u202Eupdate";
    // The diff entries carry their own path strings, so the exporter must mark these too and not
    // only names taken from nodes.
    for (const char* relPath : {"Media/bad\xff.bin", "Media/evil\u202Egnp.exe"}) {
        diff.topGrowingFiles.push_back(GrowthDeltaEntry{.relPath = relPath, .fullPath = std::string("/data/") + relPath,
                                                        .currentBytes = 9'000'000, .deltaBytes = 9'000'000});
    }

    const std::string csv = ReportExporter::renderDiffCSV(t.arena, diff, 0, SizeMetric::physical, 10);
    const std::string page = ReportExporter::renderDiffHTML(t.arena, diff, 0, SizeMetric::physical, std::nullopt, {}, {},
                                                            std::nullopt, 0, 10);
    for (const std::string* report : {&csv, &page}) {
        for (const char* bytes : forbidden) EXPECT_EQ(report->find(bytes), std::string::npos) << *report;
    }
    // The same file occurs in two kinds of CSV row, told apart by the first column: GrowingFile
    // for the diff entry and Inventory for the node in the tree.
    EXPECT_NE(csv.find("\"GrowingFile\",\"Media/bad\\xFF.bin\",File,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"/data/Media/evil<U+202E>gnp.exe\"\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nInventory,\"Media/bad\\xFF.bin\",File,"), std::string::npos) << csv;
    // The growth table shows the relative path, the list of top entries the full path in the last
    // cell of its row. Checking one name in each covers both tables.
    EXPECT_NE(page.find("<td class=\"path\">Media/evil&lt;U+202E&gt;gnp.exe</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"path\">/data/Media/bad\\xFF.bin</td></tr>"), std::string::npos) << page;
    EXPECT_NE(page.find("Baseline: <strong>before &lt;U+202E&gt;update</strong>"), std::string::npos) << page;

    const std::string json = ReportExporter::renderDiffJSON(t.arena, diff, 0, SizeMetric::physical, {}, {}, std::nullopt, 0, 10);
    // Relative and full paths follow the JSON rules: the direction mark stays raw, the bad byte is
    // spelled out and slashes are escaped.
    EXPECT_NE(json.find("\"relPath\" : \"Media\\/evil\u202Egnp.exe\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"relPath\" : \"Media\\/bad\\\\xFF.bin\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"fullPath\" : \"\\/data\\/Media\\/bad\\\\xFF.bin\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\uFFFD"), std::string::npos) << json;
}
