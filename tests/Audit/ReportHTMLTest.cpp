/*
 * Checks the HTML audit page, its snapshot variant and the list of report formats by searching the
 * rendered text for exact markup. One test compares a whole page and so fixes the style sheet and
 * the order of the sections; the others look for the fragment that a given input should add,
 * change or leave out. The inputs sit on the limits: table caps, percentages outside 0 to 100, NaN
 * and huge velocities, names with markup or invalid bytes. Because dates depend on the
 * environment, the tests pin the locale, directly or through ReportTree, before they render.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>

#include "Audit/AuditReportFormat.h"
#include "Audit/ReportExporter.h"
#include "Platform/AtomicFile.h"
#include "ReportTestSupport.h"
#include "SafeOps/SafeFileError.h"

using namespace duvi;
using duvi::test::ReportTree;

namespace {

// Replaces the time of rendering with a fixed marker so that a whole page can be compared. The
// pattern stops at the next "&" or "<" and needs the bullet after the time, so it cannot swallow
// the metric that follows. Text without a match is returned unchanged.
std::string withoutGenerationTime(const std::string& html) {
    return std::regex_replace(html, std::regex(" &bull; Generated: [^&<]* &bull; "), " &bull; Generated: <now> &bull; ");
}

// Counts matches that do not overlap, since the search continues behind each match. The part must
// not be empty: the position would then never move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Yields the volume figures for the two optional cards: 50,000,000,000 free bytes are shown as "50
// GB", and the purgeable bytes share a card with the snapshot count as "1.2 GB (2)".
VolumeReconciliation volumeWithSnapshots() {
    VolumeReconciliation r(std::nullopt, 0, 0, 0, 0);
    r.freeCapacity = 50'000'000'000;
    r.purgeableBytes = 1'200'000'000;
    r.snapshotCount = 2;
    return r;
}

// The sizes are fixed at 4,096 + 3,000,000 = 3,004,096 bytes, and only the columns with special
// formatting vary. The percentage and velocity are passed through as given and need not agree with
// the sizes, which lets a test supply NaN or 1e30. The entry counts as a folder even in
// topGrowingFiles, where the table has no column for the type.
GrowthDeltaEntry growth(std::string relPath, std::int64_t fileCountDelta, double percent, double velocity) {
    return {std::nullopt, relPath, "/data/" + relPath, true, 4'096, 3'004'096, 3'000'000, percent, velocity, fileCountDelta};
}

} // namespace

TEST(ReportHTML, PageLayoutWithoutOptionalSections) {
    test::IsolatedHome home;
    test::PinnedLocale locale;
    FileTreeArena arena("/r", 4);
    // IDs follow the order of appending: this folder becomes 0, which the next node names as its
    // parent, and the file becomes 1, which is used further down as a root of its own.
    arena.appendNode(NewNode{.name = "r", .flags = NodeFlags::isDirectory});
    arena.appendNode(NewNode{.parentID = 0, .name = "a.txt", .logicalSize = 100, .physicalSize = 4'096,
                             .reclaimableSize = 4'096, .linkCount = 1});
    // The folder was appended without sizes. The cards show 4.1 KB and 100 B for it only because
    // this step adds up its contents, so it has to come before rendering.
    arena.finalizeHierarchy();

    // This is the complete page, so a change to the markup or the style sheet has to be repeated
    // here. Sizes use decimal units: 4,096 bytes are 4.096 KB, shown as "4.1 KB". The card "1 / 0"
    // shows that the root is not counted among the folders, and the heading uses the singular for
    // one entry although the limit is 500.
    const std::string expected =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline';\">\n"
        "<title>Kestrune Dova Audit Report \u2014 /r</title>\n<style>\n"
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
        ".bar-wrap { width: 120px; height: 8px; background: #ebe7df; border-radius: 4px; overflow: hidden; "
        "display: inline-block; vertical-align: middle; margin-right: 6px; }\n"
        ".bar-fill { height: 100%; background: #2d5a43; display: block; }\n"
        "</style>\n</head>\n<body>\n<h1>Kestrune Dova Audit Report</h1>\n"
        "<div class=\"meta\">Root: <code>/r</code> &bull; Generated: <now> &bull; Metric: Physical</div>\n"
        "<div class=\"cards\">\n"
        "  <div class=\"card\"><div class=\"k\">Physical Allocated</div><div class=\"v\">4.1 KB</div></div>\n"
        "  <div class=\"card\"><div class=\"k\">Immediate Reclaimable</div><div class=\"v\">4.1 KB</div></div>\n"
        "  <div class=\"card\"><div class=\"k\">Logical Size</div><div class=\"v\">100 B</div></div>\n"
        "  <div class=\"card\"><div class=\"k\">Files / Folders</div><div class=\"v\">1 / 0</div></div></div>\n"
        "<h2>Top 1 Space Consumer</h2><table><thead><tr><th>Name</th><th>Kind</th><th>Safety</th>"
        "<th class=\"num\">Physical</th><th class=\"num\">Reclaimable</th><th>Path</th></tr></thead><tbody>\n"
        "<tr><td>a.txt</td><td>Document (.txt)</td><td>User Data</td><td class=\"num\">4.1 KB</td>"
        "<td class=\"num\">4.1 KB</td><td class=\"path\">/r/a.txt</td></tr>\n"
        "</tbody></table>\n</body>\n</html>\n";
    // No volume, kinds, hygiene findings or reclaim summary, and 0 duplicate bytes: each of these
    // leaves its section out entirely instead of drawing an empty one.
    const std::string html = ReportExporter::renderHTML(arena, 0, SizeMetric::physical, std::nullopt, {}, {}, std::nullopt,
                                                        0, 500);
    EXPECT_EQ(withoutGenerationTime(html), expected);

    // A file as the root has no entries below it. The table of top entries is still drawn with its
    // header and an empty body, and the heading returns to the plural for 0.
    const std::string leaf = ReportExporter::renderHTML(arena, 1, SizeMetric::physical, std::nullopt, {}, {}, std::nullopt,
                                                        0, 500);
    EXPECT_NE(leaf.find("<h2>Top 0 Space Consumers</h2>"), std::string::npos);
    EXPECT_TRUE(leaf.ends_with("</tr></thead><tbody>\n</tbody></table>\n</body>\n</html>\n"));
}

TEST(ReportHTML, EscapesEveryInsertedText) {
    // An "&" is escaped even where it already starts an entity, so "&amp;" becomes "&amp;amp;" and
    // the browser shows the text exactly as it was stored. The "&" that escaping itself inserts
    // must not be escaped again, or "<" would end up as "&amp;lt;".
    EXPECT_EQ(ReportExporter::htmlEscape("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e&#39;f&amp;amp;");

    test::IsolatedHome home;
    test::PinnedLocale locale;
    FileTreeArena arena("/x<y&z", 4);
    arena.appendNode(NewNode{.name = "x<y&z", .flags = NodeFlags::isDirectory});
    // The name combines markup, a quote and a byte that is not valid UTF-8, so one table cell
    // shows how escaping and the marking of bad bytes work together.
    arena.appendNode(NewNode{.parentID = 0, .name = "<script>'\xFF", .physicalSize = 1, .linkCount = 1});
    arena.finalizeHierarchy();
    // Title, path and note each carry different special characters, which shows that every one of
    // these cells is escaped and not just the file names.
    const std::vector<HygieneFinding> hygiene{HygieneFinding{.category = HygieneCategory::appCache,
                                                             .title = "<i>t</i>",
                                                             .fullPath = "/x<y&z/c",
                                                             .reclaimableBytes = 5,
                                                             .safetyNote = "\"rebuilt\""}};
    const std::string html = ReportExporter::renderHTML(arena, 0, SizeMetric::physical, std::nullopt, {}, hygiene,
                                                        std::nullopt, 0, 5);
    EXPECT_NE(html.find("<title>Kestrune Dova Audit Report \u2014 /x&lt;y&amp;z</title>"), std::string::npos);
    EXPECT_NE(html.find("Root: <code>/x&lt;y&amp;z</code>"), std::string::npos);
    // Marked first, escaped after: the invalid byte shows as its escape.
    EXPECT_NE(html.find("<tr><td>&lt;script&gt;&#39;\\xFF</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td>Application Caches</td><td>&lt;i&gt;t&lt;/i&gt;</td><td class=\"num\">5 B</td>"
                        "<td>&quot;rebuilt&quot;</td><td class=\"path\">/x&lt;y&amp;z/c</td></tr>\n"),
              std::string::npos);
    // The markup must not survive anywhere in the page, including places that the searches above
    // do not look at.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST(ReportHTML, CardsAndReclaimBlock) {
    ReportTree t;
    // The values alternate between bytes and counts, and all of them differ, so a card that took
    // its count from another group would show up: 1,000 and 2 must give "Safe Caches (2)" with "1
    // KB", 9,000 and 10 "Trash (10)" with "9 KB".
    const SafeReclaimSummary summary{1'000, 2, 3'000, 4, 5'000, 6, 7'000, 8, 9'000, 10};
    // Only the three inputs that decide which cards appear are varied; the tree, the metric and
    // the limit of 3 stay the same, so the renderings differ only through them.
    const auto render = [&](const std::optional<VolumeReconciliation>& volume,
                            const std::optional<SafeReclaimSummary>& reclaim, std::int64_t duplicates) {
        return ReportExporter::renderHTML(t.arena, 0, SizeMetric::physical, volume, {}, {}, reclaim, duplicates, 3);
    };

    const std::string plain = render(std::nullopt, std::nullopt, 0);
    // The tree has four files and two folders below its root. The limit of 3 is smaller than these
    // six entries, so the heading names 3. The third closing tag ends the row of cards at once, as
    // there is no volume to add.
    EXPECT_NE(plain.find("<div class=\"v\">4 / 2</div></div></div>\n<h2>Top 3 Space Consumers</h2>"), std::string::npos);

    // The volume cards join the first row: they stand after the file counts and before the tag
    // that closes the row.
    const std::string withVolume = render(volumeWithSnapshots(), std::nullopt, 0);
    EXPECT_NE(withVolume.find("<div class=\"v\">4 / 2</div></div>  <div class=\"card\"><div class=\"k\">Volume Free</div>"
                              "<div class=\"v\">50 GB</div></div>\n  <div class=\"card\"><div class=\"k\">Purgeable / "
                              "Snapshots</div><div class=\"v\">1.2 GB (2)</div></div></div>\n"),
              std::string::npos);

    // With a summary present, the duplicates figure of 2,000,000 is not shown separately, because
    // the summary has a card of its own for duplicates.
    const std::string both = render(std::nullopt, summary, 2'000'000);
    EXPECT_NE(both.find("</div></div></div>\n<h2>Safe Reclaim Opportunity Summary</h2>\n<div class=\"cards\">\n"
                        "  <div class=\"card\"><div class=\"k\">Safe Caches (2)</div><div class=\"v\">1 KB</div></div>\n"
                        "  <div class=\"card\"><div class=\"k\">Old Installers &gt;14d (4)</div><div class=\"v\">3 KB</div>"
                        "</div>\n  <div class=\"card\"><div class=\"k\">Duplicates &amp; Cloud (6)</div><div class=\"v\">"
                        "5 KB</div></div>\n  <div class=\"card\"><div class=\"k\">AI, Games &amp; Cold Giants (8)</div>"
                        "<div class=\"v\">7 KB</div></div>\n  <div class=\"card\"><div class=\"k\">Trash (10)</div>"
                        "<div class=\"v\">9 KB</div></div>\n</div><h2>Top 3"),
              std::string::npos)
        << both;
    EXPECT_EQ(both.find("Reclaimable Duplicates"), std::string::npos);

    // Without a summary the same figure gets a row of cards to itself, placed directly before the
    // table of top entries.
    const std::string duplicatesOnly = render(std::nullopt, std::nullopt, 2'000'000);
    EXPECT_NE(duplicatesOnly.find("</div>\n<div class=\"cards\"><div class=\"card\"><div class=\"k\">Reclaimable "
                                  "Duplicates</div><div class=\"v\">2 MB</div></div></div><h2>Top 3"),
              std::string::npos);
}

TEST(ReportHTML, KindAndHygieneTablesAreCappedAndSharesClamped) {
    ReportTree t;
    // There is one kind more than the 15 rows the table draws. The first four are changed below to
    // try the share column, and the rest stay at 1 %.
    std::vector<KindStat> kinds(16, KindStat{.displayName = "K", .fileCount = 1, .percentage = 1});
    kinds[0] = KindStat{.displayName = "Video (.mov)", .fileCount = 12'345, .totalSize = 3'000'000, .percentage = 250};
    // Shares are limited to 0 to 100 before they serve as both bar width and text: 250 becomes
    // 100.0, while -3 and NaN become 0.0. These two are the only rows that match the count of 2
    // below.
    kinds[1].percentage = -3;
    kinds[2].percentage = std::nan("");
    // 42.25 lies exactly between two values with one decimal; the page is expected to show 42.2,
    // in the bar as well as in the text.
    kinds[3].percentage = 42.25;
    // One more than the cap of 60 rows. The category is left at its default, which the page labels
    // "Old Installers & Dova Images".
    const std::vector<HygieneFinding> hygiene(61, HygieneFinding{.title = "t"});
    const std::string html =
        ReportExporter::renderHTML(t.arena, 0, SizeMetric::physical, std::nullopt, kinds, hygiene, std::nullopt, 0, 1);

    EXPECT_NE(html.find("<h2>File Kind Breakdown</h2><table><thead><tr><th>Kind</th><th class=\"num\">Files</th>"
                        "<th class=\"num\">Size</th><th class=\"num\">Share</th></tr></thead><tbody>\n"
                        "<tr><td>Video (.mov)</td><td class=\"num\">12,345</td><td class=\"num\">3 MB</td>"
                        "<td class=\"num\"><span class=\"bar-wrap\"><span class=\"bar-fill\" style=\"width:100.0%\">"
                        "</span></span>100.0%</td></tr>\n"),
              std::string::npos);
    EXPECT_EQ(occurrences(html, "style=\"width:0.0%\"></span></span>0.0%</td>"), 2u);
    EXPECT_NE(html.find("style=\"width:42.2%\"></span></span>42.2%</td>"), std::string::npos);
    EXPECT_EQ(occurrences(html, "<span class=\"bar-wrap\">"), 15u);
    EXPECT_EQ(occurrences(html, "<tr><td>Old Installers &amp; Dova Images</td><td>t</td>"), 60u);
    // The hygiene heading directly follows the end of the kinds table, which fixes the order of
    // the two sections.
    EXPECT_NE(html.find("</tbody></table>\n<h2>Hygiene, AI Caches &amp; Safe Cleanup Opportunities</h2>"),
              std::string::npos);
}

TEST(ReportHTML, SnapshotSectionWithGrowthTables) {
    ReportTree t;
    SnapshotDiffReport diff;
    diff.baseline.id = 3;
    diff.baseline.createdAt = std::chrono::system_clock::from_time_t(test::march1st0930);
    // The note serves as the snapshot's name in the page and is free text, so it has to arrive
    // escaped.
    diff.baseline.note = "<b>before</b>";
    diff.netDeltaBytes = -4'000;
    // 5,400 / 3,600 gives the "1.5 h" in the page.
    diff.elapsedSeconds = 5'400;
    // A velocity that is not a number is shown as "0 B/day" and must not reach the conversion to
    // whole bytes.
    diff.velocityBytesPerDay = std::numeric_limits<double>::quiet_NaN();
    // Velocities of 1e30 exceed a 64-bit byte count and are held at its ends, about 9.22e18, hence
    // "+9.22 EB/day" and "-9.22 EB/day". The NaN percentage appears as "+0.0%", and a file count
    // delta of 0 also carries a plus sign.
    diff.topGrowingDirs = {growth("Media", 0, -12.34, 1e30), growth("Other", -2, std::nan(""), -1e30)};
    // One more file than the table's 100 rows. Each velocity of 86,400 bytes is printed as "+86.4
    // KB/day", a text that no folder row contains, so it can be counted.
    for (int i = 0; i < 101; ++i) diff.topGrowingFiles.push_back(growth("f" + std::to_string(i), 1, 1, 86'400));

    const std::string html = ReportExporter::renderDiffHTML(t.arena, diff, 0, SizeMetric::physical, std::nullopt, {}, {},
                                                            std::nullopt, 0, 1);
    EXPECT_NE(html.find("<h1>Kestrune Dova Scheduled &amp; Snapshot Diff Report</h1>"), std::string::npos);
    // This fragment runs from the heading to the start of the files table, so it also fixes the
    // order of cards and tables. The "Growing Files" card shows all 101 entries even though the
    // table below it is capped, and the card for shrunk paths stays with a 0.
    EXPECT_NE(html.find("</div>\n<h2>Snapshot Growth &amp; Velocity</h2>\n<div class=\"meta\">Baseline: <strong>"
                        "&lt;b&gt;before&lt;/b&gt;</strong> (#3, Mar 1, 2024, 9:30\u202FAM) &bull; Elapsed: 1.5 h</div>\n"
                        "<div class=\"cards\">\n  <div class=\"card\"><div class=\"k\">Net Growth (deltaBytes)</div>"
                        "<div class=\"v\">-4 KB</div></div>\n  <div class=\"card\"><div class=\"k\">Velocity "
                        "(velocityBytesPerDay)</div><div class=\"v\">0 B/day</div></div>\n  <div class=\"card\"><div "
                        "class=\"k\">Growing Folders</div><div class=\"v\">2</div></div>\n  <div class=\"card\"><div "
                        "class=\"k\">Growing Files</div><div class=\"v\">101</div></div>\n  <div class=\"card\"><div "
                        "class=\"k\">Shrunk / Freed</div><div class=\"v\">0</div></div>\n</div><h3>Top Growing Folders"
                        "</h3><table><thead><tr><th>Relative Path</th><th class=\"num\">Previous</th><th class=\"num\">"
                        "Current</th><th class=\"num\">Delta</th><th class=\"num\">Change %</th><th class=\"num\">"
                        "Velocity/day</th><th class=\"num\">Files &Delta;</th><th>Path</th></tr></thead><tbody>\n"
                        "<tr><td class=\"path\">Media</td><td class=\"num\">4.1 KB</td><td class=\"num\">3 MB</td>"
                        "<td class=\"num\">+3 MB</td><td class=\"num\">-12.3%</td><td class=\"num\">+9.22 EB/day</td>"
                        "<td class=\"num\">+0</td><td class=\"path\">/data/Media</td></tr>\n"
                        "<tr><td class=\"path\">Other</td><td class=\"num\">4.1 KB</td><td class=\"num\">3 MB</td>"
                        "<td class=\"num\">+3 MB</td><td class=\"num\">+0.0%</td><td class=\"num\">-9.22 EB/day</td>"
                        "<td class=\"num\">-2</td><td class=\"path\">/data/Other</td></tr>\n</tbody></table>\n"
                        "<h3>Top Growing Files</h3>"),
              std::string::npos)
        << html;
    EXPECT_EQ(occurrences(html, "<td class=\"num\">+1.0%</td><td class=\"num\">+86.4 KB/day</td>"), 100u);
    // No path shrank, so the table with its heading is left out, unlike the card.
    EXPECT_EQ(html.find("Top Shrunk / Freed Paths"), std::string::npos);

    // Without a note the snapshot is named after its ID, "Snapshot #3".
    diff.baseline.note.clear();
    // A negative span, as after a clock change, is shown as 0.0 h; -5 / 3,600 rounded to one
    // decimal could otherwise print as "-0.0".
    diff.elapsedSeconds = -5;
    const std::string unnamed = ReportExporter::renderDiffHTML(t.arena, diff, 0, SizeMetric::physical, std::nullopt, {},
                                                               {}, std::nullopt, 0, 1);
    EXPECT_NE(unnamed.find("Baseline: <strong>Snapshot #3</strong> (#3, "), std::string::npos);
    EXPECT_NE(unnamed.find(") &bull; Elapsed: 0.0 h</div>"), std::string::npos);
}

TEST(ReportHTML, ExportsRefuseProtectedDestinations) {
    ReportTree t;
    const std::string destination = t.home.root() / "audit.html";
    ReportExporter::exportHTML(t.arena, 0, SizeMetric::physical, std::nullopt, {}, {}, std::nullopt, 0, 500, destination);
    EXPECT_TRUE(AtomicFile::readAll(destination).starts_with("<!DOCTYPE html>\n"));
    // The second export writes to the same path, so finding the snapshot heading proves that the
    // first page was replaced. An empty diff is enough for a valid report.
    ReportExporter::exportDiffHTML(t.arena, SnapshotDiffReport{}, 0, SizeMetric::physical, std::nullopt, {}, {},
                                   std::nullopt, 0, 500, destination);
    EXPECT_NE(AtomicFile::readAll(destination).find("Snapshot Diff Report"), std::string::npos);

    EXPECT_THROW(ReportExporter::exportHTML(t.arena, 0, SizeMetric::physical, std::nullopt, {}, {}, std::nullopt, 0, 500,
                                            "/etc/audit.html"),
                 SafeFileError);
    // The refusal must come before anything is written, so no file may be left behind.
    EXPECT_FALSE(std::filesystem::exists("/etc/audit.html"));
    // The home folder itself is the destination here, not a file inside it; the diff export must
    // refuse that as well.
    EXPECT_THROW(ReportExporter::exportDiffHTML(t.arena, SnapshotDiffReport{}, 0, SizeMetric::physical, std::nullopt, {},
                                                {}, std::nullopt, 0, 500, t.home.home()),
                 SafeFileError);
}

TEST(AuditReportFormat, TitlesExtensionsAndLookup) {
    // The order of the rows matters, since the loop compares each with allAuditReportFormats at
    // the same index. The loop covers only these rows, so a new format needs one here to be
    // tested.
    const struct {
        AuditReportFormat format;
        const char* title;
        const char* extension;
    } cases[] = {
        {AuditReportFormat::html, "Interactive HTML Report (.html)", "html"},
        {AuditReportFormat::csv, "Spreadsheet Inventory (.csv)", "csv"},
        {AuditReportFormat::json, "Structured Audit (.json)", "json"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allAuditReportFormats[i], cases[i].format);
        EXPECT_EQ(rawValue(cases[i].format), cases[i].title);
        EXPECT_EQ(fileExtension(cases[i].format), cases[i].extension);
        EXPECT_EQ(auditReportFormatFromRawValue(cases[i].title), cases[i].format);
        // The raw value of a format is its title. The bare extension, such as "csv", is therefore
        // not found.
        EXPECT_EQ(auditReportFormatFromRawValue(cases[i].extension), std::nullopt);
    }
    // The lookup is exact, so a title in another case does not match either.
    EXPECT_EQ(auditReportFormatFromRawValue("structured audit (.json)"), std::nullopt);
}

TEST(ReportHTML, DatesFollowTheLocaleVariablesOfTheirCategoryAndCountsAreEnglish) {
    ReportTree t;
    SnapshotDiffReport diff;
    diff.baseline.id = 1;
    diff.baseline.createdAt = std::chrono::system_clock::from_time_t(test::march1st0930);
    const std::vector<KindStat> kinds{KindStat{.displayName = "K", .fileCount = 12'345}};
    // The date follows LC_ALL first, then LC_TIME, then LANG. In the second row LC_NUMERIC is
    // German without any effect, the third shows that LC_TIME wins over LANG and that the "@euro"
    // suffix is accepted, and in the fourth "C" gives the English form although LANG is German.
    const struct {
        const char* lcAll;
        const char* lcNumeric;
        const char* lcTime;
        const char* lang;
        const char* date;
    } cases[] = {
        {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "Mar 1, 2024, 9:30\u202FAM"},
        {nullptr, "de_DE.UTF-8", nullptr, "en_US.UTF-8", "Mar 1, 2024, 9:30\u202FAM"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "en_US.UTF-8", "01.03.2024, 09:30"},
        {"C", nullptr, nullptr, "de_DE.UTF-8", "Mar 1, 2024, 9:30\u202FAM"},
        // Nothing set: ICU's default, pinned to en_US.
        {nullptr, nullptr, nullptr, nullptr, "Mar 1, 2024, 9:30\u202FAM"},
    };
    // The reports are English: counts are grouped with "," under every locale.
    const std::string count = "12,345";
    for (const auto& c : cases) {
        // A null pointer removes the variable. This is needed because values set for one row would
        // otherwise stay in force for the next.
        const auto apply = [&](const char* name, const char* value) {
            if (value) t.locale.env().set(name, value);
            else t.locale.env().unset(name);
        };
        apply("LC_ALL", c.lcAll);
        apply("LC_NUMERIC", c.lcNumeric);
        apply("LC_TIME", c.lcTime);
        apply("LANG", c.lang);
        const std::string html = ReportExporter::renderDiffHTML(t.arena, diff, 0, SizeMetric::physical, std::nullopt,
                                                                kinds, {}, std::nullopt, 0, 1);
        // The Markdown summary goes through the same locales, so a count written as "12.345" would
        // be noticed there too.
        const std::string markdown = ReportExporter::markdownSummary(t.arena, 0, SizeMetric::physical, kinds, 1);
        EXPECT_NE(html.find("<tr><td>K</td><td class=\"num\">" + count + "</td>"), std::string::npos) << c.date;
        EXPECT_NE(markdown.find("| K | " + count + " |"), std::string::npos) << c.date;
        // The ID and the closing bracket enclose the date, so a longer or shorter form of it does
        // not match.
        EXPECT_NE(html.find(std::string("(#1, ") + c.date + ")"), std::string::npos) << c.date;
    }
}
