/*
 * Builds and paints a window's small controls. The spinner's timer advances a step counter and
 * requests a repaint, and painting derives each spoke's opacity from that counter. The banner puts
 * its symbol, text and added buttons in one row and paints the card behind them, reading the
 * palette on each paint so that its card follows a theme change.
 */
#include "Shell/Window/WindowWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "Visualisation/Symbols.h"

namespace orvanta::ui {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(menuTitle(title), parent);
    button->setFont(sizedFont(11));
    // Inside a dialog push buttons are auto-default, so Enter could press this one; turning that
    // off prevents it.
    button->setAutoDefault(false);
    return button;
}

void makeProminent(QPushButton* button) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
    button->setProperty("prominent", true);
}

// MARK: BusyIndicator

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make a full turn in 0.96 s, and the modulo keeps the step within 0
        // to 11.
        step_ = (step_ + 1) % 12;
        update();
    });
}

// Tying the timer to visibility means a hidden spinner causes no wakeups.
void BusyIndicator::showEvent(QShowEvent*) { timer_.start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_.stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    const double radius = std::min(width(), height()) / 2.0;
    // With the step at 3, spoke 3 yields 0 and an opacity of 0.15, while spoke 2 yields 11 and
    // 1.0. Adding 12 keeps the remainder from going negative.
    for (int i = 0; i < 12; ++i) {
        QColor color = base;
        // The newest spoke is darkest; older ones fade.
        color.setAlphaF(static_cast<float>(0.15 + 0.85 * (((i - step_ + 12) % 12) / 11.0)));
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // Without the save and restore, the rotations would add up from spoke to spoke.
        painter.save();
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.92));
        painter.restore();
    }
}

// MARK: BannerRow

BannerRow::BannerRow(const QString& symbolName, Tint symbolTint, Tint background, double backgroundOpacity,
                     QWidget* parent)
    : QWidget(parent), background_(background), backgroundOpacity_(backgroundOpacity) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(12, 7, 10, 7);

    auto* symbol = new QLabel(this);
    symbol->setAccessibleName(QString());
    setSymbol(symbol, symbolName, symbolTint, 16);
    row_->addWidget(symbol, 0, Qt::AlignVCenter);

    text_ = plainLabel(QString(), this);
    text_->setObjectName(QStringLiteral("bannerText"));
    text_->setFont(sizedFont(11.5));
    text_->setWordWrap(true);
    // At most two lines.
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 2 + 2);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row_->addWidget(text_, 1);
    row_->addSpacing(8);
}

void BannerRow::setText(const QString& text) {
    if (text_->text() != text) text_->setText(text);
}

QPushButton* BannerRow::addButton(const QString& title) {
    QPushButton* button = smallButton(title, this);
    // The text's stretch of 1 takes the spare width, which keeps the buttons at the trailing edge
    // in the order added.
    row_->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

void BannerRow::paintEvent(QPaintEvent*) {
    // A card over the content: opaque (the window's colour under the tint),
    // rounded and edged, so that what lies beneath does not show through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset keeps the 1-pixel outline, centred on this path, inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(card, palette().color(QPalette::Window));
    painter.fillPath(card, withOpacity(tintColor(background_, palette()), backgroundOpacity_));
    painter.strokePath(card, QPen(withOpacity(palette().color(QPalette::WindowText), 0.18), 1));
}

} // namespace orvanta::ui
