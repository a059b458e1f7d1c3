/*
 * Draws plain text itself and works out its line breaks afresh from the width each time.
 * shownLines() serves paintEvent(), shownText() and lineCountFor(), so what is reported matches
 * what is drawn. As no lines are cached, the setters need only store a value and ask for a
 * repaint; setText() also announces a new size hint.
 */
#include "Visualisation/ElidedLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setToolTip(plainToolTip(text));
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    // Vertical flags are dropped because paintEvent() adds its own vertical centring.
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void ElidedLabel::setMaximumLineCount(int lines) {
    maximumLines_ = std::max(lines, 1);
    update();
}

QStringList ElidedLabel::shownLines(int width) const {
    const QFontMetrics metrics = fontMetrics();
    QStringList lines;
    QString rest = text_;
    // Each line but the last takes the words that fit; the last takes the rest, shortened.
    while (lines.size() + 1 < maximumLines_ && metrics.horizontalAdvance(rest) > width) {
        // Ends as the last space whose preceding text still fits. If ten characters fit, "alpha
        // beta gamma" is cut at index 10, giving "alpha beta" and leaving "gamma" for the next
        // line.
        qsizetype cut = -1;
        for (qsizetype space = rest.indexOf(u' '); space > 0; space = rest.indexOf(u' ', space + 1)) {
            if (metrics.horizontalAdvance(rest.left(space)) > width) break;
            cut = space;
        }
        // When not even the first word fits, breaking stops and the whole rest is shortened on
        // this line, so words are not split across lines.
        if (cut < 0) break;
        lines << rest.left(cut);
        rest = rest.mid(cut + 1);
    }
    // Runs in every case, so the list has at least one entry, even for an empty text.
    lines << metrics.elidedText(rest, elideMode_, width);
    return lines;
}

int ElidedLabel::lineCountFor(int width) const { return static_cast<int>(shownLines(width).size()); }

QString ElidedLabel::shownText() const { return shownLines(width()).join(u' '); }

QSize ElidedLabel::sizeHint() const {
    // The text's width rounded up: a width rounded down would elide the text it was asked for.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
    // One line's height, whatever the maximum line count: a caller that allows more lines has to
    // provide the height itself, for which lineCountFor() gives the number of lines.
    return {width, fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QStringList lines = shownLines(width());
    if (lines.size() == 1) {
        painter.drawText(rect(), alignment_ | Qt::AlignVCenter | Qt::TextSingleLine, lines.front());
        return;
    }
    const int lineHeight = fontMetrics().lineSpacing();
    // Centres the block: three lines of 16 px in a height of 60 start at (60 - 48) / 2 = 6.
    int top = (height() - lineHeight * static_cast<int>(lines.size())) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(0, top, width(), lineHeight), alignment_ | Qt::AlignVCenter | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

} // namespace orvanta::ui
