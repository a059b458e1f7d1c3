#pragma once
// Draws one row of the kinds legend from the legend model's roles: the
// kind's swatch (outlined in yellow for the selected node's kind), its name
// (bold on an accent tint while highlighted) over its file count, and its
// size over its share at the trailing edge. One delegate paints every row;
// no widget exists per row.
#include <QStyledItemDelegate>

namespace orvanta::ui {

class KindsLegendDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Where a row's swatch is drawn inside the row's rectangle.
    static QRectF swatchRect(const QRect& rowRect);
    static constexpr int rowHeight = 34;
    static constexpr double swatchSize = 12;
    static constexpr double outlineWidth = 1.5;
};

} // namespace orvanta::ui
