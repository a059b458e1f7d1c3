#pragma once
// The "AI & Hygiene" tab: the safe-reclaim strip, the safety tip, and a split
// view of the hygiene findings (a category filter, per-finding Stage,
// Relocate and Inspect, batch staging) beside a right pane that switches
// between the AI models and developer tools and the cold giants.
//
// The panel holds only view state. A published change schedules one refresh
// a turn later; the lists are reloaded only when the model publishes new
// findings, cold giants or basket contents, or when the filter changes. The
// findings list reads the model's findings in place instead of copying them,
// so it is reloaded as soon as new findings are published.
// Stage and Relocate name the tree the list was computed on, so an action on
// a list the scan has since replaced does nothing but say so.
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

#include "Audit/HygieneFinding.h"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QListView;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class AIModelsGroup;
class ContentUnavailableView;
class ContextualTipBanner;
class DevToolAndGameGroups;
class HygieneRowDelegate;
class HygieneRowsModel;
class SafeReclaimSummaryStrip;
enum class HygieneRowAction;

class HygieneAndColdGiantsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit HygieneAndColdGiantsPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    enum class RightPaneTab { aiAndDevTools, coldGiants };

    /// The batch items in menu order: safe caches, creative caches, old installers, stale dev folders.
    static constexpr int batchItemCount = 4;

    const std::optional<duvi::HygieneCategory>& categoryFilter() const { return filter_; }
    void setCategoryFilter(std::optional<duvi::HygieneCategory> filter);
    RightPaneTab rightPaneTab() const { return tab_; }
    void setRightPaneTab(RightPaneTab tab);
    /// What the strip's "AI findings" card does: the first AI-like category
    /// present and the tab that has something to show.
    void openAIFindings();

    SafeReclaimSummaryStrip* strip() const { return strip_; }
    ContextualTipBanner* tipBanner() const { return tip_; }
    QLabel* findingsTotal() const { return findingsTotal_; }
    QPushButton* quickSweepButton() const { return quickSweep_; }
    QAction* batchItem(int index) const { return batchItems_[static_cast<std::size_t>(index)]; }
    /// The filter pills, "All" first.
    QList<QAbstractButton*> pills() const;
    QListView* findingsList() const { return findingsList_; }
    HygieneRowsModel* findingsModel() const { return findingsModel_; }
    ContentUnavailableView* findingsEmptyView() const { return findingsEmpty_; }
    /// The note that the lists cover only the folder the explorer was zoomed
    /// into when they were computed (hidden when they cover the scan root).
    QLabel* searchScopeNote() const { return scopeNote_; }
    QWidget* findingsContent() const;
    QAbstractButton* tabButton(RightPaneTab tab) const;
    QWidget* rightPaneContent() const;
    QWidget* aiPane() const { return aiPane_; }
    AIModelsGroup* aiModelsGroup() const { return aiModels_; }
    DevToolAndGameGroups* devToolAndGameGroups() const { return groups_; }
    QWidget* coldGiantsPane() const { return coldPane_; }
    QListView* coldGiantsList() const { return coldList_; }
    HygieneRowsModel* coldGiantsModel() const { return coldModel_; }
    ContentUnavailableView* coldGiantsEmptyView() const { return coldEmpty_; }
    QWidget* coldGiantsContent() const;
    QLabel* coldGiantsTotal() const { return coldTotal_; }
    HygieneRowDelegate* findingsDelegate() const { return findingsDelegate_; }
    HygieneRowDelegate* coldGiantsDelegate() const { return coldDelegate_; }
    /// The active-project confirmation while it is open.
    QMessageBox* activeProjectDialog() const { return dialog_; }

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void reloadFindings();
    void rebuildPills();
    void syncSearchScope();
    void onFindingAction(HygieneRowAction action, int row);
    void onColdGiantAction(HygieneRowAction action, int row);
    void confirmActiveProject(const duvi::HygieneFinding& finding, bool relocate);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    bool findingsDirty_ = true;
    bool coldGiantsDirty_ = true;
    std::optional<duvi::HygieneCategory> filter_;
    RightPaneTab tab_ = RightPaneTab::aiAndDevTools;
    /// The tree the listed cold giants belong to. The listed findings are
    /// always the model's, so theirs is the model's findings tree.
    std::uint64_t coldGiantsTree_ = 0;

    SafeReclaimSummaryStrip* strip_;
    ContextualTipBanner* tip_;
    QLabel* scopeNote_;
    QLabel* findingsTotal_;
    QPushButton* quickSweep_;
    QToolButton* batchMenu_;
    std::array<QAction*, batchItemCount> batchItems_{};
    QHBoxLayout* pillRow_;
    QWidget* pillHolder_;
    QStackedWidget* findingsStack_;
    HygieneRowsModel* findingsModel_;
    HygieneRowDelegate* findingsDelegate_;
    QListView* findingsList_;
    ContentUnavailableView* findingsEmpty_;
    QButtonGroup* tabs_;
    QStackedWidget* rightStack_;
    QWidget* aiPane_;
    AIModelsGroup* aiModels_;
    DevToolAndGameGroups* groups_;
    QWidget* coldPane_;
    QLabel* coldTotal_;
    QStackedWidget* coldStack_;
    HygieneRowsModel* coldModel_;
    HygieneRowDelegate* coldDelegate_;
    QListView* coldList_;
    ContentUnavailableView* coldEmpty_;
    QMessageBox* dialog_ = nullptr;
};

} // namespace orvanta::ui
