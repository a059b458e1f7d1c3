// The scan benchmark: config clamps, the synthetic fixture, medians, the
// comparison status and its JSON, the report's Markdown and JSON, and a small
// end-to-end run.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ScanBenchmark.h"
#include "TestSupport.h"

using namespace duvi;
using duvi::test::TempDir;

namespace {

// Checks the benchmark from its parts up to complete runs, comparing what it reports with values
// worked out by hand or read back from disk. The two file helpers look at the generated fixture
// directly, so the counts returned by its creator are not taken on trust. One report with fixed
// numbers feeds both the Markdown and the JSON test, which makes exact text comparable. The last
// test starts the built command through the shell and is skipped where that program is not
// executable.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts the direct entries of a folder, hidden ones included but without "." and "..". A folder
// that cannot be opened also gives 0, so 0 alone does not prove that the folder exists.
std::size_t entryCount(const std::string& folder) {
    std::size_t count = 0;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++count;
    }
    ::closedir(d);
    return count;
}

TEST(ScanBenchmark, ConfigClampsItsValues) {
    const ScanBenchmarkConfig low(0, 0, -5, -1, 0, 64);
    // Five values are raised to their minimum: 0 files, 0 files per directory and 0 measured runs
    // become 1, while -5 bytes and -1 warmup runs become 0. The concurrency of 64 is lowered to 8.
    EXPECT_EQ(low, (ScanBenchmarkConfig(1, 1, 0, 0, 1, 8)));
    EXPECT_EQ(low.fileCount, 1);
    EXPECT_EQ(low.maxConcurrency, 8);
    // The concurrency has a lower bound too: 1 becomes 2, so the constructor keeps it within 2 to
    // 8.
    EXPECT_EQ(ScanBenchmarkConfig(5, 5, 5, 5, 5, 1).maxConcurrency, 2);
    // Decoding keeps stored values as they are.
    const ScanBenchmarkConfig decoded = ScanBenchmarkConfig::fromJSON(
        R"({"fileCount":0,"filesPerDirectory":3,"fileSizeBytes":-2,"warmupRuns":1,"measuredRuns":2,"maxConcurrency":64})");
    // Both values lie outside what the constructor allows, which shows that decoding does not go
    // through its clamps.
    EXPECT_EQ(decoded.fileCount, 0);
    EXPECT_EQ(decoded.maxConcurrency, 64);
    EXPECT_EQ(ScanBenchmarkConfig::fromJSON(JSONWriter::write(low.toJSON())), low);
}

TEST(ScanBenchmark, SyntheticTreeLayout) {
    TempDir dir;
    const SyntheticTreeCounts counts = ScanBenchmark::createSyntheticTree(dir / "root", 1000, 100, 5);
    EXPECT_EQ(counts.fileCount, 1000);
    // 1000 files at 100 each fill 10 leaf folders; with one bucket above them and the root itself
    // that makes 12.
    EXPECT_EQ(counts.directoryCount, 12);
    EXPECT_EQ(counts.logicalBytes, 5000);
    EXPECT_EQ(entryCount(dir / "root"), 1u);
    EXPECT_EQ(entryCount(dir / "root/bucket_000"), 10u);
    EXPECT_EQ(entryCount(dir / "root/bucket_000/dir_0009"), 100u);
    // File numbers run on across folders, so the tenth folder ends with file 999. The length is
    // passed explicitly so that exactly 5 bytes are compared.
    EXPECT_EQ(contents(dir / "root/bucket_000/dir_0009/file_000999.dat"), std::string("\x07\x26\x45\x64\x83", 5));

    // 17 leaf folders need two buckets; the last folder takes the remainder.
    const SyntheticTreeCounts more = ScanBenchmark::createSyntheticTree(dir / "more", 33, 2, 0);
    // 33 files at 2 each need 17 leaf folders, rounded up; adding two buckets and the root gives
    // 20.
    EXPECT_EQ(more.directoryCount, 17 + 2 + 1);
    // The first 16 folders hold 32 files, which leaves one for dir_0016.
    EXPECT_EQ(entryCount(dir / "more/bucket_001/dir_0016"), 1u);
}

TEST(ScanBenchmark, FixtureCreationFailureNamesTheFile) {
    TempDir dir;
    // This also creates the folders above it, so the creator has to accept existing ones and first
    // fails on opening the file.
    dir.makeDir("root/bucket_000/dir_0000/file_000000.dat"); // a folder where the file goes
    try {
        ScanBenchmark::createSyntheticTree(dir / "root", 1, 1, 1);
        FAIL() << "no error";
    } catch (const ScanBenchmarkError& e) {
        EXPECT_EQ(e.code(), EISDIR);
        EXPECT_EQ(std::string(e.what()), "Failed creating synthetic benchmark file " + dir / "root" +
                                             "/bucket_000/dir_0000/file_000000.dat: errno " + std::to_string(EISDIR));
    }
}

TEST(ScanBenchmark, Medians) {
    struct Case {
        std::vector<double> values;
        double median;
    };
    // The inputs are unsorted on purpose. An even count averages the middle two: 9, 1, 7, 3 sorts
    // to 1, 3, 7, 9 and gives (3 + 7) / 2 = 5. An empty list gives 0.
    for (const Case& c : {Case{{}, 0}, Case{{4}, 4}, Case{{3, 1}, 2}, Case{{5, 1, 3}, 3}, Case{{9, 1, 7, 3}, 5}}) {
        EXPECT_DOUBLE_EQ(ScanBenchmark::median(c.values), c.median);
    }
}

TEST(ScanBenchmark, ComparisonStatus) {
    TempDir dir;
    const auto absent = ScanBenchmark::detectDaisyDuviStatus(dir / "DaisyDuvi.app");
    EXPECT_FALSE(absent.isInstalled());
    EXPECT_EQ(absent.message(), "DaisyDuvi not installed; local APFS fixture baseline recorded");
    // A plain file at the app's path does not count as an installation; it takes a folder.
    EXPECT_FALSE(ScanBenchmark::detectDaisyDuviStatus(dir.writeFile("File.app", "")).isInstalled());

    const std::string bare = dir.makeDir("Bare.app");
    // A folder without an Info.plist still counts as installed. The version falls back to
    // "unknown", and the fixed "v" in front makes it "vunknown".
    EXPECT_EQ(ScanBenchmark::detectDaisyDuviStatus(bare).message(),
              "DaisyDuvi installed at " + bare +
                  " (vunknown); GUI app requires manual interactive comparison, local APFS fixture baseline recorded");

    const std::string app = dir.makeDir("DaisyDuvi.app");
    dir.writeFile("DaisyDuvi.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>CFBundleShortVersionString</key>\n"
                  "\t<string>4.2 &amp; more</string>\n</dict></plist>\n");
    const auto installed = ScanBenchmark::detectDaisyDuviStatus(app);
    EXPECT_TRUE(installed.isInstalled());
    EXPECT_EQ(installed.appPath(), app);
    // The version is found across the line break and tab after its key, and its XML entity is
    // decoded to a plain ampersand.
    EXPECT_NE(installed.message().find(" (v4.2 & more); "), std::string::npos);

    const auto status = DaisyDuviComparisonStatus::installed("/A/D.app", "m");
    EXPECT_EQ(JSONWriter::write(status.toJSON(), JSONWriter::Style::compact),
              R"({"installed":{"appPath":"\/A\/D.app","message":"m"}})");
    EXPECT_EQ(DaisyDuviComparisonStatus::fromJSON(JSONWriter::write(status.toJSON())), status);
    EXPECT_EQ(DaisyDuviComparisonStatus::fromJSON(R"({"notInstalled":{"message":"x"}})"),
              DaisyDuviComparisonStatus::notInstalled("x"));
    // Exactly one of the two keys must be present, so an empty object and one holding both are
    // refused with the same message.
    for (const char* bad : {"{}", R"({"installed":{"appPath":"a","message":"b"},"notInstalled":{"message":"c"}})"}) {
        try {
            DaisyDuviComparisonStatus::fromJSON(bad);
            // Unlike FAIL(), this records the failure without leaving the test, so the second
            // input is still tried.
            ADD_FAILURE() << "decoded " << bad;
        } catch (const ScanBenchmarkError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
}

// Builds a report by hand. Its medians are set directly and do not follow from the single sample
// (12.5 against 12.3456), so the tests using it check formatting and not calculation.
ScanBenchmarkReport sampleReport() {
    ScanBenchmarkReport report;
    report.config = ScanBenchmarkConfig(100, 10, 4, 1, 2, 4);
    report.rootPath = "/tmp/x";
    report.samples = {ScanBenchmarkSample{1, 12.5, 100, 80, 1.5, 10, 2, 40, 4096, 1048576}};
    report.medianElapsedMilliseconds = 12.3456;
    report.medianItemsPerSecond = 1234.4;
    report.medianFilesPerSecond = 999.4;
    report.medianMegabytesPerSecond = 0.126;
    // 3 MiB plus half a MiB is 3670016 bytes, which the Markdown shows as 3.50 MiB.
    report.peakResidentMemoryBytes = 3 * 1048576 + 524288;
    report.totalFiles = 1000;
    report.totalDirectories = 12;
    report.totalLogicalBytes = 1500;
    report.totalPhysicalBytes = 4096000;
    report.daisyDuviStatus = DaisyDuviComparisonStatus::notInstalled(std::string(ScanBenchmark::daisyDuviAbsentMessage));
    report.timestampISO8601 = "2026-01-02T03:04:05Z";
    return report;
}

TEST(ScanBenchmark, MarkdownLayout) {
    // Times and MB/s are rounded to two decimals (12.3456 to 12.35, 0.126 to 0.13), item and file
    // rates to whole numbers. File sizes use decimal units, 1500 bytes being 1.5 KB, while memory
    // uses binary MiB. The text ends without a newline.
    EXPECT_EQ(sampleReport().markdownSummary(),
              "# Kestrune Dova \xE2\x80\x94 APFS Scan-Speed Benchmark\n\n"
              "- **Timestamp:** 2026-01-02T03:04:05Z\n"
              "- **Files / Directories:** 1000 files / 12 directories\n"
              "- **Logical / Physical Size:** 1.5 KB logical / 4.1 MB physical\n"
              "- **Workers:** 4 (warmup: 1, measured: 2)\n"
              "- **Median Elapsed:** 12.35 ms\n"
              "- **Median Throughput (Items/sec):** 1234 items/s\n"
              "- **Median Throughput (Files/sec):** 999 files/s\n"
              "- **Median Throughput (MB/sec):** 0.13 MB/s\n"
              "- **Peak RSS:** 3.50 MiB (3670016 bytes)\n"
              "- **DaisyDuvi Comparison:** DaisyDuvi not installed; local APFS fixture baseline recorded");
}

TEST(ScanBenchmark, ReportJSONHasTheFieldNamesAsKeys) {
    const ScanBenchmarkReport report = sampleReport();
    const std::string text = report.jsonString(true);
    EXPECT_NE(text.find("\"config\" : {"), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    // The parser's objects iterate in sorted key order, so the list below proves which keys exist,
    // not the order they were written in.
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "daisyDuviStatus", "medianElapsedMilliseconds",
                                              "medianFilesPerSecond", "medianItemsPerSecond",
                                              "medianMegabytesPerSecond", "peakResidentMemoryBytes", "rootPath",
                                              "samples", "timestampISO8601", "totalDirectories", "totalFiles",
                                              "totalLogicalBytes", "totalPhysicalBytes"}));
    EXPECT_EQ(json["samples"][0]["residentMemoryBytes"], 1048576);
    EXPECT_EQ(json["daisyDuviStatus"]["notInstalled"]["message"], report.daisyDuviStatusMessage());
    EXPECT_EQ(json["config"]["maxConcurrency"], 4);
    // Searching from the last character looks at that one alone: the JSON must not end in a
    // newline.
    EXPECT_EQ(text.find('\n', text.size() - 1), std::string::npos);
}

TEST(ScanBenchmark, SyntheticRunMeasuresAndRemovesItsFixture) {
    TempDir dir;
    const ScanBenchmarkConfig config(30, 10, 3, 1, 3, 2);
    const ScanBenchmarkReport report =
        ScanBenchmark::runSyntheticAPFSBenchmark(dir.path(), config, dir / "DaisyDuvi.app");
    // The warmup run leaves no sample: four runs are made and three are reported.
    EXPECT_EQ(report.samples.size(), 3u);
    // Run numbers start at 1, so the third sample carries 3.
    EXPECT_EQ(report.samples[2].runIndex, 3);
    EXPECT_EQ(report.totalFiles, 30);
    // The scan leaves out the root folder, whereas the counts returned by createSyntheticTree
    // include it.
    EXPECT_EQ(report.totalDirectories, 4); // three leaf folders and one bucket
    EXPECT_EQ(report.totalLogicalBytes, 90);
    EXPECT_GT(report.medianElapsedMilliseconds, 0);
    EXPECT_GT(report.peakResidentMemoryBytes, 0u);
    // A match at position 0 means the path starts with this prefix; whatever follows it is left
    // open.
    EXPECT_EQ(report.rootPath.rfind(dir / "kestrune-apfs-bench-", 0), 0u);
    EXPECT_FALSE(report.daisyDuviStatus.isInstalled());
    // The fixture was made inside this folder, so an empty folder shows it was removed. The
    // report's root path therefore names something that no longer exists.
    EXPECT_EQ(entryCount(dir.path()), 0u);

    EXPECT_THROW(ScanBenchmark::benchmarkExistingTree(dir / "missing", config, dir / "D.app"), std::runtime_error);
}

} // namespace

namespace {

// The whole-program command, where the build made it (benchmarks may be off).
TEST(ScanBenchmarkCommand, PrintsTheReportAndRejectsBadArguments) {
    const std::string tool = std::string(DUVI_BUILD_DIR) + "/bench/duvi-scan-bench";
    if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "duvi-scan-bench is not built in this tree";
    TempDir dir;
    dir.writeFile("a/b.txt", "four");
    const std::string markdown =
        duvi::test::captureShell("'" + tool + "' --root '" + dir.path() + "' --runs 1 --warmup 0 --format markdown");
    EXPECT_EQ(markdown.rfind("# Kestrune Dova \xE2\x80\x94 APFS Scan-Speed Benchmark\n\n- **Timestamp:** ", 0), 0u);
    // Only the folder "a" counts as a directory here; the scanned root does not.
    EXPECT_NE(markdown.find("\n- **Files / Directories:** 1 files / 1 directories\n"), std::string::npos);
    EXPECT_NE(markdown.find("\n- **Workers:** "), std::string::npos);
    // back() on an empty string is undefined, so the test has to stop here if nothing was printed.
    ASSERT_FALSE(markdown.empty());
    EXPECT_NE(markdown.back(), '\n');

    const auto json = nlohmann::json::parse(
        duvi::test::captureShell("'" + tool + "' --root '" + dir.path() + "' --workers 3 --runs 2 --warmup 0 --format json"));
    EXPECT_EQ(json["config"]["maxConcurrency"], 3);
    EXPECT_EQ(json["samples"].size(), 2u);
    EXPECT_EQ(json["totalLogicalBytes"], 4);

    struct Case {
        std::string arguments;
        int status;
    };
    // Status 2 stands for arguments the command cannot use, 3 for a root that cannot be inspected.
    // A negative run count is refused here, although the config constructor would raise it to its
    // minimum.
    for (const Case& c : {Case{"", 2}, Case{"--root", 2}, Case{"--root /x --format xml", 2}, Case{"--root /x --runs -1", 2},
                          Case{"--root /nope --runs 1", 3}}) {
        EXPECT_EQ(duvi::test::runShell("'" + tool + "' " + c.arguments + " >/dev/null 2>&1"), c.status) << c.arguments;
    }
    // The error stream is merged in and the whole output compared, so the message must be the
    // single line printed.
    EXPECT_EQ(duvi::test::captureShell("'" + tool + "' --root /nope 2>&1"),
              "duvi-scan-bench: Path does not exist or cannot be inspected: /nope\n");
}

} // namespace
