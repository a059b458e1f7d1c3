/*
 * Checks the CSV inventory and the CSV snapshot comparison that ReportExporter renders, down to
 * quoting, row order and line ends, and then the writing of both to disk. The rendering tests
 * build a fresh ReportTree, adjust its arena or a diff and compare the returned string with
 * literal rows. mediaGrowth supplies the comparison data and also puts matching deltas into the
 * arena, because Inventory rows take their growth from the nodes while the other sections take it
 * from the diff. Nodes that a test adds need finalizeHierarchy before rendering.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "Audit/ReportExporter.h"
#include "Platform/AtomicFile.h"
#include "ReportTestSupport.h"
#include "SafeOps/SafeFileError.h"

using namespace duvi;
using duvi::test::ReportTree;

namespace {

// Media grew from 4,096 B, clip.mov is new and old/gone.bin vanished; ten
// minutes passed, so growth per day is measured over the one-hour floor.
SnapshotDiffReport mediaGrowth(ReportTree& t) {
    SnapshotDiffReport diff;
    diff.baseline.id = 7;
    diff.baseline.totalPhysicalBytes = 4'000'000;
    diff.baseline.fileCount = 3;
    // The tree now holds 5,008,192 physical bytes, so the net change is 5,008,192 - 4,000,000 =
    // 1,008,192, or 25.20 % in the Summary row. With four files now and three before, that row's
    // file count delta is 1.
    diff.netDeltaBytes = 1'008'192;
    diff.elapsedSeconds = 600;
    // A day has 144 spans of 600 seconds: 1,008,192 * 144 = 145,179,648. The entries below scale
    // the same way, such as 3,000,000 * 144 = 432e6. Only the Inventory rows, whose velocity the
    // renderer works out itself, come out at 3,000,000 * 24 = 72,000,000.
    diff.velocityBytesPerDay = 145'179'648;
    // The percentage is the delta over the previous size: 3,000,000 / 4,096 * 100 = 73,242.1875,
    // which the report rounds to 73242.19.
    diff.topGrowingDirs = {
        {t.media, "Media", "/data/Media", true, 4'096, 3'004'096, 3'000'000, 73'242.1875, 432e6, 1},
        {t.downloads, "Downloads", "/data/Downloads", true, 1'000'000, 2'000'000, 1'000'000, 100, 144e6, 0},
    };
    diff.topGrowingFiles = {{t.clip, "Media/clip.mov", "/data/Media/clip.mov", false, 0, 3'000'000, 3'000'000, 100, 432e6, 1}};
    // A vanished path has no node, hence the nullopt. Its row gets zeros for the current sizes and
    // the tier "Deleted", while the previous size and the delta come from this entry.
    diff.topShrunkPaths = {{std::nullopt, "old/gone.bin", "/data/old/gone.bin", false, 5'000, 0, -5'000, -100, -720'000, -1}};
    // Inventory rows derive the previous size as current minus delta, 3,004,096 - 3,000,000 =
    // 4,096 for Media. Without this call they would show no growth.
    t.arena.applySnapshotDeltas({{t.media, 3'000'000}, {t.clip, 3'000'000}});
    return diff;
}

} // namespace

TEST(ReportCSV, CellsGuardFormulasByTheirFirstCodePoint) {
    // Each pair holds a raw value and the complete cell with its outer quotes. Inner quotes are
    // doubled, and the guarding apostrophe goes inside the quotes, before the first character.
    // Only that first character counts, so "a=b" and a formula behind a no-break space stay as
    // they are.
    const struct {
        std::string value;
        std::string cell;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=x", "\"'=x\""},
        {"+1", "\"'+1\""},
        {"-5", "\"'-5\""},
        {"@sum", "\"'@sum\""},
        {"\tx", "\"'\tx\""},
        {"\nx", "\"'\nx\""},
        // A combining mark after the trigger, or CR LF as one character, still starts with the trigger.
        {"=\u0301x", "\"'=\u0301x\""},
        {"\r\n=x", "\"'\r\n=x\""},
        {"a=b", "\"a=b\""},
        {"\u00A0=x", "\"\u00A0=x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportExporter::csvCell(c.value), c.cell) << c.value;
}

TEST(ReportCSV, AuditRowsFollowTheTopEntries) {
    ReportTree t;
    // The delta belongs to clip.mov alone: its folder Media still prints 0, so deltas are not
    // summed towards the root.
    t.arena.applySnapshotDeltas({{t.clip, -5}});
    // Entries of all depths share one list, largest physical size first, and the root gets no row.
    // Folder sizes are sums: Media holds 3,000,000 + 4,096 = 3,004,096 bytes.
    const std::string expected =
        "Name,Type,Kind,SafetyTier,PhysicalBytes,LogicalBytes,ReclaimableBytes,DeltaBytes,Modified,Path\r\n"
        "\"Media\",Folder,\"Folder\",\"User Data\",3004096,2901200,3004096,0,,\"/data/Media\"\r\n"
        "\"clip.mov\",File,\"Video (.mov)\",\"User Data\",3000000,2900000,3000000,-5,2024-03-01T09:30:00Z,"
        "\"/data/Media/clip.mov\"\r\n"
        "\"Downloads\",Folder,\"Folder\",\"User Data\",2000000,2000000,2000000,0,,\"/data/Downloads\"\r\n"
        "\"setup.dmg\",File,\"Archive / Image (.dmg)\",\"Logs / Downloads / Temp\",2000000,2000000,2000000,0,,"
        "\"/data/Downloads/setup.dmg\"\r\n"
        "\"notes.txt\",File,\"Document (.txt)\",\"User Data\",4096,1500,4096,0,2024-03-01T09:30:00Z,\"/data/notes.txt\"\r\n"
        "\"we|rd`<i><U+000A>x.q|<b>\",File,\".Q|<B> File\",\"User Data\",4096,1200,4096,0,2024-03-01T09:30:00Z,"
        "\"/data/Media/we|rd`<i><U+000A>x.q|<b>\"\r\n";
    EXPECT_EQ(ReportExporter::renderCSV(t.arena, 0, SizeMetric::physical, 25'000), expected);
    // A file chosen as the root has nothing below it, which leaves just the header line.
    EXPECT_EQ(ReportExporter::renderCSV(t.arena, t.notes, SizeMetric::physical, 10),
              "Name,Type,Kind,SafetyTier,PhysicalBytes,LogicalBytes,ReclaimableBytes,DeltaBytes,Modified,Path\r\n");
}

TEST(ReportCSV, HostileAndBrokenNamesAreQuotedGuardedAndRepaired) {
    ReportTree t;
    t.file(0, "=HYPERLINK(\"x\")", 9'000'000, 9'000'000, 0);
    t.file(0, "bad\xFFname", 8'000'000, 8'000'000, 0);
    // Both new files are larger than Media with its 3,004,096 bytes, so they take the two rows
    // that the limit of 2 allows.
    t.arena.finalizeHierarchy();
    const std::string csv = ReportExporter::renderCSV(t.arena, 0, SizeMetric::physical, 2);
    EXPECT_NE(csv.find("\r\n\"'=HYPERLINK(\"\"x\"\")\",File,\"Generic File\""), std::string::npos) << csv;
    // The path starts with a slash and therefore gets no apostrophe, although the name at its end
    // does in its own cell.
    EXPECT_NE(csv.find("\"/data/=HYPERLINK(\"\"x\"\")\"\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n\"bad\\xFFname\",File,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"/data/bad\\xFFname\"\r\n"), std::string::npos) << csv;
}

TEST(ReportCSV, DiffSectionsAndInventory) {
    ReportTree t;
    const SnapshotDiffReport diff = mediaGrowth(t);
    const std::string expected =
        "Section,RelPath,Type,PreviousBytes,CurrentBytes,DeltaBytes,DeltaPercent,VelocityBytesPerDay,FileCountDelta,"
        "PhysicalBytes,LogicalBytes,ReclaimableBytes,SafetyTier,Path\r\n"
        "Summary,\".\",Folder,4000000,5008192,1008192,25.20,145179648.00,1,5008192,4902700,5008192,\"User Data\",\"/data\"\r\n"
        "\"GrowingDir\",\"Media\",Folder,4096,3004096,3000000,73242.19,432000000.00,1,3004096,2901200,3004096,"
        "\"User Data\",\"/data/Media\"\r\n"
        "\"GrowingFile\",\"Media/clip.mov\",File,0,3000000,3000000,100.00,432000000.00,1,3000000,2900000,3000000,"
        "\"User Data\",\"/data/Media/clip.mov\"\r\n"
        "\"Shrunk\",\"old/gone.bin\",File,5000,0,-5000,-100.00,-720000.00,-1,0,0,0,\"Deleted\",\"/data/old/gone.bin\"\r\n"
        "Inventory,\"Media\",Folder,4096,3004096,3000000,73242.19,72000000.00,0,3004096,2901200,3004096,\"User Data\","
        "\"/data/Media\"\r\n";
    // A limit of 0 keeps one row per non-empty section and one inventory row.
    EXPECT_EQ(ReportExporter::renderDiffCSV(t.arena, diff, 0, SizeMetric::physical, 0), expected);

    // The chosen root narrows only the Inventory rows: Downloads stays among the growing folders,
    // and relative paths still start at the tree's root, not at Media.
    const std::string all = ReportExporter::renderDiffCSV(t.arena, diff, t.media, SizeMetric::physical, 10);
    EXPECT_NE(all.find("\"GrowingDir\",\"Downloads\""), std::string::npos);
    // clip.mov did not exist at the baseline: no previous size, 100 % growth.
    EXPECT_NE(all.find("\r\nInventory,\"Media/clip.mov\",File,0,3000000,3000000,100.00,72000000.00,0,"), std::string::npos)
        << all;
    EXPECT_NE(all.find("\r\nInventory,\"Media/we|rd`<i><U+000A>x.q|<b>\",File,4096,4096,0,0.00,0.00,0,"), std::string::npos);
}

TEST(ReportCSV, DiffRatiosThatAreNotNumbersAreWrittenAsZero) {
    ReportTree t;
    SnapshotDiffReport diff = mediaGrowth(t);
    // Each unusable ratio is zeroed on its own: the row with the NaN percentage keeps its velocity
    // of 432000000.00.
    diff.velocityBytesPerDay = std::numeric_limits<double>::infinity();
    diff.topGrowingDirs[0].deltaPercent = std::nan("");
    // Under the logical metric the Summary row compares with this total, not with the 4,000,000
    // physical bytes. A delta of 0 over a previous size of 0 has no ratio and is printed as 0.00.
    diff.baseline.totalLogicalBytes = 0;
    diff.netDeltaBytes = 0;
    const std::string csv = ReportExporter::renderDiffCSV(t.arena, diff, 0, SizeMetric::logical, 1);
    EXPECT_NE(csv.find("\r\nSummary,\".\",Folder,0,4902700,0,0.00,0.00,1,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n\"GrowingDir\",\"Media\",Folder,4096,3004096,3000000,0.00,432000000.00,"), std::string::npos);
}

TEST(ReportCSV, ExportsWriteAtomicallyAndRefuseProtectedPlaces) {
    ReportTree t;
    const SnapshotDiffReport diff = mediaGrowth(t);
    const std::string destination = t.home.root() / "out/report.csv";
    std::filesystem::create_directories(t.home.root() / "out");

    ReportExporter::exportCSV(t.arena, 0, SizeMetric::physical, 5, destination);
    EXPECT_EQ(AtomicFile::readAll(destination), ReportExporter::renderCSV(t.arena, 0, SizeMetric::physical, 5));
    // The second export goes to the same destination and must replace the inventory written
    // before; rfind with position 0 tests the start of the file.
    ReportExporter::exportDiffCSV(t.arena, diff, 0, SizeMetric::physical, 5, destination);
    EXPECT_EQ(AtomicFile::readAll(destination).rfind("Section,RelPath,", 0), 0u);

    for (const std::string protectedPlace : {"/etc/kestrune-report.csv", "/usr/kestrune-report.csv"}) {
        try {
            ReportExporter::exportCSV(t.arena, 0, SizeMetric::physical, 5, protectedPlace);
            ADD_FAILURE() << protectedPlace;
        } catch (const SafeFileError& error) {
            // Checking the kind keeps an ordinary permission error from passing as the refusal.
            EXPECT_EQ(error.kind(), SafeFileError::Kind::protectedSystemPath);
            EXPECT_EQ(error.path(), protectedPlace);
        }
        EXPECT_THROW(ReportExporter::exportDiffCSV(t.arena, diff, 0, SizeMetric::physical, 5, protectedPlace), SafeFileError);
        EXPECT_FALSE(std::filesystem::exists(protectedPlace));
    }

    // The home folder itself is protected though its parent is not: only the
    // diff export, which also tests the destination itself, refuses it.
    EXPECT_THROW(ReportExporter::exportDiffCSV(t.arena, diff, 0, SizeMetric::physical, 5, t.home.home()), SafeFileError);
    EXPECT_THROW(ReportExporter::exportCSV(t.arena, 0, SizeMetric::physical, 5, t.home.home()), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(t.home.home()));

    // The export does not create a missing parent folder, which is why the test made "out" itself
    // at the start.
    const std::string missingFolder = t.home.root() / "missing/report.csv";
    EXPECT_THROW(ReportExporter::exportCSV(t.arena, 0, SizeMetric::physical, 5, missingFolder), std::system_error);
}
