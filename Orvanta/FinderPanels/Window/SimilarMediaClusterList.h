#pragma once
// The similar-media list: a two-level item model over the store's clusters
// (clusters, then their members, keeper first) and the delegate that paints
// each row with its badge, marks and buttons and hit-tests them. No row owns
// a widget, so tens of thousands of clusters scroll and expand at the cost
// of the rows on screen.
//
// The model reads the store's own list. A new list with the same cluster ids
// in the same order (a keep-rule change re-ranks members, ids stay) keeps
// every row and its expansion; any other list resets the model.
#include <QAbstractItemModel>
#include <QStyledItemDelegate>

#include <string>
#include <vector>

#include "FinderPanels/MediaSimilarityStore.h"

namespace orvanta::ui {

class SimilarMediaClustersModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit SimilarMediaClustersModel(MediaSimilarityStore& store, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static bool isCluster(const QModelIndex& index) { return index.isValid() && index.internalId() == 0; }
    /// The cluster of a cluster's row, or of a member's row.
    const duvi::MediaSimilarityCluster* cluster(const QModelIndex& index) const;
    /// The member of a member's row (null for a cluster's row).
    const duvi::MediaSimilarityMember* member(const QModelIndex& index) const;

    /// The value × 100 rounded half away from zero, as plain decimal.
    static QString percent(double value);
    /// The keeper's file name, or `fallback` without a keeper.
    static QString keeperName(const duvi::MediaSimilarityCluster& cluster, const QString& fallback);
    /// "<p>% similarity • Reclaimable: <bytes>".
    static QString clusterDetail(const duvi::MediaSimilarityCluster& cluster);
    /// "Keeper", or "<p>% match".
    static QString memberMark(const duvi::MediaSimilarityCluster& cluster, const duvi::MediaSimilarityMember& member);
    /// "<resolution> • <bytes> • <full path>".
    static QString memberDetail(const duvi::MediaSimilarityMember& member);
    static bool isKeeper(const duvi::MediaSimilarityCluster& cluster, const duvi::MediaSimilarityMember& member);

private:
    void storeChanged();

    MediaSimilarityStore& store_;
    /// The list last shown: where its elements were and their ids.
    const duvi::MediaSimilarityCluster* shownData_ = nullptr;
    std::vector<std::string> shownIDs_;
};

class SimilarMediaClusterDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Action { compare, stageRedundant, trashRedundant, preview, stage, reveal };

    struct PaintedButton {
        Action action;
        QString title;
        QString help;
        QString accessibleName;
        QRect rect;
        bool enabled = true;
    };

    static constexpr int rowHeight = 40;

    explicit SimilarMediaClusterDelegate(const SimilarMediaClustersModel& model, QObject* parent = nullptr);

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

signals:
    void activated(Action action, const QModelIndex& index);

private:
    const SimilarMediaClustersModel& model_;
};

} // namespace orvanta::ui
