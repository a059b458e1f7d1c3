/*
 * Puts together the explorer pane and the surrounding workspace from views that ViewFactory makes
 * by name, then keeps them in step with the view model. Nothing here connects to the model's
 * signals: a refresh() call reads the model and compares it with what is shown, so repeated calls
 * do not rebuild views. The workspace first picks the dashboard or the working area, and goes on
 * to the split, the inspector and the explorer only for the latter.
 */
#include "Shell/Window/AnalyzerWorkspace.h"

#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Shell/Window/ViewFactory.h"
#include "Shell/Window/WelcomeDashboard.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

namespace {

QString explorerViewName(ExplorerViewMode mode) {
    switch (mode) {
    case ExplorerViewMode::outline: return QStringLiteral("VirtualizedOutlineView");
    case ExplorerViewMode::millerColumns: return QStringLiteral("MillerColumnsView");
    case ExplorerViewMode::flatTable: return QStringLiteral("VirtualizedTableView");
    }
    return QStringLiteral("VirtualizedOutlineView");
}

} // namespace

// MARK: ExplorerPane

ExplorerPane::ExplorerPane(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("explorerPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    filterBar_ = ViewFactory::make(QStringLiteral("ExplorerFilterBar"), ViewArguments{&vm_, quickFilterChips()}, this);
    filterBar_->setProperty("quickFilterChipCount", static_cast<int>(quickFilterChips().size()));
    column->addWidget(filterBar_);
    column->addWidget(divider(this));
    refresh();
}

// The mode shown starts out empty, which equals no mode, so the constructor's call builds the
// first view.
void ExplorerPane::refresh() {
    const ExplorerViewMode mode = vm_.explorerViewMode();
    if (shownMode_ == mode) return;
    shownMode_ = mode;
    // Deleting the old view also takes it out of the layout, so the new one lands below the
    // divider. Pointers got earlier from explorerView() dangle after this.
    delete view_;
    view_ = ViewFactory::make(explorerViewName(mode), ViewArguments{&vm_, {}}, this);
    static_cast<QVBoxLayout*>(layout())->addWidget(view_, 1);
}

// MARK: AnalyzerWorkspace

AnalyzerWorkspace::AnalyzerWorkspace(WorkspaceViewModel& vm, WindowActions& actions, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("analyzerWorkspace"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ViewFactory::make(QStringLiteral("VolumePickerBar"), ViewArguments{&vm_, {}}, this));
    column->addWidget(divider(this));

    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);

    dashboardScroll_ = new QScrollArea(stack_);
    dashboardScroll_->setObjectName(QStringLiteral("dashboardScroll"));
    dashboardScroll_->setWidgetResizable(true);
    dashboardScroll_->setFrameShape(QFrame::NoFrame);
    dashboardScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dashboardScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dashboard_ = new WelcomeDashboard(actions, dashboardScroll_);
    dashboardScroll_->setWidget(dashboard_);
    stack_->addWidget(dashboardScroll_);

    outerSplit_ = new QSplitter(Qt::Horizontal, stack_);
    outerSplit_->setObjectName(QStringLiteral("workingArea"));
    // Dragging the handle stops at a child's minimum size instead of hiding the child.
    outerSplit_->setChildrenCollapsible(false);
    chartSplit_ = new QSplitter(Qt::Horizontal, outerSplit_);
    chartSplit_->setObjectName(QStringLiteral("chartSplit"));
    chartSplit_->setChildrenCollapsible(false);
    explorer_ = new ExplorerPane(vm_, chartSplit_);
    chart_ = ViewFactory::make(QStringLiteral("VisualizationContainerView"), ViewArguments{&vm_, {}}, chartSplit_);
    chartSplit_->addWidget(explorer_);
    chartSplit_->addWidget(chart_);
    // Weights rather than a fixed 2:3 ratio: QSplitter multiplies each by the widget's initial
    // size.
    chartSplit_->setStretchFactor(0, 2);
    chartSplit_->setStretchFactor(1, 3);
    outerSplit_->addWidget(chartSplit_);
    outerSplit_->setStretchFactor(0, 1);
    stack_->addWidget(outerSplit_);
    refresh();
}

bool AnalyzerWorkspace::showsDashboard() const { return stack_->currentWidget() == dashboardScroll_; }

void AnalyzerWorkspace::refresh() {
    // A first scan has no tree yet but already shows the working area.
    const bool dashboard = !vm_.arena() && !vm_.isScanning();
    stack_->setCurrentWidget(dashboard ? static_cast<QWidget*>(dashboardScroll_) : outerSplit_);
    if (dashboard) {
        dashboard_->refresh(vm_);
        // The hidden working area keeps its last state; the refresh that shows it again catches
        // up.
        return;
    }
    applySplitOrientation(vm_.splitVertically());
    showInspector(vm_.showRightInspector());
    explorer_->refresh();
}

// Side by side the panes need 360 + 420 = 780 points of width, stacked 200 + 260 = 460 of height,
// plus the handle. The 0 clears the minimum left by the other orientation.
void AnalyzerWorkspace::applySplitOrientation(bool vertical) {
    if (shownVertical_ == vertical) return;
    shownVertical_ = vertical;
    chartSplit_->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
    if (vertical) {
        explorer_->setMinimumSize(0, explorerMinimumHeight);
        chart_->setMinimumSize(0, chartMinimumHeight);
    } else {
        explorer_->setMinimumSize(explorerMinimumWidth, 0);
        chart_->setMinimumSize(chartMinimumWidth, 0);
    }
}

void AnalyzerWorkspace::showInspector(bool shown) {
    if (shown == (inspector_ != nullptr)) return;
    if (!shown) {
        delete inspector_;
        inspector_ = nullptr;
        return;
    }
    // Made afresh each time, so it opens on its first tab.
    inspector_ = ViewFactory::make(QStringLiteral("RightInspectorView"), ViewArguments{&vm_, {}}, outerSplit_);
    inspector_->setMinimumWidth(inspectorMinimumWidth);
    inspector_->setMaximumWidth(inspectorMaximumWidth);
    outerSplit_->addWidget(inspector_);
    outerSplit_->setStretchFactor(1, 0);
    // Before the first layout the splitter may be narrower than its contents need, so at least 280
    // + 360 + 420 = 1060 is assumed, giving sizes 780 and 280. At a width of 1400 they are 1120
    // and 280. Qt scales the sizes if they do not add up to the real width.
    const int total = std::max(outerSplit_->width(), inspectorIdealWidth + explorerMinimumWidth + chartMinimumWidth);
    outerSplit_->setSizes({total - inspectorIdealWidth, inspectorIdealWidth});
}

} // namespace orvanta::ui
