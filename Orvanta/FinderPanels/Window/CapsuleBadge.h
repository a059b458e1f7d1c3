#pragma once
// A short text on a capsule of its own fill: the badges of the space finder
// panels.
#include <QFontMetrics>
#include <QLabel>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

/// A text on a capsule of `fill`, `horizontal` and `vertical` pixels of padding around it.
inline QLabel* capsuleBadge(const QString& value, const QFont& font, const QColor& textColor, const QColor& fill,
                            int horizontal, int vertical, QWidget* parent) {
    QLabel* badge = plainLabel(value, parent);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFont(font);
    const int radius = (QFontMetrics(font).height() + 2 * vertical) / 2;
    badge->setStyleSheet(QStringLiteral("QLabel#badge { color: %1; background: %2; border-radius: %3px; padding: %4px %5px; }")
                             .arg(cssColor(textColor), cssColor(fill))
                             .arg(radius)
                             .arg(vertical)
                             .arg(horizontal));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

} // namespace orvanta::ui
