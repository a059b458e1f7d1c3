#pragma once
// Pieces the cleanup sheets and panels share: closing the sheet's dialog, a
// divider line and the placeholder of a list with nothing to show.
#include <QString>

class QFrame;
class QPushButton;
class QWidget;

namespace orvanta::ui {

/// Rejects the nearest dialog `widget` lies in; false when it lies in none.
bool rejectEnclosingDialog(QWidget* widget);
/// The filled form of a button: the accent with its own text colour while
/// enabled; a disabled button keeps the plain disabled look, so it reads as such.
void fillWithAccent(QPushButton* button);

} // namespace orvanta::ui
