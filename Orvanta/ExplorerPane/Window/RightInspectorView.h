#pragma once
// The narrow column beside the chart: two exclusive buttons, "Kinds" and
// "Inspector", over either the kinds legend of the zoom root or the details
// of the selected node. A new inspector opens on "Kinds"; the choice lives
// as long as the inspector (it is not stored).
#include <QWidget>

#include "ExplorerPane/KindsLegendModel.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

namespace orvanta::ui {

class ContentUnavailableView;
class SelectionDetailsPanel;

/// The legend: "N File Kinds" with "Show All" while a kind is highlighted,
/// over the list of kinds, or the "No File Kinds" placeholder. Under another
/// colour scheme than file kinds it shows what that scheme's colours mean.
class KindsLegendPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KindsLegendPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    KindsLegendModel& model() const { return *model_; }
    QListView* list() const { return list_; }
    QLabel* headerLabel() const { return header_; }
    QToolButton* showAllButton() const { return showAll_; }
    ContentUnavailableView* placeholder() const { return placeholder_; }
    /// Whether the placeholder is shown instead of the list.
    bool showsPlaceholder() const;
    /// The colour scheme's legend, shown instead of the kinds while the
    /// charts are coloured by anything else than file kind.
    QWidget* schemeScale() const { return scale_; }
    bool showsSchemeScale() const;

private:
    void refreshHeader();
    void refreshScale();

    WorkspaceViewModel& vm_;

    KindsLegendModel* model_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    ContentUnavailableView* placeholder_ = nullptr;
    QWidget* legend_ = nullptr;
    QLabel* header_ = nullptr;
    QToolButton* showAll_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* scale_ = nullptr;
    QLabel* scaleHeader_ = nullptr;
    QWidget* scaleRows_ = nullptr;
};

class RightInspectorView final : public QWidget {
    Q_OBJECT
public:
    explicit RightInspectorView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    InspectorTab tab() const { return tab_; }
    void setTab(InspectorTab tab);
    QAbstractButton* tabButton(InspectorTab tab) const;
    KindsLegendPanel* kindsLegend() const { return legend_; }
    SelectionDetailsPanel* selectionDetails() const { return details_; }

private:
    InspectorTab tab_ = InspectorTab::kinds;
    QButtonGroup* tabs_ = nullptr;
    QStackedWidget* panels_ = nullptr;
    KindsLegendPanel* legend_ = nullptr;
    SelectionDetailsPanel* details_ = nullptr;
};

} // namespace orvanta::ui
