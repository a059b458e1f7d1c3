#pragma once
// The sheet in which the user reviews the cleanup basket and acts on it: the
// impact of the staged items, what the pre-flight check found, the staged
// items one per row, and the basket's actions.
//
// It keeps no state of its own: every published change of the model
// schedules one refresh a turn later, which reads the model again. The rows
// are a list view over the sorted staged ids (name, path and size are read
// from the tree when a row is drawn), never a widget per row; the impact
// figures come from the model's worker and keep their last values until a
// newer computation lands, so a basket holding a huge folder never walks
// that folder on the GUI thread.
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

#include "ScanEngine/FileNode.h"
#include "Shell/WorkspaceViewModel.h"

class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace orvanta::ui {

/// The staged ids in ascending order, over the tree they belong to.
class BasketItemsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NodeIDRole = Qt::UserRole + 1,
        PathRole,
        SizeTextRole,
        IsFolderRole,
        /// The accessible name of the row's remove button.
        RemoveButtonNameRole,
        /// Why the last cleanup left the item in the basket; empty when it did not.
        RefusalRole,
    };
    using QAbstractListModel::QAbstractListModel;

    /// Takes the basket's ids (sorted here), their refusals and the tree;
    /// resets only when they changed.
    void update(ArenaPointer tree, std::int64_t revision, const duvi::CleanupBasket& basket);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const std::vector<duvi::NodeID>& ids() const { return ids_; }

private:
    ArenaPointer tree_;
    std::int64_t revision_ = -1;
    std::vector<duvi::NodeID> ids_;
    std::unordered_map<duvi::NodeID, std::string> refusals_;
};

/// Draws one staged item: symbol, name over its path (elided in the
/// middle), or over why the last cleanup left it (in the warning colour, in
/// full in its tooltip), size and the remove button, which it also answers.
class BasketItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int rowHeight = 40;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    /// Where the remove button of a row drawn in `rowRect` is.
    static QRect removeButtonRect(const QRect& rowRect);

signals:
    void removeRequested(duvi::NodeID nodeID);
};

class CleanupBasketSheet final : public QWidget {
    Q_OBJECT
public:
    explicit CleanupBasketSheet(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int minimumSheetWidth = 740;
    static constexpr int minimumSheetHeight = 460;

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

    // The parts, for tests.
    QWidget* body() const { return body_; }
    QLabel* pillValue(const QString& title) const;
    QFrame* preflightBlock() const { return preflightBlock_; }
    /// The texts of the pre-flight rows shown, in order.
    QStringList preflightRows() const;
    QWidget* emptyState() const { return emptyState_; }
    QListView* itemsView() const { return itemsView_; }
    BasketItemsModel* itemsModel() const { return itemsModel_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* archiveButton() const { return archive_; }
    QPushButton* zipAndTrashButton() const { return zipAndTrash_; }
    QPushButton* moveAllButton() const { return moveAll_; }
    /// Whether the pre-flight block has the danger (hard blocks) or warning tint.
    bool preflightShowsHardBlocks() const { return preflightHardBlocks_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void refreshPreflight();
    void refreshButtons(bool empty, bool hardBlocks);
    void dismiss();

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    bool preflightHardBlocks_ = false;

    QWidget* body_;
    std::vector<std::pair<QString, QLabel*>> pills_;
    QFrame* preflightBlock_;
    std::vector<QWidget*> preflightRows_;
    std::vector<QLabel*> preflightTexts_;
    std::vector<QLabel*> preflightIcons_;
    QStackedWidget* items_;
    QWidget* emptyState_;
    QListView* itemsView_;
    BasketItemsModel* itemsModel_;
    QPushButton* close_;
    QPushButton* clear_;
    QPushButton* archive_;
    QPushButton* zipAndTrash_;
    QPushButton* moveAll_;
};

/// A symbol for the cleanup views: the shared symbol set where it knows the
/// name, else the matching freedesktop theme icon, drawn in `color`.
QPixmap cleanupSymbol(const QString& symbolName, const QColor& color, int logicalSize, qreal devicePixelRatio);

} // namespace orvanta::ui
