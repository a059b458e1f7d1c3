/*
 * Draws the file manager's symbols as pixmaps and puts them on buttons and labels. Both setters go
 * through explorerSymbolPixmap(), which takes colour and pixel ratio from the target widget and
 * hands symbolPixmap() the table of theme icon names. The result is a fixed picture, so a setter
 * has to run again after the palette or the pixel ratio changes.
 */
#include "Explorer/Window/ExplorerSymbols.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QWidget>

#include "Visualisation/Symbols.h"

namespace orvanta::ui {

namespace {

const QHash<QString, QString>& explorerThemeTable() {
    static const QHash<QString, QString> table{
        {"arrow.up", "go-up-symbolic"},
        {"folder.fill", "folder-symbolic"},
        {"doc.fill", "text-x-generic-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"arrow.right.doc.on.clipboard", "edit-paste-symbolic"},
        {"pencil.and.list.clipboard", "document-edit-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"square.grid.3x3.fill", "view-app-grid-symbolic"},
    };
    return table;
}

} // namespace

QPixmap explorerSymbolPixmap(const QString& symbolName, Tint tint, const QWidget* widget, int logicalSize) {
    // Without a widget the pixmap is made for ratio 1 and the default palette.
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    const QColor color = tintColor(tint, widget ? widget->palette() : QPalette());
    return symbolPixmap(symbolName, color, logicalSize, ratio, explorerThemeTable());
}

void setExplorerSymbol(QAbstractButton* button, const QString& symbolName, Tint tint, int logicalSize) {
    button->setIcon(QIcon(explorerSymbolPixmap(symbolName, tint, button, logicalSize)));
    // Matches the icon size to the pixmap; a smaller style default would shrink it.
    button->setIconSize(QSize(logicalSize, logicalSize));
}

void setExplorerSymbol(QLabel* label, const QString& symbolName, Tint tint, int logicalSize) {
    label->setPixmap(explorerSymbolPixmap(symbolName, tint, label, logicalSize));
}

} // namespace orvanta::ui
