/*
 * Makes a flat frame line, horizontal or vertical, that takes its colour from the palette's Mid
 * role.
 */
#include "Visualisation/Divider.h"

namespace orvanta::ui {

QFrame* divider(QWidget* parent, Qt::Orientation orientation) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace orvanta::ui
