// The tray popup's monitor over a real model: the shown volume with its bar
// and colours, the Trash figure, the top live writer, the pickers and toggles,
// and the buttons into the main window with and without a listener.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CleanupTestSupport.h"
#include "History/Window/MenuBarMonitorView.h"
#include "History/Window/SettingsView.h"
#include "Platform/AtomicFile.h"
#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;

namespace orvanta::test {
namespace {

using ui::Tint;

// Decimal, 10^9 bytes, so the cases below work out to round figures. The 64-bit type matters: 120
// * gigabyte would not fit a 32-bit int.
constexpr std::int64_t gigabyte = 1'000'000'000;

// Builds a volume whose three figures agree: free is passed on as total minus used, and used and
// total are then written over whatever volume() set. For used 10 of 100 that hands on 90; for 120
// GB of 100 GB it hands on minus 20 GB.
VolumeInfo sized(const std::string& mount, const std::string& name, std::int64_t used, std::int64_t total,
                 bool root = false) {
    VolumeInfo info = volume(mount, name, total - used, root);
    info.usedBytes = used;
    info.totalCapacity = total;
    return info;
}

// Runs the monitor beside a real main window over one shared model. Both views hold a reference to
// that model, so it is made first and released last. Nothing is connected to the monitor's signals
// here; a test that wants a listener adds its own spy.
class MenuBarMonitorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkspaceServices services = env.services(scanner.function());
        // Captures the shared record by value and not the fixture, so the callback stays valid for
        // as long as the model keeps it. The lock lets it be called on a thread other than the
        // test's.
        services.revealInFileManager = [state = revealedPaths](const std::vector<std::string>& paths) {
            const std::lock_guard lock(state->mutex);
            state->paths.insert(state->paths.end(), paths.begin(), paths.end());
        };
        model = env.makeModel(std::move(services));
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, where resetting a
        // monitor that was never made does no harm.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        monitor = std::make_unique<ui::MenuBarMonitorView>(*model);
        monitor->adjustSize();
        monitor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor.get()));
    }
    // The views go before the model they refer to. Turned round, a view's destructor could reach a
    // model that no longer exists.
    void TearDown() override {
        monitor.reset();
        window.reset();
        model.reset();
    }
    // Delivers what is already queued, in one pass, and does not wait for work on other threads.
    // Results that arrive later need waitUntil.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    /// Lets the monitor redraw from the model's changes.
    void redraw() { settle(); }
    // Returns a copy made under the lock, so the caller can compare it while the callback goes on
    // adding paths.
    std::vector<std::string> revealed() const {
        const std::lock_guard lock(revealedPaths->mutex);
        return revealedPaths->paths;
    }
    /// The button showing `title` (a "&" in a title is doubled to show as written).
    QAbstractButton* button(const QString& title) const {
        return buttonTitled(monitor.get(), ui::menuTitle(title));
    }
    QCheckBox* toggle(const QString& title) const { return buttonTitled<QCheckBox>(monitor.get(), title); }
    QWidget* block(const char* name) const { return monitor->findChild<QWidget*>(QString::fromLatin1(name)); }
    // Counts combo boxes in the order findChildren returns them: 0 is the label mode and 1 the
    // scan interval. An index past the end gives null, and a new combo box placed ahead of these
    // would shift both.
    QComboBox* picker(int index) const { return monitor->findChildren<QComboBox*>().value(index); }
    // Resolved against the monitor's own palette, so the expected colours follow whichever theme
    // the test runs under.
    QColor colour(Tint tint) const { return ui::tintColor(tint, monitor->palette()); }

    struct Revealed {
        std::mutex mutex;
        std::vector<std::string> paths;
    };
    ModelEnvironment env;
    ScriptedScanner scanner;
    // Shared with the reveal callback, which holds its own reference to the record.
    std::shared_ptr<Revealed> revealedPaths = std::make_shared<Revealed>();
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    std::unique_ptr<ui::MenuBarMonitorView> monitor;
};

TEST_F(MenuBarMonitorViewTest, ShowsTheRootVolumeElseTheFirstWithItsBarAndColours) {
    // barValue is in thousandths of the total: 86 of 100 gives 860, and 120 of 100 is held at
    // 1000. A total of 0 gives 0 instead of a division. The danger colour starts strictly above 85
    // percent, so exactly 85 is still normal and 86 is not.
    const struct {
        const char* name;
        std::vector<VolumeInfo> volumes;
        const char* shownName;
        int barValue;
        bool danger;
    } cases[] = {
        {"root among others", {sized("/data", "Data", 10, 100), sized("/", "System", 50 * gigabyte, 100 * gigabyte, true)},
         "System", 500, false},
        {"no root: the first", {sized("/a", "A", 20, 100), sized("/b", "B", 99, 100)}, "A", 200, false},
        {"86 of 100 GB", {sized("/", "System", 86 * gigabyte, 100 * gigabyte, true)}, "System", 860, true},
        {"exactly 85 of 100", {sized("/", "System", 85 * gigabyte, 100 * gigabyte, true)}, "System", 850, false},
        {"total 0", {sized("/", "System", 0, 0, true)}, "System", 0, false},
        {"used above total", {sized("/", "System", 120 * gigabyte, 100 * gigabyte, true)}, "System", 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setVolumes(c.volumes);
        redraw();
        // Checked first in every pass, because the label and bar looked up below are dereferenced
        // without a null check.
        ASSERT_TRUE(block("volumeBlock")->isVisible());
        const QStringList texts = visibleLabelTexts(monitor.get());
        EXPECT_TRUE(texts.contains(QString::fromLatin1(c.shownName))) << texts.join('|').toStdString();
        // Supplies only the free figure for the expected text. That the right volume was picked is
        // proved by the literal shownName above, since shownVolume is itself under test.
        const VolumeInfo& shown = *ui::MenuBarMonitorView::shownVolume(c.volumes);
        auto* free = monitor->findChild<QLabel*>(QStringLiteral("freeSpace"));
        EXPECT_EQ(free->text(), ui::byteText(shown.freeCapacity) + " free");
        // The label and the bar turn to danger together but differ otherwise: positive for the
        // free space, accent for the bar's filled part.
        EXPECT_EQ(free->palette().color(QPalette::WindowText), colour(c.danger ? Tint::danger : Tint::positive));
        auto* bar = monitor->findChild<QProgressBar*>();
        EXPECT_EQ(bar->value(), c.barValue);
        EXPECT_EQ(bar->palette().color(QPalette::Highlight), colour(c.danger ? Tint::danger : Tint::accent));
    }
    // The monitor still shows the last case here, 120 GB used of 100 GB, and the label checks that
    // follow read that same volume.
    photographScreen("menu-bar-monitor-over-full");
    // A volume with no local snapshots and nothing purgeable.
    const QStringList texts = visibleLabelTexts(monitor.get());
    EXPECT_TRUE(texts.contains("Purgeable: 0 B"));
    EXPECT_TRUE(texts.contains("Snaps: 0"));
}

TEST_F(MenuBarMonitorViewTest, TrashFigureNamesItsBytesAndRevealsWithoutTheWindow) {
    QSignalSpy opened(monitor.get(), &ui::MenuBarMonitorView::openMainWindowRequested);
    // Hidden beforehand, so that a click which wrongly brought up the main window would show in
    // the last check.
    window->hide();
    model->setVolumes({sized("/", "System", 1, 2, true)});
    // An empty Trash, then one holding a 3 MB file, as the model measures them.
    for (const bool filled : {false, true}) {
        // The file has to be on disk before the refresh below, which measures the folder.
        if (filled) {
            const std::filesystem::path trashFolder = PlatformPaths::userTrashFilesDirectory();
            std::filesystem::create_directories(trashFolder);
            AtomicFile::write((trashFolder / "old.bin").string(), std::string(3'000'000, 'x'));
        }
        model->refreshUserTrashSize();
        // On the empty pass this holds as soon as the figure is 0; on the filled pass it waits
        // until the 3,000,000 bytes have been counted.
        ASSERT_TRUE(waitUntil([&] { return (model->userTrashBytes() > 0) == filled; }));
        // Read once, so the text, the accessible name and the colour are all held against the same
        // figure.
        const std::int64_t bytes = model->userTrashBytes();
        redraw();
        auto* trash = monitor->findChild<QPushButton*>(QStringLiteral("trashFigure"));
        const QString text = ui::byteText(bytes);
        EXPECT_EQ(trash->text(), "Trash: " + text);
        EXPECT_EQ(trash->accessibleName(), "Reveal Finder Trash, " + text);
        EXPECT_EQ(trash->toolTip(), "Reveal ~/.Trash in Finder");
        // Zero bytes gives the secondary colour, and anything from one byte up gives danger.
        EXPECT_EQ(trash->palette().color(QPalette::ButtonText), colour(bytes < 1 ? Tint::secondary : Tint::danger));
    }
    monitor->findChild<QPushButton*>(QStringLiteral("trashFigure"))->click();
    // The path may be recorded after click() has returned, so the test polls for it instead of
    // reading at once.
    ASSERT_TRUE(waitUntil([&] { return !revealed().empty(); }));
    EXPECT_EQ(revealed(), std::vector<std::string>{PlatformPaths::userTrashFilesDirectory()});
    QPushButton* refresh = nullptr;
    // Searched by accessible name, because the button() helper goes by the shown title.
    for (QPushButton* candidate : monitor->findChildren<QPushButton*>()) {
        if (candidate->accessibleName() == "Refresh Volumes") refresh = candidate;
    }
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->toolTip(), "Refresh volume capacity and snapshot info");
    refresh->click();
    settle();
    // Covers both clicks, the Trash figure and the refresh: neither may ask for the main window.
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MenuBarMonitorViewTest, NoVolumesHidesTheBlockAndThePickersStillWork) {
    model->setVolumes({sized("/", "System", 1, 2, true)});
    redraw();
    // The height with a volume shown is the baseline. Without the block the popup must be shorter,
    // while its width stays fixed.
    const int withVolume = monitor->sizeHint().height();
    model->setVolumes({});
    redraw();
    EXPECT_FALSE(block("volumeBlock")->isVisible());
    EXPECT_LT(monitor->sizeHint().height(), withVolume);
    EXPECT_EQ(monitor->width(), ui::MenuBarMonitorView::fixedWidth);

    QComboBox* labelMode = picker(0);
    QStringList titles;
    for (int i = 0; i < labelMode->count(); ++i)
        titles << labelMode->itemText(i);
    EXPECT_EQ(titles, (QStringList{"Always", "When Low (<25 GB)", "Icon Only"}));
    EXPECT_EQ(labelMode->width(), 145);

    // The Settings window shows the label picked here at once.
    ui::SettingsView settings(*model);
    // setCurrentIndex alone does not emit activated, which Qt keeps for a choice made by the user,
    // so the next line emits it by hand. Index 2 is "Icon Only" in the list checked above.
    labelMode->setCurrentIndex(2);
    emit labelMode->activated(2);
    EXPECT_EQ(model->menuBarLabelMode(), MenuBarLabelMode::iconOnly);
    // Reads the preferences file itself, which shows that the choice has already reached the disk,
    // and that it is stored as its title and not as a number.
    const auto stored = nlohmann::json::parse(AtomicFile::readAll(PlatformPaths::userDefaultsPath()));
    EXPECT_EQ(stored.value("kestrune.duvi.menuBarLabelMode", std::string()), "Icon Only");
    bool settingsShowsIt = false;
    // Finds the settings' own picker by its item text, so the test does not depend on where that
    // combo box sits among the others.
    for (QComboBox* other : settings.findChildren<QComboBox*>()) {
        if (other->findText("Icon Only") >= 0 && other->currentText() == "Icon Only") settingsShowsIt = true;
    }
    EXPECT_TRUE(settingsShowsIt);

    // A change made elsewhere is shown without calling the model back.
    model->setScheduledInterval(ScheduledScanInterval::daily);
    redraw();
    EXPECT_EQ(picker(1)->currentText(), "Daily");
}

// The real monitor: a 3 MiB write under home becomes the top writer; stopping
// the radar keeps it, resetting the counters removes it.
TEST_F(MenuBarMonitorViewTest, TopWriterStaysWhenTheRadarStopsAndGoesWithAReset) {
    // With no hot path recorded yet the block exists but is hidden, so the later visibility checks
    // really show a change.
    EXPECT_FALSE(block("writerBlock")->isVisible());
    QCheckBox* radar = toggle("Live FSEvents Write Radar");
    radar->click();
    // The toggle's start command is carried out separately. Without this wait isRunning() could be
    // read too early, and the write below could come before the radar is listening.
    model->waitForLiveWriteMonitorCommands();
    ASSERT_TRUE(model->liveMonitor().isRunning());
    redraw();
    EXPECT_TRUE(radar->isChecked());

    const std::string home = env.home.home();
    // The process id keeps test runs going on at the same time from writing the same file.
    const std::string file = home + "/radar-" + std::to_string(::getpid()) + ".bin";
    // 3145728 is 3 * 1024 * 1024, the same number as 3 << 20 in the wait below.
    ASSERT_EQ(duvi::test::runShell("head -c 3145728 /dev/zero > '" + file + "' && sync '" + file + "'"), 0);
    ASSERT_TRUE(waitUntil([&] {
        // Waits for the figure and for the block, because the view is redrawn only after the model
        // has changed.
        return !model->liveHotPaths().empty() && model->liveHotPaths().front().bytesDeltaSession >= (3 << 20) &&
               block("writerBlock")->isVisible();
    }));
    redraw();
    // A copy, so the expected text is built from one reading even if the model's list changes
    // afterwards.
    const LiveHotPath hot = model->liveHotPaths().front();
    // Writes are gathered by directory: the file lies directly in the home folder, so that folder
    // is named and not the file.
    EXPECT_EQ(hot.directoryPath, home);
    EXPECT_TRUE(visibleLabelTexts(monitor.get()).contains("Top Active Writer (Live Radar)"));
    EXPECT_EQ(monitor->findChild<ui::ElidedLabel*>()->text(), QString::fromStdString(home));
    const QString events = hot.eventCount == 1 ? QStringLiteral("1 event") : QString::number(hot.eventCount) + " events";
    // The three-argument arg() fills all the places in one pass, so a percent sign inside a value
    // cannot be taken for another place. Only the session figure goes through signedDelta and
    // carries a sign.
    const QString figures = QStringLiteral("5m: %1 • Session: %2 (%3)")
                                .arg(ui::byteText(hot.bytesWrittenLast5Minutes),
                                     QString::fromStdString(ByteFormat::signedDelta(hot.bytesDeltaSession)), events);
    EXPECT_TRUE(visibleLabelTexts(monitor.get()).contains(figures)) << figures.toStdString();
    photographScreen("menu-bar-monitor-top-writer");

    radar->click();
    model->waitForLiveWriteMonitorCommands();
    redraw();
    EXPECT_FALSE(model->liveWriteMonitoringEnabled());
    EXPECT_FALSE(radar->isChecked());
    // Stopping ends the recording but leaves the hot paths in the model, and the block depends on
    // those and not on the toggle.
    EXPECT_TRUE(block("writerBlock")->isVisible());

    model->resetLiveWriteCounters();
    redraw();
    EXPECT_FALSE(block("writerBlock")->isVisible());
}

TEST_F(MenuBarMonitorViewTest, LoginToggleFollowsTheSystemStatus) {
    // Waiting for approval still counts as switched on: the box is checked and usable, with a note
    // beside it. When the status is unavailable the box is both unchecked and disabled.
    const struct {
        LaunchAtLoginStatus status;
        bool checked, enabled, approvalNote;
    } cases[] = {
        {LaunchAtLoginStatus::enabled, true, true, false},
        {LaunchAtLoginStatus::requiresApproval, true, true, true},
        {LaunchAtLoginStatus::unavailableUnbundled, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        model->setLaunchAtLoginStatus(c.status);
        redraw();
        QCheckBox* login = toggle("Launch Quietly at Login");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->isChecked(), c.checked);
        EXPECT_EQ(login->isEnabled(), c.enabled);
        EXPECT_EQ(visibleLabelTexts(monitor.get()).contains("Approve in Login Items"), c.approvalNote);
        // Null unless approval is pending, so the button's absence is checked in the other two
        // cases and the click is made in one.
        QAbstractButton* openSettings = button("Open Settings");
        EXPECT_EQ(openSettings != nullptr, c.approvalNote);
        if (openSettings) {
            openSettings->click();
            EXPECT_EQ(model->alertBannerMessage(), OptionalText(WorkspaceViewModel::systemSettingsUnavailableMessage));
        }
    }
}

TEST_F(MenuBarMonitorViewTest, ButtonsIntoTheWindowAskForItThenAct) {
    // The spy is itself a connection to the signal, so the monitor has a listener here. Its count
    // is cumulative: each click below must add exactly one.
    QSignalSpy opened(monitor.get(), &ui::MenuBarMonitorView::openMainWindowRequested);

    button("AI & Hygiene")->click();
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(model->activeSection(), WorkspaceSection::leaks);
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::hygieneAndCold);

    // The generation number stands for scans started, so a rise of exactly one means that the
    // click began one scan and not two.
    const auto cloudScans = model->cloudStorageScanGeneration();
    button("Cloud Storage")->click();
    EXPECT_EQ(opened.count(), 2);
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::cloudStorage);
    EXPECT_EQ(model->cloudStorageScanGeneration(), cloudScans + 1);

    // A sweep scan already runs: the sheet opens and no second scan starts.
    model->setIsRunningQuickSweep(true);
    // Taken after the running flag is set, so an unchanged number can only mean that the click
    // started nothing.
    const auto sweeps = model->quickSweepScanGeneration();
    button("Quick AI & Dev Sweep")->click();
    EXPECT_EQ(opened.count(), 3);
    EXPECT_TRUE(model->showQuickSweepSheet());
    EXPECT_EQ(model->quickSweepScanGeneration(), sweeps);

    // The plain button brings up the window and must leave the user on the section already chosen.
    const auto section = model->activeSection();
    button("Open Window")->click();
    EXPECT_EQ(opened.count(), 4);
    EXPECT_EQ(model->activeSection(), section);

    button("Scan Home")->click();
    EXPECT_EQ(opened.count(), 5);
    // The scan reaches the scripted scanner some time after the click, hence the wait before
    // looking at its last call.
    ASSERT_TRUE(waitUntil([&] { return !scanner.calls().empty(); }));
    EXPECT_EQ(scanner.calls().back().rootPath, PlatformPaths::homeDirectory());
}

// No spy is made in this test, because a QSignalSpy connects to the signal and would count as the
// listener whose absence is tested.
TEST_F(MenuBarMonitorViewTest, WithoutAListenerOpenWindowRaisesTheMainWindowNotSettings) {
    // The Settings window as the application makes it, one titled
    // "Preferences", a tool window and a dialog: none is taken for the main
    // window, whatever order the application lists its windows in.
    const struct {
        const char* name;
        const char* title;
        Qt::WindowFlags flags;
    } others[] = {
        {"settings", "Settings", {}},
        {"appearance", " Preferences ", {}},
        {"palette", "Palette", Qt::Tool},
        {"sheet", "Sheet", Qt::Dialog},
    };
    std::vector<std::unique_ptr<QMainWindow>> windows;
    for (const auto& other : others) {
        // These windows are created but never shown, so any of them found visible later was raised
        // by the click. They have no parent, which makes them top-level windows like the main one.
        windows.push_back(std::make_unique<QMainWindow>(nullptr, other.flags));
        windows.back()->setObjectName(QString::fromLatin1(other.name));
        windows.back()->setWindowTitle(QString::fromLatin1(other.title));
    }
    // With the main window destroyed only unsuitable windows remain, and the click must then raise
    // none of them and leave the monitor open.
    window.reset();
    button("Open Window")->click();
    settle();
    for (const auto& other : windows)
        EXPECT_FALSE(other->isVisible()) << other->objectName().toStdString();
    EXPECT_TRUE(monitor->isVisible());

    // With the main window among them, it is the one raised and activated.
    window = std::make_unique<ui::MainWorkspaceView>(*model);
    button("Open Window")->click();
    // The new main window was never shown, so being visible proves that the click did it.
    // Activation is up to the window system and can come late, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->isActiveWindow(); }));
    for (const auto& other : windows)
        EXPECT_FALSE(other->isVisible()) << other->objectName().toStdString();
    EXPECT_TRUE(monitor->isVisible());
}

} // namespace
} // namespace orvanta::test
