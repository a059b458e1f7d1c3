#pragma once
// The zoom root's subtree as a sunburst: one ring of arcs per depth around
// an empty centre that names the zoom root and its size. Arcs are stored as
// angles and radius ratios, so a resize only repaints. A click in the centre
// hole zooms out, a click on an arc selects it, a second click on the same
// arc within the double-click interval zooms into it; the grouped "Other"
// arc of small children is shown and hovered but never clicked.
//
// Angles follow the layout: radians from the positive x axis with y growing
// downwards, so growing angles turn clockwise on screen, from -pi/2 (straight
// up) to 3 pi/2.
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "TreeLayout/VisualizationTypes.h"
#include "Visualisation/NodeChartCanvas.h"

namespace orvanta::ui {

class SunburstCanvasView final : public NodeChartCanvas {
    Q_OBJECT

public:
    explicit SunburstCanvasView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int maxRings = 6;
    static constexpr double minAngleRadians = 0.008;
    /// The centre hole's radius as a share of the maximum radius.
    static constexpr double centreHoleRatio = 0.22;
    static constexpr const char* zoomOutHint = "Click center to zoom out";

    /// The applied layout (one is asked for first if a trigger fired since).
    const std::vector<duvi::SunburstArc>& arcs();
    std::optional<std::uint64_t> hoveredArcID() const { return hoveredArcID_; }

    /// The outermost radius for a view size: 0.47 of the shorter side, at least 20.
    static double maxRadius(QSizeF size);
    QPointF centre() const;
    /// The first arc in layout order whose ring and angles (bounds included)
    /// hold the point; none in the centre hole and outside the outer ring.
    const duvi::SunburstArc* hitTest(QPointF point, QPointF centre, double maxRadius);
    /// An arc's label text: at most 12 characters, else the first 11 and "…".
    static QString arcLabelText(const std::string& label);
    /// The widest horizontal line of `lineHeight` that, centred on the arc's
    /// middle (mid-angle, mid-radius), stays inside the ring segment between
    /// the radii `inner` and `outer` and the layout angles; at most `limit`,
    /// 0 when not even a sliver fits.
    static double labelRoomInArc(double inner, double outer, double startAngle, double endAngle, double lineHeight,
                                 double limit);
    /// The lines of the centre label: the zoom root's name and size, and
    /// the zoom-out hint below a folder; none without a tree.
    QStringList centreLabelLines();

    void handleTap(QPointF point) override;
    void hoverAt(std::optional<QPointF> point) override;

protected:
    void requestLayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<duvi::SunburstArc> arcs_;
    std::optional<std::uint64_t> hoveredArcID_;
};

} // namespace orvanta::ui
