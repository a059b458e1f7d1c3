/*
 * Binds a five-tab settings page to the model in both directions. `boundToggle` and `boundPicker`
 * make controls that read their value at once, read it again on the model's change signal, and on
 * a user action write and then read back. State that reaches beyond one control has its own
 * method: `refreshLaunchAtLogin`, `refreshProtectedFolders` and `refreshUpdates` run while their
 * tab is built, after the widgets they touch exist, and again on model signals. Labels with theme
 * colours are gathered in `tints_` and coloured by `applyTints`, at the end of the constructor and
 * on palette changes.
 */
#include "History/Window/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <string_view>

#include "Explorer/Window/DesktopServices.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Updater/KestrunePublicURLs.h"
#include "Visualisation/Symbols.h"

namespace orvanta::ui {

using duvi::LaunchAtLoginStatus;

namespace {

constexpr int tabInset = 16;

// The title each picker lists, which is also the value's stored form.
std::string_view title(duvi::SizeMetric value) { return duvi::rawValue(value); }
// Each enum used in `boundPicker` needs an overload in this group. The template's call finds them
// because they are declared above it; argument-dependent lookup alone would not reach this unnamed
// namespace, so an overload added further down would be missed.
std::string_view title(duvi::MenuBarLabelMode value) { return duvi::toString(value); }
std::string_view title(duvi::VisualizationMode value) { return duvi::rawValue(value); }
std::string_view title(duvi::TreemapTilingStyle value) { return duvi::rawValue(value); }
std::string_view title(ScheduledScanInterval value) { return rawValue(value); }

QString viewText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The platform's orange of the approval note; no tint names it.
const QColor approvalOrange(255, 149, 0);

// The colour is fixed at creation and does not follow the theme; labels that should follow it go
// through `tinted` instead.
QLabel* colouredLabel(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    return label;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(menuTitle(title), parent);
    button->setFont(styleFont(TextStyle::caption));
    return button;
}

QWidget* tabPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setContentsMargins(0, 0, 0, 0);
    return page;
}

// Fields keep their preferred size instead of stretching across the window, and the whole form
// sits centred at the top, so extra room stays empty around it.
QFormLayout* formOn(QWidget* page) {
    auto* form = new QFormLayout(page);
    form->setContentsMargins(tabInset, tabInset, tabInset, tabInset);
    form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return form;
}

} // namespace

// Takes only the host from the origin, without scheme or path. An origin from which no host can be
// read would give `Production ()`.
QString SettingsView::updateChannelText() {
    const QUrl origin(QString::fromStdString(duvi::KestrunePublicURLs::origin()));
    return QStringLiteral("Production (%1)").arg(origin.host());
}

SettingsView::SettingsView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("SettingsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    column->addWidget(tabs_);

    struct Tab {
        QWidget* page;
        const char* title;
        const char* symbol;
        const char* drawing; // the theme has no outlined flame: the filled one is drawn
    };
    // The table order is the tab order. The braced list is evaluated from top to bottom, so the
    // pages are also built in this order.
    const Tab pages[] = {
        {makeGeneralTab(), "General", "gearshape", "gearshape"},
        {makeTreemapTab(), "Treemap", "square.grid.3x3", "square.grid.3x3"},
        {makeLeakMonitorTab(), "Leak Monitor", "flame", "flame.fill"},
        {makeSafetyTab(), "Safety", "lock.shield", "lock.shield"},
        {makeUpdatesTab(), "Updates", "arrow.triangle.2.circlepath", "arrow.triangle.2.circlepath"},
    };
    for (const Tab& tab : pages) {
        const int index = tabs_->addTab(tab.page, QString::fromLatin1(tab.title));
        const QString symbol = QString::fromLatin1(tab.symbol);
        // The tab keeps the symbol's name; its icon is the symbol drawn for the screen.
        tabs_->tabBar()->setTabData(index, symbol);
        tabs_->setTabIcon(
            index, symbolIcon(QString::fromLatin1(tab.drawing), tintColor(Tint::text, palette()), devicePixelRatioF()));
    }
    // Tied to the position of the Updates row in the table: when a tab is added before it or the
    // rows change places, this index must change as well.
    updatesTab_ = pages[4].page;
    tabs_->setCurrentIndex(0);
    // Connected only after the tabs are added and the first is selected, so building the view does
    // not count as a visit to Updates.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (tabs_->widget(index) == updatesTab_) updatesTabShown();
    });
    applyTints();
}

// `refresh` is the one place that sets the check mark, used at creation, on the model's signal and
// after a click. `read` and `write` are copied into the lambdas, so temporaries can be passed. On
// a click the box has already flipped by itself; if the model ends up with another value, the last
// `refresh` puts the mark right.
template <class Read, class Write>
QCheckBox* SettingsView::boundToggle(const QString& title, void (WorkspaceViewModel::*changed)(), Read read,
                                     Write write) {
    auto* box = new QCheckBox(menuTitle(title), this);
    const auto refresh = [this, box, read] {
        const QSignalBlocker blocker(box);
        box->setChecked(read(vm_));
    };
    refresh();
    // `box` is the context object, so Qt drops the connection when the box is destroyed and the
    // lambda cannot run with a dead pointer.
    connect(&vm_, changed, box, refresh);
    // `clicked` comes from the user only; afterwards the box shows what the model kept.
    connect(box, &QCheckBox::clicked, box, [this, write, refresh](bool checked) {
        write(vm_, checked);
        refresh();
    });
    return box;
}

// The position in `all` is the only link between an item and its value, so the items are added in
// that order and both lambdas keep a copy of `all`. For the third item, `activated` brings 2 and
// `all[2]` is written.
template <class All, class Read, class Write>
QComboBox* SettingsView::boundPicker(const All& all, void (WorkspaceViewModel::*changed)(), Read read, Write write) {
    auto* picker = new QComboBox(this);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto value : all)
        picker->addItem(viewText(title(value)));
    const auto refresh = [this, picker, all, read] {
        const QSignalBlocker blocker(picker);
        const auto current = read(vm_);
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == current) picker->setCurrentIndex(static_cast<int>(i));
        }
    };
    refresh();
    connect(&vm_, changed, picker, refresh);
    // `activated` is sent for a user's choice, even of the item already shown, and not by
    // `setCurrentIndex`. The test drops an index outside the list, and the refresh runs either
    // way.
    connect(picker, &QComboBox::activated, picker, [this, all, write, refresh](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < all.size())
            write(vm_, all[static_cast<std::size_t>(index)]);
        refresh();
    });
    return picker;
}

// Covers preferences with a plain getter and setter. The getter must return `const bool&` exactly,
// since a pointer to a member returning `bool` does not convert. A value that is computed, or a
// model operation of another shape, goes to `boundToggle` with its own lambdas, as the login and
// radar toggles do.
QCheckBox* SettingsView::preferenceToggle(const QString& title, void (WorkspaceViewModel::*changed)(),
                                          const bool& (WorkspaceViewModel::*read)() const,
                                          void (WorkspaceViewModel::*write)(bool)) {
    return boundToggle(
        title, changed, [read](const WorkspaceViewModel& vm) { return (vm.*read)(); },
        [write](WorkspaceViewModel& vm, bool on) { (vm.*write)(on); });
}

// Only notes the label and its tint; the colour comes with the next `applyTints`. Nothing here
// takes an entry out again, so a label passed in must live as long as the view.
QLabel* SettingsView::tinted(QLabel* label, Tint tint) {
    tints_.emplace_back(label, tint);
    return label;
}

void SettingsView::applyTints() {
    for (const auto& [label, tint] : tints_) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, tintColor(tint, palette()));
        label->setPalette(colours);
    }
}

// MARK: General

QWidget* SettingsView::makeGeneralTab() {
    QWidget* page = tabPage(this);
    QFormLayout* form = formOn(page);
    form->addRow(QStringLiteral("Default Size Metric"),
                 boundPicker(
                     duvi::allSizeMetrics, &WorkspaceViewModel::sizeMetricChanged,
                     [](const WorkspaceViewModel& vm) { return vm.sizeMetric(); },
                     [](WorkspaceViewModel& vm, duvi::SizeMetric value) { vm.setSizeMetric(value); }));
    form->addRow(preferenceToggle(
        QStringLiteral("Show Package Contents (.app, .photoslibrary)"), &WorkspaceViewModel::showPackageContentsChanged,
        &WorkspaceViewModel::showPackageContents, &WorkspaceViewModel::setShowPackageContents));
    form->addRow(preferenceToggle(QStringLiteral("Split Main Window Vertically"),
                                  &WorkspaceViewModel::splitVerticallyChanged, &WorkspaceViewModel::splitVertically,
                                  &WorkspaceViewModel::setSplitVertically));
    form->addRow(preferenceToggle(QStringLiteral("Compact Fonts in Explorer"),
                                  &WorkspaceViewModel::useCompactFontChanged, &WorkspaceViewModel::useCompactFont,
                                  &WorkspaceViewModel::setUseCompactFont));
    showMenuBarExtra_ =
        preferenceToggle(QStringLiteral("Show Menu Bar Monitor Icon"), &WorkspaceViewModel::showMenuBarExtraChanged,
                         &WorkspaceViewModel::showMenuBarExtra, &WorkspaceViewModel::setShowMenuBarExtra);
    form->addRow(showMenuBarExtra_);
    form->addRow(QStringLiteral("Menu Bar Free-Space Label"),
                 boundPicker(
                     duvi::allMenuBarLabelModes, &WorkspaceViewModel::menuBarLabelModeChanged,
                     [](const WorkspaceViewModel& vm) { return vm.menuBarLabelMode(); },
                     [](WorkspaceViewModel& vm, duvi::MenuBarLabelMode value) { vm.setMenuBarLabelMode(value); }));

    // The login toggle shows the system's status; a click asks for the opposite
    // of what is shown, and the status the system returns is shown again.
    launchAtLogin_ = boundToggle(
        QStringLiteral("Launch Quietly at Login (Menu Bar)"), &WorkspaceViewModel::launchAtLoginStatusChanged,
        [](const WorkspaceViewModel& vm) {
            // A launch that still waits for approval reads as on, so the next click asks to turn
            // it off and not to request it again.
            return vm.launchAtLoginStatus() == LaunchAtLoginStatus::enabled ||
                   vm.launchAtLoginStatus() == LaunchAtLoginStatus::requiresApproval;
        },
        [](WorkspaceViewModel& vm, bool on) { vm.setLaunchAtLogin(on); });
    form->addRow(launchAtLogin_);

    approvalNote_ = new QWidget(page);
    auto* note = new QHBoxLayout(approvalNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    auto* warning = new QLabel(approvalNote_);
    warning->setPixmap(
        symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), approvalOrange, 12, devicePixelRatioF()));
    note->addWidget(warning, 0, Qt::AlignVCenter);
    QLabel* noteText = colouredLabel(QStringLiteral("Requires approval in System Settings → General → Login Items."),
                                     approvalOrange, approvalNote_);
    noteText->setFont(styleFont(TextStyle::caption));
    note->addWidget(noteText, 0, Qt::AlignVCenter);
    note->addStretch(1);
    QPushButton* openLoginItems = smallButton(QStringLiteral("Open Login Items..."), approvalNote_);
    connect(openLoginItems, &QPushButton::clicked, this, [this] { vm_.openLoginItemsSettings(); });
    note->addWidget(openLoginItems, 0, Qt::AlignVCenter);
    form->addRow(approvalNote_);

    form->addRow(preferenceToggle(
        QStringLiteral("Hide Dock Icon When Window Closed"), &WorkspaceViewModel::hideDockIconWhenWindowClosedChanged,
        &WorkspaceViewModel::hideDockIconWhenWindowClosed, &WorkspaceViewModel::setHideDockIconWhenWindowClosed));

    // Only the ability to click changes; the preference itself and its check mark stay as they
    // are.
    const auto refreshMenuBarExtra = [this] { showMenuBarExtra_->setEnabled(!vm_.hideDockIconWhenWindowClosed()); };
    refreshMenuBarExtra();
    connect(&vm_, &WorkspaceViewModel::hideDockIconWhenWindowClosedChanged, showMenuBarExtra_, refreshMenuBarExtra);
    refreshLaunchAtLogin();
    // `boundToggle` has already tied the check mark to this signal; this second connection takes
    // care of the enabled state and the note.
    connect(&vm_, &WorkspaceViewModel::launchAtLoginStatusChanged, launchAtLogin_, [this] { refreshLaunchAtLogin(); });
    return page;
}

// While approval is pending the toggle can be clicked and the note shows; when enabled it can be
// clicked without the note; when `unavailableUnbundled` it is greyed out and the note is hidden.
void SettingsView::refreshLaunchAtLogin() {
    const LaunchAtLoginStatus status = vm_.launchAtLoginStatus();
    launchAtLogin_->setEnabled(status != LaunchAtLoginStatus::unavailableUnbundled);
    approvalNote_->setVisible(status == LaunchAtLoginStatus::requiresApproval);
}

// MARK: Treemap

QWidget* SettingsView::makeTreemapTab() {
    // These controls need no member: each is tied to the model by its own connections and owned by
    // the widget tree.
    QWidget* page = tabPage(this);
    QFormLayout* form = formOn(page);
    form->addRow(QStringLiteral("Default Visualization"),
                 boundPicker(
                     duvi::allVisualizationModes, &WorkspaceViewModel::visualizationModeChanged,
                     [](const WorkspaceViewModel& vm) { return vm.visualizationMode(); },
                     [](WorkspaceViewModel& vm, duvi::VisualizationMode value) { vm.setVisualizationMode(value); }));
    form->addRow(QStringLiteral("Treemap Tiling"),
                 boundPicker(
                     duvi::allTreemapTilingStyles, &WorkspaceViewModel::treemapTilingStyleChanged,
                     [](const WorkspaceViewModel& vm) { return vm.treemapTilingStyle(); },
                     [](WorkspaceViewModel& vm, duvi::TreemapTilingStyle value) { vm.setTreemapTilingStyle(value); }));
    form->addRow(preferenceToggle(QStringLiteral("Animated Treemap Zooming"), &WorkspaceViewModel::animatedZoomChanged,
                                  &WorkspaceViewModel::animatedZoom, &WorkspaceViewModel::setAnimatedZoom));
    form->addRow(preferenceToggle(QStringLiteral("Show Free Dova Space Block"),
                                  &WorkspaceViewModel::showFreeSpaceChanged, &WorkspaceViewModel::showFreeSpace,
                                  &WorkspaceViewModel::setShowFreeSpace));
    form->addRow(preferenceToggle(QStringLiteral("Show Other / Unscanned Space Block"),
                                  &WorkspaceViewModel::showOtherSpaceChanged, &WorkspaceViewModel::showOtherSpace,
                                  &WorkspaceViewModel::setShowOtherSpace));
    return page;
}

// MARK: Leak Monitor

QWidget* SettingsView::makeLeakMonitorTab() {
    QWidget* page = tabPage(this);
    QFormLayout* form = formOn(page);
    // A label made from text would take the picker as its buddy and show the
    // "&" as a shortcut underline; this one shows it as written.
    form->addRow(new QLabel(QStringLiteral("Scheduled Snapshot & Scan"), page),
                 boundPicker(
                     allScheduledScanIntervals, &WorkspaceViewModel::scheduledIntervalChanged,
                     [](const WorkspaceViewModel& vm) { return vm.scheduledInterval(); },
                     [](WorkspaceViewModel& vm, ScheduledScanInterval value) { vm.setScheduledInterval(value); }));
    // For fixed explanatory lines. The limits in them are plain text and not read from the model,
    // so a change to the alert limits has to be made here too.
    const auto information = [&](const QString& text) {
        QLabel* label = tinted(plainLabel(text, page), Tint::secondary);
        label->setFont(styleFont(TextStyle::caption));
        return label;
    };
    form->addRow(QStringLiteral("Low Free Space Alerts"),
                 information(QStringLiteral("< 20 GB Warning • < 10 GB Critical (12h cooldown)")));
    // The monitor's operation flips it whatever the box asked for.
    form->addRow(boundToggle(
        QStringLiteral("Live FSEvents Write Radar"), &WorkspaceViewModel::liveWriteMonitoringEnabledChanged,
        [](const WorkspaceViewModel& vm) { return vm.liveWriteMonitoringEnabled(); },
        [](WorkspaceViewModel& vm, bool) { vm.toggleLiveWriteMonitor(); }));
    form->addRow(QStringLiteral("Runaway Write Alerts"),
                 information(QStringLiteral("> 2 GB written in 5m (30m cooldown per folder)")));
    return page;
}

// MARK: Safety

QWidget* SettingsView::makeSafetyTab() {
    QWidget* page = tabPage(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(tabInset, tabInset, tabInset, tabInset);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    QLabel* heading =
        plainLabel(QStringLiteral("Sacred Folders (Protected from Trash, Delete, Move, Rename & Relocate)"), page);
    heading->setFont(sizedFont(12.5, false, QFont::DemiBold));
    heading->setWordWrap(true);
    header->addWidget(heading, 1, Qt::AlignVCenter);
    QPushButton* add = smallButton(QStringLiteral("+ Add Folder..."), page);
    connect(add, &QPushButton::clicked, this, [this] { vm_.addUserProtectedPathPanel(); });
    header->addWidget(add, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* scroller = new QScrollArea(page);
    scroller->setWidgetResizable(true);
    scroller->setMinimumHeight(110);
    auto* rows = new QWidget(scroller);
    // The layout is put on `rows` before `setWidget` takes the widget; a scroll area given a
    // widget without its layout may not show what is added later.
    folderRows_ = new QVBoxLayout(rows);
    folderRows_->setContentsMargins(6, 4, 6, 4);
    folderRows_->setSpacing(4);
    scroller->setWidget(rows);
    folderList_ = scroller;
    column->addWidget(folderList_, 1);

    noFolders_ =
        tinted(plainLabel(QStringLiteral("No Sacred Folders locked yet. Lock important folders (e.g. Taxes, Photos, "
                                         "Client Work) from Explorer/Treemap context menus or here."),
                          page),
               Tint::secondary);
    noFolders_->setFont(styleFont(TextStyle::caption));
    noFolders_->setWordWrap(true);
    noFolders_->setContentsMargins(0, 8, 0, 8);
    column->addWidget(noFolders_);

    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* tips = new QHBoxLayout;
    QLabel* tipsText =
        tinted(plainLabel(QStringLiteral("Helpful Walkthrough Tips & Explanations"), page), Tint::secondary);
    tipsText->setFont(styleFont(TextStyle::caption));
    tips->addWidget(tipsText, 0, Qt::AlignVCenter);
    tips->addStretch(1);
    QPushButton* restore = smallButton(QStringLiteral("Restore Helpful Tips"), page);
    connect(restore, &QPushButton::clicked, this, [this] { vm_.resetDismissedTips(); });
    tips->addWidget(restore, 0, Qt::AlignVCenter);
    column->addLayout(tips);
    column->addStretch(1);

    refreshProtectedFolders();
    connect(&vm_, &WorkspaceViewModel::protectedUserPathsChanged, this, [this] { refreshProtectedFolders(); });
    return page;
}

void SettingsView::refreshProtectedFolders() {
    // `takeAt` hands over ownership of the item, hence the `delete`, and returns null once the
    // layout is empty, which ends the loop. The closing stretch is an item without a widget.
    while (QLayoutItem* item = folderRows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // The click on Unlock can lead here through the model's signal while that button is
            // still handling it. `deleteLater` leaves the row alive until control is back in the
            // event loop, and `hide` takes it off the screen at once, so old and new rows do not
            // show together.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const auto& paths = vm_.protectedUserPaths();
    for (const std::string& path : paths) {
        auto* row = new QWidget(folderRows_->parentWidget());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* lock = new QLabel(row);
        lock->setPixmap(symbolPixmap(QStringLiteral("lock.shield.fill"), approvalOrange, 13, devicePixelRatioF()));
        line->addWidget(lock, 0, Qt::AlignVCenter);
        const QString text = displayName(path);
        QLabel* pathLabel = plainLabel({}, row);
        pathLabel->setFont(sizedFont(11, true));
        pathLabel->setToolTip(plainToolTip(text));
        pathLabel->setMinimumWidth(40);
        // `Ignored` leaves the text width out of the layout, so a long path cannot widen the row
        // and push the Unlock button out of view.
        pathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        pathLabel->setProperty("fullPath", text);
        line->addWidget(pathLabel, 1, Qt::AlignVCenter);
        QPushButton* unlock = smallButton(QStringLiteral("Unlock"), row);
        // Captures a copy of the path, because the loop's reference need not outlast this call,
        // and passes the stored path rather than the display text, which may differ.
        connect(unlock, &QPushButton::clicked, this, [this, path] { vm_.removeUserProtectedPath(path); });
        line->addWidget(unlock, 0, Qt::AlignVCenter);
        // One line, shortened in the middle to the room the row has.
        pathLabel->setText(pathLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, 360));
        folderRows_->addWidget(row);
    }
    // Keeps a few rows at the top; the next rebuild removes it with them.
    folderRows_->addStretch(1);
    // One of the two is shown: the list with its rows, or the hint when there are none.
    folderList_->setVisible(!paths.empty());
    noFolders_->setVisible(paths.empty());
}

// MARK: Updates

QWidget* SettingsView::makeUpdatesTab() {
    QWidget* page = tabPage(this);
    QFormLayout* form = formOn(page);
    QLabel* version = plainLabel(qText(vm_.currentAppVersion()), page);
    // The body size in the fixed-width face (the body font has a point size,
    // no pixel size).
    version->setFont(sizedFont(13, true));
    form->addRow(QStringLiteral("Current Version"), version);
    form->addRow(QStringLiteral("Update Channel"), tinted(plainLabel(updateChannelText(), page), Tint::secondary));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    checkButton_ = new QPushButton(page);
    connect(checkButton_, &QPushButton::clicked, this, [this] { vm_.checkForAppUpdates(); });
    buttons->addWidget(checkButton_, 0, Qt::AlignVCenter);
    installButton_ = new QPushButton(page);
    installButton_->setDefault(true);
    connect(installButton_, &QPushButton::clicked, this, [this] { vm_.installAvailableAppUpdate(); });
    buttons->addWidget(installButton_, 0, Qt::AlignVCenter);
    busy_ = new QProgressBar(page);
    // A range from 0 to 0 makes Qt draw a moving busy bar without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 10);
    buttons->addWidget(busy_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    auto* downloads = new QPushButton(QStringLiteral("Downloads"), page);
    downloads->setFlat(true);
    downloads->setCursor(Qt::PointingHandCursor);
    downloads->setFont(styleFont(TextStyle::caption));
    downloads->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; }").arg(cssColor(palette().color(QPalette::Link))));
    connect(downloads, &QPushButton::clicked, this, [] {
        // With no `openURL` set, the click does nothing.
        if (DesktopServices::current().openURL) DesktopServices::current().openURL(duvi::KestrunePublicURLs::install());
    });
    buttons->addWidget(downloads, 0, Qt::AlignVCenter);
    form->addRow(buttons);

    status_ = plainLabel({}, page);
    status_->setFont(styleFont(TextStyle::caption));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    status_->setContentsMargins(0, 4, 0, 4);
    form->addRow(status_);

    // It writes to both buttons, the bar and the status label, so it has to come after all of them
    // are made.
    refreshUpdates();
    for (const auto changed :
         {&WorkspaceViewModel::isCheckingForUpdatesChanged, &WorkspaceViewModel::isInstallingUpdateChanged,
          &WorkspaceViewModel::availableAppUpdateChanged, &WorkspaceViewModel::appUpdateStatusChanged}) {
        connect(&vm_, changed, this, [this] { refreshUpdates(); });
    }
    return page;
}

void SettingsView::refreshUpdates() {
    const bool checking = vm_.isCheckingForUpdates();
    // Checking and installing block both buttons, so neither can be started from here while the
    // other runs. With only an install under way, the check button keeps its usual text but is
    // disabled, and the install button reads "Installing…".
    const bool busy = checking || vm_.isInstallingUpdate();
    checkButton_->setText(checking ? QStringLiteral("Checking…") : QStringLiteral("Check for Updates…"));
    checkButton_->setEnabled(!busy);
    const auto& release = vm_.availableAppUpdate();
    installButton_->setVisible(release.has_value());
    installButton_->setEnabled(!busy);
    if (release) {
        installButton_->setText(
            vm_.isInstallingUpdate()
                ? QStringLiteral("Installing…")
                : menuTitle(QStringLiteral("Install & Relaunch (%1)").arg(qText(release->version))));
    }
    busy_->setVisible(busy);
    const auto& status = vm_.appUpdateStatus();
    // A missing and an empty status are treated alike: the label is hidden and takes no room.
    status_->setVisible(status && !status->empty());
    status_->setText(status ? qText(*status) : QString());
    QPalette colours = status_->palette();
    // Set here and not through `tinted`, because the tint depends on whether a release is on
    // offer.
    colours.setColor(QPalette::WindowText, tintColor(release ? Tint::info : Tint::secondary, palette()));
    status_->setPalette(colours);
}

// Reached in two ways: by switching to the tab, and by showing the view when the tab is already
// selected.
void SettingsView::updatesTabShown() { vm_.refreshStagingUpdaterTokenState(); }

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window again with Updates still selected sends no `currentChanged`, so this
    // covers that case. Spontaneous show events come from the window system, such as restoring a
    // minimised window, and are left out.
    if (!event->spontaneous() && tabs_->currentWidget() == updatesTab_) updatesTabShown();
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Both calls are needed: `applyTints` reaches the labels in `tints_`, and the status
        // label, which is not among them, gets its colour in `refreshUpdates`. Both set child
        // palettes only, so the event does not come back to the view.
        applyTints();
        refreshUpdates();
    }
}

} // namespace orvanta::ui
