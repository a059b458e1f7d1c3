// The quick sweep sheet over the main window, with sweep engines the test
// scripts: sections, rows, badges and actions of a report, the footer's
// titles, and which controls a running sweep disables.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "AdvisorPanels/Window/QuickSweepSheet.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowSnapshotExporter.h"
#include "WindowTestSupport.h"

using namespace duvi;
using namespace orvanta;
using namespace orvanta::test;

namespace {

// Sizes are decimal megabytes, so 30 * MB + 20 * MB shows as "50 MB" in the sweep button's title.
constexpr std::int64_t MB = 1'000'000;

// The id is also passed as the third argument, which the sheet shows as the item's name ("Select
// stale"). row() finds an item's widget by this id, so ids must differ within one report.
QuickSweepItem item(const std::string& id, QuickSweepCategory category, const std::string& path, std::int64_t bytes,
                    std::optional<double> days, bool active, bool sacred, bool defaultSelected,
                    QuickSweepExecutionKind execution) {
    return QuickSweepItem(id, category, id, "why " + id, path, bytes, days, active, sacred, defaultSelected,
                          std::move(execution));
}

// Runs the real window and model over scan, execute and reveal functions supplied here. A scan
// blocks on a gate, so a test can inspect the sheet while one is running, then open the gate to
// deliver a report of its choice. The fields behind mutex_ are shared between the test's thread
// and the workers that call those functions, so they are reached under the lock.
class QuickSweepSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::registerStandardViews();
        // The replacements have to be in place before makeModel, because the services are moved
        // into the model there and this local copy has no further effect.
        WorkspaceServices services = env.services(scanner.function());
        // Scans wait until the test opens the gate, or their run is cancelled.
        services.quickSweep.scan = [this](const std::string&, const std::optional<std::vector<std::string>>&,
                                          const ProtectedPathsStore&, std::chrono::system_clock::time_point, int, double,
                                          std::int64_t, std::int64_t,
                                          const std::optional<QuickSweepEngine::ExecutableOverrides>&,
                                          std::stop_token stop) {
            std::unique_lock lock(mutex_);
            // Counted before the wait, so scans() includes a scan that is still held at the gate.
            ++scans_;
            // The wait releases the mutex, which lets openGate and scans() run meanwhile. It ends
            // when the gate is open or a stop is requested; in both cases the function returns
            // whatever nextReport_ holds then.
            gateChanged_.wait(lock, stop, [&] { return gateOpen_; });
            return nextReport_;
        };
        // Returns an empty result without touching the disk, so no test here can trash the paths
        // named in its items.
        services.quickSweep.execute = [](const std::vector<QuickSweepItem>&, const ProtectedPathsStore&, double, bool,
                                         const std::optional<QuickSweepEngine::OpenFilesProbe>&,
                                         const std::optional<QuickSweepEngine::TrashHandler>&, std::stop_token) {
            return QuickSweepExecutionResult{};
        };
        // The model reveals on a worker.
        services.revealInFileManager = [this](const std::vector<std::string>& paths) {
            std::lock_guard guard(mutex_);
            revealed_ = paths;
        };
        model = env.makeModel(std::move(services));
        // The window keeps working on this model by reference, so it must be destroyed first, as
        // TearDown does.
        window = std::make_unique<ui::MainWorkspaceView>(*model);
        window->resize(1280, 820);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The gate opens first so that a scan still held there can return. The model is then reset by
    // hand because the mutex and the condition variable are declared after it: left to the
    // destructor, they would go before the model whose functions use them.
    void TearDown() override {
        openGate(QuickSweepReport{});
        window.reset();
        model.reset();
    }
    // Report and flag change under one lock, so a scan that sees the gate open also sees the new
    // report. The gate stays open for later scans, which then return at once until closeGate is
    // called.
    void openGate(QuickSweepReport report) {
        std::lock_guard guard(mutex_);
        nextReport_ = std::move(report);
        gateOpen_ = true;
        gateChanged_.notify_all();
    }
    // Holds back scans that reach the gate from now on; one that has already passed it is not
    // affected. Nothing is notified, since waiting scans have no reason to wake.
    void closeGate() {
        std::lock_guard guard(mutex_);
        gateOpen_ = false;
    }
    // Returns a copy made under the lock, so the caller can compare it while a worker writes the
    // next one.
    std::vector<std::string> revealed() {
        std::lock_guard guard(mutex_);
        return revealed_;
    }
    int scans() {
        std::lock_guard guard(mutex_);
        return scans_;
    }
    static void settle() {
        // Handling one event can post another, such as a deferred layout or deletion, so a single
        // pass may leave work queued. This does not wait for worker threads; results from those
        // need waitUntil.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    /// Opens the sheet as the toolbar does and returns it.
    ui::QuickSweepSheet* open() {
        // Goes through the toolbar's action instead of the model, so the link between the two is
        // tested as well. The result is null when no sheet came up, which callers check with
        // ASSERT_NE.
        window->toolbar()->quickSweepAction()->trigger();
        settle();
        QDialog* dialog = window->sheet(QStringLiteral("QuickSweepSheet"));
        if (!dialog) return nullptr;
        return dialog->findChild<ui::QuickSweepSheet*>();
    }
    /// Shows `report` as the applied result of a finished scan.
    ui::QuickSweepSheet* openWith(QuickSweepReport report) {
        // The gate is opened before the sheet, so the scan that opening starts gets this report
        // without waiting.
        openGate(report);
        ui::QuickSweepSheet* sheet = open();
        // EXPECT is used because an ASSERT cannot return from a function that has a result. The
        // settle that follows lets the sheet draw the finished report.
        EXPECT_TRUE(waitUntil([&] { return !model->isRunningQuickSweep(); }));
        settle();
        return sheet;
    }
    static QWidget* row(QWidget* sheet, const char* id) { return sheet->findChild<QWidget*>(QString::fromLatin1(id)); }
    static QString badge(QWidget* sheet, const char* id) {
        // Both lookups are dereferenced unchecked, so the id must belong to a row that is on the
        // sheet.
        return row(sheet, id)->findChild<QLabel*>(QStringLiteral("badge"))->text();
    }
    /// Symbols shown in `sheet` that neither the icon theme nor the bundled
    /// drawings have (they would be drawn as a question mark), comma-separated.
    static std::string unresolvedSymbols(QWidget* sheet) {
        QStringList missing;
        // Looks at each descendant's "symbolName" property; objects without it give an empty
        // string and are skipped. An empty result therefore means that each named symbol was
        // found, and otherwise the failure message lists each missing name once.
        for (QObject* object : sheet->findChildren<QObject*>()) {
            const QString name = object->property("symbolName").toString();
            if (name.isEmpty() || !ui::themeIconName(name).isEmpty() ||
                QFile::exists(QStringLiteral(":/symbols/%1.svg").arg(name)))
                continue;
            if (!missing.contains(name)) missing << name;
        }
        return missing.join(QStringLiteral(", ")).toStdString();
    }
    static QStringList sectionTitles(QWidget* sheet) {
        QStringList titles;
        // The titles come in object tree order, not by position on screen, so a comparison with a
        // list also checks the order of the sections in that tree.
        for (QLabel* label : sheet->findChildren<QLabel*>(QStringLiteral("sectionHeader"))) titles << label->text();
        return titles;
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
    std::unique_ptr<ui::MainWorkspaceView> window;

private:
    std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // no such overload.
    std::condition_variable_any gateChanged_;
    bool gateOpen_ = false;
    int scans_ = 0;
    QuickSweepReport nextReport_;
    std::vector<std::string> revealed_;
};

} // namespace

// The gate stays closed throughout, so the first scan cannot finish and the sheet remains in its
// state without a report.
TEST_F(QuickSweepSheetTest, BeforeTheFirstReportTheSheetScansOnceAndOffersNothing) {
    ui::QuickSweepSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->minimumWidth(), 780);
    EXPECT_GE(sheet->minimumHeight(), 500);
    EXPECT_EQ(window->sheet(QStringLiteral("QuickSweepSheet"))->windowTitle(), QStringLiteral("Quick AI & Dev Sweep"));
    QLabel* caption = nullptr;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if the sheet did, so a caption that exists
        // but is hidden does not count.
        if (label->text().startsWith(QStringLiteral("Scanning pnpm, uv, Homebrew")) && label->isVisibleTo(sheet)) caption = label;
    }
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(),
              QStringLiteral("Scanning pnpm, uv, Homebrew, Xcode Simulators, DerivedData & workspace build folders..."));
    for (const char* title : {"Select Items to Sweep", "Select Safe Defaults (14d+)", "Clear Selection", "Rescan"}) {
        SCOPED_TRACE(title);
        QPushButton* button = buttonTitled<QPushButton>(sheet, QString::fromUtf8(title));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
    }
    // Closing and reopening while the scan runs starts no second scan.
    buttonTitled<QPushButton>(sheet, QStringLiteral("Close"))->click();
    settle();
    EXPECT_FALSE(model->showQuickSweepSheet());
    EXPECT_TRUE(model->isRunningQuickSweep());
    ASSERT_NE(open(), nullptr);
    // The scan starts on a worker and may not have reached the counter yet, hence the wait for the
    // first one. The pause after it gives a wrongly started second scan time to be counted before
    // the exact check.
    ASSERT_TRUE(waitUntil([&] { return scans() >= 1; }));
    QTest::qWait(50);
    EXPECT_EQ(scans(), 1);
}

// One report with an item for each badge. The expected values further down follow from the flags,
// days and paths set here, so a change to one item usually changes several of them.
TEST_F(QuickSweepSheetTest, AReportShowsItsSectionsBadgesAndActions) {
    const std::string existing = env.home.home() + "/Library/Developer/Xcode/DerivedData";
    // The folder must really exist: a row offers Finder only for a path that is on disk, and
    // "derived" and "sacred" both use this one.
    std::filesystem::create_directories(existing);
    QuickSweepReport report;
    report.items = {
        item("derived", QuickSweepCategory::xcodeBuildCache, existing, 30 * MB, std::nullopt, false, false, true,
             QuickSweepExecutionKind::moveToTrash(existing)),
        item("stale", QuickSweepCategory::workspaceBuildArtifact, "/p/old/node_modules", 20 * MB, 21.9, false, false,
             true, QuickSweepExecutionKind::moveToTrash("/p/old/node_modules")),
        item("active", QuickSweepCategory::workspaceBuildArtifact, "/p/live/node_modules", 20 * MB, 3.2, true, false,
             false, QuickSweepExecutionKind::moveToTrash("/p/live/node_modules")),
        item("undated", QuickSweepCategory::workspaceBuildArtifact, "/p/x/target", 18 * MB, std::nullopt, true, false,
             false, QuickSweepExecutionKind::moveToTrash("/p/x/target")),
        item("sacred", QuickSweepCategory::workspaceBuildArtifact, existing, 17 * MB, std::nullopt, false, true, true,
             QuickSweepExecutionKind::moveToTrash(existing)),
        item("pnpm", QuickSweepCategory::managedPackageStore, "relative/store", 16 * MB, std::nullopt, false, false, false,
             QuickSweepExecutionKind::advisoryOnly("pnpm store prune")),
    };
    report.elapsedSeconds = 1.234;
    // The sum of all six items: 30 + 20 + 20 + 18 + 17 + 16 = 121.
    report.totalDiscoveredBytes = 121 * MB;
    // Derived (30) plus stale (20). The sacred item is flagged as a default too, but its 17 MB are
    // left out because it cannot be selected.
    report.defaultSelectedBytes = 50 * MB;
    ui::QuickSweepSheet* sheet = openWith(report);
    ASSERT_NE(sheet, nullptr);

    // A picture of the sheet over the window, for a look by eye.
    if (!qEnvironmentVariableIsEmpty("ORV_SNAPSHOT_DIR")) {
        ui::WindowSnapshotExporter::exportInteractiveOrAuto(QStringLiteral("quick-sweep-sheet"));
    }
    // The report lists the Xcode item first and the package store last, yet the stores come first
    // here: the order of sections does not follow the order of items.
    EXPECT_EQ(sectionTitles(sheet), (QStringList{QStringLiteral("Package & Tool Stores"), QStringLiteral("Xcode Build & Simulators"),
                                                 QStringLiteral("Project Build & Venv Folders")}));
    // Days are cut, not rounded: 21.9 gives "21d" and 3.2 gives "3d". Without an age the active
    // badge drops the day count, and the protected flag decides the badge of "sacred" even though
    // it is also a default.
    const std::vector<std::pair<const char*, const char*>> badges{
        {"derived", "Recoverable Trash"},       {"stale", "Stale (14d+ \u2022 21d)"}, {"active", "Active (3d \u2022 <14d)"},
        {"undated", "Active (<14d)"},           {"sacred", "Sacred Locked"},            {"pnpm", "Advisory"}};
    for (const auto& [id, text] : badges) EXPECT_EQ(badge(sheet, id), QString::fromUtf8(text)) << id;
    EXPECT_EQ(unresolvedSymbols(sheet), "");

    // Checkboxes: the defaults ticked, the protected and advisory ones locked.
    const auto check = [&](const char* id) { return row(sheet, id)->findChild<QCheckBox*>(); };
    EXPECT_EQ(check("stale")->accessibleName(), QStringLiteral("Select stale"));
    EXPECT_TRUE(check("derived")->isChecked() && check("stale")->isChecked());
    EXPECT_FALSE(check("active")->isChecked());
    // Negating the "or" demands both: the box is unticked despite the item's default flag, and it
    // is disabled.
    EXPECT_FALSE(check("sacred")->isChecked() || check("sacred")->isEnabled());
    EXPECT_FALSE(check("pnpm")->isEnabled());
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("sweepSelected"))->text(),
              QStringLiteral("Sweep Selected (2) \u2014 50 MB"));

    // Actions: no Trash for the Sacred item, Finder only where the path exists.
    const auto buttons = [&](const char* id) {
        QStringList titles;
        for (QPushButton* button : row(sheet, id)->findChildren<QPushButton*>()) titles << button->text();
        return titles;
    };
    EXPECT_EQ(buttons("derived"), (QStringList{QStringLiteral("Trash"), QStringLiteral("Finder")}));
    // There is no Finder button here because /p/old/node_modules is not on disk.
    EXPECT_EQ(buttons("stale"), QStringList{QStringLiteral("Trash")});
    EXPECT_EQ(buttons("sacred"), QStringList{QStringLiteral("Finder")});
    EXPECT_EQ(buttons("pnpm"), QStringList{QStringLiteral("Copy Cmd")});
    EXPECT_NE(row(sheet, "pnpm")->findChild<QLabel*>(QStringLiteral("commandChip")), nullptr);
    EXPECT_EQ(row(sheet, "stale")->findChild<QLabel*>(QStringLiteral("commandChip")), nullptr);
    // The buttons stand in columns, whether or not a row has each of them.
    const auto left = [&](const char* id, const char* title) {
        // Each position is mapped to the sheet, since x() alone is relative to the button's own
        // parent and could not be compared between rows.
        return buttonTitled<QPushButton>(row(sheet, id), QString::fromLatin1(title))->mapTo(sheet, QPoint()).x();
    };
    EXPECT_EQ(left("stale", "Trash"), left("derived", "Trash"));
    // Copy Cmd takes the Trash column, as an advisory row has a command to copy where others have
    // something to trash.
    EXPECT_EQ(left("pnpm", "Copy Cmd"), left("derived", "Trash"));
    EXPECT_EQ(left("sacred", "Finder"), left("derived", "Finder"));

    // Known text goes in first, so the check below cannot pass on what an earlier test left in the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    buttonTitled<QPushButton>(row(sheet, "pnpm"), QStringLiteral("Copy Cmd"))->click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    // Comparing the whole list of formats also rules out rich text or a URL being copied beside
    // the plain command.
    EXPECT_EQ(copied->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(copied->text(), QStringLiteral("pnpm store prune"));
    buttonTitled<QPushButton>(row(sheet, "sacred"), QStringLiteral("Finder"))->click();
    EXPECT_TRUE(waitUntil([&] { return revealed() == std::vector<std::string>{existing}; }));

    // Unticking one leaves the single-item title; an id outside the report counts for nothing.
    check("stale")->click();
    settle();
    EXPECT_EQ(model->selectedQuickSweepIDs(), TextSet{"derived"});
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("sweepSelected"))->text(), QStringLiteral("Sweep Selected Item"));
    // Neither id counts: "gone" is not in the report and "pnpm" is advisory. The button therefore
    // falls back to its empty title, while Clear Selection stays enabled because the stored set
    // itself is not empty.
    model->setSelectedQuickSweepIDs({"gone", "pnpm"});
    settle();
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("sweepSelected"))->text(), QStringLiteral("Select Items to Sweep"));
    EXPECT_TRUE(buttonTitled<QPushButton>(sheet, QStringLiteral("Clear Selection"))->isEnabled());
    buttonTitled<QPushButton>(sheet, QStringLiteral("Select Safe Defaults (14d+)"))->click();
    settle();
    // The defaults replace the former selection instead of adding to it, so "gone" and "pnpm" are
    // no longer in the set, and "sacred" is left out.
    EXPECT_EQ(model->selectedQuickSweepIDs(), (TextSet{"derived", "stale"}));
}

// A finished scan with no items differs from having no report yet: a placeholder appears, and the
// footer still shows its button and a count of zero.
TEST_F(QuickSweepSheetTest, AnEmptyReportShowsTheCleanState) {
    QuickSweepReport empty;
    ui::QuickSweepSheet* sheet = openWith(empty);
    ASSERT_NE(sheet, nullptr);
    auto* placeholder = sheet->findChild<ui::ContentUnavailableView*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisibleTo(sheet));
    EXPECT_EQ(placeholder->title(), QStringLiteral("Workspace & Tool Caches Look Clean"));
    EXPECT_EQ(unresolvedSymbols(sheet), "");
    EXPECT_NE(buttonTitled<QPushButton>(sheet, QStringLiteral("Select Items to Sweep")), nullptr);
    bool selectedZero = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) selectedZero |= label->text() == QStringLiteral("Selected (0)");
    EXPECT_TRUE(selectedZero);
}

// Needs a report on show and a scan in progress at once, so one scan is completed first and a
// second one is then held at the gate.
TEST_F(QuickSweepSheetTest, WhileASweepRunsOnlyCopyFinderAndCloseStayEnabled) {
    const std::string existing = env.home.home() + "/store";
    std::filesystem::create_directories(existing);
    QuickSweepReport report;
    report.items = {item("stale", QuickSweepCategory::workspaceBuildArtifact, existing, 20 * MB, 30.0, false, false, true,
                         QuickSweepExecutionKind::moveToTrash(existing)),
                    item("docker", QuickSweepCategory::managedPackageStore, "docker", 40 * MB, std::nullopt, false, false,
                         false,
                         QuickSweepExecutionKind::advisoryOnly("docker system df (run 'docker image prune' in Terminal)"))};
    ui::QuickSweepSheet* sheet = openWith(report);
    ASSERT_NE(sheet, nullptr);
    // Must come before the Rescan click; with the gate still open the second scan would finish at
    // once and the controls would be enabled again.
    closeGate();
    buttonTitled<QPushButton>(sheet, QStringLiteral("Rescan"))->click();
    settle();
    ASSERT_TRUE(model->isRunningQuickSweep());
    // The old report stays; what acts on it waits, what only reads it does not.
    EXPECT_EQ(row(sheet, "stale")->findChild<QCheckBox*>()->isChecked(), true);
    EXPECT_FALSE(row(sheet, "stale")->findChild<QCheckBox*>()->isEnabled());
    EXPECT_TRUE(sheet->findChild<QProgressBar*>(QStringLiteral("footerSpinner"))->isVisibleTo(sheet));
    // The last title is the single-item form, as "stale" is the one selected item. Only its row
    // has a Trash button, since the docker item is advisory.
    for (const char* title : {"Rescan", "Trash", "Select Safe Defaults (14d+)", "Clear Selection", "Sweep Selected Item"}) {
        QPushButton* button = buttonTitled<QPushButton>(sheet, QString::fromUtf8(title));
        ASSERT_NE(button, nullptr) << title;
        EXPECT_FALSE(button->isEnabled()) << title;
    }
    for (const char* title : {"Copy Cmd", "Finder", "Close"}) {
        QPushButton* button = buttonTitled<QPushButton>(sheet, QString::fromUtf8(title));
        ASSERT_NE(button, nullptr) << title;
        EXPECT_TRUE(button->isEnabled()) << title;
    }
    buttonTitled<QPushButton>(sheet, QStringLiteral("Copy Cmd"))->click();
    // The advisory text is copied whole, including the remark in brackets, not just the command at
    // its start.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("docker system df (run 'docker image prune' in Terminal)"));
    // Executing now changes nothing, not even the banner.
    model->executeSelectedQuickSweep();
    settle();
    EXPECT_FALSE(model->alertBannerMessage());
}
