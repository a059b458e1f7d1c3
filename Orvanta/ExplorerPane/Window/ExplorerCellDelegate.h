#pragma once
// Draws the cells of the explorer's outline and table from the item models'
// roles: the font size and weight, the colour role and the kind's icon (from
// the icon theme, else the style's folder or file icon). Tooltips are shown
// as plain text.
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>

namespace orvanta::ui {

class ExplorerCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ExplorerCellDelegate(QObject* parent = nullptr);

    /// Row height for the small (compact) or the medium row size.
    void setCompact(bool compact) { compact_ = compact; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// The icon drawn for a row of that icon name.
    QIcon iconFor(const QString& iconName, bool isFolder, const QWidget* widget) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    bool compact_ = false;
    mutable QHash<QString, QIcon> icons_;
    mutable QHash<quint64, std::pair<QFont, QFontMetrics>> fonts_;
};

} // namespace orvanta::ui
