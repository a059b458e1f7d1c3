/*
 * Stacks a symbol, a bold title and an optional description in a centred column. The constructor
 * builds the labels once, and setTexts() later changes only the two texts, so the symbol stays the
 * one given at construction. The labels are the only store for the texts: title() and
 * description() read them back from there.
 */
#include "Visualisation/ContentUnavailableView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

ContentUnavailableView::ContentUnavailableView(const QString& title, const QString& symbolName,
                                               const QString& description, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("contentUnavailable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // This stretch and the one after the description share the spare height equally, which keeps
    // the group centred vertically.
    column->addStretch();
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("unavailableSymbol"));
    setSymbol(symbol, symbolName, Tint::secondary, 36);
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    title_ = plainLabel(title, this);
    title_->setObjectName(QStringLiteral("unavailableTitle"));
    QFont titleFont = styleFont(TextStyle::title2);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    column->addWidget(title_);
    description_ = plainLabel(description, this);
    description_->setObjectName(QStringLiteral("unavailableDescription"));
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setForegroundRole(QPalette::PlaceholderText);
    description_->setVisible(!description.isEmpty());
    column->addWidget(description_);
    column->addStretch();
}

QString ContentUnavailableView::title() const { return title_->text(); }
QString ContentUnavailableView::description() const { return description_->text(); }

void ContentUnavailableView::setTexts(const QString& title, const QString& description) {
    if (title_->text() != title) title_->setText(title);
    if (description_->text() != description) description_->setText(description);
    // Runs even when the text is unchanged, so visibility depends on the new description alone:
    // going from a sentence to an empty string hides the label, and a later sentence shows it
    // again.
    description_->setVisible(!description.isEmpty());
}

} // namespace orvanta::ui
