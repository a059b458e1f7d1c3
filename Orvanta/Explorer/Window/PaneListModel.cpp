/*
 * Turns the pane model's filtered positions into list rows and keeps them in step with its
 * signals. A change of entries, filter or hidden switch rebuilds the rows, while a change of
 * loading state or folder can only switch their dimming. Lookups go from row to position to entry
 * through entryAt().
 */
#include "Explorer/Window/PaneListModel.h"

#include "Explorer/ExplorerPaneModel.h"
#include "Shell/DisplayName.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

PaneListModel::PaneListModel(ExplorerPaneModel& pane, QObject* parent) : QAbstractListModel(parent), pane_(pane) {
    connect(&pane_, &ExplorerPaneModel::entriesChanged, this, &PaneListModel::rebuild);
    connect(&pane_, &ExplorerPaneModel::filterTextChanged, this, &PaneListModel::rebuild);
    connect(&pane_, &ExplorerPaneModel::showHiddenChanged, this, &PaneListModel::rebuild);
    // The rows stay the same here, so a data change is enough and the view keeps its selection and
    // scroll position, which a reset would lose.
    connect(&pane_, &ExplorerPaneModel::isLoadingChanged, this, [this] {
        const bool stale = pane_.entriesAreStale();
        if (stale == stale_) return;
        stale_ = stale;
        if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    });
    connect(&pane_, &ExplorerPaneModel::currentURLChanged, this, [this] {
        const bool stale = pane_.entriesAreStale();
        if (stale == stale_) return;
        stale_ = stale;
        if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    });
    // The pane may hold entries already, for which no signal will come.
    rebuild();
}

void PaneListModel::rebuild() {
    beginResetModel();
    rows_ = pane_.filteredIndices();
    // Set inside the reset, so that the view reads new rows and their flags together.
    stale_ = pane_.entriesAreStale();
    endResetModel();
    emit rowsRebuilt();
}

int PaneListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const PaneEntry* PaneListModel::entryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    const std::size_t position = rows_[static_cast<std::size_t>(row)];
    // Between a change of the entries and rebuild(), a position may lie past the end of the new
    // list. The pointer must not be kept beyond the next such change.
    return position < pane_.entries().size() ? &pane_.entries()[position] : nullptr;
}

QVariant PaneListModel::data(const QModelIndex& index, int role) const {
    const PaneEntry* entry = entryAt(index.row());
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole: return displayName(entry->name);
    case Qt::ToolTipRole: return plainToolTip(displayName(entry->id));
    case pathRole: return qText(entry->id);
    case isDirectoryRole: return entry->isDirectory;
    case detailRole: return entry->isDirectory ? QStringLiteral("Folder") : byteText(entry->sizeBytes);
    default: return {};
    }
}

Qt::ItemFlags PaneListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // An older folder's rows stay visible but dimmed: nothing may take one
    // of them for an item of the folder now listed.
    if (stale_) return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace orvanta::ui
