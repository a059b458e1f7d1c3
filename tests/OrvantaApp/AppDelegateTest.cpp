// The delegate's window policy: quiet launch at login, hide-instead-of-close,
// reopen, the Settings window test and the activation policy.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include "AppTestSupport.h"
#include "History/Window/SettingsView.h"
#include "Shell/Window/StandardViews.h"
#include "WindowActivation.h"

namespace orvanta::test {
namespace {

using Policy = AppDelegate::ActivationPolicy;

// A launch with --launched-at-login while the tray preference is stored as false. The main window
// stays hidden and the tray item is turned on against the stored value, since with neither on
// screen the program would have no visible surface. The test then covers the two later events that
// matter: a window shown by other means, which is hidden again, and a reopen, which ends quiet
// mode.
TEST_F(DelegateTest, QuietLaunchKeepsWindowsHiddenForcesTheTrayItemOnAndStoresIt) {
    storePreference("showMenuBarExtra", false);
    launch({QStringLiteral("--launched-at-login")});

    EXPECT_TRUE(delegate->launchedQuietlyAtLogin());
    EXPECT_TRUE(delegate->suppressInitialWindowOnLoginBoot());
    EXPECT_EQ(delegate->activationPolicy(), Policy::accessory);
    EXPECT_FALSE(mainView()->isVisible());
    // The main window is found even while it is hidden, so visibility is no condition of the
    // lookup.
    EXPECT_EQ(delegate->mainWindow(), mainView());
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_TRUE(delegate->statusItem()->isVisible());
    EXPECT_TRUE(vm().showMenuBarExtra());
    // storedFlag() opens the preferences file anew, so this shows that the value reached the disk
    // and not just the model. A missing key would give an empty optional and fail too.
    EXPECT_EQ(storedFlag("showMenuBarExtra"), true);
    // No window was shown, so the observation of windows becoming active stays.
    EXPECT_TRUE(delegate->hasLoginWindowObservation());

    // The window shown by some other path during quiet mode is hidden again.
    mainView()->show();
    // Gives the delegate three rounds of the event loop to react to the show before visibility is
    // read.
    settle();
    EXPECT_FALSE(mainView()->isVisible());
    EXPECT_EQ(delegate->activationPolicy(), Policy::accessory);

    // The user asks for the main window: quiet mode ends for good.
    delegate->applicationShouldHandleReopen();
    settle();
    EXPECT_FALSE(delegate->suppressInitialWindowOnLoginBoot());
    EXPECT_FALSE(delegate->hasLoginWindowObservation());
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    EXPECT_TRUE(mainView()->isVisible());
    // With quiet mode over there is nothing left to suppress, so the call reports false. The hide
    // and show that follow prove that a later show is no longer undone.
    EXPECT_FALSE(delegate->suppressInitialWindowsIfNeeded());
    mainView()->hide();
    mainView()->show();
    settle();
    EXPECT_TRUE(mainView()->isVisible());
    // This flag records how the program was started and outlives quiet mode, while
    // suppressInitialWindowOnLoginBoot() holds the current state and turned false at the reopen.
    EXPECT_TRUE(delegate->launchedQuietlyAtLogin());
}

// The counterpart of the quiet launch: the same stored preference, but no login argument. Here the
// stored false is respected and the tray item stays hidden.
TEST_F(DelegateTest, NormalLaunchShowsTheMainWindowAsARegularApplication) {
    storePreference("showMenuBarExtra", false);
    launch();
    EXPECT_FALSE(delegate->launchedQuietlyAtLogin());
    EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainView()));
    EXPECT_EQ(delegate->mainWindow(), mainView());
    EXPECT_FALSE(vm().showMenuBarExtra());
    EXPECT_FALSE(delegate->statusItem()->isVisible());
}

// Closing the main window must hide it without destroying it, so that reopening finds the same
// object with its section unchanged. Both settings of the hide-Dock preference run in one body,
// each with a delegate of its own over the shared temporary home.
TEST_F(DelegateTest, ClosingHidesTheMainWindowAndReopenBringsTheSameWindowBackWithItsState) {
    struct Case {
        bool hideDock;
        Policy policyAfterClose;
    };
    // With hide-Dock off, closing leaves the policy regular and the tray item hidden. With it on,
    // closing switches to accessory and shows the tray item.
    for (const Case& c : {Case{false, Policy::regular}, Case{true, Policy::accessory}}) {
        SCOPED_TRACE(c.hideDock ? "hide-Dock on" : "hide-Dock off");
        // Both preferences are written again in each turn and before launch(), because the home is
        // shared between the turns and the delegate reads the file when it starts.
        storePreference("showMenuBarExtra", false);
        storePreference("hideDockIconWhenWindowClosed", c.hideDock);
        launch();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainView()));
        // A QPointer turns null when its object is destroyed, so the check after the close can
        // detect a deleted window without touching freed memory.
        QPointer<ui::MainWorkspaceView> window = mainView();
        vm().setActiveSection(WorkspaceSection::dualPane);

        // close() returns false when the window ignores the close event; the window is hidden all
        // the same.
        EXPECT_FALSE(window->close());
        settle();
        ASSERT_FALSE(window.isNull());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(delegate->activationPolicy(), c.policyAfterClose);
        // Hide-Dock on: the tray item takes over from the hidden window.
        EXPECT_EQ(delegate->statusItem()->isVisible(), c.hideDock);
        EXPECT_EQ(vm().showMenuBarExtra(), c.hideDock);

        EXPECT_TRUE(delegate->applicationShouldHandleReopen());
        settle();
        EXPECT_EQ(delegate->mainWorkspaceView(), window.data());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(vm().activeSection(), WorkspaceSection::dualPane);
        EXPECT_EQ(delegate->activationPolicy(), Policy::regular);
        // Without this reset, launch() would construct the next delegate while the old one still
        // exists, because assigning to the unique_ptr destroys the old object only after the new
        // one is built.
        delegate.reset();
    }
}

// Once applicationWillTerminate() has run, the same close() that is otherwise refused must be
// accepted; a main window that kept refusing would stand in the way of quitting.
TEST_F(DelegateTest, OnceTerminatingTheMainWindowCloses) {
    launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainView()));
    EXPECT_FALSE(delegate->isTerminating());
    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->isTerminating());
    EXPECT_TRUE(mainView()->close());
    EXPECT_FALSE(mainView()->isVisible());
}

// Two launches over the same bundle folder, first with a real icon file and then with unreadable
// content at the same path. An empty icon path stands for the default icon.
TEST_F(DelegateTest, ApplicationIconComesFromTheBundleAndABrokenFileKeepsTheDefault) {
    const std::string bundle = env.home.home() + "/Kestrune Dova.app";
    const QString resources = QString::fromStdString(bundle) + QStringLiteral("/Contents/Resources");
    ASSERT_TRUE(QDir().mkpath(resources));
    // The path is captured by value because mainBundle is a fixture member and outlives this local
    // string. It must be set before launch(), which copies it into the services.
    mainBundle = [bundle] { return duvi::AppBundleRuntime::Bundle{bundle, "com.kestrune.duvi", std::nullopt, std::nullopt}; };
    const QString shipped =
        QStringLiteral(DUVI_FIXTURES_DIR "/../../Orvanta/OrvantaApp/Resources/AppIcon.icns");
    ASSERT_TRUE(QFile::copy(shipped, resources + QStringLiteral("/AppIcon.icns")));
    launch();
    EXPECT_EQ(delegate->applicationIconPath(), resources + QStringLiteral("/AppIcon.icns"));
    delegate.reset();

    // The file is overwritten rather than removed, so the path still exists and only decoding can
    // fail. That separates "found" from "usable".
    QFile broken(resources + QStringLiteral("/AppIcon.icns"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not an icon");
    // Closing flushes the buffered text to disk before the second delegate looks at the file.
    broken.close();
    launch();
    EXPECT_EQ(delegate->applicationIconPath(), QString());
}

// The function is static and works on three strings, so no delegate or window is needed.
TEST(SettingsWindowTest, RecognisesTheSettingsWindowByIdentifierTitleOrClassName) {
    struct Case {
        const char* identifier;
        const char* title;
        const char* className;
        bool expected;
    };
    // The title must match as a whole and in case, apart from surrounding white space:
    // "Settings\n" passes, "Settings for Foo" and "settings" do not. The identifier is looser,
    // matching inside "main.Preferences.pane" and in capitals. A telling class name is enough by
    // itself, as FooSettingsWindow shows with a title that fails alone.
    const Case cases[] = {
        {"", "  Settings  ", "QMainWindow", true},
        {"", "Settings\n", "QMainWindow", true},
        {"", "Preferences", "QMainWindow", true},
        {"", "Settings for Foo", "QMainWindow", false},
        {"", "settings", "QMainWindow", false},
        {"main.Preferences.pane", "Kestrune Dova", "QMainWindow", true},
        {"SETTINGS", "", "QMainWindow", true},
        {"", "Settings for Foo", "FooSettingsWindow", true},
        {"", "Kestrune Dova", "orvanta::ui::MainWorkspaceView", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppDelegate::isSettingsOrPreferencesWindow(QString::fromUtf8(c.identifier), QString::fromUtf8(c.title),
                                                             QString::fromUtf8(c.className)),
                  c.expected)
            << c.identifier << " | " << c.title << " | " << c.className;
    }
}

// Being a QMainWindow is not enough: the Tool and Dialog window types are refused, and so is the
// Settings window. A plain window unknown to the delegate is accepted, so eligibility does not
// depend on being the delegate's own view.
TEST_F(DelegateTest, OnlyPlainMainWindowsAreEligible) {
    launch();
    QMainWindow tool(nullptr, Qt::Tool);
    QMainWindow dialogLike(nullptr, Qt::Dialog);
    QDialog dialog;
    QMainWindow other;
    EXPECT_TRUE(AppDelegate::isEligibleMainWindow(mainView()));
    EXPECT_FALSE(AppDelegate::isEligibleMainWindow(delegate->settingsWindow()));
    EXPECT_FALSE(AppDelegate::isEligibleMainWindow(&tool));
    EXPECT_FALSE(AppDelegate::isEligibleMainWindow(&dialogLike));
    EXPECT_FALSE(AppDelegate::isEligibleMainWindow(&dialog));
    EXPECT_TRUE(AppDelegate::isEligibleMainWindow(&other));
    EXPECT_EQ(delegate->settingsWindow()->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(delegate->settingsWindow()->objectName(), QStringLiteral("settings"));
}

TEST_F(DelegateTest, SettingsOpensTheTabbedFormInAWindowOfOneSize) {
    ui::registerStandardViews();
    launch();
    QAction* settings = nullptr;
    // The item is found by its plain title because the raw text of an action can also carry the
    // mnemonic marker. It is then triggered as a user would, not by calling showSettingsWindow().
    for (QAction* action : delegate->menus().applicationMenu()->actions()) {
        if (ui::AppMenus::plainTitle(action) == QStringLiteral("Settings…")) settings = action;
    }
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    QMainWindow* window = delegate->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(560, 420));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    auto* view = qobject_cast<ui::SettingsView*>(window->centralWidget());
    ASSERT_NE(view, nullptr);
    QStringList titles;
    for (int i = 0; i < view->tabs()->count(); ++i) titles << view->tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Treemap", "Leak Monitor", "Safety", "Updates"}));
    EXPECT_EQ(view->tabs()->currentIndex(), 0);
}

// Quiet mode has to tell the Settings window from a main window. Settings becoming active changes
// nothing, while another main window is hidden and uses up the observation.
TEST_F(DelegateTest, InQuietModeTheSettingsWindowBecomingActiveHidesNothing) {
    launch({QStringLiteral("--launched-at-login")});
    ASSERT_TRUE(delegate->hasLoginWindowObservation());
    delegate->showSettingsWindow();
    ASSERT_TRUE(activateAndWait(delegate->settingsWindow()));
    settle();
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    EXPECT_TRUE(delegate->hasLoginWindowObservation());
    EXPECT_TRUE(delegate->suppressInitialWindowOnLoginBoot());
    EXPECT_FALSE(mainView()->isVisible());

    // Another main window becoming active is hidden, and the observation ends.
    auto other = std::make_unique<QMainWindow>();
    other->setWindowTitle(QStringLiteral("Other"));
    // The window list given to the delegate in launch() holds just the main view, the Settings
    // window and the members of extraWindows. Without this entry the delegate would not find the
    // new window there.
    extraWindows << other.get();
    other->show();
    other->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !delegate->hasLoginWindowObservation(); }));
    EXPECT_FALSE(other->isVisible());
    EXPECT_FALSE(mainView()->isVisible());
    EXPECT_EQ(delegate->activationPolicy(), Policy::accessory);
    // The list holds bare pointers, and `other` is destroyed when the body ends, before TearDown()
    // drops the delegate that uses the list.
    extraWindows.clear();
}

} // namespace
} // namespace orvanta::test
