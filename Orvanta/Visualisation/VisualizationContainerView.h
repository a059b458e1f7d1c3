#pragma once
// The analyzer's chart area: a two-row header (chart mode, zoom buttons,
// tiling and colour pickers, the "Clear Kind" chip), the chart the model's
// visualisation mode selects and the footer naming what is under the
// pointer or selected. It keeps no state of its own: every control reads and
// writes the workspace model.
//
// The chart: one treemap serves both treemap modes and reads the mode
// itself; any other switch deletes the chart that is left (so no hidden
// chart keeps laying out) and makes the new one with its initial state.
#include <QWidget>

#include "TreeLayout/VisualizationTypes.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class TreemapFooterBar;

class VisualizationContainerView final : public QWidget {
    Q_OBJECT

public:
    explicit VisualizationContainerView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr const char* zoomInToolTip = "Zoom In (\u2318\u2193)";
    static constexpr const char* zoomOutToolTip = "Zoom Out (\u2318\u2191)";
    static constexpr int tilingPickerWidth = 120;
    static constexpr int colorPickerMaximumWidth = 190;

    QWidget* header() const { return header_; }
    /// The mode picker's segments, one checkable button per mode in order.
    QButtonGroup* modeGroup() const { return modeGroup_; }
    QAbstractButton* modeButton(duvi::VisualizationMode mode) const;
    QToolButton* zoomInButton() const { return zoomIn_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QComboBox* tilingPicker() const { return tilingPicker_; }
    QComboBox* colorPicker() const { return colorPicker_; }
    QPushButton* clearKindButton() const { return clearKind_; }
    /// The chart shown now.
    QWidget* chart() const { return chart_; }
    TreemapFooterBar* footer() const { return footer_; }

    /// Reads the model into the controls and the chart choice.
    void refresh();

private:
    void showChartForMode();

    WorkspaceViewModel& vm_;
    QWidget* header_;
    QButtonGroup* modeGroup_;
    QToolButton* zoomIn_;
    QToolButton* zoomOut_;
    QComboBox* tilingPicker_;
    QComboBox* colorPicker_;
    QPushButton* clearKind_;
    QVBoxLayout* column_;
    QWidget* chart_ = nullptr;
    bool chartIsTreemap_ = false;
    TreemapFooterBar* footer_;
};

} // namespace orvanta::ui
