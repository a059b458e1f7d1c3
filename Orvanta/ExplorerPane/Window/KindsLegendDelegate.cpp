/*
 * Paints a legend row entirely from model roles and the style option, keeping no state per row.
 * The paint order is background tint, focus outline, swatch, then text. The size and share texts
 * are measured first and get the width they need; the name and file count are cut to what is left
 * between them and the swatch. The geometry helpers at the top are shared, so tint, outline,
 * swatch and text follow the same margins.
 */
#include "ExplorerPane/Window/KindsLegendDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ExplorerPane/KindsLegendModel.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

/// The tinted area of a row, and the content inside its margins.
QRect backgroundRect(const QRect& rowRect) { return rowRect.adjusted(4, 1, -4, -1); }
// The two insets add up to 8 pixels at each side and 3 at top and bottom, so a row of 200 by 34
// keeps 184 by 28 for its content.
QRect contentRect(const QRect& rowRect) { return backgroundRect(rowRect).adjusted(4, 2, -4, -2); }

struct LegendFonts {
    QFont name = sizedFont(11.5);
    QFont boldName = sizedFont(11.5, false, QFont::Bold);
    QFont count = sizedFont(10);
    QFont size = sizedFont(11, true, QFont::Medium);
    QFont percent = sizedFont(10, true);
};

// Built on the first call rather than at program start, because fonts need the application object
// to exist. Later calls reuse the same set.
const LegendFonts& fonts() {
    static const LegendFonts shared;
    return shared;
}

} // namespace

QSize KindsLegendDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

QRectF KindsLegendDelegate::swatchRect(const QRect& rowRect) {
    const QRect content = contentRect(rowRect);
    // For a row at y 0 the content covers y 3 to 30, whose integer centre is 16, so the swatch
    // starts at 16 + 0.5 - 6 = 10.5.
    return {static_cast<double>(content.left()), content.center().y() + 0.5 - swatchSize / 2, swatchSize, swatchSize};
}

void KindsLegendDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QPalette& palette = option.palette;
    const bool highlighted = index.data(kindHighlightedRole).toBool();
    const bool selectedKind = index.data(kindSelectedRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (highlighted) {
        QPainterPath background;
        background.addRoundedRect(QRectF(backgroundRect(option.rect)), 5, 5);
        painter->fillPath(background, withOpacity(tintColor(Tint::accent, palette), 0.18));
    }
    // The keyboard's current row is outlined once the keyboard moved the focus, not after a click.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        painter->setPen(QPen(withOpacity(tintColor(Tint::accent, palette), 0.6), 1));
        painter->setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-pixel pen on pixel centres and keeps the line inside
        // the tinted area.
        painter->drawRoundedRect(QRectF(backgroundRect(option.rect)).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }

    const QRectF swatch = swatchRect(option.rect);
    const uint rgb = index.data(kindSwatchRGBRole).toUInt();
    QPainterPath swatchPath;
    swatchPath.addRoundedRect(swatch, 3, 3);
    // The role packs the colour as 0xRRGGBB: 0x3366CC splits into 51, 102 and 204, and bits above
    // the low 24 are ignored.
    painter->fillPath(swatchPath, QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    // The stroke is centred on the path, so half of its 1.5 pixels falls outside the swatch
    // rectangle.
    if (selectedKind) painter->strokePath(swatchPath, QPen(QColor(Qt::yellow), outlineWidth));

    const QRect content = contentRect(option.rect);
    const LegendFonts& f = fonts();
    const QString sizeText = index.data(kindSizeTextRole).toString();
    const QString percentText = index.data(kindPercentTextRole).toString();
    const QFontMetrics sizeMetrics(f.size);
    const QFontMetrics percentMetrics(f.percent);
    const int trailingWidth = std::max(sizeMetrics.horizontalAdvance(sizeText), percentMetrics.horizontalAdvance(percentText));
    const int top = content.top();
    const int half = content.height() / 2;

    const QColor text = palette.color(QPalette::Text);
    const QColor secondary = tintColor(Tint::secondary, palette);
    // QRect::right() is the last pixel inside, hence the + 1: content from 8 to 191 with 50 pixels
    // of text gives a box from 142 to 191.
    const QRect trailing(content.right() - trailingWidth + 1, top, trailingWidth, content.height());
    painter->setFont(f.size);
    painter->setPen(text);
    painter->drawText(QRect(trailing.left(), top, trailingWidth, half), Qt::AlignRight | Qt::AlignBottom, sizeText);
    painter->setFont(f.percent);
    painter->setPen(secondary);
    // With 28 pixels of content, half is 14: the upper box covers y 3 to 16 and this one 18 to 31,
    // one pixel past the content but still inside the row.
    painter->drawText(QRect(trailing.left(), top + half + 1, trailingWidth, half), Qt::AlignRight | Qt::AlignTop, percentText);

    const int leading = static_cast<int>(swatch.right()) + 8;
    // With the swatch ending at 20 and the trailing box starting at 142, the text starts at 28 and
    // gets 142 - 8 - 28 = 106 pixels. A very narrow row would go negative, so it stops at 0.
    const int leadingWidth = std::max(0, trailing.left() - 8 - leading);
    const QFont& nameFont = highlighted ? f.boldName : f.name;
    painter->setFont(nameFont);
    painter->setPen(text);
    // Measured in the font that will be drawn, since a bold name usually needs more room than a
    // regular one.
    const QString name = QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, leadingWidth);
    painter->drawText(QRect(leading, top, leadingWidth, half), Qt::AlignLeft | Qt::AlignBottom, name);
    painter->setFont(f.count);
    painter->setPen(secondary);
    const QString count =
        QFontMetrics(f.count).elidedText(index.data(kindFileCountTextRole).toString(), Qt::ElideRight, leadingWidth);
    painter->drawText(QRect(leading, top + half + 1, leadingWidth, half), Qt::AlignLeft | Qt::AlignTop, count);
    painter->restore();
}

} // namespace orvanta::ui
