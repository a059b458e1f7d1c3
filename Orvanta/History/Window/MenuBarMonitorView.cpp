/*
 * Builds a fixed-width column once and afterwards only rewrites its texts, colours, check marks,
 * enabled state and visibility. The constructor calls the four build methods from top to bottom,
 * then `refresh`, which needs the widgets they store to exist. Model changes and palette changes
 * reach `refresh` through `scheduleRefresh`, which queues it; the check boxes call it directly
 * after writing to the model. Pickers write to the model and leave it to the next refresh to show
 * the result. Buttons into the main window go through `activateAndOpenMainWindow` before they
 * touch the model.
 */
#include "History/Window/MenuBarMonitorView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMetaMethod>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Divider.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/MainWindowRule.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::LaunchAtLoginStatus;

namespace {

constexpr int pickerWidth = 145;
constexpr double nearlyFullRatio = 0.85;

// The platform's orange of the approval note and the writer heading.
const QColor noteOrange(255, 149, 0);

QString viewText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// Sets the text role of labels and that of buttons together, so the same helper serves both, as
// for `freeText_` and `trash_`. It starts from the widget's own palette, which keeps the other
// roles as they were.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::ButtonText, colour);
    widget->setPalette(colours);
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    QLabel* result = plainLabel(text, parent);
    result->setFont(font);
    return result;
}

// A spacing below 0 leaves the style's own default in place; 0 or more replaces it.
QHBoxLayout* row(int spacing = -1) {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) line->setSpacing(spacing);
    return line;
}

/// A picker over `all`, titled by each value's stored form.
template <class All, class Read, class Write>
QComboBox* boundPicker(WorkspaceViewModel& vm, const All& all, Read read, Write write, QWidget* parent) {
    // The item order is the order of `all`, so an item's index is also the index of its value;
    // nothing else ties the two together.
    auto* picker = new QComboBox(parent);
    picker->setFixedWidth(pickerWidth);
    picker->setFont(styleFont(TextStyle::caption));
    for (const auto value : all)
        picker->addItem(viewText(read.title(value)));
    // `activated` comes from a user's choice and not from `setCurrentIndex`, so a refresh cannot
    // write back to the model. The lambda holds its own copy of `all`, and the range test drops an
    // index such as -1 before it is used. `vm` is held by reference and must outlive the picker.
    QObject::connect(picker, &QComboBox::activated, picker, [&vm, all, write](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < all.size()) write(vm, all[static_cast<std::size_t>(index)]);
    });
    return picker;
}

// A value that is not in `all` leaves the picker on the item it showed before. The blocker lasts
// until the function returns, so moving the index sends no signal.
template <class All, class Value> void showValue(QComboBox* picker, const All& all, Value current) {
    const QSignalBlocker blocker(picker);
    const auto found = std::find(all.begin(), all.end(), current);
    if (found != all.end()) picker->setCurrentIndex(static_cast<int>(found - all.begin()));
}

struct LabelModeTitles {
    std::string_view title(duvi::MenuBarLabelMode value) const { return duvi::toString(value); }
};
struct IntervalTitles {
    std::string_view title(ScheduledScanInterval value) const { return rawValue(value); }
};

} // namespace

// The pointer leads into `volumes` itself, so it holds only while that vector lives and is not
// changed. With volumes A, B (root) and C it points to B; with no root among them, to A.
const duvi::VolumeInfo* MenuBarMonitorView::shownVolume(const std::vector<duvi::VolumeInfo>& volumes) {
    for (const duvi::VolumeInfo& volume : volumes) {
        if (volume.isRootFileSystem) return &volume;
    }
    return volumes.empty() ? nullptr : &volumes.front();
}

// Having no ratio is kept apart from a ratio of 0: `isNearlyFull` answers false for it, and
// `refresh` turns it into an empty bar.
std::optional<double> MenuBarMonitorView::usedRatio(const duvi::VolumeInfo& volume) {
    if (volume.totalCapacity <= 0) return std::nullopt;
    return volume.usedFraction();
}

// The limit itself does not count: a ratio of 0.85 is not yet nearly full, 0.86 is. In `refresh`
// the answer picks the colour of both the free-space text and the bar.
bool MenuBarMonitorView::isNearlyFull(const duvi::VolumeInfo& volume) {
    const auto ratio = usedRatio(volume);
    return ratio && *ratio >= 0 && *ratio > nearlyFullRatio;
}

MenuBarMonitorView::MenuBarMonitorView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("MenuBarMonitorView"));
    setFixedWidth(fixedWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // With 12 of margin on both sides, the 320 wide view leaves 296 for its rows. The build
    // methods reach this layout again through `layout()` and in places cast it to `QVBoxLayout`,
    // so it has to remain one.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = row();
    auto* titleGroup = row(6);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("applicationIcon"));
    icon->setPixmap(applicationIcon().pixmap(QSize(20, 20), devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    titleGroup->addWidget(icon, 0, Qt::AlignVCenter);
    titleGroup->addWidget(label(QStringLiteral("Kestrune Dova"), styleFont(TextStyle::headline), this), 0, Qt::AlignVCenter);
    header->addLayout(titleGroup);
    header->addStretch(1);
    refreshButton_ = new QPushButton(this);
    refreshButton_->setFlat(true);
    refreshButton_->setAccessibleName(QStringLiteral("Refresh Volumes"));
    refreshButton_->setToolTip(QStringLiteral("Refresh volume capacity and snapshot info"));
    setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), Tint::text, 14);
    connect(refreshButton_, &QPushButton::clicked, this, [this] { vm_.refreshVolumes(); });
    header->addWidget(refreshButton_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(divider(this));

    // Each of these appends to the column, so the order of the calls is the order on screen.
    buildVolumeBlock();
    buildWriterBlock();
    column->addWidget(divider(this));
    buildSettings();
    column->addWidget(divider(this));
    buildActions();

    connect(&vm_, &WorkspaceViewModel::changed, this, &MenuBarMonitorView::scheduleRefresh);
    refresh();
}

void MenuBarMonitorView::buildVolumeBlock() {
    // Name, free space, bar and figures share one parent widget, so `refresh` hides them together
    // when there is no volume. The labels start empty and get their text there.
    volumeBlock_ = new QWidget(this);
    volumeBlock_->setObjectName(QStringLiteral("volumeBlock"));
    auto* block = new QVBoxLayout(volumeBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);

    auto* top = row();
    volumeName_ = label({}, weighted(styleFont(TextStyle::subheadline), QFont::Bold), volumeBlock_);
    top->addWidget(volumeName_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    freeText_ = label({}, sizedFont(11.5, true, QFont::DemiBold), volumeBlock_);
    freeText_->setObjectName(QStringLiteral("freeSpace"));
    top->addWidget(freeText_, 0, Qt::AlignVCenter);
    block->addLayout(top);

    usedBar_ = new QProgressBar(volumeBlock_);
    // A thousand steps let the bar move by a tenth of a percent: a ratio of 0.8537 becomes 853.7
    // and is rounded to 854.
    usedBar_->setRange(0, 1000);
    usedBar_->setTextVisible(false);
    usedBar_->setFixedHeight(6);
    block->addWidget(usedBar_);

    const QFont small = styleFont(TextStyle::caption2);
    auto* figures = row();
    purgeable_ = label({}, small, volumeBlock_);
    figures->addWidget(purgeable_, 0, Qt::AlignVCenter);
    figures->addStretch(1);
    trash_ = new QPushButton(volumeBlock_);
    trash_->setObjectName(QStringLiteral("trashFigure"));
    trash_->setFlat(true);
    trash_->setFont(small);
    trash_->setCursor(Qt::PointingHandCursor);
    trash_->setToolTip(QStringLiteral("Reveal ~/.Trash in Finder"));
    connect(trash_, &QPushButton::clicked, this, [this] { vm_.revealUserTrash(); });
    figures->addWidget(trash_, 0, Qt::AlignVCenter);
    figures->addStretch(1);
    snapshots_ = label({}, small, volumeBlock_);
    figures->addWidget(snapshots_, 0, Qt::AlignVCenter);
    block->addLayout(figures);
    layout()->addWidget(volumeBlock_);
}

void MenuBarMonitorView::buildWriterBlock() {
    writerBlock_ = new QWidget(this);
    writerBlock_->setObjectName(QStringLiteral("writerBlock"));
    auto* block = new QVBoxLayout(writerBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    // The divider belongs to the block rather than to the column, so it disappears along with the
    // block when no writer is listed.
    block->addWidget(divider(writerBlock_));
    QLabel* heading = label(QStringLiteral("Top Active Writer (Live Radar)"),
                            weighted(styleFont(TextStyle::caption), QFont::Bold), writerBlock_);
    setTextColour(heading, noteOrange);
    block->addWidget(heading);
    writerPath_ = new ElidedLabel(writerBlock_);
    writerPath_->setFont(sizedFont(10.5, true));
    writerPath_->setElideMode(Qt::ElideMiddle);
    block->addWidget(writerPath_);
    writerFigures_ = label({}, styleFont(TextStyle::caption2), writerBlock_);
    setTextColour(writerFigures_, tintColor(Tint::secondary, palette()));
    block->addWidget(writerFigures_);
    layout()->addWidget(writerBlock_);
}

// Adds the box to the column as soon as it is made, so the place of the call in `buildSettings`
// decides the row. The caller connects the click itself.
QCheckBox* MenuBarMonitorView::toggle(const QString& title) {
    auto* box = new QCheckBox(menuTitle(title), this);
    box->setFont(styleFont(TextStyle::caption));
    layout()->addWidget(box);
    return box;
}

void MenuBarMonitorView::buildSettings() {
    const auto pickerRow = [this](const QString& title, QComboBox* picker) {
        auto* line = row();
        line->addWidget(label(title, styleFont(TextStyle::caption), this), 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addWidget(picker, 0, Qt::AlignVCenter);
        static_cast<QVBoxLayout*>(layout())->addLayout(line);
    };
    labelMode_ = boundPicker(
        vm_, duvi::allMenuBarLabelModes, LabelModeTitles{},
        [](WorkspaceViewModel& vm, duvi::MenuBarLabelMode value) { vm.setMenuBarLabelMode(value); }, this);
    pickerRow(QStringLiteral("Menu Bar Label:"), labelMode_);
    schedule_ = boundPicker(
        vm_, allScheduledScanIntervals, IntervalTitles{},
        [](WorkspaceViewModel& vm, ScheduledScanInterval value) { vm.setScheduledInterval(value); }, this);
    pickerRow(QStringLiteral("Scheduled Scan:"), schedule_);

    // A click asks for the opposite of the shown status; the status the
    // system returns is shown again.
    launchAtLogin_ = toggle(QStringLiteral("Launch Quietly at Login"));
    // A click has flipped the box before this runs. Reading the status back at once corrects the
    // mark if the system did not go along, and shows or hides the approval note without waiting
    // for a signal from the model.
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) {
        vm_.setLaunchAtLogin(on);
        refresh();
    });

    approvalNote_ = new QWidget(this);
    approvalNote_->setObjectName(QStringLiteral("approvalNote"));
    auto* note = row(4);
    approvalNote_->setLayout(note);
    const QFont small = styleFont(TextStyle::caption2);
    auto* warning = new QLabel(approvalNote_);
    warning->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), noteOrange, 11, devicePixelRatioF()));
    note->addWidget(warning, 0, Qt::AlignVCenter);
    QLabel* approve = label(QStringLiteral("Approve in Login Items"), small, approvalNote_);
    setTextColour(approve, noteOrange);
    note->addWidget(approve, 0, Qt::AlignVCenter);
    note->addStretch(1);
    auto* openSettings = new QPushButton(QStringLiteral("Open Settings"), approvalNote_);
    openSettings->setFlat(true);
    openSettings->setFont(small);
    openSettings->setCursor(Qt::PointingHandCursor);
    setTextColour(openSettings, palette().color(QPalette::Link));
    connect(openSettings, &QPushButton::clicked, this, [this] { vm_.openLoginItemsSettings(); });
    note->addWidget(openSettings, 0, Qt::AlignVCenter);
    layout()->addWidget(approvalNote_);

    hideDock_ = toggle(QStringLiteral("Hide Dock Icon When Closed"));
    connect(hideDock_, &QCheckBox::clicked, this, [this](bool on) {
        vm_.setHideDockIconWhenWindowClosed(on);
        refresh();
    });
    // The monitor's operation flips it whatever the box asked for.
    radar_ = toggle(QStringLiteral("Live FSEvents Write Radar"));
    connect(radar_, &QCheckBox::clicked, this, [this] {
        vm_.toggleLiveWriteMonitor();
        refresh();
    });
}

QToolButton* MenuBarMonitorView::actionButton(const QString& title, const QString& symbol) {
    // Tool buttons: a push button's minimum width would not let four fit in a row.
    auto* button = new QToolButton(this);
    // Qt reads a single `&` in button text as a shortcut mark, and titles such as "Quick AI & Dev
    // Sweep" contain one, so the title passes through `menuTitle` first.
    button->setText(menuTitle(title));
    button->setFont(styleFont(TextStyle::caption));
    button->setToolButtonStyle(symbol.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    if (!symbol.isEmpty()) setSymbol(button, symbol, Tint::text, 12);
    return button;
}

void MenuBarMonitorView::buildActions() {
    auto* first = row(6);
    QToolButton* sweep = actionButton(QStringLiteral("Quick AI & Dev Sweep"), QStringLiteral("sparkles"));
    // The prominent one of the pair, drawn in the accent colour.
    QPalette prominent = sweep->palette();
    prominent.setColor(QPalette::Button, tintColor(Tint::accent, palette()));
    prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    sweep->setPalette(prominent);
    QToolButton* cloud = actionButton(QStringLiteral("Cloud Storage"), QStringLiteral("icloud.and.arrow.down"));
    for (QToolButton* button : {sweep, cloud}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        first->addWidget(button, 1, Qt::AlignVCenter);
    }
    static_cast<QVBoxLayout*>(layout())->addLayout(first);
    connect(sweep, &QToolButton::clicked, this, [this] {
        activateAndOpenMainWindow();
        vm_.openQuickSweep();
    });
    connect(cloud, &QToolButton::clicked, this, [this] {
        activateAndOpenMainWindow();
        // The section is set before the tab inside it, and the scan starts last, when the window
        // has been asked for and the model already points at the tab.
        vm_.setActiveSection(WorkspaceSection::leaks);
        vm_.setSelectedLeakTab(LeakTab::cloudStorage);
        vm_.runCloudStorageScan();
    });

    auto* second = row(6);
    QToolButton* open = actionButton(QStringLiteral("Open Window"), {});
    QToolButton* home = actionButton(QStringLiteral("Scan Home"), {});
    QToolButton* hygiene = actionButton(QStringLiteral("AI & Hygiene"), {});
    QToolButton* quit = actionButton(QStringLiteral("Quit"), {});
    for (QToolButton* button : {open, home, hygiene})
        second->addWidget(button, 0, Qt::AlignVCenter);
    second->addStretch(1);
    second->addWidget(quit, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(layout())->addLayout(second);
    connect(open, &QToolButton::clicked, this, &MenuBarMonitorView::activateAndOpenMainWindow);
    connect(home, &QToolButton::clicked, this, [this] {
        activateAndOpenMainWindow();
        vm_.startScan(duvi::PlatformPaths::homeDirectory());
    });
    connect(hygiene, &QToolButton::clicked, this, [this] {
        activateAndOpenMainWindow();
        vm_.setActiveSection(WorkspaceSection::leaks);
        vm_.setSelectedLeakTab(LeakTab::hygieneAndCold);
    });
    connect(quit, &QToolButton::clicked, this, [this] {
        // With a listener, quitting is left entirely to it; alone, the view ends the application
        // itself. `isSignalConnected` is a protected member of `QObject`, so this test has to be
        // made inside the class.
        if (isSignalConnected(QMetaMethod::fromSignal(&MenuBarMonitorView::quitRequested))) {
            emit quitRequested();
        } else {
            QCoreApplication::quit();
        }
    });
}

void MenuBarMonitorView::activateAndOpenMainWindow() {
    if (isSignalConnected(QMetaMethod::fromSignal(&MenuBarMonitorView::openMainWindowRequested))) {
        emit openMainWindowRequested();
        return;
    }
    // The same window the application delegate brings forward.
    QMainWindow* window = ui::firstEligibleMainWindow(QApplication::topLevelWidgets());
    // With no eligible window nothing happens here, yet the calling button still goes on to its
    // model operation.
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
}

// Three `changed` signals in one handler give one redraw: the first sets the flag and queues
// `refresh`, the next two return at once. The queued call runs from the event loop and reads the
// model as it is by then, after the handler has finished its changes.
void MenuBarMonitorView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &MenuBarMonitorView::refresh, Qt::QueuedConnection);
}

void MenuBarMonitorView::refresh() {
    // Cleared before any reading, so a change reported while the redraw runs queues another one
    // instead of being lost.
    refreshPending_ = false;
    const QPalette& colours = palette();

    const duvi::VolumeInfo* volume = shownVolume(vm_.volumes());
    volumeBlock_->setVisible(volume != nullptr);
    if (volume) {
        const bool nearlyFull = isNearlyFull(*volume);
        volumeName_->setText(displayName(volume->name));
        freeText_->setText(qText(duvi::ByteFormat::string(volume->freeCapacity)) + QStringLiteral(" free"));
        setTextColour(freeText_, tintColor(nearlyFull ? Tint::danger : Tint::positive, colours));
        // A missing ratio becomes 0, and any other is held between 0 and 1. `QProgressBar` ignores
        // a value outside its range, so 1020 would leave the old figure standing.
        const double ratio = std::clamp(usedRatio(*volume).value_or(0.0), 0.0, 1.0);
        usedBar_->setValue(static_cast<int>(std::lround(ratio * 1000)));
        QPalette bar = usedBar_->palette();
        bar.setColor(QPalette::Highlight, tintColor(nearlyFull ? Tint::danger : Tint::accent, colours));
        usedBar_->setPalette(bar);
        purgeable_->setText(QStringLiteral("Purgeable: ") + qText(duvi::ByteFormat::string(volume->purgeableBytes)));
        snapshots_->setText(QStringLiteral("Snaps: ") + groupedCount(volume->snapshots.size()));
        for (QLabel* figure : {purgeable_, snapshots_})
            setTextColour(figure, tintColor(Tint::secondary, colours));
        const QString trashBytes = qText(duvi::ByteFormat::string(vm_.userTrashBytes()));
        trash_->setText(QStringLiteral("Trash: ") + trashBytes);
        trash_->setAccessibleName(QStringLiteral("Reveal Finder Trash, ") + trashBytes);
        // Less than one byte counts as an empty Trash and gets the secondary tint; from 1 byte on
        // the figure takes the danger tint.
        setTextColour(trash_, tintColor(vm_.userTrashBytes() < 1 ? Tint::secondary : Tint::danger, colours));
    }

    const auto& hotPaths = vm_.liveHotPaths();
    writerBlock_->setVisible(!hotPaths.empty());
    if (!hotPaths.empty()) {
        // Nothing is sorted here: the writer shown is the one the model lists first.
        const duvi::LiveHotPath& top = hotPaths.front();
        writerPath_->setText(displayName(top.directoryPath));
        writerFigures_->setText(QStringLiteral("5m: %1 • Session: %2 (%3)")
                                    .arg(qText(duvi::ByteFormat::string(top.bytesWrittenLast5Minutes)),
                                         qText(duvi::ByteFormat::signedDelta(top.bytesDeltaSession)),
                                         countText(top.eventCount, QStringLiteral("event"), QStringLiteral("events"))));
    }

    showValue(labelMode_, duvi::allMenuBarLabelModes, vm_.menuBarLabelMode());
    showValue(schedule_, allScheduledScanIntervals, vm_.scheduledInterval());
    const LaunchAtLoginStatus status = vm_.launchAtLoginStatus();
    {
        const QSignalBlocker blocker(launchAtLogin_);
        // Waiting for approval shows as checked too, so a click in that state asks the model to
        // turn the login launch off.
        launchAtLogin_->setChecked(status == LaunchAtLoginStatus::enabled || status == LaunchAtLoginStatus::requiresApproval);
    }
    launchAtLogin_->setEnabled(status != LaunchAtLoginStatus::unavailableUnbundled);
    approvalNote_->setVisible(status == LaunchAtLoginStatus::requiresApproval);
    for (const auto& [box, on] : {std::pair{hideDock_, vm_.hideDockIconWhenWindowClosed()},
                                  std::pair{radar_, vm_.liveWriteMonitoringEnabled()}}) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    }
}

// Colours that `refresh` puts into the palettes of single widgets do not follow a new theme by
// themselves, so they are worked out again. It changes only child palettes, which sends this view
// no further palette event and so causes no loop.
void MenuBarMonitorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) scheduleRefresh();
}

} // namespace orvanta::ui
