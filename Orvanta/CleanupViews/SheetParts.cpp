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

QFrame* horizontalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QWidget* emptyStatePlaceholder(const QString& symbolName, const QString& title, const QString& description,
                               QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(placeholder);
    column->addStretch(1);
    auto* symbol = new QLabel(placeholder);
    symbol->setAlignment(Qt::AlignCenter);
    setSymbol(symbol, symbolName, Tint::secondary, 36);
    column->addWidget(symbol);
    QLabel* titleLabel = plainLabel(title, placeholder);
    titleLabel->setObjectName(QStringLiteral("emptyTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = styleFont(TextStyle::title2);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    column->addWidget(titleLabel);
    QLabel* text = plainLabel(description, placeholder);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text);
    column->addStretch(1);
    return placeholder;
}

} // namespace orvanta::ui
