#pragma once
// The keys of the actions that the menus and the toolbar both offer: the menus
// bind them, the toolbar's tooltips name them, so the two never disagree.
#include <QKeySequence>

namespace orvanta::ui::keys {

inline QKeySequence openFolder() { return QKeySequence(Qt::CTRL | Qt::Key_O); }
inline QKeySequence quickSweep() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K); }
inline QKeySequence saveSnapshot() { return QKeySequence(Qt::CTRL | Qt::Key_S); }
inline QKeySequence refreshAll() { return QKeySequence(Qt::CTRL | Qt::Key_R); }
inline QKeySequence openBasket() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B); }
inline QKeySequence toggleInspector() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I); }

} // namespace orvanta::ui::keys
