#include "CleanupViews/SheetParts.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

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

} // namespace orvanta::ui
