#pragma once
// The OpenGL drawing of the treemap: frames drawn by an OpenGL 3.3 core
// context on a thread of their own (`TreemapFrameRenderer`): the cells'
// 64-byte records, streamed in bounded batches, painted with instanced draws
// of four-vertex strips whose fragment stage shades cushions or framed tiles,
// dims, pulses and draws the selection and hover borders. The widget itself
// is a plain raster widget that paints the newest finished frame's pixels,
// so a change of state asks for a frame and the picture shown stays until it
// is done; a frame of another size is shown stretched until then. Redrawn on
// demand; a hover change alone redraws only the old and the new hovered cell.
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "Visualisation/TreemapFrameRenderer.h"
#include "Visualisation/TreemapPacking.h"

namespace orvanta::ui {

class TreemapGLView final : public QWidget {
    Q_OBJECT

public:
    explicit TreemapGLView(QWidget* parent = nullptr);
    ~TreemapGLView() override;

    /// Whether this process can build the pipeline: a 3.3 core context on an
    /// offscreen surface that compiles and links both stages. Asked once; false
    /// when ORV_TREEMAP_FALLBACK=1.
    static bool pipelineAvailable();
    /// The shader texts.
    static const char* vertexShaderSource();
    static const char* fragmentShaderSource();

    /// Replaces the records.
    void setInstances(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances);
    /// The cells and grid the records came from, for hover-only redraws.
    void setCellIndex(std::shared_ptr<const std::vector<duvi::TreemapCell>> cells, std::shared_ptr<const TreemapHitGrid> grid);
    /// Per-frame values (viewport size is taken from the widget).
    void setZoom(TreemapZoomTransform zoom);
    void setCushionMode(bool cushion);
    void setPulsePhase(float phase);
    /// Changes the hovered node and the rectangle of its cell.
    void setHovered(std::optional<duvi::NodeID> nodeID, std::optional<duvi::RectF> cellRect);
    /// The next frame is drawn whole.
    void invalidateFrame();

    std::size_t instanceCount() const { return instances_ ? instances_->size() : 0; }
    /// The pipeline failed inside this widget; the host falls back for good.
    bool failed() const { return failed_; }
    /// Frames drawn whole and hover-only frames drawn so far.
    std::uint64_t fullFrames() const;
    std::uint64_t hoverFrames() const;
    /// The renderer's last whole and hover-only frame, in milliseconds.
    double lastFullFrameMilliseconds() const;
    double lastHoverFrameMilliseconds() const;
    /// The records of the finished frame the widget last painted.
    const std::shared_ptr<const std::vector<MetalTreemapInstance>>& shownInstances() const { return shownInstances_; }

    /// Waits until the current state is drawn and returns the widget's
    /// picture of it, in pixels.
    QImage readFrame();
    /// Waits until the current state is drawn (measurements).
    void finishFrames();
    /// The treemap rendered offscreen at `pixelSize` with the current zoom and
    /// hover and pulse phase 0; null on failure.
    QImage renderOffscreen(QSize pixelSize);
    Uniforms currentUniforms() const;

signals:
    void pipelineFailed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fail();
    void takeFinishedFrame();
    void scheduleRequest();
    void submitRequest();
    QSize pixelSize() const;
    /// The newest frame as the widget shows it, at `size` pixels.
    QImage composed(QSize size) const;

    std::unique_ptr<TreemapFrameRenderer> renderer_;
    std::optional<TreemapFinishedFrame> shown_;
    bool failed_ = false;

    std::shared_ptr<const std::vector<MetalTreemapInstance>> instances_;
    std::shared_ptr<const std::vector<duvi::TreemapCell>> cells_;
    std::shared_ptr<const TreemapHitGrid> grid_;
    TreemapZoomTransform zoom_;
    bool cushionMode_ = true;
    float pulsePhase_ = 0;
    std::uint32_t hoveredNodeID_ = 0xFFFFFFFF;
    std::optional<duvi::RectF> hoveredRect_;

    bool requestScheduled_ = false;
    bool wholeNext_ = false;
    // The size changed and records of the new size have not come yet: the
    // old picture is shown stretched rather than drawn again at that size.
    bool awaitingResizedRecords_ = false;
    std::shared_ptr<const std::vector<MetalTreemapInstance>> shownInstances_;
};

} // namespace orvanta::ui
