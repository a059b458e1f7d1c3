#pragma once
// Pieces the cleanup sheets and panels share: closing the sheet's dialog, a
// divider line and the placeholder of a list with nothing to show.
#include <QFont>
#include <QString>

#include <optional>

class QColor;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace orvanta::ui {

/// Rejects the nearest dialog `widget` lies in; false when it lies in none.
bool rejectEnclosingDialog(QWidget* widget);
/// The filled form of a button: the accent with its own text colour while
/// enabled; a disabled button keeps the plain disabled look, so it reads as such.
void fillWithAccent(QPushButton* button);
/// A plain label in `font`, in `color` when one is given.
QLabel* styledLabel(const QString& value, const QFont& font, const std::optional<QColor>& color, QWidget* parent);
/// A label showing a symbol in a colour no tint names (the platform's orange,
/// for instance); it keeps the symbol's name and colour as the properties
/// "symbolName" and "symbolColor".
QLabel* colouredSymbol(const QString& symbol, const QColor& color, int size, QWidget* parent);

} // namespace orvanta::ui
