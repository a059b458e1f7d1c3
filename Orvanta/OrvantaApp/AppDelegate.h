#pragma once
// The application's one long-lived object. It owns the preferences store, the
// storage-watch evaluator over that store, the workspace model, the tray item
// with its popover, the main window, the Settings window and the menus, and
// it decides how the application presents itself:
//
// - Activation policy. Linux has no Dock, so the policy is the delegate's own
//   state: regular lets the main window show and appear in the task bar,
//   accessory keeps every main window hidden with the tray item only.
// - The main window is hidden, never closed, while the application runs, so
//   the window and its state live as long as the process.
// - Quiet launch at login ("--launched-at-login"): windows stay hidden, the
//   application runs as an accessory and the tray item is forced on, until
//   the user asks for the main window.
//
// Everything runs on the GUI thread.
#include <QMainWindow>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidgetList>

#include <functional>
#include <memory>

#include "Monitoring/LaunchAtLogin.h"
#include "Monitoring/StorageWatchAlertEvaluator.h"
#include "Monitoring/UserNotificationDelivering.h"
#include "Shell/PreferencesStore.h"
#include "Shell/WorkspaceServices.h"

class QFrame;
class QSystemTrayIcon;

namespace orvanta {
class WorkspaceViewModel;
namespace ui {
class AppMenus;
class MainWorkspaceView;
} // namespace ui

class AppDelegate final : public QObject {
    Q_OBJECT
public:
    enum class ActivationPolicy { regular, accessory };
    Q_ENUM(ActivationPolicy)
    Q_PROPERTY(ActivationPolicy activationPolicy READ activationPolicy NOTIFY activationPolicyChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusTitleChanged)

    /// The heaps the application's threads share (`duvi::limitHeapCount`,
    /// called by `main` before anything else).
    static constexpr int heapCount = 8;

    struct Options {
        /// The process arguments (the first is the program).
        QStringList arguments;
        /// Empty: the standard store (PlatformPaths::userDefaultsPath()), or `services.preferences` when set.
        std::shared_ptr<PreferencesStore> preferences;
        /// Empty: the XDG autostart entry.
        std::shared_ptr<duvi::LaunchAtLoginManaging> launchAtLoginManager;
        /// Empty: the freedesktop notification service.
        std::shared_ptr<duvi::UserNotificationDelivering> notificationDeliverer;
        WorkspaceServices services;
        /// The application's top-level windows in order; empty: QApplication::topLevelWidgets().
        std::function<QWidgetList()> windowList;
    };

    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    static constexpr const char* storageWatchKeyPrefix = "kestrune.duvi.watch.";
    static constexpr const char* statusItemName = "Kestrune Dova";
    static constexpr const char* statusItemSymbol = "internaldrive.fill";

    // MARK: Owned objects

    WorkspaceViewModel& vm() const { return *vm_; }
    PreferencesStore& preferences() const { return *preferences_; }
    duvi::StorageWatchAlertEvaluator& storageWatchEvaluator() const { return *evaluator_; }
    ui::MainWorkspaceView* mainWorkspaceView() const { return mainView_.get(); }
    QMainWindow* settingsWindow() const { return settingsWindow_.get(); }
    ui::AppMenus& menus() const { return *menus_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QFrame* statusPopover() const { return statusPopover_.get(); }

    // MARK: Launch and termination

    /// First login-launch detection.
    void applicationWillFinishLaunching();
    /// Second detection, application icon, tray item, then the policy: a quiet
    /// run hides its windows; a normal one shows and activates the main window.
    void applicationDidFinishLaunching();
    /// A later start of the application asked for the main window.
    bool applicationShouldHandleReopen();
    void applicationWillTerminate();
    /// Marks the application terminating and leaves the event loop.
    Q_SLOT void quit();
    /// The main window asks to close: hides it instead, unless terminating.
    bool windowShouldClose(QWidget* window);

    // MARK: Tray item

    /// Creates the tray item, its popover and both observations on the first
    /// call; every later call only re-syncs.
    void configureStatusBar();
    void syncStatusBarState();
    void toggleStatusPopover();
    /// The popover's open-main-window action: closes the popover, then shows the main window.
    Q_SLOT void openMainWindowFromPopover();
    /// The free-space title the tray item would show ("" for the icon alone).
    QString statusTitle() const { return statusTitle_; }
    /// How many observations the tray item has installed (each made once).
    int statusObservationCount() const { return statusObservationCount_; }

    // MARK: Windows

    void showMainWindow();
    bool suppressInitialWindowsIfNeeded();
    void attachMainWindowDelegateIfNeeded();
    void showSettingsWindow();
    /// The identifier (object name), trimmed title and class name test.
    static bool isSettingsOrPreferencesWindow(const QString& identifier, const QString& title, const QString& className);
    static bool isSettingsOrPreferencesWindow(const QWidget* window);
    /// A top-level QMainWindow that is no dialog, popup or tool window and not the Settings window.
    static bool isEligibleMainWindow(const QWidget* window);
    QMainWindow* mainWindow() const { return mainWindow_; }

    // MARK: State

    ActivationPolicy activationPolicy() const { return policy_; }
    bool isTerminating() const { return isTerminating_; }
    bool launchedQuietlyAtLogin() const { return launchedQuietlyAtLogin_; }
    bool suppressInitialWindowOnLoginBoot() const { return suppressInitialWindowOnLoginBoot_; }
    bool hasLoginWindowObservation() const { return static_cast<bool>(loginWindowSuppressObserver_); }
    /// The icon file the launch chose ("" when the default icon stays).
    const QString& applicationIconPath() const { return applicationIconPath_; }

signals:
    void activationPolicyChanged();
    void statusTitleChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActivationPolicy(ActivationPolicy policy);
    void activate(QWidget* window);
    void adoptWindow(QMainWindow* window);
    QWidgetList windows() const;
    QMainWindow* firstEligibleMainWindow() const;
    void loadApplicationIcon();
    void removeLoginObservation();
    void onWindowBecameKey(QWindow* window);
    void exportVisualSnapshot(const QString& label);
    /// The window the file choosers are shown over: the adopted main window, else the main view.
    QWidget* dialogParent() const;

    Options options_;
    std::shared_ptr<PreferencesStore> preferences_;
    std::shared_ptr<duvi::StorageWatchAlertEvaluator> evaluator_;
    std::unique_ptr<WorkspaceViewModel> vm_;
    std::unique_ptr<ui::AppMenus> menus_;
    std::unique_ptr<ui::MainWorkspaceView> mainView_;
    std::unique_ptr<QMainWindow> settingsWindow_;

    QSystemTrayIcon* statusItem_ = nullptr;
    std::unique_ptr<QFrame> statusPopover_;
    QMetaObject::Connection defaultsObserver_;
    QMetaObject::Connection menuBarStatusObserver_;
    QMetaObject::Connection loginWindowSuppressObserver_;
    QPointer<QMainWindow> mainWindow_;
    bool isTerminating_ = false;
    bool launchedQuietlyAtLogin_ = false;
    bool suppressInitialWindowOnLoginBoot_ = false;

    ActivationPolicy policy_ = ActivationPolicy::regular;
    QString statusTitle_;
    QString applicationIconPath_;
    int statusObservationCount_ = 0;
};

} // namespace orvanta
