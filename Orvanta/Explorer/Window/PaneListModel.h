#pragma once
// The list a pane column shows: one row per entry the pane model lets through
// its filter and hidden switch. The rows are positions into the model's
// entries, rebuilt only when the entries, the filter or the hidden switch
// change, never while painting. While the entries are an older folder's (a
// new listing runs), every row is shown dimmed and cannot be selected.
#include <QAbstractListModel>

#include <vector>

namespace orvanta {
class ExplorerPaneModel;
struct PaneEntry;
}

namespace orvanta::ui {

class PaneListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { pathRole = Qt::UserRole + 1, isDirectoryRole, detailRole };

    explicit PaneListModel(ExplorerPaneModel& pane, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// The entry of a row; nullptr outside the rows.
    const PaneEntry* entryAt(int row) const;
    /// Rows in order, as positions into the pane model's entries.
    const std::vector<std::size_t>& rows() const { return rows_; }

signals:
    /// After the rows were rebuilt (the view re-applies the selection then).
    void rowsRebuilt();

private:
    void rebuild();

    ExplorerPaneModel& pane_;
    std::vector<std::size_t> rows_;
    bool stale_ = false;
};

} // namespace orvanta::ui
