// The "Write Radar" panel: its three states, the real monitor listing a
// write under the home folder, the rows' marks and texts for given hot-path
// lists, and "Locate" and "Finder".
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>

#include <filesystem>
#include <mutex>

#include "CleanupTestSupport.h"
#include "Diagnostics/Window/LiveWriteRadarPanel.h"
#include "Platform/ByteFormat.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::LiveWriteRadarPanel;

namespace {

// Tests the radar panel on its own, outside the main window, against a real view model. One test
// starts the real file-event monitor and writes a file under the temporary home; the other two put
// hot-path lists straight into the model, so that their values are fixed. After each change the
// event loop is settled before rows are looked up again, since a changed list may replace them.
// Reveal requests are recorded by a stub and not passed to the desktop.
class LiveWriteRadarPanelTest : public ::testing::Test {
protected:
    // The locale is set before the panel exists because the expected times and numbers are written
    // in US English form. The old one is kept to be restored.
    void SetUp() override {
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        WorkspaceServices services = env.services(scanner.function());
        // Records under a lock, as the test polls the list while a request may still be running.
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(mutex_);
            revealed_.push_back(paths);
        };
        model = env.makeModel(std::move(services));
        panel = std::make_unique<LiveWriteRadarPanel>(*model);
        panel->resize(900, 600);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    // The panel refers to the model and so goes first. The default locale is shared by the whole
    // process, so later tests would inherit it if it were not put back.
    void TearDown() override {
        panel.reset();
        model.reset();
        QLocale::setDefault(previousLocale);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Rows are found by object name, "hot_" followed by the full directory path. The result is
    // null when the directory has no row.
    QWidget* row(const std::string& directory) const {
        return panel->list()->widget()->findChild<QWidget*>(QStringLiteral("hot_") + QString::fromStdString(directory));
    }
    // The label must exist: a missing name would dereference null here, so callers check the row
    // first or rely on it having been listed.
    static QString text(QWidget* row, const char* name) { return row->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    static QColor colour(QWidget* row, const char* name) {
        return row->findChild<QLabel*>(QString::fromLatin1(name))->palette().color(QPalette::WindowText);
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::vector<std::string>> revealed() {
        std::lock_guard guard(mutex_);
        return revealed_;
    }

    QLocale previousLocale;
    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<LiveWriteRadarPanel> panel;

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> revealed_;
};

// Inactive, listening, a real write listed, stopped with the rows kept, reset.
TEST_F(LiveWriteRadarPanelTest, TheRealMonitorListsAWriteUnderHomeAndStopKeepsTheRows) {
    const std::string home = env.home.home();
    ASSERT_NE(panel->placeholder(), nullptr);
    EXPECT_EQ(panel->placeholder()->title(), "Live Write Radar Inactive");
    EXPECT_EQ(panel->placeholder()->description(),
              "Click Start Radar to monitor " + QString::fromStdString(home) + " via macOS FSEvents.");
    EXPECT_EQ(panel->toggleButton()->text(), "Start Radar");
    EXPECT_FALSE(panel->resetButton()->isEnabled());

    panel->toggleButton()->click();
    settle();
    EXPECT_EQ(panel->toggleButton()->text(), "Stop Radar");
    // The button's colour is resolved against the panel's palette, so the check holds in light and
    // dark appearance.
    EXPECT_EQ(panel->toggleButton()->palette().color(QPalette::Button), ui::DuviAdaptiveColor::danger().resolved(panel->palette()));
    ASSERT_NE(panel->placeholder(), nullptr);
    EXPECT_EQ(panel->placeholder()->title(), "Listening for Active Writes...");
    EXPECT_EQ(panel->placeholder()->description(),
              "Directories experiencing writes or size growth will stream here automatically.");
    EXPECT_FALSE(panel->resetButton()->isEnabled());

    // The click only hands the start command over. Without this wait the monitor might not be
    // running yet when it is checked, and the write could come too early to be noticed.
    model->waitForLiveWriteMonitorCommands();
    ASSERT_TRUE(model->liveMonitor().isRunning());
    // The process id keeps test runs side by side from using the same file name.
    const std::string file = home + "/radar-" + std::to_string(::getpid()) + ".bin";
    // Writes 3 × 1,048,576 = 3,145,728 bytes and syncs the file to disk, so the monitor has a
    // finished size to measure.
    ASSERT_EQ(duvi::test::runShell("head -c 3145728 /dev/zero > '" + file + "' && sync '" + file + "'"), 0);
    // Finds the home folder's entry once its session growth has reached 3 << 20 bytes, the size of
    // the file. An entry that has seen just part of the write does not count yet.
    const auto entry = [&]() -> std::optional<LiveHotPath> {
        for (const LiveHotPath& hot : model->liveHotPaths()) {
            if (hot.directoryPath == home && hot.bytesDeltaSession >= (3 << 20)) return hot;
        }
        return std::nullopt;
    };
    // The model can know the write before the panel shows it, so the list and the row are awaited
    // too.
    ASSERT_TRUE(waitUntil([&] { return entry() && panel->currentState() == panel->list() && row(home) != nullptr; }));
    settle();
    QWidget* line = row(home);
    ASSERT_NE(line, nullptr);
    // The expected texts are built from the model's own numbers, because the count of events for
    // one write is up to the system.
    const LiveHotPath hot = *entry();
    EXPECT_EQ(line->findChild<ui::ElidedLabel*>(QStringLiteral("directory"))->text(), QString::fromStdString(home));
    EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("activity"))->property("symbolName").toString(), "flame.fill");
    EXPECT_EQ(text(line, "delta"), QString::fromStdString("+" + ByteFormat::string(hot.bytesDeltaSession)));
    EXPECT_EQ(colour(line, "delta"), ui::SystemColor::red().resolved(panel->palette()));
    // Just the beginning is compared, as the text goes on with the time of the event. The singular
    // is used for exactly one event.
    EXPECT_TRUE(text(line, "latest").startsWith("Latest file: " + QString::fromStdString(hot.sampleFileName) + " \u2022 " +
                                                QString::number(hot.eventCount) +
                                                (hot.eventCount == 1 ? " event \u2022 " : " events \u2022 ")))
        << text(line, "latest").toStdString();
    EXPECT_TRUE(text(line, "rate").endsWith("/min"));
    EXPECT_NE(buttonTitled<QPushButton>(line, "Locate"), nullptr);
    EXPECT_NE(buttonTitled<QPushButton>(line, "Finder"), nullptr);
    EXPECT_TRUE(panel->resetButton()->isEnabled());
    photographScreen("write-radar-panel");

    // Stop keeps the rows; reset empties them.
    panel->toggleButton()->click();
    settle();
    EXPECT_EQ(panel->toggleButton()->text(), "Start Radar");
    EXPECT_EQ(panel->currentState(), panel->list());
    EXPECT_NE(row(home), nullptr);
    // With the monitor stopped and the rows gone, the panel has to return to its first state and
    // not to the listening one.
    panel->resetButton()->click();
    settle();
    ASSERT_NE(panel->placeholder(), nullptr);
    EXPECT_EQ(panel->placeholder()->title(), "Live Write Radar Inactive");
    EXPECT_FALSE(panel->resetButton()->isEnabled());
}

TEST_F(LiveWriteRadarPanelTest, RowsMarkGrowthAndShowSignedDeltasWithUnsignedRates) {
    // Built from local time, so the row reads 1:40 PM whatever time zone the test runs in.
    const double lastEvent = static_cast<double>(QDateTime(QDate(2026, 12, 16), QTime(13, 40, 5)).toSecsSinceEpoch());
    // Over 300 characters cannot fit a panel 900 pixels wide, so this path has to be shortened.
    const std::string longPath = "/data/" + std::string(300, 'x') + "/logs";
    model->setLiveHotPaths({
        {"/data/still", 0, 0, 0, 4, lastEvent, "a.log"},
        {"/data/grew", 1, 1, 0.9, 1, lastEvent, "b.log"},
        {"/data/shrank", -5'000'000, 0, -1'250'000.7, 12, lastEvent, "c.tmp"},
        {longPath, 2048, 2048, 512, 2, lastEvent, "d.bin"},
    });
    settle();
    ASSERT_EQ(panel->currentState(), panel->list());
    const QPalette colors = panel->palette();
    struct Expected {
        std::string directory;
        const char* symbol;
        QString delta;
        QColor deltaColour;
        QString rate;
    };
    // Zero has no sign and no flame, while a single byte of growth already gets both the plus and
    // the flame. A rate of 0.9 shows as 0 B, so fractions are cut off and not rounded up. The
    // shrinking folder keeps its minus in the delta, but its rate of -1,250,000.7 loses the sign
    // and becomes 1.25 MB/min.
    const Expected expected[] = {
        {"/data/still", "pencil.circle.fill", "0 B", ui::tintColor(ui::Tint::secondary, colors), "0 B/min"},
        {"/data/grew", "flame.fill", "+1 B", ui::SystemColor::red().resolved(colors), "0 B/min"},
        {"/data/shrank", "pencil.circle.fill", "-5 MB", ui::tintColor(ui::Tint::secondary, colors), "1.25 MB/min"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.directory);
        QWidget* line = row(e.directory);
        ASSERT_NE(line, nullptr);
        QLabel* symbol = line->findChild<QLabel*>(QStringLiteral("activity"));
        EXPECT_EQ(symbol->property("symbolName").toString(), e.symbol);
        EXPECT_EQ(symbol->property("symbolColor").value<QColor>(),
                  QString(e.symbol) == "flame.fill" ? ui::SystemColor::orange().resolved(colors)
                                                    : ui::SystemColor::blue().resolved(colors));
        EXPECT_EQ(text(line, "delta"), e.delta);
        EXPECT_EQ(colour(line, "delta"), e.deltaColour);
        EXPECT_EQ(text(line, "rate"), e.rate);
    }
    EXPECT_EQ(text(row("/data/shrank"), "latest").toStdString(), "Latest file: c.tmp \u2022 12 events \u2022 1:40 PM");
    // A long path stays on one line, shortened in the middle.
    auto* path = row(longPath)->findChild<ui::ElidedLabel*>(QStringLiteral("directory"));
    // The label keeps the full path as its text and draws a shorter one, so the two are compared.
    const QString shown = path->shownText();
    EXPECT_LT(shown.size(), path->text().size());
    EXPECT_TRUE(shown.startsWith("/data/") && shown.endsWith("/logs") && shown.contains(QChar(0x2026))) << shown.toStdString();
    // A wrapped path would make the label taller than its one-line hint.
    EXPECT_EQ(path->height(), path->sizeHint().height());
}

TEST_F(LiveWriteRadarPanelTest, LocateZoomsToAFolderOfTheTreeAndFinderRevealsIt) {
    model->setLiveHotPaths({{"/data/logs", 4096, 4096, 100, 1, 0, "x.log"}});
    model->setActiveSection(WorkspaceSection::leaks);
    settle();
    // Without a tree nothing changes.
    buttonTitled<QPushButton>(row("/data/logs"), "Locate")->click();
    // Neither the section nor the zoom may move when the folder cannot be found in a tree.
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(model->zoomedRootNodeID(), FileTreeArena::rootID);

    TreeBuilder builder("/data");
    const NodeID logs = builder.dir(FileTreeArena::rootID, "logs");
    installTree(*model, scanner, builder.finish());
    // Set again after the tree is installed, so the move to the analyzer below can be credited to
    // the click.
    model->setActiveSection(WorkspaceSection::leaks);
    settle();
    buttonTitled<QPushButton>(row("/data/logs"), "Locate")->click();
    EXPECT_EQ(model->activeSection(), WorkspaceSection::analyzer);
    EXPECT_EQ(model->zoomedRootNodeID(), logs);

    buttonTitled<QPushButton>(row("/data/logs"), "Finder")->click();
    // The whole record is compared: one request with one path, which also shows that the two
    // "Locate" clicks revealed nothing.
    EXPECT_TRUE(waitUntil([&] { return revealed() == std::vector<std::vector<std::string>>{{"/data/logs"}}; }));
}

} // namespace
