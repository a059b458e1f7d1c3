#pragma once
// The zoom root's subtree as an icicle chart: the zoom root as a full-width
// bar on top and one row per depth below it, each child under its parent
// with a width in proportion to its size. The bars are laid out for the
// view's size inside a 4-point margin, again on every resize. A click on the
// top bar zooms out, a click on another bar selects it and a second click on
// the same bar within the double-click interval zooms into it.
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

#include "TreeLayout/VisualizationTypes.h"
#include "Visualisation/NodeChartCanvas.h"

namespace orvanta::ui {

class IcicleCanvasView final : public NodeChartCanvas {
    Q_OBJECT

public:
    explicit IcicleCanvasView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int maxDepth = 9;
    static constexpr float minBarWidth = 2.0f;
    static constexpr float margin = 4.0f;

    /// The applied layout (one is asked for first if a trigger fired or the size changed since).
    const std::vector<duvi::IcicleBar>& bars();
    /// The view size of the last layout asked for.
    QSizeF lastSize() const { return lastSize_; }
    std::optional<std::uint64_t> hoveredBarID() const { return hoveredBarID_; }

    /// The first bar in layout order whose rectangle (edges included) holds the point.
    const duvi::IcicleBar* hitTest(QPointF point);
    /// A bar's label: none below 48 points wide or 16 high, the name alone
    /// below 120 points, else the name and its size in parentheses.
    static std::optional<QString> barLabelText(const duvi::IcicleBar& bar);

    void handleTap(QPointF point) override;
    void hoverAt(std::optional<QPointF> point) override;

protected:
    void requestLayout() override;
    bool layoutOutdated() const override { return QSizeF(size()) != lastSize_; }
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<duvi::IcicleBar> bars_;
    QSizeF lastSize_{0, 0};
    std::optional<std::uint64_t> hoveredBarID_;
};

} // namespace orvanta::ui
