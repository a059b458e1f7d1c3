// The "Why Dova Is Full" panel over a model whose System Data inspections the
// test controls: its states, the capacity card and bar, the privacy banner,
// the grouped findings with their actions, the snapshots and thinning; and,
// in the main window over a scanned home folder, staging the user's caches.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocumentFragment>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "CleanupTestSupport.h"
#include "CleanupViews/CleanupBasketSheet.h"
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/WindowStyle.h"
#include "Shell/Window/WindowWidgets.h"
#include "Visualisation/ContentUnavailableView.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;
using orvanta::ui::CapacityBar;
using orvanta::ui::SystemDataBreakdownPanel;
namespace fs = std::filesystem;

namespace {

// Decimal gigabyte, in step with the units the panel prints: 3 * GB must read "3 GB", and 1000
// bytes already read "1 KB". The thinning test also needs the exact number, since 10 * GB must
// reach the tool as 10000000000.
constexpr std::int64_t GB = 1'000'000'000;

// Uses the id as the finding's displayed name as well, so a test can look a row up as "finding_"
// plus the id and expect the same word in its tooltip. An absent size is not the same as 0: the
// first shows "Size Omitted", the second "0 B". The default level is the one that allows staging;
// a test that wants staging refused passes another.
SystemDataFinding finding(const std::string& id, SystemDataCategoryKind kind, std::optional<std::int64_t> bytes,
                          SystemDataAction action, std::optional<std::string> path = std::nullopt,
                          SystemDataSafetyLevel level = SystemDataSafetyLevel::safeRebuildable) {
    return SystemDataFinding{id, kind, id, "about " + id, std::move(path), bytes, true, level, action};
}

// Gives all three free-space arguments the same figure, so free space is the only variable. The
// engine derives used space as total less free less reserved: 1000, 100 and 500 leave 400 used.
// The accounted bytes are what the bar later shows as measured.
SystemDataReport layered(std::int64_t total, std::int64_t free, std::int64_t accounted, std::int64_t reserved = 0) {
    SystemDataReport report;
    report.volumeLayers =
        VolumeSpaceLayers("Data", "/data", "ext4", total, free, free, free, std::nullopt, std::nullopt, std::nullopt, reserved);
    report.accountedBloatBytes = accounted;
    return report;
}

// Asks for visibility relative to the root, because several tests never show the panel; plain
// isVisible() would be false for every button there.
QStringList buttonTitles(const QWidget* root) {
    QStringList titles;
    for (const QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(root)) titles << button->text();
    }
    return titles;
}

// Runs the panel over a real model whose inspection can be held at a gate, so a test can look at
// the panel while a run is under way. The scripted inspector runs off the test's thread, hence the
// mutex around the gate, the next report, the run count and the revealed paths.
class SystemDataPanelTest : public ::testing::Test {
protected:
    // The order matters. Opening the gate lets a waiting inspection return, then the panel goes
    // before the model it refers to. Leaving this to the destructor would not do: members die in
    // reverse order, so the mutex and condition variable, declared last, would go while the model
    // and its inspector still exist.
    void TearDown() override {
        setGate(true);
        panel.reset();
        model.reset();
    }
    /// `realInspector`: the engine's own inspection instead of the scripted one.
    void start(bool realInspector = false, const std::string& toolPath = SafeFileOperations::defaultTmutilPath) {
        WorkspaceServices services = env.services();
        // Lets the thinning test put a script of its own in the tool's place. Other tests keep the
        // engine's default path.
        services.snapshotToolPath = toolPath;
        if (!realInspector) {
            services.diagnostics.inspectSystemData = [this](const SystemDataInspector::InspectOptions&, std::stop_token stop) {
                std::unique_lock lock(mutex_);
                // Counted before the wait, so a run held at the gate is already included in
                // inspections().
                ++inspections_;
                // Returns when the gate opens or when a stop is requested, whichever comes first,
                // so a cancelled run does not hang on a closed gate. After a stop it still hands
                // back whatever nextReport_ holds.
                gateChanged_.wait(lock, stop, [&] { return gateOpen_; });
                return nextReport_;
            };
        }
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(mutex_);
            // Replaces the earlier list, so revealed() tells only the latest request.
            revealed_ = paths;
        };
        model = env.makeModel(std::move(services));
        // The panel is built but not shown. Showing it is what starts the first inspection, so
        // tests that inject a report can stay clear of any run.
        panel = std::make_unique<SystemDataBreakdownPanel>(*model);
        panel->resize(1000, 900);
    }
    /// Shows `report` as the model's latest without running an inspection.
    void inject(const SystemDataReport& report) {
        // Refreshes the panel directly instead of waiting for the event loop, so a caller can
        // examine the widgets on the next line. A failed ASSERT here leaves only this helper; the
        // calling test carries on.
        model->setSystemDataReport(report);
        panel->refresh();
        ASSERT_EQ(panel->currentState(), panel->reportState());
    }
    // Each call also replaces the next report, with an empty one if none is given. The report a
    // held run should return must therefore come with the call that opens the gate, not with the
    // one that closed it.
    void setGate(bool open, SystemDataReport report = {}) {
        std::lock_guard guard(mutex_);
        gateOpen_ = open;
        nextReport_ = std::move(report);
        gateChanged_.notify_all();
    }
    int inspections() {
        std::lock_guard guard(mutex_);
        return inspections_;
    }
    std::vector<std::string> revealed() {
        std::lock_guard guard(mutex_);
        return revealed_;
    }
    static void settle() {
        // Repeats because handling one batch of events may post another. This only drains the test
        // thread's queue; work on other threads needs waitUntil first.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    QWidget* report() const { return panel->reportState()->widget(); }
    QPushButton* button(QWidget* root, const QString& title) const { return buttonTitled<QPushButton>(root, title); }
    /// Clicks and waits for the banner the operation posts.
    std::string bannerAfterClicking(QPushButton* target) {
        // Clears the old banner so that it cannot satisfy the wait: the thinning test clicks two
        // buttons that post the same text. Waiting for the operations in flight to reach 0 as well
        // means their effects on files can be checked afterwards. On a timeout the failure is
        // recorded and the result is an empty string or the banner so far.
        model->setAlertBannerMessage(std::nullopt);
        target->click();
        EXPECT_TRUE(waitUntil([&] { return model->alertBannerMessage().has_value() && model->cleanupOperationsInFlight() == 0; }));
        return model->alertBannerMessage().value_or("");
    }

    // The environment comes first and the panel last, as each later member depends on the earlier
    // ones.
    ModelEnvironment env;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<SystemDataBreakdownPanel> panel;

private:
    std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // no such overload.
    std::condition_variable_any gateChanged_;
    bool gateOpen_ = true;
    SystemDataReport nextReport_;
    int inspections_ = 0;
    std::vector<std::string> revealed_;
};

// Follows one panel through placeholder, loading, report and rerun. The model's generation shows
// how many runs were started: 0 before the panel is shown, 1 after the first show and still 1
// after hiding and showing it again, 2 once Refresh is clicked.
TEST_F(SystemDataPanelTest, ComingOnScreenWithoutAReportInspectsOnceAndARerunKeepsTheReport) {
    start();
    // Not on screen yet: the placeholder, and nothing runs.
    auto* placeholder = qobject_cast<ui::ContentUnavailableView*>(panel->currentState());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), "Why Is My Dova Full?");
    EXPECT_EQ(model->systemDataInspectionGeneration(), 0u);

    // Closed before the panel is shown, as otherwise the run could finish before the loading state
    // is examined.
    setGate(false);
    panel->show();
    settle();
    EXPECT_EQ(model->systemDataInspectionGeneration(), 1u);
    EXPECT_EQ(panel->currentState(), panel->loadingState());
    EXPECT_TRUE(visibleLabelTexts(panel->loadingState())
                    .contains("Inspecting macOS System Data, APFS snapshots, purgeable space, and Apple app storage..."));
    auto* spinner = panel->loadingState()->findChild<ui::BusyIndicator*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isSpinning());
    // With reduced motion the spinner gives way to a still picture, and this must work while the
    // loading state is already on screen.
    panel->setReduceMotion(true);
    EXPECT_TRUE(panel->loadingState()->findChild<QLabel*>("stillPie")->isVisibleTo(panel.get()));
    EXPECT_FALSE(spinner->isVisibleTo(panel.get()));
    // Back on screen while the run goes on: no second run.
    panel->hide();
    panel->show();
    settle();
    EXPECT_EQ(model->systemDataInspectionGeneration(), 1u);

    // Wakes the held run, which returns this report; its 100 accounted bytes are the figure looked
    // for during the rerun below.
    setGate(true, layered(1000, 400, 100));
    // Both conditions are needed: the report fills the page, while the end of the run is what
    // gives the button its "Refresh" title back.
    ASSERT_TRUE(waitUntil([&] { return model->systemDataReport() && !model->isInspectingSystemData(); }));
    settle();
    EXPECT_EQ(panel->currentState(), panel->reportState());
    EXPECT_EQ(panel->refreshButton()->text(), "Refresh");
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(inspections(), 1);

    // A rerun keeps the report on screen while the button waits.
    setGate(false);
    panel->refreshButton()->click();
    settle();
    EXPECT_EQ(panel->refreshButton()->text(), "Inspecting...");
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    EXPECT_EQ(panel->currentState(), panel->reportState());
    // Still the first report's figure, which shows that the old content stays and is not merely an
    // empty report page.
    EXPECT_EQ(panel->capacityBar()->figures().measured, 100);
    setGate(true, layered(1000, 400, 200));
    ASSERT_TRUE(waitUntil([&] { return !model->isInspectingSystemData(); }));
    settle();
    EXPECT_EQ(panel->capacityBar()->figures().measured, 200);
    // On screen again with a report: nothing new runs.
    panel->hide();
    panel->show();
    settle();
    EXPECT_EQ(model->systemDataInspectionGeneration(), 2u);
}

TEST_F(SystemDataPanelTest, RealReportOfThisSystemShowsTheRootVolumeWithoutSnapshots) {
    // Uses the engine's own inspection, so the figures are those of the machine running the test
    // and are compared with the system's rather than with constants.
    start(true);
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return model->systemDataReport() && !model->isInspectingSystemData(); }));
    settle();
    const SystemDataReport& real = *model->systemDataReport();
    ASSERT_EQ(real.volumeLayers.mountPath, "/");
    const QStringList texts = visibleLabelTexts(report());
    EXPECT_TRUE(texts.contains("True Dova Capacity Breakdown"));
    // Used as df counts it; the blocks the file system reserves, when it does, apart.
    const VolumeSpaceLayers& layers = real.volumeLayers;
    QString caption = "Mount: / \u2022 Total Capacity: " + ui::byteText(layers.totalBytes) + " \u2022 Used: " +
                      ui::byteText(layers.usedBytes);
    if (layers.reservedBytes > 0) caption += " \u2022 Reserved: " + ui::byteText(layers.reservedBytes);
    EXPECT_TRUE(texts.contains(caption)) << caption.toStdString();
    struct statvfs root {};
    // An independent reading of the same file system. Blocks less f_bfree gives used space without
    // the reserved blocks, because f_bfree counts those as free. The tolerance of 1% of the
    // capacity allows for files written between the two readings.
    ASSERT_EQ(::statvfs("/", &root), 0);
    EXPECT_NEAR(static_cast<double>(layers.usedBytes), static_cast<double>((root.f_blocks - root.f_bfree) * root.f_frsize),
                0.01 * static_cast<double>(layers.totalBytes));
    for (const char* badge : {"Immediate Free", "Purgeable (Overlap)", "System & Protected"}) EXPECT_TRUE(texts.contains(badge)) << badge;
    // Only the start of the note is compared: with no purgeable space and no snapshots, all three
    // of its figures must be zero.
    const QString note = report()->findChild<QLabel*>("overlapText")->text();
    EXPECT_TRUE(note.startsWith("Overlap note: macOS Purgeable space (0 B important / 0 B opportunistic) and APFS local "
                                "snapshots (0)"))
        << note.toStdString();
    EXPECT_FALSE(panel->thinButton()->isVisibleTo(panel.get()));
    // The two are absent in different ways: the thin button exists but is hidden, while the
    // snapshots box is not built at all.
    EXPECT_EQ(report()->findChild<QWidget*>("snapshotsBox"), nullptr);
}

TEST_F(SystemDataPanelTest, CapacityBarSharesFollowTheClampedFigures) {
    start();
    // Widths are drawn shares at 400 points, while the value text holds the figures read out, and
    // the two can differ. For "ghost above measured", used is 600 and measured 100. The red share
    // is capped at the measured 100, so 40 points, and blue gets nothing; orange is 500 of 1000,
    // so 200 points. The text still says Ghost 300 B.
    struct Case {
        const char* name;
        std::int64_t total, free, accounted, ghost;
        std::vector<double> widths; // blue, red, orange, green, grey at 400 points
        const char* value;
        std::int64_t reserved = 0;
    };
    // The limits under test: free is capped at the total (1500 becomes 1000, all 400 points
    // green), and measured is capped at used (900 becomes 600, 240 points blue). An empty volume
    // has no total to divide by and yields a full green bar.
    const Case cases[] = {
        {"free above total", 1000, 1500, 300, 0, {0, 0, 0, 400, 0},
         "Measured 0 B, Ghost 0 B, System & Protected 0 B, Immediate Free 1 KB"},
        {"accounted above used", 1000, 400, 900, 0, {240, 0, 0, 160, 0},
         "Measured 600 B, Ghost 0 B, System & Protected 0 B, Immediate Free 400 B"},
        {"ghost above measured", 1000, 400, 100, 300, {0, 40, 200, 160, 0},
         "Measured 100 B, Ghost 300 B, System & Protected 500 B, Immediate Free 400 B"},
        {"empty volume", 0, 0, 0, 0, {0, 0, 0, 400, 0}, "Measured 0 B, Ghost 0 B, System & Protected 0 B, Immediate Free 0 B"},
        {"fractional shares", 3000, 1000, 1000, 0, {400.0 / 3, 0, 400.0 / 3, 400.0 / 3, 0},
         "Measured 1 KB, Ghost 0 B, System & Protected 1 KB, Immediate Free 1 KB"},
        // Reserved blocks are neither used nor free: they close the bar and
        // are no part of system and protected space.
        {"reserved blocks", 1000, 100, 100, 0, {40, 0, 120, 40, 200},
         "Measured 100 B, Ghost 0 B, System & Protected 300 B, Immediate Free 100 B, Reserved 500 B", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemDataReport data = layered(c.total, c.free, c.accounted, c.reserved);
        // The ghost figure comes from the findings, not from the volume's layers. With 0 no
        // finding is added, so the chip must stay away.
        if (c.ghost > 0) data.findings.push_back(finding("ghost", SystemDataCategoryKind::ghostOpenFiles, c.ghost,
                                                         SystemDataAction::quitProcessHint, std::nullopt,
                                                         SystemDataSafetyLevel::reviewRequired));
        inject(data);
        CapacityBar* bar = panel->capacityBar();
        ASSERT_NE(bar, nullptr);
        // A fixed width makes the expected shares simple: with a total of 1000 bytes, each byte is
        // 0.4 points.
        bar->resize(400, CapacityBar::barHeight);
        const std::vector<QRectF> shares = bar->shares();
        ASSERT_EQ(shares.size(), 5u);
        // Each share must begin where the one before it ends, including those of zero width, so
        // the five cover the bar without gaps or overlaps.
        double edge = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(shares[i].width(), c.widths[i], 1e-9) << i;
            EXPECT_NEAR(shares[i].left(), edge, 1e-9) << i;
            edge += shares[i].width();
        }
        // The segments are painted, not widgets, so a screen reader gets all the figures from the
        // bar's single value and finds no children.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), "Dova capacity breakdown bar");
        EXPECT_EQ(accessible->text(QAccessible::Value), c.value);
        EXPECT_EQ(accessible->childCount(), 0);
        // The chip shows the whole ghost sum, and only when there is one.
        const bool chip = visibleLabelTexts(report()).contains("Ghost Open Files: " + ui::byteText(c.ghost));
        EXPECT_EQ(chip, c.ghost > 0);
        const bool reservedChip =
            visibleLabelTexts(report()).contains("Reserved by File System: " + ui::byteText(c.reserved));
        EXPECT_EQ(reservedChip, c.reserved > 0);
    }
}

TEST_F(SystemDataPanelTest, PrivacyBannerGroupsTheCountAndOpensTheSettings) {
    start();
    SystemDataReport data = layered(1000, 400, 100);
    data.tccDeniedCount = 1234;
    inject(data);
    auto* banner = report()->findChild<QWidget*>("tccBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(visibleLabelTexts(banner).contains("1,234 folders skipped due to macOS Privacy (TCC)"));
    button(banner, "Open Full Dova Access")->click();
    // Checked straight after the click without waiting, so the message has to be posted within the
    // click itself.
    EXPECT_EQ(model->alertBannerMessage(), OptionalText("System Settings is not available on this system."));

    data.tccDeniedCount = 0;
    // The same report with a count of 0 must remove the banner left by the previous refresh.
    inject(data);
    EXPECT_EQ(report()->findChild<QWidget*>("tccBanner"), nullptr);
}

TEST_F(SystemDataPanelTest, FindingsAreGroupedLargestFirstWithTheActionsTheirRecommendationAllows) {
    start();
    const std::string cache = env.home.root().path() + "/stale-cache";
    // A real folder with a file, so that staging has something it could move and the checks at the
    // end can prove that it did not.
    fs::create_directories(cache + "/inner");
    std::ofstream(cache + "/inner/blob") << "cached";
    using Kind = SystemDataCategoryKind;
    using Action = SystemDataAction;
    SystemDataReport data = layered(1000 * GB, 100 * GB, 10 * GB);
    // Listed out of order on purpose. The caches group totals 3 GB and the Apple group 10 bytes,
    // its unsized finding adding nothing. The purgeable and protected groups both count as 0, so
    // category order decides, and it puts purgeable first although "tcc" heads this list.
    data.findings = {
        finding("tcc", Kind::tccUnscannedGap, 0, Action::openFullDuviAccess),
        finding("unsized", Kind::systemCachesAndVM, std::nullopt, Action::none),
        finding("zero", Kind::systemCachesAndVM, 0, Action::openInFinder, "/var/log/zero"),
        finding("big", Kind::systemCachesAndVM, 3 * GB, Action::stageSafeCache, cache),
        finding("purge", Kind::purgeableSpace, std::nullopt, Action::quitProcessHint),
        finding("updates", Kind::appleAppBloat, 5, Action::stageSafeCache, "/System/Volumes/Data/Library/Updates/041"),
        finding("review", Kind::appleAppBloat, 5, Action::stageSafeCache, "/home/user/Library/Mail Downloads",
                SystemDataSafetyLevel::reviewRequired),
        finding("nowhere", Kind::appleAppBloat, std::nullopt, Action::openInFinder),
    };
    inject(data);

    // Groups: largest total first; equal totals (0) in category order.
    QStringList groups;
    std::vector<QWidget*> boxes;
    // Group boxes are known by their categoryKind property. They are collected in child order,
    // which stands here for the order on the page.
    for (QWidget* box : report()->findChildren<QWidget*>()) {
        if (box->property("categoryKind").isValid()) {
            groups << box->property("categoryKind").toString();
            boxes.push_back(box);
        }
    }
    EXPECT_EQ(groups, (QStringList{"Caches, Logs, Temp & macOS Swap/Sleepimage",
                                   "Apple App Bloat (Messages, Mail, Photos, Simulators, Backups)",
                                   "macOS Purgeable & Auto-Evictable Space", "Protected / Unscanned System & TCC Space"}));
    ASSERT_EQ(boxes.size(), 4u);
    // Sizes in order, the unsized last; the total counts the sized ones; no divider under the last row.
    QStringList sizes;
    for (QLabel* size : boxes[0]->findChildren<QLabel*>("findingSize")) sizes << size->text();
    EXPECT_EQ(sizes, (QStringList{"3 GB", "0 B", "Size Omitted"}));
    EXPECT_EQ(boxes[0]->findChild<QLabel*>("groupTotal")->text(), "3 GB");
    // Index 2 is the purgeable group. Its only finding has no size, so there is no total label,
    // rather than one reading "0 B".
    EXPECT_EQ(boxes[2]->findChild<QLabel*>("groupTotal"), nullptr);
    for (QWidget* box : boxes) {
        QLayout* body = box->findChild<QFrame*>("boxBody")->layout();
        EXPECT_TRUE(body->itemAt(body->count() - 1)->widget()->objectName().startsWith("finding_"));
    }

    const auto row = [&](const char* id) { return report()->findChild<QWidget*>(QStringLiteral("finding_") + id); };
    struct Expected {
        const char* id;
        QStringList buttons;
    };
    // A stage button takes more than the stageSafeCache action. "big" qualifies; "updates" has the
    // same action and level but lies under /System/Volumes/Data/Library/Updates, and "review"
    // needs a review, so both offer only the reveal. A reveal button in turn needs a path, which
    // "unsized" and "nowhere" lack.
    const Expected expected[] = {
        {"big", {"Stage Safe Caches", "Reveal in Finder"}},
        {"zero", {"Reveal in Finder"}},
        {"unsized", {}},
        {"updates", {"Reveal in Finder"}},
        {"review", {"Reveal in Finder"}},
        {"nowhere", {}},
        {"purge", {"Open Ghost View"}},
        {"tcc", {"Open Full Dova Access"}},
    };
    for (const Expected& e : expected) EXPECT_EQ(buttonTitles(row(e.id)), e.buttons) << e.id;
    // The tooltip is rich text, so it is reduced to plain text before comparing.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(button(row("zero"), "Reveal in Finder")->toolTip()).toPlainText(),
              "Reveal zero in Finder");

    button(row("zero"), "Reveal in Finder")->click();
    EXPECT_TRUE(waitUntil([&] { return revealed() == std::vector<std::string>{"/var/log/zero"}; }));
    button(row("purge"), "Open Ghost View")->click();
    EXPECT_EQ(model->selectedLeakTab(), LeakTab::ghostAndAPFS);
    // A folder outside any scan stays where it is, and the banner says why.
    EXPECT_EQ(bannerAfterClicking(button(row("big"), "Stage Safe Caches")),
              "Nothing was staged: stale-cache is outside the current scan. Scan it to review it in the Cleanup Basket.");
    EXPECT_TRUE(fs::exists(cache + "/inner/blob"));
    EXPECT_TRUE(model->cleanupBasket().stagedNodeIDs().empty());
    // Not even the Trash folder was created, so no move was begun.
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/Trash"));
}

TEST_F(SystemDataPanelTest, SnapshotsAreListedAndThinningActsOnTheReportsVolume) {
    // A stub tool that records its arguments.
    const std::string tool = env.home.root().path() + "/tmutil";
    const std::string arguments = env.home.root().path() + "/arguments";
    // The script writes each argument on a line of its own and overwrites the file on every run.
    // Its exit status 0 is what makes the model treat the thinning as successful.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments << "'\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    start(false, tool);
    // A successful thinning inspects again: that run stays under way, so the report stays.
    setGate(false);
    const std::string inspected = env.home.root().path();
    SystemDataReport data = layered(1000 * GB, 100 * GB, 10 * GB);
    data.volumeLayers.mountPath = inspected;
    // Only the first name belongs to Time Machine, hence one such badge in the box. The first also
    // has no size and the second has both a size and an XID, so each form of the row appears once.
    data.snapshots = {SnapshotDetail(std::nullopt, "com.apple.TimeMachine.2026-12-01-101010.local", inspected, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt),
                      SnapshotDetail(std::nullopt, "com.apple.os.update-1", inspected, "2026-11-30", "4242", 2 * GB, false)};
    data.findings = {finding("snapshots", SystemDataCategoryKind::apfsSnapshots, std::nullopt, SystemDataAction::thinSnapshots)};
    // The volume shown is no longer the active one.
    model->setActiveVolume(volume("/", "Root", GB, true));
    inject(data);

    auto* box = report()->findChild<QWidget*>("snapshotsBox");
    ASSERT_NE(box, nullptr);
    const QStringList texts = visibleLabelTexts(box);
    EXPECT_TRUE(texts.contains("APFS Local Snapshots Detail (2)"));
    EXPECT_EQ(texts.count("Time Machine"), 1);
    EXPECT_TRUE(texts.contains("Per-snapshot size N/A"));
    EXPECT_TRUE(texts.contains("XID 4242"));
    EXPECT_TRUE(texts.contains("2 GB"));
    ASSERT_TRUE(panel->thinButton()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->thinButton()->text(), "Thin Local Snapshots (10 GB)");
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->thinButton()->toolTip()).toPlainText(),
              "Runs 'tmutil thinlocalsnapshots' to release pinned extents held by old local Time Machine snapshots.");

    const auto recorded = [&] {
        std::ifstream in(arguments);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The second line must be the report's mount path. The active volume was set to "/", so a
    // command built from that would show up here.
    const std::string wanted = "thinlocalsnapshots\n" + inspected + "\n10000000000\n4\n";
    EXPECT_EQ(bannerAfterClicking(panel->thinButton()), "Requested APFS snapshot thinning for 10 GB.");
    EXPECT_EQ(recorded(), wanted);
    // Without this the second check could pass on what the first click left behind.
    fs::remove(arguments);
    QWidget* row = report()->findChild<QWidget*>("finding_snapshots");
    EXPECT_EQ(bannerAfterClicking(button(row, "Thin Snapshots")), "Requested APFS snapshot thinning for 10 GB.");
    EXPECT_EQ(recorded(), wanted);
}

TEST_F(SystemDataPanelTest, ThinningWithoutTheSystemToolReportsTheLaunchFailure) {
    start();
    SystemDataReport data = layered(1000, 400, 100);
    // The default tool path is used here, and the test expects no such tool on the system. Only
    // the start of the banner is compared, since the rest gives the reason for the failure.
    data.volumeLayers.mountPath = "/";
    data.snapshots = {SnapshotDetail(std::nullopt, "local-1", "/", std::nullopt, std::nullopt, 1, false)};
    inject(data);
    const std::string banner = bannerAfterClicking(panel->thinButton());
    EXPECT_EQ(banner.rfind("Failed to launch tmutil: ", 0), 0u) << banner;
}

} // namespace

// MARK: Staging the user's caches from the main window

namespace {

class SystemDataStagingWindowTest : public ScannedWindowTest {
protected:
    // Registers the views before any window exists. Each test calls startWindow itself, after it
    // has written the files the scan should find.
    void SetUp() override { ui::registerStandardViews(); }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    /// A folder holding one file of `size` bytes.
    static void folderWithFile(const std::string& folder, std::size_t size) {
        fs::create_directories(folder);
        std::ofstream(folder + "/data.bin") << std::string(size, 'x');
    }
    /// The paths of the staged nodes, sorted.
    std::vector<std::string> stagedPaths() const {
        std::vector<std::string> paths;
        for (const NodeID id : model->cleanupBasket().stagedNodeIDs()) paths.push_back(model->arena()->fullPath(id));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

} // namespace

// Goes the whole way with the engine's own inspection: finding, staging, basket sheet, then the
// move to the Trash. After each step it checks both what was taken and what was left alone.
TEST_F(SystemDataStagingWindowTest, StageSafeCachesStagesOnlyRebuildableCachesAndNothingLeavesBeforeTheBasketsConfirmation) {
    // The cache folder as Linux fills it: model stores of the AI inventory,
    // this program's own cache, the OpenGL driver's, and rebuildable caches.
    const std::string caches = env.home.cacheHome();
    for (const char* kept : {"huggingface/hub/models--org--tiny/blobs", "whisper",
                             "Kestrune/Kestrune Dova/qtshadercache-x86_64-little_endian-lp64", "mesa_shader_cache"}) {
        folderWithFile(caches + "/" + kept, 20'000);
    }
    folderWithFile(caches + "/pip/http", 40'000);
    folderWithFile(caches + "/go-build/00", 30'000);
    // Taken before the window starts, as the baseline for both later checks that no file was lost.
    const auto before = fileHashes(caches);
    // Scans the home folder, so the caches lie inside the current scan; a folder outside it would
    // be refused.
    startWindow({}, env.home.home());

    model->openSystemDataWhyFull();
    ASSERT_TRUE(waitUntil([&] { return model->systemDataReport() && !model->isInspectingSystemData(); }));
    settle();
    auto* panel = window->findChild<SystemDataBreakdownPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->currentState(), panel->reportState());
    QWidget* row = panel->reportState()->widget()->findChild<QWidget*>(QStringLiteral("finding_cache::userCaches"));
    ASSERT_NE(row, nullptr);
    // The row names the folder it measures and counts only what it offers.
    EXPECT_TRUE(visibleLabelTexts(row).contains("User Application Caches (~/.cache)"));
    // Measures space on disk, not length: st_blocks counts units of 512 bytes. On a file system
    // with 4096-byte blocks, the 40,000-byte file would typically take 80 units, or 40,960 bytes.
    // A failed stat gives -1.
    const auto allocated = [](const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : -1;
    };
    const std::int64_t offered = allocated(caches + "/pip/http/data.bin") + allocated(caches + "/go-build/00/data.bin");
    // Stays empty if the report lacks the finding, so the comparison below fails instead of
    // passing by accident.
    std::optional<std::int64_t> shown;
    for (const SystemDataFinding& finding : model->systemDataReport()->findings) {
        if (finding.id == "cache::userCaches") shown = finding.bytes;
    }
    EXPECT_EQ(shown, offered);
    EXPECT_TRUE(visibleLabelTexts(row).contains(ui::byteText(offered)));

    QPushButton* stage = buttonTitled<QPushButton>(row, QStringLiteral("Stage Safe Caches"));
    ASSERT_NE(stage, nullptr);
    stage->click();
    ASSERT_TRUE(waitUntil([&] { return window->sheet(QStringLiteral("CleanupBasketSheet")) != nullptr; }));
    // The basket's preflights must be over before the staged list and the sheet's button are
    // examined.
    ASSERT_TRUE(cleanupSettled(*model, [&] { return model->basketPreflightsInFlight() == 0; }));
    // The direct children of the cache folder are staged, "pip" and not "pip/http", so each goes
    // to the Trash as one item.
    EXPECT_EQ(stagedPaths(), (std::vector<std::string>{caches + "/go-build", caches + "/pip"}));
    EXPECT_FALSE(model->alertBannerMessage()) << *model->alertBannerMessage();
    // Staged only: every file is where it was (the window's own OpenGL driver
    // may add shader files meanwhile), and the Trash is untouched.
    EXPECT_EQ(filesLost(before, {}), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(env.home.dataHome() + "/Trash"));
    // Staging alone is not recorded as a cleanup.
    EXPECT_TRUE(model->ledgerEntries().empty());

    // The basket's own confirmation moves the staged caches, and only them.
    auto* sheet = window->sheet(QStringLiteral("CleanupBasketSheet"))->findChild<ui::CleanupBasketSheet*>();
    ASSERT_NE(sheet, nullptr);
    settle();
    ASSERT_TRUE(sheet->moveAllButton()->isEnabled());
    sheet->moveAllButton()->click();
    ASSERT_TRUE(cleanupSettled(*model, [&] { return !fs::exists(caches + "/pip"); }));
    const std::string trash = env.home.dataHome() + "/Trash/files";
    EXPECT_TRUE(fs::exists(trash + "/pip/http/data.bin"));
    EXPECT_TRUE(fs::exists(trash + "/go-build/00/data.bin"));
    for (const char* kept : {"huggingface/hub/models--org--tiny/blobs", "whisper",
                             "Kestrune/Kestrune Dova/qtshadercache-x86_64-little_endian-lp64", "mesa_shader_cache"}) {
        EXPECT_TRUE(fs::exists(caches + "/" + kept + "/data.bin")) << kept;
    }
    // Files now in the Trash count as kept, so this covers the moved caches and the untouched ones
    // together.
    EXPECT_EQ(filesLost(before, {env.home.dataHome() + "/Trash"}), std::vector<std::string>{});
}
