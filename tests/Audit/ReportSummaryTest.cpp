/*
 * Checks how the largest entries are ranked and how the text and Markdown summaries lay them out.
 * collectTopEntries is tested first on its own, since the order and number of entries it returns
 * are what the expected layouts list. The later tests compare whole summaries or single lines for
 * numbering, kinds, escaping and plurals. Trees that gain files are finalized again before
 * rendering, while the test of the counts writes them directly into the root node.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Audit/ReportExporter.h"
#include "ReportTestSupport.h"

using namespace duvi;
using duvi::test::ReportTree;

namespace {

// These kinds are handed to the summaries as they are and need not match the tree: 12,345
// documents are reported although the fixture holds 4 files. The first percentage, 59.94, checks
// rounding to one decimal.
std::vector<KindStat> twoKinds() {
    return {KindStat{.displayName = "Video (.mov)", .fileCount = 1, .totalSize = 3'000'000, .percentage = 59.94},
            KindStat{.displayName = "Document (.txt)", .fileCount = 12'345, .totalSize = 8'192, .percentage = std::nan("")}};
}

} // namespace

// Folders compete with their own files, so Media and clip.mov can both be listed. The root of the
// query is left out, limits below 1 act as 1, and equal sizes are ordered by node ID.
TEST(ReportTopEntries, RankFoldersWithFilesAndBreakTiesByNodeID) {
    ReportTree t;
    // Downloads and setup.dmg share 2 MB, notes.txt and the hostile file 4,096 B.
    const std::vector<NodeID> all{t.media, t.clip, t.downloads, t.setup, t.notes, t.hostile};
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, 0, SizeMetric::physical, 100), all);
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, 0, SizeMetric::physical, 3),
              (std::vector<NodeID>{t.media, t.clip, t.downloads}));
    // By logical size clip.mov (2.9 MB) falls behind Media and Downloads keeps its place.
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, 0, SizeMetric::logical, 3),
              (std::vector<NodeID>{t.media, t.clip, t.downloads}));
    // By logical size the last two are no longer tied: notes.txt has 1.5 KB and the hostile file
    // 1.2 KB, so this place is decided by size and not by ID.
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, 0, SizeMetric::logical, 6).back(), t.hostile);
    for (const std::int64_t limit : {0, -5}) {
        EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, 0, SizeMetric::physical, limit), std::vector<NodeID>{t.media});
    }
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, t.media, SizeMetric::physical, 10),
              (std::vector<NodeID>{t.clip, t.hostile}));
    // A file has nothing below it, so the result is empty whatever the limit.
    EXPECT_TRUE(ReportExporter::collectTopEntries(t.arena, t.notes, SizeMetric::physical, 10).empty());

    // A removed node must drop out of the ranking at once; the hierarchy is not finalized again
    // here.
    t.arena.removeNode(t.clip);
    EXPECT_EQ(ReportExporter::collectTopEntries(t.arena, t.media, SizeMetric::physical, 10), std::vector<NodeID>{t.hostile});
}

// Pins spacing as well as wording. Ranks are two characters wide and sizes are right-aligned in
// ten after a space. Units are decimal: 8,192 bytes read 8.19 KB and 4,096 read 4.1 KB. The
// heading counts the 6 entries found, not the limit of 25, and the last line has no newline.
TEST(ReportSummary, TextLayout) {
    ReportTree t;
    const std::string expected =
        "Kestrune Zazi Verazoziz Summary\n"
        "Root: /data\n"
        "Metric: Physical\n"
        "Physical: 5.01 MB | Reclaimable: 5.01 MB | Logical: 4.9 MB\n"
        "Items: 4 files in 2 folders\n"
        "\n"
        "Top File Kinds:\n"
        "  - Video (.mov): 1 file, 3 MB (59.9%)\n"
        "  - Document (.txt): 12,345 files, 8.19 KB (0.0%)\n"
        "\n"
        "Top 6 Space Consumers:\n"
        " 1.       3 MB  [Folder | User Data]  /data/Media\n"
        " 2.       3 MB  [Video (.mov) | User Data]  /data/Media/clip.mov\n"
        " 3.       2 MB  [Folder | User Data]  /data/Downloads\n"
        " 4.       2 MB  [Archive / Image (.dmg) | Logs / Downloads / Temp]  /data/Downloads/setup.dmg\n"
        " 5.     4.1 KB  [Document (.txt) | User Data]  /data/notes.txt\n"
        " 6.     4.1 KB  [.Q|<B> File | User Data]  /data/Media/we|rd`<i><U+000A>x.q|<b>";
    EXPECT_EQ(ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, twoKinds(), 25), expected);
}

// Covers the edges of the text layout: no kinds, a subfolder as root, a two-digit rank and a root
// without children.
TEST(ReportSummary, TextWithoutKindsKeepsTheBlankLineAndNumbersPastNine) {
    ReportTree t;
    // Six files of 10 bytes join the 6 entries of the fixture and rank below them, in places 7 to
    // 12. The tenth line is therefore one of them; the search stops at "/data/f" so that it does
    // not matter which.
    for (int i = 0; i < 6; ++i) t.file(0, "f" + std::to_string(i), 10, 10, 0);
    t.arena.finalizeHierarchy();
    const std::string text = ReportExporter::textSummary(t.arena, t.media, SizeMetric::reclaimable, {}, 1);
    EXPECT_EQ(text,
              "Kestrune Zazi Verazoziz Summary\n"
              "Root: /data/Media\n"
              "Metric: Reclaimable\n"
              "Physical: 3 MB | Reclaimable: 3 MB | Logical: 2.9 MB\n"
              "Items: 2 files in 0 folders\n"
              "\n"
              "Top 1 Space Consumer:\n"
              " 1.       3 MB  [Video (.mov) | User Data]  /data/Media/clip.mov");
    const std::string all = ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, {}, 100);
    EXPECT_NE(all.find("\n10.       10 B  [Generic File | User Data]  /data/f"), std::string::npos) << all;

    // Zero takes the plural, and the heading is then the end of the text, with no line after it.
    const std::string leaf = ReportExporter::textSummary(t.arena, t.notes, SizeMetric::physical, {}, 5);
    EXPECT_TRUE(leaf.ends_with("\n\nTop 0 Space Consumers:")) << leaf;
}

// Ten kinds go in and K0 to K7 come out, in the order given, in both formats. The Markdown check
// includes the blank line and the next heading after K7, which shows that its table ends there.
TEST(ReportSummary, OnlyTheFirstEightKindsAreListedInOrder) {
    ReportTree t;
    std::vector<KindStat> kinds;
    for (int i = 0; i < 10; ++i) kinds.push_back(KindStat{.displayName = "K" + std::to_string(i), .fileCount = 1});
    const std::string text = ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, kinds, 1);
    const std::string markdown = ReportExporter::markdownSummary(t.arena, 0, SizeMetric::physical, kinds, 1);
    EXPECT_NE(text.find("  - K0: 1 file, 0 B (0.0%)\n  - K1:"), std::string::npos);
    EXPECT_NE(text.find("  - K7:"), std::string::npos);
    EXPECT_EQ(text.find("  - K8:"), std::string::npos);
    EXPECT_NE(markdown.find("| K7 | 1 | 0 B | 0.0% |\n\n## Top 1 Space Consumer\n"), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("| K8 |"), std::string::npos);
}

// The name holds a bar, a backtick, angle brackets and a newline. Bars are escaped in every cell
// because they would otherwise start a new column. Angle brackets are escaped in the type cell but
// stay raw in the path, which is a code span where they have no special meaning. The newline is
// marked, as it would end the row.
TEST(ReportSummary, MarkdownLayoutKeepsHostileNamesInsideTheirCells) {
    ReportTree t;
    const std::string expected =
        "# Kestrune Zazi Verazoziz Summary\n"
        "\n"
        "- **Root**: `/data`\n"
        "- **Physical**: 5.01 MB \u00B7 **Reclaimable**: 5.01 MB \u00B7 **Logical**: 4.9 MB\n"
        "- **Items**: 4 files in 2 folders\n"
        "\n"
        "## Top File Kinds\n"
        "| Kind | Files | Size | Share |\n"
        "| :--- | ---: | ---: | ---: |\n"
        "| Video (.mov) | 1 | 3 MB | 59.9% |\n"
        "| Document (.txt) | 12,345 | 8.19 KB | nan% |\n"
        "\n"
        "## Top 6 Space Consumers\n"
        "| Size (Logical) | Type | Safety | Path |\n"
        "| ---: | :--- | :--- | :--- |\n"
        "| 2.9 MB | Folder | User Data | `/data/Media` |\n"
        "| 2.9 MB | Video (.mov) | User Data | `/data/Media/clip.mov` |\n"
        "| 2 MB | Folder | User Data | `/data/Downloads` |\n"
        "| 2 MB | Archive / Image (.dmg) | Logs / Downloads / Temp | `/data/Downloads/setup.dmg` |\n"
        "| 1.5 KB | Document (.txt) | User Data | `/data/notes.txt` |\n"
        "| 1.2 KB | .Q\\|\\<B\\> File | User Data | ``/data/Media/we\\|rd`<i><U+000A>x.q\\|<b>`` |";
    EXPECT_EQ(ReportExporter::markdownSummary(t.arena, 0, SizeMetric::logical, twoKinds(), 25), expected);
}

// The fence must be longer than the longest run of backticks inside: two in a``b call for three
// around it. A path that ends in a backtick also gets a space on both sides, so that the backtick
// does not merge with the fence. Carriage return and newline are marked separately.
TEST(ReportSummary, MarkdownCodeSpansOutlastTheBackticksOfThePath) {
    struct Case {
        const char* name;
        const char* cell;
    } cases[] = {
        {"plain", "`/data/plain`"},
        {"a``b", "```/data/a``b```"},
        {"ends`", "`` /data/ends` ``"},
        {"x\r\ny", "`/data/x<U+000D><U+000A>y`"},
        {"back\\|slash", "`/data/back\\\\|slash`"},
    };
    for (const Case& c : cases) {
        ReportTree t;
        // At 10 MB the new file outranks everything in the fixture, so with a limit of 1 it is the
        // only row and its cell ends the text.
        t.file(0, c.name, 10'000'000, 10'000'000, 0);
        t.arena.finalizeHierarchy();
        const std::string markdown = ReportExporter::markdownSummary(t.arena, 0, SizeMetric::physical, {}, 1);
        EXPECT_TRUE(markdown.ends_with(std::string(" | ") + c.cell + " |")) << markdown;
    }
    // Outside a table a vertical bar needs no escape; the fence still grows.
    test::PinnedLocale pin;
    // A root path with one backtick needs a fence of two. Its bar stays unescaped because the root
    // is shown in a list item, not in a table.
    FileTreeArena arena("/x`|y", 4);
    arena.appendNode(NewNode{.name = "x`|y", .flags = NodeFlags::isDirectory});
    arena.finalizeHierarchy();
    EXPECT_NE(ReportExporter::markdownSummary(arena, 0, SizeMetric::physical, {}, 1).find("- **Root**: ``/x`|y``\n"),
              std::string::npos);
}

// Checks thousands separators together with singular and plural forms. Files and folders must
// choose their form separately, and zero counts as plural.
TEST(ReportSummary, CountsAreGroupedAndAgreeWithTheirNouns) {
    ReportTree t;
    const struct {
        std::uint32_t files, folders;
        const char* items;
    } cases[] = {
        {1'000'000, 170'030, "1,000,000 files in 170,030 folders"},
        {1, 1, "1 file in 1 folder"},
        {0, 0, "0 files in 0 folders"},
    };
    for (const auto& c : cases) {
        // The counts are set directly on the root instead of creating a million nodes. Finalizing
        // the hierarchy after this would risk replacing them with the real counts.
        t.arena.node(0).descendantFileCount = c.files;
        t.arena.node(0).descendantDirCount = c.folders;
        const std::string text = ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, {}, 1);
        const std::string markdown = ReportExporter::markdownSummary(t.arena, 0, SizeMetric::physical, {}, 1);
        EXPECT_NE(text.find(std::string("\nItems: ") + c.items + "\n"), std::string::npos) << text;
        EXPECT_NE(markdown.find(std::string("\n- **Items**: ") + c.items + "\n"), std::string::npos) << markdown;
    }
    // The kind lines and the heading of the top entries too.
    const std::vector<KindStat> kinds{KindStat{.displayName = "K", .fileCount = 1'234'567}};
    const std::string text = ReportExporter::textSummary(t.arena, 0, SizeMetric::physical, kinds, 1);
    EXPECT_NE(text.find("  - K: 1,234,567 files, "), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nTop 1 Space Consumer:\n"), std::string::npos) << text;
}
