#pragma once
// The hygiene findings and the cold giants as list views over small models.
// One delegate paints a row's status symbol, texts, size and buttons and
// hit-tests the buttons; no row owns a widget, so a long list costs only the
// rows on screen.
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "Audit/ColdGiantItem.h"
#include "Audit/HygieneFinding.h"

class QListView;

namespace orvanta::ui {

enum class HygieneRowKind { finding, coldGiant };

/// What a painted button does.
enum class HygieneRowAction { stage, relocate, inspect };

/// The rows of one list: findings (with the basket's staged ids) or cold giants.
class HygieneRowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HygieneRowsModel(HygieneRowKind kind, QObject* parent = nullptr);
    HygieneRowKind kind() const { return kind_; }

    /// Lists the findings of `source` at positions `rows`. The model reads
    /// `source` in place rather than keeping a copy, so its owner calls this
    /// again, before anything repaints, whenever `source` changes.
    void setFindings(const std::vector<duvi::HygieneFinding>& source, std::vector<std::uint32_t> rows);
    void setColdGiants(std::vector<duvi::ColdGiantItem> giants);
    /// The staged node ids the Stage buttons read; repaints when they differ.
    void setStagedNodeIDs(const std::unordered_set<duvi::NodeID>& staged);

    const duvi::HygieneFinding& finding(int row) const { return (*source_)[rows_[static_cast<std::size_t>(row)]]; }
    const std::vector<duvi::ColdGiantItem>& coldGiants() const { return giants_; }
    bool isStaged(duvi::NodeID id) const { return staged_.contains(id); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    HygieneRowKind kind_;
    const std::vector<duvi::HygieneFinding>* source_ = nullptr;
    std::vector<std::uint32_t> rows_;
    std::vector<duvi::ColdGiantItem> giants_;
    std::unordered_set<duvi::NodeID> staged_;
};

/// A painted button of a row.
struct HygieneRowButton {
    QString title;
    QRect rect;
    bool enabled = true;
    HygieneRowAction action = HygieneRowAction::inspect;
    QString help;
};

class HygieneRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HygieneRowDelegate(HygieneRowKind kind, QObject* parent = nullptr);

    /// Findings at least this large may be relocated whatever their category.
    static constexpr std::int64_t relocatableBytes = 134'217'728;
    static constexpr int rowHeight = 50;

    /// The buttons of the row at `rowRect`, from the trailing edge inwards.
    std::vector<HygieneRowButton> buttons(const QRect& rowRect, const QModelIndex& index) const;

    /// The status symbol of a finding, its colour's name and its help.
    struct Status {
        QString symbol;
        bool orange = false;
        QString help;
    };
    static Status statusOf(const duvi::HygieneFinding& finding);
    /// "90d untouched" from 90.7 days: the fraction is dropped.
    static QString untouchedText(double days);
    /// A cold giant's figure: its size, and what trashing it frees when that
    /// is less ("117 MB · frees 0 B" for a file whose other links remain).
    static QString sizeAndFreedText(std::int64_t sizeBytes, std::int64_t freedBytes);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void actionRequested(HygieneRowAction action, int row);

private:
    void paintFinding(QPainter* painter, const QStyleOptionViewItem& option, const duvi::HygieneFinding& finding,
                      int textRight) const;
    void paintColdGiant(QPainter* painter, const QStyleOptionViewItem& option, const duvi::ColdGiantItem& item,
                        int textRight) const;

    HygieneRowKind kind_;
    /// The width of the most buttons a row of this kind can have.
    int widestButtons_;
};

QListView* makeHygieneListView(HygieneRowsModel* model, HygieneRowDelegate* delegate, QWidget* parent);

} // namespace orvanta::ui
