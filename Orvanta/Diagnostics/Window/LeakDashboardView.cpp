/*
 * Keeps a strip of tab capsules and one panel in step with the tab selected in the model. A
 * capsule click writes the model and refreshes at once, while changes from elsewhere arrive
 * through the changed signal and are gathered into one queued refresh. The refresh compares the
 * model's tab with shownTab_ and, when they differ, replaces the panel and scrolls the strip.
 * Signals of the hidden horizontal scroll bar drive the edge fades and re-centre the capsule when
 * the range changes. Re-centring waits for the first show event, before which the strip has no
 * settled width.
 */
#include "Diagnostics/Window/LeakDashboardView.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "Shell/Window/ViewFactory.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Divider.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

// The length is passed with the pointer, so the raw value need not end in a zero byte.
QString tabTitle(LeakTab tab) { return QString::fromUtf8(rawValue(tab).data(), static_cast<qsizetype>(rawValue(tab).size())); }

constexpr int capsuleIconSize = 13;
constexpr int capsuleIconSpacing = 5;
constexpr int capsuleHorizontalInset = 10;
constexpr int capsuleVerticalInset = 5;

/// The header's background: a shade of the window, as a toolbar's.
QColor headerColor(const QPalette& palette) {
    // The shade moves away from the window in both modes: a colour value of 50 becomes 56 in a
    // dark palette, and 208 becomes 200 in a light one.
    const QColor window = palette.color(QPalette::Window);
    return isDarkPalette(palette) ? window.lighter(112) : window.darker(104);
}

class HeaderBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), headerColor(palette())); }
};

/// A fade into the header's colour over one end of the strip, where
/// capsules run on beyond what is shown; clicks go through it.
class EdgeFade final : public QWidget {
public:
    EdgeFade(bool leading, QWidget* parent) : QWidget(parent), leading_(leading) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The gradient runs across the full width. The solid end lies on the strip's outer edge,
        // at the left for the leading fade and at the right for the trailing one, and the clear
        // end faces the capsules.
        QLinearGradient gradient(0, 0, width(), 0);
        const QColor solid = headerColor(palette());
        gradient.setColorAt(leading_ ? 0.0 : 1.0, solid);
        gradient.setColorAt(leading_ ? 1.0 : 0.0, withOpacity(solid, 0.0));
        painter.fillRect(rect(), gradient);
    }

private:
    bool leading_;
};

constexpr int edgeFadeWidth = 28;

} // namespace

// MARK: Capsule

LeakTabCapsule::LeakTabCapsule(LeakTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    const QString title = tabTitle(tab);
    setObjectName(QStringLiteral("leakTab_") + title);
    setText(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the capsule but a click gives it no focus, so the focus ring drawn in
    // paintEvent() does not appear after a mouse click.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(plainToolTip(QStringLiteral("Open ") + title));
    setAccessibleName(title);
    setAccessibleDescription(QStringLiteral("Switch to ") + title + QStringLiteral(" diagnostic tab"));
    // The window draws the symbol again when the palette changes; the
    // capsule paints it beside its title in the text colour.
    setSymbol(this, QString::fromLatin1(systemImage(tab).data(), static_cast<qsizetype>(systemImage(tab).size())), Tint::text,
              capsuleIconSize);
    // With a fixed policy the layout gives the capsule exactly its sizeHint(), so a change in that
    // hint has to be announced with updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label is semibold while checked: its width changes.
    connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
}

// Both sizeHint() and paintEvent() take the font from here. If they differed, the label could be
// wider than the space measured for it.
QFont LeakTabCapsule::labelFont() const { return sizedFont(11.5, false, isChecked() ? QFont::DemiBold : QFont::Medium); }

QSize LeakTabCapsule::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    const int textWidth = metrics.horizontalAdvance(text());
    const int height = std::max(metrics.height(), capsuleIconSize) + 2 * capsuleVerticalInset;
    // For a text 80 wide the width is 20 + 13 + 5 + 80 + 1 = 119. paintEvent() leaves 119 - 38 =
    // 81 for the label, so one pixel is spare against rounding.
    return {capsuleHorizontalInset * 2 + capsuleIconSize + capsuleIconSpacing + textWidth + 1, height};
}

void LeakTabCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const bool selected = isChecked();
    const QColor accent = colors.color(QPalette::Highlight);
    const QColor secondary = tintColor(Tint::secondary, colors);
    const double lineWidth = selected ? 1.5 : 1.0;
    // A pen is centred on its path, so the path is drawn in by half the line width to keep the
    // outline inside the widget. A checked capsule 24 high gets an inset of 0.75, an area 22.5
    // high and a radius of 11.25, which makes the ends half circles.
    const QRectF area = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    const double radius = area.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(area, radius, radius);
    painter.fillPath(capsule, selected ? withOpacity(accent, 0.16) : withOpacity(secondary, 0.08));
    painter.setPen(QPen(selected ? accent : withOpacity(secondary, 0.22), lineWidth));
    // Focus replaces the pen chosen above, so a focused capsule has the thicker accent outline
    // whether it is checked or not.
    if (hasFocus()) painter.setPen(QPen(accent, 2.0));
    painter.drawPath(capsule);

    // The Active group is named outright, so the label is not dimmed when the window loses
    // activation; only a disabled capsule changes colour.
    const QColor foreground = colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    // The "off" image keeps the text colour while the capsule is checked.
    const QPixmap icon = this->icon().pixmap(QSize(capsuleIconSize, capsuleIconSize), devicePixelRatioF(), QIcon::Normal, QIcon::Off);
    const int iconTop = (height() - capsuleIconSize) / 2;
    painter.drawPixmap(capsuleHorizontalInset, iconTop, icon);
    painter.setFont(labelFont());
    painter.setPen(foreground);
    const QRect textArea(capsuleHorizontalInset + capsuleIconSize + capsuleIconSpacing, 0,
                         width() - capsuleHorizontalInset * 2 - capsuleIconSize - capsuleIconSpacing, height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void LeakTabCapsule::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // The size hint is measured from font metrics, so the layout must ask for it again after a
    // font change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) updateGeometry();
}

// MARK: Dashboard

QString LeakDashboardView::panelName(LeakTab tab) {
    // There is no default case, so a compiler that checks enum switches can point out a tab
    // without a panel. The return after the switch answers for a value outside the enumerators.
    switch (tab) {
    case LeakTab::snapshotDiff: return QStringLiteral("SnapshotDiffPanel");
    case LeakTab::liveRadar: return QStringLiteral("LiveWriteRadarPanel");
    case LeakTab::systemData: return QStringLiteral("SystemDataBreakdownPanel");
    case LeakTab::ghostAndAPFS: return QStringLiteral("GhostSpacePanel");
    case LeakTab::hygieneAndCold: return QStringLiteral("HygieneAndColdGiantsPanel");
    case LeakTab::cloudStorage: return QStringLiteral("CloudStorageCleanupPanel");
    case LeakTab::duplicates: return QStringLiteral("DuplicateFinderPanel");
    case LeakTab::appUninstaller: return QStringLiteral("AppUninstallerPanel");
    case LeakTab::operationLedger: return QStringLiteral("OperationLedgerPanel");
    }
    return QStringLiteral("HygieneAndColdGiantsPanel");
}

LeakDashboardView::LeakDashboardView(WorkspaceViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm), shownTab_(vm.selectedLeakTab()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the tab strip and the refresh button.
    auto* header = new HeaderBar(this);
    header->setObjectName(QStringLiteral("leakDashboardHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 10, 10, 10);
    headerRow->setSpacing(10);

    strip_ = new QScrollArea(header);
    strip_->setObjectName(QStringLiteral("leakTabStrip"));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(true);
    strip_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* tabs = new QWidget(strip_);
    tabs->setAutoFillBackground(false);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(1, 1, 1, 1);
    tabRow->setSpacing(6);
    for (LeakTab tab : allLeakTabs) {
        auto* button = new LeakTabCapsule(tab, tabs);
        button->setChecked(tab == shownTab_);
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            // Clicking the capsule that is already selected unchecks it before this handler runs,
            // and the refresh below checks it again. If the model emits changed here, the queued
            // refresh finds the tab already shown and leaves the panel alone.
            vm_.setSelectedLeakTab(tab);
            // The click's own toggle is undone until the model says so.
            refresh();
        });
        // The tab's numeric value is the index, as in capsule(). allLeakTabs has to cover every
        // slot, because refresh() uses each entry without a null check.
        capsules_[static_cast<std::size_t>(tab)] = button;
        tabRow->addWidget(button);
    }
    tabRow->addStretch(1);
    strip_->setWidget(tabs);
    strip_->viewport()->setAutoFillBackground(false);
    // With both scroll bars switched off, a strip lower than its row would cut the capsules with
    // no way to reach the rest.
    strip_->setFixedHeight(tabs->sizeHint().height());
    headerRow->addWidget(strip_, 1);
    // The fades are children of the strip and not of the scrolled content, so they stay at its
    // ends while the capsules move beneath them.
    leadingFade_ = new EdgeFade(true, strip_);
    trailingFade_ = new EdgeFade(false, strip_);
    // The filter and the connection below both lead to placeEdgeFades(), which uses both fades
    // unchecked, so they come after the fades are made.
    strip_->installEventFilter(this);
    connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &LeakDashboardView::placeEdgeFades);

    refreshButton_ = new QPushButton(QStringLiteral("Refresh Diagnostics"), header);
    refreshButton_->setObjectName(QStringLiteral("refreshDiagnostics"));
    refreshButton_->setAutoDefault(false);
    refreshButton_->setFont(styleFont(TextStyle::caption));
    refreshButton_->setAccessibleName(QStringLiteral("Refresh Diagnostics"));
    refreshButton_->setToolTip(
        plainToolTip(QStringLiteral("Re-run leak detectors, cloud cache scan, System Data inspection, and volume stats")));
    refreshButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), Tint::text, 13);
    connect(refreshButton_, &QPushButton::clicked, this, &LeakDashboardView::refreshDiagnostics);
    headerRow->addWidget(refreshButton_);
    column->addWidget(header);
    column->addWidget(divider(this));

    panelHolder_ = new QVBoxLayout;
    panelHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(panelHolder_, 1);

    // The animation writes the bar's own value property, so each step emits valueChanged and the
    // fades follow the scroll.
    scrollAnimation_ = new QPropertyAnimation(strip_->horizontalScrollBar(), "value", this);
    scrollAnimation_->setDuration(scrollAnimationMilliseconds);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // A new width (a resized window, a capsule turning semibold) keeps the
    // selected capsule centred; a scroll under way gets the new end.
    connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        placeEdgeFades();
        // Ranges also change while the window is first laid out. Centring is left to showEvent()
        // until then.
        if (!shownOnce_) return;
        if (scrollAnimation_->state() == QAbstractAnimation::Running) {
            scrollAnimation_->setEndValue(centredScrollValue(shownTab_));
        } else {
            centreSelectedTab(false);
        }
    });
    // The capsules settle their widths while the scroll runs: its end is
    // checked once more when it stops.
    connect(scrollAnimation_, &QPropertyAnimation::finished, this, [this] {
        // Stopping the animation midway does not emit finished, so centreSelectedTab() can break
        // off a scroll without this handler moving the bar.
        strip_->horizontalScrollBar()->setValue(centredScrollValue(shownTab_));
    });

    // shownTab_ already equals the model's tab, so refresh() would return early and make no panel;
    // the first one is made here.
    showPanel(shownTab_);
    connect(&vm_, &WorkspaceViewModel::changed, this, &LeakDashboardView::scheduleRefresh);
}

void LeakDashboardView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    // The current panel is told at once; later panels get the stored value in showPanel().
    if (panel_) panel_->setProperty("reduceMotion", reduceMotion);
}

void LeakDashboardView::refreshDiagnostics() {
    vm_.runLeakDetectors();
    const LeakTab tab = vm_.selectedLeakTab();
    // Away from its tab and without a report, a scan nobody has opened yet is not started; a
    // report that exists is renewed.
    if (tab == LeakTab::cloudStorage || vm_.cloudScanReport()) vm_.runCloudStorageScan();
    if (tab == LeakTab::systemData || vm_.systemDataReport()) vm_.runSystemDataInspection();
    vm_.refreshVolumes();
}

void LeakDashboardView::scheduleRefresh() {
    // Further changes before the queued call runs are absorbed by the flag. The delay also matters
    // for panels: one that switches the tab from its own button handler is deleted by showPanel()
    // only after that handler has returned.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &LeakDashboardView::refresh, Qt::QueuedConnection);
}

void LeakDashboardView::refresh() {
    // Cleared first, so a change signalled while the new panel is being made queues another
    // refresh.
    refreshPending_ = false;
    const LeakTab selected = vm_.selectedLeakTab();
    // This runs before the early return, since a click can change a capsule's check mark without
    // changing the tab.
    for (LeakTabCapsule* button : capsules_) button->setChecked(button->tab() == selected);
    if (selected == shownTab_) return;
    // Set before the panel and the strip are updated, because the scroll handlers centre on
    // shownTab_.
    shownTab_ = selected;
    showPanel(selected);
    // Hidden, the strip has nothing to animate: it centres when shown.
    if (shownOnce_ && isVisible()) centreSelectedTab(!reduceMotion_);
}

void LeakDashboardView::showPanel(LeakTab tab) {
    // The old panel goes before the new one is made, so the two never exist together. Deleting it
    // also takes it out of the layout and clears the QPointer; on the first call the pointer is
    // null and nothing happens.
    delete panel_;
    QWidget* panel = ViewFactory::make(panelName(tab), ViewArguments{&vm_, {}}, this);
    // Set after construction, so a panel cannot read it in its constructor. Each name from
    // panelName() must yield a widget, as the result is used at once.
    panel->setProperty("reduceMotion", reduceMotion_);
    panelHolder_->addWidget(panel, 1);
    panel_ = panel;
}

int LeakDashboardView::centredScrollValue(LeakTab tab) const {
    const QScrollBar* bar = strip_->horizontalScrollBar();
    const QWidget* button = capsule(tab);
    // The position is relative to the strip's content, so it does not depend on the current
    // scroll. A capsule at 400 that is 100 wide has its centre at 450; in a viewport 300 wide the
    // target is 450 - 150 = 300, cut to 260 if the bar ends there. Near the left end the result is
    // negative and becomes the minimum.
    const int centre = button->x() + button->width() / 2;
    return std::clamp(centre - strip_->viewport()->width() / 2, bar->minimum(), bar->maximum());
}

void LeakDashboardView::centreSelectedTab(bool animated) {
    // The strip's content must have its final size before positions are read.
    if (QLayout* layout = strip_->widget()->layout()) layout->activate();
    const int target = centredScrollValue(shownTab_);
    QScrollBar* bar = strip_->horizontalScrollBar();
    // Stopped before the value is set, or the next animation step would overwrite the jump.
    scrollAnimation_->stop();
    if (!animated || bar->value() == target) {
        bar->setValue(target);
        return;
    }
    // Starting from the present value lets a scroll that was broken off go on from where it
    // stands.
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

void LeakDashboardView::placeEdgeFades() {
    const QScrollBar* bar = strip_->horizontalScrollBar();
    const int height = strip_->height();
    leadingFade_->setGeometry(0, 0, edgeFadeWidth, height);
    // In a strip 600 wide the trailing fade starts at 572.
    trailingFade_->setGeometry(strip_->width() - edgeFadeWidth, 0, edgeFadeWidth, height);
    // A fade shows only if there is something to scroll to on its side. When all capsules fit,
    // minimum and maximum are equal and both are hidden.
    leadingFade_->setVisible(bar->value() > bar->minimum());
    trailingFade_->setVisible(bar->value() < bar->maximum());
    // Raised above the viewport, which is their sibling and would otherwise be able to cover them.
    leadingFade_->raise();
    trailingFade_->raise();
}

bool LeakDashboardView::eventFilter(QObject* watched, QEvent* event) {
    // The strip already has its new size when this event arrives. The event is only observed and
    // still reaches the strip.
    if (watched == strip_ && event->type() == QEvent::Resize) placeEdgeFades();
    return QWidget::eventFilter(watched, event);
}

void LeakDashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Whatever was selected while hidden is centred at once.
    shownOnce_ = true;
    // refresh() skips the scroll while the view is hidden, so each show has to catch up, not just
    // the first.
    centreSelectedTab(false);
}

} // namespace orvanta::ui
