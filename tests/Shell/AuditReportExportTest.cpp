// The audit report export and the Markdown summary: what they hand the
// exporter (subtree, limits, sections), what they announce, and their
// refusals and failures.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Audit/ReportExporter.h"
#include "ShellTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Opens the file in binary mode so the "\r\n" row ends counted in the CSV case arrive exactly as
// written. A file that cannot be opened gives an empty string, which then fails the content
// checks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts matches that do not overlap, since each search resumes behind the previous match. `part`
// must not be empty: an empty text matches without moving `at` forward, and the loop would never
// end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Replaces the save chooser, the file manager and the clipboard with lambdas that record into the
// members below, so a test reads what the model asked for without any desktop involved.
class AuditReportExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceServices services = env.services(scanner.function());
        services.chooseSaveFile = [this](const SaveChooserRequest& request) {
            // The request is kept even when `answer` is empty, so a cancelled chooser can still be
            // told from one that was not opened.
            requests.push_back(request);
            return answer;
        };
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            // The lock lets this callback run on another thread than the test, which polls the
            // same list through revealed().
            std::lock_guard guard(revealMutex);
            reveals.push_back(paths);
        };
        services.writeClipboardText = [this](const std::string& text) { clipboard.push_back(text); };
        model = env.makeModel(std::move(services));
        outputFolder = env.home.home() + "/reports";
        std::filesystem::create_directories(outputFolder);
    }

    /// A root with `rootFiles` files and a folder "sub" with three files.
    void install(int rootFiles) {
        TreeBuilder builder("/data");
        sub = builder.dir(FileTreeArena::rootID, "sub");
        for (int i = 0; i < 3; ++i) builder.file(sub, "inner" + std::to_string(i) + ".log", 1000 + i);
        for (int i = 0; i < rootFiles; ++i) builder.file(FileTreeArena::rootID, "f" + std::to_string(i) + ".bin", 10 + i);
        tree = builder.finish();
        // The tree reaches the model through the scripted scanner. The wait for leak detection
        // afterwards keeps that background run from overlapping with the commands under test.
        installTree(*model, scanner, tree);
        ASSERT_TRUE(waitUntil([&] { return !model->leakDetectTask().isRunning(); }));
    }

    // Returns a copy made under the lock, so callers can compare it while a further reveal is
    // being recorded.
    std::vector<std::vector<std::string>> revealed() {
        std::lock_guard guard(revealMutex);
        return reveals;
    }

    /// Exports `format` into the output folder and waits for its banner.
    std::string exportAs(AuditReportFormat format) {
        answer = outputFolder + "/KestruneDuvi-Report." + std::string(fileExtension(format));
        // The old banner goes first. Otherwise the wait below would be met at once by the message
        // of the previous export, and the file might be read too early.
        model->setAlertBannerMessage(std::nullopt);
        model->exportAuditReport(format);
        // A non-fatal check, because the ASSERT macros can only be used in functions that return
        // void.
        EXPECT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
        return *answer;
    }

    // The environment and the scanner stand before the model because members are destroyed in
    // reverse order, so both outlive it.
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::shared_ptr<FileTreeArena> tree;
    NodeID sub = noNode;
    std::string outputFolder;
    std::optional<std::string> answer;
    std::vector<SaveChooserRequest> requests;
    std::mutex revealMutex;
    std::vector<std::vector<std::string>> reveals;
    std::vector<std::string> clipboard;
};

TEST_F(AuditReportExportTest, WithoutATreeNeitherCommandDoesAnything) {
    model->exportAuditReport(AuditReportFormat::csv);
    model->copyMarkdownSummary();
    // There is no event to wait for when nothing should happen, so a short pause gives wrongly
    // started work the time to show itself.
    QTest::qWait(100);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(clipboard.empty());
    EXPECT_FALSE(model->alertBannerMessage());
}

// Each format proposes its name, allows any file type, writes at most its
// row limit, announces the file and shows it in the file manager.
TEST_F(AuditReportExportTest, EachFormatWritesItsLimitAnnouncesAndReveals) {
    // 30,000 files at the root exceed both the 25,000 CSV rows and the 10,000 JSON entries checked
    // below, so each limit really cuts. The wrapper ends the test when an ASSERT inside install
    // fails, which by itself only leaves install.
    ASSERT_NO_FATAL_FAILURE(install(30'000));
    // A comparison is active and duplicates were found: the HTML report has
    // no snapshot section, and the waste is the clusters' sum.
    model->setActiveDiffReport(SnapshotDiffReport{});
    // 100 + 250 gives the 350 wasted bytes expected in the JSON payload.
    model->setDuplicateClusters({DuplicateCluster{100}, DuplicateCluster{250}});

    struct Case {
        AuditReportFormat format;
        const char* title;
    };
    const Case cases[] = {{AuditReportFormat::html, "Interactive HTML Report (.html)"},
                          {AuditReportFormat::csv, "Spreadsheet Inventory (.csv)"},
                          {AuditReportFormat::json, "Structured Audit (.json)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = exportAs(c.format);
        const std::string name = "KestruneDuvi-Report." + std::string(fileExtension(c.format));
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().proposedName, name);
        EXPECT_EQ(requests.back().allowedExtension, "");
        EXPECT_EQ(*model->alertBannerMessage(), std::string("Exported ") + c.title + " to " + name + ".");
        // The reveal may arrive after the banner, so it is awaited. Only the last entry is
        // compared, because the list grows across the three formats.
        ASSERT_TRUE(waitUntil([&] { return !revealed().empty() && revealed().back() == std::vector<std::string>{path}; }));
        const std::string text = readFile(path);
        switch (c.format) {
        case AuditReportFormat::html:
            EXPECT_NE(text.find("Top 500 Space Consumers"), std::string::npos);
            EXPECT_EQ(text.find("Snapshot Growth"), std::string::npos);
            break;
        case AuditReportFormat::csv:
            EXPECT_EQ(occurrences(text, "\r\n"), 25'001u); // the header and 25,000 rows
            break;
        case AuditReportFormat::json: {
            const nlohmann::json payload = nlohmann::json::parse(text);
            EXPECT_EQ(payload.at("topEntries").size(), 10'000u);
            EXPECT_EQ(payload.at("duplicateWasteBytes"), 350);
            break;
        }
        }
    }
}

// After zooming in, the export and the summary cover the subfolder only,
// with the values of the moment the command was given.
TEST_F(AuditReportExportTest, ReportsCoverTheZoomedSubtree) {
    ASSERT_NO_FATAL_FAILURE(install(5));
    model->zoomIn(sub);
    ASSERT_EQ(model->zoomedRootNodeID(), sub);

    const std::string path = exportAs(AuditReportFormat::csv);
    // The expected text is rendered directly for `sub` with the same metric and limit, so any row
    // from outside the subfolder shows up as a difference.
    EXPECT_EQ(readFile(path), ReportExporter::renderCSV(*tree, sub, model->sizeMetric(), 25'000));

    // Read while still zoomed in. The zoom out follows the copy command at once, so a summary that
    // looked up the root or the kinds later would describe the whole tree and differ.
    const KindStatList kinds = model->kindStats();
    model->copyMarkdownSummary();
    model->zoomOut();
    ASSERT_TRUE(waitUntil([&] { return !clipboard.empty(); }));
    EXPECT_EQ(clipboard, std::vector<std::string>{ReportExporter::markdownSummary(*tree, sub, SizeMetric::physical, kinds, 25)});
    EXPECT_EQ(model->alertBannerMessage(), "Copied Top-25 Markdown disk summary to clipboard.");
}

TEST_F(AuditReportExportTest, RefusedFailedAndCancelledExportsRevealNothing) {
    ASSERT_NO_FATAL_FAILURE(install(5));

    // The chooser answers with a path under /usr, which must be refused before anything is written
    // there.
    answer = std::string("/usr/KestruneDuvi-Report.csv");
    model->exportAuditReport(AuditReportFormat::csv);
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
    EXPECT_EQ(*model->alertBannerMessage(),
              "Blocked for safety: /usr/KestruneDuvi-Report.csv is a protected macOS system or root path.");
    EXPECT_FALSE(std::filesystem::exists("/usr/KestruneDuvi-Report.csv"));

    model->setAlertBannerMessage(std::nullopt);
    // The folder "missing" is not created, so writing fails. The wording of the failure is left
    // open; the check is only that it does not announce a success.
    answer = outputFolder + "/missing/KestruneDuvi-Report.json";
    model->exportAuditReport(AuditReportFormat::json);
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value(); }));
    // With position 0, rfind looks for a match at the very start only, so this reads as "does not
    // start with Exported".
    EXPECT_EQ(model->alertBannerMessage()->rfind("Exported", 0), std::string::npos) << *model->alertBannerMessage();

    model->setAlertBannerMessage(std::nullopt);
    // An empty answer is what the chooser returns on cancel. The banner was cleared before, so a
    // new message of any kind would be noticed.
    answer.reset();
    model->exportAuditReport(AuditReportFormat::html);
    QTest::qWait(100);
    EXPECT_FALSE(model->alertBannerMessage());
    // Nothing clears the list within the test, so this covers the refused, the failed and the
    // cancelled export together.
    EXPECT_TRUE(revealed().empty());
}

} // namespace
