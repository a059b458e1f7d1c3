#pragma once
// The sheet of the quick AI and developer sweep: the last sweep report
// grouped by category, with a checkbox, badge, size and action per item, the
// three summary figures and the footer that sweeps the selection.
//
// It keeps no state of its own: every published change of the model
// schedules one refresh a turn later, which reads the report, the selection
// and the running flag again. The rows are widgets in a scroll area (a report
// holds tens of items), rebuilt only when the report itself changes; whether
// an item's path exists, for its "Finder" button, is read then, not per redraw.
#include <QWidget>

#include <vector>

#include "Shell/WorkspaceViewModel.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvanta::ui {

/// The badge text of an item's row ("Sacred Locked", "Stale (14d+ • 21d)" ...).
QString quickSweepBadgeText(const duvi::QuickSweepItem& item);
/// The footer button's title for that many selected items and bytes.
QString quickSweepButtonTitle(std::size_t count, std::int64_t bytes);

class QuickSweepSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumSheetWidth = 780;
    static constexpr int minimumSheetHeight = 500;

    explicit QuickSweepSheet(WorkspaceViewModel& vm, QWidget* parent = nullptr);

private:
    /// The widgets of one item's row that a refresh updates.
    struct Row {
        duvi::QuickSweepItem item;
        QCheckBox* check = nullptr;
        QPushButton* action = nullptr;
    };

    void scheduleRefresh();
    void refresh();
    void rebuildRows(const duvi::QuickSweepReport& report);
    QWidget* makeRow(const duvi::QuickSweepItem& item, bool pathExists, int buttonWidth, QWidget* parent);
    std::vector<duvi::QuickSweepItem> selectedItems() const;
    void setItemSelected(const duvi::QuickSweepItem& item, bool selected);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    /// The report the rows show; none until the first one is built.
    std::optional<duvi::QuickSweepReport> shownReport_;
    std::vector<Row> rows_;

    QLabel* elapsedChip_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* totalValue_ = nullptr;
    QLabel* defaultsValue_ = nullptr;
    QLabel* selectedTitle_ = nullptr;
    QLabel* selectedValue_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QWidget* scanning_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* list_ = nullptr;
    QPushButton* selectDefaults_ = nullptr;
    QPushButton* clearSelection_ = nullptr;
    QProgressBar* footerSpinner_ = nullptr;
    QPushButton* sweep_ = nullptr;
};

} // namespace orvanta::ui
