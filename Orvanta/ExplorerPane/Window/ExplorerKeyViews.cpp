#include "ExplorerPane/Window/ExplorerKeyViews.h"

#include <QKeyEvent>
#include <QPainter>

#include "ExplorerPane/ExplorerCells.h"
#include "ExplorerPane/Window/ExplorerCellDelegate.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

bool handleExplorerKey(QKeyEvent* event, const std::function<void()>& onSpacebar, const std::function<void()>& onCommandDelete) {
    if (event->key() == Qt::Key_Space) {
        event->accept();
        if (onSpacebar) onSpacebar();
        return true;
    }
    if (event->key() == Qt::Key_Backspace && event->modifiers().testFlag(Qt::ControlModifier)) {
        event->accept();
        if (onCommandDelete) onCommandDelete();
        return true;
    }
    return false;
}

ExplorerCellDelegate* configureExplorerView(QTreeView* view, const QString& name, QAbstractItemModel* model) {
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setTextElideMode(Qt::ElideMiddle);
    view->setSortingEnabled(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* delegate = new ExplorerCellDelegate(view);
    view->setItemDelegate(delegate);
    view->setModel(model);
    return delegate;
}

void KeyHandlingTreeView::keyPressEvent(QKeyEvent* event) {
    if (!handleExplorerKey(event, onSpacebar, onCommandDelete)) QTreeView::keyPressEvent(event);
}

void KeyHandlingTableView::drawRow(QPainter* painter, const QStyleOptionViewItem& options, const QModelIndex& index) const {
    if (!index.data(cellGroupHeaderRole).toBool()) {
        QTreeView::drawRow(painter, options, index);
        return;
    }
    // One label across the whole row: no spans, so thousands of sections stay cheap.
    const QRect row(0, options.rect.top(), viewport()->width(), options.rect.height());
    painter->save();
    painter->fillRect(row, withOpacity(tintColor(Tint::secondary, palette()), 0.14));
    painter->setFont(sizedFont(11.5, false, QFont::DemiBold));
    painter->setPen(palette().color(QPalette::Text));
    const QRect text = row.adjusted(8, 0, -8, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));
    painter->restore();
}

} // namespace orvanta::ui
