#pragma once
// The "Visualizer & Explorer" section: the volume and navigation bar, a
// divider, then the welcome dashboard (no tree and no scan) or the working
// area: the explorer pane and the chart in a split that follows
// `splitVertically`, with the right inspector beside them while it is shown.
#include <QWidget>

#include <optional>

#include "Shell/ExplorerViewMode.h"

class QScrollArea;
class QSplitter;
class QStackedWidget;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class WelcomeDashboard;
class WindowActions;

/// The filter bar with the quick-filter chips above the explorer view of
/// the model's view mode; the view is replaced when the mode changes.
class ExplorerPane final : public QWidget {
    Q_OBJECT
public:
    ExplorerPane(WorkspaceViewModel& vm, QWidget* parent = nullptr);
    void refresh();
    QWidget* filterBar() const { return filterBar_; }
    QWidget* explorerView() const { return view_; }

private:
    WorkspaceViewModel& vm_;
    QWidget* filterBar_;
    QWidget* view_ = nullptr;
    std::optional<ExplorerViewMode> shownMode_;
};

class AnalyzerWorkspace final : public QWidget {
    Q_OBJECT
public:
    AnalyzerWorkspace(WorkspaceViewModel& vm, WindowActions& actions, QWidget* parent = nullptr);
    void refresh();

    static constexpr int explorerMinimumHeight = 200;
    static constexpr int chartMinimumHeight = 260;
    static constexpr int explorerMinimumWidth = 360;
    static constexpr int chartMinimumWidth = 420;
    static constexpr int inspectorMinimumWidth = 250;
    static constexpr int inspectorIdealWidth = 280;
    static constexpr int inspectorMaximumWidth = 340;

    bool showsDashboard() const;
    WelcomeDashboard* dashboard() const { return dashboard_; }
    QSplitter* chartSplit() const { return chartSplit_; }
    ExplorerPane* explorerPane() const { return explorer_; }
    QWidget* chart() const { return chart_; }
    /// The inspector while it is shown.
    QWidget* inspector() const { return inspector_; }

private:
    void applySplitOrientation(bool vertical);
    void showInspector(bool shown);

    WorkspaceViewModel& vm_;
    QStackedWidget* stack_;
    QScrollArea* dashboardScroll_;
    WelcomeDashboard* dashboard_;
    QSplitter* outerSplit_;
    QSplitter* chartSplit_;
    ExplorerPane* explorer_;
    QWidget* chart_;
    QWidget* inspector_ = nullptr;
    std::optional<bool> shownVertical_;
};

} // namespace orvanta::ui
