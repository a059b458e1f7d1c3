#pragma once
// A list view whose delegate paints every row and its buttons (no widget per
// row): no selection, no editing, per-pixel scrolling, hover tracked for the
// painted buttons. Long lists of findings, cloud items and the like use it.
#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QListView>

namespace orvanta::ui {

/// `uniformRows`: every row has the first row's height, so the view lays out
/// a long list without asking each row.
inline QListView* makePaintedListView(QAbstractItemModel* model, QAbstractItemDelegate* delegate, bool uniformRows,
                                      QWidget* parent) {
    auto* view = new QListView(parent);
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setUniformItemSizes(uniformRows);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::StyledPanel);
    return view;
}

} // namespace orvanta::ui
