/*
 * Turns an item's roles into the font, text colour and icon that Qt's stock item painting then
 * uses; nothing is painted here. Qt takes the row height from sizeHint and has initStyleOption
 * fill in the option before a cell is measured or drawn; initStyleOption gets its picture through
 * iconFor. Fonts with their metrics, and icons, are kept in two hashes that these const methods
 * fill, so repeated cells skip the costly lookups.
 */
#include "ExplorerPane/Window/ExplorerCellDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

#include "ExplorerPane/ExplorerCells.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

ExplorerCellDelegate::ExplorerCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // The first lookup in the icon theme reads the index files of the theme
    // and the themes it inherits (7 ms here), and a name the themes lack, as
    // many lack the generic file's, is looked for in every folder of every
    // theme (5 to 11 ms here). Qt keeps both answers: they are asked for now,
    // while the window is being built, rather than in the first paint of the
    // rows after a scan.
    QIcon::hasThemeIcon(KindIconNames::folderIconName());
    QIcon::hasThemeIcon(KindIconNames::genericFileIconName());
}

QSize ExplorerCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The width stays the base class's; its height, which follows font and icon, is replaced so
    // that rows keep 20 or 24 pixels whatever they show.
    size.setHeight(compact_ ? 20 : 24);
    return size;
}

QIcon ExplorerCellDelegate::iconFor(const QString& iconName, bool isFolder, const QWidget* widget) const {
    // A name seen before is answered from the hash, so neither the theme nor the style is asked
    // twice for it.
    if (const auto found = icons_.constFind(iconName); found != icons_.constEnd()) return *found;
    QIcon icon;
    if (!iconName.isEmpty() && QIcon::hasThemeIcon(iconName)) {
        icon = QIcon::fromTheme(iconName);
    } else {
        const QStyle* style = widget ? widget->style() : nullptr;
        if (style) icon = style->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon, nullptr, widget);
    }
    icons_.insert(iconName, icon);
    return icon;
}

void ExplorerCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base class fills the option from the model's standard roles first; the settings below
    // then override its font, colour and icon.
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant size = index.data(cellFontSizeRole);
    const QVariant weight = index.data(cellFontWeightRole);
    const bool monospaced = index.data(cellMonospacedRole).toBool();
    const double points = size.isValid() ? size.toDouble() : 12.0;
    const int weightValue = weight.isValid() ? weight.toInt() : 400;
    // Packs the three font traits into one number: hundredths of a point from bit 16 up, the
    // weight from bit 1, monospacing in bit 0. 12 points at weight 400 give 1200 * 65536 + 800 =
    // 78644000, or 78644001 when monospaced. Qt's weights end at 1000, so doubled they stay below
    // bit 16.
    const quint64 fontKey = (static_cast<quint64>(points * 100) << 16) | (static_cast<quint64>(weightValue) << 1) | (monospaced ? 1 : 0);
    auto font = fonts_.constFind(fontKey);
    if (font == fonts_.constEnd()) {
        const QFont made = sizedFont(points, monospaced, static_cast<QFont::Weight>(weightValue));
        font = fonts_.insert(fontKey, {made, QFontMetrics(made)});
    }
    option->font = font->first;
    option->fontMetrics = font->second;
    const QVariant color = index.data(cellColorRole);
    if (color.isValid()) {
        const QPalette& palette = option->palette;
        QColor text;
        switch (static_cast<CellColor>(color.toInt())) {
        case CellColor::label: text = palette.color(QPalette::Text); break;
        case CellColor::secondary: text = tintColor(Tint::secondary, palette); break;
        case CellColor::tertiary: text = withOpacity(tintColor(Tint::secondary, palette), 0.55); break;
        case CellColor::growing: text = tintColor(Tint::danger, palette); break;
        case CellColor::shrinking: text = tintColor(Tint::positive, palette); break;
        }
        option->palette.setColor(QPalette::Text, text);
    }
    const QVariant iconName = index.data(cellIconNameRole);
    if (iconName.isValid()) {
        option->icon = iconFor(iconName.toString(), index.data(cellIsFolderRole).toBool(), option->widget);
        option->decorationSize = QSize(15, 15);
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
    option->textElideMode = Qt::ElideMiddle;
}

bool ExplorerCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // A tooltip event is answered here even when the text is empty: hiding then removes a tip left
    // from another cell, and true stops further handling.
    if (event && view && event->type() == QEvent::ToolTip) {
        const QString text = index.data(Qt::ToolTipRole).toString();
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(event->globalPos(), plainToolTip(text), view);
        }
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace orvanta::ui
