#pragma once
// The "Duplicates" tab: the mode row (exact SHA-256 copies or similar
// photos and videos, kept in the similar-media store), the network opt-in
// banner, and the mode's body. The exact body has its controls (minimum
// size, "Cancel", "Scan Duplicates"), the scan's progress row, and either
// the empty state or the summary bar over the list of duplicate groups.
//
// The panel keeps only its two minimum sizes; everything else is read from
// the workspace model and the store, once per event-loop turn after they
// change. The list of groups is a tree view over a model with a painting
// delegate (see DuplicateClusterList.h).
#include <QWidget>

#include <array>

#include "FinderPanels/MediaSimilarityStore.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class BusyIndicator;
class ContentUnavailableView;
class DuplicateClusterDelegate;
class DuplicateClustersModel;
class SimilarMediaBody;

class DuplicateFinderPanel final : public QWidget {
    Q_OBJECT
    /// Set by the dashboard: the progress row shows a still hourglass instead of a spinner.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion)
public:
    struct SizeChoice {
        const char* label;
        double megabytes;
    };
    /// The minimum sizes offered for the exact scan, in megabytes of 1,000,000 bytes.
    static constexpr std::array<SizeChoice, 4> minimumSizes{
        {{"100 KB", 0.1}, {"1 MB", 1.0}, {"10 MB", 10.0}, {"50 MB", 50.0}}};

    explicit DuplicateFinderPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    double minFileSizeMB() const { return minFileSizeMB_; }
    double minMediaSizeKB() const;
    /// The scan target is a network share and the shown mode has no opt-in.
    bool isNetworkScanWithoutOptIn() const;

    QPushButton* modeButton(DuplicateScanMode mode) const;
    QWidget* networkBanner() const { return networkBanner_; }
    QPushButton* networkButton() const { return networkButton_; }
    QComboBox* minimumSizePicker() const { return minimumSize_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* scanButton() const { return scanButton_; }
    QWidget* progressRow() const { return progressRow_; }
    QLabel* progressText() const { return progressText_; }
    BusyIndicator* spinner() const { return spinner_; }
    QLabel* hourglass() const { return hourglass_; }
    ContentUnavailableView* emptyState() const { return emptyState_; }
    QWidget* summaryBar() const { return summaryBar_; }
    QLabel* groupCount() const { return groupCount_; }
    QLabel* wastedTotal() const { return wastedTotal_; }
    QComboBox* keepRulePicker() const { return keepRule_; }
    QPushButton* stageAllButton() const { return stageAllButton_; }
    QPushButton* deduplicateAllButton() const { return deduplicateAllButton_; }
    QTreeView* clusterList() const { return list_; }
    DuplicateClustersModel* clusterModel() const { return model_; }
    DuplicateClusterDelegate* clusterDelegate() const { return delegate_; }
    /// The body shown in similar-media mode.
    SimilarMediaBody* similarMediaBody() const { return similarBody_; }
    QWidget* exactBody() const { return exactBody_; }

    /// Reads the models again now (normally once per event-loop turn after a change).
    void refresh();

private:
    void scheduleRefresh();
    QWidget* buildExactBody();
    void scanNetworkShareAnyway();
    void act(int action, const QModelIndex& index);

    WorkspaceViewModel& vm_;
    MediaSimilarityStore& store_;
    bool reduceMotion_ = false;
    bool refreshPending_ = false;
    double minFileSizeMB_ = 1.0;

    std::array<QPushButton*, 2> modeButtons_{};
    QWidget* networkBanner_;
    QPushButton* networkButton_;
    QStackedWidget* bodies_;
    QWidget* exactBody_ = nullptr;
    SimilarMediaBody* similarBody_ = nullptr;
    QComboBox* minimumSize_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* scanButton_ = nullptr;
    QWidget* progressRow_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QLabel* hourglass_ = nullptr;
    QLabel* progressText_ = nullptr;
    ContentUnavailableView* emptyState_ = nullptr;
    QWidget* results_ = nullptr;
    QWidget* summaryBar_ = nullptr;
    QLabel* groupCount_ = nullptr;
    QLabel* wastedTotal_ = nullptr;
    QComboBox* keepRule_ = nullptr;
    QPushButton* stageAllButton_ = nullptr;
    QPushButton* deduplicateAllButton_ = nullptr;
    QTreeView* list_ = nullptr;
    DuplicateClustersModel* model_ = nullptr;
    DuplicateClusterDelegate* delegate_ = nullptr;
};

} // namespace orvanta::ui
