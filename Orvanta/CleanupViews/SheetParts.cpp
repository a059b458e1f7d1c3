/*
 * Small helpers for building and closing sheets: one walks up the parents to reject a dialog, the
 * others colour a button, a label or a symbol. The colours they set are fixed at the time of the
 * call, so a caller that must follow a change of appearance has to apply them again.
 */
#include "CleanupViews/SheetParts.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

// The search starts at the parent, so a widget that is itself a dialog does not reject itself.
// Null gives false.
bool rejectEnclosingDialog(QWidget* widget) {
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(ancestor)) {
            dialog->reject();
            return true;
        }
    }
    return false;
}

void fillWithAccent(QPushButton* button) {
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
    }
    button->setPalette(palette);
}

// Without a colour the label keeps its inherited palette and follows the theme.
QLabel* styledLabel(const QString& value, const QFont& font, const std::optional<QColor>& color, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(font);
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
    }
    return label;
}

QLabel* colouredSymbol(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Takes the pixel ratio from the parent, which therefore must not be null.
    label->setPixmap(symbolPixmap(symbol, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setProperty("symbolName", symbol);
    label->setProperty("symbolColor", color);
    // Kept for the redraw of every symbol when the appearance changes.
    label->setProperty("symbolSize", size);
    return label;
}

} // namespace orvanta::ui
