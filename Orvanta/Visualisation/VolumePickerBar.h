#pragma once
// The strip across the top of the analyzer: back, forward and up through the
// charts' zoom, a breadcrumb from the scan root to the zoom root, the
// settings that change what the charts show, and, once the model has
// accounted the scanned volume's space, a stacked bar with its legend.
//
// The bar keeps no state of its own: every change of the model schedules one
// update a turn later, which reads the model again. The breadcrumb is rebuilt
// only when the tree (identity or revision) or the zoom root changed, since
// the model signals often, for example while a scan runs. Its buttons carry
// the identity of the tree their node ids belong to, and a click that
// arrives once the model holds another tree does nothing.
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ScanEngine/FileNode.h"
#include "ScanEngine/VolumeReconciliation.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class InfoPopoverButton;
class VolumeSpaceBar;

/// The two model operations the bar starts that reach outside the window
/// (the file manager, the System Data inspection); tests replace them.
struct VolumePickerBarHooks {
    std::function<void()> revealUserTrash;
    std::function<void()> runSystemDataInspection;
};

/// One entry of the breadcrumb: a flat button for one node of one tree. It
/// is checkable, so the current zoom root is exposed as checked, but a click
/// never changes that state itself: the model's zoom root decides it.
class BreadcrumbButton final : public QToolButton {
    Q_OBJECT

public:
    BreadcrumbButton(duvi::NodeID nodeID, std::uint64_t treeIdentity, const QString& label, QWidget* parent = nullptr);

    duvi::NodeID nodeID() const { return nodeID_; }
    std::uint64_t treeIdentity() const { return treeIdentity_; }
    /// The whole label; the button shows it shortened in the middle when it is too wide.
    const QString& label() const { return label_; }

protected:
    void nextCheckState() override {}

private:
    duvi::NodeID nodeID_;
    std::uint64_t treeIdentity_;
    QString label_;
};

class VolumePickerBar final : public QWidget {
    Q_OBJECT

public:
    explicit VolumePickerBar(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// Calls the model's operations by default.
    VolumePickerBarHooks hooks;

    /// Reads the model now (it also happens a turn after every change).
    void syncFromModel();

    static constexpr const char* placeholderText = "Select a volume or folder to scan";
    static constexpr const char* freeToggleHelp = "Show Free Dova Space in Treemap (when scanning a volume root)";
    static constexpr const char* otherToggleHelp = "Show Purgeable & Unscanned Space in Treemap (when scanning a volume root)";
    /// Why "Free" and "Other" are disabled.
    static constexpr const char* volumeTilesUnavailableHelp =
        "Free and other space show only when a whole volume is scanned; this scan is of a folder. Scan the volume "
        "from Scan Target to see them.";
    /// Widest label of the root entry and of the other entries.
    static constexpr int rootLabelMaxWidth = 340;
    static constexpr int entryLabelMaxWidth = 180;
    static constexpr int sizePickerWidth = 130;

    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* upButton() const { return up_; }
    QLabel* placeholderLabel() const { return placeholder_; }
    QScrollArea* breadcrumbArea() const { return breadcrumb_; }
    /// The breadcrumb's entries, root first.
    const std::vector<BreadcrumbButton*>& breadcrumbEntries() const { return entries_; }
    /// The breadcrumb's separators, in order.
    const std::vector<QLabel*>& breadcrumbSeparators() const { return separators_; }
    QWidget* networkBadge() const { return networkBadge_; }
    QComboBox* sizePicker() const { return sizePicker_; }
    QCheckBox* packagesToggle() const { return packages_; }
    QCheckBox* freeToggle() const { return free_; }
    QCheckBox* otherToggle() const { return other_; }
    QToolButton* splitButton() const { return split_; }
    /// The space accounting row: shown while a tree is loaded and the model
    /// holds a reconciliation of positive capacity.
    QWidget* accountingRow() const { return accountingRow_; }
    VolumeSpaceBar* spaceBar() const { return spaceBar_; }
    /// The legend's entries, in order.
    const std::vector<QWidget*>& legendEntries() const { return legendEntries_; }
    QPushButton* whyDiskFullButton() const { return whyDiskFull_; }
    InfoPopoverButton* infoButton() const { return info_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// What the breadcrumb shows: rebuilt only when one of these changed.
    struct BreadcrumbKey {
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
        duvi::NodeID zoomRoot = 0;
        bool operator==(const BreadcrumbKey&) const = default;
    };
    /// What the legend shows.
    struct LegendKey {
        duvi::VolumeReconciliation reconciliation;
        std::int64_t trashBytes = 0;
        std::int64_t trashItems = 0;
        std::int64_t trashLinkedOutsideBytes = 0;
        bool operator==(const LegendKey&) const = default;
    };

    QWidget* buildNavigationRow();
    QWidget* buildAccountingRow();
    void applyColors();
    void scheduleSync();
    void syncBreadcrumb();
    void rebuildBreadcrumb();
    void syncNetworkBadge();
    void syncControls();
    void syncAccounting();
    void rebuildLegend(const LegendKey& key);
    void breadcrumbClicked(duvi::NodeID nodeID, std::uint64_t identity);
    void whyDiskFullClicked();

    WorkspaceViewModel& vm_;
    QTimer syncTimer_;

    QWidget* navigationRow_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* up_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QScrollArea* breadcrumb_ = nullptr;
    QWidget* breadcrumbContent_ = nullptr;
    QHBoxLayout* breadcrumbRow_ = nullptr;
    std::vector<BreadcrumbButton*> entries_;
    std::vector<QLabel*> separators_;
    std::optional<BreadcrumbKey> shownBreadcrumb_;

    QWidget* networkBadge_ = nullptr;
    QLabel* networkTitle_ = nullptr;
    QComboBox* sizePicker_ = nullptr;
    QCheckBox* packages_ = nullptr;
    QCheckBox* free_ = nullptr;
    QCheckBox* other_ = nullptr;
    QToolButton* split_ = nullptr;

    QWidget* accountingRow_ = nullptr;
    VolumeSpaceBar* spaceBar_ = nullptr;
    QScrollArea* legend_ = nullptr;
    QWidget* legendContent_ = nullptr;
    std::vector<QWidget*> legendEntries_;
    std::optional<LegendKey> shownLegend_;
    QPushButton* whyDiskFull_ = nullptr;
    InfoPopoverButton* info_ = nullptr;
};

} // namespace orvanta::ui
