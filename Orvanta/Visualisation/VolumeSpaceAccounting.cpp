/*
 * Draws a volume's capacity as a stacked bar with a legend, where an entry is a dot or symbol
 * beside one line of text. Byte counts enter the bar through setReconciliation, which keeps a copy
 * and schedules a repaint; paintEvent then turns them into widths through segmentWidths and fills
 * from left to right. The width array and the fill colours are paired by index alone, so their
 * orders must agree. The legend button nests a dot entry as a child widget, which paints over it,
 * so the button itself adds just the pressed and focus marks.
 */
#include "Visualisation/VolumeSpaceAccounting.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace VolumeSpaceColors {
QColor blue() { return QColor(0, 122, 255); }
QColor purple() { return QColor(175, 82, 222); }
QColor teal() { return QColor(48, 176, 199); }
QColor red() { return QColor(255, 59, 48); }
QColor pink() { return QColor(255, 45, 85); }
QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(255, 149, 0); }
QColor gray() { return QColor(142, 142, 147); }
} // namespace VolumeSpaceColors

// MARK: VolumeSpaceBar

VolumeSpaceBar::VolumeSpaceBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
    setMinimumWidth(minimumWidth);
    setAccessibleName(QStringLiteral("Volume space breakdown"));
}

// The stored optional starts empty, and an empty optional equals no value, so the first call gets
// through even with all-zero figures; later equal figures skip the repaint.
void VolumeSpaceBar::setReconciliation(const duvi::VolumeReconciliation& reconciliation) {
    if (reconciliation_ == reconciliation) return;
    reconciliation_ = reconciliation;
    setAccessibleDescription(valueText(reconciliation));
    setToolTip(valueText(reconciliation));
    update();
}

std::array<double, 6> VolumeSpaceBar::segmentWidths(const duvi::VolumeReconciliation& reconciliation, double width) {
    std::array<double, 6> widths{};
    const double total = static_cast<double>(reconciliation.totalCapacity);
    // A capacity of zero or less gives six zero widths, which keeps a zero divisor out of the
    // shares below and leaves the bar unpainted.
    if (reconciliation.totalCapacity < 1) return widths;
    const double given = std::max(width, 1.0);
    const auto share = [&](std::int64_t bytes) { return given * static_cast<double>(std::max<std::int64_t>(bytes, 0)) / total; };
    widths[0] = share(reconciliation.scannedUniquePhysicalBytes);
    widths[1] = share(reconciliation.scannedSharedCloneBytes);
    widths[2] = share(reconciliation.ghostUnlinkedBytes);
    widths[3] = share(reconciliation.otherAndSystemBytes);
    widths[5] = share(reconciliation.reservedBytes);
    // Free takes what the others leave, not freeCapacity, so it is computed last despite its
    // index. With capacity 1000, width 200 and counts 300, 100, 50, 150 and 50 reserved, the fixed
    // widths are 60, 20, 10, 30 and 10, and free gets 70. If the fixed ones pass the width, it
    // gets 0.
    widths[4] = std::max(0.0, given - (widths[0] + widths[1] + widths[2] + widths[3] + widths[5]));
    return widths;
}

QString VolumeSpaceBar::valueText(const duvi::VolumeReconciliation& reconciliation) {
    QString text = QStringLiteral("Used ") + byteText(reconciliation.usedBytes) + QStringLiteral(", Scanned ") +
                   byteText(reconciliation.scannedUniquePhysicalBytes) + QStringLiteral(", Free ") +
                   byteText(reconciliation.freeCapacity) + QStringLiteral(", Purgeable ") +
                   byteText(reconciliation.purgeableBytes);
    if (reconciliation.reservedBytes >= 1) text += QStringLiteral(", Reserved ") + byteText(reconciliation.reservedBytes);
    return text;
}

void VolumeSpaceBar::paintEvent(QPaintEvent*) {
    if (!reconciliation_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    // The clip rounds the bar's ends (radius 4 at height 8) and cuts off whatever runs past the
    // right edge when the fixed segments exceed the width.
    painter.setClipPath(capsule);

    const std::array<QColor, 6> fills{VolumeSpaceColors::blue(), VolumeSpaceColors::purple(), VolumeSpaceColors::red(),
                                      withOpacity(VolumeSpaceColors::orange(), 0.65),
                                      withOpacity(VolumeSpaceColors::green(), 0.28),
                                      withOpacity(VolumeSpaceColors::gray(), 0.45)};
    const std::array<double, 6> widths = segmentWidths(*reconciliation_, area.width());
    double x = area.left();
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (widths[i] > 0) painter.fillRect(QRectF(x, area.top(), widths[i], area.height()), fills[i]);
        x += widths[i];
    }
}

// MARK: VolumeSpaceLegendDot

namespace {

QFont legendFont() { return sizedFont(10.5, true, QFont::Medium); }
QFont warningFont() { return sizedFont(10.5, false, QFont::Medium); }
constexpr int symbolSize = 10;

} // namespace

VolumeSpaceLegendDot::VolumeSpaceLegendDot(QWidget* parent, const QString& text) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

VolumeSpaceLegendDot::VolumeSpaceLegendDot(const QColor& color, const QString& text, QWidget* parent)
    : VolumeSpaceLegendDot(parent, text) {
    dotColor_ = color;
    setFont(legendFont());
}

// An empty symbolName_ is what tells sizeHint and paintEvent to use the dot, so the name given
// here must be non-empty to get a symbol. The parent owns the entry; without one the caller does.
VolumeSpaceLegendDot* VolumeSpaceLegendDot::warningSymbolEntry(const QString& symbolName, const QString& text, QWidget* parent) {
    auto* entry = new VolumeSpaceLegendDot(parent, text);
    entry->symbolName_ = symbolName;
    entry->setFont(warningFont());
    return entry;
}

QSize VolumeSpaceLegendDot::sizeHint() const {
    const QFontMetrics metrics(font());
    const int mark = symbolName_.isEmpty() ? dotSize : symbolSize;
    return {mark + markSpacing + metrics.horizontalAdvance(text_) + 1, std::max(mark, metrics.height())};
}

void VolumeSpaceLegendDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor warning = tintColor(Tint::warning, palette());
    int x = 0;
    if (symbolName_.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColor_);
        // Dividing by 2.0 keeps the half pixel: at height 13 the dot starts at 3.5, while the
        // symbol below, placed on whole pixels, starts at 1.
        painter.drawEllipse(QRectF(0, (height() - dotSize) / 2.0, dotSize, dotSize));
        x = dotSize;
    } else {
        painter.drawPixmap(QPoint(0, (height() - symbolSize) / 2),
                           symbolPixmap(symbolName_, warning, symbolSize, devicePixelRatioF()));
        x = symbolSize;
    }
    x += markSpacing;
    painter.setFont(font());
    painter.setPen(symbolName_.isEmpty() ? tintColor(Tint::secondary, palette()) : warning);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

// MARK: VolumeSpaceLegendButton

VolumeSpaceLegendButton::VolumeSpaceLegendButton(const QColor& color, const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not focus it, so clicking alone brings up no ring.
    setFocusPolicy(Qt::TabFocus);
    // The layout passes the label's size hint up to the button, which computes none of its own.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new VolumeSpaceLegendDot(color, text, this);
    // Clicks on the label are the button's.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_);
}

void VolumeSpaceLegendButton::paintEvent(QPaintEvent*) {
    // The label draws the entry; a pressed button dims it a little, and
    // keyboard focus gets a ring.
    QPainter painter(this);
    if (isDown()) painter.fillRect(rect(), withOpacity(palette().color(QPalette::WindowText), 0.08));
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1 px pen on the outermost pixels, so the ring is not
        // cut at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

} // namespace orvanta::ui
