#pragma once
// The OpenGL drawing of the treemap: an OpenGL 3.3 core widget that holds the
// cells' 64-byte records in one buffer and paints them with one instanced
// draw of four-vertex strips; the fragment stage shades cushions or framed
// tiles, dims, pulses and draws the selection and hover borders. Redrawn on
// demand. A hover change alone keeps the last frame and redraws only the
// scissored union of the old and new hovered cells from the records that
// overlap it, in drawing order, so its pixels equal a full redraw.
#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Visualisation/TreemapPacking.h"

namespace orvanta::ui {

class TreemapGLView final : public QOpenGLWidget, protected QOpenGLExtraFunctions {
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

    /// Replaces the records (uploaded at the next frame).
    void setInstances(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances);
    /// The cells and grid the records came from, for hover-only redraws.
    void setCellIndex(std::shared_ptr<const std::vector<duvi::TreemapCell>> cells, std::shared_ptr<const TreemapHitGrid> grid);
    /// Per-frame values (viewport size is taken from the widget).
    void setZoom(TreemapZoomTransform zoom);
    void setCushionMode(bool cushion);
    void setPulsePhase(float phase);
    /// Changes the hovered node; when only that changed since the last frame,
    /// the next frame redraws the union of the two cells' rectangles.
    void setHovered(std::optional<duvi::NodeID> nodeID, std::optional<duvi::RectF> oldRect, std::optional<duvi::RectF> newRect);
    /// The next frame is drawn whole.
    void invalidateFrame();

    std::size_t instanceCount() const { return instances_ ? instances_->size() : 0; }
    /// The pipeline failed inside this widget; the host falls back for good.
    bool failed() const { return failed_; }
    /// Frames drawn whole and hover-only frames drawn so far.
    std::uint64_t fullFrames() const { return fullFrames_; }
    std::uint64_t hoverFrames() const { return hoverFrames_; }

    /// Draws the next frame now and returns it as read back from its
    /// framebuffer (top row first); a pending hover change is drawn as such.
    QImage readFrame();
    /// The treemap rendered offscreen at `pixelSize` with the current zoom and
    /// hover and pulse phase 0; null on failure.
    QImage renderOffscreen(QSize pixelSize);
    Uniforms currentUniforms() const;
    /// Measurements: uploads pending records now, or draws the next frame now
    /// (a pending hover change as such), each waiting until the GPU is done.
    void uploadNow();
    void drawNow();

signals:
    void pipelineFailed();

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;

private:
    void uploadIfNeeded();
    void drawRecords(const Uniforms& uniforms, QOpenGLBuffer& buffer, int count, QSize pixelSize);
    void fail();
    void captureFramebuffer(QSize pixelSize);

    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLVertexArrayObject vao_;
    QOpenGLBuffer instanceBuffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer subsetBuffer_{QOpenGLBuffer::VertexBuffer};
    GLuint uniformBuffer_ = 0;
    bool initialized_ = false;
    bool failed_ = false;
    bool warmedUp_ = false;

    std::shared_ptr<const std::vector<MetalTreemapInstance>> instances_;
    bool uploadPending_ = false;
    std::shared_ptr<const std::vector<duvi::TreemapCell>> cells_;
    std::shared_ptr<const TreemapHitGrid> grid_;
    TreemapZoomTransform zoom_;
    bool cushionMode_ = true;
    float pulsePhase_ = 0;
    std::uint32_t hoveredNodeID_ = 0xFFFFFFFF;

    // Whether the framebuffer holds a whole frame of the current state except
    // for the hover change, and the region that change touches.
    bool frameValid_ = false;
    std::optional<duvi::RectF> hoverDamage_;
    std::uint64_t fullFrames_ = 0;
    std::uint64_t hoverFrames_ = 0;
    bool captureNextFrame_ = false;
    QImage capturedFrame_;
};

} // namespace orvanta::ui
