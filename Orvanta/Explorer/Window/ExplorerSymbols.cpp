#include "Explorer/Window/ExplorerSymbols.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QPainter>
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
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    const QColor color = tintColor(tint, widget ? widget->palette() : QPalette());
    const QString theme = explorerThemeTable().value(symbolName);
    if (!themeIconName(symbolName).isEmpty() || theme.isEmpty() || !QIcon::hasThemeIcon(theme)) {
        return symbolPixmap(symbolName, color, logicalSize, ratio);
    }
    const int pixels = qMax(1, qRound(logicalSize * ratio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect area(0, 0, pixels, pixels);
        QIcon::fromTheme(theme).paint(&painter, area);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(area, color);
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void setExplorerSymbol(QAbstractButton* button, const QString& symbolName, Tint tint, int logicalSize) {
    button->setIcon(QIcon(explorerSymbolPixmap(symbolName, tint, button, logicalSize)));
    button->setIconSize(QSize(logicalSize, logicalSize));
}

void setExplorerSymbol(QLabel* label, const QString& symbolName, Tint tint, int logicalSize) {
    label->setPixmap(explorerSymbolPixmap(symbolName, tint, label, logicalSize));
}

} // namespace orvanta::ui
