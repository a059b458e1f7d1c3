/*
 * Fills the view factory's table with one maker function per view name, which ViewFactory::make
 * later looks up and runs. Nothing is built during registration: a maker runs when its name is
 * requested, checks the model pointer in its arguments and constructs the view with that model and
 * the given parent. The makers capture nothing, so they share no state and stay valid after
 * registration returns. The name strings are the only link between a request and a class, so both
 * sides have to spell them alike.
 */
#include "Shell/Window/StandardViews.h"

#include "AdvisorPanels/Window/AppUninstallerPanel.h"
#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/QuickSweepSheet.h"
#include "CleanupViews/BatchRenameSheet.h"
#include "CleanupViews/CleanupBasketSheet.h"
#include "CleanupViews/OperationLedgerPanel.h"
#include "CleanupViews/RelocateSymlinkSheet.h"
#include "Diagnostics/Window/GhostSpacePanel.h"
#include "Diagnostics/Window/LeakDashboardView.h"
#include "Diagnostics/Window/LiveWriteRadarPanel.h"
#include "Diagnostics/Window/SystemDataBreakdownPanel.h"
#include "Explorer/Window/DualPaneExplorerView.h"
#include "FinderPanels/Window/CloudStorageCleanupPanel.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "FinderPanels/Window/MediaComparisonSheet.h"
#include "Explorer/Window/QuickLookPreviewWindow.h"
#include "History/Window/MenuBarMonitorView.h"
#include "History/Window/SettingsView.h"
#include "History/Window/SnapshotDiffPanel.h"
#include "ExplorerPane/Window/ExplorerFilterBar.h"
#include "ExplorerPane/Window/MillerColumnsView.h"
#include "ExplorerPane/Window/RightInspectorView.h"
#include "ExplorerPane/Window/VirtualizedOutlineView.h"
#include "ExplorerPane/Window/VirtualizedTableView.h"
#include "Shell/Window/ViewFactory.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/VisualizationContainerView.h"
#include "Visualisation/VolumePickerBar.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

// Running this twice stores equivalent makers over the earlier ones, since the table keeps one
// entry per name. The call to QuickLookPreviewWindow::install further down is the one step that is
// not a registration.
void registerStandardViews() {
    // The explicit QWidget* return type is needed in each of these lambdas: the two return
    // statements yield different pointer types, from which the compiler could not deduce a single
    // one.
    ViewFactory::registerView(QStringLiteral("VisualizationContainerView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        // The model is dereferenced on the next line, so a null one has to leave here. The result
        // is a bare widget and not null, because ViewFactory::make sets an object name on whatever
        // it gets back. It does not carry the placeholder property, so ViewFactory::isPlaceholder
        // answers false for it.
        if (!arguments.vm) return new QWidget(parent);
        return new VisualizationContainerView(*arguments.vm, parent);
    });
    // A misspelt name here still compiles. The request would then find no entry and
    // ViewFactory::make would return a placeholder showing the requested name.
    ViewFactory::registerView(QStringLiteral("RelocateSymlinkSheet"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new RelocateSymlinkSheet(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("BatchRenameSheet"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new BatchRenameSheet(*arguments.vm, parent);
    });
    // The null test runs when the view is requested, not now, so registration can happen before a
    // workspace model exists.
    ViewFactory::registerView(QStringLiteral("QuickSweepSheet"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new QuickSweepSheet(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("VolumePickerBar"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new VolumePickerBar(*arguments.vm, parent);
    });
    // Each request runs the maker again and gets a new widget; neither the maker nor the factory
    // caches one.
    ViewFactory::registerView(QStringLiteral("CleanupBasketSheet"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new CleanupBasketSheet(*arguments.vm, parent);
    });
    // The "Leaks & Hygiene" section and the panels of its tabs that exist so far.
    ViewFactory::registerView(QStringLiteral("LeakDashboardView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new LeakDashboardView(*arguments.vm, parent);
    });
    // ViewFactory::make sets this string as the widget's object name after the constructor has
    // run, replacing a name the constructor may have set. Changing the string therefore also
    // affects style sheet selectors and findChild lookups that use it.
    ViewFactory::registerView(QStringLiteral("SystemDataBreakdownPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new SystemDataBreakdownPanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("GhostSpacePanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new GhostSpacePanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("LiveWriteRadarPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new LiveWriteRadarPanel(*arguments.vm, parent);
    });
    // Order among these registrations has no effect, as the names differ and lookup is by exact,
    // case-sensitive match.
    ViewFactory::registerView(QStringLiteral("DuplicateFinderPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new DuplicateFinderPanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("MediaComparisonSheet"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new MediaComparisonSheet(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("CloudStorageCleanupPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new CloudStorageCleanupPanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("SnapshotDiffPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new SnapshotDiffPanel(*arguments.vm, parent);
    });
    // Panels, sheets and whole sections are registered alike; the factory keeps no record of which
    // kind a name stands for, so the caller has to know how to present the result.
    ViewFactory::registerView(QStringLiteral("SettingsView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new SettingsView(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("MenuBarMonitorView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new MenuBarMonitorView(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("AppUninstallerPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new AppUninstallerPanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("OperationLedgerPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new OperationLedgerPanel(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("HygieneAndColdGiantsPanel"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new HygieneAndColdGiantsPanel(*arguments.vm, parent);
    });
    // The dual-pane file manager, and the preview window every view's Quick Look opens.
    QuickLookPreviewWindow::install();
    // As with the other makers, the fallback widget is created with the requested parent, so Qt's
    // parent-child ownership covers it too.
    ViewFactory::registerView(QStringLiteral("DualPaneExplorerView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new DualPaneExplorerView(*arguments.vm, parent);
    });
    // The explorer pane: its filter bar, the outline, the flat or grouped table and the Miller columns.
    ViewFactory::registerView(QStringLiteral("ExplorerFilterBar"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        // The filter bar takes its own FilterChip type, so the factory's chips are converted one
        // by one in their order. This is the only maker here that reads arguments.chips; with none
        // supplied the bar gets an empty vector.
        std::vector<FilterChip> chips;
        for (const QuickFilterChip& chip : arguments.chips) chips.push_back({chip.label, chip.token});
        // Only the local vector is moved from. The arguments are const, and their chips remain
        // usable by the caller.
        return new ExplorerFilterBar(*arguments.vm, std::move(chips), parent);
    });
    ViewFactory::registerView(QStringLiteral("VirtualizedOutlineView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new VirtualizedOutlineView(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("VirtualizedTableView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new VirtualizedTableView(*arguments.vm, parent);
    });
    ViewFactory::registerView(QStringLiteral("MillerColumnsView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new MillerColumnsView(*arguments.vm, parent);
    });
    // The inspector beside the chart: the kinds legend and the selection's details.
    ViewFactory::registerView(QStringLiteral("RightInspectorView"), [](const ViewArguments& arguments, QWidget* parent) -> QWidget* {
        if (!arguments.vm) return new QWidget(parent);
        return new RightInspectorView(*arguments.vm, parent);
    });
}

} // namespace orvanta::ui
