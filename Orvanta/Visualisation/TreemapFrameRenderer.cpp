#include "Visualisation/TreemapFrameRenderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>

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

const std::string& vertexSource() {
    static const std::string source = std::string(shaderHeader) + vertexBody;
    return source;
}

const std::string& fragmentSource() {
    static const std::string source = std::string(shaderHeader) + fragmentBody;
    return source;
}

bool sameExceptHover(const Uniforms& a, const Uniforms& b) {
    return a.viewportSize[0] == b.viewportSize[0] && a.viewportSize[1] == b.viewportSize[1] && a.zoomOrigin[0] == b.zoomOrigin[0] &&
           a.zoomOrigin[1] == b.zoomOrigin[1] && a.zoomScale[0] == b.zoomScale[0] && a.zoomScale[1] == b.zoomScale[1] &&
           a.cushionMode == b.cushionMode && a.pulsePhase == b.pulsePhase;
}

bool atRest(const Uniforms& u) { return u.zoomOrigin[0] == 0 && u.zoomOrigin[1] == 0 && u.zoomScale[0] == 1 && u.zoomScale[1] == 1; }

std::optional<duvi::RectF> unite(std::optional<duvi::RectF> a, std::optional<duvi::RectF> b) {
    if (!a) return b;
    if (!b) return a;
    const float x0 = std::min(a->x, b->x), y0 = std::min(a->y, b->y);
    const float x1 = std::max(a->maxX(), b->maxX()), y1 = std::max(a->maxY(), b->maxY());
    return duvi::RectF{x0, y0, x1 - x0, y1 - y0};
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// The program, vertex array and buffers of the treemap in the current context.
class Pipeline : protected QOpenGLExtraFunctions {
public:
    bool create() {
        initializeOpenGLFunctions();
        program_ = std::make_unique<QOpenGLShaderProgram>();
        if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource().c_str()) ||
            !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource().c_str()) || !program_->link()) {
            return false;
        }
        const GLuint blockIndex = glGetUniformBlockIndex(program_->programId(), "TreemapUniforms");
        if (blockIndex == GL_INVALID_INDEX) return false;
        glUniformBlockBinding(program_->programId(), blockIndex, 1);
        glGenBuffers(1, &uniformBuffer_);
        glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
        // std140 rounds the block up to 48 bytes; the record fills the first 40.
        glBufferData(GL_UNIFORM_BUFFER, 48, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        if (!vao_.create() || !subsetBuffer_.create()) return false;
        for (QOpenGLBuffer& buffer : batchBuffers_) {
            if (!buffer.create()) return false;
            buffer.setUsagePattern(QOpenGLBuffer::StreamDraw);
            buffer.bind();
            buffer.allocate(maxBatchRecords * static_cast<int>(sizeof(MetalTreemapInstance)));
            buffer.release();
        }
        subsetBuffer_.setUsagePattern(QOpenGLBuffer::StreamDraw);
        return true;
    }

    void destroy() {
        program_.reset();
        for (QOpenGLBuffer& buffer : batchBuffers_) buffer.destroy();
        subsetBuffer_.destroy();
        vao_.destroy();
        if (uniformBuffer_) glDeleteBuffers(1, &uniformBuffer_);
        uniformBuffer_ = 0;
        records_.reset();
    }

    /// The driver builds its shader variants at the first draw (hundreds of
    /// milliseconds on a software rasteriser): one record covering no pixel
    /// gets that done before a tree arrives.
    void warmUp() {
        const MetalTreemapInstance none;
        drawSubset(Uniforms{}, &none, 1, QSize(1, 1));
    }

    /// The records the next whole frames draw.
    void use(std::shared_ptr<const std::vector<MetalTreemapInstance>> instances) { records_ = std::move(instances); }

    /// Draws every record in order, in batches of bounded size, each flushed
    /// on its own: a software rasteriser bins the setup of every triangle of a
    /// flush before it draws any, so bounded batches bound that memory (tens
    /// of megabytes for a million records drawn at once). The batches take
    /// turns in two small buffers, so the driver never holds a second copy of
    /// every record; a buffer is written again only after the batch drawn
    /// from it has finished.
    void drawAll(const Uniforms& uniforms, QSize pixelSize) {
        const int count = records_ ? static_cast<int>(records_->size()) : 0;
        glViewport(0, 0, pixelSize.width(), pixelSize.height());
        if (count <= 0) return;
        const double batchArea = 0.25 * std::max(1.0f, uniforms.viewportSize[0]) * std::max(1.0f, uniforms.viewportSize[1]);
        begin(uniforms);
        GLsync previous = nullptr;
        std::size_t turn = 0;
        for (int first = 0; first < count;) {
            int end = first;
            double area = 0;
            while (end < count && end - first < maxBatchRecords && area < batchArea) {
                const MetalTreemapInstance& record = (*records_)[static_cast<std::size_t>(end++)];
                area += static_cast<double>(record.rect[2]) * record.rect[3];
            }
            QOpenGLBuffer& buffer = batchBuffers_[turn++ % batchBuffers_.size()];
            buffer.bind();
            buffer.write(0, records_->data() + first, (end - first) * static_cast<int>(sizeof(MetalTreemapInstance)));
            drawRecords(end - first);
            first = end;
            // One batch rasterises while the next is prepared.
            GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
            if (previous) awaitAndDelete(previous);
            previous = fence;
        }
        if (previous) awaitAndDelete(previous);
        end();
    }

    void drawSubset(const Uniforms& uniforms, const MetalTreemapInstance* records, int count, QSize pixelSize) {
        glViewport(0, 0, pixelSize.width(), pixelSize.height());
        if (count <= 0) return;
        begin(uniforms);
        subsetBuffer_.bind();
        subsetBuffer_.allocate(records, static_cast<int>(count * sizeof(MetalTreemapInstance)));
        drawRecords(count);
        end();
    }

    void clear(QSize pixelSize) {
        glViewport(0, 0, pixelSize.width(), pixelSize.height());
        glClearColor(clearRed, clearGreen, clearBlue, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    static constexpr int maxBatchRecords = 4096;

    void awaitAndDelete(GLsync fence) {
        glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000);
        glDeleteSync(fence);
    }

    /// Binds the program and the vertex array; the caller binds the buffer
    /// each draw reads.
    void begin(const Uniforms& uniforms) {
        glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(Uniforms), &uniforms);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, uniformBuffer_);
        program_->bind();
        vao_.bind();
        for (GLuint location = 0; location < 5; ++location) {
            glEnableVertexAttribArray(location);
            glVertexAttribDivisor(location, 1);
        }
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
    }

    /// Draws the first `count` records of the bound buffer.
    void drawRecords(int count) {
        constexpr GLsizei stride = sizeof(MetalTreemapInstance);
        for (GLuint location = 0; location < 3; ++location) {
            glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::uintptr_t{location} * 16));
        }
        glVertexAttribIPointer(3, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(std::uintptr_t{48}));
        glVertexAttribIPointer(4, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(std::uintptr_t{52}));
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    }

    void end() {
        glDisable(GL_BLEND);
        QOpenGLBuffer::release(QOpenGLBuffer::VertexBuffer);
        vao_.release();
        program_->release();
    }

    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLVertexArrayObject vao_;
    std::array<QOpenGLBuffer, 2> batchBuffers_; // vertex buffers
    QOpenGLBuffer subsetBuffer_{QOpenGLBuffer::VertexBuffer};
    GLuint uniformBuffer_ = 0;
    std::shared_ptr<const std::vector<MetalTreemapInstance>> records_;
};

} // namespace

QSurfaceFormat treemapSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

const char* treemapVertexShaderSource() { return vertexSource().c_str(); }
const char* treemapFragmentShaderSource() { return fragmentSource().c_str(); }

struct TreemapFrameRenderer::Shared {
    struct ImageJob {
        TreemapFrameRequest request;
        std::promise<QImage> result;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable answered;
    bool stop = false;
    bool ended = false;
    bool failed = false;
    std::optional<TreemapFrameRequest> pending;
    std::uint64_t requestedSerial = 0;
    std::uint64_t answeredSerial = 0;
    std::deque<std::shared_ptr<ImageJob>> jobs;
    std::optional<TreemapFinishedFrame> ready;
    std::function<void()> frameReady;
    std::function<void()> failedCallback;

    std::atomic<std::uint64_t> wholeFrames{0};
    std::atomic<std::uint64_t> hoverFrames{0};
    std::atomic<double> lastWholeMs{0};
    std::atomic<double> lastHoverMs{0};

    void fail() {
        std::lock_guard lock(mutex);
        failed = true;
        if (failedCallback) failedCallback();
        answered.notify_all();
    }

    /// The thread has returned: pictures still asked for get none.
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        for (const auto& job : jobs) job->result.set_value(QImage());
        jobs.clear();
        answered.notify_all();
    }

    void requestStop() {
        std::lock_guard lock(mutex);
        stop = true;
        frameReady = nullptr;
        failedCallback = nullptr;
        pending.reset();
        wake.notify_all();
    }
};

namespace {

/// The render threads that may still run. The application closes its display
/// as it ends, so before that every one of them is stopped and awaited.
struct LiveThread {
    QPointer<QThread> thread;
    std::weak_ptr<TreemapFrameRenderer::Shared> shared;
};

QList<LiveThread>& liveThreads() {
    static QList<LiveThread> threads;
    return threads;
}

void joinLiveThreads() {
    for (const LiveThread& live : std::exchange(liveThreads(), {})) {
        if (auto shared = live.shared.lock()) shared->requestStop();
        if (live.thread) live.thread->wait();
    }
}

} // namespace

namespace {

/// The thread's side: its context, pipeline and framebuffer.
class RenderLoop : protected QOpenGLExtraFunctions {
public:
    using Shared = TreemapFrameRenderer::Shared;

    RenderLoop(std::shared_ptr<Shared> shared, QOffscreenSurface* surface) : shared_(std::move(shared)), surface_(surface) {}

    void run() {
        QOpenGLContext context;
        context.setFormat(treemapSurfaceFormat());
        if (stopping() || !context.create() || context.format().version() < qMakePair(3, 3) || !context.makeCurrent(surface_)) {
            shared_->fail();
            return;
        }
        initializeOpenGLFunctions();
        if (!pipeline_.create()) {
            pipeline_.destroy();
            context.doneCurrent();
            shared_->fail();
            return;
        }
        pipeline_.warmUp();
        glFinish();
        loop();
        fbo_.reset();
        pipeline_.destroy();
        context.doneCurrent();
    }

private:
    bool stopping() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->stop;
    }

    void loop() {
        for (;;) {
            std::unique_lock lock(shared_->mutex);
            shared_->wake.wait(lock, [&] { return shared_->stop || shared_->pending || !shared_->jobs.empty(); });
            if (shared_->stop) return;
            if (!shared_->jobs.empty()) {
                std::shared_ptr<Shared::ImageJob> job = std::move(shared_->jobs.front());
                shared_->jobs.pop_front();
                lock.unlock();
                job->result.set_value(renderImage(job->request));
                lock.lock();
                shared_->answered.notify_all();
                continue;
            }
            TreemapFrameRequest request = std::move(*shared_->pending);
            shared_->pending.reset();
            const std::uint64_t serial = shared_->requestedSerial;
            if (last_ && !request.whole && request.instances == last_->instances && request.pixelSize == last_->pixelSize &&
                sameExceptHover(request.uniforms, last_->uniforms) && request.uniforms.hoveredNodeID == last_->uniforms.hoveredNodeID) {
                // Nothing that shows has changed; the cell of either rectangle
                // may be the one drawn hovered.
                drawnHoverRect_ = unite(drawnHoverRect_, request.hoveredRect);
                last_->hoveredRect = request.hoveredRect;
                shared_->answeredSerial = serial;
                shared_->answered.notify_all();
                continue;
            }
            lock.unlock();

            QImage image = draw(request);

            lock.lock();
            shared_->ready = TreemapFinishedFrame{image, request.instances};
            last_ = std::move(request);
            shared_->answeredSerial = serial;
            if (shared_->frameReady) shared_->frameReady();
            shared_->answered.notify_all();
        }
    }

    /// Draws the frame into the framebuffer, which holds the last frame, and
    /// returns its pixels.
    QImage draw(const TreemapFrameRequest& request) {
        const auto start = std::chrono::steady_clock::now();
        const bool sameSize = fbo_ && fbo_->size() == request.pixelSize;
        if (!sameSize) {
            fbo_.reset();
            fbo_ = std::make_unique<QOpenGLFramebufferObject>(request.pixelSize);
        }
        fbo_->bind();
        // A hovered node without a cell's rectangle names no damage: drawn whole.
        const auto located = [](const Uniforms& uniforms, const std::optional<duvi::RectF>& rect) {
            return uniforms.hoveredNodeID == 0xFFFFFFFFu || rect.has_value();
        };
        // The framebuffer holds the last frame of the same picture: only the
        // cells hovered then and now differ from the frame wanted.
        const bool hoverOnly = !request.whole && atRest(request.uniforms) && request.cells && request.grid && request.instances &&
                               located(request.uniforms, request.hoveredRect) && sameSize && last_ && !lastImage_.isNull() &&
                               request.instances == last_->instances && sameExceptHover(request.uniforms, last_->uniforms) &&
                               located(last_->uniforms, drawnHoverRect_);
        QImage image = freeImage(request.pixelSize);
        if (hoverOnly) {
            const QRect damage = drawDamage(request, unite(drawnHoverRect_, request.hoveredRect));
            glFinish();
            // A frame whose image could not be allocated stays null.
            if (!image.isNull()) std::memcpy(image.bits(), lastImage_.constBits(), static_cast<std::size_t>(image.sizeInBytes()));
            readBack(image, damage);
            shared_->hoverFrames.fetch_add(1);
            shared_->lastHoverMs.store(millisecondsSince(start));
        } else {
            glDisable(GL_SCISSOR_TEST);
            pipeline_.use(request.instances);
            pipeline_.clear(request.pixelSize);
            pipeline_.drawAll(request.uniforms, request.pixelSize);
            glFinish();
            readBack(image, image.rect());
            shared_->wholeFrames.fetch_add(1);
            shared_->lastWholeMs.store(millisecondsSince(start));
        }
        fbo_->release();
        drawnHoverRect_ = request.hoveredRect;
        spareImage_ = std::exchange(lastImage_, image);
        return image;
    }

    /// An image of `size` for the next frame: the one before the last when
    /// nothing else holds it any more (the widget has taken a newer frame),
    /// else a new one.
    QImage freeImage(QSize size) {
        QImage image = std::exchange(spareImage_, QImage());
        if (image.size() != size || !image.isDetached()) image = QImage(size, QImage::Format_RGB32);
        return image;
    }

    /// Copies `area` (top row first) of the bound framebuffer into `image`,
    /// turning OpenGL's bottom-first rows over and making every pixel opaque:
    /// the window shows the frame's colours as they are, whatever alpha the
    /// last record drawn over a pixel left there.
    void readBack(QImage& image, QRect area) {
        area &= image.rect();
        if (area.isEmpty()) return;
        const int width = area.width(), height = area.height();
        const auto row = [&](int index) { return reinterpret_cast<std::uint32_t*>(image.scanLine(area.y() + index)) + area.x(); };
        // Blue, green, red, alpha in memory is QImage's 32-bit pixel on a
        // little-endian machine; the rows land bottom first, in place.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image.bytesPerLine() / 4));
        glReadPixels(area.x(), image.height() - area.y() - height, width, height, GL_BGRA, GL_UNSIGNED_BYTE, row(0));
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        constexpr std::uint32_t opaque = 0xFF000000u;
        for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
            std::uint32_t* upper = row(top);
            std::uint32_t* lower = row(bottom);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = upper[x];
                upper[x] = lower[x] | opaque;
                lower[x] = pixel | opaque;
            }
        }
    }

    /// Redraws whole pixels around `damage` (view points) in the bound
    /// framebuffer, from every record that reaches them, in drawing order;
    /// the pixels redrawn.
    QRect drawDamage(const TreemapFrameRequest& request, std::optional<duvi::RectF> damage) {
        const QSize size = request.pixelSize;
        if (!damage) return {};
        const double dprX = static_cast<double>(size.width()) / std::max(1.0f, request.uniforms.viewportSize[0]);
        const double dprY = static_cast<double>(size.height()) / std::max(1.0f, request.uniforms.viewportSize[1]);
        const int x0 = std::max(0, static_cast<int>(std::floor(damage->x * dprX)) - 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(damage->y * dprY)) - 1);
        const int x1 = std::min(size.width(), static_cast<int>(std::ceil(damage->maxX() * dprX)) + 1);
        const int y1 = std::min(size.height(), static_cast<int>(std::ceil(damage->maxY() * dprY)) + 1);
        if (x1 <= x0 || y1 <= y0) return {};
        const duvi::RectF area{static_cast<float>(x0 / dprX), static_cast<float>(y0 / dprY), static_cast<float>((x1 - x0) / dprX),
                               static_cast<float>((y1 - y0) / dprY)};
        const std::vector<std::uint32_t> indices = request.grid->cellsOverlapping(*request.cells, area);
        std::vector<MetalTreemapInstance> subset;
        subset.reserve(indices.size());
        for (std::uint32_t index : indices) {
            if (index < request.instances->size()) subset.push_back((*request.instances)[index]);
        }
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, size.height() - y1, x1 - x0, y1 - y0);
        pipeline_.clear(size);
        pipeline_.drawSubset(request.uniforms, subset.data(), static_cast<int>(subset.size()), size);
        glDisable(GL_SCISSOR_TEST);
        return QRect(x0, y0, x1 - x0, y1 - y0);
    }

    QImage renderImage(const TreemapFrameRequest& request) {
        QOpenGLFramebufferObject fbo(request.pixelSize);
        if (!fbo.isValid() || !fbo.bind()) return {};
        glDisable(GL_SCISSOR_TEST);
        pipeline_.use(request.instances);
        pipeline_.clear(request.pixelSize);
        pipeline_.drawAll(request.uniforms, request.pixelSize);
        glFinish();
        // OpenGL keeps the bottom row first; the image is turned top first.
        QImage image = fbo.toImage(true);
        fbo.release();
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    std::shared_ptr<Shared> shared_;
    QOffscreenSurface* surface_;
    Pipeline pipeline_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    /// The last frame's pixels, which a hover-only frame patches a copy of,
    /// and the frame's before, whose memory the next frame takes when free.
    QImage lastImage_;
    QImage spareImage_;
    /// The rectangle of the cell drawn hovered in the framebuffer, or of
    /// either cell when two were hovered between frames.
    std::optional<duvi::RectF> drawnHoverRect_;
    std::optional<TreemapFrameRequest> last_;
};

} // namespace

TreemapFrameRenderer::TreemapFrameRenderer(QOffscreenSurface* surface, std::function<void()> frameReady, std::function<void()> failed)
    : shared_(std::make_shared<Shared>()) {
    shared_->frameReady = std::move(frameReady);
    shared_->failedCallback = std::move(failed);
    QThread* thread = QThread::create([shared = shared_, surface] {
        RenderLoop(shared, surface).run();
        shared->end();
    });
    thread->setObjectName(QStringLiteral("treemap renderer"));
    // The thread ends on its own; what the GUI thread made goes there afterwards.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, surface, &QObject::deleteLater);
    static const bool joinsAtExit = [] {
        qAddPostRoutine(joinLiveThreads);
        return true;
    }();
    (void)joinsAtExit;
    liveThreads().removeIf([](const LiveThread& live) { return !live.thread; });
    liveThreads().append(LiveThread{thread, shared_});
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        // No thread could be made (a process at its thread limit): the view
        // falls back to its flat picture.
        shared_->fail();
        shared_->end();
        thread->deleteLater();
        surface->deleteLater();
    }
}

TreemapFrameRenderer::~TreemapFrameRenderer() { shared_->requestStop(); }

std::uint64_t TreemapFrameRenderer::request(TreemapFrameRequest request) {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = std::move(request);
    ++shared_->requestedSerial;
    shared_->wake.notify_all();
    return shared_->requestedSerial;
}

std::optional<TreemapFinishedFrame> TreemapFrameRenderer::takeFrame() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->ready, std::nullopt);
}

void TreemapFrameRenderer::waitUntilDrawn() {
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait(lock, [&] {
        return shared_->failed || shared_->ended || (shared_->answeredSerial >= shared_->requestedSerial && shared_->jobs.empty());
    });
}

QImage TreemapFrameRenderer::renderImage(TreemapFrameRequest request) {
    auto job = std::make_shared<Shared::ImageJob>();
    job->request = std::move(request);
    std::future<QImage> result = job->result.get_future();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->failed || shared_->ended || shared_->stop) return {};
        shared_->jobs.push_back(job);
        shared_->wake.notify_all();
    }
    return result.get();
}

bool TreemapFrameRenderer::failed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failed;
}

std::uint64_t TreemapFrameRenderer::wholeFrames() const { return shared_->wholeFrames.load(); }
std::uint64_t TreemapFrameRenderer::hoverFrames() const { return shared_->hoverFrames.load(); }
double TreemapFrameRenderer::lastWholeFrameMilliseconds() const { return shared_->lastWholeMs.load(); }
double TreemapFrameRenderer::lastHoverFrameMilliseconds() const { return shared_->lastHoverMs.load(); }

} // namespace orvanta::ui
