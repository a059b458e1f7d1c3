#pragma once
// The exact duplicates list: a two-level item model over the workspace
// model's duplicate groups (groups, then their members) and the delegate
// that paints each row with its buttons and marks and hit-tests them. The
// list holds no widget per row, so tens of thousands of groups scroll and
// expand at the cost of the rows on screen.
//
// The model reads the workspace model's own list (no copy); it resets when
// that list is replaced. Whether a member lies in a Sacred Folder is looked
// up when its row is first shown and kept until the folders change.
#include <QAbstractItemModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

#include "SpaceFinders/DuplicateEngine.h"

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class DuplicateClustersModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        /// Group: "Each: <bytes> • SHA-256: <12 hex>…"; member: its full path.
        DetailRole = Qt::UserRole + 1,
        /// Group: its wasted bytes (qlonglong).
        WasteRole,
        /// Member: its clone id (qulonglong).
        CloneIDRole,
        /// Member: inside a Sacred Folder (bool).
        ProtectedRole,
        /// Member: its node id (uint).
        NodeIDRole,
    };

    explicit DuplicateClustersModel(WorkspaceViewModel& vm, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static bool isGroup(const QModelIndex& index) { return index.isValid() && index.internalId() == 0; }
    /// The group of a group's row, or of a member's row.
    const duvi::DuplicateCluster* cluster(const QModelIndex& index) const;
    /// The member of a member's row (null for a group's row).
    const duvi::DuplicateFileMember* member(const QModelIndex& index) const;
    bool isProtected(const QModelIndex& memberIndex) const;

    /// "<name> × <count> copies"; the name is the first member's file name, else "Duplicate".
    static QString groupTitle(const duvi::DuplicateCluster& cluster);
    static QString groupDetail(const duvi::DuplicateCluster& cluster);

private:
    void reload();
    void forgetProtection();

    WorkspaceViewModel& vm_;
    /// Per group, per member: -1 not looked up yet, 0 free, 1 protected.
    mutable std::vector<std::vector<std::int8_t>> protected_;
};

class DuplicateClusterDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Action { deduplicateGroup, stageGroup, preview, stage, reveal };

    struct PaintedButton {
        Action action;
        QString title;
        QString help;
        QString accessibleName;
        QRect rect;
        bool enabled = true;
        bool prominent = false;
    };

    static constexpr int rowHeight = 40;

    DuplicateClusterDelegate(WorkspaceViewModel& vm, const DuplicateClustersModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// The buttons of the row in `rect`, as painted and hit-tested.
    std::vector<PaintedButton> buttons(const QRect& rect, const QModelIndex& index) const;
    /// Where the Sacred Folder lock is painted (empty when the member has none).
    QRect lockRect(const QRect& rect, const QModelIndex& index) const;
    /// The trailing text of the row: "Wasted: …", "Already APFS Cloned (0 B wasted)" or "CloneID …" (may be empty).
    QString trailingText(const QModelIndex& index) const;

signals:
    void activated(Action action, const QModelIndex& index);

private:
    WorkspaceViewModel& vm_;
    const DuplicateClustersModel& model_;
};

} // namespace orvanta::ui
