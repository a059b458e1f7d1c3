/*
 * Keeps the whole text in full_ and displays an elided copy of it, cut afresh for the current
 * width on every new text and every resize.
 */
#include "Visualisation/ShortenedLabel.h"

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

ShortenedLabel::ShortenedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ShortenedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(plainToolTip(text));
    refresh();
    updateGeometry();
}

QSize ShortenedLabel::minimumSizeHint() const { return {10, QLabel::minimumSizeHint().height()}; }

// Measured from full_, because the text QLabel holds may already be shortened.
QSize ShortenedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_) + 4, QLabel::sizeHint().height()}; }

void ShortenedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ShortenedLabel::refresh() { setText(fontMetrics().elidedText(full_, mode_, width())); }

} // namespace orvanta::ui
