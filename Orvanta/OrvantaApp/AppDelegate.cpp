#include "OrvantaApp/AppDelegate.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Monitoring/AppBundleRuntime.h"
#include "History/Window/SettingsView.h"
#include "Monitoring/MenuBarStorageFormatter.h"
#include "OrvantaApp/AppMenus.h"
#include "OrvantaApp/BundledUserNotificationDeliverer.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/ViewFactory.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/MainWindowRule.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowSnapshotExporter.h"

namespace orvanta {

namespace {

/// Marks a window whose close requests the delegate answers.
constexpr const char* windowDelegateProperty = "orvantaWindowDelegate";

/// Text fields here bind Ctrl+E to the end of the line, which would take the
/// window picture command away whenever a field has the focus (the search
/// field, a sheet's rule fields). Left unaccepted, the key goes to the command.
class CommandShortcutKeeper final : public QObject {
public:
    CommandShortcutKeeper(QAction* command, QObject* parent) : QObject(parent), command_(command) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride || !command_ || !command_->isEnabled()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return QKeySequence(key->keyCombination()) == command_->shortcut() && watched->isWidgetType();
    }

private:
    QPointer<QAction> command_;
};

std::vector<std::string> toStdStrings(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list) out.push_back(item.toStdString());
    return out;
}

/// The non-native chooser of files and folders, several at once: its
/// accept button takes whatever is selected, a folder as well as a file.
class ItemsDialog final : public QFileDialog {
public:
    ItemsDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, false);
        for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    void accept() override {
        const QStringList chosen = selectedFiles();
        const bool allExist = !chosen.isEmpty() && std::all_of(chosen.begin(), chosen.end(), [](const QString& path) {
            return QFileInfo::exists(path);
        });
        if (allExist) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

/// The files the user chose in `dialog`, run modally; nothing when cancelled.
std::optional<QStringList> runChooser(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles();
}

QIcon trayIcon() {
    // The tray icon's window is filled with the palette's window colour, so
    // the symbol takes the matching text colour.
    const QColor tint = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        icon.addPixmap(ui::symbolPixmap(QString::fromLatin1(AppDelegate::statusItemSymbol), tint, size, 1.0));
    }
    return icon;
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // One store for the model's preferences and the evaluator's cooldowns.
    preferences_ = options_.preferences ? options_.preferences : options_.services.preferences;
    if (!preferences_) preferences_ = PreferencesStore::openStandard();
    WorkspaceServices services = options_.services;
    services.preferences = preferences_;
    evaluator_ = std::make_shared<duvi::StorageWatchAlertEvaluator>(*preferences_, storageWatchKeyPrefix);

    auto launchAtLogin = options_.launchAtLoginManager;
    if (!launchAtLogin) launchAtLogin = std::make_shared<duvi::SystemLaunchAtLoginManager>();
    auto deliverer = options_.notificationDeliverer;
    if (!deliverer) deliverer = std::make_shared<BundledUserNotificationDeliverer>();

    // The folder chooser belongs to the main window it is shown over.
    if (!services.chooseFolder) {
        services.chooseFolder = [this](const FolderChooserRequest& request) -> std::optional<std::string> {
            QFileDialog dialog(dialogParent(), QString::fromStdString(request.message));
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
            dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
            const std::optional<QStringList> chosen = runChooser(dialog);
            if (!chosen) return std::nullopt;
            return chosen->front().toStdString();
        };
    }
    // The save panel of the cleanup flows and the audit export, and the Sacred Folders' open panel.
    if (!services.chooseSaveFile) {
        services.chooseSaveFile = [this](const SaveChooserRequest& request) -> std::optional<std::string> {
            QFileDialog dialog(dialogParent());
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // No extension: any file type, and the name is taken as typed.
            if (!request.allowedExtension.empty()) {
                const QString extension = QString::fromStdString(request.allowedExtension);
                dialog.setNameFilter(QStringLiteral("*.") + extension);
                dialog.setDefaultSuffix(extension);
            }
            dialog.selectFile(QString::fromStdString(request.proposedName));
            const std::optional<QStringList> chosen = runChooser(dialog);
            if (!chosen) return std::nullopt;
            return chosen->front().toStdString();
        };
    }
    // Setting the text replaces every format the clipboard held before.
    if (!services.writeClipboardText) {
        services.writeClipboardText = [](const std::string& text) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        };
    }
    if (!services.chooseItems) {
        services.chooseItems = [this](const ItemsChooserRequest& request) -> std::optional<std::vector<std::string>> {
            ItemsDialog dialog(dialogParent(), QString::fromStdString(request.message));
            dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
            const std::optional<QStringList> chosen = runChooser(dialog);
            if (!chosen) return std::nullopt;
            return toStdStrings(*chosen);
        };
    }
    vm_ = std::make_unique<WorkspaceViewModel>(std::move(launchAtLogin), evaluator_, std::move(deliverer), std::move(services));

    // The scene: the menus, the one main window and the Settings window.
    menus_ = std::make_unique<ui::AppMenus>(
        *vm_, ui::AppMenus::Hooks{[this] { showMainWindow(); }, [this] { showSettingsWindow(); }, [this] { quit(); },
                                  [this](const QString& label) { exportVisualSnapshot(label); },
                                  [this] { return mainView_ && mainView_->isActiveWindow(); }});
    mainView_ = std::make_unique<ui::MainWorkspaceView>(*vm_);
    menus_->installInto(mainView_->menuBar());
    QSize size(1280, 820);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableSize());
    mainView_->resize(size.expandedTo(mainView_->minimumSize()));
    // Each time the main content is displayed the tray item re-syncs and the window is adopted.
    mainView_->installEventFilter(this);
    if (QAction* picture = menus_->action(QStringLiteral("Export Visual Snapshot...")))
        qApp->installEventFilter(new CommandShortcutKeeper(picture, this));

    settingsWindow_ = std::make_unique<QMainWindow>();
    settingsWindow_->setObjectName(QStringLiteral("settings"));
    settingsWindow_->setWindowTitle(QStringLiteral("Settings"));
    settingsWindow_->setCentralWidget(
        ui::ViewFactory::make(QStringLiteral("SettingsView"), ui::ViewArguments{vm_.get(), {}}, settingsWindow_.get()));
    menus_->installInto(settingsWindow_->menuBar());
    // Escape and the desktop's close keys (Ctrl+W, Ctrl+F4) close it, as a dialog would.
    auto* closeSettings = new QAction(QStringLiteral("Close Settings"), settingsWindow_.get());
    closeSettings->setObjectName(QStringLiteral("closeSettings"));
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    closeKeys.prepend(QKeySequence(Qt::Key_Escape));
    closeSettings->setShortcuts(closeKeys);
    closeSettings->setShortcutContext(Qt::WindowShortcut);
    settingsWindow_->addAction(closeSettings);
    connect(closeSettings, &QAction::triggered, settingsWindow_.get(), &QWidget::close);
    settingsWindow_->setFixedSize(ui::SettingsView::fixedWidth, ui::SettingsView::fixedHeight);
    // The window is painted once offscreen before it is first shown, unless
    // a login launch keeps it hidden: its style polish, layouts, glyphs, icons
    // and Qt's painting threads are made then, and the first expose repaints
    // what is ready (about 15 ms instead of 21-33 ms while a scan keeps the
    // processors busy; the show call itself drops from 17-30 to 14-15 ms).
    if (!duvi::LoginLaunchDetector::isLaunchedAtLogin(toStdStrings(options_.arguments))) (void)mainView_->grab();

    if (qApp) {
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
        connect(qApp, &QGuiApplication::applicationStateChanged, vm_.get(), [vm = vm_.get()](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) vm->applicationBecameActive();
        });
    }
}

AppDelegate::~AppDelegate() {
    removeLoginObservation();
    disconnect(defaultsObserver_);
    disconnect(menuBarStatusObserver_);
    statusPopover_.reset();
    delete statusItem_;
    statusItem_ = nullptr;
    settingsWindow_.reset();
    mainView_.reset();
    menus_.reset();
    vm_.reset();
}

// MARK: Launch and termination

void AppDelegate::applicationWillFinishLaunching() {
    launchedQuietlyAtLogin_ = duvi::LoginLaunchDetector::isLaunchedAtLogin(toStdStrings(options_.arguments));
    if (launchedQuietlyAtLogin_) suppressInitialWindowOnLoginBoot_ = true;
}

void AppDelegate::applicationDidFinishLaunching() {
    // A batch rename cut short last time goes back before anything else acts.
    vm_->putBackInterruptedRenames();
    // So does a relocation or offload cut short: it is finished (and written
    // in the ledger, so it can be restored) or rolled back.
    vm_->finishInterruptedRelocations();
    if (!launchedQuietlyAtLogin_) {
        launchedQuietlyAtLogin_ = duvi::LoginLaunchDetector::isLaunchedAtLogin(toStdStrings(options_.arguments));
    }
    if (launchedQuietlyAtLogin_) {
        suppressInitialWindowOnLoginBoot_ = true;
        // Stored through the model, so a login launch turns the tray item on for good.
        vm_->setShowMenuBarExtra(true);
    }
    loadApplicationIcon();
    configureStatusBar();

    if (launchedQuietlyAtLogin_) {
        setActivationPolicy(ActivationPolicy::accessory);
        suppressInitialWindowsIfNeeded();
        if (suppressInitialWindowOnLoginBoot_ && qApp) {
            loginWindowSuppressObserver_ =
                connect(qApp, &QGuiApplication::focusWindowChanged, this, &AppDelegate::onWindowBecameKey);
        }
        // Windows made after the launch are caught on the next turn.
        QTimer::singleShot(0, this, [this] { suppressInitialWindowsIfNeeded(); });
        return;
    }
    setActivationPolicy(ActivationPolicy::regular);
    // The window group shows its one window at launch.
    mainView_->show();
    activate(mainView_.get());
}

bool AppDelegate::applicationShouldHandleReopen() {
    showMainWindow();
    return true;
}

void AppDelegate::applicationWillTerminate() { isTerminating_ = true; }

void AppDelegate::quit() {
    applicationWillTerminate();
    QCoreApplication::quit();
}

bool AppDelegate::windowShouldClose(QWidget* window) {
    if (isTerminating_) return true;
    window->hide();
    if (vm_->hideDockIconWhenWindowClosed()) {
        vm_->setShowMenuBarExtra(true);
        setActivationPolicy(ActivationPolicy::accessory);
    }
    return false;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType() && watched->property(windowDelegateProperty).toBool()) {
        if (!windowShouldClose(static_cast<QWidget*>(watched))) {
            event->ignore();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::ChildPolished && watched == mainView_.get()) {
        // Sheets block the main window's shortcuts; the picture command also
        // works from them, so a picture can show the sheet over the window.
        if (auto* sheet = qobject_cast<QDialog*>(static_cast<QChildEvent*>(event)->child())) {
            if (QAction* command = menus_->action(QStringLiteral("Export Visual Snapshot..."))) sheet->addAction(command);
        }
    }
    if (event->type() == QEvent::Show && watched == mainView_.get()) {
        // After the content is on screen, as the scene's on-appear action.
        QTimer::singleShot(0, this, [this] {
            configureStatusBar();
            attachMainWindowDelegateIfNeeded();
        });
    }
    return QObject::eventFilter(watched, event);
}

// MARK: Activation policy and windows

void AppDelegate::setActivationPolicy(ActivationPolicy policy) {
    if (policy_ == policy) return;
    policy_ = policy;
    emit activationPolicyChanged();
}

void AppDelegate::activate(QWidget* window) {
    if (!window) return;
    // A window mapped a moment ago, and not yet drawn, is already above the
    // others. Raising it again would make the display server report a new
    // configuration, which Qt's X11 platform answers with a round trip to the
    // server, right while the server copies the window's first picture.
    const QWindow* native = window->windowHandle();
    if (!native || native->isExposed()) window->raise();
    window->activateWindow();
}

QWidgetList AppDelegate::windows() const {
    if (options_.windowList) return options_.windowList();
    return QApplication::topLevelWidgets();
}

bool AppDelegate::isSettingsOrPreferencesWindow(const QString& identifier, const QString& title, const QString& className) {
    return ui::isSettingsOrPreferencesWindow(identifier, title, className);
}

bool AppDelegate::isSettingsOrPreferencesWindow(const QWidget* window) {
    return ui::isSettingsOrPreferencesWindow(window);
}

bool AppDelegate::isEligibleMainWindow(const QWidget* window) {
    return ui::isEligibleMainWindow(window);
}

QMainWindow* AppDelegate::firstEligibleMainWindow() const {
    return ui::firstEligibleMainWindow(windows());
}

void AppDelegate::adoptWindow(QMainWindow* window) {
    mainWindow_ = window;
    if (!window->property(windowDelegateProperty).toBool()) {
        window->setProperty(windowDelegateProperty, true);
        window->installEventFilter(this);
    }
}

bool AppDelegate::suppressInitialWindowsIfNeeded() {
    if (!suppressInitialWindowOnLoginBoot_) return false;
    vm_->setShowMenuBarExtra(true);
    bool found = false;
    bool hidVisibleWindow = false;
    for (QWidget* window : windows()) {
        if (!isEligibleMainWindow(window)) continue;
        found = true;
        if (window->isVisible() || window->isActiveWindow()) hidVisibleWindow = true;
        adoptWindow(static_cast<QMainWindow*>(window));
        window->hide();
    }
    setActivationPolicy(ActivationPolicy::accessory);
    if (hidVisibleWindow) removeLoginObservation();
    return found;
}

void AppDelegate::attachMainWindowDelegateIfNeeded() {
    QMainWindow* window = firstEligibleMainWindow();
    if (!window) return;
    adoptWindow(window);
    if (!suppressInitialWindowOnLoginBoot_) return;
    const bool wasShown = window->isVisible() || window->isActiveWindow();
    window->hide();
    setActivationPolicy(ActivationPolicy::accessory);
    if (wasShown) removeLoginObservation();
}

void AppDelegate::showMainWindow() {
    suppressInitialWindowOnLoginBoot_ = false;
    removeLoginObservation();
    setActivationPolicy(ActivationPolicy::regular);
    QMainWindow* window = mainWindow_;
    if (!window) window = firstEligibleMainWindow();
    if (!window) return;
    adoptWindow(window);
    window->show();
    activate(window);
}

void AppDelegate::showSettingsWindow() {
    settingsWindow_->show();
    activate(settingsWindow_.get());
}

void AppDelegate::removeLoginObservation() {
    if (loginWindowSuppressObserver_) disconnect(loginWindowSuppressObserver_);
    loginWindowSuppressObserver_ = {};
}

void AppDelegate::onWindowBecameKey(QWindow* window) {
    if (!window) return;
    for (QWidget* widget : windows()) {
        if (widget->windowHandle() == window && isSettingsOrPreferencesWindow(widget)) return;
    }
    if (suppressInitialWindowsIfNeeded()) removeLoginObservation();
}

void AppDelegate::loadApplicationIcon() {
    QString path;
    const auto bundle = options_.services.mainBundle ? options_.services.mainBundle() : duvi::AppBundleRuntime::mainBundle();
    if (bundle) {
        const QString candidate = QDir(QString::fromStdString(bundle->path)).filePath(QStringLiteral("Contents/Resources/AppIcon.icns"));
        if (QFileInfo::exists(candidate)) path = candidate;
    }
    if (path.isEmpty() && QFileInfo::exists(QStringLiteral("Resources/AppIcon.icns"))) path = QStringLiteral("Resources/AppIcon.icns");
    if (path.isEmpty()) return;
    const QImage image = QImageReader(path).read();
    if (image.isNull()) return; // the default icon stays
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    applicationIconPath_ = path;
}

// MARK: Tray item

void AppDelegate::configureStatusBar() {
    if (statusItem_) {
        syncStatusBarState();
        return;
    }
    statusItem_ = new QSystemTrayIcon(this);
    statusItem_->setObjectName(QString::fromLatin1(statusItemName));
    statusItem_->setIcon(trayIcon());
    statusItem_->setToolTip(QString::fromLatin1(statusItemName));
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleStatusPopover();
    });

    // A popup closes on a click elsewhere, like a transient popover.
    statusPopover_ = std::make_unique<QFrame>(nullptr, Qt::Popup);
    statusPopover_->setObjectName(QStringLiteral("statusPopover"));
    // No frame: the popup is exactly as wide as the monitor.
    statusPopover_->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(statusPopover_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The popup takes the monitor's size and follows it as its blocks come and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QWidget* monitor =
        ui::ViewFactory::make(QStringLiteral("MenuBarMonitorView"), ui::ViewArguments{vm_.get(), {}}, statusPopover_.get());
    layout->addWidget(monitor);
    // The monitor view asks for the main window through this signal, when it has it.
    if (monitor->metaObject()->indexOfSignal("openMainWindowRequested()") >= 0) {
        connect(monitor, SIGNAL(openMainWindowRequested()), this, SLOT(openMainWindowFromPopover()));
    }
    if (monitor->metaObject()->indexOfSignal("quitRequested()") >= 0) {
        connect(monitor, SIGNAL(quitRequested()), this, SLOT(quit()));
    }

    syncStatusBarState();
    defaultsObserver_ = connect(preferences_.get(), &PreferencesStore::valueChanged, this, [this] { syncStatusBarState(); });
    menuBarStatusObserver_ =
        connect(vm_.get(), &WorkspaceViewModel::menuBarStatusNeedsUpdate, this, [this] { syncStatusBarState(); });
    statusObservationCount_ += 2;
}

void AppDelegate::syncStatusBarState() {
    if (!statusItem_) return;
    const bool visible = vm_->hideDockIconWhenWindowClosed() || vm_->showMenuBarExtra();
    statusItem_->setVisible(visible);
    if (!visible && statusPopover_) statusPopover_->hide();

    const VolumeList& volumes = vm_->volumes();
    const duvi::VolumeInfo* volume = nullptr;
    for (const duvi::VolumeInfo& candidate : volumes) {
        if (candidate.isRootFileSystem) {
            volume = &candidate;
            break;
        }
    }
    if (!volume && !volumes.empty()) volume = &volumes.front();
    const auto title = duvi::MenuBarStorageFormatter::statusTitle(
        volume ? std::optional<std::int64_t>(volume->freeCapacity) : std::nullopt, vm_->menuBarLabelMode(),
        duvi::MenuBarStorageFormatter::lowLabelThresholdBytes);
    const QString text = title ? QString::fromStdString(*title) : QString();
    // A tray icon shows no text: the title goes into the tooltip.
    statusItem_->setToolTip(QString::fromLatin1(statusItemName) + text);
    if (text != statusTitle_) {
        statusTitle_ = text;
        emit statusTitleChanged();
    }

    if (!vm_->hideDockIconWhenWindowClosed() && !suppressInitialWindowOnLoginBoot_ && policy_ == ActivationPolicy::accessory) {
        setActivationPolicy(ActivationPolicy::regular);
    }
}

void AppDelegate::toggleStatusPopover() {
    if (!statusPopover_ || !statusItem_) return;
    if (statusPopover_->isVisible()) {
        statusPopover_->hide();
        return;
    }
    // Below the icon, centred on it, within the screen. Before its first
    // showing the popup still has the default top-level size: it takes the
    // monitor's size first.
    statusPopover_->adjustSize();
    const QRect icon = statusItem_->geometry();
    const QPoint anchor = icon.isValid() ? QPoint(icon.center().x(), icon.bottom() + 1) : QCursor::pos();
    QRect frame(QPoint(anchor.x() - statusPopover_->width() / 2, anchor.y()), statusPopover_->size());
    if (const QScreen* screen = QGuiApplication::screenAt(anchor) ? QGuiApplication::screenAt(anchor) : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        frame.moveLeft(qBound(area.left(), frame.left(), qMax(area.left(), area.right() - frame.width())));
        frame.moveTop(qBound(area.top(), frame.top(), qMax(area.top(), area.bottom() - frame.height())));
    }
    statusPopover_->move(frame.topLeft());
    statusPopover_->show();
    activate(statusPopover_.get());
}

QWidget* AppDelegate::dialogParent() const {
    return mainWindow_ ? static_cast<QWidget*>(mainWindow_) : mainView_.get();
}

void AppDelegate::openMainWindowFromPopover() {
    if (statusPopover_) statusPopover_->hide();
    showMainWindow();
}

// MARK: Pictures

void AppDelegate::exportVisualSnapshot(const QString& label) {
    ui::WindowSnapshotExporter::exportInteractiveOrAuto(label);
}

} // namespace orvanta
