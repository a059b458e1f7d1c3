// The Settings window's tabs over a real model: pickers and toggles store
// what the user picks and follow changes made elsewhere (the main window's
// chart follows the visualisation picker), the login and radar toggles call
// their operations once per click, the Sacred Folders list, the tips and the
// update controls, also through a check against a loopback feed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "Explorer/Window/DesktopServices.h"
#include "History/Window/SettingsView.h"
#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Shell/Window/StandardViews.h"
#include "Updater/DuviSignedUpdateState.h"
#include "Updater/KestrunePublicURLs.h"
#include "UpdaterTestSupport.h"
#include "Visualisation/VisualizationContainerView.h"
#include "Visualisation/WindowStyle.h"
#include "WindowTestSupport.h"

using namespace duvi;

namespace orvanta::test {
namespace {

// Fixture that puts a real Settings window over a real model. A test may first adjust `env` or its
// services, then calls one of the `start` forms and works through the lookup helpers, which search
// only the tab on show. A test for another tab must therefore call `showTab` before looking
// anything up.
class SettingsViewTest : public ::testing::Test {
protected:
    // The view was built on a reference to the model, so it goes first. `env` is a fixture member
    // and outlives both.
    void TearDown() override {
        view.reset();
        model.reset();
    }
    // Assigning `model` destroys any earlier model while an earlier view would still refer to it,
    // so a test that starts more than once must reset the view and then the model beforehand. The
    // assertion at the end returns only from this helper, not from the calling test.
    void start(WorkspaceServices services) {
        model = env.makeModel(std::move(services));
        view = std::make_unique<ui::SettingsView>(*model);
        view->resize(ui::SettingsView::fixedWidth, ui::SettingsView::fixedHeight);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void start() { start(env.services()); }

    // An unknown title leaves the current tab in place, and the expectation below reports it. The
    // returned page is whichever tab is current, and pending events are handled first, so the
    // caller sees the page after the switch has settled.
    QWidget* showTab(const QString& title) {
        QTabWidget* tabs = view->tabs();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == title) tabs->setCurrentIndex(i);
        }
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), title);
        QCoreApplication::processEvents();
        return tabs->currentWidget();
    }
    QCheckBox* toggle(const QString& title) const {
        return buttonTitled<QCheckBox>(view->tabs()->currentWidget(), title);
    }
    // A missing button comes back as null, which tests use to show that a control is not offered.
    QPushButton* button(const QString& title) const {
        return buttonTitled<QPushButton>(view->tabs()->currentWidget(), title);
    }
    /// The field of the form row whose label reads `label` on the shown tab.
    template <class Field> Field* field(const QString& label) const {
        // Null can mean three things here: the page has no form layout, no row carries this label,
        // or the field is a widget of another type than `Field`. Rows that span both columns have
        // no label item and are passed over.
        auto* form = qobject_cast<QFormLayout*>(view->tabs()->currentWidget()->layout());
        if (!form) return nullptr;
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            auto* text = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            if (text && fieldItem && text->text() == label) return qobject_cast<Field*>(fieldItem->widget());
        }
        return nullptr;
    }
    static QStringList items(const QComboBox* picker) {
        QStringList titles;
        for (int i = 0; i < picker->count(); ++i)
            titles << picker->itemText(i);
        return titles;
    }
    /// Picks `title` as a user does: the picker reports it activated.
    static void pick(QComboBox* picker, const QString& title) {
        // `findText` gives -1 for a title that is not in the list, and the assertion then leaves
        // the picker untouched.
        const int index = picker->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        picker->setCurrentIndex(index);
        // Qt emits `activated` only for a choice made by the user, not for `setCurrentIndex`, so
        // it has to be sent by hand for handlers that listen to it.
        emit picker->activated(index);
    }
    // Reads the defaults file afresh on each call, so a test sees what has reached the disk and
    // not what the model holds in memory. A file that does not exist yet counts as an empty
    // object, so `value` and `contains` still work on the result.
    static nlohmann::json storedDefaults() {
        const std::string path = PlatformPaths::userDefaultsPath();
        if (!std::filesystem::exists(path)) return nlohmann::json::object();
        return nlohmann::json::parse(AtomicFile::readAll(path));
    }
    /// The texts of the visible labels and buttons of the shown tab.
    QStringList visibleTexts() const {
        // Labels come first and buttons after them, so the order is not that of the page.
        // `isVisibleTo(page)` asks whether a widget would show when the page does, which keeps the
        // answer independent of the state of the window around it.
        QStringList texts;
        QWidget* page = view->tabs()->currentWidget();
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->isVisibleTo(page) && !label->text().isEmpty()) texts << label->text();
        }
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
            if (b->isVisibleTo(page)) texts << b->text();
        }
        return texts;
    }

    // Members are destroyed in reverse order, so this order also takes down the view, then the
    // model, then the environment.
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::SettingsView> view;
};

TEST_F(SettingsViewTest, FiveTabsOpeningOnGeneralWithItsRowsInOrder) {
    start();
    QTabWidget* tabs = view->tabs();
    QStringList titles, symbols;
    for (int i = 0; i < tabs->count(); ++i) {
        titles << tabs->tabText(i);
        // The tab bar keeps each tab's symbol name as its data, which lets the test compare names
        // where the icon itself can only be checked for being present.
        symbols << tabs->tabBar()->tabData(i).toString();
        EXPECT_FALSE(tabs->tabIcon(i).isNull()) << i;
    }
    EXPECT_EQ(titles, (QStringList{"General", "Treemap", "Leak Monitor", "Safety", "Updates"}));
    EXPECT_EQ(symbols,
              (QStringList{"gearshape", "square.grid.3x3", "flame", "lock.shield", "arrow.triangle.2.circlepath"}));
    EXPECT_EQ(tabs->currentIndex(), 0);

    auto* form = qobject_cast<QFormLayout*>(tabs->currentWidget()->layout());
    ASSERT_NE(form, nullptr);
    QStringList rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        // A labelled row is read through its label, and a row without one through the widget that
        // spans it. Hidden rows still count in `rowCount`, so they are skipped by visibility;
        // otherwise the list would hold rows the user cannot see.
        QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* item = labelItem ? labelItem : form->itemAt(row, QFormLayout::SpanningRole);
        if (!item || !item->widget() || !item->widget()->isVisibleTo(tabs)) continue;
        if (auto* label = qobject_cast<QLabel*>(item->widget())) rows << label->text();
        if (auto* box = qobject_cast<QCheckBox*>(item->widget())) rows << box->text();
    }
    EXPECT_EQ(rows, (QStringList{"Default Size Metric", "Show Package Contents (.app, .photoslibrary)",
                                 "Split Main Window Vertically", "Compact Fonts in Explorer",
                                 "Show Menu Bar Monitor Icon", "Menu Bar Free-Space Label",
                                 "Launch Quietly at Login (Menu Bar)", "Hide Dock Icon When Window Closed"}));
    EXPECT_EQ(items(field<QComboBox>("Default Size Metric")), (QStringList{"Reclaimable", "Physical", "Logical"}));
    EXPECT_EQ(items(field<QComboBox>("Menu Bar Free-Space Label")),
              (QStringList{"Always", "When Low (<25 GB)", "Icon Only"}));
    EXPECT_EQ(field<QComboBox>("Default Size Metric")->currentText(), "Physical");
}

TEST_F(SettingsViewTest, PickersStoreWhatTheUserPicksAndFollowChangesMadeElsewhere) {
    start();
    // Each case picks one title and then sets a different value straight on the model. Were the
    // two the same, a picker that ignores the model would still pass. For the size metric,
    // "Logical" is picked and stored, then the model moves to `reclaimable` and the picker must
    // read "Reclaimable".
    const struct {
        const char* tab;
        const char* label;
        QStringList titles;
        const char* picked;
        const char* key;
        std::function<void(WorkspaceViewModel&)> changeElsewhere;
        const char* shownAfterwards;
    } cases[] = {
        {"General",
         "Default Size Metric",
         {"Reclaimable", "Physical", "Logical"},
         "Logical",
         "sizeMetric",
         [](WorkspaceViewModel& m) { m.setSizeMetric(SizeMetric::reclaimable); },
         "Reclaimable"},
        {"Treemap",
         "Default Visualization",
         {"Cushion Treemap", "Framed Treemap", "Sunburst", "Icicle"},
         "Sunburst",
         "visualizationMode",
         [](WorkspaceViewModel& m) { m.setVisualizationMode(VisualizationMode::icicle); },
         "Icicle"},
        {"Treemap",
         "Treemap Tiling",
         {"Squarified", "Ordered Strip"},
         "Ordered Strip",
         "treemapTilingStyle",
         [](WorkspaceViewModel& m) { m.setTreemapTilingStyle(TreemapTilingStyle::squarified); },
         "Squarified"},
        {"Leak Monitor",
         "Scheduled Snapshot & Scan",
         {"Off", "Every Hour", "Every 6 Hours", "Daily"},
         "Every Hour",
         "scheduledInterval",
         [](WorkspaceViewModel& m) { m.setScheduledInterval(ScheduledScanInterval::daily); },
         "Daily"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        showTab(c.tab);
        auto* picker = field<QComboBox>(c.label);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(items(picker), c.titles);
        pick(picker, c.picked);
        // The title doubles as the stored value, so renaming an entry in a picker also changes
        // what is written to the defaults. The empty fallback makes a missing key fail the
        // comparison.
        EXPECT_EQ(storedDefaults().value(std::string("kestrune.duvi.") + c.key, std::string()), c.picked);
        c.changeElsewhere(*model);
        EXPECT_EQ(picker->currentText(), c.shownAfterwards);
    }
    // The tiling and schedule cases ran after the visualisation case and must have left its mode
    // alone. This is also the mode the main window below starts from.
    EXPECT_EQ(model->visualizationMode(), VisualizationMode::icicle);

    // A main window over the same model shows the chart picked here.
    ui::registerStandardViews();
    // A local, so the window is gone before `TearDown` destroys the model it refers to.
    ui::MainWorkspaceView window(*model);
    window.resize(1280, 820);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* container = window.findChild<ui::VisualizationContainerView*>();
    ASSERT_NE(container, nullptr);
    showTab("Treemap");
    auto* picker = field<QComboBox>("Default Visualization");
    ASSERT_NE(picker, nullptr);
    // The order makes every pick a real change: from icicle to sunburst, framed, icicle and
    // cushion. Framed and cushion share one view class, so the class name alone cannot tell them
    // apart; the mode and the checked button do.
    const struct {
        const char* title;
        VisualizationMode mode;
        const char* chart;
    } charts[] = {
        {"Sunburst", VisualizationMode::sunburst, "orvanta::ui::SunburstCanvasView"},
        {"Framed Treemap", VisualizationMode::framedTreemap, "orvanta::ui::MetalTreemapView"},
        {"Icicle", VisualizationMode::icicle, "orvanta::ui::IcicleCanvasView"},
        {"Cushion Treemap", VisualizationMode::cushionTreemap, "orvanta::ui::MetalTreemapView"},
    };
    for (const auto& c : charts) {
        SCOPED_TRACE(c.title);
        pick(picker, c.title);
        // The chart is looked at only once queued events have been delivered. It is fetched from
        // the container again on each pass, because a pick can put a view of another class in its
        // place.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(model->visualizationMode(), c.mode);
        EXPECT_TRUE(container->modeButton(c.mode)->isChecked());
        ASSERT_NE(container->chart(), nullptr);
        EXPECT_STREQ(container->chart()->metaObject()->className(), c.chart);
    }
}

TEST_F(SettingsViewTest, TheScheduledIntervalLeavesOneTimerAndNoSystemSchedule) {
    start();
    showTab("Leak Monitor");
    auto* picker = field<QComboBox>("Scheduled Snapshot & Scan");
    ASSERT_NE(picker, nullptr);
    // The label shows its "&" rather than taking it as a shortcut marker.
    for (QLabel* label : view->tabs()->currentWidget()->findChildren<QLabel*>()) {
        if (label->text() == "Scheduled Snapshot & Scan") {
            // The text alone would not show the difference, since `text()` returns the "&" even
            // where it is taken as a marker. A swallowed "&" would make the size hint narrower
            // than the full string.
            EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
    // Counts the running timers with exactly this interval anywhere below the model. Timers with
    // other intervals are left out, so unrelated ones do not disturb the result.
    const auto activeTimers = [&](int milliseconds) {
        int count = 0;
        for (const QTimer* timer : model->findChildren<QTimer*>())
            count += timer->isActive() && timer->interval() == milliseconds;
        return count;
    };
    // Two picks in a row show that the second replaces the first. A day is 24 × 3,600,000 =
    // 86,400,000 ms, and no timer of that length may be left once the hourly one (3,600,000 ms)
    // runs.
    pick(picker, "Daily");
    pick(picker, "Every Hour");
    EXPECT_EQ(activeTimers(3'600'000), 1);
    EXPECT_EQ(activeTimers(86'400'000), 0);
    pick(picker, "Off");
    EXPECT_EQ(model->scheduleTimer(), nullptr);
    EXPECT_EQ(activeTimers(3'600'000), 0);
    EXPECT_EQ(storedDefaults().value("kestrune.duvi.scheduledInterval", std::string()), "Off");
    // Neither folder may appear in the configuration home, which shows that the schedule lives in
    // the running process alone and is not handed to the system.
    EXPECT_FALSE(std::filesystem::exists(env.home.configHome() + "/LaunchAgents"));
    EXPECT_FALSE(std::filesystem::exists(env.home.configHome() + "/systemd/user"));
}

TEST_F(SettingsViewTest, HidingTheDockIconKeepsTheMenuBarIconOnAndLocked) {
    start();
    QCheckBox* menuBarIcon = toggle("Show Menu Bar Monitor Icon");
    QCheckBox* hideDock = toggle("Hide Dock Icon When Window Closed");
    ASSERT_TRUE(menuBarIcon && hideDock);
    // Switched off first, so that finding it on after the next click can only be the work of the
    // Dock toggle.
    menuBarIcon->click();
    EXPECT_FALSE(model->showMenuBarExtra());
    EXPECT_FALSE(menuBarIcon->isChecked());

    hideDock->click();
    EXPECT_TRUE(model->hideDockIconWhenWindowClosed());
    EXPECT_TRUE(menuBarIcon->isChecked());
    EXPECT_FALSE(menuBarIcon->isEnabled());
    // The fallback is false, so the test passes only if true was really written, not if the key is
    // merely absent.
    EXPECT_EQ(storedDefaults().value("kestrune.duvi.showMenuBarExtra", false), true);

    // Showing the Dock icon again unlocks the box but does not bring back the earlier off state:
    // the menu bar icon stays on until the user changes it.
    hideDock->click();
    EXPECT_FALSE(model->hideDockIconWhenWindowClosed());
    EXPECT_TRUE(menuBarIcon->isEnabled());
    EXPECT_TRUE(menuBarIcon->isChecked());

    // A toggle changed elsewhere shows here at once.
    model->setUseCompactFont(true);
    EXPECT_TRUE(toggle("Compact Fonts in Explorer")->isChecked());
}

TEST_F(SettingsViewTest, TheLoginToggleShowsTheSystemStatus) {
    // Waiting for approval counts as on: the box is ticked and can still be clicked, and only this
    // status adds the note and its button. Without a bundle the box is both unticked and locked.
    const struct {
        LaunchAtLoginStatus status;
        bool checked, enabled, approvalNote;
    } cases[] = {
        {LaunchAtLoginStatus::enabled, true, true, false},
        {LaunchAtLoginStatus::disabled, false, true, false},
        {LaunchAtLoginStatus::requiresApproval, true, true, true},
        {LaunchAtLoginStatus::unavailableUnbundled, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // The status is set before `start`, so the model and the view are built with it already in
        // place.
        env.launchAtLogin->reported = c.status;
        start();
        QCheckBox* login = toggle("Launch Quietly at Login (Menu Bar)");
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->isChecked(), c.checked);
        EXPECT_EQ(login->isEnabled(), c.enabled);
        EXPECT_EQ(visibleTexts().contains("Requires approval in System Settings → General → Login Items."),
                  c.approvalNote);
        QPushButton* openLoginItems = button("Open Login Items...");
        EXPECT_EQ(openLoginItems != nullptr, c.approvalNote);
        if (openLoginItems) {
            openLoginItems->click();
            EXPECT_EQ(model->alertBannerMessage(), OptionalText(WorkspaceViewModel::systemSettingsUnavailableMessage));
        }
        // The next pass calls `start` again, which needs the old view gone before its model is
        // replaced.
        view.reset();
        model.reset();
    }
}

TEST_F(SettingsViewTest, TickingLaunchAtLoginWritesTheAutostartEntryAndUntickingRemovesIt) {
    const std::string bundle = env.home.home() + "/Applications/Kestrune Dova.app";
    const std::string executable = bundle + "/Contents/MacOS/Kestrune Dova";
    // Replaces the manager before `start` asks `env` for its services, so the model works with the
    // real one and writes a real file. The bundle is only described here and need not exist on
    // disk for the test.
    env.launchAtLoginManager = std::make_shared<SystemLaunchAtLoginManager>(
        AppBundleRuntime::Bundle{.path = bundle, .identifier = "com.kestrune.duvi", .executable = executable});
    start();
    QCheckBox* login = toggle("Launch Quietly at Login (Menu Bar)");
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(login->isEnabled());
    // The entry is named after the bundle identifier, so the same name must be found again for
    // unticking to remove it.
    const std::string entry = env.home.configHome() + "/autostart/com.kestrune.duvi.desktop";

    login->click();
    EXPECT_TRUE(login->isChecked());
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = AtomicFile::readAll(entry);
    const auto exec = text.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    // `exec` is the position of the newline before the key. In "[A]\nExec=x\n" it is 3, the line
    // starts at 4 and its end is found at 10, so the length is 10 - 3 - 1 = 6 and the result is
    // "Exec=x". Searching with the newline in front keeps a key such as "TryExec=" from matching.
    const std::string execLine = text.substr(exec + 1, text.find('\n', exec + 1) - exec - 1);
    // The search stops before the space in the program's name, so it holds however the entry
    // quotes or escapes that space.
    EXPECT_NE(execLine.find("Contents/MacOS/Kestrune"), std::string::npos) << execLine;
    EXPECT_NE(execLine.find("--launched-at-login"), std::string::npos) << execLine;

    login->click();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SettingsViewTest, EachRadarClickFlipsTheMonitorOnceAndARefreshNever) {
    start();
    showTab("Leak Monitor");
    EXPECT_TRUE(visibleTexts().contains("< 20 GB Warning • < 10 GB Critical (12h cooldown)"));
    EXPECT_TRUE(visibleTexts().contains("> 2 GB written in 5m (30m cooldown per folder)"));
    QCheckBox* radar = toggle("Live FSEvents Write Radar");
    ASSERT_NE(radar, nullptr);
    // The count matters as much as the state: a click handled twice would leave the monitor where
    // it was, with two signals instead of one.
    QSignalSpy flips(model.get(), &WorkspaceViewModel::liveWriteMonitoringEnabledChanged);

    radar->click();
    EXPECT_EQ(flips.count(), 1);
    EXPECT_TRUE(model->liveWriteMonitoringEnabled());
    EXPECT_TRUE(radar->isChecked());
    radar->click();
    EXPECT_EQ(flips.count(), 2);
    EXPECT_FALSE(model->liveWriteMonitoringEnabled());
    EXPECT_FALSE(radar->isChecked());

    // A change published elsewhere only redraws the box.
    model->setLiveWriteMonitoringEnabled(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(radar->isChecked());
    // The third signal is that of the setter itself. If redrawing the box also ran the operation,
    // there would be a fourth and the monitor would be off again.
    EXPECT_EQ(flips.count(), 3);
    EXPECT_TRUE(model->liveWriteMonitoringEnabled());
    // The operation flips whatever the box asks for: shown on, a click turns it off.
    radar->click();
    EXPECT_EQ(flips.count(), 4);
    EXPECT_FALSE(model->liveWriteMonitoringEnabled());
}

TEST_F(SettingsViewTest, SacredFoldersAreListedUnlockedAndTipsRestored) {
    const std::string folder = env.home.home() + "/Taxes";
    std::filesystem::create_directories(folder);
    WorkspaceServices services = env.services();
    // Answers the folder chooser at once with the prepared folder, so no dialog opens and the
    // click on the add button finishes within the test.
    services.chooseItems = [folder](const ItemsChooserRequest&) { return std::optional<TextList>(TextList{folder}); };
    start(std::move(services));
    showTab("Safety");
    const QString placeholder =
        "No Sacred Folders locked yet. Lock important folders (e.g. Taxes, Photos, Client Work) "
        "from Explorer/Treemap context menus or here.";
    EXPECT_TRUE(visibleTexts().contains(placeholder));
    EXPECT_EQ(button("Unlock"), nullptr);

    ASSERT_NE(button("+ Add Folder..."), nullptr);
    button("+ Add Folder...")->click();
    ASSERT_EQ(model->protectedUserPaths(), TextList{folder});
    EXPECT_FALSE(visibleTexts().contains(placeholder));
    // Looked up only now, since the button comes with the folder's entry in the list. After it is
    // clicked the pointer is not used again, because that entry goes away.
    QPushButton* unlock = button("Unlock");
    ASSERT_NE(unlock, nullptr);
    const std::string store = env.home.dataHome() + "/KestruneDuvi/protected-paths.json";
    EXPECT_NE(AtomicFile::readAll(store).find("Taxes"), std::string::npos);

    unlock->click();
    EXPECT_TRUE(model->protectedUserPaths().empty());
    EXPECT_EQ(AtomicFile::readAll(store).find("Taxes"), std::string::npos);
    EXPECT_TRUE(visibleTexts().contains(placeholder));
    EXPECT_EQ(button("Unlock"), nullptr);

    // Dismissing a tip first gives the restore button something to undo. Restoring removes the
    // stored key altogether and does not leave an empty list.
    model->dismissTip("hygiene.safety");
    ASSERT_TRUE(storedDefaults().contains("kestrune.duvi.dismissedTips"));
    button("Restore Helpful Tips")->click();
    EXPECT_EQ(model->alertBannerMessage(), OptionalText("All helpful tips and safety walkthroughs restored."));
    EXPECT_FALSE(storedDefaults().contains("kestrune.duvi.dismissedTips"));
}

TEST_F(SettingsViewTest, UpdateControlsFollowTheCheckAndInstallState) {
    start();
    // Raised by hand before the tab is opened, so the false read afterwards cannot simply be the
    // starting value.
    model->setHasStagingUpdaterToken(true);
    showTab("Updates");
    EXPECT_FALSE(model->hasStagingUpdaterToken());
    EXPECT_EQ(field<QLabel>("Update Channel")->text(), "Production (www.kestrune.com)");
    EXPECT_EQ(field<QLabel>("Current Version")->text(), ui::qText(model->currentAppVersion()));
    // The version is as legible as the channel beside it.
    EXPECT_GE(QFontInfo(field<QLabel>("Current Version")->font()).pixelSize(),
              QFontInfo(field<QLabel>("Update Channel")->font()).pixelSize());
    // The page, the progress bar and the button are fetched once and followed through every state,
    // as the view relabels and hides these widgets and does not build new ones.
    QWidget* page = view->tabs()->currentWidget();
    auto* busy = page->findChild<QProgressBar*>();
    ASSERT_NE(busy, nullptr);
    QPushButton* check = button("Check for Updates…");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(busy->isVisibleTo(page));
    EXPECT_EQ(button(ui::menuTitle("Install & Relaunch (1.3.0)")), nullptr);

    // The states are set straight on the model from here on, so no check or installation runs and
    // each step can be looked at on its own.
    model->setIsCheckingForUpdates(true);
    model->setAppUpdateStatus("Checking for updates…");
    EXPECT_EQ(check->text(), "Checking…");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(busy->isVisibleTo(page));

    DuviAppRelease release;
    release.version = "1.3.0";
    model->setAvailableAppUpdate(release);
    model->setAppUpdateStatus("Version 1.3.0 is available.");
    model->setIsCheckingForUpdates(false);
    EXPECT_EQ(check->text(), "Check for Updates…");
    EXPECT_FALSE(busy->isVisibleTo(page));
    QPushButton* install = button(ui::menuTitle("Install & Relaunch (1.3.0)"));
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(install->isEnabled());
    ASSERT_TRUE(visibleTexts().contains("Version 1.3.0 is available."));
    // Found by its text once and then kept as a pointer, since the text, colour and visibility of
    // this same label change below.
    QLabel* status = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == "Version 1.3.0 is available.") status = label;
    }
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::tintColor(ui::Tint::info, view->palette()));

    model->setIsInstallingUpdate(true);
    // The same button takes the new title, so the lookup must return the pointer already held.
    // Both actions are locked while an installation runs.
    EXPECT_EQ(buttonTitled<QPushButton>(page, "Installing…"), install);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_FALSE(check->isEnabled());
    model->setIsInstallingUpdate(false);

    model->setAvailableAppUpdate(std::nullopt);
    model->setAppUpdateStatus("Kestrune Dova 1.2.0 is up to date.");
    // Without an offered release the button is hidden, not destroyed, so the old pointer can still
    // be asked.
    EXPECT_FALSE(install->isVisibleTo(page));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::tintColor(ui::Tint::secondary, view->palette()));
    model->setAppUpdateStatus(std::string());
    EXPECT_FALSE(status->isVisibleTo(page));
}

TEST_F(SettingsViewTest, CheckingALoopbackFeedShowsTheBusyStateThenWhatTheFeedOffers) {
    // The release and the updater's clock both use this fixed time, so the result does not depend
    // on the day the test runs.
    constexpr std::int64_t now = 1'800'000'000;
    const struct {
        const char* feedVersion;
        QString status;
        ui::Tint tint;
        bool installOffered;
    } cases[] = {
        {"1.3.0", "Version 1.3.0 is available.", ui::Tint::info, true},
        {"1.2.0", "Kestrune Dova 1.2.0 is up to date.", ui::Tint::secondary, false},
    };
    // Signs the feeds, and its key table is what the updater trusts. Both objects stand outside
    // the loop, so the same keys hold for both cases.
    duvi::test::FeedSigner signer;
    duvi::test::ScopedTrustedKeys trusted(signer.table());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feedVersion);
        view.reset();
        model.reset();
        // Each feed is checked as on a fresh installation: the record of the
        // newest release seen would reject an older one as a rollback.
        std::filesystem::remove(DuviSignedUpdateStateStore::defaultURL());
        auto transport = std::make_shared<duvi::test::ServingTransport>();
        transport->serve(KestrunePublicURLs::appFeed(),
                         signer.feed(duvi::test::sampleRelease(now, c.feedVersion)));
        WorkspaceServices services = env.services();
        // The installed version is 1.2.0, so the feed with 1.3.0 offers an update and the feed
        // with 1.2.0 does not.
        services.mainBundle = [] {
            return std::optional(AppBundleRuntime::Bundle{
                .path = "/opt/Kestrune Dova.app", .identifier = "com.kestrune.duvi", .shortVersion = "1.2.0"});
        };
        // The lambda holds a shared pointer of its own, so the transport lives as long as the
        // services that may ask for it.
        services.updates.makeTransport = [transport] { return transport; };
        services.updates.now = [] { return now + 0.9; };
        start(std::move(services));
        QWidget* page = showTab("Updates");
        auto* busy = page->findChild<QProgressBar*>();
        ASSERT_NE(busy, nullptr);
        QPushButton* check = button("Check for Updates…");
        ASSERT_NE(check, nullptr);

        // The feed is held back until the busy state has been seen.
        transport->setGate(false);
        // The gate is closed before the click, so the answer cannot arrive before the three checks
        // on the busy state. Opening it afterwards lets the check finish, and the wait below fails
        // the test if it does not.
        check->click();
        EXPECT_EQ(check->text(), "Checking…");
        EXPECT_FALSE(check->isEnabled());
        EXPECT_TRUE(busy->isVisibleTo(page));
        transport->setGate(true);
        ASSERT_TRUE(waitUntil([&] { return !model->isCheckingForUpdates(); }));
        QCoreApplication::processEvents();

        EXPECT_EQ(check->text(), "Check for Updates…");
        EXPECT_TRUE(check->isEnabled());
        EXPECT_FALSE(busy->isVisibleTo(page));
        QLabel* status = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text() == c.status && label->isVisibleTo(page)) status = label;
        }
        ASSERT_NE(status, nullptr) << visibleTexts().join(" | ").toStdString();
        EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::tintColor(c.tint, view->palette()));
        // Collected by part of the title, so a button offering the wrong version would also turn
        // up and fail the comparison.
        QStringList installButtons;
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            if (b->isVisibleTo(page) && b->text().contains("Relaunch")) installButtons << b->text();
        }
        EXPECT_EQ(installButtons, c.installOffered ? QStringList{ui::menuTitle("Install & Relaunch (1.3.0)")}
                                                   : QStringList{});
    }
}

TEST_F(SettingsViewTest, DownloadsOpensTheDownloadPageAsGiven) {
    start();
    showTab("Updates");
    std::vector<std::string> opened;
    // The desktop services are shared by the whole process. The copy is put back before the result
    // is checked, because the replacement refers to the local `opened` and must not outlast this
    // test.
    const ui::DesktopServices saved = ui::DesktopServices::current();
    ui::DesktopServices::current().openURL = [&](const std::string& url) { opened.push_back(url); };
    button("Downloads")->click();
    ui::DesktopServices::current() = saved;
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.kestrune.com/downloads/"});
}

} // namespace
} // namespace orvanta::test
