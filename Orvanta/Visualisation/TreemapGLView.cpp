/*
 * Gathers the treemap's state into frame requests for a drawing thread and paints the pixels that
 * come back. Each setter stores its value and schedules one queued call, which packs the whole
 * state into a request. The renderer's callbacks arrive on its own thread and only post, so the
 * members here change on the GUI thread alone. A posted call then takes the newest frame and
 * repaints. Reading a picture synchronously submits what is still waiting, blocks until it is
 * drawn and takes the frame directly.
 */
#include "Visualisation/TreemapGLView.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvanta::ui {

namespace {

/// The clear colour (0.08, 0.09, 0.11) as OpenGL stores it in eight bits a channel.
constexpr QRgb clearColour = 0xFF14171C;

// Tries the whole chain the renderer needs, from surface to linked shaders, and gives up at the
// first step that fails. The context made here serves the test alone and is destroyed on return.
bool probePipeline() {
    if (const char* forced = std::getenv("ORV_TREEMAP_FALLBACK"); forced && std::strcmp(forced, "1") == 0) return false;
    // These platforms draw no window on a display: the treemap keeps its flat
    // picture there, even where a context could be made (the offscreen
    // platform makes one through GLX when a display is set).
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    QOffscreenSurface surface;
    surface.setFormat(treemapSurfaceFormat());
    surface.create();
    if (!surface.isValid()) return false;
    QOpenGLContext context;
    context.setFormat(treemapSurfaceFormat());
    if (!context.create()) return false;
    const QSurfaceFormat got = context.format();
    // A driver may grant another format than the one asked for, so the granted one is checked. The
    // pair compares major before minor: 4.1 passes, 3.2 does not.
    if (got.version() < qMakePair(3, 3) || got.profile() != QSurfaceFormat::CoreProfile) return false;
    if (!context.makeCurrent(&surface)) return false;
    bool ok = false;
    {
        // The program lives in a block of its own so that its OpenGL objects are deleted while the
        // context is still current.
        QOpenGLShaderProgram program;
        ok = program.addShaderFromSourceCode(QOpenGLShader::Vertex, treemapVertexShaderSource()) &&
             program.addShaderFromSourceCode(QOpenGLShader::Fragment, treemapFragmentShaderSource()) && program.link();
    }
    context.doneCurrent();
    return ok;
}

} // namespace

const char* TreemapGLView::vertexShaderSource() { return treemapVertexShaderSource(); }
const char* TreemapGLView::fragmentShaderSource() { return treemapFragmentShaderSource(); }

bool TreemapGLView::pipelineAvailable() {
    // The probe runs at the first call and its answer holds for the life of the process; changing
    // the environment variable later has no effect.
    static const bool available = probePipeline();
    return available;
}

TreemapGLView::TreemapGLView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every pixel is painted from the frame: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The thread makes its context and builds its shaders now, while the
    // first tree is still being read.
    auto* surface = new QOffscreenSurface(nullptr);
    // The surface has no parent, so deleting this widget does not take it away from a thread that
    // is still finishing its last frame.
    surface->setFormat(treemapSurfaceFormat());
    surface->create();
    renderer_ = std::make_unique<TreemapFrameRenderer>(
        surface, [this] { QMetaObject::invokeMethod(this, [this] { takeFinishedFrame(); }, Qt::QueuedConnection); },
        [this] { QMetaObject::invokeMethod(this, [this] { fail(); }, Qt::QueuedConnection); });
}

// The renderer makes no call back once it is gone, and ends its thread itself.
TreemapGLView::~TreemapGLView() = default;

void TreemapGLView::fail() {
    // A second failure is ignored, so the host hears the signal once.
    if (failed_) return;
    failed_ = true;
    emit pipelineFailed();
}

// MARK: State

void TreemapGLView::setInstances(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances) {
    instances_ = std::move(instances);
    // Records have arrived since the last resize, so submitRequest may draw at the widget's size
    // again.
    awaitingResizedRecords_ = false;
    scheduleRequest();
}

void TreemapGLView::setCellIndex(std::shared_ptr<const std::vector<duvi::TreemapCell>> cells,
                                 std::shared_ptr<const TreemapHitGrid> grid) {
    cells_ = std::move(cells);
    grid_ = std::move(grid);
    scheduleRequest();
}

void TreemapGLView::setZoom(TreemapZoomTransform zoom) {
    zoom_ = zoom;
    scheduleRequest();
}

void TreemapGLView::setCushionMode(bool cushion) {
    if (cushion == cushionMode_) return;
    cushionMode_ = cushion;
    scheduleRequest();
}

void TreemapGLView::setPulsePhase(float phase) {
    pulsePhase_ = phase;
    scheduleRequest();
}

void TreemapGLView::setHovered(std::optional<duvi::NodeID> nodeID, std::optional<duvi::RectF> cellRect) {
    // 0xFFFFFFFF means that no node is hovered. A rectangle given without a node is dropped, so
    // the id and the rectangle agree.
    const std::uint32_t id = nodeID.value_or(0xFFFFFFFF);
    const std::optional<duvi::RectF> rect = nodeID ? cellRect : std::nullopt;
    if (id == hoveredNodeID_ && rect == hoveredRect_) return;
    hoveredNodeID_ = id;
    hoveredRect_ = rect;
    scheduleRequest();
}

void TreemapGLView::invalidateFrame() {
    wholeNext_ = true;
    scheduleRequest();
}

Uniforms TreemapGLView::currentUniforms() const {
    Uniforms uniforms;
    uniforms.viewportSize[0] = std::max<float>(static_cast<float>(width()), 1.0f);
    uniforms.viewportSize[1] = std::max<float>(static_cast<float>(height()), 1.0f);
    uniforms.zoomOrigin[0] = zoom_.originX;
    uniforms.zoomOrigin[1] = zoom_.originY;
    uniforms.zoomScale[0] = zoom_.scaleX;
    uniforms.zoomScale[1] = zoom_.scaleY;
    uniforms.cushionMode = cushionMode_ ? 1u : 0u;
    uniforms.hoveredNodeID = hoveredNodeID_;
    uniforms.pulsePhase = pulsePhase_;
    return uniforms;
}

QSize TreemapGLView::pixelSize() const {
    const qreal dpr = devicePixelRatioF();
    // Rounded to whole pixels and at least one each way: 101 points at ratio 1.5 are 151.5, which
    // gives 152 pixels.
    return QSize(std::max(1, static_cast<int>(std::lround(width() * dpr))), std::max(1, static_cast<int>(std::lround(height() * dpr))));
}

// MARK: Requests

void TreemapGLView::scheduleRequest() {
    // Changes made in one turn of the event loop make one request.
    if (requestScheduled_) return;
    // Stays set until the queued call runs. That call reads the members afresh, so a change made
    // in between is still part of its request.
    requestScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            requestScheduled_ = false;
            submitRequest();
        },
        Qt::QueuedConnection);
}

void TreemapGLView::submitRequest() {
    // A hidden widget asks for nothing; showEvent schedules again, and the state kept meanwhile
    // goes into that request.
    if (!renderer_ || !isVisible()) return;
    // Without records there is nothing to wait for, so an empty treemap is drawn at its new size
    // at once.
    if (awaitingResizedRecords_ && instanceCount() > 0) return;
    TreemapFrameRequest request;
    request.instances = instances_;
    request.cells = cells_;
    request.grid = grid_;
    request.uniforms = currentUniforms();
    request.pixelSize = pixelSize();
    request.hoveredRect = hoveredRect_;
    // Taken only after the early returns above, so a wish for a whole frame outlasts the time the
    // widget is hidden or waiting for records.
    request.whole = std::exchange(wholeNext_, false);
    renderer_->request(std::move(request));
}

void TreemapGLView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleRequest();
}

void TreemapGLView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    awaitingResizedRecords_ = true;
    scheduleRequest();
}

// MARK: Showing frames

void TreemapGLView::takeFinishedFrame() {
    if (!renderer_) return;
    // There may be nothing to take: readFrame or an earlier posted call can already have fetched
    // the newest frame.
    if (std::optional<TreemapFinishedFrame> frame = renderer_->takeFrame()) {
        shown_ = std::move(frame);
        update();
    }
}

QImage TreemapGLView::composed(QSize size) const {
    if (shown_ && shown_->image.size() == size) return shown_->image;
    QImage image(size, QImage::Format_RGB32);
    image.fill(clearColour);
    if (shown_) {
        QPainter painter(&image);
        painter.drawImage(QRectF(image.rect()), shown_->image, QRectF(shown_->image.rect()));
    }
    return image;
}

void TreemapGLView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (shown_ && !shown_->image.isNull()) {
        // Pixel for pixel when the frame has the widget's size; stretched
        // (nearest pixel) while a frame of the new size is drawn.
        painter.drawImage(QRectF(rect()), shown_->image, QRectF(shown_->image.rect()));
    } else {
        painter.fillRect(rect(), QColor::fromRgb(clearColour));
    }
    // Recorded when painting, not when the frame is taken, so it names the records really on the
    // widget.
    shownInstances_ = shown_ ? shown_->instances : nullptr;
}

void TreemapGLView::finishFrames() {
    if (!renderer_) return;
    // The queued call cannot run while this method blocks the GUI thread, so the request is
    // submitted here before the wait.
    if (requestScheduled_ || wholeNext_) submitRequest();
    renderer_->waitUntilDrawn();
}

QImage TreemapGLView::readFrame() {
    finishFrames();
    takeFinishedFrame();
    return composed(pixelSize());
}

QImage TreemapGLView::renderOffscreen(QSize pixelSize) {
    if (failed_ || !renderer_) return {};
    TreemapFrameRequest request;
    request.instances = instances_;
    request.uniforms = currentUniforms();
    // A fixed phase makes the picture independent of the moment it is taken. The viewport stays in
    // view points while pixelSize sets the resolution, so the same layout is drawn larger or
    // smaller.
    request.uniforms.pulsePhase = 0;
    request.pixelSize = pixelSize;
    return renderer_->renderImage(std::move(request));
}

std::uint64_t TreemapGLView::fullFrames() const { return renderer_ ? renderer_->wholeFrames() : 0; }
std::uint64_t TreemapGLView::hoverFrames() const { return renderer_ ? renderer_->hoverFrames() : 0; }
double TreemapGLView::lastFullFrameMilliseconds() const { return renderer_ ? renderer_->lastWholeFrameMilliseconds() : 0; }
double TreemapGLView::lastHoverFrameMilliseconds() const { return renderer_ ? renderer_->lastHoverFrameMilliseconds() : 0; }

} // namespace orvanta::ui
