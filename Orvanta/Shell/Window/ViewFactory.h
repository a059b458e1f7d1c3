#pragma once
// Where the main window gets the views that other parts of the application
// supply: the analyzer's bars and charts, the explorer's views, the
// inspector, the two other sections and the feature sheets. Each is made by
// name with the workspace model; a name nobody has registered yet gives a
// placeholder that names the view, so the window is whole at every stage.
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

/// One quick-filter chip of the explorer's filter bar: its label and the
/// query term it applies.
struct QuickFilterChip {
    QString label;
    QString token;
};

/// The filter bar's chips, in order.
const std::vector<QuickFilterChip>& quickFilterChips();

/// What a view is made with.
struct ViewArguments {
    WorkspaceViewModel* vm = nullptr;
    /// The filter bar's chips (empty for the other views).
    std::vector<QuickFilterChip> chips;
};

using ViewMaker = std::function<QWidget*(const ViewArguments& arguments, QWidget* parent)>;

namespace ViewFactory {

/// Registers the maker of `viewName`, replacing an earlier one.
void registerView(const QString& viewName, ViewMaker maker);
/// A new view of that name, or its placeholder. The widget's object name is the view name.
QWidget* make(const QString& viewName, const ViewArguments& arguments, QWidget* parent);
/// Whether `widget` is a placeholder.
bool isPlaceholder(const QWidget* widget);

} // namespace ViewFactory

} // namespace orvanta::ui
