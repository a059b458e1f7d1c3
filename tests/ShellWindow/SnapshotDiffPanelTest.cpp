// The "Snapshot Δ" tab over a model that scans a fixture folder: saving a
// labelled baseline, comparing a grown and a shrunk rescan against it, the
// heatmap switch, "Inspect" and deleting from the history; and the panel's
// texts and colours for reports handed to the model directly.
#include <gtest/gtest.h>

#include <QDate>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "CleanupTestSupport.h"
#include "History/Window/SnapshotDiffPanel.h"
#include "Platform/ByteFormat.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ContentUnavailableView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::DiffEntriesModel;
using orvanta::ui::DiffEntryDelegate;
using orvanta::ui::SnapshotDiffPanel;
using orvanta::ui::SnapshotHistoryDelegate;
using orvanta::ui::SnapshotHistoryModel;
using orvanta::ui::Tint;
namespace fs = std::filesystem;

namespace {

// Replaces a file that is already there and makes missing parent folders. The temporary stream
// closes with the statement, so a rescan started next sees the full size.
void writeFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Lets posted events and the ones they post in turn run, in three passes. That is enough for
// layout and repainting after a click, but not for scans, saves or comparisons, which are awaited
// on the model.
void settleWindow() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

/// Clicks the delegate-drawn button of a row at the rectangle `buttonRect` gives for the row.
void clickRowButton(QListView* view, int row, QRect (*buttonRect)(const QRect&)) {
    // The row is scrolled into view first, because a row outside the viewport could not receive
    // the click.
    view->scrollTo(view->model()->index(row, 0));
    // visualRect is in the viewport's coordinates, so the click below goes to the viewport and not
    // to the view. The button is no widget of its own; its place comes from the same delegate
    // function that the caller names.
    const QRect rect = buttonRect(view->visualRect(view->model()->index(row, 0)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// Gives the first row whose display text equals the title, or -1 if there is none. Titles are
// found anew after each change, since saving or deleting shifts the rows.
int rowTitled(const QListView* view, const QString& title) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()->index(row, 0).data().toString() == title) return row;
    }
    return -1;
}

// Returns null when no visible panel turns up in time, so callers assert on the result. Leaving
// the section can replace the panel, so a test that comes back has to call this again and drop its
// old pointer.
SnapshotDiffPanel* openSnapshotTab(WorkspaceViewModel& model, QWidget& window) {
    model.setActiveSection(WorkspaceSection::leaks);
    model.setSelectedLeakTab(LeakTab::snapshotDiff);
    // The dashboard makes the tab's panel afresh; one it replaced may not be deleted yet.
    SnapshotDiffPanel* shown = nullptr;
    waitUntil([&] {
        settleWindow();
        // Hidden panels are passed over: a replaced one may still be among the window's children.
        for (SnapshotDiffPanel* panel : window.findChildren<SnapshotDiffPanel*>()) {
            if (panel->isVisible()) shown = panel;
        }
        return shown != nullptr;
    });
    return shown;
}

// An unknown card gives an empty text, so a wrong title fails the comparison and does not crash
// the test.
QString cardText(const SnapshotDiffPanel& panel, const QString& title) {
    const QLabel* value = panel.cardValue(title);
    return value ? value->text() : QString();
}

/// The window makes its sections and the dashboard its tabs through the view factory.
class SnapshotPanelWindowTest : public WindowTest {
protected:
    // Registration precedes the base SetUp, because the window asks the factory for its views.
    void SetUp() override {
        ui::registerStandardViews();
        WindowTest::SetUp();
    }
};

// SetUp only registers the views. The test writes its files first and then calls startWindow, so
// the first scan already holds the baseline's content.
class SnapshotTabTest : public ScannedWindowTest {
protected:
    void SetUp() override { ui::registerStandardViews(); }
    // A scan ends with a new arena. Waiting for a different pointer as well as for the end of
    // scanning keeps the wait from passing before the scan has begun. Node ids taken earlier
    // belong to the old arena, so sizeOf looks its path up again.
    void rescan() {
        const ArenaPointer before = model->arena();
        model->refreshAll();
        ASSERT_TRUE(waitUntil([&] { return model->arena() != before && !model->isScanning(); }));
        settleWindow();
    }
    // Gives the physical size, which can differ from the number of bytes written, or -1 for a path
    // that is not in the tree. Expected texts are therefore built from this value and not from the
    // file lengths.
    std::int64_t sizeOf(const std::string& relPath) const {
        const auto id = model->arena()->nodeIDForPathWithoutLock(fixtureRoot() + "/" + relPath);
        return id ? model->arena()->node(*id).physicalSize : -1;
    }
    /// Compares against the history's row titled `title` and waits until
    /// that comparison (the newest one) has landed, then for its report: one
    /// of the same baseline made again after a rescan may be shown earlier.
    void compareWith(SnapshotDiffPanel* panel, const QString& title) {
        const int row = rowTitled(panel->historyView(), title);
        ASSERT_GE(row, 0);
        // The view's row is also the index into the model's snapshots. The id is taken before the
        // click, so the report that lands can be matched to this baseline.
        const std::int64_t id = panel->historyModel()->snapshots().at(static_cast<std::size_t>(row)).id;
        clickRowButton(panel->historyView(), row, &SnapshotHistoryDelegate::compareButtonRect);
        // The click must start the comparison at once. Otherwise the wait below could be met
        // straight away by a report that was already there.
        ASSERT_GT(model->comparisonsInFlight(), 0);
        ASSERT_TRUE(waitUntil([&] {
            return model->comparisonsInFlight() == 0 && model->activeDiffReport() &&
                   model->activeDiffReport()->baseline.id == id;
        }));
        settleWindow();
    }
};

} // namespace

// One long course over a single database: each step uses the baselines and files that the steps
// before it left. "sub" grows and stays, while "old" is removed later to give the shrunk entry.
TEST_F(SnapshotTabTest, SaveCompareGrowthAndShrinkInspectAndDeleteFromTheTab) {
    writeFile(fixtureRoot() + "/sub/a.bin", 2 * 1'048'576);
    writeFile(fixtureRoot() + "/old/b.bin", 3 * 1'048'576);
    writeFile(fixtureRoot() + "/keep.txt", 100);
    startWindow();
    SnapshotDiffPanel* panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);

    // Empty states and the save row.
    EXPECT_EQ(panel->noteField()->placeholderText(), "Snapshot label (optional)...");
    EXPECT_NE(buttonTitled(panel, QStringLiteral("Save Snapshot")), nullptr);
    ASSERT_TRUE(waitUntil([&] { settleWindow(); return panel->historyEmptyState()->isVisible(); }));
    EXPECT_EQ(static_cast<ui::ContentUnavailableView*>(panel->historyEmptyState())->title(), "No Snapshots Yet");
    EXPECT_EQ(panel->currentReportState(), panel->reportPrompt());
    EXPECT_EQ(static_cast<ui::ContentUnavailableView*>(panel->reportPrompt())->title(), "Select a Snapshot to Compare");
    const int leftWidth = panel->splitter()->widget(0)->width();
    EXPECT_GE(leftWidth, 300);
    EXPECT_LE(leftWidth, 380);

    // Saving with a label empties the field at once, tells the scan's size and lists the baseline.
    QTest::keyClicks(panel->noteField(), "before");
    panel->saveButton()->click();
    EXPECT_TRUE(panel->noteField()->text().isEmpty());
    // Node 0 is the root, so its physical size is that of the whole scan.
    const std::string savedText =
        "Saved baseline snapshot (" + ByteFormat::string(model->arena()->node(0).physicalSize) + ").";
    // The banner and the history list are both awaited, so the checks below do not depend on which
    // of them comes first.
    ASSERT_TRUE(waitUntil([&] { return model->alertBannerMessage() == savedText && !model->savedSnapshots().empty(); }));
    settleWindow();
    EXPECT_TRUE(panel->historyView()->isVisible());
    EXPECT_EQ(rowTitled(panel->historyView(), "before"), 0);
    // A second store on the same database file reads what was really written, independently of the
    // model's list. It is used again at the end to see that deleting reached the database too.
    SnapshotStore cli(SnapshotStore::defaultDatabaseURL());
    ASSERT_EQ(cli.listSnapshots(fixtureRoot()).size(), 1u);
    EXPECT_EQ(cli.listSnapshots(fixtureRoot()).front().note, "before");
    struct stat info {};
    ASSERT_EQ(::stat(SnapshotStore::defaultDatabaseURL().c_str(), &info), 0);
    // The mask drops the file-type bits from the mode. What remains must be 0600: read and write
    // for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    photographScreen("snapshot-tab-saved");

    // Growth: a 5,000,000-byte file in "sub", compared against "before".
    const std::int64_t subBefore = sizeOf("sub");
    writeFile(fixtureRoot() + "/sub/grown.bin", 5'000'000);
    rescan();
    // Read after the rescan, so the one step up that is checked below comes from the comparison
    // alone.
    const std::int64_t revision = model->arenaRevision();
    compareWith(panel, "before");
    EXPECT_EQ(model->arenaRevision(), revision + 1);
    // Nobody switched the colours here: landing a comparison turns the growth colouring on by
    // itself.
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    ASSERT_EQ(panel->currentReportState(), panel->reportView());
    EXPECT_TRUE(cardText(*panel, "Net \u0394 Growth").startsWith('+'));
    EXPECT_EQ(panel->cardTint("Net \u0394 Growth"), Tint::danger);
    EXPECT_TRUE(cardText(*panel, "Growth Velocity").endsWith("/day"));
    EXPECT_EQ(cardText(*panel, "Growing Folders"), QString::number(model->activeDiffReport()->topGrowingDirs.size()));
    EXPECT_TRUE(panel->sectionButton(SnapshotDiffPanel::DiffSection::growingDirs)->isChecked());
    const int subRow = rowTitled(panel->entriesView(), "sub");
    ASSERT_GE(subRow, 0);
    const QModelIndex sub = panel->entriesModel()->index(subRow, 0);
    // One file was added, so the count is in the singular, "+1 file". The sizes come from the
    // arena before and after the rescan.
    EXPECT_EQ(sub.data(DiffEntriesModel::DetailRole).toString(),
              QString::fromStdString("Prev " + ByteFormat::string(subBefore) + " \u2192 Now " +
                                     ByteFormat::string(sizeOf("sub")) + " \u2022 +1 file"));
    // The rate per day depends on how much time passed since the baseline was saved, so only the
    // form is checked: a plus sign, a percentage with one decimal, and some size per day.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\+\\d+\\.\\d% \u2022 .+/d$"))
                    .match(sub.data(DiffEntriesModel::RateRole).toString())
                    .hasMatch());
    photographScreen("snapshot-tab-growth");

    // The toolbar's save: an empty note, titled by its date.
    window->actions().saveSnapshot();
    ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().size() == 2; }));
    settleWindow();
    // The history runs from newest to oldest, so the snapshot just saved is in front and "before"
    // has moved down a row.
    const SnapshotMetadata untitled = model->savedSnapshots().front();
    EXPECT_EQ(untitled.note, "");
    EXPECT_EQ(panel->historyView()->model()->index(0, 0).data().toString(), ui::snapshotTitle(untitled, QLocale()));
    EXPECT_TRUE(ui::snapshotTitle(untitled, QLocale()).contains(QString::number(QDate::currentDate().year())));

    // Shrinkage: "old" is gone; compared with the older baseline it is freed
    // entirely and has nothing to inspect; "sub" is still there to inspect.
    fs::remove_all(fixtureRoot() + "/old");
    rescan();
    // Picks the older baseline by its title, although a newer one now stands above it. Only
    // "before" lacks grown.bin, so "sub" still counts as grown.
    compareWith(panel, "before");
    panel->sectionButton(SnapshotDiffPanel::DiffSection::shrunk)->click();
    settleWindow();
    const int oldRow = rowTitled(panel->entriesView(), "old");
    ASSERT_GE(oldRow, 0);
    const QModelIndex old = panel->entriesModel()->index(oldRow, 0);
    // The folder went from its full size to nothing, a change of minus the whole, hence exactly
    // -100.0%. The rate after the bullet depends on the elapsed time and is left open.
    EXPECT_TRUE(old.data(DiffEntriesModel::RateRole).toString().startsWith("-100.0% \u2022 "));
    // The path is gone from the current tree, so there is no node that Inspect could open.
    EXPECT_FALSE(old.data(DiffEntriesModel::HasNodeRole).toBool());
    panel->sectionButton(SnapshotDiffPanel::DiffSection::growingDirs)->click();
    settleWindow();
    const int presentRow = rowTitled(panel->entriesView(), "sub");
    ASSERT_GE(presentRow, 0);
    ASSERT_TRUE(panel->entriesModel()->index(presentRow, 0).data(DiffEntriesModel::HasNodeRole).toBool());
    clickRowButton(panel->entriesView(), presentRow, &DiffEntryDelegate::inspectButtonRect);
    ASSERT_TRUE(waitUntil([&] { return model->activeSection() == WorkspaceSection::analyzer; }));
    // The id is looked up in the current arena, where the rescan has placed "sub".
    EXPECT_EQ(model->zoomedRootNodeID(), model->arena()->nodeIDForPathWithoutLock(fixtureRoot() + "/sub"));

    // The heatmap switch and deleting from the history: another baseline
    // keeps the report, the compared one returns to the prompt.
    panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);
    // The comparison has already set the growth colouring, so another scheme is chosen first;
    // otherwise the check below would pass even if the button did nothing.
    model->setColorSchemeMode(ColorSchemeMode::fileKind);
    panel->heatmapButton()->click();
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    EXPECT_EQ(model->activeSection(), WorkspaceSection::analyzer);
    // The heatmap button has led to the analyzer, so the tab is opened again before its rows are
    // clicked.
    panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);
    clickRowButton(panel->historyView(), 0, &SnapshotHistoryDelegate::deleteButtonRect);  // the untitled one
    ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().size() == 1; }));
    settleWindow();
    // The deleted snapshot was not the one compared against, so the report stays.
    EXPECT_EQ(panel->currentReportState(), panel->reportView());
    clickRowButton(panel->historyView(), rowTitled(panel->historyView(), "before"), &SnapshotHistoryDelegate::deleteButtonRect);
    ASSERT_TRUE(waitUntil([&] { return model->savedSnapshots().empty(); }));
    settleWindow();
    EXPECT_EQ(panel->currentReportState(), panel->reportPrompt());
    // Losing the report does not reset the colours; the scheme stays as the heatmap button set it.
    EXPECT_EQ(model->colorSchemeMode(), ColorSchemeMode::growthDelta);
    EXPECT_TRUE(cli.listSnapshots(fixtureRoot()).empty());
}

// A snapshot of "/data" is stored before the tab opens, so the history is empty for want of a
// scanned folder and not because the database holds nothing.
TEST_F(SnapshotPanelWindowTest, BeforeAScanTheTabCannotSaveAndShowsNoHistory) {
    SnapshotStore(SnapshotStore::defaultDatabaseURL()).saveSnapshot(*TreeBuilder("/data").finish(), "stored", 1'048'576);
    SnapshotDiffPanel* panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_TRUE(panel->historyEmptyState()->isVisible());
    EXPECT_EQ(panel->historyModel()->rowCount(), 0);
}

// The reports are handed to the model directly, with no scan or database, which gives full control
// over the numbers that the texts and tints are made from.
TEST_F(SnapshotPanelWindowTest, ReportTextsAndTintsFollowTheEntries) {
    SnapshotDiffPanel* panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);

    struct Case {
        std::int64_t delta, fileCountDelta;
        double percent, velocity;
        bool hasNode;
        const char* detail;
        const char* rate;
        Tint tint;
    };
    // All rows have 1000 bytes before and now, whatever their delta, so each text must come from
    // its own field and not be worked out again. The velocity loses its sign, -1994.9 giving "1.99
    // KB/d", and fractions of a byte are cut off, 999.9 giving "999 B/d". A delta of zero has the
    // same tint as growth.
    const Case cases[] = {
        {0, 0, 0.0, 0.0, true, "Prev 1 KB \u2192 Now 1 KB \u2022 +0 files", "+0.0% \u2022 0 B/d", Tint::danger},
        {-1000, -1, -100.0, -1994.9, false, "Prev 1 KB \u2192 Now 1 KB \u2022 -1 file", "-100.0% \u2022 1.99 KB/d", Tint::positive},
        {2000, 12'345, 12.345, 999.9, true, "Prev 1 KB \u2192 Now 1 KB \u2022 +12,345 files", "+12.3% \u2022 999 B/d", Tint::danger},
    };
    SnapshotDiffReport report;
    report.baseline.id = 1;
    report.netDeltaBytes = 0;
    // Half a byte a day downwards is the edge case: the card's text drops the fraction and reads
    // as zero, while its tint still follows the negative value.
    report.velocityBytesPerDay = -0.5;
    for (const Case& c : cases) {
        GrowthDeltaEntry entry;
        // The loop variable refers to the array element itself, so the pointer difference is its
        // index and the names are entry0 to entry2. A copy in the loop would break this.
        entry.relPath = "entry" + std::to_string(&c - cases);
        entry.previousBytes = 1000;
        entry.currentBytes = 1000;
        entry.deltaBytes = c.delta;
        entry.deltaPercent = c.percent;
        entry.velocityBytesPerDay = c.velocity;
        entry.fileCountDelta = c.fileCountDelta;
        if (c.hasNode) entry.nodeID = 1;
        report.topGrowingDirs.push_back(entry);
    }
    model->setActiveDiffReport(report);
    settleWindow();
    ASSERT_EQ(panel->currentReportState(), panel->reportView());
    // A net change of zero counts as good on the card, unlike the zero delta of an entry, which is
    // tinted as danger.
    EXPECT_EQ(panel->cardTint("Net \u0394 Growth"), Tint::positive);
    EXPECT_EQ(panel->cardTint("Growth Velocity"), Tint::positive);
    EXPECT_EQ(cardText(*panel, "Growth Velocity"), QString::fromStdString(ByteFormat::signedDelta(0)) + "/day");
    // The card counts the entries in the list and does not look at their deltas: one of the three
    // is negative.
    EXPECT_EQ(cardText(*panel, "Growing Folders"), "3");
    ASSERT_EQ(panel->entriesModel()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const Case& c = cases[row];
        const QModelIndex index = panel->entriesModel()->index(row, 0);
        EXPECT_EQ(index.data(DiffEntriesModel::DetailRole).toString(), QString::fromUtf8(c.detail)) << row;
        EXPECT_EQ(index.data(DiffEntriesModel::RateRole).toString(), QString::fromUtf8(c.rate)) << row;
        EXPECT_EQ(ui::tintFromName(index.data(DiffEntriesModel::DeltaTintRole).toString()), c.tint) << row;
        // An entry without a node yields an invalid value for the Inspect button's name.
        EXPECT_EQ(index.data(DiffEntriesModel::InspectButtonNameRole).isValid(), c.hasNode) << row;
    }

    // A growing report is red and orange; the section chosen stays for the next report.
    panel->sectionButton(SnapshotDiffPanel::DiffSection::growingFiles)->click();
    // One byte of growth is enough to turn the card from positive to danger.
    report.netDeltaBytes = 1;
    report.velocityBytesPerDay = 10;
    // One file against three folders, so the single row at the end shows that the list really
    // displays the files.
    report.topGrowingFiles = {report.topGrowingDirs.front()};
    model->setActiveDiffReport(report);
    settleWindow();
    EXPECT_EQ(panel->cardTint("Net \u0394 Growth"), Tint::danger);
    EXPECT_EQ(panel->cardTint("Growth Velocity"), Tint::warning);
    EXPECT_TRUE(panel->sectionButton(SnapshotDiffPanel::DiffSection::growingFiles)->isChecked());
    EXPECT_EQ(panel->entriesModel()->rowCount(), 1);
}

// Only the list of shrunk paths is filled, so the two growing sections have to explain themselves,
// while the third shows its row.
TEST_F(SnapshotPanelWindowTest, AnEmptySectionSaysWhatWasComparedAndThatNothingChangedThatWay) {
    SnapshotDiffPanel* panel = openSnapshotTab(*model, *window);
    ASSERT_NE(panel, nullptr);
    SnapshotDiffReport report;
    report.baseline.id = 3;
    report.baseline.rootPath = "/data";
    report.baseline.createdAt = std::chrono::system_clock::from_time_t(1'765'000'000);
    // The limit appears in the files' text as "1 MB". The folders' text leaves it out, although
    // both are made from the same report.
    report.baseline.minFileSizeBytes = 1'000'000;
    GrowthDeltaEntry freed;
    freed.relPath = "old";
    freed.previousBytes = 5000;
    freed.deltaBytes = -5000;
    report.topShrunkPaths = {freed};
    model->setActiveDiffReport(report);
    settleWindow();

    struct Case {
        SnapshotDiffPanel::DiffSection section;
        const char* title;
        const char* ending;
    };
    const Case cases[] = {
        {SnapshotDiffPanel::DiffSection::growingDirs, "No Growing Folders", ": no folder grew."},
        {SnapshotDiffPanel::DiffSection::growingFiles, "No Growing Files",
         ": no file grew. Files under 1 MB are not kept in the snapshot."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        panel->sectionButton(c.section)->click();
        settleWindow();
        ASSERT_TRUE(panel->entriesEmptyState()->isVisible());
        EXPECT_FALSE(panel->entriesView()->isVisible());
        EXPECT_EQ(panel->entriesEmptyState()->title(), c.title);
        const QString description = panel->entriesEmptyState()->description();
        // Only the beginning and the end are compared. The date between them is written out from
        // createdAt and can vary with locale and time zone.
        EXPECT_TRUE(description.startsWith("Compared \u201c/data\u201d with the snapshot of ")) << description.toStdString();
        EXPECT_TRUE(description.endsWith(QString::fromUtf8(c.ending))) << description.toStdString();
    }
    photographScreen("snapshot-tab-no-growing-files");
    // Going back to a section with entries must undo the empty state: the list returns and the
    // message disappears.
    panel->sectionButton(SnapshotDiffPanel::DiffSection::shrunk)->click();
    settleWindow();
    EXPECT_TRUE(panel->entriesView()->isVisible());
    EXPECT_FALSE(panel->entriesEmptyState()->isVisible());
    EXPECT_EQ(panel->entriesModel()->rowCount(), 1);
}

// Walks through the four stages of fittedDetail as the width shrinks: the full text, the text with
// the date only, the figures alone, and at last the figures cut off at the front.
TEST(SnapshotHistoryRow, ANarrowRowKeepsTheSizeAndTheFileCount) {
    SnapshotMetadata snapshot;
    snapshot.createdAt = std::chrono::system_clock::from_time_t(1'765'000'000);
    snapshot.totalPhysicalBytes = 1'230'000'000;
    snapshot.fileCount = 20'615;
    SnapshotHistoryModel history;
    history.update({snapshot});
    const QModelIndex index = history.index(0, 0);
    const QString full = index.data(SnapshotHistoryModel::DetailRole).toString();
    const QString dateOnly = index.data(SnapshotHistoryModel::DateOnlyDetailRole).toString();
    // The size and the count, built with the same locale as the row. The full text must end with
    // them, so whatever is dropped first stands before them.
    const QString figures = QString::fromStdString(ByteFormat::string(1'230'000'000)) + " \u2022 " +
                            QLocale().toString(20'615) + " files";
    ASSERT_TRUE(full.endsWith(figures));
    // Measured in the delegate's own font; with another one the widths below would miss the exact
    // limits.
    const QFontMetrics metrics(SnapshotHistoryDelegate::detailFont());
    struct Case {
        int width;
        QString shown;
    };
    // Each width sits right at a limit. If the full text took 200 pixels and the one with the date
    // only 160, then 200 shows the full text, 199 the shorter one and 159 just the figures.
    const Case cases[] = {{metrics.horizontalAdvance(full), full},
                          {metrics.horizontalAdvance(full) - 1, dateOnly},
                          {metrics.horizontalAdvance(dateOnly) - 1, figures}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(SnapshotHistoryDelegate::fittedDetail(index, c.width), c.shown);
    }
    // At half their width not even the figures fit. The text then begins with an ellipsis and
    // keeps its end, so the file count is the last thing to go.
    const QString cut = SnapshotHistoryDelegate::fittedDetail(index, metrics.horizontalAdvance(figures) / 2);
    EXPECT_TRUE(cut.startsWith(QChar(0x2026)));
    EXPECT_TRUE(cut.endsWith(" files"));
}
