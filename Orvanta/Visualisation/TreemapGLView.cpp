#include "Visualisation/TreemapGLView.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvanta::ui {

namespace {

// The compositor copies the finished frame texel by texel; a frame of
// another size is stretched over the widget.
constexpr const char* compositorVertex = R"(#version 330 core
void main() {
    vec2 corner = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

constexpr const char* compositorFragment = R"(#version 330 core
uniform sampler2D frame;
uniform vec2 scale;
out vec4 fragColor;
void main() {
    fragColor = texelFetch(frame, ivec2(gl_FragCoord.xy * scale), 0);
}
)";

/// The clear colour (0.08, 0.09, 0.11).
constexpr float clearRed = 0.08f, clearGreen = 0.09f, clearBlue = 0.11f;

bool probePipeline() {
    if (const char* forced = std::getenv("ORV_TREEMAP_FALLBACK"); forced && std::strcmp(forced, "1") == 0) return false;
    // These platforms cannot show an OpenGL widget, even where they can make a
    // context (the offscreen platform does through GLX when a display is set).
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
    if (got.version() < qMakePair(3, 3) || got.profile() != QSurfaceFormat::CoreProfile) return false;
    if (!context.makeCurrent(&surface)) return false;
    bool ok = false;
    {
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
    static const bool available = probePipeline();
    return available;
}

TreemapGLView::TreemapGLView(QWidget* parent) : QOpenGLWidget(parent) {
    setFormat(treemapSurfaceFormat());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TreemapGLView::~TreemapGLView() {
    if (!initialized_) return;
    makeCurrent();
    releaseGL();
    doneCurrent();
}

void TreemapGLView::fail() {
    if (failed_) return;
    failed_ = true;
    emit pipelineFailed();
}

void TreemapGLView::releaseGL() {
    // The renderer ends on its own thread; the frame shown is its to free.
    renderer_.reset();
    shown_.reset();
    shownInstances_.reset();
    compositor_.reset();
    compositorArray_.destroy();
    initialized_ = false;
}

void TreemapGLView::initializeGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || context->format().version() < qMakePair(3, 3)) {
        fail();
        return;
    }
    initializeOpenGLFunctions();
    compositor_ = std::make_unique<QOpenGLShaderProgram>();
    if (!compositor_->addShaderFromSourceCode(QOpenGLShader::Vertex, compositorVertex) ||
        !compositor_->addShaderFromSourceCode(QOpenGLShader::Fragment, compositorFragment) || !compositor_->link() ||
        !compositorArray_.create()) {
        compositor_.reset();
        fail();
        return;
    }
    // The driver builds the compositor's shader variant at its first draw: one
    // pixel copied from a texel now, while the window first shows, keeps that
    // out of the first picture.
    GLuint texel = 0;
    glGenTextures(1, &texel);
    glBindTexture(GL_TEXTURE_2D, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const std::uint32_t clearTexel = 0xFF1C1714; // the clear colour, red first
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &clearTexel);
    compositor_->bind();
    compositor_->setUniformValue("frame", 0);
    compositor_->setUniformValue("scale", 0.0f, 0.0f);
    compositorArray_.bind();
    glViewport(0, 0, 1, 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    compositorArray_.release();
    compositor_->release();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texel);

    // A new window gives the widget a new context: the renderer shares the new one.
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });

    auto* surface = new QOffscreenSurface(nullptr);
    surface->setFormat(treemapSurfaceFormat());
    surface->create();
    renderer_ = std::make_unique<TreemapFrameRenderer>(
        context, surface, [this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); },
        [this] { QMetaObject::invokeMethod(this, [this] { fail(); }, Qt::QueuedConnection); });
    initialized_ = true;
    submitRequest();
}

// MARK: State

void TreemapGLView::setInstances(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances) {
    instances_ = std::move(instances);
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
    return QSize(std::max(1, static_cast<int>(std::lround(width() * dpr))), std::max(1, static_cast<int>(std::lround(height() * dpr))));
}

// MARK: Requests

void TreemapGLView::scheduleRequest() {
    // Changes made in one turn of the event loop make one request.
    if (requestScheduled_) return;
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
    if (!renderer_ || !isVisible()) return;
    if (awaitingResizedRecords_ && instanceCount() > 0) return;
    TreemapFrameRequest request;
    request.instances = instances_;
    request.cells = cells_;
    request.grid = grid_;
    request.uniforms = currentUniforms();
    request.pixelSize = pixelSize();
    request.hoveredRect = hoveredRect_;
    request.whole = std::exchange(wholeNext_, false);
    renderer_->request(std::move(request));
}

void TreemapGLView::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    scheduleRequest();
}

void TreemapGLView::resizeGL(int, int) {
    awaitingResizedRecords_ = true;
    scheduleRequest();
}

// MARK: Compositing

void TreemapGLView::paintGL() {
    const QSize size = pixelSize();
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, size.width(), size.height());
    glClearColor(clearRed, clearGreen, clearBlue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!initialized_ || !renderer_) return;

    std::optional<TreemapFinishedFrame> previous;
    if (std::optional<TreemapFinishedFrame> frame = renderer_->takeFrame()) previous = std::exchange(shown_, std::move(frame));
    if (shown_) {
        compositor_->bind();
        compositor_->setUniformValue("frame", 0);
        compositor_->setUniformValue("scale", static_cast<float>(shown_->pixelSize.width()) / static_cast<float>(size.width()),
                                     static_cast<float>(shown_->pixelSize.height()) / static_cast<float>(size.height()));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, shown_->texture);
        compositorArray_.bind();
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        compositorArray_.release();
        glBindTexture(GL_TEXTURE_2D, 0);
        compositor_->release();
    }
    if (previous) {
        // The renderer draws into the previous frame again only after this.
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        renderer_->release(*previous, fence);
    }
    ++compositedFrames_;
    shownInstances_ = shown_ ? shown_->instances : nullptr;
    if (captureNextFrame_) captureFramebuffer(size);
}

void TreemapGLView::finishFrames() {
    if (!initialized_) grabFramebuffer();
    if (!initialized_ || !renderer_) return;
    if (requestScheduled_ || wholeNext_) submitRequest();
    renderer_->waitUntilDrawn();
}

QImage TreemapGLView::readFrame() {
    finishFrames();
    if (!initialized_) return {};
    makeCurrent();
    captureNextFrame_ = true;
    paintGL();
    captureNextFrame_ = false;
    doneCurrent();
    update();
    return std::exchange(capturedFrame_, QImage());
}

void TreemapGLView::captureFramebuffer(QSize pixelSize) {
    QImage image(pixelSize, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, pixelSize.width(), pixelSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    capturedFrame_ = image.mirrored(false, true);
}

QImage TreemapGLView::renderOffscreen(QSize pixelSize) {
    if (!initialized_ || failed_ || !renderer_) return {};
    TreemapFrameRequest request;
    request.instances = instances_;
    request.uniforms = currentUniforms();
    request.uniforms.pulsePhase = 0;
    request.pixelSize = pixelSize;
    return renderer_->renderImage(std::move(request));
}

std::uint64_t TreemapGLView::fullFrames() const { return renderer_ ? renderer_->wholeFrames() : 0; }
std::uint64_t TreemapGLView::hoverFrames() const { return renderer_ ? renderer_->hoverFrames() : 0; }
double TreemapGLView::lastFullFrameMilliseconds() const { return renderer_ ? renderer_->lastWholeFrameMilliseconds() : 0; }
double TreemapGLView::lastHoverFrameMilliseconds() const { return renderer_ ? renderer_->lastHoverFrameMilliseconds() : 0; }

} // namespace orvanta::ui
