#pragma once
// The explorer's Miller columns over the workspace model: the folders from
// the zoom root down to the selection side by side in a horizontal scroll
// area, each a 245-pixel column of its children with their share bars,
// followed by a divider. A click selects a row (a folder opens its column to
// the right), a double click zooms into it, and each row has the node menu
// of the columns. When the number of columns changes, the strip scrolls to
// the last one. The view follows the model a turn of the event loop after
// its changes; it keeps the column widgets whose place the chain keeps and
// fills only the columns in view.
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

#include "ExplorerPane/MillerColumnModel.h"

class QLabel;
class QMenu;
class QPropertyAnimation;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;

namespace orvanta::ui {

class ContentUnavailableView;
class ElidedLabel;

/// Draws one row of a column: the folder or file symbol, the name shortened
/// in the middle over the share bar, and the size; a highlighted row on the
/// accent colour with white text.
class MillerRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MillerRowDelegate(QObject* parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// Where the parts of a row in `rect` go for its size text. The size
    /// keeps a column as wide as the widest usual size text ("8.88 MB"), so
    /// that the names and the share bars of a column's rows start and end
    /// alike and the bars compare; only a wider text takes more.
    struct Layout {
        QRect background;
        QRect icon;
        QRect name;
        QRect bar;
        QRect size;
    };
    Layout layout(const QRect& rect, const QString& sizeText) const;

private:
    QPixmap symbol(bool folder, const QColor& color, qreal devicePixelRatio) const;

    QFont nameFont_;
    QFont sizeFont_;
    QFontMetrics nameMetrics_;
    QFontMetrics sizeMetrics_;
    int sizeColumnWidth_;
    mutable QHash<QString, QPixmap> symbols_;
};

/// One column: the folder's name and size over its rows.
class MillerColumn final : public QWidget {
    Q_OBJECT
public:
    MillerColumn(WorkspaceViewModel& vm, MillerRowDelegate* delegate, QWidget* parent);

    MillerColumnModel& model() const { return *model_; }
    QListView* list() const { return list_; }
    ElidedLabel* title() const { return title_; }
    QLabel* sizeLabel() const { return size_; }
    /// Shows the folder's name and size as the model has them.
    void refreshHeader();

private:
    MillerColumnModel* model_;
    QListView* list_;
    ElidedLabel* title_;
    QLabel* size_;
};

class MillerColumnsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 245;
    static constexpr int scrollDurationMs = 150;

    explicit MillerColumnsView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// Syncs with the workspace model now (it also happens a turn after each change).
    void syncNow();

    const std::vector<duvi::NodeID>& chain() const { return chain_; }
    int columnCount() const { return static_cast<int>(columns_.size()); }
    MillerColumn* column(int index) const { return columns_.at(static_cast<std::size_t>(index)).column; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    ContentUnavailableView* placeholder() const { return placeholder_; }
    /// The row menu for a click at `viewportPos` of the column's list (nullptr when no row is there).
    QMenu* makeContextMenu(MillerColumn* column, const QPoint& viewportPos);
    /// The strip is scrolling to its last column.
    bool isScrolling() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        MillerColumn* column;
        QWidget* divider;
    };
    void setColumnCount(std::size_t count);
    void updateStripRange();
    void scrollToLastColumn();
    /// Fills the columns in view (now or where the strip is scrolling to) and lets the others go.
    void fillColumnsInView();
    bool isInView(std::size_t index, int scrollValue) const;
    void showRowsOf(MillerColumn* column, const QModelIndex& index, bool zoom);

    WorkspaceViewModel& vm_;
    MillerRowDelegate* delegate_;
    QStackedLayout* stack_;
    ContentUnavailableView* placeholder_;
    QScrollArea* scrollArea_;
    QWidget* strip_;
    QHBoxLayout* stripRow_;
    QPropertyAnimation* scrollAnimation_;
    std::vector<Slot> columns_;
    std::vector<duvi::NodeID> chain_;
    /// The chain's length last shown (none before the strip is first shown).
    std::optional<std::size_t> shownLength_;
    bool syncQueued_ = false;
};

} // namespace orvanta::ui
