#pragma once
// The symbols of the file manager and the preview window: the shell's symbol
// drawing where it maps the name to a theme icon, else the theme icon that
// stands for the symbol here, tinted the same way.
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "Visualisation/WindowStyle.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace orvanta::ui {

QPixmap explorerSymbolPixmap(const QString& symbolName, Tint tint, const QWidget* widget, int logicalSize = 16);
void setExplorerSymbol(QAbstractButton* button, const QString& symbolName, Tint tint, int logicalSize = 16);
void setExplorerSymbol(QLabel* label, const QString& symbolName, Tint tint, int logicalSize = 16);

} // namespace orvanta::ui
