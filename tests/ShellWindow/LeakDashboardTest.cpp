// The "Leaks & Hygiene" dashboard in the main window: the nine capsules and
// how the strip follows the model's tab, what "Refresh Diagnostics" starts,
// and the panels made afresh per tab.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocumentFragment>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AdvisorPanels/Window/AppUninstallerPanel.h"
#include "CleanupViews/OperationLedgerPanel.h"
#include "CleanupViews/SafeReclaimSummaryStrip.h"
#include "Diagnostics/Window/GhostSpacePanel.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "Diagnostics/Window/LiveWriteRadarPanel.h"
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"
#include "History/Window/SnapshotDiffPanel.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/Window/ViewFactory.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::LeakDashboardView;

namespace {

// Runs the diagnostics dashboard inside a real main window, with scripted scans, fake volumes and
// stubbed engines in place of the machine's own state. Tests change the tab through the model or
// by clicking a capsule, let the event loop settle, and then read the strip, the scroll position
// or the current panel. Work that a refresh starts is seen through counters: detector runs, volume
// listings and the model's generation numbers. A gate shared with the inspection stub can hold
// inspections open, and it has to be opened again before the model is destroyed.
class LeakDashboardTest : public ::testing::Test {
protected:
    // The stubs go into the services before these are moved into the model. The window is shown
    // and exposed before the dashboard is fetched, because the tests measure real geometry. A
    // failed ASSERT here keeps the test body from running with a null dashboard.
    void SetUp() override {
        ui::registerStandardViews();
        WorkspaceServices services = env.services(scanner.function());
        services.volumes = volumes.discovery();
        // Quick post-scan analyses; the developer-tool advisor, which every
        // leak detection restarts, counts the runs.
        DiagnosticsEngines& engines = services.diagnostics;
        engines.scanUnlinkedOpenFiles = [](std::size_t) { return std::vector<UnlinkedOpenFile>{}; };
        engines.inspectModels = [](auto&&...) { return std::vector<AIModelEntry>{}; };
        engines.inspectOllamaStore = [](auto&&...) { return OllamaStoreStatus{}; };
        engines.inspectGames = [](auto&&...) { return std::vector<InstalledGameEntry>{}; };
        engines.inspectDevToolOpportunities = [this](auto&&...) {
            ++leakDetections;
            return std::vector<DevToolOpportunity>{};
        };
        // Inspections wait while the gate is closed (or until cancelled).
        engines.inspectSystemData = [this](const SystemDataInspector::InspectOptions&, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            // Releases the lock while waiting and returns when the gate opens or a stop is
            // requested. Both ways end in an empty report, so a cancelled inspection does not
            // hang.
            gateChanged_.wait(lock, stop, [&] { return gateOpen_; });
            return SystemDataReport{};
        };
        model = env.makeModel(std::move(services));
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        // The narrowest window: the strip has to scroll to show every capsule.
        window->resize(ui::MainWorkspaceView::minimumWindowWidth, 720);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        model->setActiveSection(WorkspaceSection::leaks);
        settle();
        dashboard = qobject_cast<LeakDashboardView*>(window->sectionContent());
        ASSERT_NE(dashboard, nullptr);
    }
    // The order matters. Opening the gate lets a waiting inspection finish, the window goes before
    // the model it refers to, and the model goes while the mutex and condition its stub uses still
    // exist. Left to member destruction, those two would go first, being declared after the model.
    void TearDown() override {
        setGate(true);
        window.reset();
        model.reset();
    }
    // The flag changes under the lock, so an inspection about to wait cannot miss the
    // notification.
    void setGate(bool open) {
        std::lock_guard guard(mutex_);
        gateOpen_ = open;
        gateChanged_.notify_all();
    }
    // Handling one event can post another, such as a layout request after a rebuild, hence several
    // rounds. The fixed number keeps a running animation from holding the test here.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    int scrollValue() const { return dashboard->strip()->horizontalScrollBar()->value(); }
    // Sets the tab on the model as any other part of the app would, without touching the capsule.
    void select(LeakTab tab) {
        model->setSelectedLeakTab(tab);
        settle();
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    FakeVolumes volumes;
    std::atomic<int> leakDetections{0};
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;
    // Owned by the window, so it dangles once TearDown has reset the window.
    LeakDashboardView* dashboard = nullptr;

private:
    std::mutex mutex_;
    // The "any" variant is needed because the plain condition variable has no wait that takes a
    // stop token.
    std::condition_variable_any gateChanged_;
    bool gateOpen_ = true;
};

TEST_F(LeakDashboardTest, StripShowsTheNineTabsAndCentresTheSelectedOne) {
    QStringList titles;
    for (LeakTab tab : allLeakTabs) {
        ui::LeakTabCapsule* capsule = dashboard->capsule(tab);
        titles << capsule->text();
        EXPECT_EQ(capsule->accessibleName(), capsule->text());
        EXPECT_EQ(capsule->accessibleDescription(), "Switch to " + capsule->text() + " diagnostic tab");
        // No tab has been selected yet, so this also fixes the model's starting tab, and that just
        // one capsule is checked.
        EXPECT_EQ(capsule->isChecked(), tab == LeakTab::hygieneAndCold) << capsule->text().toStdString();
        EXPECT_EQ(capsule->property("symbolName").toString().toStdString(), systemImage(tab));
        // Fully visible within the strip's content and never squeezed.
        EXPECT_GE(capsule->width(), capsule->sizeHint().width());
    }
    EXPECT_EQ(titles, (QStringList{"Snapshot \u0394", "Write Radar", "Why Dova Is Full", "Ghost & APFS", "AI & Hygiene",
                                   "Cloud Storage", "Duplicates", "App Uninstaller", "Safe Ops Ledger"}));
    // The tooltip may be rich text in which "&" is escaped, so it is compared after conversion to
    // plain text.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(dashboard->capsule(LeakTab::ghostAndAPFS)->toolTip()).toPlainText(),
              "Open Ghost & APFS");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(dashboard->refreshButton()->toolTip()).toPlainText(),
              "Re-run leak detectors, cloud cache scan, System Data inspection, and volume stats");

    // At this width the strip scrolls, and "AI & Hygiene" starts centred.
    QScrollBar* bar = dashboard->strip()->horizontalScrollBar();
    // If all capsules fitted, the value would stay 0 and the centring check would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    const QWidget* selected = dashboard->capsule(LeakTab::hygieneAndCold);
    const int viewportCentre = dashboard->strip()->viewport()->width() / 2;
    // Subtracting the scroll value turns content coordinates into viewport ones. For example, a
    // capsule at x 500, 100 wide, with the bar at 250 has its centre at 300, the middle of a 600
    // wide viewport. One pixel of tolerance covers the halves lost in integer division.
    EXPECT_NEAR(selected->x() + selected->width() / 2 - bar->value(), viewportCentre, 1);

    // A click selects through the model.
    dashboard->capsule(LeakTab::duplicates)->click();
    settle();
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::duplicates);
    EXPECT_TRUE(dashboard->capsule(LeakTab::duplicates)->isChecked());
    EXPECT_FALSE(dashboard->capsule(LeakTab::hygieneAndCold)->isChecked());
}

TEST_F(LeakDashboardTest, TabSetElsewhereScrollsIntoTheCentreAnimatedUnlessMotionIsReduced) {
    // If the strip already stood at the target there would be nothing to animate, and the checks
    // below would fail for the wrong reason.
    ASSERT_NE(dashboard->centredScrollValue(LeakTab::cloudStorage), scrollValue());
    QSignalSpy started(dashboard->scrollAnimation(), &QAbstractAnimation::stateChanged);
    select(LeakTab::cloudStorage);
    EXPECT_TRUE(dashboard->capsule(LeakTab::cloudStorage)->isChecked());
    ASSERT_GE(started.size(), 1);
    // The first argument of the signal is the new state. The first emission is examined because a
    // stop may already have followed it.
    EXPECT_EQ(started.front().front().value<QAbstractAnimation::State>(), QAbstractAnimation::Running);
    EXPECT_EQ(dashboard->scrollAnimation()->duration(), 200);
    ASSERT_TRUE(waitUntil([&] { return dashboard->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(scrollValue(), dashboard->centredScrollValue(LeakTab::cloudStorage));

    // Reduced motion reaches the dashboard and the panels it makes; the strip jumps.
    window->setReduceMotion(true);
    // Drops the emissions of the animated scroll, so that whatever is recorded from here on
    // belongs to the reduced-motion jump.
    started.clear();
    select(LeakTab::snapshotDiff);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(scrollValue(), dashboard->centredScrollValue(LeakTab::snapshotDiff));
    // The leftmost capsule cannot reach the centre, as the bar does not go below 0, so the target
    // is clamped there.
    EXPECT_EQ(scrollValue(), 0);
    select(LeakTab::systemData);
    // This panel was made after the setting changed, so the dashboard has to hand the setting on
    // when it creates one.
    EXPECT_TRUE(dashboard->panel()->property("reduceMotion").toBool());

    // Selected while another section is shown: centred once the dashboard is back.
    model->setActiveSection(WorkspaceSection::analyzer);
    settle();
    // Motion is allowed again before the selection, so the missing animation further down comes
    // from the dashboard having been away and not from the setting.
    window->setReduceMotion(false);
    select(LeakTab::operationLedger);
    started.clear();
    // The dashboard pointer from SetUp is used again after this, which relies on the window
    // keeping the same dashboard while another section is shown.
    model->setActiveSection(WorkspaceSection::leaks);
    settle();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(scrollValue(), dashboard->centredScrollValue(LeakTab::operationLedger));
    // The mirror of the first tab: the rightmost capsule is clamped to the end of the scroll
    // range.
    EXPECT_EQ(scrollValue(), dashboard->strip()->horizontalScrollBar()->maximum());
}

TEST_F(LeakDashboardTest, RefreshDiagnosticsRunsWhatTheTabAndExistingReportsAskFor) {
    // The two report flags are what the model holds before the click; the last two say what the
    // click must start.
    struct Case {
        LeakTab tab;
        bool cloudReport;
        bool systemDataReport;
        bool cloudScan;
        bool inspection;
    };
    // A cloud scan is expected on the cloud tab or when a cloud report exists, and an inspection
    // on the System Data tab or when its report exists. So the duplicates row scans because of its
    // report alone, the ledger row inspects for the same reason, and the last row does both.
    const Case cases[] = {
        {LeakTab::hygieneAndCold, false, false, false, false},
        {LeakTab::cloudStorage, false, false, true, false},
        {LeakTab::duplicates, true, false, true, false},
        {LeakTab::systemData, false, false, false, true},
        {LeakTab::operationLedger, false, true, false, true},
        {LeakTab::cloudStorage, true, true, true, true},
    };
    // Inspections stay under way, so no report lands behind the test's back.
    setGate(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.tab)) + (c.cloudReport ? " +cloud" : "") + (c.systemDataReport ? " +report" : ""));
        // A cloud scan of the case before publishes its report when it ends; it must not land on this case.
        ASSERT_TRUE(waitUntil([&] { return !model->isScanningCloudStorage(); }));
        model->setCloudScanReport(c.cloudReport ? OptionalCloudReport(CloudStorageScanReport{}) : std::nullopt);
        model->setSystemDataReport(c.systemDataReport ? OptionalSystemDataReport(SystemDataReport{}) : std::nullopt);
        select(c.tab);
        // The baselines are taken after the tab is selected, so work started by the selection
        // itself is not credited to the button.
        const int detections = leakDetections;
        const int listings = volumes.listings();
        const std::uint64_t cloud = model->cloudStorageScanGeneration();
        const std::uint64_t inspections = model->systemDataInspectionGeneration();

        dashboard->refreshButton()->click();
        // Read straight after the click, without waiting: the generation has to advance when the
        // work is started, not when it ends. That also lets an inspection be counted while the
        // gate is closed.
        EXPECT_EQ(model->cloudStorageScanGeneration() - cloud, c.cloudScan ? 1u : 0u);
        EXPECT_EQ(model->systemDataInspectionGeneration() - inspections, c.inspection ? 1u : 0u);
        // Leak detection and the volume listing are expected in all cases, whatever the tab. They
        // can arrive later, so they are awaited.
        EXPECT_TRUE(waitUntil([&] { return leakDetections > detections && volumes.listings() > listings; }));
    }
}

TEST_F(LeakDashboardTest, EachTabGetsItsOwnPanelMadeAfreshOnEverySelection) {
    // A QPointer turns null when its widget is destroyed, which is how the test sees that leaving
    // the tab deletes the panel instead of hiding it.
    QPointer<QWidget> hygiene = dashboard->panel();
    ASSERT_FALSE(hygiene.isNull());
    EXPECT_EQ(hygiene->objectName(), "HygieneAndColdGiantsPanel");
    auto* strip = hygiene->findChild<ui::SafeReclaimSummaryStrip*>();
    ASSERT_NE(strip, nullptr);
    for (int card = 0; card < ui::SafeReclaimSummaryStrip::cardCount; ++card) EXPECT_TRUE(strip->card(card)->isVisible());

    select(LeakTab::operationLedger);
    EXPECT_TRUE(hygiene.isNull());
    EXPECT_NE(qobject_cast<ui::OperationLedgerPanel*>(dashboard->panel()), nullptr);
    EXPECT_TRUE(dashboard->panel()->isVisible());

    select(LeakTab::appUninstaller);
    EXPECT_NE(qobject_cast<ui::AppUninstallerPanel*>(dashboard->panel()), nullptr);

    select(LeakTab::snapshotDiff);
    EXPECT_NE(qobject_cast<ui::SnapshotDiffPanel*>(dashboard->panel()), nullptr);

    select(LeakTab::systemData);
    EXPECT_NE(qobject_cast<ui::SystemDataBreakdownPanel*>(dashboard->panel()), nullptr);
    select(LeakTab::liveRadar);
    EXPECT_NE(qobject_cast<ui::LiveWriteRadarPanel*>(dashboard->panel()), nullptr);
    select(LeakTab::ghostAndAPFS);
    EXPECT_NE(qobject_cast<ui::GhostSpacePanel*>(dashboard->panel()), nullptr);

    select(LeakTab::hygieneAndCold);
    ASSERT_NE(dashboard->panel(), nullptr);
    EXPECT_EQ(dashboard->panel()->objectName(), "HygieneAndColdGiantsPanel");
    // Only the selected tab's panel exists.
    EXPECT_EQ(dashboard->findChildren<ui::OperationLedgerPanel*>().size(), 0);
    EXPECT_EQ(dashboard->findChildren<ui::SystemDataBreakdownPanel*>().size(), 0);
}

} // namespace
