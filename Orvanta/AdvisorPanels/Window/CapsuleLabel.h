#pragma once
// A short bold text on a faint capsule of its own colour: the badges and
// chips of the advisor panels' widget rows.
#include <QLabel>

#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

/// `opacity` is the fill's; the colour is kept as the property "badgeColor".
inline QLabel* capsuleLabel(const QString& text, const QColor& color, double opacity, const QFont& font, int padX,
                            int padY, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: %3px %4px; }")
                             .arg(cssColor(color), cssColor(withOpacity(color, opacity)))
                             .arg(padY)
                             .arg(padX));
    label->setProperty("badgeColor", color);
    return label;
}

} // namespace orvanta::ui
