#pragma once
// The journal of completed safe operations, newest first, with the bytes
// reclaimed over all time and, per entry, what can still be taken back:
// "Reveal .zip", "Restore Original" for a relocation, "Undo Rename" for a
// batch rename. Below it, the Sacred Folders with buttons to lock more and to
// unlock each one.
//
// The panel keeps no state of its own: it redraws from the model's
// `ledgerEntries` and `protectedUserPaths`, reloads the journal whenever it is
// shown or "Refresh" is pressed, and shows the ledger store's problem sentence
// when the file could not be read (the journal then is not silently empty).
// The journal holds at most 250 entries, so its rows are plain widgets.
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "SafeOps/OperationLedgerEntry.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class OperationLedgerPanel final : public QWidget {
    Q_OBJECT

public:
    explicit OperationLedgerPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// The sum of `bytesReclaimed` over the entries not undone.
    static std::int64_t totalReclaimedAllTime(const std::vector<duvi::OperationLedgerEntry>& entries);
    /// The symbol of each operation kind.
    static QString icon(duvi::SafeOperationKind kind);
    /// A ledger time as the rows show it: the locale's medium date and short time, in local time.
    static QString dateText(duvi::LedgerTime time);

    /// The row widget of each entry, in list order (for tests).
    const std::vector<QWidget*>& rows() const { return rows_; }
    QWidget* emptyState() const { return emptyState_; }

    /// Brings every part up to date with the model.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeRow(const duvi::OperationLedgerEntry& entry);
    void rebuildRows();
    void rebuildSacredRows();
    void scheduleRefresh();

    WorkspaceViewModel& vm_;
    /// What the rows were built from.
    std::vector<duvi::OperationLedgerEntry> shownEntries_;
    std::vector<std::string> shownPaths_;
    bool built_ = false;
    bool refreshPending_ = false;

    QLabel* totalLabel_;
    QLabel* problemLabel_;
    QStackedWidget* journal_;
    QWidget* emptyState_;
    QScrollArea* rowsScroll_;
    QVBoxLayout* rowsColumn_;
    std::vector<QWidget*> rows_;
    std::vector<QPushButton*> restoreButtons_;
    QGroupBox* sacredBox_;
    QLabel* sacredTitle_;
    QLabel* sacredHint_;
    QScrollArea* sacredScroll_;
    QVBoxLayout* sacredColumn_;
};

} // namespace orvanta::ui
