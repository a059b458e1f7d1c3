/*
 * Lays out the start page: a header, an error box, a grid of volume cards and a row of large
 * buttons. Data enters through WelcomeDashboard::refresh, which reads the view model and passes
 * the volumes to the grid, and the grid creates, refills or deletes cards to match. Clicks go the
 * other way, straight from the buttons to the WindowActions object the widgets were built with,
 * which therefore has to outlive them. The grid and the button row rearrange themselves on resize,
 * and colours taken from the application palette are applied again when a palette changes.
 */
#include "Shell/Window/WelcomeDashboard.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Shell/DisplayName.h"
#include "Visualisation/Symbols.h"
#include "Shell/CountText.h"
#include "Shell/Window/WindowActions.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

namespace {

// Used only to work out how many columns fit; it is not set as a minimum on the cards, so a single
// column can be narrower.
constexpr int cardMinimumWidth = 290;
constexpr int gridSpacing = 14;
constexpr int gridSideMargin = 36;
constexpr int quickActionSpacing = 12;
constexpr int quickActionSideMargin = 24;

// Starts from the widget's present palette so its other roles survive, and replaces just the text
// colour. The tint is resolved to a fixed colour here, so callers have to repeat the call when the
// application palette changes.
void setTextColor(QWidget* widget, Tint tint) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, tintColor(tint, QApplication::palette()));
    widget->setPalette(palette);
}

QPushButton* largeButton(const QString& title, const QString& symbolName, QWidget* parent) {
    auto* button = new QPushButton(menuTitle(title), parent);
    button->setFont(sizedFont(13));
    button->setMinimumHeight(34);
    // Inside a dialog, an auto-default button could be triggered by Enter; this turns that off.
    button->setAutoDefault(false);
    setSymbol(button, symbolName, Tint::text, 16);
    return button;
}

} // namespace

// MARK: VolumeCard

VolumeCard::VolumeCard(WindowActions& actions, QWidget* parent) : QFrame(parent), actions_(actions) {
    setObjectName(QStringLiteral("volumeCard"));
    // The card widens with its column but keeps the height of its size hint, so spare vertical
    // room does not stretch it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    // Title row.
    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("volumeSymbol"));
    title->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(6);
    name_ = plainLabel(QString(), this);
    name_->setObjectName(QStringLiteral("volumeName"));
    name_->setFont(styleFont(TextStyle::headline));
    badge_ = plainLabel(QStringLiteral("Network"), this);
    badge_->setObjectName(QStringLiteral("networkBadge"));
    badge_->setAccessibleName(QStringLiteral("Network volume"));
    QFont badgeFont = styleFont(TextStyle::caption2);
    badgeFont.setBold(true);
    badge_->setFont(badgeFont);
    nameRow->addWidget(name_);
    nameRow->addWidget(badge_);
    nameRow->addStretch(1);
    location_ = plainLabel(QString(), this);
    location_->setObjectName(QStringLiteral("volumeLocation"));
    location_->setFont(styleFont(TextStyle::caption));
    names->addLayout(nameRow);
    names->addWidget(location_);
    title->addLayout(names, 1);
    column->addLayout(title);

    // Capacity bar.
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("capacityBar"));
    // The bar counts in thousandths, so setVolume scales the used fraction by 1000 and small
    // changes still show.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    column->addWidget(bar_);

    // Used and free.
    auto* usage = new QHBoxLayout();
    used_ = plainLabel(QString(), this);
    used_->setObjectName(QStringLiteral("volumeUsed"));
    free_ = plainLabel(QString(), this);
    free_->setObjectName(QStringLiteral("volumeFree"));
    used_->setFont(sizedFont(11, true));
    free_->setFont(sizedFont(11, true));
    usage->addWidget(used_);
    usage->addStretch(1);
    usage->addWidget(free_);
    column->addLayout(usage);

    // Purgeable bytes and snapshots; the row keeps its height when empty.
    auto* detail = new QHBoxLayout();
    purgeable_ = plainLabel(QString(), this);
    purgeable_->setObjectName(QStringLiteral("volumePurgeable"));
    snapshots_ = plainLabel(QString(), this);
    snapshots_->setObjectName(QStringLiteral("volumeSnapshots"));
    purgeable_->setFont(styleFont(TextStyle::caption2));
    snapshots_->setFont(styleFont(TextStyle::caption2));
    detail->addWidget(purgeable_);
    detail->addStretch(1);
    detail->addWidget(snapshots_);
    auto* detailHolder = new QWidget(this);
    detailHolder->setLayout(detail);
    detail->setContentsMargins(0, 0, 0, 0);
    // Measured from the label's font, so that font has to be set before this line.
    detailHolder->setFixedHeight(QFontMetrics(purgeable_->font()).height());
    column->addWidget(detailHolder);

    // Buttons.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    scanVolume_ = smallButton(QStringLiteral("Scan Volume"), this);
    scanVolume_->setObjectName(QStringLiteral("scanVolumeButton"));
    makeProminent(scanVolume_);
    scanHome_ = smallButton(QStringLiteral("Scan Home (~)"), this);
    scanHome_->setObjectName(QStringLiteral("scanHomeButton"));
    buttons->addWidget(scanVolume_);
    buttons->addWidget(scanHome_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Reads volume_ at the moment of the click, so a card that setVolume has refilled scans its
    // current volume and not the one it first showed.
    connect(scanVolume_, &QPushButton::clicked, this, [this] { actions_.scanLocation(volume_.mountURL); });
    connect(scanHome_, &QPushButton::clicked, this, [this] { actions_.scanHomeFolder(); });
    // Runs against the initial volume_ and touches nearly every child, so it has to stay after all
    // of them are created.
    applyColors();
}

double VolumeCard::usedFraction(const duvi::VolumeInfo& volume) {
    return volume.usedFraction();
}

Tint VolumeCard::barTint(const duvi::VolumeInfo& volume) {
    // The comparison is strict: a fraction of 0.85 keeps the accent colour and 0.86 turns to
    // danger. The capacity test keeps a volume that reports zero capacity out of the danger
    // colour, whatever its fraction.
    return volume.totalCapacity >= 1 && usedFraction(volume) > 0.85 ? Tint::danger : Tint::accent;
}

void VolumeCard::setVolume(const duvi::VolumeInfo& volume) {
    // Stored first because applyColors at the end and the scan button's handler read volume_, not
    // the parameter.
    volume_ = volume;
    const QString name = displayName(volume.name);
    name_->setText(name);
    badge_->setVisible(volume.isNetworkVolume);
    badge_->setToolTip(plainToolTip(
        QStringLiteral("Network share (%1): conservative RPC concurrency and explicit remote-delete confirmation.")
            .arg(qText(volume.fileSystemFormat))));
    location_->setText(displayName(volume.mountURL) + QStringLiteral(" \u2022 ") + qText(volume.fileSystemFormat));
    // A used fraction of 0.8537 becomes 853.7 and is rounded to 854 on the bar's scale.
    bar_->setValue(qRound(usedFraction(volume) * 1000));
    bar_->setProperty("barTint", QString::fromLatin1(tintName(barTint(volume))));
    used_->setText(QStringLiteral("Used: ") + byteText(volume.usedBytes));
    free_->setText(QStringLiteral("Free: ") + byteText(volume.freeCapacity));
    purgeable_->setText(volume.purgeableBytes >= 1 ? QStringLiteral("Purgeable: ") + byteText(volume.purgeableBytes) : QString());
    snapshots_->setText(volume.snapshots.empty()
                            ? QString()
                            : countText(static_cast<qint64>(volume.snapshots.size()), QStringLiteral("APFS snapshot"),
                                        QStringLiteral("APFS snapshots")));
    scanVolume_->setAccessibleName(QStringLiteral("Scan ") + name);
    scanHome_->setAccessibleName(QStringLiteral("Scan Home folder on ") + name);
    // Just the card of the root file system offers the home scan, since that action takes no
    // volume and would do the same from any card.
    scanHome_->setVisible(volume.isRootFileSystem);
    applyColors();
}

// Derives the symbol and all tints from volume_ and the application palette. It runs after
// construction, after each setVolume and on palette changes, so anything added here has to bear
// repetition.
void VolumeCard::applyColors() {
    const QPalette app = QApplication::palette();
    const Tint symbolTint = volume_.isNetworkVolume ? Tint::info : Tint::accent;
    // The network test comes first, so a volume flagged both network and internal gets the network
    // symbol.
    const QString symbolName = volume_.isNetworkVolume ? QStringLiteral("network")
                               : volume_.isInternal    ? QStringLiteral("internaldrive.fill")
                                                       : QStringLiteral("externaldrive.fill");
    setSymbol(symbol_, symbolName, symbolTint, 22);
    setTextColor(location_, Tint::secondary);
    setTextColor(free_, Tint::positive);
    setTextColor(purgeable_, Tint::teal);
    setTextColor(snapshots_, Tint::warning);
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, tintColor(barTint(volume_), app));
    bar_->setPalette(barPalette);
    const QColor info = tintColor(Tint::info, app);
    // The style sheet holds literal colour values, so it is rebuilt on each call for the badge to
    // follow the theme.
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: 1px 6px; }")
                              .arg(cssColor(info), cssColor(withOpacity(info, 0.14))));
}

void VolumeCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The colours applied are fixed values, not palette roles, and would stay those of the old
    // theme without this. The palettes that applyColors sets belong to child widgets, so it does
    // not trigger this handler again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyColors();
}

void VolumeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on whole pixels; on the bare rectangle
    // its outer half would be clipped. A card 300 wide gets edges at 0.5 and 299.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(withOpacity(tintColor(Tint::secondary, palette()), 0.2), 1));
    painter.drawPath(shape);
}

// MARK: QuickActionsRow

QuickActionsRow::QuickActionsRow(WindowActions& actions, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomeQuickActions"));
    QPushButton* chooseFolder = largeButton(QStringLiteral("Choose Any Folder..."), QStringLiteral("folder.badge.plus"), this);
    makeProminent(chooseFolder);
    QPushButton* quickSweep = largeButton(QStringLiteral("Quick AI & Dev Sweep"), QStringLiteral("sparkles"), this);
    QPushButton* whyFull = largeButton(QStringLiteral("Why is my disk full?"), QStringLiteral("chart.pie.fill"), this);
    whyFull->setToolTip(QStringLiteral("Inspect System Data, APFS snapshots, purgeable space, and Apple app bloat."));
    QPushButton* dualPane =
        largeButton(QStringLiteral("Open Dual-Pane Explorer"), QStringLiteral("rectangle.split.2x1"), this);
    // This order is the display order. In two rows the first two buttons sit above the last two.
    buttons_ = {chooseFolder, quickSweep, whyFull, dualPane};
    // Capturing the reference parameter refers to the caller's object and not to the parameter
    // itself, so the handler works after the constructor returns, for as long as that object
    // lives.
    connect(chooseFolder, &QPushButton::clicked, this, [&actions] { actions.chooseFolder(); });
    connect(quickSweep, &QPushButton::clicked, this, [&actions] { actions.quickSweep(); });
    connect(whyFull, &QPushButton::clicked, this, [&actions] { actions.whyDiskFull(); });
    connect(dualPane, &QPushButton::clicked, this, [&actions] { actions.openDualPane(); });

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(quickActionSideMargin, 0, quickActionSideMargin, 0);
    // Equal stretches on both sides keep the button block centred at any width.
    outer->addStretch(1);
    grid_ = new QGridLayout();
    grid_->setHorizontalSpacing(quickActionSpacing);
    grid_->setVerticalSpacing(10);
    outer->addLayout(grid_);
    outer->addStretch(1);
    arrange(1);
}

int QuickActionsRow::oneRowWidth() const {
    // Adds the two side margins and the gaps between buttons: with four buttons, 2 * 24 + 12 * 3 =
    // 84. If each button asked for 150, one row would need 684.
    int width = 2 * quickActionSideMargin + quickActionSpacing * (static_cast<int>(buttons_.size()) - 1);
    for (const QPushButton* button : buttons_) width += button->sizeHint().width();
    return width;
}

void QuickActionsRow::arrange(int rows) {
    // Resize events come in quick succession; leaving when the row count is unchanged avoids
    // rebuilding the layout for each of them.
    if (rows == rows_) return;
    rows_ = rows;
    // Takes the buttons out of the layout only; they stay children of this widget and can be
    // placed again.
    for (QPushButton* button : buttons_) grid_->removeWidget(button);
    for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
        if (rows == 1) {
            grid_->addWidget(buttons_[i], 0, i);
        } else {
            // Fills two columns row by row: index 3 goes to row 1, column 1.
            grid_->addWidget(buttons_[i], i / 2, i % 2);
        }
    }
}

void QuickActionsRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width() >= oneRowWidth() ? 1 : 2);
}

// MARK: VolumeGrid

VolumeGrid::VolumeGrid(WindowActions& actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    setObjectName(QStringLiteral("volumeGrid"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(gridSideMargin, 0, gridSideMargin, 0);
    grid_->setHorizontalSpacing(gridSpacing);
    grid_->setVerticalSpacing(gridSpacing);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void VolumeGrid::setVolumes(const std::vector<duvi::VolumeInfo>& volumes) {
    // Cards are kept and refilled where their volume changed; only a changed
    // count adds or removes cards and places them again.
    const std::size_t kept = std::min(cards_.size(), volumes.size());
    const bool countChanged = cards_.size() != volumes.size();
    while (cards_.size() > volumes.size()) {
        // The deletion is immediate, and the pointer is dropped from the list right after so that
        // no later loop touches it. Deleting the widget also detaches it from its parent and the
        // layout.
        delete cards_.back();
        cards_.pop_back();
    }
    while (cards_.size() < volumes.size()) cards_.push_back(new VolumeCard(actions_, this));
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        if (i >= kept || cards_[i]->volume() != volumes[i]) cards_[i]->setVolume(volumes[i]);
    }
    if (!countChanged) return;
    const int columns = columns_;
    // Clearing columns_ defeats the early return in arrange, which would otherwise skip placing
    // the new cards when the column count is the same. If no count has been set yet, one column is
    // used until a resize works out the real one.
    columns_ = 0;
    arrange(columns > 0 ? columns : 1);
}

// Expects at least one column, as it divides by the count; both callers ensure that.
void VolumeGrid::arrange(int columns) {
    if (columns == columns_) return;
    columns_ = columns;
    for (VolumeCard* card : cards_) grid_->removeWidget(card);
    // A grid layout does not shrink its column count, so old stretches have to be cleared. Going
    // from three columns to two, the empty third would otherwise go on claiming a third of the
    // width.
    for (int i = 0; i < grid_->columnCount(); ++i) grid_->setColumnStretch(i, 0);
    for (int i = 0; i < static_cast<int>(cards_.size()); ++i) {
        // Row by row placement: with three columns, the card at index 4 lands in row 1, column 1.
        grid_->addWidget(cards_[i], i / columns, i % columns);
        // A child created after its parent is already visible stays hidden until it is shown
        // explicitly.
        cards_[i]->show();
    }
    for (int i = 0; i < columns; ++i) grid_->setColumnStretch(i, 1);
}

void VolumeGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int available = width() - 2 * gridSideMargin;
    // n cards need 290n + 14(n - 1) pixels, so adding one gap to the available width allows a
    // plain division by 304. At a width of 1000, 928 is available and 942 / 304 gives 3 columns,
    // which take up 898. The lower bound of one covers narrow windows and keeps arrange from
    // dividing by zero.
    arrange(std::max(1, (available + gridSpacing) / (cardMinimumWidth + gridSpacing)));
}

// MARK: WelcomeDashboard

WelcomeDashboard::WelcomeDashboard(WindowActions& actions, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomeVolumeDashboard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 28, 0, 32);
    column->setSpacing(22);

    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    QLabel* title = plainLabel(QStringLiteral("Kestrune Dova"), this);
    title->setObjectName(QStringLiteral("dashboardTitle"));
    title->setFont(styleFont(TextStyle::largeTitle));
    title->setAlignment(Qt::AlignCenter);
    subtitle_ = plainLabel(QStringLiteral("by Kestrune \u2022 APFS-Native Tree Visualizer, Space Leak Detector & File Explorer"), this);
    subtitle_->setObjectName(QStringLiteral("dashboardSubtitle"));
    subtitle_->setFont(styleFont(TextStyle::subheadline));
    subtitle_->setAlignment(Qt::AlignCenter);
    header->addWidget(icon_);
    header->addWidget(title);
    header->addWidget(subtitle_);
    column->addLayout(header);

    error_ = new QWidget(this);
    error_->setObjectName(QStringLiteral("dashboardError"));
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(10, 10, 10, 10);
    auto* errorSymbol = new QLabel(error_);
    setSymbol(errorSymbol, QStringLiteral("exclamationmark.triangle.fill"), Tint::danger, 14);
    errorText_ = plainLabel(QString(), error_);
    errorText_->setWordWrap(true);
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorRow->addWidget(errorText_, 1);
    // Stays hidden until a refresh finds an error message in the model.
    error_->hide();
    auto* errorHolder = new QHBoxLayout();
    errorHolder->setContentsMargins(gridSideMargin, 0, gridSideMargin, 0);
    errorHolder->addWidget(error_);
    column->addLayout(errorHolder);

    grid_ = new VolumeGrid(actions, this);
    column->addWidget(grid_);
    quickActions_ = new QuickActionsRow(actions, this);
    column->addWidget(quickActions_);
    column->addStretch(1);
    // Has to follow the creation of icon_, subtitle_, error_ and errorText_, all of which it uses.
    applyColors();
}

// Pulls the current state from the model and keeps no reference to it, so it has to be called
// again after the model changes.
void WelcomeDashboard::refresh(const WorkspaceViewModel& vm) {
    const bool hasError = vm.scanErrorMessage().has_value();
    // The optional is dereferenced only when it holds a message. Without one the old text stays in
    // the hidden label, and it is overwritten before the box is shown again.
    if (hasError) errorText_->setText(displayName(*vm.scanErrorMessage()));
    error_->setVisible(hasError);
    // Cheap to repeat: cards whose volume is unchanged are left alone by the grid.
    grid_->setVolumes(vm.volumes());
}

void WelcomeDashboard::applyColors() {
    const QPalette app = QApplication::palette();
    const QIcon appIcon = QApplication::windowIcon();
    // With no application icon set, the label is left without a picture. Passing the device pixel
    // ratio keeps the icon sharp: at a ratio of 2 the 88-point picture is requested with 176
    // pixels a side.
    if (!appIcon.isNull()) icon_->setPixmap(appIcon.pixmap(QSize(88, 88), devicePixelRatioF()));
    setTextColor(subtitle_, Tint::secondary);
    setTextColor(errorText_, Tint::danger);
    const QColor danger = tintColor(Tint::danger, app);
    // The selector matches the object name given in the constructor, so the two have to change
    // together. It also confines the tinted background to the box itself, leaving the symbol and
    // text inside without one of their own.
    error_->setStyleSheet(QStringLiteral("#dashboardError { background: %1; border-radius: 8px; }")
                              .arg(cssColor(withOpacity(danger, 0.10))));
}

void WelcomeDashboard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Brings the resolved text and box colours in line with the new palette; the volume cards do
    // the same for themselves.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyColors();
}

} // namespace orvanta::ui
