#pragma once
// Parts the dashboard's panels build their boxes from, beside the styled
// labels and coloured symbols of the sheets: a secondary text and the shaded
// body of a grouped box.
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <optional>

#include "CleanupViews/SheetParts.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

inline QLabel* secondaryLabel(const QString& value, const QFont& font, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

/// The rounded, lightly shaded body of a grouped box, named "boxBody".
inline QFrame* shadedBoxBody(QWidget* box) {
    auto* body = new QFrame(box);
    body->setObjectName(QStringLiteral("boxBody"));
    const QColor line = tintColor(Tint::secondary, box->palette());
    const QColor shade = isDarkPalette(box->palette()) ? QColor(255, 255, 255, 13) : QColor(0, 0, 0, 9);
    body->setStyleSheet(QStringLiteral("QFrame#boxBody { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(cssColor(shade), cssColor(withOpacity(line, 0.18))));
    return body;
}

} // namespace orvanta::ui
