/*
 * Turns the model's file tree into coloured bars, paints them and translates clicks and hovering
 * into calls on the model. requestLayout() hands startLayout() one function that computes the bars
 * and one that moves them into bars_. Painting, hit testing and bars() call ensureLayout() first,
 * and the first two use the bars only while layoutIsCurrent() holds. Zoom, selection and dimming
 * are read from the view model; the hovered bar's id is kept here.
 */
#include "Visualisation/IcicleCanvasView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "TreeLayout/IcicleLayout.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::IcicleBar;
using duvi::NodeID;

namespace {

constexpr float labelMinimumWidth = 48;
constexpr float labelSizeWidth = 120;
constexpr float labelMinimumHeight = 16;
constexpr double cornerRadius = 2.5;
const QColor selectionYellow(255, 204, 0);

} // namespace

IcicleCanvasView::IcicleCanvasView(WorkspaceViewModel& vm, QWidget* parent) : NodeChartCanvas(vm, parent) {}

const std::vector<IcicleBar>& IcicleCanvasView::bars() {
    ensureLayout();
    return bars_;
}

void IcicleCanvasView::requestLayout() {
    // Stored before the early return below, because layoutOutdated() compares it with the current
    // size and would otherwise go on reporting an empty view as outdated.
    lastSize_ = QSizeF(size());
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    const float width = static_cast<float>(lastSize_.width());
    const float height = static_cast<float>(lastSize_.height());
    if (!tree || width <= margin || height <= margin) {
        bars_.clear();
        emptyLayoutApplied();
        return;
    }
    // The margin comes off both sides: a 300 by 200 view gives a 292 by 192 area starting at (4,
    // 4).
    const duvi::RectF bounds{margin, margin, width - 2 * margin, height - 2 * margin};
    // The compute function gets the zoom root, metric, package setting and colour mapper as
    // captured values, so it works on one consistent set of settings even if the model's change
    // before it runs. Only the apply function touches this view.
    startLayout<std::vector<IcicleBar>>(
        tree,
        [bounds, root = vm_.zoomedRootNodeID(), metric = vm_.sizeMetric(), packages = vm_.showPackageContents(),
         mapper = vm_.currentColorMapper()](const duvi::FileTreeArena& arena) {
            return duvi::IcicleLayout::compute(arena, root, bounds, metric, packages, mapper, maxDepth, minBarWidth);
        },
        [this](std::vector<IcicleBar> bars) { bars_ = std::move(bars); });
}

void IcicleCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    invalidateLayout();
}

// The result points into bars_ and is stale once a layout replaces or clears that vector. Use it
// at once and keep the bar's id, not the pointer, for later.
const IcicleBar* IcicleCanvasView::hitTest(QPointF point) {
    ensureLayout();
    // Bars of a tree the model no longer holds name none of its nodes.
    if (!layoutIsCurrent()) return nullptr;
    const float x = static_cast<float>(point.x());
    const float y = static_cast<float>(point.y());
    for (const IcicleBar& bar : bars_) {
        if (bar.rect.contains(x, y)) return &bar;
    }
    return nullptr;
}

std::optional<QString> IcicleCanvasView::barLabelText(const IcicleBar& bar) {
    // A bar of 100 by 20 gets its name alone, one of 120 by 20 its name and size, and one of 200
    // by 15 no label, however wide it is.
    if (bar.rect.width < labelMinimumWidth || bar.rect.height < labelMinimumHeight) return std::nullopt;
    QString text = displayName(bar.label);
    if (bar.rect.width >= labelSizeWidth) text += QStringLiteral(" (") + byteText(bar.sizeBytes) + QStringLiteral(")");
    return text;
}

void IcicleCanvasView::handleTap(QPointF point) {
    const IcicleBar* bar = hitTest(point);
    if (!bar) return;
    if (bar->depth == 0) {
        // The zoom root's own bar leads back out, however quickly it is clicked again.
        vm_.zoomOut();
        return;
    }
    // The Other bar names no node of its own.
    if (bar->isOtherGroup) return;
    clickNode(bar->nodeID);
}

void IcicleCanvasView::hoverAt(std::optional<QPointF> point) {
    const IcicleBar* bar = point ? hitTest(*point) : nullptr;
    // Comparing ids limits repaints to moves from one bar to another or on and off the bars. No
    // point at all is handled like a point beside the bars: both clear the id.
    const std::optional<std::uint64_t> barID = bar ? std::optional<std::uint64_t>(bar->id) : std::nullopt;
    if (barID != hoveredBarID_) {
        hoveredBarID_ = barID;
        update();
    }
    if (bar && bar->isOtherGroup) {
        // The footer shows the Other bar's label and bytes.
        writeHover(std::nullopt, true, HoveredVirtualTile{bar->label, bar->sizeBytes});
    } else if (bar) {
        writeHover(bar->nodeID, true, std::nullopt);
    } else {
        // A virtual tile hovered in another chart stays.
        writeHover(std::nullopt, false, std::nullopt);
    }
}

void IcicleCanvasView::paintEvent(QPaintEvent*) {
    ensureLayout();
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const std::optional<NodeID> selected = vm_.selectedNodeID();
    const QFont labelFont = sizedFont(10.5, false, QFont::Medium);
    const QFontMetricsF labelMetrics(labelFont);
    painter.setFont(labelFont);
    // Gives the conditional below a second lvalue of the vector type, so the loop walks bars_ by
    // reference without copying it. When the layout is not current, only the background is
    // painted.
    static const std::vector<IcicleBar> none;
    for (const IcicleBar& bar : layoutIsCurrent() ? bars_ : none) {
        const QRectF rect(bar.rect.x, bar.rect.y, bar.rect.width, bar.rect.height);
        QPainterPath path;
        path.addRoundedRect(rect, cornerRadius, cornerRadius);
        const bool hovered = hoveredBarID_ == bar.id;
        // The nodeID of an Other bar must not count here; if it matched the selection, the bar
        // would be outlined as though it were that node.
        const bool isSelected = selected && *selected == bar.nodeID && !bar.isOtherGroup;
        const bool dimmed = !bar.isOtherGroup && vm_.isNodeDimmed(bar.nodeID);

        // Dimming wins over hovering: a dimmed bar stays at 0.22 under the pointer.
        painter.fillPath(path, itemColor(bar.color, dimmed ? 0.22 : hovered ? 0.98 : 0.86));
        // Selection wins over hovering, so a selected bar keeps its yellow outline under the
        // pointer.
        if (isSelected) {
            painter.strokePath(path, QPen(selectionYellow, 2));
        } else if (hovered) {
            painter.strokePath(path, QPen(Qt::white, 0.75));
        } else {
            painter.strokePath(path, QPen(QColor::fromRgbF(0, 0, 0, 0.45f), 0.75));
        }

        const std::optional<QString> text = barLabelText(bar);
        if (!text) continue;
        // Clipped to the bar less 4 points each side and 1 above and below,
        // starting at its leading edge: long texts are cut at the right.
        const QRectF inset = rect.adjusted(4, 1, -4, -1);
        // The clip belongs to this label alone; without the matching restore() the following bars
        // would be cut to this bar's area.
        painter.save();
        painter.setClipRect(inset);
        painter.setPen(Qt::white);
        // The rectangle is as wide as the text, not the bar, and is centred on the bar's height:
        // with a font height of 14 and a centre at y 50 it starts at 43.
        painter.drawText(QRectF(inset.x(), inset.center().y() - labelMetrics.height() / 2, labelMetrics.horizontalAdvance(*text) + 2,
                                labelMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, *text);
        painter.restore();
    }
}

} // namespace orvanta::ui
