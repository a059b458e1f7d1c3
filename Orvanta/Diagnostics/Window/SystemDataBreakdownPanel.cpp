/*
 * Turns a report on a volume's space into a page: a capacity card with a segmented bar, a privacy
 * banner, suspects grouped by category and the local snapshots. The model's change signal queues a
 * refresh, which compares the model's report with the copy last shown and rebuilds the page only
 * when they differ. Raw sizes are first clamped into shares that add up to the total, and findings
 * are grouped and sorted, before widgets are built from them. The buttons only call the model and
 * leave the page as it is. The kept copy also lets the page be rebuilt in new colours after a
 * palette change.
 */
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "CleanupViews/SheetParts.h"
#include "Diagnostics/Window/PanelLabels.h"
#include "Monitoring/SystemDataInspector.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/LeakTab.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

// MARK: Figures and groups

CapacityFigures CapacityFigures::of(const SystemDataReport& report) {
    // The order of these steps matters, because each upper bound comes from a figure already
    // clamped. Raising the total to at least 0 and keeping free within it means no clamp gets an
    // upper bound below its lower one, which std::clamp does not allow. With total 500, free 100,
    // reserved 20, purgeable 450 and measured 300, used is 380, purgeable is cut to 380 and 80 is
    // left for system and protected. With free at 600 instead, free becomes 500 and all the later
    // figures 0.
    const VolumeSpaceLayers& layers = report.volumeLayers;
    CapacityFigures figures;
    figures.total = std::max<std::int64_t>(layers.totalBytes, 0);
    figures.free = std::clamp<std::int64_t>(layers.freeImmediateBytes, 0, figures.total);
    figures.reserved = std::clamp<std::int64_t>(layers.reservedBytes, 0, figures.total - figures.free);
    // Used is derived by subtraction instead of being read from the report, so free, reserved and
    // used add up to the total exactly.
    figures.used = figures.total - figures.free - figures.reserved;
    figures.purgeableOverlap = std::clamp<std::int64_t>(layers.purgeableImportantBytes, 0, figures.used);
    figures.measured = std::clamp<std::int64_t>(report.accountedBloatBytes, 0, figures.used);
    // Whatever part of used space the inspection did not account for ends up here, so measured and
    // this figure together make up used.
    figures.systemAndProtected = std::max<std::int64_t>(figures.used - figures.measured, 0);
    // These two sums are separate from the partition above: they are not clamped to used space,
    // and one finding can count in both. Findings without a size add nothing.
    for (const SystemDataFinding& finding : report.findings) {
        if (!finding.bytes) continue;
        if (finding.kind == SystemDataCategoryKind::ghostOpenFiles) figures.ghost += *finding.bytes;
        if (finding.safetyLevel == SystemDataSafetyLevel::safeRebuildable) figures.safeRebuildable += *finding.bytes;
    }
    // The bar divides by this value, so an empty or unread volume with total 0 gets 1 instead of a
    // division by zero.
    figures.scale = figures.total < 1 ? 1 : figures.total;
    return figures;
}

// Collects the findings kind by kind, in the order of allSystemDataCategoryKinds, and drops kinds
// that have none. The findings are copied, so a group stays valid after the report it came from is
// replaced. Both sorts are stable: findings of equal size keep the report's order, and groups of
// equal total keep the order of the kinds.
std::vector<SuspectGroup> suspectGroups(const std::vector<SystemDataFinding>& findings) {
    std::vector<SuspectGroup> groups;
    for (SystemDataCategoryKind kind : allSystemDataCategoryKinds) {
        SuspectGroup group{kind, {}, 0};
        for (const SystemDataFinding& finding : findings) {
            if (finding.kind == kind) group.items.push_back(finding);
        }
        if (group.items.empty()) continue;
        // An unsized finding counts as -1: after every sized one, zero included.
        std::stable_sort(group.items.begin(), group.items.end(), [](const SystemDataFinding& a, const SystemDataFinding& b) {
            return a.bytes.value_or(-1) > b.bytes.value_or(-1);
        });
        // Here an unsized finding counts as 0 and not as -1, so it does not lower the sum. Sizes
        // 5, 0 and none are listed in that order and total 5; a group with only unsized findings
        // totals 0.
        for (const SystemDataFinding& finding : group.items) group.totalBytes += finding.bytes.value_or(0);
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SuspectGroup& a, const SuspectGroup& b) { return a.totalBytes > b.totalBytes; });
    return groups;
}

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Decides whether refresh() may keep the widgets it has. A field that the page shows has to be
// compared here too, otherwise a change in that field alone would leave the old page standing. As
// the generation time is included, a report with a new time counts as different even if its
// figures are the same.
bool sameReport(const SystemDataReport& a, const SystemDataReport& b) {
    return a.generatedAt == b.generatedAt && a.volumeLayers == b.volumeLayers && a.snapshots == b.snapshots &&
           a.findings == b.findings && a.accountedBloatBytes == b.accountedBloatBytes &&
           a.unscannedOrSystemBytes == b.unscannedOrSystemBytes && a.tccDeniedCount == b.tccDeniedCount;
}

QLabel* symbolLabel(const QString& symbol, Tint tint, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    setSymbol(label, symbol, tint, size);
    return label;
}

/// A text on a capsule of `fill` at 16 % opacity.
QLabel* capsuleBadge(const QString& value, const QColor& textColor, const QColor& fill, int horizontalInset, QWidget* parent) {
    QLabel* badge = plainLabel(value, parent);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFont(sizedFont(9.5, false, QFont::Bold));
    // The colours fill %1 and %2 in one call, and the integer then takes the remaining %3. The
    // object name in the selector ties the style to the badge itself.
    badge->setStyleSheet(QStringLiteral("QLabel#badge { color: %1; background: %2; border-radius: 7px; padding: 1px %3px; }")
                             .arg(cssColor(textColor), cssColor(withOpacity(fill, 0.16)))
                             .arg(horizontalInset));
    // A fixed policy holds the capsule at the size of its text; otherwise the row's layout could
    // stretch the coloured background.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

/// A box with the symbol and title above a rounded, lightly shaded body;
/// returns the body's column.
QVBoxLayout* titledBox(const QString& symbol, const QString& title, QWidget*& box, QWidget* parent) {
    // Hands back two things: `box`, which the caller puts into its own layout and may name, and
    // the column inside the shaded body, which the caller fills. The box is a child of `parent`,
    // so nobody has to delete it.
    box = new QWidget(parent);
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(5);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(symbolLabel(symbol, Tint::secondary, 14, box));
    QLabel* titleLabel = plainLabel(title, box);
    titleLabel->setObjectName(QStringLiteral("boxTitle"));
    titleLabel->setFont(sizedFont(12, false, QFont::DemiBold));
    heading->addWidget(titleLabel, 1);
    outer->addLayout(heading);
    QFrame* body = shadedBoxBody(box);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(body);
    return column;
}

/// The platform colours of the capacity shares.
QColor platform(const AdaptiveColor& color, const QPalette& palette) { return color.resolved(palette); }

// The bar reads as one element to assistive technology: a name and a value, no children.
class CapacityBarAccessible final : public QAccessibleWidget {
public:
    explicit CapacityBarAccessible(CapacityBar* bar) : QAccessibleWidget(bar, QAccessible::Chart) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QStringLiteral("Dova capacity breakdown bar");
        // The value is asked from the bar at each query and not stored, so it follows the figures
        // last set.
        if (kind == QAccessible::Value) return static_cast<CapacityBar*>(widget())->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    // These three overrides have to agree: a count of 0, no child at any index and no index for
    // any interface. That way a reader stops at the bar and does not look for its segments.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// Qt offers a factory the class name together with the object. Returning null for any other class
// lets Qt go on to its other factories, so this one must not claim widgets that are not a
// CapacityBar.
QAccessibleInterface* capacityBarAccessibleFactory(const QString& key, QObject* object) {
    if (key == QLatin1String(CapacityBar::staticMetaObject.className())) {
        if (auto* bar = qobject_cast<CapacityBar*>(object)) return new CapacityBarAccessible(bar);
    }
    return nullptr;
}

} // namespace

// MARK: Capacity bar

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent) {
    // The local static runs the lambda once per process, when the first bar is built, so later
    // bars do not register the factory again. No separate start-up call is needed before a bar can
    // be used.
    static const bool installed = [] {
        QAccessible::installFactory(capacityBarAccessibleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("capacityBar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Dova capacity breakdown bar"));
}

void CapacityBar::setFigures(const CapacityFigures& figures) {
    // Nothing is computed here: shares() works from the stored figures and the current width, so a
    // resize needs no call to this method.
    figures_ = figures;
    update();
}

// Splits the width from left to right into measured without ghost, ghost, system and protected,
// free, and reserved. At a width of 1000 and a scale of 500, with measured 300, ghost 50, system
// 80, reserved 20 and free 100, the segments are 500, 100, 160, 200 and 40 wide. paintEvent()
// pairs these rectangles with its fills by index, so both orders must change together.
std::vector<QRectF> CapacityBar::shares() const {
    const double barWidth = width() <= 1 ? 1.0 : static_cast<double>(width());
    const double scale = static_cast<double>(figures_.scale);
    // Ghost bytes are drawn as a part of the measured share. Their sum is not clamped when the
    // figures are made, so the limit is applied here; a ghost sum above measured turns the whole
    // measured share red and leaves blue at 0.
    const std::int64_t ghost = std::min(figures_.ghost, figures_.measured);
    const double blue = barWidth * static_cast<double>(std::max<std::int64_t>(figures_.measured - ghost, 0)) / scale;
    const double red = barWidth * static_cast<double>(ghost) / scale;
    const double orange = barWidth * static_cast<double>(figures_.systemAndProtected) / scale;
    const double gray = barWidth * static_cast<double>(figures_.reserved) / scale;
    // Free takes the rest of the width instead of its own quotient, which closes any gap left by
    // rounding. For a volume with total 0 the other four are 0 wide and this segment fills the
    // bar. The lower bound keeps rounding from producing a negative width.
    const double green = std::max(barWidth - blue - red - orange - gray, 0.0);
    const double h = height();
    return {QRectF(0, 0, blue, h), QRectF(blue, 0, red, h), QRectF(blue + red, 0, orange, h),
            QRectF(blue + red + orange, 0, green, h), QRectF(blue + red + orange + green, 0, gray, h)};
}

// Gives in words what the bar shows by colour. Reserved space is named only from one byte upwards,
// the same rule that the legend and the mount line follow.
QString CapacityBar::accessibleValue() const {
    return QStringLiteral("Measured ") + byteText(figures_.measured) + QStringLiteral(", Ghost ") + byteText(figures_.ghost) +
           QStringLiteral(", System & Protected ") + byteText(figures_.systemAndProtected) +
           QStringLiteral(", Immediate Free ") + byteText(figures_.free) +
           (figures_.reserved >= 1 ? QStringLiteral(", Reserved ") + byteText(figures_.reserved) : QString());
}

void CapacityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    QPainterPath capsule;
    // A corner radius of half the height makes the ends semicircles. Clipping the painter to this
    // shape rounds the outer segments, so the shares can stay plain rectangles whatever their
    // widths.
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.setClipPath(capsule);
    const QPalette& colors = palette();
    const std::vector<QRectF> rects = shares();
    const QColor fills[] = {platform(SystemColor::blue(), colors), platform(SystemColor::red(), colors),
                            withOpacity(platform(SystemColor::orange(), colors), 0.72),
                            withOpacity(platform(SystemColor::green(), colors), 0.32),
                            withOpacity(platform(SystemColor::gray(), colors), 0.45)};
    // A share of 0 gives an empty rectangle that paints nothing, so absent parts need no special
    // case.
    for (std::size_t i = 0; i < rects.size(); ++i) painter.fillRect(rects[i], fills[i]);
}

// MARK: Panel

SystemDataBreakdownPanel::SystemDataBreakdownPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    // Builds the frame that lives as long as the panel: the header with its two buttons, and a
    // stack with the loading, empty and report pages. The report page starts as an empty scroll
    // area, which rebuildReport() fills.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(styledLabel(QStringLiteral("Why Is My Dova Full? \u2014 System Data & Snapshots"),
                                    styleFont(TextStyle::headline), std::nullopt, this));
    titleRow->addWidget(new InfoPopoverButton(
        QStringLiteral("Understanding macOS System Data"),
        QStringLiteral("macOS System Settings lumps APFS local snapshots, Purgeable caches, Messages/Mail attachments, "
                       "Xcode Simulators, iOS backups, swapfiles, and TCC-protected folders into 'System Data'. Purgeable "
                       "space and snapshots overlap with Used Space rather than adding on top of it."),
        QStringLiteral("Kestrune Dova never offers 1-click deletion on /System, /private/var/vm, Photos Library, Mail, or "
                       "Messages Attachments."),
        std::nullopt, this));
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    QLabel* caption = secondaryLabel(QStringLiteral("Non-destructive breakdown of APFS snapshots, purgeable space, Apple "
                                                    "app storage, caches, and TCC-restricted space."),
                                     styleFont(TextStyle::caption), this);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);

    thinButton_ = smallButton(QStringLiteral("Thin Local Snapshots (10 GB)"), this);
    thinButton_->setObjectName(QStringLiteral("thinLocalSnapshots"));
    setSymbol(thinButton_, QStringLiteral("camera.filters"), Tint::text, 13);
    thinButton_->setToolTip(plainToolTip(
        QStringLiteral("Runs 'tmutil thinlocalsnapshots' to release pinned extents held by old local Time Machine snapshots.")));
    // The snapshots listed are the report's volume's, which need not be the active volume any more.
    connect(thinButton_, &QPushButton::clicked, this, [this] {
        // The report is read at the moment of the click and not captured, because this button
        // outlives the reports shown beneath it. If there is none by then, the click does nothing.
        if (const auto& report = vm_.systemDataReport()) {
            vm_.thinAPFSSnapshots(thinRequestBytes, report->volumeLayers.mountPath);
        }
    });
    header->addWidget(thinButton_, 0, Qt::AlignVCenter);

    refreshButton_ = smallButton(QStringLiteral("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("inspectSystemData"));
    setSymbol(refreshButton_, QStringLiteral("arrow.clockwise"), Tint::text, 13);
    fillWithAccent(refreshButton_);
    refreshButton_->setToolTip(
        plainToolTip(QStringLiteral("Re-inspect APFS snapshots, purgeable space, Apple app storage, and caches.")));
    connect(refreshButton_, &QPushButton::clicked, this, [this] { vm_.runSystemDataInspection(); });
    header->addWidget(refreshButton_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(divider(this));

    // The three states.
    states_ = new QStackedWidget(this);
    loading_ = new QWidget(states_);
    loading_->setObjectName(QStringLiteral("systemDataLoading"));
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setSpacing(10);
    loadingColumn->addStretch(1);
    spinner_ = new BusyIndicator(loading_);
    spinner_->setFixedSize(24, 24);
    loadingColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    // The still symbol shares the page with the spinner and stands in for it when motion is
    // reduced. Both stay in the layout, and setReduceMotion() shows one of the two.
    stillPie_ = symbolLabel(QStringLiteral("chart.pie.fill"), Tint::secondary, 22, loading_);
    stillPie_->setObjectName(QStringLiteral("stillPie"));
    loadingColumn->addWidget(stillPie_, 0, Qt::AlignHCenter);
    QLabel* loadingCaption = secondaryLabel(QStringLiteral("Inspecting macOS System Data, APFS snapshots, purgeable space, "
                                                           "and Apple app storage..."),
                                            styleFont(TextStyle::caption), loading_);
    loadingCaption->setObjectName(QStringLiteral("loadingCaption"));
    loadingColumn->addWidget(loadingCaption, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    states_->addWidget(loading_);

    empty_ = new ContentUnavailableView(
        QStringLiteral("Why Is My Dova Full?"), QStringLiteral("chart.pie.fill"),
        QStringLiteral("Inspect APFS local snapshots, macOS Purgeable space, Messages/Mail/Photos/Xcode bloat, swapfiles, "
                       "and TCC-protected System Data."),
        states_);
    states_->addWidget(empty_);

    reportScroll_ = new QScrollArea(states_);
    reportScroll_->setObjectName(QStringLiteral("systemDataReport"));
    // The content follows the width of the viewport, so long captions wrap instead of widening the
    // page. This is what lets the horizontal scroll bar be switched off.
    reportScroll_->setWidgetResizable(true);
    reportScroll_->setFrameShape(QFrame::NoFrame);
    reportScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reportScroll_->viewport()->setAutoFillBackground(false);
    states_->addWidget(reportScroll_);
    column->addWidget(states_, 1);

    // Must come after the spinner and the still symbol exist, since it sets the visibility of
    // both. The direct refresh() at the end then picks the first page at once, without waiting for
    // a change in the model.
    setReduceMotion(false);
    connect(&vm_, &WorkspaceViewModel::changed, this, &SystemDataBreakdownPanel::scheduleRefresh);
    refresh();
}

void SystemDataBreakdownPanel::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    spinner_->setVisible(!reduceMotion);
    stillPie_->setVisible(reduceMotion);
}

QWidget* SystemDataBreakdownPanel::currentState() const { return states_->currentWidget(); }

// Folds a burst of changes into one refresh: the first call queues it and the others return at the
// flag. The queued call belongs to this object, so Qt drops it if the panel is destroyed first.
void SystemDataBreakdownPanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &SystemDataBreakdownPanel::refresh, Qt::QueuedConnection);
}

void SystemDataBreakdownPanel::refresh() {
    // Cleared before the model is read, so a change signalled while this method runs queues
    // another refresh instead of being lost.
    refreshPending_ = false;
    const auto& report = vm_.systemDataReport();
    const bool inspecting = vm_.isInspectingSystemData();
    refreshButton_->setText(inspecting ? QStringLiteral("Inspecting...") : QStringLiteral("Refresh"));
    refreshButton_->setEnabled(!inspecting);
    // Thinning is offered only when the report lists at least one snapshot. The button is hidden
    // and not just disabled otherwise.
    thinButton_->setVisible(report && !report->snapshots.empty());
    // A report takes precedence over a running inspection: during a repeat inspection the old
    // report stays visible as long as the model keeps it, and only the button's text and state
    // show the activity. The loading page appears only when there is no report.
    if (report) {
        // The model's signal also arrives for changes that do not touch this report. Skipping the
        // rebuild then keeps the existing widgets, and with them the scroll position.
        if (!shownReport_ || !sameReport(*shownReport_, *report)) rebuildReport(*report);
        states_->setCurrentWidget(reportScroll_);
    } else {
        states_->setCurrentWidget(inspecting ? loading_ : empty_);
    }
}

void SystemDataBreakdownPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen without anything to show asks for a report.
    if (!vm_.systemDataReport() && !vm_.isInspectingSystemData()) {
        // Both tests above are needed: without the second, showing the tab again during the first
        // inspection would ask for another. The direct refresh() reads the model again now instead
        // of on the queued turn.
        vm_.runSystemDataInspection();
        refresh();
    }
}

void SystemDataBreakdownPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours of the report's widgets are resolved for the palette they were built with.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && shownReport_) {
        // Rebuilds from the kept copy and not from the model, so a change of colours does not
        // bring in newer data; that is left to refresh().
        rebuildReport(*shownReport_);
    }
}

// Replaces the whole page instead of updating single widgets. When changeEvent() calls, `report`
// refers to shownReport_ itself; the assignment then copies the value onto itself and the
// reference stays usable for the rest of the method.
void SystemDataBreakdownPanel::rebuildReport(const SystemDataReport& report) {
    shownReport_ = report;
    // Created without a parent because setWidget() takes ownership below, once the page is
    // complete.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    column->addWidget(capacityCard(report, content));
    if (report.tccDeniedCount >= 1) column->addWidget(tccBanner(report.tccDeniedCount, content));
    column->addWidget(suspectsSection(report, content));
    if (!report.snapshots.empty()) column->addWidget(snapshotsBox(report.snapshots, content));
    column->addStretch(1);
    // The old content and its bar go with the replaced widget.
    reportScroll_->setWidget(content);
    // The pointer has to be looked up again after each rebuild, because the bar it named before
    // was deleted with the old content.
    bar_ = content->findChild<CapacityBar*>();
}

// Lays out the volume's name and figures, the bar, its legend and the note on overlap. Sizes come
// from the clamped figures, so the card and the bar agree; the layers supply the names and the two
// purgeable amounts in the note.
QWidget* SystemDataBreakdownPanel::capacityCard(const SystemDataReport& report, QWidget* parent) {
    const CapacityFigures figures = CapacityFigures::of(report);
    const VolumeSpaceLayers& layers = report.volumeLayers;
    const QPalette& colors = parent->palette();
    QWidget* box = nullptr;
    QVBoxLayout* column = titledBox(QStringLiteral("internaldrive.fill"), QStringLiteral("True Dova Capacity Breakdown"), box,
                                    parent);
    box->setObjectName(QStringLiteral("capacityCard"));
    column->setSpacing(10);

    // Volume and the three figures.
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(styledLabel(displayName(layers.volumeName) + QStringLiteral(" (") + qText(layers.fileSystemFormat) +
                                     QStringLiteral(")"),
                                 sizedFont(13, false, QFont::DemiBold), std::nullopt, box));
    QString capacity = QStringLiteral("Mount: ") + displayName(layers.mountPath) + QStringLiteral(" \u2022 Total Capacity: ") +
                       byteText(figures.total) + QStringLiteral(" \u2022 Used: ") + byteText(figures.used);
    if (figures.reserved >= 1) capacity += QStringLiteral(" \u2022 Reserved: ") + byteText(figures.reserved);
    QLabel* mount = secondaryLabel(capacity, styleFont(TextStyle::caption), box);
    mount->setObjectName(QStringLiteral("mountCaption"));
    names->addWidget(mount);
    top->addLayout(names, 1);
    // The three badges are not meant to add up, because purgeable space lies inside used space.
    // With free 100, purgeable 380 and system 80 on a volume of 500 they come to 560. The title
    // becomes part of the value's object name, so rewording a title also changes that name.
    const auto badge = [&](const QString& title, std::int64_t bytes, Tint tint) {
        auto* badgeColumn = new QVBoxLayout;
        badgeColumn->setSpacing(1);
        badgeColumn->addWidget(secondaryLabel(title, styleFont(TextStyle::caption2), box), 0, Qt::AlignRight);
        QLabel* value = styledLabel(byteText(bytes), sizedFont(13, true, QFont::Bold), tintColor(tint, colors), box);
        value->setObjectName(QStringLiteral("metric_") + title);
        badgeColumn->addWidget(value, 0, Qt::AlignRight);
        top->addLayout(badgeColumn);
    };
    badge(QStringLiteral("Immediate Free"), figures.free, Tint::positive);
    badge(QStringLiteral("Purgeable (Overlap)"), figures.purgeableOverlap, Tint::teal);
    badge(QStringLiteral("System & Protected"), figures.systemAndProtected, Tint::warning);
    column->addLayout(top);

    auto* bar = new CapacityBar(box);
    bar->setFigures(figures);
    column->addWidget(bar);

    // Legend.
    auto* legend = new QHBoxLayout;
    legend->setSpacing(14);
    // The dots use the full colours, whereas the bar draws orange, green and gray at reduced
    // opacity. The lambda takes its surroundings by reference and is called only while the card is
    // being built.
    const auto chip = [&](const QColor& color, const QString& label, std::int64_t bytes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        auto* dot = new QLabel(box);
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(cssColor(color)));
        row->addWidget(dot, 0, Qt::AlignVCenter);
        QLabel* value = secondaryLabel(label + QStringLiteral(": ") + byteText(bytes), sizedFont(10.5, false, QFont::Medium), box);
        value->setObjectName(QStringLiteral("legendChip"));
        row->addWidget(value);
        legend->addLayout(row);
    };
    // The chip gives the full measured figure, while the bar takes the ghost part out of the blue
    // segment: with measured 300 and ghost 50 the chip says 300, and blue covers 250 beside 50 in
    // red.
    chip(platform(SystemColor::blue(), colors), QStringLiteral("Measured Caches & App Data"), figures.measured);
    if (figures.ghost >= 1) chip(platform(SystemColor::red(), colors), QStringLiteral("Ghost Open Files"), figures.ghost);
    chip(platform(SystemColor::orange(), colors), QStringLiteral("System / Snapshots / Unscanned"), figures.systemAndProtected);
    chip(platform(SystemColor::green(), colors), QStringLiteral("Immediate Free"), figures.free);
    if (figures.reserved >= 1) {
        chip(platform(SystemColor::gray(), colors), QStringLiteral("Reserved by File System"), figures.reserved);
    }
    legend->addStretch(1);
    // This sum runs across the categories and is no segment of the bar, so it stands apart behind
    // the stretch at the right edge. Below one byte it is left out.
    if (figures.safeRebuildable >= 1) {
        QLabel* safe = styledLabel(QStringLiteral("Safe rebuildable: ") + byteText(figures.safeRebuildable),
                                   sizedFont(11, true, QFont::Bold), tintColor(Tint::positive, colors), box);
        safe->setObjectName(QStringLiteral("safeRebuildable"));
        legend->addWidget(safe);
    }
    column->addLayout(legend);

    // Overlap note.
    auto* note = new QFrame(box);
    note->setObjectName(QStringLiteral("overlapNote"));
    // The object name in the selector is needed because a QLabel is a QFrame too: a bare QFrame
    // rule would give the labels inside the note the same background.
    note->setStyleSheet(QStringLiteral("QFrame#overlapNote { background: %1; border-radius: 6px; }")
                            .arg(cssColor(withOpacity(platform(SystemColor::teal(), colors), 0.08))));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(8, 8, 8, 8);
    noteRow->setSpacing(6);
    noteRow->addWidget(colouredSymbol(QStringLiteral("info.circle"), platform(SystemColor::teal(), colors), 12, note), 0,
                       Qt::AlignTop);
    // The purgeable amounts are quoted as the report gives them, before the clamp that the badge
    // above has gone through.
    QLabel* noteText = secondaryLabel(
        QStringLiteral("Overlap note: macOS Purgeable space (") + byteText(layers.purgeableImportantBytes) +
            QStringLiteral(" important / ") + byteText(layers.purgeableOpportunisticBytes) +
            QStringLiteral(" opportunistic) and APFS local snapshots (") + groupedCount(static_cast<std::int64_t>(report.snapshots.size())) +
            QStringLiteral(") overlap with Used Space and measured caches \u2014 they are shown separately so totals never "
                           "exceed ") +
            byteText(figures.total) + QStringLiteral("."),
        styleFont(TextStyle::caption), note);
    noteText->setObjectName(QStringLiteral("overlapText"));
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    column->addWidget(note);
    return box;
}

// Called only for a count of at least 1, so it has no wording for zero. The singular and plural
// forms are handed to countText() along with the count.
QWidget* SystemDataBreakdownPanel::tccBanner(std::int64_t count, QWidget* parent) {
    const QColor orange = platform(SystemColor::orange(), parent->palette());
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("tccBanner"));
    banner->setStyleSheet(QStringLiteral("QFrame#tccBanner { background: %1; border: 1px solid %2; border-radius: 8px; }")
                              .arg(cssColor(withOpacity(orange, 0.10)), cssColor(withOpacity(orange, 0.30))));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(colouredSymbol(QStringLiteral("lock.shield.fill"), orange, 20, banner), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* headline = styledLabel(countText(count, QStringLiteral("folder"), QStringLiteral("folders")) +
                                       QStringLiteral(" skipped due to macOS Privacy (TCC)"),
                                   sizedFont(12, false, QFont::DemiBold), std::nullopt, banner);
    headline->setObjectName(QStringLiteral("tccCount"));
    texts->addWidget(headline);
    QLabel* hint = secondaryLabel(QStringLiteral("Grant Full Dova Access in System Settings so Kestrune Dova can inspect "
                                                 "Mail, Messages, Time Machine, and protected containers accurately."),
                                  styleFont(TextStyle::caption), banner);
    hint->setWordWrap(true);
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    QPushButton* open = smallButton(QStringLiteral("Open Full Dova Access"), banner);
    fillWithAccent(open);
    connect(open, &QPushButton::clicked, this, [this] { vm_.openFullDuviAccessSettings(); });
    row->addWidget(open, 0, Qt::AlignVCenter);
    return banner;
}

QWidget* SystemDataBreakdownPanel::suspectsSection(const SystemDataReport& report, QWidget* parent) {
    // Indexed below by the numeric value of the kind, so the entries must stand in the order of
    // the enumeration. A kind added there needs a symbol here, because operator[] does not check
    // its bounds.
    static const std::array<const char*, 6> symbols{"camera.aperture",    "sparkles.rectangle.stack",
                                                    "app.gift.fill",      "memorychip",
                                                    "exclamationmark.triangle.fill", "lock.shield.fill"};
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("suspects"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QFont headingFont = styleFont(TextStyle::subheadline);
    headingFont.setBold(true);
    column->addWidget(styledLabel(QStringLiteral("Top Suspects by Category"), headingFont, std::nullopt, section));
    // All rows get the mount path of the report being shown, so thinning from a row concerns the
    // volume that was inspected.
    const std::string& thinMount = report.volumeLayers.mountPath;
    // The groups are a temporary that lives only as long as this loop. Whatever a row's button
    // needs later has to be copied into its handler.
    for (const SuspectGroup& group : suspectGroups(report.findings)) {
        QWidget* box = nullptr;
        QVBoxLayout* body = titledBox(QString::fromLatin1(symbols[static_cast<std::size_t>(group.kind)]),
                                      text(toString(group.kind)), box, section);
        box->setProperty("categoryKind", text(toString(group.kind)));
        body->setSpacing(8);
        auto* explanationRow = new QHBoxLayout;
        explanationRow->setSpacing(8);
        QLabel* explanation = secondaryLabel(text(systemDataExplanation(group.kind)), styleFont(TextStyle::caption), box);
        explanation->setWordWrap(true);
        explanationRow->addWidget(explanation, 1, Qt::AlignTop);
        // A group whose findings are all unsized or empty totals 0 and shows no figure, which
        // avoids presenting an unknown size as zero.
        if (group.totalBytes >= 1) {
            QLabel* total = styledLabel(byteText(group.totalBytes), sizedFont(12.5, true, QFont::Bold), std::nullopt, box);
            total->setObjectName(QStringLiteral("groupTotal"));
            explanationRow->addWidget(total, 0, Qt::AlignTop);
        }
        body->addLayout(explanationRow);
        body->addWidget(divider(box));
        for (const SystemDataFinding& finding : group.items) {
            body->addWidget(findingRow(finding, thinMount, box));
            // The last row is recognised by its id, which relies on ids being distinct within a
            // group: a finding sharing the last one's id would lose its divider as well.
            if (finding.id != group.items.back().id) body->addWidget(divider(box));
        }
        column->addWidget(box);
    }
    return section;
}

// Builds one row: texts on the left, then the size, then the buttons that the recommended action
// calls for. An action whose conditions are not met leaves the button area empty, and the rest of
// the row is unaffected.
QWidget* SystemDataBreakdownPanel::findingRow(const SystemDataFinding& finding, const std::string& thinMount,
                                              QWidget* parent) {
    const QPalette& colors = parent->palette();
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("finding_") + qText(finding.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);

    auto* details = new QVBoxLayout;
    details->setSpacing(3);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLine->addWidget(styledLabel(qText(finding.title), sizedFont(12, false, QFont::DemiBold), std::nullopt, row));
    // Starts from the neutral colours, so a level other than the two tested below still gets a
    // readable gray badge.
    QColor badgeText = tintColor(Tint::secondary, colors);
    QColor badgeFill = badgeText;
    if (finding.safetyLevel == SystemDataSafetyLevel::safeRebuildable) {
        badgeText = tintColor(Tint::positive, colors);
        badgeFill = platform(SystemColor::green(), colors);
    } else if (finding.safetyLevel == SystemDataSafetyLevel::reviewRequired) {
        badgeText = tintColor(Tint::warning, colors);
        badgeFill = platform(SystemColor::orange(), colors);
    }
    titleLine->addWidget(capsuleBadge(text(toString(finding.safetyLevel)), badgeText, badgeFill, 6, row));
    titleLine->addStretch(1);
    details->addLayout(titleLine);
    QLabel* subtitle = secondaryLabel(qText(finding.subtitle), styleFont(TextStyle::caption), row);
    subtitle->setWordWrap(true);
    details->addWidget(subtitle);
    if (finding.path) {
        auto* path = new ElidedLabel(row);
        path->setObjectName(QStringLiteral("path"));
        // Cutting the middle keeps both ends of a long path visible: where it starts and the
        // folder it ends in.
        path->setElideMode(Qt::ElideMiddle);
        path->setFont(sizedFont(10.5, true));
        QPalette pathColors = path->palette();
        pathColors.setColor(QPalette::WindowText, withOpacity(colors.color(QPalette::WindowText), 0.45));
        path->setPalette(pathColors);
        path->setText(displayName(*finding.path));
        details->addWidget(path);
    }
    line->addLayout(details, 1);

    QLabel* size = nullptr;
    // A missing size and a size of zero are different results: the first reads "Size Omitted", the
    // second is formatted like any other figure.
    if (!finding.bytes) {
        size = secondaryLabel(QStringLiteral("Size Omitted"), styleFont(TextStyle::caption), row);
    } else {
        size = styledLabel(byteText(*finding.bytes), sizedFont(12.5, true, QFont::Bold),
                           finding.isReclaimable ? tintColor(Tint::warning, colors) : tintColor(Tint::secondary, colors), row);
    }
    size->setObjectName(QStringLiteral("findingSize"));
    line->addWidget(size);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    // Shared by two of the actions below and adds nothing when the finding has no path. The lambda
    // itself is used only during this call, but the click handler runs later and so holds its own
    // copy of the path.
    const auto reveal = [&] {
        if (!finding.path) return;
        QPushButton* button = smallButton(QStringLiteral("Reveal in Finder"), row);
        button->setToolTip(plainToolTip(QStringLiteral("Reveal ") + qText(finding.title) + QStringLiteral(" in Finder")));
        connect(button, &QPushButton::clicked, this, [this, path = *finding.path] { vm_.revealInFileManager({path}); });
        actions->addWidget(button);
    };
    switch (finding.recommendedAction) {
    case SystemDataAction::thinSnapshots: {
        QPushButton* button = smallButton(QStringLiteral("Thin Snapshots"), row);
        setSymbol(button, QStringLiteral("camera.filters"), Tint::text, 13);
        // The capture copies the string although the parameter is a reference, so the handler does
        // not depend on the report staying alive.
        connect(button, &QPushButton::clicked, this,
                [this, thinMount] { vm_.thinAPFSSnapshots(thinRequestBytes, thinMount); });
        actions->addWidget(button);
        break;
    }
    case SystemDataAction::openInFinder: reveal(); break;
    case SystemDataAction::stageSafeCache:
        // The recommendation alone is not enough to offer staging: the finding must also be rated
        // rebuildable, have a path and not lie under a prohibited location. If one of these fails,
        // only the Finder button remains, and without a path not even that.
        if (finding.safetyLevel == SystemDataSafetyLevel::safeRebuildable && finding.path &&
            !SystemDataInspector::isProhibitedFromOneClickDelete(*finding.path)) {
            QPushButton* button = smallButton(QStringLiteral("Stage Safe Caches"), row);
            button->setToolTip(plainToolTip(
                QStringLiteral("Stage this rebuildable cache folder into the Cleanup Basket for safe Trash review.")));
            // The whole finding is captured by value, because the group it belongs to is gone once
            // the section has been built.
            connect(button, &QPushButton::clicked, this, [this, finding] { vm_.stageSafeSystemDataFinding(finding); });
            actions->addWidget(button);
        }
        reveal();
        break;
    case SystemDataAction::openFullDuviAccess: {
        QPushButton* button = smallButton(QStringLiteral("Open Full Dova Access"), row);
        button->setToolTip(plainToolTip(QStringLiteral("Open System Settings -> Privacy & Security -> Full Dova Access")));
        connect(button, &QPushButton::clicked, this, [this] { vm_.openFullDuviAccessSettings(); });
        actions->addWidget(button);
        break;
    }
    case SystemDataAction::quitProcessHint: {
        QPushButton* button = smallButton(QStringLiteral("Open Ghost View"), row);
        button->setToolTip(plainToolTip(QStringLiteral("Switch to Ghost & APFS to inspect processes holding deleted files open")));
        connect(button, &QPushButton::clicked, this, [this] { vm_.setSelectedLeakTab(LeakTab::ghostAndAPFS); });
        actions->addWidget(button);
        break;
    }
    // Without a default case a compiler can warn when a new action is not handled here; until it
    // is, such a row simply has no button.
    case SystemDataAction::none: break;
    }
    line->addLayout(actions);
    return row;
}

// Lists the snapshots in the report's order, without sorting. The caller skips the box when there
// are none, so the heading does not show a count of zero.
QWidget* SystemDataBreakdownPanel::snapshotsBox(const std::vector<SnapshotDetail>& snapshots, QWidget* parent) {
    const QPalette& colors = parent->palette();
    const QColor orange = platform(SystemColor::orange(), colors);
    QWidget* box = nullptr;
    QVBoxLayout* column = titledBox(QStringLiteral("camera.aperture"),
                                    QStringLiteral("APFS Local Snapshots Detail (") + groupedCount(snapshots.size()) +
                                        QStringLiteral(")"),
                                    box, parent);
    box->setObjectName(QStringLiteral("snapshotsBox"));
    column->setSpacing(6);
    for (const SnapshotDetail& snapshot : snapshots) {
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("snapshot_") + qText(snapshot.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(colouredSymbol(snapshot.isTimeMachine ? QStringLiteral("clock.arrow.circlepath")
                                                              : QStringLiteral("camera.aperture"),
                                       orange, 14, row),
                        0, Qt::AlignVCenter);
        auto* details = new QVBoxLayout;
        details->setSpacing(1);
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(6);
        nameLine->addWidget(styledLabel(displayName(snapshot.name), sizedFont(11.5, true, QFont::Medium), std::nullopt, row));
        if (snapshot.isTimeMachine) {
            nameLine->addWidget(capsuleBadge(QStringLiteral("Time Machine"), tintColor(Tint::warning, colors), orange, 5, row));
        }
        nameLine->addStretch(1);
        details->addLayout(nameLine);
        // The mount path is there for every snapshot, while the transaction id and the date are
        // added only when known. A missing one leaves no gap, because a label is made for each
        // fact present.
        QStringList facts{displayName(snapshot.mountPath)};
        if (snapshot.xid) facts << QStringLiteral("XID ") + qText(*snapshot.xid);
        if (snapshot.creationDateLabel) facts << qText(*snapshot.creationDateLabel);
        auto* factLine = new QHBoxLayout;
        factLine->setSpacing(8);
        for (const QString& fact : facts) factLine->addWidget(secondaryLabel(fact, styleFont(TextStyle::caption2), row));
        factLine->addStretch(1);
        details->addLayout(factLine);
        line->addLayout(details, 1);
        // An unknown size is spelled out as not available instead of being shown as 0, since a
        // snapshot without a figure may still hold space.
        QLabel* size = snapshot.purgeableBytes
                           ? styledLabel(byteText(*snapshot.purgeableBytes), sizedFont(11.5, true, QFont::DemiBold),
                                         std::nullopt, row)
                           : secondaryLabel(QStringLiteral("Per-snapshot size N/A"), styleFont(TextStyle::caption2), row);
        size->setObjectName(QStringLiteral("snapshotSize"));
        line->addWidget(size, 0, Qt::AlignVCenter);
        column->addWidget(row);
        // Dividers go between rows only. As with the findings, the last row is told by its id, so
        // the ids have to differ.
        if (snapshot.id != snapshots.back().id) column->addWidget(divider(box));
    }
    return box;
}

} // namespace orvanta::ui
