#pragma once
// The similar-media mode of the "Duplicates" tab, below the mode row: the
// header (title, minimum size and match pickers, "Cancel", "Scan Similar
// Media"), the search's progress row, and either the empty state or the
// summary bar (groups, reclaimable bytes, keeper rule, "Stage All
// Redundant") over the list of clusters.
//
// It keeps only the minimum media size; everything else is read from the
// workspace model and its similar-media store when the panel refreshes it.
#include <QWidget>

#include <array>

#include "FinderPanels/Window/SimilarMediaClusterList.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class BusyIndicator;
class ContentUnavailableView;

class SimilarMediaBody final : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        const char* label;
        double value;
    };
    /// Minimum media sizes, in KiB.
    static constexpr std::array<Choice, 4> minimumSizes{{{"10 KB", 10}, {"100 KB", 100}, {"1 MB", 1024}, {"10 MB", 10240}}};
    static constexpr std::array<Choice, 3> thresholds{{{"85%+", 0.85}, {"90%+", 0.9}, {"95%+", 0.95}}};

    explicit SimilarMediaBody(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    double minMediaSizeKB() const { return minMediaSizeKB_; }
    void setReduceMotion(bool reduceMotion);
    /// Reads the model and the store again.
    void refresh();

    QComboBox* minimumSizePicker() const { return minimumSize_; }
    QComboBox* thresholdPicker() const { return threshold_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* scanButton() const { return scanButton_; }
    QWidget* progressRow() const { return progressRow_; }
    QLabel* progressText() const { return progressText_; }
    BusyIndicator* spinner() const { return spinner_; }
    ContentUnavailableView* emptyState() const { return emptyState_; }
    QWidget* summaryBar() const { return summaryBar_; }
    QLabel* groupCount() const { return groupCount_; }
    QLabel* reclaimableTotal() const { return reclaimable_; }
    QComboBox* keepRulePicker() const { return keepRule_; }
    QPushButton* stageAllButton() const { return stageAllButton_; }
    QTreeView* clusterList() const { return list_; }
    SimilarMediaClustersModel* clusterModel() const { return model_; }
    SimilarMediaClusterDelegate* clusterDelegate() const { return delegate_; }

private:
    void act(SimilarMediaClusterDelegate::Action action, const QModelIndex& index);

    WorkspaceViewModel& vm_;
    MediaSimilarityStore& store_;
    double minMediaSizeKB_ = 100;
    QComboBox* minimumSize_;
    QComboBox* threshold_;
    QPushButton* cancelButton_;
    QPushButton* scanButton_;
    QWidget* progressRow_;
    BusyIndicator* spinner_;
    QLabel* hourglass_;
    QLabel* progressText_;
    ContentUnavailableView* emptyState_;
    QWidget* results_;
    QWidget* summaryBar_;
    QLabel* groupCount_;
    QLabel* reclaimable_;
    QComboBox* keepRule_;
    QPushButton* stageAllButton_;
    QTreeView* list_;
    SimilarMediaClustersModel* model_;
    SimilarMediaClusterDelegate* delegate_;
};

} // namespace orvanta::ui
