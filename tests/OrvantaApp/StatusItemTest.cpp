// The tray item: its free-space title, its visibility, its popover and the
// one-time set-up of its observations.
#include <QFrame>
#include <QAbstractButton>
#include <QCursor>
#include <QScreen>
#include <QSystemTrayIcon>

#include <functional>

#include "AppTestSupport.h"
#include "Platform/PlatformPaths.h"
#include "Shell/Window/StandardViews.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::test {
namespace {

// All rows run on the same delegate, so each one also tests the change from the state the row
// before it left behind.
TEST_F(DelegateTest, TrayTitleFollowsTheRootVolumeAndTheLabelMode) {
    launch();
    struct Case {
        const char* name;
        duvi::MenuBarLabelMode mode;
        std::vector<duvi::VolumeInfo> volumes;
        const char* title;
    };
    // Figures are cut, not rounded: 9,999,999,999 bytes show as 9.9 and 24,999,999,999 as 24, with
    // a decimal only in the results below ten. Exactly 25,000,000,000 does not yet count as low.
    // In the first row the flagged root volume wins although it comes second.
    const Case cases[] = {
        {"always, root volume", duvi::MenuBarLabelMode::always,
         {volume("/data", "Data", 500'000'000'000), volume("/", "System", 9'999'999'999, true)}, " 9.9 GB"},
        {"when low, at the threshold", duvi::MenuBarLabelMode::whenLow, {volume("/", "System", 25'000'000'000, true)}, ""},
        {"when low, below it", duvi::MenuBarLabelMode::whenLow, {volume("/", "System", 24'999'999'999, true)}, " 24 GB"},
        {"no root flag: the first volume", duvi::MenuBarLabelMode::always,
         {volume("/a", "A", 5'000'000'000), volume("/b", "B", 100'000'000'000)}, " 5.0 GB"},
        {"no volumes", duvi::MenuBarLabelMode::always, {}, ""},
        {"icon only", duvi::MenuBarLabelMode::iconOnly, {volume("/", "System", 9'999'999'999, true)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm().setMenuBarLabelMode(c.mode);
        vm().setVolumes(c.volumes);
        // Nothing asks for a refresh in between: setting the mode or the volumes must itself bring
        // the title up to date.
        EXPECT_EQ(delegate->statusTitle(), QString::fromUtf8(c.title));
        // With an empty title the tool tip is the bare application name, without a trailing space.
        EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Kestrune Dova") + QString::fromUtf8(c.title));
    }
}

TEST_F(DelegateTest, TrayItemHidesWithBothPreferencesOffAndClosesItsPopover) {
    launch();
    QSystemTrayIcon* item = delegate->statusItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());

    // The popover is opened first so that hiding the item has something to close.
    delegate->toggleStatusPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->statusPopover()));
    // Qt closes a window of the popup type by itself when the user clicks outside it.
    EXPECT_TRUE(delegate->statusPopover()->windowFlags().testFlag(Qt::Popup));

    vm().setShowMenuBarExtra(false);
    // Neither check waits, so the item and its popover must be gone by the time the setter
    // returns.
    EXPECT_FALSE(item->isVisible());
    EXPECT_FALSE(delegate->statusPopover()->isVisible());

    // Hide-Dock on: the item is back, and the model turns the preference on too.
    vm().setHideDockIconWhenWindowClosed(true);
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(vm().showMenuBarExtra());

    // A second toggle closes an open popover.
    delegate->toggleStatusPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->statusPopover()));
    delegate->toggleStatusPopover();
    EXPECT_FALSE(delegate->statusPopover()->isVisible());
}

TEST_F(DelegateTest, ConfiguringTheTrayAgainMakesNoSecondItemOrObservation) {
    launch();
    QSystemTrayIcon* first = delegate->statusItem();
    ASSERT_NE(first, nullptr);
    // Taken as the baseline: the count must still be 2 after the repeated set-up below.
    EXPECT_EQ(delegate->statusObservationCount(), 2);
    // Every display of the main window configures the tray again.
    mainView()->hide();
    mainView()->show();
    settle();
    delegate->configureStatusBar();
    // The same pointer shows that the item was not replaced, and the search among the delegate's
    // children shows that no further one was added beside it.
    EXPECT_EQ(delegate->statusItem(), first);
    EXPECT_EQ(delegate->findChildren<QSystemTrayIcon*>().size(), 1);
    EXPECT_EQ(delegate->statusObservationCount(), 2);

    // The one pair of observations still re-syncs on every change.
    vm().setVolumes({volume("/", "System", 9'999'999'999, true)});
    // Only the mode changes from here on. The title goes empty and then returns from the volumes
    // set before, which needs a working observation for each change.
    vm().setMenuBarLabelMode(duvi::MenuBarLabelMode::iconOnly);
    EXPECT_EQ(delegate->statusTitle(), QString());
    vm().setMenuBarLabelMode(duvi::MenuBarLabelMode::always);
    EXPECT_EQ(delegate->statusTitle(), QStringLiteral(" 9.9 GB"));
}

TEST_F(DelegateTest, PopoverOpeningTheMainWindowEndsQuietMode) {
    // The argument starts the application in quiet mode. Opening the window from the popover has
    // to undo all of it: the popover closes, the policy becomes regular, the window shows and the
    // start-up suppression is lifted.
    launch({QStringLiteral("--launched-at-login")});
    delegate->toggleStatusPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->statusPopover()));
    delegate->openMainWindowFromPopover();
    settle();
    EXPECT_FALSE(delegate->statusPopover()->isVisible());
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
    EXPECT_TRUE(mainView()->isVisible());
    EXPECT_FALSE(delegate->suppressInitialWindowOnLoginBoot());
}

TEST_F(DelegateTest, PopoverIsTheMonitorAndItsButtonsCloseItOrQuit) {
    ui::registerStandardViews();
    launch();
    mainView()->hide();
    // Without a tray host the popup opens below the pointer, centred on it,
    // at its own size from the first opening on.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The popup is 320 wide and centred, so its left edge falls 160 left of the pointer. With the
    // pointer 200 from the screen's edge that leaves 40, and no shift is needed to keep it on
    // screen.
    const QPoint pointer = area.topLeft() + QPoint(200, 40);
    QCursor::setPos(pointer);
    // The window system may move the pointer with a delay, and the popup is placed from its
    // current position.
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == pointer; }));
    delegate->toggleStatusPopover();
    QFrame* popover = delegate->statusPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_EQ(popover->width(), 320);
    EXPECT_EQ(popover->pos(), pointer - QPoint(160, 0));
    // Button texts are compared in the form menuTitle() gives them, because Qt reads a plain "&"
    // in a button text as a shortcut mark. A title without a button yields null, which callers can
    // test before they click.
    const auto title = [&](const QString& text) {
        for (QAbstractButton* button : popover->findChildren<QAbstractButton*>()) {
            if (button->text() == ui::menuTitle(text)) return button;
        }
        return static_cast<QAbstractButton*>(nullptr);
    };

    // The popup follows the monitor's height as its blocks come and go.
    vm().setVolumes({volume("/", "System", 9'999'999'999, true)});
    ASSERT_TRUE(waitUntil([&] { return popover->findChild<QWidget*>("volumeBlock")->isVisible(); }));
    // Measured while the volume block is visible, so that removing the volumes must make the popup
    // lower than this while its width stays at 320.
    const int withVolume = popover->height();
    vm().setVolumes({});
    ASSERT_TRUE(waitUntil([&] { return popover->height() < withVolume; }));
    EXPECT_EQ(popover->width(), 320);

    ASSERT_NE(title("AI & Hygiene"), nullptr);
    title("AI & Hygiene")->click();
    settle();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_TRUE(mainView()->isVisible());
    EXPECT_EQ(vm().activeSection(), WorkspaceSection::leaks);

    delegate->toggleStatusPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    // Checked before the click, so that the change to terminating can only come from "Quit".
    EXPECT_FALSE(delegate->isTerminating());
    title("Quit")->click();
    EXPECT_TRUE(delegate->isTerminating());
}

// Every button of the popup the delegate installs, clicked as a user would:
// those into the main window close the popup and open the window on their
// place; the refresh symbol and the Trash figure act within the popup.
TEST_F(DelegateTest, PopoverButtonsIntoTheWindowCloseItAndTheOthersLeaveTheWindowHidden) {
    ui::registerStandardViews();
    launch();
    // The frame is fetched once, before its first opening, and is used for every case: opening and
    // closing must not replace it.
    QFrame* popover = delegate->statusPopover();
    // A sweep scan already runs: the sweep button shows its sheet and starts no second one.
    vm().setIsRunningQuickSweep(true);
    // Read after the flag is set, so the sweep case can show that its click left the count
    // unchanged.
    const auto sweeps = vm().quickSweepScanGeneration();

    // State read just before each click. The cases share one model and add to its counters, so
    // checks compare with these values rather than with fixed numbers.
    struct Before {
        WorkspaceSection section;
        std::uint64_t cloudScans;
        std::size_t scans;
    } before{};
    // The checks capture by reference and therefore see the values of "before" that belong to the
    // case being run. The two cases with an empty check rest on the visibility tests in the loop
    // alone.
    const struct {
        const char* button; // its title, object name or accessible name
        bool opensWindow;
        std::function<void()> check;
    } cases[] = {
        {"Open Window", true,
         [&] {
             // This button only opens the window: section, cloud scans, sweep sheet and scanner
             // calls must all stay as they were.
             EXPECT_EQ(vm().activeSection(), before.section);
             EXPECT_EQ(vm().cloudStorageScanGeneration(), before.cloudScans);
             EXPECT_FALSE(vm().showQuickSweepSheet());
             EXPECT_EQ(scanner.calls().size(), before.scans);
         }},
        {"AI & Hygiene", true,
         [&] {
             EXPECT_EQ(vm().activeSection(), WorkspaceSection::leaks);
             EXPECT_EQ(vm().selectedLeakTab(), LeakTab::hygieneAndCold);
         }},
        {"Cloud Storage", true,
         [&] {
             EXPECT_EQ(vm().activeSection(), WorkspaceSection::leaks);
             EXPECT_EQ(vm().selectedLeakTab(), LeakTab::cloudStorage);
             EXPECT_EQ(vm().cloudStorageScanGeneration(), before.cloudScans + 1);
         }},
        {"Quick AI & Dev Sweep", true,
         [&] {
             EXPECT_TRUE(vm().showQuickSweepSheet());
             EXPECT_NE(mainView()->sheet(QStringLiteral("QuickSweepSheet")), nullptr);
             EXPECT_EQ(vm().quickSweepScanGeneration(), sweeps);
             // The sheet is taken down again so that it does not stay up during the cases that
             // follow.
             vm().setShowQuickSweepSheet(false);
         }},
        {"trashFigure", false, [] {}},
        {"Refresh Volumes", false, [] {}},
        {"Scan Home", true,
         [&] {
             // The scan may start some time after the click, so its call is awaited before its
             // path is read.
             ASSERT_TRUE(waitUntil([&] { return scanner.calls().size() > before.scans; }));
             EXPECT_EQ(scanner.calls().back().rootPath, duvi::PlatformPaths::homeDirectory());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Hidden before every click, so that a visible window afterwards is the work of the
        // button.
        mainView()->hide();
        settle();
        before = {vm().activeSection(), vm().cloudStorageScanGeneration(), scanner.calls().size()};
        delegate->toggleStatusPopover();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
        const QString key = QString::fromLatin1(c.button);
        QAbstractButton* button = nullptr;
        for (QAbstractButton* candidate : popover->findChildren<QAbstractButton*>()) {
            // A button counts as found by its title, object name or accessible name, since the
            // symbol buttons need not carry a text. The loop does not stop at a match, so the last
            // one would win.
            if (candidate->text() == ui::menuTitle(key) || candidate->objectName() == key || candidate->accessibleName() == key)
                button = candidate;
        }
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        // The two results are opposites: a button that opens the window closes the popup, and one
        // that does not leaves the popup up and the window hidden.
        EXPECT_EQ(popover->isVisible(), !c.opensWindow);
        EXPECT_EQ(mainView()->isVisible(), c.opensWindow);
        c.check();
        // An open popup must be closed here, because the toggle of the next case would otherwise
        // close it instead of opening it.
        if (popover->isVisible()) delegate->toggleStatusPopover();
    }
}

TEST_F(DelegateTest, TrayReturnsToTheRegularPolicyOnceHideDockIsOffOutsideQuietMode) {
    // Stored before launch() so that the application starts with the preference already on.
    storePreference("hideDockIconWhenWindowClosed", true);
    launch();
    mainView()->close();
    settle();
    ASSERT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);
    vm().setHideDockIconWhenWindowClosed(false);
    // The policy has to change within the setter, without a wait and although the main window is
    // still closed.
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
}

} // namespace
} // namespace orvanta::test
