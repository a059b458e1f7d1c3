/*
 * Lays out the zoomed subtree as ring segments, paints them with their labels and answers clicks
 * and hovering. requestLayout copies the view model's settings into a compute step, and its result
 * replaces arcs_, which painting and hit testing read. Both call ensureLayout first and use arcs_
 * only while layoutIsCurrent holds. Arcs carry angles and radius ratios, so painting, tapping and
 * hovering must scale them by the same centre and maxRadius for the pointer to match the picture.
 */
#include "Visualisation/SunburstCanvasView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "TreeLayout/SunburstLayout.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::NodeID;
using duvi::SunburstArc;

namespace {

constexpr double pi = std::numbers::pi;

/// The ring segment between two radii and two layout angles. Qt's arc
/// angles are degrees that grow counter-clockwise on screen, the layout's
/// radians grow clockwise: one is the negated other.
QPainterPath arcPath(QPointF centre, double inner, double outer, double startAngle, double endAngle) {
    // A quarter from straight up to the right, -pi/2 to 0, becomes a start of 90 degrees with a
    // sweep of -90, which Qt draws clockwise.
    const double startDegrees = -startAngle * 180.0 / pi;
    const double sweepDegrees = -(endAngle - startAngle) * 180.0 / pi;
    const QRectF outerRect(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerRect(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    QPainterPath path;
    // Puts the pen on the outer arc's start; otherwise arcTo would first draw a line there from
    // the path's origin.
    path.arcMoveTo(outerRect, startDegrees);
    path.arcTo(outerRect, startDegrees, sweepDegrees);
    // The inner arc runs backwards, from the end angle to the start. arcTo links it to the outer
    // arc with one straight side, and closeSubpath draws the other.
    path.arcTo(innerRect, startDegrees + sweepDegrees, -sweepDegrees);
    path.closeSubpath();
    return path;
}

constexpr double labelMinimumLength = 52;
constexpr double labelMinimumThickness = 18;
constexpr int labelMaximumCharacters = 12;
constexpr double centreSpacing = 3;
constexpr double centreNameWidthRatio = 0.38;
/// The system's yellow, for the selected arc's outline.
const QColor selectionYellow(255, 204, 0);

} // namespace

SunburstCanvasView::SunburstCanvasView(WorkspaceViewModel& vm, QWidget* parent) : NodeChartCanvas(vm, parent) {}

const std::vector<SunburstArc>& SunburstCanvasView::arcs() {
    ensureLayout();
    return arcs_;
}

void SunburstCanvasView::requestLayout() {
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    // With no tree there is nothing to compute, so the arcs are emptied here and
    // emptyLayoutApplied is called instead of startLayout.
    if (!tree) {
        arcs_.clear();
        emptyLayoutApplied();
        return;
    }
    // The settings are captured by value when the layout is requested, so the compute step works
    // from the arena and these copies and does not read vm_. Only the second function touches
    // arcs_.
    startLayout<std::vector<SunburstArc>>(
        tree,
        [root = vm_.zoomedRootNodeID(), metric = vm_.sizeMetric(), packages = vm_.showPackageContents(),
         mapper = vm_.currentColorMapper()](const duvi::FileTreeArena& arena) {
            return duvi::SunburstLayout::compute(arena, root, metric, packages, mapper, maxRings, minAngleRadians);
        },
        [this](std::vector<SunburstArc> arcs) { arcs_ = std::move(arcs); });
}

// A view of 1000 by 600 gets 0.47 * 600 = 282. The floor of 20 takes over once the shorter side
// drops below about 43 pixels.
double SunburstCanvasView::maxRadius(QSizeF size) { return std::max(0.47 * std::min(size.width(), size.height()), 20.0); }

QPointF SunburstCanvasView::centre() const { return QPointF(width() / 2.0, height() / 2.0); }

const SunburstArc* SunburstCanvasView::hitTest(QPointF point, QPointF centre, double maxRadius) {
    ensureLayout();
    // Arcs of a tree the model no longer holds name none of its nodes.
    if (!layoutIsCurrent()) return nullptr;
    const double dx = point.x() - centre.x();
    const double dy = point.y() - centre.y();
    // Turns the distance into a share of the maximum radius, the unit of the arcs' ratios. With a
    // radius of 100, a point 50 pixels out has r = 0.5. The divisor is kept at 1 or more, so a
    // zero radius cannot divide.
    const double r = std::hypot(dx, dy) / (maxRadius <= 1 ? 1 : maxRadius);
    double a = std::atan2(dy, dx);
    // atan2 yields -pi to pi, while the layout counts from -pi/2 to 3 pi/2, so only the upper left
    // quarter needs moving: dx = dy = -10 gives -3 pi/4, which becomes 5 pi/4.
    if (a < -pi / 2) a += 2 * pi;
    for (const SunburstArc& arc : arcs_) {
        // A point on an edge shared by two arcs matches both, and the earlier one wins. The
        // pointer returned leads into arcs_, so it must not be kept past the next layout.
        if (arc.innerRadiusRatio <= r && r <= arc.outerRadiusRatio && arc.startAngle <= a && a <= arc.endAngle) return &arc;
    }
    return nullptr;
}

QString SunburstCanvasView::arcLabelText(const std::string& label) {
    const QString text = displayName(label);
    // Characters as a reader counts them: grapheme clusters.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = 0;
    while (graphemes.toNextBoundary() != -1) {
        ++count;
        // The cut after the 11th character is noted in passing, since only a 13th shows that it is
        // needed. A label of 12 characters is returned whole; one of 13 becomes its first 11 and
        // the ellipsis.
        if (count == labelMaximumCharacters - 1) cut = graphemes.position();
        if (count > labelMaximumCharacters) return text.left(cut) + QStringLiteral("\u2026");
    }
    return text;
}

namespace {

/// Whether the point (relative to the centre) lies in the ring segment.
bool insideSegment(QPointF point, double inner, double outer, double startAngle, double endAngle) {
    const double r = std::hypot(point.x(), point.y());
    if (r < inner || r > outer) return false;
    double a = std::atan2(point.y(), point.x());
    if (a < -pi / 2) a += 2 * pi;
    return startAngle <= a && a <= endAngle;
}

/// Whether the rectangle (relative to the centre) lies in the ring segment:
/// points along each edge, and each edge's point nearest the centre, where
/// the hole would cut into it first.
bool rectInsideSegment(const QRectF& rect, double inner, double outer, double startAngle, double endAngle) {
    constexpr int steps = 8;
    const QPointF corners[4] = {rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft()};
    for (int edge = 0; edge < 4; ++edge) {
        const QPointF from = corners[edge];
        const QPointF to = corners[(edge + 1) % 4];
        // Samples at 0/8 to 7/8 of the edge; its far corner is the next edge's first sample.
        for (int step = 0; step < steps; ++step) {
            if (!insideSegment(from + (to - from) * (static_cast<double>(step) / steps), inner, outer, startAngle, endAngle)) {
                return false;
            }
        }
        const QPointF along = to - from;
        const double length = QPointF::dotProduct(along, along);
        // Projects the centre, which is the origin here, onto the edge; the clamp keeps the result
        // between the corners. From (-10, 30) to (10, 30), t = 200 / 400 = 0.5 gives (0, 30), the
        // edge's closest point. An edge of no length uses its start.
        const double t = length > 0 ? std::clamp(-QPointF::dotProduct(from, along) / length, 0.0, 1.0) : 0.0;
        if (!insideSegment(from + along * t, inner, outer, startAngle, endAngle)) return false;
    }
    return true;
}

} // namespace

double SunburstCanvasView::labelRoomInArc(double inner, double outer, double startAngle, double endAngle, double lineHeight,
                                          double limit) {
    const double middle = (inner + outer) / 2;
    const double angle = (startAngle + endAngle) / 2;
    const QPointF at(middle * std::cos(angle), middle * std::sin(angle));
    const auto fits = [&](double width) {
        return rectInsideSegment(QRectF(at.x() - width / 2, at.y() - lineHeight / 2, width, lineHeight), inner, outer,
                                 startAngle, endAngle);
    };
    // Trying a width of 1 first also gives the search below a lower bound that is known to fit.
    if (limit <= 0 || !fits(1)) return 0;
    if (fits(limit)) return limit;
    // The room only shrinks as the line widens: halve the gap to the first width that does not fit.
    double low = 1, high = limit;
    // Throughout the loop low fits and high does not, so returning low never gives a line that was
    // found too wide. For a limit of 101 the gap of 100 is halved eight times, to about 0.39, and
    // the result is less than half a pixel short.
    while (high - low > 0.5) {
        const double width = (low + high) / 2;
        (fits(width) ? low : high) = width;
    }
    return low;
}

QStringList SunburstCanvasView::centreLabelLines() {
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    const NodeID root = vm_.zoomedRootNodeID();
    // The zoom root is looked up in the tree before it is used, as it may not be one of its nodes.
    // The empty list makes paintEvent leave out the centre label.
    if (!tree || !tree->contains(root)) return {};
    QStringList lines{displayName(tree->rawName(root)), byteText(tree->node(root).size(vm_.sizeMetric()))};
    if (root != duvi::FileTreeArena::rootID) lines << QString::fromLatin1(zoomOutHint);
    return lines;
}

void SunburstCanvasView::handleTap(QPointF point) {
    const QPointF c = centre();
    const double radius = maxRadius(size());
    const double d = std::hypot(point.x() - c.x(), point.y() - c.y());
    // The hole is tested before the arcs and without the layout, so zooming out still works while
    // hitTest returns null for an outdated layout.
    if ((radius <= 1 ? d : d / radius) < centreHoleRatio) {
        vm_.zoomOut();
        return;
    }
    const SunburstArc* arc = hitTest(point, c, radius);
    if (!arc || arc->isOtherGroup) return;
    clickNode(arc->nodeID);
}

void SunburstCanvasView::hoverAt(std::optional<QPointF> point) {
    const SunburstArc* arc = point ? hitTest(*point, centre(), maxRadius(size())) : nullptr;
    const std::optional<std::uint64_t> arcID = arc ? std::optional<std::uint64_t>(arc->id) : std::nullopt;
    // Repaints only when the pointer passes to another arc or leaves them; moves within one arc
    // still reach writeHover below. The ID is stored, not the pointer, because a new layout
    // replaces the arcs.
    if (arcID != hoveredArcID_) {
        hoveredArcID_ = arcID;
        update();
    }
    if (!arc) {
        writeHover(std::nullopt, true, std::nullopt);
    } else if (arc->isOtherGroup) {
        // The grouped arc names no node: the footer shows its label and bytes.
        writeHover(std::nullopt, true, HoveredVirtualTile{arc->label, arc->sizeBytes});
    } else {
        writeHover(arc->nodeID, true, std::nullopt);
    }
}

void SunburstCanvasView::paintEvent(QPaintEvent*) {
    ensureLayout();
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QPointF c = centre();
    const double radius = maxRadius(size());
    const std::optional<NodeID> selected = vm_.selectedNodeID();
    const QFont labelFont = sizedFont(9.5, false, QFont::DemiBold);
    const QFontMetricsF labelMetrics(labelFont);
    painter.setFont(labelFont);
    // An empty list to loop over while the layout is out of date. As a named vector it lets the
    // loop bind to either list by reference, without copying arcs_.
    static const std::vector<SunburstArc> none;
    for (const SunburstArc& arc : layoutIsCurrent() ? arcs_ : none) {
        const double inner = radius * arc.innerRadiusRatio;
        const double outer = radius * arc.outerRadiusRatio;
        const QPainterPath path = arcPath(c, inner, outer, arc.startAngle, arc.endAngle);
        const bool hovered = hoveredArcID_ == arc.id;
        const bool isSelected = selected && *selected == arc.nodeID && !arc.isOtherGroup;
        const bool dimmed = !arc.isOtherGroup && vm_.isNodeDimmed(arc.nodeID);

        // Dimming comes before hovering: a dimmed arc keeps its 0.22 opacity under the pointer and
        // shows the hover only by its white outline.
        painter.fillPath(path, itemColor(arc.color, dimmed ? 0.22 : hovered ? 0.98 : 0.88));
        if (isSelected) {
            painter.strokePath(path, QPen(selectionYellow, 2.2));
        } else if (hovered) {
            painter.strokePath(path, QPen(Qt::white, 1.6));
        } else {
            painter.strokePath(path, QPen(QColor::fromRgbF(0, 0, 0, 0.45f), 0.7));
        }

        const double middle = (inner + outer) / 2;
        // A cheap test before the search for room: the arc's length at mid-radius is radius times
        // angle. At a middle of 100 pixels, 0.5 radians give 50, under the minimum of 52, so the
        // arc stays without a label.
        if (arc.isOtherGroup || middle * (arc.endAngle - arc.startAngle) < labelMinimumLength ||
            outer - inner < labelMinimumThickness) {
            continue;
        }
        const double angle = (arc.startAngle + arc.endAngle) / 2;
        const QPointF at(c.x() + middle * std::cos(angle), c.y() + middle * std::sin(angle));
        // Shortened further where the arc is too narrow for the whole label;
        // a label that would keep less than two characters is left out.
        const QString whole = arcLabelText(arc.label);
        // The 2 pixels added to the limit are taken off again before eliding, so a label with
        // enough room gets exactly its own width and is not cut.
        const double room = labelRoomInArc(inner, outer, arc.startAngle, arc.endAngle, labelMetrics.height(),
                                           labelMetrics.horizontalAdvance(whole) + 2);
        const QString text = labelMetrics.elidedText(whole, Qt::ElideRight, room - 2);
        if (text.isEmpty() || (text != whole && text.size() < 3)) continue;
        const double textWidth = labelMetrics.horizontalAdvance(text) + 2;
        painter.setPen(QColor::fromRgbF(1, 1, 1, dimmed ? 0.35f : 0.94f));
        painter.drawText(QRectF(at.x() - textWidth / 2, at.y() - labelMetrics.height() / 2, textWidth, labelMetrics.height()),
                         Qt::AlignCenter, text);
    }

    // The centre label: name, size and, below the scan root, the way back out.
    const QStringList lines = centreLabelLines();
    if (lines.isEmpty()) return;
    // Fonts and colours are picked by line number, so centreLabelLines must not return more than
    // three lines.
    const QFont fonts[3] = {sizedFont(12, false, QFont::DemiBold), sizedFont(11, true, QFont::Medium), sizedFont(9)};
    const QColor colours[3] = {QColor::fromRgbF(1, 1, 1, 0.95f), QColor::fromRgbF(1, 1, 1, 0.62f), QColor::fromRgbF(1, 1, 1, 0.42f)};
    double total = 0;
    // Adds up the heights first, with a gap before each line but the first, so that the block as a
    // whole can be centred vertically on c.
    for (qsizetype i = 0; i < lines.size(); ++i) total += QFontMetricsF(fonts[i]).height() + (i > 0 ? centreSpacing : 0);
    double y = c.y() - total / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QFontMetricsF metrics(fonts[i]);
        QString text = lines[i];
        double lineWidth = metrics.horizontalAdvance(text) + 2;
        if (i == 0) {
            // Only the name is shortened, in its middle: at a radius of 200 it gets 76 pixels. The
            // size and the hint keep their full width.
            const double limit = centreNameWidthRatio * radius;
            text = metrics.elidedText(text, Qt::ElideMiddle, limit);
            lineWidth = std::min(lineWidth, limit + 2);
        }
        painter.setFont(fonts[i]);
        painter.setPen(colours[i]);
        painter.drawText(QRectF(c.x() - lineWidth / 2, y, lineWidth, metrics.height()), Qt::AlignCenter, text);
        y += metrics.height() + centreSpacing;
    }
}

} // namespace orvanta::ui
