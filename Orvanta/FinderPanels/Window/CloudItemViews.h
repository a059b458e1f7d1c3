#pragma once
// The three lists of the cloud-storage panel as item views over small
// models: downloaded candidates (with check boxes), protected items and
// duplicate clusters. Rows are painted by one delegate, which also draws and
// hit-tests the rows' buttons; no row owns a widget.
#include <QAbstractListModel>
#include <QStyledItemDelegate>

class QListView;

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "FinderPanels/Window/CloudItemLists.h"

namespace orvanta::ui {

enum class CloudRowKind { candidate, protectedItem, duplicateCluster };

/// The rows of one list; which ones depends on the kind.
class CloudItemsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FullPathRole = Qt::UserRole + 1,
        RelativePathRole,
        ProviderRole,
        SizeTextRole,
        AgeTextRole,
        BadgeTextRole,
        BadgeKindRole,
        EvictableRole,
        SharedTextRole,
        WastedTextRole,
        WastedColorRole,
    };
    /// Turning a check box on or off asks for the path to be (de)selected.
    using CheckHandler = std::function<void(const std::string& path, bool checked)>;

    CloudItemsModel(CloudRowKind kind, QObject* parent = nullptr);
    CloudRowKind kind() const { return kind_; }

    void setCandidates(std::shared_ptr<const CloudLists> lists);
    void setProtected(std::shared_ptr<const CloudLists> lists);
    void setClusters(std::shared_ptr<const std::vector<duvi::CloudDuplicateCluster>> clusters, std::vector<std::size_t> rows);
    /// The selection the check boxes read; repaints them.
    void setSelection(const std::set<std::string>* selection, CheckHandler handler);
    void selectionChanged();

    const duvi::CloudHydratedFileItem* item(int row) const;
    const duvi::CloudDuplicateCluster* cluster(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CloudRowKind kind_;
    std::shared_ptr<const CloudLists> lists_;
    std::shared_ptr<const std::vector<duvi::CloudDuplicateCluster>> clusters_;
    std::vector<std::size_t> clusterRows_;
    const std::set<std::string>* selection_ = nullptr;
    CheckHandler onCheck_;
};

/// A painted button of a row.
struct CloudRowButton {
    QString title;
    QRect rect;
    bool enabled = true;
    /// "evict" or "reveal".
    QString action;
    /// The item the button acts on.
    const duvi::CloudHydratedFileItem* item = nullptr;
};

class CloudRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CloudRowDelegate(CloudRowKind kind, QObject* parent = nullptr);

    /// While an eviction runs the eviction buttons are disabled.
    void setEvicting(bool evicting) { evicting_ = evicting; }
    bool evicting() const { return evicting_; }

    /// The buttons of the row at `rowRect`, from the trailing edge inwards.
    std::vector<CloudRowButton> buttons(const QRect& rowRect, const QModelIndex& index) const;
    /// The check box of a candidate row.
    static QRect checkBoxRect(const QRect& rowRect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    static constexpr int candidateRowHeight = 46;
    static constexpr int protectedRowHeight = 42;
    static constexpr int clusterHeaderHeight = 30;
    static constexpr int copyRowHeight = 26;

signals:
    void evictRequested(const duvi::CloudHydratedFileItem& item);
    void revealRequested(const std::string& path);

private:
    void paintCandidate(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintProtected(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintCluster(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintButtons(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    CloudRowKind kind_;
    bool evicting_ = false;
};

/// The text and colours of a safety state's badge.
struct CloudSafetyBadge {
    QString text;
    QColor fill;
    QColor textColor;
};
CloudSafetyBadge cloudSafetyBadge(const duvi::CloudSyncSafetyState& state, const QPalette& palette);

/// A list view over one of the models, with the delegate, as the panel shows it.
QListView* makeCloudListView(CloudItemsModel* model, CloudRowDelegate* delegate, QWidget* parent);

} // namespace orvanta::ui
