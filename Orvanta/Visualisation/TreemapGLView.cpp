#include "Visualisation/TreemapGLView.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orvanta::ui {

namespace {

// Both stages read one uniform block; it is written once so that they cannot
// disagree on its layout.
constexpr const char* shaderHeader = R"(#version 330 core
layout(std140) uniform TreemapUniforms {
    vec2 viewportSize;
    vec2 zoomOrigin;
    vec2 zoomScale;
    uint cushionMode;
    uint hoveredNodeID;
    float pulsePhase;
    float pad0;
} u;
)";

constexpr const char* vertexBody = R"(layout(location = 0) in vec4 instRect;
layout(location = 1) in vec4 instColor;
layout(location = 2) in vec4 instSurface;
layout(location = 3) in uint instFlags;
layout(location = 4) in uint instNodeID;

out vec2 localPos;
out vec2 pixelPos;
flat out vec4 rect;
flat out vec4 color;
flat out vec4 surface;
flat out uint stateFlags;
flat out uint nodeID;

void main() {
    vec2 corner = gl_VertexID == 0 ? vec2(0.0, 0.0)
                : gl_VertexID == 1 ? vec2(1.0, 0.0)
                : gl_VertexID == 2 ? vec2(0.0, 1.0) : vec2(1.0, 1.0);
    vec2 layoutPos = instRect.xy + corner * instRect.zw;
    vec2 zoomed = u.zoomOrigin + layoutPos * u.zoomScale;
    vec2 viewport = max(u.viewportSize, vec2(1.0));
    gl_Position = vec4(zoomed.x / viewport.x * 2.0 - 1.0, 1.0 - zoomed.y / viewport.y * 2.0, 0.0, 1.0);
    localPos = corner * instRect.zw;
    pixelPos = layoutPos;
    rect = instRect;
    color = instColor;
    surface = instSurface;
    stateFlags = instFlags;
    nodeID = instNodeID;
}
)";

constexpr const char* fragmentBody = R"(
in vec2 localPos;
in vec2 pixelPos;
flat in vec4 rect;
flat in vec4 color;
flat in vec4 surface;
flat in uint stateFlags;
flat in uint nodeID;

out vec4 fragColor;

void main() {
    bool selected = (stateFlags & 1u) != 0u;
    bool hovered = u.hoveredNodeID != 0xFFFFFFFFu && u.hoveredNodeID == nodeID;
    bool dimmed = (stateFlags & 4u) != 0u;
    bool frame = (stateFlags & 8u) != 0u;
    bool pulsing = (stateFlags & 16u) != 0u;
    vec3 c = color.rgb;
    float w = rect.z;
    float h = rect.w;

    if (u.cushionMode != 0u && !frame) {
        float x = pixelPos.x;
        float y = pixelPos.y;
        vec3 n = normalize(vec3(-(2.0 * surface.y * x + surface.x), -(2.0 * surface.w * y + surface.z), 1.0));
        vec3 light = normalize(vec3(-0.09759, -0.19518, 0.9759));
        float diffuse = max(0.0, dot(n, light));
        float intensity = clamp(0.18 + 0.84 * diffuse, 0.12, 1.15);
        c *= intensity;
    } else {
        float g = mix(1.06, 0.88, clamp(localPos.y / max(h, 1.0), 0.0, 1.0));
        c *= g;
        float band = frame ? 1.5 : 1.0;
        if (localPos.x < band || localPos.y < band || localPos.x > w - band || localPos.y > h - band) {
            c *= frame ? 1.35 : 0.62;
        }
    }
    if (dimmed) {
        float luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        c = mix(vec3(luma * 0.35), c, 0.22);
    }
    if (pulsing) {
        float pulse = 0.5 + 0.5 * sin(u.pulsePhase * 6.28318);
        c = mix(c, vec3(1.0, 0.42, 0.18), 0.28 * pulse);
    }
    float edge = min(min(localPos.x, w - localPos.x), min(localPos.y, h - localPos.y));
    // A selected cell draws the band only on its sides that lie on the selection's outline.
    uint sides = (stateFlags >> 5u) & 15u;
    bool onOutline = ((sides & 1u) != 0u && localPos.x < 2.2) || ((sides & 2u) != 0u && localPos.y < 2.2) ||
                     ((sides & 4u) != 0u && w - localPos.x < 2.2) || ((sides & 8u) != 0u && h - localPos.y < 2.2);
    if (selected && onOutline) {
        c = vec3(1.0, 0.96, 0.42);
    } else if (hovered && edge < 1.8) {
        c = vec3(1.0);
    } else if (hovered) {
        c = mix(c, vec3(1.0), 0.12);
    }
    fragColor = vec4(clamp(c, 0.0, 1.0), color.a);
}
)";

/// The clear colour (0.08, 0.09, 0.11).
constexpr float clearRed = 0.08f, clearGreen = 0.09f, clearBlue = 0.11f;

QSurfaceFormat coreFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

const std::string& vertexSource() {
    static const std::string source = std::string(shaderHeader) + vertexBody;
    return source;
}

const std::string& fragmentSource() {
    static const std::string source = std::string(shaderHeader) + fragmentBody;
    return source;
}

bool buildProgram(QOpenGLShaderProgram& program) {
    return program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource().c_str()) &&
           program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource().c_str()) && program.link();
}

bool probePipeline() {
    if (const char* forced = std::getenv("ORV_TREEMAP_FALLBACK"); forced && std::strcmp(forced, "1") == 0) return false;
    // These platforms cannot show an OpenGL widget, even where they can make a
    // context (the offscreen platform does through GLX when a display is set).
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    QOffscreenSurface surface;
    surface.setFormat(coreFormat());
    surface.create();
    if (!surface.isValid()) return false;
    QOpenGLContext context;
    context.setFormat(coreFormat());
    if (!context.create()) return false;
    const QSurfaceFormat got = context.format();
    if (got.version() < qMakePair(3, 3) || got.profile() != QSurfaceFormat::CoreProfile) return false;
    if (!context.makeCurrent(&surface)) return false;
    bool ok = false;
    {
        QOpenGLShaderProgram program;
        ok = buildProgram(program);
    }
    context.doneCurrent();
    return ok;
}

} // namespace

const char* TreemapGLView::vertexShaderSource() { return vertexSource().c_str(); }
const char* TreemapGLView::fragmentShaderSource() { return fragmentSource().c_str(); }

bool TreemapGLView::pipelineAvailable() {
    static const bool available = probePipeline();
    return available;
}

TreemapGLView::TreemapGLView(QWidget* parent) : QOpenGLWidget(parent) {
    setFormat(coreFormat());
    // The last frame stays in the framebuffer, so a hover change redraws a part.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TreemapGLView::~TreemapGLView() {
    if (!initialized_) return;
    makeCurrent();
    program_.reset();
    instanceBuffer_.destroy();
    subsetBuffer_.destroy();
    vao_.destroy();
    if (uniformBuffer_) glDeleteBuffers(1, &uniformBuffer_);
    doneCurrent();
}

void TreemapGLView::fail() {
    if (failed_) return;
    failed_ = true;
    emit pipelineFailed();
}

void TreemapGLView::initializeGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || context->format().version() < qMakePair(3, 3)) {
        fail();
        return;
    }
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!buildProgram(*program_)) {
        program_.reset();
        fail();
        return;
    }
    const GLuint blockIndex = glGetUniformBlockIndex(program_->programId(), "TreemapUniforms");
    if (blockIndex == GL_INVALID_INDEX) {
        fail();
        return;
    }
    glUniformBlockBinding(program_->programId(), blockIndex, 1);
    glGenBuffers(1, &uniformBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
    // std140 rounds the block up to 48 bytes; the record fills the first 40.
    glBufferData(GL_UNIFORM_BUFFER, 48, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (!vao_.create() || !instanceBuffer_.create() || !subsetBuffer_.create()) {
        fail();
        return;
    }
    instanceBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
    subsetBuffer_.setUsagePattern(QOpenGLBuffer::StreamDraw);
    initialized_ = true;
    uploadPending_ = true;
    frameValid_ = false;
}

void TreemapGLView::setInstances(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances) {
    instances_ = std::move(instances);
    uploadPending_ = true;
    invalidateFrame();
}

void TreemapGLView::setCellIndex(std::shared_ptr<const std::vector<duvi::TreemapCell>> cells,
                                 std::shared_ptr<const TreemapHitGrid> grid) {
    cells_ = std::move(cells);
    grid_ = std::move(grid);
    invalidateFrame();
}

void TreemapGLView::setZoom(TreemapZoomTransform zoom) {
    zoom_ = zoom;
    invalidateFrame();
}

void TreemapGLView::setCushionMode(bool cushion) {
    if (cushion == cushionMode_) return;
    cushionMode_ = cushion;
    invalidateFrame();
}

void TreemapGLView::setPulsePhase(float phase) {
    pulsePhase_ = phase;
    invalidateFrame();
}

void TreemapGLView::invalidateFrame() {
    frameValid_ = false;
    hoverDamage_.reset();
    update();
}

void TreemapGLView::setHovered(std::optional<duvi::NodeID> nodeID, std::optional<duvi::RectF> oldRect,
                               std::optional<duvi::RectF> newRect) {
    const std::uint32_t id = nodeID.value_or(0xFFFFFFFF);
    if (id == hoveredNodeID_) return;
    hoveredNodeID_ = id;
    update();
    const bool atRest = zoom_.originX == 0 && zoom_.originY == 0 && zoom_.scaleX == 1 && zoom_.scaleY == 1;
    if (!frameValid_ || !atRest || !grid_ || !cells_) {
        frameValid_ = false;
        hoverDamage_.reset();
        return;
    }
    auto unite = [](std::optional<duvi::RectF> a, std::optional<duvi::RectF> b) -> std::optional<duvi::RectF> {
        if (!a) return b;
        if (!b) return a;
        const float x0 = std::min(a->x, b->x), y0 = std::min(a->y, b->y);
        const float x1 = std::max(a->maxX(), b->maxX()), y1 = std::max(a->maxY(), b->maxY());
        return duvi::RectF{x0, y0, x1 - x0, y1 - y0};
    };
    hoverDamage_ = unite(hoverDamage_, unite(oldRect, newRect));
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

void TreemapGLView::uploadIfNeeded() {
    if (!uploadPending_) return;
    uploadPending_ = false;
    instanceBuffer_.bind();
    const int bytes = instances_ ? static_cast<int>(instances_->size() * sizeof(MetalTreemapInstance)) : 0;
    instanceBuffer_.allocate(bytes ? instances_->data() : nullptr, bytes);
    instanceBuffer_.release();
}

void TreemapGLView::drawRecords(const Uniforms& uniforms, QOpenGLBuffer& buffer, int count, QSize pixelSize) {
    glViewport(0, 0, pixelSize.width(), pixelSize.height());
    if (count <= 0) return;
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Uniforms), &uniforms);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, uniformBuffer_);

    program_->bind();
    vao_.bind();
    buffer.bind();
    constexpr GLsizei stride = sizeof(MetalTreemapInstance);
    for (GLuint location = 0; location < 3; ++location) {
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(location * 16)));
        glVertexAttribDivisor(location, 1);
    }
    glEnableVertexAttribArray(3);
    glVertexAttribIPointer(3, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(std::uintptr_t{48}));
    glVertexAttribDivisor(3, 1);
    glEnableVertexAttribArray(4);
    glVertexAttribIPointer(4, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(std::uintptr_t{52}));
    glVertexAttribDivisor(4, 1);

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    glDisable(GL_BLEND);
    buffer.release();
    vao_.release();
    program_->release();
}

void TreemapGLView::paintGL() {
    if (!initialized_) {
        glClearColor(clearRed, clearGreen, clearBlue, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    uploadIfNeeded();
    const qreal dpr = devicePixelRatioF();
    if (!warmedUp_) {
        // The driver builds its shader variants at the first draw (hundreds of
        // milliseconds on a software rasteriser): one record covering no pixel
        // gets that done when the view first appears, before a tree arrives.
        warmedUp_ = true;
        const MetalTreemapInstance none;
        subsetBuffer_.bind();
        subsetBuffer_.allocate(&none, sizeof none);
        subsetBuffer_.release();
        drawRecords(currentUniforms(), subsetBuffer_, 1, QSize(1, 1));
    }
    const QSize pixelSize(std::max(1, static_cast<int>(std::lround(width() * dpr))),
                          std::max(1, static_cast<int>(std::lround(height() * dpr))));
    const Uniforms uniforms = currentUniforms();
    glClearColor(clearRed, clearGreen, clearBlue, 1);

    if (frameValid_ && !hoverDamage_) {
        // Nothing changed since the last frame, which the framebuffer still
        // holds: a repaint of a widget over this one costs no drawing.
        if (captureNextFrame_) captureFramebuffer(pixelSize);
        return;
    }

    if (frameValid_ && hoverDamage_ && grid_ && cells_) {
        // Whole pixels around the damaged points, and every record that reaches them.
        const int x0 = std::max(0, static_cast<int>(std::floor(hoverDamage_->x * dpr)) - 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(hoverDamage_->y * dpr)) - 1);
        const int x1 = std::min(pixelSize.width(), static_cast<int>(std::ceil(hoverDamage_->maxX() * dpr)) + 1);
        const int y1 = std::min(pixelSize.height(), static_cast<int>(std::ceil(hoverDamage_->maxY() * dpr)) + 1);
        hoverDamage_.reset();
        if (x1 <= x0 || y1 <= y0) return;
        const duvi::RectF area{static_cast<float>(x0 / dpr), static_cast<float>(y0 / dpr),
                               static_cast<float>((x1 - x0) / dpr), static_cast<float>((y1 - y0) / dpr)};
        const std::vector<std::uint32_t> indices = grid_->cellsOverlapping(*cells_, area);
        std::vector<MetalTreemapInstance> subset;
        subset.reserve(indices.size());
        for (std::uint32_t index : indices) {
            if (instances_ && index < instances_->size()) subset.push_back((*instances_)[index]);
        }
        subsetBuffer_.bind();
        subsetBuffer_.allocate(subset.data(), static_cast<int>(subset.size() * sizeof(MetalTreemapInstance)));
        subsetBuffer_.release();
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, pixelSize.height() - y1, x1 - x0, y1 - y0);
        glClear(GL_COLOR_BUFFER_BIT);
        drawRecords(uniforms, subsetBuffer_, static_cast<int>(subset.size()), pixelSize);
        glDisable(GL_SCISSOR_TEST);
        ++hoverFrames_;
        if (captureNextFrame_) captureFramebuffer(pixelSize);
        return;
    }
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    drawRecords(uniforms, instanceBuffer_, static_cast<int>(instanceCount()), pixelSize);
    frameValid_ = true;
    hoverDamage_.reset();
    ++fullFrames_;
    if (captureNextFrame_) captureFramebuffer(pixelSize);
}

void TreemapGLView::resizeGL(int, int) {
    // A new size gets a new framebuffer: the next frame is drawn whole.
    frameValid_ = false;
    hoverDamage_.reset();
}

QImage TreemapGLView::readFrame() {
    // The first paint sets the pipeline up.
    if (!initialized_) grabFramebuffer();
    if (!initialized_) return {};
    // Draw the next frame into the widget's framebuffer and read it there.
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

void TreemapGLView::uploadNow() {
    if (!initialized_) grabFramebuffer();
    if (!initialized_) return;
    makeCurrent();
    uploadIfNeeded();
    glFinish();
    doneCurrent();
}

void TreemapGLView::drawNow() {
    if (!initialized_) grabFramebuffer();
    if (!initialized_) return;
    makeCurrent();
    paintGL();
    glFinish();
    doneCurrent();
}

QImage TreemapGLView::renderOffscreen(QSize pixelSize) {
    if (!initialized_ || failed_) return {};
    makeCurrent();
    uploadIfNeeded();
    QOpenGLFramebufferObject fbo(pixelSize);
    if (!fbo.isValid() || !fbo.bind()) {
        doneCurrent();
        return {};
    }
    Uniforms uniforms = currentUniforms();
    uniforms.pulsePhase = 0;
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, pixelSize.width(), pixelSize.height());
    glClearColor(clearRed, clearGreen, clearBlue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawRecords(uniforms, instanceBuffer_, static_cast<int>(instanceCount()), pixelSize);
    glFinish();
    // OpenGL keeps the bottom row first; the image is turned top first, as
    // the widget shows it.
    QImage image = fbo.toImage(true);
    fbo.release();
    doneCurrent();
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace orvanta::ui
