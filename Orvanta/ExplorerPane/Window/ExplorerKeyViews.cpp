/*
 * Sets up the tree views and decides which keys they keep. A Trash key first arrives as a shortcut
 * override; event accepts it, so Qt then delivers it as an ordinary key press, and keyPressEvent
 * passes it to handleExplorerKey and on to the callback. Other overrides, and keys with no use
 * here, go to QTreeView. Group header rows are painted by the table's view itself, past the
 * delegate.
 */
#include "ExplorerPane/Window/ExplorerKeyViews.h"

#include <QKeyEvent>
#include <QPainter>

#include "ExplorerPane/ExplorerCells.h"
#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

bool isExplorerTrashKey(const QKeyEvent* event) {
    // Keys on the number pad carry KeypadModifier; without the mask, the pad's Delete would not
    // compare equal to NoModifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Delete) return modifiers == Qt::NoModifier;
    return event->key() == Qt::Key_Backspace && modifiers.testFlag(Qt::ControlModifier);
}

bool handleExplorerKey(QKeyEvent* event, const std::function<void()>& onSpacebar, const std::function<void()>& onCommandDelete) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        if (onSpacebar) onSpacebar();
        return true;
    }
    if (isExplorerTrashKey(event)) {
        event->accept();
        if (onCommandDelete) onCommandDelete();
        return true;
    }
    return false;
}

ExplorerCellDelegate* configureExplorerView(QTreeView* view, const QString& name, QAbstractItemModel* model) {
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    // One height serves for all rows, so Qt need not measure each of them to lay out or scroll a
    // long list.
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setTextElideMode(Qt::ElideMiddle);
    view->setSortingEnabled(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // setItemDelegate does not take ownership, so the view is made the delegate's parent and
    // deletes it.
    auto* delegate = new ExplorerCellDelegate(view);
    view->setItemDelegate(delegate);
    view->setModel(model);
    return delegate;
}

bool KeyHandlingTreeView::event(QEvent* event) {
    // Taken here, the Trash keys come to keyPressEvent instead of the menu's shortcut.
    if (event->type() == QEvent::ShortcutOverride && isExplorerTrashKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QTreeView::event(event);
}

void KeyHandlingTreeView::keyPressEvent(QKeyEvent* event) {
    if (handleExplorerKey(event, onSpacebar, onCommandDelete)) return;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (onEnter) onEnter();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void KeyHandlingTableView::drawRow(QPainter* painter, const QStyleOptionViewItem& options, const QModelIndex& index) const {
    if (!index.data(cellGroupHeaderRole).toBool()) {
        QTreeView::drawRow(painter, options, index);
        return;
    }
    // One label across the whole row: no spans, so thousands of sections stay cheap.
    const QRect row(0, options.rect.top(), viewport()->width(), options.rect.height());
    // The painter goes on to draw other rows, so its font and pen are put back afterwards.
    painter->save();
    painter->fillRect(row, withOpacity(tintColor(Tint::secondary, palette()), 0.14));
    painter->setFont(sizedFont(11.5, false, QFont::DemiBold));
    painter->setPen(palette().color(QPalette::Text));
    // The right edge moves in by 8 as well, so a row 400 pixels wide leaves 384 for the elided
    // label.
    const QRect text = row.adjusted(8, 0, -8, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));
    painter->restore();
}

} // namespace orvanta::ui
