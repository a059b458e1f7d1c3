#pragma once
// The "Cloud Storage" tab: which cloud-synced folders hold how many
// downloaded bytes, which local copies could be evicted, which files are
// protected or not yet uploaded, and which downloaded files are identical.
//
// A header (scan button, unopened-days picker), the guidance banner after an
// eviction that needs the user's hand, and then the scanning state, the
// split view (provider rail, detail pane), or one of two empty states.
//
// The panel keeps only its view state (chosen root, sub-tab, filter text,
// sort order); the report, the file selection and the operations are the
// model's. Its lists are item views over small models; the derived lists are
// computed again only when the report, root, filter or sort change, on a
// worker thread once the report is large.
#include <QFrame>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FinderPanels/Window/CloudItemLists.h"
#include "FinderPanels/Window/CloudItemViews.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ElidedLabel;

enum class CloudDetailSubTab { evictable, protectedItems, duplicates };
QString rawValue(CloudDetailSubTab tab);

/// The bar of a rail card: the local share in orange, the rest in teal.
class CloudShareBar final : public QWidget {
    Q_OBJECT
public:
    CloudShareBar(std::int64_t localBytes, std::int64_t cloudOnlyBytes, QWidget* parent = nullptr);
    /// Local bytes over all bytes (at least 1), clamped to 0...1.
    double localShare() const { return localShare_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double localShare_ = 0;
};

/// One selectable card of the provider rail.
class CloudRailCard final : public QFrame {
    Q_OBJECT
public:
    struct Figures {
        std::optional<std::string> id;
        QString icon;
        QString title;
        QString subtitle;
        std::int64_t localBytes = 0;
        std::int64_t cloudOnlyBytes = 0;
        std::int64_t evictableBytes = 0;
        std::int64_t evictableCount = 0;
        std::int64_t protectedCount = 0;
        bool isSelected = false;
    };
    CloudRailCard(const Figures& figures, const QString& ageLabel, QWidget* parent = nullptr);
    const Figures& figures() const { return figures_; }
    /// The texts shown, top to bottom.
    QStringList texts() const;
    CloudShareBar* bar() const { return bar_; }

signals:
    void chosen(const std::optional<std::string>& id);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Figures figures_;
    CloudShareBar* bar_;
};

/// A content-unavailable view with an optional "Clear Search" button; rebuilt only when its texts change.
class CloudEmptyState final : public QWidget {
    Q_OBJECT
public:
    explicit CloudEmptyState(QWidget* parent = nullptr);
    void show(const QString& title, const QString& symbol, const QString& description, bool clearSearch);
    QString title() const { return title_; }
    QString description() const { return description_; }
    QPushButton* clearSearchButton() const { return clear_; }

signals:
    void clearSearchRequested();

private:
    QVBoxLayout* column_;
    QWidget* view_ = nullptr;
    QPushButton* clear_;
    QString title_, symbol_, description_;
};

class CloudStorageCleanupPanel final : public QWidget {
    Q_OBJECT
    /// Set by the dashboard: still symbols instead of spinners.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion)
public:
    explicit CloudStorageCleanupPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);
    ~CloudStorageCleanupPanel() override;

    /// Reports with more candidates than this have their lists computed on a
    /// worker thread, and are copied from the model in slices of `copySlice`
    /// candidates, one slice per event-loop turn.
    static constexpr std::size_t workerThreshold = 20'000;
    static constexpr std::size_t copySlice = 5'000;

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    // View state.
    const std::optional<std::string>& selectedRootID() const { return query_.selectedRootID; }
    void setSelectedRootID(const std::optional<std::string>& rootID);
    CloudDetailSubTab detailSubTab() const { return subTab_; }
    void setDetailSubTab(CloudDetailSubTab tab);
    QString searchQuery() const;
    void setSearchQuery(const QString& query);
    CloudItemSortOrder sortOrder() const { return query_.sortOrder; }
    void setSortOrder(CloudItemSortOrder order);

    /// Whether the lists on screen are those of the current report and view state.
    bool listsCurrent() const;
    /// The lists on screen.
    const CloudLists& lists() const { return *lists_; }
    /// The selected candidates of the shown roots, in report order.
    std::vector<duvi::CloudHydratedFileItem> selectedItems() const;

    // Parts, for tests and pictures.
    QPushButton* scanButton() const { return scanButton_; }
    QComboBox* unopenedPicker() const { return unopenedPicker_; }
    QWidget* currentState() const;
    QWidget* scanningState() const { return scanning_; }
    QSplitter* splitView() const { return split_; }
    QWidget* noFoldersState() const { return noFolders_; }
    QWidget* readyState() const { return ready_; }
    QWidget* banner() const { return banner_; }
    std::vector<CloudRailCard*> railCards() const;
    QLabel* detailTitle() const { return detailTitle_; }
    QPushButton* revealRootButton() const { return revealRoot_; }
    QPushButton* evictAllButton() const { return evictAll_; }
    QPushButton* subTabChip(CloudDetailSubTab tab) const;
    QLineEdit* filterField() const { return filter_; }
    QComboBox* sortPicker() const { return sortPicker_; }
    QWidget* currentContent() const;
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* selectionSummary() const { return selectionSummary_; }
    QPushButton* evictSelectedButton() const { return evictSelected_; }
    QWidget* evictionProgress() const { return evictionProgress_; }
    QListView* candidatesView() const { return candidatesView_; }
    QListView* protectedView() const { return protectedView_; }
    QListView* duplicatesView() const { return duplicatesView_; }
    CloudEmptyState* evictableEmpty() const { return evictableEmpty_; }
    CloudEmptyState* protectedEmpty() const { return protectedEmpty_; }
    CloudEmptyState* duplicatesEmpty() const { return duplicatesEmpty_; }
    QWidget* duplicatesChecking() const { return duplicatesChecking_; }
    CloudRowDelegate* rowDelegate(CloudRowKind kind) const;

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void reportChanged();
    void copySliceOfReport(std::uint64_t copy);
    void useReport(std::shared_ptr<const duvi::CloudStorageScanReport> report);
    void recomputeLists();
    void applyLists(std::shared_ptr<const CloudLists> lists, std::uint64_t generation);
    void refreshClusters();
    void refreshRail();
    void refreshBanner();
    void refreshDetail();
    void refreshToolbar();
    void refreshContent();
    QWidget* buildHeader();
    QWidget* buildDetailPane();
    void toggleSelection(const std::string& path, bool checked);
    void evict(std::vector<duvi::CloudHydratedFileItem> items);
    void reveal(const std::vector<std::string>& paths);

    WorkspaceViewModel& vm_;
    bool reduceMotion_ = false;
    bool refreshPending_ = false;
    bool reportDirty_ = true;
    bool clustersDirty_ = true;
    CloudDetailSubTab subTab_ = CloudDetailSubTab::evictable;
    CloudListQuery query_;

    // The report the lists are built on, its index and the lists on screen.
    std::shared_ptr<const duvi::CloudStorageScanReport> report_;
    // The report being copied from the model, slice by slice, and which copy that is.
    std::shared_ptr<duvi::CloudStorageScanReport> copying_;
    std::uint64_t copyGeneration_ = 0;
    std::shared_ptr<const CloudReportIndex> index_;
    std::shared_ptr<const CloudLists> lists_;
    std::uint64_t listGeneration_ = 0;
    std::uint64_t appliedGeneration_ = 0;
    std::shared_ptr<const std::vector<duvi::CloudDuplicateCluster>> clusters_;
    std::vector<std::size_t> clusterRows_;
    // What the rail and banner were built for.
    QString railKey_;
    std::vector<duvi::CloudEvictionFailure> shownFailures_;
    std::vector<duvi::CloudFileCategorySummary> shownCategories_;
    bool categoriesShown_ = false;

    QPushButton* scanButton_;
    QComboBox* unopenedPicker_;
    QVBoxLayout* bannerHolder_;
    QWidget* banner_ = nullptr;
    QStackedWidget* states_;
    QWidget* scanning_;
    QWidget* scanSpinner_;
    QLabel* scanStill_;
    QSplitter* split_;
    QScrollArea* rail_;
    QWidget* noFolders_;
    QWidget* ready_;

    QLabel* detailSymbol_;
    QLabel* detailTitle_;
    ElidedLabel* detailSubtitle_;
    QLabel* detailGuidance_;
    QPushButton* revealRoot_;
    QPushButton* evictAll_;
    QScrollArea* categories_;
    std::vector<QPushButton*> chips_;
    QLineEdit* filter_;
    QComboBox* sortPicker_;
    QStackedWidget* content_;
    QWidget* evictablePage_;
    QPushButton* selectAll_;
    QPushButton* clear_;
    QLabel* selectionSummary_;
    QWidget* evictionProgress_;
    QPushButton* evictSelected_;
    QListView* candidatesView_;
    QListView* protectedView_;
    QListView* duplicatesView_;
    CloudEmptyState* evictableEmpty_;
    CloudEmptyState* protectedEmpty_;
    CloudEmptyState* duplicatesEmpty_;
    QWidget* duplicatesChecking_;
    QWidget* duplicatesSpinner_;
    QLabel* duplicatesStill_;
    CloudItemsModel* candidatesModel_;
    CloudItemsModel* protectedModel_;
    CloudItemsModel* clustersModel_;
    CloudRowDelegate* candidateDelegate_;
    CloudRowDelegate* protectedDelegate_;
    CloudRowDelegate* clusterDelegate_;
};

} // namespace orvanta::ui
