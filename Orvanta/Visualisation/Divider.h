#pragma once
// The one-pixel line that separates the parts of a view.
#include <QFrame>

namespace orvanta::ui {

/// A full-width (or full-height) one-pixel line.
QFrame* divider(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal);

} // namespace orvanta::ui
