#pragma once
// Symbol images by name. Each symbol name maps to a freedesktop theme icon
// where one fits, else to a drawing bundled with the application, and is
// drawn in one colour. A widget given a symbol keeps its name in the property
// "symbolName" and its tint in "symbolTint", so the window can draw every
// symbol again when the palette or the screen's pixel ratio changes.
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "Visualisation/WindowStyle.h"

class QObject;
class QWidget;

namespace orvanta::ui {

/// The theme icon that stands for the symbol, or "" when the bundled drawing is used.
QString themeIconName(const QString& symbolName);
/// The symbol in `color`, `logicalSize` pixels square at `devicePixelRatio`.
/// A symbol the shared set has no theme icon for is drawn with the theme icon
/// `fallbackThemeNames` gives it, when the theme has one, else bundled.
QPixmap symbolPixmap(const QString& symbolName, const QColor& color, int logicalSize, qreal devicePixelRatio,
                     const QHash<QString, QString>& fallbackThemeNames = {});
/// An icon of the symbol; a checkable button shows it in `checkedColor` while checked.
QIcon symbolIcon(const QString& symbolName, const QColor& color, qreal devicePixelRatio, int logicalSize = 16,
                 const QColor& checkedColor = {});

/// The application's own icon.
QIcon applicationIcon();

/// Gives a QAbstractButton, QAction or QLabel the symbol in `tint`.
void setSymbol(QObject* target, const QString& symbolName, Tint tint, int logicalSize = 16);
/// Draws again every symbol of `root`'s window (its children and actions).
void refreshSymbols(QWidget* root);

} // namespace orvanta::ui
