#pragma once
// The treemap's drawing on a thread of its own. The thread's OpenGL context
// draws each requested frame into its framebuffer object and reads the
// pixels back into an image; the widget, on the GUI thread, only paints the
// newest finished image. No frame of a million cells ever holds the GUI
// thread, and the window itself stays a plain raster window: showing a frame
// is a copy of its pixels, never a composition through OpenGL.
//
// Requests are coalesced: while a frame is drawn newer requests replace one
// another and only the latest is drawn next. A request that differs from the
// last frame in the hovered node alone redraws only the cells hovered before
// and now, from the records that reach them, in drawing order, so its pixels
// equal those of a whole frame; only that rectangle is read back, into a copy
// of the last image.
#include <QImage>
#include <QSurfaceFormat>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Visualisation/TreemapPacking.h"

class QOffscreenSurface;
class QThread;

namespace orvanta::ui {

/// The OpenGL 3.3 core format of the treemap's contexts.
QSurfaceFormat treemapSurfaceFormat();
/// The shader texts (one uniform block, written once for both stages).
const char* treemapVertexShaderSource();
const char* treemapFragmentShaderSource();

/// Everything one frame depends on.
struct TreemapFrameRequest {
    std::shared_ptr<const std::vector<MetalTreemapInstance>> instances;
    /// The cells and grid the records came from, for hover-only redraws.
    std::shared_ptr<const std::vector<duvi::TreemapCell>> cells;
    std::shared_ptr<const TreemapHitGrid> grid;
    Uniforms uniforms;
    QSize pixelSize;
    /// The hovered cell's rectangle in view points.
    std::optional<duvi::RectF> hoveredRect;
    /// Draw it whole even where a hover-only redraw would do.
    bool whole = false;
};

/// A finished frame: its pixels, opaque and top row first.
struct TreemapFinishedFrame {
    QImage image;
    /// The records it shows.
    std::shared_ptr<const std::vector<MetalTreemapInstance>> instances;
};

class TreemapFrameRenderer {
public:
    /// Starts the thread, which makes its context and builds its pipeline at
    /// once, before any frame is asked for. It draws on `surface` (made on the
    /// GUI thread, and deleted there once the thread has ended). `frameReady`
    /// and `failed` are called on the thread, never after this object is
    /// gone; they must only post.
    TreemapFrameRenderer(QOffscreenSurface* surface, std::function<void()> frameReady, std::function<void()> failed);
    /// Asks the thread to end after its current frame without waiting: it
    /// releases its objects itself.
    ~TreemapFrameRenderer();
    TreemapFrameRenderer(const TreemapFrameRenderer&) = delete;
    TreemapFrameRenderer& operator=(const TreemapFrameRenderer&) = delete;

    /// Replaces the pending request; the serial of the frame that will answer it.
    std::uint64_t request(TreemapFrameRequest request);
    /// The newest finished frame not yet taken, if any.
    std::optional<TreemapFinishedFrame> takeFrame();
    /// Blocks until every request so far has been answered (or the thread failed).
    void waitUntilDrawn();
    /// Draws `request` into a framebuffer of its size and reads it back, top
    /// row first; null on failure. Blocks until done.
    QImage renderImage(TreemapFrameRequest request);

    bool failed() const;
    /// Frames drawn whole and hover-only frames drawn so far.
    std::uint64_t wholeFrames() const;
    std::uint64_t hoverFrames() const;
    /// How long the last whole frame and the last hover-only frame took, the
    /// GPU and the reading back of its pixels included.
    double lastWholeFrameMilliseconds() const;
    double lastHoverFrameMilliseconds() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace orvanta::ui
