/*
 * Keeps the treemap's picture in step with the state it is given and turns pointer and key input
 * into callbacks. State and size are reduced to signatures; when these change, a background job
 * computes cells, records and labels into a frame and posts it to the GUI thread. Serial numbers
 * decide whether that frame is still wanted. Applying it hands its parts to the OpenGL child and
 * the label overlay, or shows the job's flat image in the fallback. Hit tests read the applied
 * frame, and node ids go out with a tree identity, because an id has meaning only within its tree.
 */
#include "Visualisation/TreemapHostView.h"

#include "Shell/SacredLockTitle.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Visualisation/TreemapGLView.h"

namespace orvanta::ui {

using duvi::NodeID;
using duvi::RectF;
using duvi::TreemapCell;

namespace {

const QColor clearColor = QColor::fromRgbF(0.08f, 0.09f, 0.11f, 1.0f);

// A cell with a virtual label stands for no node that can be chosen. The pointer code reports its
// label and bytes but neither selects it, zooms into it nor passes on its nodeID.
bool isVirtualTile(const TreemapCell& cell) { return cell.virtualLabel.has_value(); }

QFont labelFont(const TreemapCellLabel& label) {
    QFont font;
    // QFont accepts only pixel sizes above zero, hence the floor of 1. A size of 10.4 becomes 10.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(label.fontSize))));
    font.setWeight(label.isDirectoryFrame ? QFont::DemiBold : QFont::Medium);
    return font;
}

/// Draws the labels in view points: white text over a dark shadow, each line
/// cut at its end when it does not fit.
void paintLabels(QPainter& painter, const std::vector<TreemapCellLabel>& labels, double textAlpha, double shadowAlpha) {
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const TreemapCellLabel& label : labels) {
        const QFont font = labelFont(label);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QRectF rect(label.rect.x, label.rect.y, label.rect.width, label.rect.height);
        // Skipped before the painter is saved, so every save below still meets its restore.
        if (rect.width() <= 0 || rect.height() <= 0) continue;
        // A label that does not wrap is kept on one line: its line breaks become spaces instead of
        // starting new lines.
        const QStringList lines = label.wraps ? QString::fromStdString(label.text).split(QLatin1Char('\n'))
                                              : QStringList{QString::fromStdString(label.text).replace(QLatin1Char('\n'), QLatin1Char(' '))};
        painter.save();
        painter.setClipRect(rect);
        // Text is drawn from its baseline, so the first line sits one ascent below the top of the
        // rectangle.
        double y = rect.top() + metrics.ascent();
        for (const QString& line : lines) {
            // Stops at the first line that would begin at or below the bottom. With a line spacing
            // of 16 in a rectangle 30 high, lines begin at 0, 16 and 32: two are drawn, the second
            // cut by the clip if it reaches too far, and the third ends the loop.
            if (y - metrics.ascent() >= rect.bottom()) break;
            const QString text = metrics.elidedText(line, Qt::ElideRight, rect.width());
            // The shadow goes first and one point lower, so that the white text lies over it.
            painter.setPen(QColor::fromRgbF(0, 0, 0, shadowAlpha));
            painter.drawText(QPointF(rect.left(), y + 1), text);
            painter.setPen(QColor::fromRgbF(1, 1, 1, textAlpha));
            painter.drawText(QPointF(rect.left(), y), text);
            y += metrics.lineSpacing();
        }
        painter.restore();
    }
}

/// An image of `size` view points at pixel ratio `dpr`, filled with `fill`.
QImage filledImage(QSize size, qreal dpr, const QColor& fill) {
    QImage image(std::max(1, static_cast<int>(std::lround(size.width() * dpr))),
                 std::max(1, static_cast<int>(std::lround(size.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    // From here a painter on this image works in view points: 200 by 100 points at ratio 1.5 fill
    // its 300 by 150 pixels. Callers can therefore use cell and label rectangles unchanged.
    image.setDevicePixelRatio(dpr);
    image.fill(fill);
    return image;
}

/// The labels for the OpenGL drawing, painted once per layout on the thread
/// that computed it, so that a new picture costs the GUI thread one copy of
/// an image; null when there is no label.
QImage paintLabelImage(const std::vector<TreemapCellLabel>& labels, QSize size, qreal dpr) {
    if (labels.empty()) return {};
    QImage image = filledImage(size, dpr, Qt::transparent);
    QPainter painter(&image);
    paintLabels(painter, labels, 0.94, 0.85);
    return image;
}

/// The fallback picture: flat cells outlined in black at alpha 0.28.
QImage paintFallbackImage(const std::vector<TreemapCell>& cells, QSize size, qreal dpr) {
    QImage image = filledImage(size, dpr, clearColor);
    QPainter painter(&image);
    QPen outline(QColor::fromRgbF(0, 0, 0, 0.28));
    outline.setWidthF(1.0);
    // Painted in the order of the vector, so a cell that overlaps an earlier one covers it.
    for (const TreemapCell& cell : cells) {
        const QRectF rect(cell.rect.x, cell.rect.y, cell.rect.width, cell.rect.height);
        painter.fillRect(rect, QColor::fromRgbF(cell.color.red, cell.color.green, cell.color.blue, cell.color.alpha));
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
    }
    return image;
}

} // namespace

/// The labels over the OpenGL drawing: transparent for the mouse, painted
/// from the image that came with the labels. While the view is resized, the
/// labels belong to the picture of the old size, which the drawing stretches
/// until cells of the new size come: the image is stretched with it. Only on
/// a screen of another pixel ratio is it painted again here.
class TreemapLabelOverlay final : public QWidget {
public:
    explicit TreemapLabelOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // The labels and the image must come from the same layout: the image is what gets painted,
    // while the labels serve to paint it again for another pixel ratio.
    void setLabels(std::shared_ptr<const std::vector<TreemapCellLabel>> labels, QImage image) {
        labels_ = std::move(labels);
        image_ = std::move(image);
        update();
    }
    const std::shared_ptr<const std::vector<TreemapCellLabel>>& labels() const { return labels_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!labels_ || labels_->empty()) return;
        const qreal dpr = devicePixelRatioF();
        if (image_.isNull() || image_.devicePixelRatio() != dpr) image_ = paintLabelImage(*labels_, size(), dpr);
        QPainter painter(this);
        // The image counts its size in pixels and the widget in view points. At ratio 2 a widget
        // of 200 by 100 matches an image of 400 by 200 and is copied; other sizes are stretched.
        if (image_.size() == size() * dpr) {
            painter.drawImage(QPointF(0, 0), image_);
        } else {
            painter.drawImage(QRectF(rect()), image_, QRectF(image_.rect()));
        }
    }

private:
    std::shared_ptr<const std::vector<TreemapCellLabel>> labels_;
    QImage image_;
};

TreemapHostView::TreemapHostView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, and hovering would not be
    // noticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(1, 1);
    if (TreemapGLView::pipelineAvailable()) {
        glView_ = new TreemapGLView(this);
        connect(glView_, &TreemapGLView::pipelineFailed, this, [this] { enterFallback(); }, Qt::QueuedConnection);
        // Made after the drawing, so it is stacked above it. Without a pipeline neither child is
        // made, which is why the methods below test both pointers before use.
        overlay_ = new TreemapLabelOverlay(this);
    } else {
        fallback_ = true;
    }
    zoomTimer_.setInterval(16);
    connect(&zoomTimer_, &QTimer::timeout, this, [this] { zoomTick(); });
    pulseTimer_.setInterval(33);
    connect(&pulseTimer_, &QTimer::timeout, this, [this] {
        if (!glView_) return;
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        // The phase is the part of the current second that has passed: 250 ms into it gives 0.25.
        // It runs from 0 to just below 1 and starts over each second.
        glView_->setPulsePhase(static_cast<float>(ms % 1000) / 1000.0f);
    });
}

TreemapHostView::~TreemapHostView() {
    zoomTimer_.stop();
    pulseTimer_.stop();
    releaseFrame(std::move(frame_));
}

QWidget* TreemapHostView::labelOverlay() const { return overlay_; }

const std::vector<TreemapCell>& TreemapHostView::cells() const {
    // The result is a reference, so the empty case needs a vector that outlives the call.
    static const std::vector<TreemapCell> none;
    return frame_ && frame_->cells ? *frame_->cells : none;
}

// Switches to the flat picture for good: nothing here sets fallback_ back. The children are hidden
// rather than deleted, so their pointers stay valid for the code that still calls them.
void TreemapHostView::enterFallback() {
    if (fallback_) return;
    fallback_ = true;
    pulseTimer_.stop();
    if (glView_) glView_->hide();
    if (overlay_) overlay_->hide();
    // The fallback picture is painted by the worker: ask for a new one.
    requestedInstanceSignature_.clear();
    // Forced, because the cells may be unchanged and only the image is lacking. If a layout is
    // still being computed, the request waits for it, and the job that follows paints the flat
    // picture.
    requestRebuild(true);
    update();
}

void TreemapHostView::releaseFrame(std::shared_ptr<const TreemapFrame> frame) {
    // The frame may hold the last reference to a replaced tree of millions of
    // nodes: it is freed on a pool thread.
    if (!frame) return;
    // The job takes over this one reference and drops it on the pool thread. Others who hold the
    // frame keep it alive.
    QThreadPool::globalInstance()->start([frame = std::move(frame)]() mutable { frame.reset(); });
}

void TreemapHostView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* window = this->window()->windowHandle()) {
        // Qt 6.4 has no event for a new pixel ratio: a move to another screen
        // repaints the labels, whose image compares its ratio.
        disconnect(screenConnection_);
        // A widget that is shown again may sit in another window, and connecting anew without
        // cutting the old connection would add one more call for each show.
        screenConnection_ = connect(window, &QWindow::screenChanged, this, [this] {
            if (overlay_) overlay_->update();
            if (hasState_) requestRebuild(false);
        });
    }
}

void TreemapHostView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (glView_) glView_->setGeometry(rect());
    if (overlay_) overlay_->setGeometry(rect());
    // Marked as a resize, which turns off spreadOverThreads for this layout. The old picture stays
    // on screen, stretched by the children, until the new frame is applied.
    if (hasState_) requestRebuild(false, true);
}

void TreemapHostView::updateState(const TreemapHostState& state) {
    // Compared before lastRootID_ is overwritten below; afterwards the two would be equal and no
    // zoom would start.
    const bool animationWanted = state.rootID != lastRootID_ && state.animatedZoom;
    const std::uint64_t previousTick = lastLiveRadarTick_;
    lastLiveRadarTick_ = state.liveRadarTick;
    // An update that keeps the root touches no pending animation, so a state that arrives before
    // the new root's frame does not cancel its zoom. A new root without animation, or with no
    // picture to start from, does clear it.
    if (animationWanted && frame_) {
        // The source rectangle is found by the worker in the picture shown now.
        pendingAnimation_ = AnimationRequest{frame_->rootID, frame_};
    } else if (state.rootID != lastRootID_) {
        pendingAnimation_.reset();
    }
    lastRootID_ = state.rootID;
    state_ = state;
    hasState_ = true;
    if (glView_) glView_->setCushionMode(!state.framedMode);
    // A new radar tick packs the records again even when both signatures are the same as before.
    requestRebuild(previousTick != state.liveRadarTick);
}

void TreemapHostView::applyEmptyFrame() {
    // Cleared so that the next real state is requested even if it equals the one shown before the
    // view was emptied.
    requestedLayoutSignature_.clear();
    requestedInstanceSignature_.clear();
    // Moving the requested serial on makes a frame still being computed out of date. If serial 7
    // is under way, both become 8, and applyFrame discards 7 when it arrives instead of filling
    // the emptied view.
    appliedSerial_ = requestedSerial_ = requestedSerial_ + 1;
    layoutInFlightSerial_ = 0;
    repackAfterLayout_ = false;
    pendingAnimation_.reset();
    // An empty frame is shown already, so the children have nothing new to receive.
    if (frame_ && frame_->cells && frame_->cells->empty()) return;
    auto empty = std::make_shared<TreemapFrame>();
    empty->serial = appliedSerial_;
    empty->cells = std::make_shared<const std::vector<TreemapCell>>();
    empty->instances = std::make_shared<const std::vector<MetalTreemapInstance>>();
    empty->labels = std::make_shared<const std::vector<TreemapCellLabel>>();
    empty->grid = std::make_shared<const TreemapHitGrid>();
    releaseFrame(std::exchange(frame_, empty));
    hoveredNodeID_.reset();
    hoveredCellIndex_.reset();
    hoveredVirtualActive_ = false;
    if (glView_) {
        glView_->setInstances(empty->instances);
        glView_->setCellIndex(empty->cells, empty->grid);
        glView_->setHovered(std::nullopt, std::nullopt);
    }
    if (overlay_) overlay_->setLabels(empty->labels, {});
    pulseTimer_.stop();
    if (fallback_) update();
}

void TreemapHostView::requestRebuild(bool forcePack, bool resizing) {
    const float w = static_cast<float>(width()), h = static_cast<float>(height());
    // With no state or tree, or a side of 4 points or less, there is nothing to lay out and the
    // view is emptied at once, without a job.
    if (!hasState_ || !state_.arena || w <= 4 || h <= 4) {
        applyEmptyFrame();
        return;
    }
    TreemapLayoutParams params;
    params.revision = state_.revision;
    params.rootID = state_.rootID;
    params.width = w;
    params.height = h;
    params.framedMode = state_.framedMode;
    params.tilingStyle = state_.tilingStyle;
    params.metric = state_.metric;
    params.showPackageContents = state_.showPackageContents;
    params.colorMapper = state_.colorMapper;
    params.freeSpaceBytes = state_.freeSpaceBytes;
    params.otherSpaceBytes = state_.otherSpaceBytes;
    params.spreadOverThreads = !resizing;
    const std::string layoutSignature = treemapLayoutSignature(params);
    const bool layoutChanged = layoutSignature != requestedLayoutSignature_;
    const std::size_t matchedCount = state_.matchedNodeIDs ? state_.matchedNodeIDs->size() : 0;
    const std::string instanceSignature =
        treemapInstanceSignature(layoutSignature, state_.selectedNodeID, state_.highlightedKindID, matchedCount,
                                 state_.containerRevision, state_.matchRevision);
    // The usual end for repeated updates: neither cells nor records would differ from what was
    // last asked for.
    if (!layoutChanged && !forcePack && instanceSignature == requestedInstanceSignature_) return;
    if (!layoutChanged && layoutInFlightSerial_ != 0 && layoutInFlightSerial_ == requestedSerial_) {
        // Only the records changed while the cells they need are still being
        // computed: a new request would stop that layout and compute it again
        // (the post-scan readers' results arrive just then). The records are
        // packed from those cells once they arrive instead.
        requestedInstanceSignature_ = instanceSignature;
        repackAfterLayout_ = true;
        return;
    }
    requestedLayoutSignature_ = layoutSignature;
    requestedInstanceSignature_ = instanceSignature;
    const std::uint64_t serial = ++requestedSerial_;

    // The cells of the shown picture serve again when only the records change.
    std::shared_ptr<const TreemapFrame> reuse;
    // The tree itself is compared too, because the layout parameters name only a revision and node
    // ids, not the arena they belong to.
    if (frame_ && frame_->layoutSignature == layoutSignature && frame_->arena == state_.arena) reuse = frame_;
    if (!reuse) ++layoutsRequested_;
    // Zero when only records are packed. A later change of records then starts a new job at once
    // instead of waiting for this one.
    layoutInFlightSerial_ = reuse ? 0 : serial;
    repackAfterLayout_ = false;
    TreemapPackingInputs packing;
    packing.rootID = state_.rootID;
    packing.selectedNodeID = state_.selectedNodeID;
    packing.framedMode = state_.framedMode;
    packing.highlightedKindID = state_.highlightedKindID;
    // Copied, not moved: the animation stays pending until a frame is applied. If this job is
    // overtaken, the next one can still find where the zoom starts.
    std::optional<AnimationRequest> animation = pendingAnimation_;
    const bool fallback = fallback_;
    const qreal dpr = devicePixelRatioF();
    const QSize viewSize = size();

    QPointer<TreemapHostView> self(this);
    // Everything the job works with is captured here on the GUI thread, because the view's state
    // may change while it runs. The shared pointers keep the tree, the node sets and the reused
    // frame alive until it ends.
    auto job = [self, serial, arena = state_.arena, params, layoutSignature, instanceSignature, reuse, packing,
                containers = state_.highlightedKindContainerIDs, matched = state_.matchedNodeIDs, animation, fallback, dpr,
                viewSize](std::stop_token stop) mutable {
        auto frame = std::make_shared<TreemapFrame>();
        frame->serial = serial;
        frame->arena = arena;
        frame->rootID = params.rootID;
        frame->layoutSignature = layoutSignature;
        frame->instanceSignature = instanceSignature;
        // The lock covers all reading of the tree. The images are painted after it is released,
        // since they need only the finished cells and labels. The result is false when the job was
        // asked to stop on the way.
        const bool complete = arena->withReadLock([&] {
            // Noted under the same lock as the cells, so that applyFrame can tell whether the
            // arena still holds the tree they were computed from.
            frame->treeIdentity = arena->identity();
            if (reuse) {
                frame->cells = reuse->cells;
                frame->grid = reuse->grid;
                frame->labels = reuse->labels;
            } else {
                frame->cells = std::make_shared<const std::vector<TreemapCell>>(computeTreemapCells(*arena, params, stop));
                frame->layoutComputed = true;
                // After a stop no grid or labels are built from these cells, and the frame is not
                // delivered.
                if (stop.stop_requested()) return false;
                frame->grid = std::make_shared<const TreemapHitGrid>(*frame->cells, params.width, params.height);
                frame->labels = std::make_shared<const std::vector<TreemapCellLabel>>(
                    chooseTreemapLabels(*frame->cells, *arena, params.metric));
            }
            if (stop.stop_requested()) return false;
            // These are plain pointers into the sets the job has captured, so they stay valid
            // while the records are packed.
            packing.highlightedKindContainerIDs = containers.get();
            packing.matchedNodeIDs = matched.get();
            PackedTreemapInstances packed = packTreemapInstances(*frame->cells, arena.get(), packing);
            frame->hasPulsingInstances = packed.hasPulsingInstances;
            frame->instances = std::make_shared<const std::vector<MetalTreemapInstance>>(std::move(packed.instances));
            // A zoom animates only within one tree: ids of another tree name other nodes.
            if (animation && animation->previousFrame && animation->previousFrame->arena == arena &&
                animation->previousFrame->treeIdentity == arena->identity() && params.width > 10 && params.height > 10 &&
                animation->previousRoot != params.rootID && arena->contains(animation->previousRoot) &&
                arena->contains(params.rootID)) {
                const float viewArea = params.width * params.height;
                const NodeID previous = animation->previousRoot;
                if (arena->isDescendant(params.rootID, previous) && animation->previousFrame->cells) {
                    // Zooming in: the new root was part of the old picture, so the zoom starts
                    // from the rectangle it filled there.
                    const auto rect = treemapBoundingRect(*animation->previousFrame->cells, *arena, params.rootID);
                    // A start that covers 96 percent of the view or more gives no zoom. In a view
                    // of 1000 by 500 the limit is 480000, so a rectangle of 990 by 490, with an
                    // area of 485100, is passed over.
                    if (rect && rect->area() < 0.96f * viewArea) frame->zoomFrom = rect;
                } else if (arena->isDescendant(previous, params.rootID)) {
                    // Zooming out: the old root is part of the new picture, so its rectangle is
                    // looked up in the new cells. When neither root lies within the other,
                    // zoomFrom stays empty and the picture simply changes.
                    const auto rect = treemapBoundingRect(*frame->cells, *arena, previous);
                    if (rect && rect->area() < 0.96f * viewArea) {
                        frame->zoomFrom = rect;
                        frame->zoomingOut = true;
                    }
                }
            }
            return true;
        });
        if (!complete || stop.stop_requested()) {
            // A stopped job reports back as well. Otherwise its serial would stay marked as a
            // layout in flight, and later changes of records would wait for cells that never come.
            QMetaObject::invokeMethod(
                self.data(),
                [self, serial] {
                    if (self) self->dropFrame(serial);
                },
                Qt::QueuedConnection);
            return;
        }
        if (fallback) {
            // The flat picture depends on the cells alone: it is painted again only for new cells.
            const bool keep = reuse && !reuse->fallbackImage.isNull() && reuse->fallbackImage.devicePixelRatio() == dpr;
            frame->fallbackImage = keep ? reuse->fallbackImage : paintFallbackImage(*frame->cells, viewSize, dpr);
        } else {
            // So are the labels.
            const bool keep = reuse && reuse->labelImage.devicePixelRatio() == dpr;
            frame->labelImage = keep ? reuse->labelImage : paintLabelImage(*frame->labels, viewSize, dpr);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, frame]() mutable {
                if (self) self->applyFrame(std::move(frame));
            },
            Qt::QueuedConnection);
    };
    if (startReader) {
        startReader(std::move(job));
    } else {
        // The pool offers no way to stop the job, so it gets an empty token, which never asks for
        // a stop. Such a job runs to its end, and applyFrame discards the result if a newer
        // request exists.
        QThreadPool::globalInstance()->start([job = std::move(job)]() mutable { job(std::stop_token()); });
    }
}

void TreemapHostView::dropFrame(std::uint64_t serial) {
    // A serial that has been overtaken, or one that only packed records, has nothing to clean up
    // here.
    if (serial != layoutInFlightSerial_ || serial != requestedSerial_) return;
    layoutInFlightSerial_ = 0;
    // Records that waited for the stopped layout are asked for again, with it.
    if (!std::exchange(repackAfterLayout_, false)) return;
    // The stopped layout's signature is still recorded as requested. Without clearing it, the call
    // below would find nothing changed and return without computing the cells.
    requestedLayoutSignature_.clear();
    requestRebuild(false);
}

void TreemapHostView::applyFrame(std::shared_ptr<TreemapFrame> frame) {
    // Only the latest request counts, and only while its tree is still held.
    if (frame->serial != requestedSerial_) return;
    // The arena may have been replaced, or may hold another tree by now, while the job's result
    // was on its way. The node ids in the frame would then name other nodes.
    if (!state_.arena || state_.arena != frame->arena || state_.arena->identity() != frame->treeIdentity) {
        dropFrame(frame->serial);
        return;
    }
    if (frame->serial == layoutInFlightSerial_) layoutInFlightSerial_ = 0;
    appliedSerial_ = frame->serial;
    const bool treeChanged = !frame_ || frame_->arena != frame->arena;
    // Compares the pointers, not the contents: a frame that only packed records shares its cell
    // vector with the one before. Its hovered index and labels then stay as they are.
    const bool cellsChanged = !frame_ || frame_->cells != frame->cells;
    ++framesApplied_;
    if (frame->layoutComputed) ++layoutsApplied_;
    pendingAnimation_.reset();
    // Copied out here because frame is moved from two lines further down.
    const auto zoomFrom = frame->zoomFrom;
    const bool zoomingOut = frame->zoomingOut;
    std::shared_ptr<const TreemapFrame> applied = std::move(frame);
    releaseFrame(std::exchange(frame_, applied));

    if (cellsChanged) {
        // The hovered cell is looked up again; a node of another tree is forgotten.
        hoveredCellIndex_.reset();
        if (treeChanged) {
            hoveredNodeID_.reset();
            hoveredVirtualActive_ = false;
        } else if (hoveredNodeID_) {
            // Searched from the back, so that of several cells with this id the one drawn last, on
            // top, is found. Counting down to 1 and using i - 1 keeps the unsigned index from
            // passing zero. If there is no such cell, the node stays hovered without a rectangle.
            for (std::size_t i = frame_->cells->size(); i > 0; --i) {
                if ((*frame_->cells)[i - 1].nodeID == *hoveredNodeID_ && !isVirtualTile((*frame_->cells)[i - 1])) {
                    hoveredCellIndex_ = i - 1;
                    break;
                }
            }
        }
    }
    if (glView_) {
        glView_->setInstances(frame_->instances);
        glView_->setCellIndex(frame_->cells, frame_->grid);
        // The hovered node's cell is another one in new cells.
        std::optional<RectF> hoveredRect;
        if (hoveredCellIndex_) hoveredRect = (*frame_->cells)[*hoveredCellIndex_].rect;
        glView_->setHovered(hoveredNodeID_, hoveredRect);
        // The timer runs only while some record pulses, since each tick asks for another frame.
        // When the pulsing ends, the phase returns to 0 so that the picture rests in a fixed
        // state.
        if (frame_->hasPulsingInstances) {
            if (!pulseTimer_.isActive()) pulseTimer_.start();
        } else {
            pulseTimer_.stop();
            glView_->setPulsePhase(0);
        }
    }
    if (overlay_ && cellsChanged) overlay_->setLabels(frame_->labels, frame_->labelImage);
    // Started in the same turn of the event loop as the new records are set. The drawing joins
    // both into one request, so the new cells first appear at the start of the zoom and not at
    // full size.
    if (zoomFrom) triggerZoomAnimation(*zoomFrom, zoomingOut);
    if (fallback_) update();
    // Records that changed while these cells were computed are packed from them now.
    if (std::exchange(repackAfterLayout_, false)) requestRebuild(true);
}

// MARK: Zoom animation

TreemapZoomTransform TreemapHostView::zoomTransformAt(double t) const {
    // With no zoom under way this is the default transform, the same one zoomTick sets at the end.
    if (!zoomFrom_) return {};
    return treemapZoomTransform(*zoomFrom_, zoomingOut_, static_cast<float>(width()), static_cast<float>(height()), t);
}

void TreemapHostView::triggerZoomAnimation(RectF from, bool zoomingOut) {
    zoomFrom_ = from;
    zoomingOut_ = zoomingOut;
    lastZoomFrom_ = from;
    ++zoomAnimationsStarted_;
    // Starting the clock again also restarts a zoom that is still running, now from the new
    // rectangle.
    zoomClock_.start();
    // The overlay takes no part in the zoom, so its labels would not lie on their cells until the
    // picture is at rest.
    if (overlay_) overlay_->hide();
    zoomTimer_.start();
    if (glView_) glView_->setZoom(zoomTransformAt(0));
}

void TreemapHostView::zoomTick() {
    if (!zoomFrom_) {
        zoomTimer_.stop();
        return;
    }
    // Ticks may be late or dropped: the transform depends on the time alone.
    const double t = std::min(static_cast<double>(zoomClock_.nsecsElapsed()) / 1e9 / zoomAnimDuration, 1.0);
    if (t >= 1.0) {
        // Clearing the rectangle also lets hitTestCell find cells again.
        zoomFrom_.reset();
        zoomTimer_.stop();
        if (glView_) glView_->setZoom(TreemapZoomTransform{});
        // The fallback may have begun during the zoom; the overlay must then stay hidden, as the
        // flat picture carries no labels.
        if (overlay_ && !fallback_) overlay_->show();
    } else if (glView_) {
        glView_->setZoom(zoomTransformAt(t));
    }
    if (fallback_) update();
}

// MARK: Painting (fallback)

void TreemapHostView::paintEvent(QPaintEvent*) {
    // While the pipeline works, the child widgets show the picture and nothing is painted here.
    if (!fallback_) return;
    QPainter painter(this);
    if (frame_ && !frame_->fallbackImage.isNull()) {
        // The image may still have an earlier, smaller size, so the background is filled first to
        // cover what it leaves open.
        painter.fillRect(rect(), clearColor);
        painter.drawImage(QPointF(0, 0), frame_->fallbackImage);
    } else {
        painter.fillRect(rect(), clearColor);
    }
}

QImage TreemapHostView::renderSnapshotImage() {
    ++snapshotsRequested_;
    if (fallback_ || !glView_) return {};
    // Without a native window there is no screen to take a ratio from, and the snapshot is made at
    // twice the view's size.
    const qreal scale = window() && window()->windowHandle() ? devicePixelRatioF() : 2.0;
    const QSize pixels(std::max(1, static_cast<int>(std::lround(scale * width()))),
                       std::max(1, static_cast<int>(std::lround(scale * height()))));
    QImage image = glView_->renderOffscreen(pixels);
    if (image.isNull()) return image;
    if (state_.arena && frame_ && frame_->labels) {
        // The labels are placed in view points. At scale 2 a label at x = 10 thus lands on pixel
        // 20, over its cell. The ratio must be set before the painter is opened on the image.
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        paintLabels(painter, *frame_->labels, 0.95, 0.9);
    }
    return image;
}

// MARK: Pointer and keys

std::optional<std::size_t> TreemapHostView::hitTestCell(QPointF point) const {
    // During a zoom the cells on screen are not where the grid has them, so nothing is hit until
    // it ends.
    if (zoomFrom_ || !frame_ || !frame_->grid || !frame_->cells) return std::nullopt;
    return frame_->grid->hit(*frame_->cells, static_cast<float>(point.x()), static_cast<float>(point.y()));
}

void TreemapHostView::setHover(std::optional<NodeID> nodeID, std::optional<std::size_t> cellIndex) {
    std::optional<RectF> rect;
    // An index beyond the present cells gives no rectangle; the node is then hovered without one.
    if (frame_ && frame_->cells && cellIndex && *cellIndex < frame_->cells->size()) rect = (*frame_->cells)[*cellIndex].rect;
    hoveredNodeID_ = nodeID;
    hoveredCellIndex_ = cellIndex;
    if (glView_) glView_->setHovered(nodeID, rect);
}

void TreemapHostView::mouseMoveEvent(QMouseEvent* event) {
    const auto index = hitTestCell(event->position());
    const std::uint64_t identity = frameTreeIdentity();
    if (index) {
        const TreemapCell& cell = (*frame_->cells)[*index];
        if (isVirtualTile(cell)) {
            // No node is hovered over a virtual tile, so the drawing's hover is cleared. The tile
            // itself is reported on every move, while a node is reported only when the pointer
            // enters it.
            if (hoveredNodeID_) setHover(std::nullopt, std::nullopt);
            hoveredVirtualActive_ = true;
            if (onHover) onHover(std::nullopt, HoveredVirtualTile{*cell.virtualLabel, cell.virtualBytes}, identity);
            return;
        }
        // Moves within one cell end here, so the callback and the drawing hear only of changes.
        if (hoveredNodeID_ == cell.nodeID && !hoveredVirtualActive_) return;
        hoveredVirtualActive_ = false;
        setHover(cell.nodeID, index);
        if (onHover) onHover(cell.nodeID, std::nullopt, identity);
        return;
    }
    // Nothing was hovered before either, so moving over empty ground is not reported again and
    // again.
    if (!hoveredNodeID_ && !hoveredVirtualActive_) return;
    hoveredVirtualActive_ = false;
    setHover(std::nullopt, std::nullopt);
    if (onHover) onHover(std::nullopt, std::nullopt, identity);
}

void TreemapHostView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hoveredNodeID_ || hoveredVirtualActive_) {
        hoveredVirtualActive_ = false;
        setHover(std::nullopt, std::nullopt);
    }
    // Reported even when nothing was hovered here, so the receiver is told to clear its hover on
    // each leave.
    if (onHover) onHover(std::nullopt, std::nullopt, frameTreeIdentity());
}

void TreemapHostView::mousePressEvent(QMouseEvent* event) {
    // Key events go to the widget with the focus; taking it here lets the space key reach
    // keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    const auto index = hitTestCell(event->position());
    if (event->button() == Qt::RightButton) {
        // The node is selected before its menu opens. On a virtual tile or empty ground the
        // selection stays as it is, and the menu offers only Zoom Out.
        if (index && !isVirtualTile((*frame_->cells)[*index])) {
            if (onSelect) onSelect((*frame_->cells)[*index].nodeID, frameTreeIdentity());
        }
        showContextMenu(event->globalPosition().toPoint(), index);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (!index) return;
    const TreemapCell& cell = (*frame_->cells)[*index];
    if (isVirtualTile(cell)) return;
    if (onSelect) onSelect(cell.nodeID, frameTreeIdentity());
}

void TreemapHostView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Qt delivers the second of two quick presses as a double click. For other buttons it
        // counts as an ordinary press, so a fast second right click still opens the menu.
        mousePressEvent(event);
        return;
    }
    const auto index = hitTestCell(event->position());
    if (!index) return;
    const TreemapCell& cell = (*frame_->cells)[*index];
    if (isVirtualTile(cell)) return;
    if (onZoomIn) onZoomIn(cell.nodeID, frameTreeIdentity());
}

void TreemapHostView::keyPressEvent(QKeyEvent* event) {
    if (event->text() == QStringLiteral(" ") && state_.selectedNodeID) {
        if (onContextAction) {
            // The selected node belongs to the current state, not necessarily to the picture on
            // screen, so the identity comes from the state's tree.
            const std::uint64_t identity = state_.arena ? state_.arena->identity() : 0;
            onContextAction(TreemapMenuItem{TreemapContextAction::quickLook, *state_.selectedNodeID, identity, {}});
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Chooses the zoom entry's title and whether it can be used. A folder, or an id the tree does not
// hold, gets Zoom In. A file leads to its parent, which is pointless when the parent is the zoom
// root already: with root 5, a file in folder 5 gets a disabled entry and a file in folder 9 an
// enabled one.
ChartZoomItem chartZoomItem(const duvi::FileTreeArena& tree, NodeID nodeID, NodeID zoomRootID) {
    if (!tree.contains(nodeID) || tree.node(nodeID).isDirectory()) return {QStringLiteral("Zoom In"), true};
    return {QStringLiteral("Zoom to Enclosing Folder"), tree.node(nodeID).parentID != zoomRootID};
}

void TreemapHostView::showContextMenu(QPoint globalPosition, std::optional<std::size_t> cellIndex) {
    QMenu menu(this);
    const std::uint64_t identity = frameTreeIdentity();
    const std::shared_ptr<duvi::FileTreeArena> tree = frame_ ? frame_->arena : nullptr;
    // The items only note which of them was chosen. The action itself runs at the end of this
    // method, after the menu has closed.
    auto chosen = std::make_shared<std::optional<TreemapMenuItem>>();
    auto add = [&](const QString& title, TreemapContextAction action, NodeID nodeID, const std::string& path) {
        QAction* item = menu.addAction(title);
        // Without a filter every action counts as available.
        item->setEnabled(!isActionAvailable || isActionAvailable(action));
        connect(item, &QAction::triggered, &menu, [chosen, entry = TreemapMenuItem{action, nodeID, identity, path}] {
            *chosen = entry;
        });
    };
    const bool onNode = cellIndex && frame_ && !isVirtualTile((*frame_->cells)[*cellIndex]);
    if (!onNode) {
        add(QStringLiteral("Zoom Out"), TreemapContextAction::zoomOut, state_.rootID, {});
    } else {
        const NodeID nodeID = (*frame_->cells)[*cellIndex].nodeID;
        // The path shown travels with every item: an action runs only while it still names this node.
        const std::string path = tree && tree->contains(nodeID) ? tree->fullPath(nodeID) : std::string();
        const TreemapMenuFacts facts = menuFacts && tree ? menuFacts(path) : TreemapMenuFacts{};
        const ChartZoomItem zoom = tree ? chartZoomItem(*tree, nodeID, state_.rootID) : ChartZoomItem{QStringLiteral("Zoom In")};
        add(zoom.title, TreemapContextAction::zoomIn, nodeID, path);
        // Only ever switches the entry off: setting it to zoom.enabled directly would undo a
        // refusal by isActionAvailable.
        if (!zoom.enabled) menu.actions().back()->setEnabled(false);
        add(QStringLiteral("Zoom Out"), TreemapContextAction::zoomOut, nodeID, path);
        add(QStringLiteral("Refresh Selection"), TreemapContextAction::refreshSelection, nodeID, path);
        menu.addSeparator();
        add(QStringLiteral("Quick Look"), TreemapContextAction::quickLook, nodeID, path);
        add(QStringLiteral("Reveal in Finder"), TreemapContextAction::revealInFinder, nodeID, path);
        add(QStringLiteral("Open"), TreemapContextAction::openItem, nodeID, path);
        add(QStringLiteral("Copy Path"), TreemapContextAction::copyPath, nodeID, path);
        menu.addSeparator();
        if (tree) {
            add(sacredLockTitle(facts.isProtected, !tree->contains(nodeID) || tree->node(nodeID).isDirectory()),
                TreemapContextAction::toggleProtected, nodeID, path);
            add(QStringLiteral("Safe Relocate (Symlink)..."), TreemapContextAction::relocateSymlink, nodeID, path);
            if (facts.isEvictableCloudItem) add(QStringLiteral("Evict Local Cloud Copy"), TreemapContextAction::evictCloud, nodeID, path);
        }
        add(QStringLiteral("Stage in Cleanup Basket"), TreemapContextAction::stageInBasket, nodeID, path);
        add(QStringLiteral("Move to Trash"), TreemapContextAction::moveToTrash, nodeID, path);
    }
    // Points to a menu on the stack, so it is valid only while exec runs and is cleared right
    // after.
    openMenu_ = &menu;
    // A nested event loop: the model may install another tree meanwhile; the
    // items carry their tree's identity and path, so the receiver can tell.
    menu.exec(globalPosition);
    openMenu_ = nullptr;
    // Empty when the menu was dismissed without a choice.
    if (*chosen && onContextAction) onContextAction(**chosen);
}

} // namespace orvanta::ui
