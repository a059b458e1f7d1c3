#pragma once
// The tree views of the explorer with its two keys: Space (with any
// modifiers) toggles the preview and Ctrl+Backspace (other modifiers allowed)
// moves the selection to the Trash. Neither key reaches the base class, even
// without a callback; every other key does. The table's view draws its group
// header rows across all columns.
#include <QTreeView>

#include <functional>

class QKeyEvent;

namespace orvanta::ui {

/// Handles the two keys; returns false for any other key.
bool handleExplorerKey(QKeyEvent* event, const std::function<void()>& onSpacebar, const std::function<void()>& onCommandDelete);

class ExplorerCellDelegate;

/// The settings both explorer views share: no frame, uniform alternating
/// rows, several rows selectable, middle elision, no view sorting, a custom
/// context menu and the cell delegate; then the model. Returns the delegate.
ExplorerCellDelegate* configureExplorerView(QTreeView* view, const QString& name, QAbstractItemModel* model);

/// A tree view with the two keys.
class KeyHandlingTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit KeyHandlingTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}
    std::function<void()> onSpacebar;
    std::function<void()> onCommandDelete;

protected:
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
