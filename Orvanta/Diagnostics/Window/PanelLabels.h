#pragma once
// Parts the dashboard's panels build their boxes from: a text in a given font
// and colour, a secondary text, a symbol in a colour no tint names, and the
// shaded body of a grouped box.
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <optional>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

inline QLabel* styledLabel(const QString& value, const QFont& font, const std::optional<QColor>& color, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(font);
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
    }
    return label;
}

inline QLabel* secondaryLabel(const QString& value, const QFont& font, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

/// A symbol in a colour no tint names (the platform's orange, for instance);
/// the label keeps the symbol's name and colour as the properties
/// "symbolName" and "symbolColor".
inline QLabel* colouredSymbol(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setProperty("symbolName", symbol);
    label->setProperty("symbolColor", color);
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
