/*
 * Fills a widget's rectangle, corners rounded, with the tint and opacity fixed at construction.
 */
#include "Visualisation/TintedBox.h"

#include <QPainter>
#include <QPainterPath>

namespace orvanta::ui {

TintedBox::TintedBox(Tint tint, double opacity, QWidget* parent) : QWidget(parent), tint_(tint), opacity_(opacity) {}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // The colour is looked up at each paint, with the palette the widget has then.
    painter.fillPath(shape, withOpacity(tintColor(tint_, palette()), opacity_));
}

} // namespace orvanta::ui
