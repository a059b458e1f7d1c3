#pragma once
// The "Why Dova Is Full" tab: where the inspected volume's capacity goes.
// A header with "Thin Local Snapshots (10 GB)" and "Refresh"; then either the
// loading state, the placeholder, or the latest System Data report: the
// capacity card with its bar, the privacy banner, the findings grouped by
// category with their actions, and the volume's local snapshots.
//
// The panel keeps no state of its own: each published change of the model
// schedules one refresh a turn later; every figure is computed again from the
// report (a few dozen findings), and the report's widgets are rebuilt only
// when the report itself changed.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "Monitoring/SystemDataReport.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

/// The capacity card's figures, each clamped so the bar's shares are never
/// negative and never exceed the total.
struct CapacityFigures {
    std::int64_t total = 0;
    std::int64_t free = 0;
    /// Free blocks the file system keeps back: neither used nor free.
    std::int64_t reserved = 0;
    /// Total less free and reserved: the volume's used bytes as every view shows them.
    std::int64_t used = 0;
    std::int64_t purgeableOverlap = 0;
    std::int64_t measured = 0;
    std::int64_t systemAndProtected = 0;
    /// The bytes of the ghost (deleted but open) findings; may exceed `measured`.
    std::int64_t ghost = 0;
    std::int64_t safeRebuildable = 0;
    /// The total, but 1 for an empty volume.
    std::int64_t scale = 1;

    static CapacityFigures of(const duvi::SystemDataReport& report);
};

/// The findings of one category, largest first.
struct SuspectGroup {
    duvi::SystemDataCategoryKind kind;
    std::vector<duvi::SystemDataFinding> items;
    std::int64_t totalBytes = 0;
};

/// The report's findings grouped by category: within a group sized findings
/// come largest first and unsized ones last; groups come largest total first,
/// equal totals in category order; categories without findings are left out.
std::vector<SuspectGroup> suspectGroups(const std::vector<duvi::SystemDataFinding>& findings);

/// The five shares of the capacity bar, from the leading edge: measured
/// (less the ghost part), ghost, system and protected, free, reserved.
/// Fractional widths that together fill the bar.
class CapacityBar final : public QWidget {
    Q_OBJECT
public:
    explicit CapacityBar(QWidget* parent = nullptr);
    void setFigures(const CapacityFigures& figures);
    const CapacityFigures& figures() const { return figures_; }
    /// The rectangles for the current width, in order blue, red, orange, green, grey.
    std::vector<QRectF> shares() const;
    /// What assistive technology reads as the bar's value.
    QString accessibleValue() const;
    QSize sizeHint() const override { return {200, barHeight}; }

    static constexpr int barHeight = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CapacityFigures figures_;
};

class SystemDataBreakdownPanel final : public QWidget {
    Q_OBJECT
    /// Set by the dashboard: the loading state shows a still pie instead of a spinner.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion)
public:
    explicit SystemDataBreakdownPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr std::int64_t thinRequestBytes = 10'000'000'000;

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* thinButton() const { return thinButton_; }
    /// The state shown now: the loading column, the placeholder or the report's scroll area.
    QWidget* currentState() const;
    QWidget* loadingState() const { return loading_; }
    QWidget* emptyState() const { return empty_; }
    QScrollArea* reportState() const { return reportScroll_; }
    /// The capacity bar of the report on screen (null without one).
    CapacityBar* capacityBar() const { return bar_; }

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void rebuildReport(const duvi::SystemDataReport& report);
    QWidget* capacityCard(const duvi::SystemDataReport& report, QWidget* parent);
    QWidget* tccBanner(std::int64_t count, QWidget* parent);
    QWidget* suspectsSection(const duvi::SystemDataReport& report, QWidget* parent);
    QWidget* findingRow(const duvi::SystemDataFinding& finding, const std::string& thinMount, QWidget* parent);
    QWidget* snapshotsBox(const std::vector<duvi::SnapshotDetail>& snapshots, QWidget* parent);

    WorkspaceViewModel& vm_;
    bool reduceMotion_ = false;
    bool refreshPending_ = false;
    /// The report the widgets show.
    std::optional<duvi::SystemDataReport> shownReport_;

    QPushButton* thinButton_;
    QPushButton* refreshButton_;
    QStackedWidget* states_;
    QWidget* loading_;
    QWidget* spinner_;
    QLabel* stillPie_;
    QWidget* empty_;
    QScrollArea* reportScroll_;
    CapacityBar* bar_ = nullptr;
};

} // namespace orvanta::ui
