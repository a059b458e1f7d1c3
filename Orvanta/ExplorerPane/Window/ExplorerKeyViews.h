#pragma once
// The tree views of the explorer with their keys: Space (with any
// modifiers) toggles the preview; Delete (without modifiers) and
// Ctrl+Backspace (other modifiers allowed) move the selection to the Trash;
// Enter (Return or the keypad's, without modifiers) opens the current row.
// None of them reaches the base class, even without a callback; every other
// key does. The Trash keys are taken before any window shortcut, so the
// menu item that shows them acts only where no explorer list has the focus.
// The table's view draws its group header rows across all columns.
#include <QTreeView>

#include <functional>

class QKeyEvent;

namespace orvanta::ui {

/// Whether `event` is one of the Trash keys.
bool isExplorerTrashKey(const QKeyEvent* event);

/// Handles the preview and Trash keys; returns false for any other key.
bool handleExplorerKey(QKeyEvent* event, const std::function<void()>& onSpacebar, const std::function<void()>& onCommandDelete);

class ExplorerCellDelegate;

/// The settings both explorer views share: no frame, uniform alternating
/// rows, several rows selectable, middle elision, no view sorting, a custom
/// context menu and the cell delegate; then the model. Returns the delegate.
ExplorerCellDelegate* configureExplorerView(QTreeView* view, const QString& name, QAbstractItemModel* model);

/// A tree view with the keys.
class KeyHandlingTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit KeyHandlingTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}
    std::function<void()> onSpacebar;
    std::function<void()> onCommandDelete;
    std::function<void()> onEnter;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class KeyHandlingOutlineView final : public KeyHandlingTreeView {
    Q_OBJECT
public:
    using KeyHandlingTreeView::KeyHandlingTreeView;
};

class KeyHandlingTableView final : public KeyHandlingTreeView {
    Q_OBJECT
public:
    using KeyHandlingTreeView::KeyHandlingTreeView;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options, const QModelIndex& index) const override;
};

} // namespace orvanta::ui
