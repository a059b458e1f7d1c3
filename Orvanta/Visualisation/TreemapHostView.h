#pragma once
// The view behind the cushion and framed treemap. It receives the workspace
// model's state through `updateState`, decides by two text signatures whether
// the layout or only the GPU records must be rebuilt, and has a worker do it:
// layout, packing, label choice, hit-test grid and the zoom animation's
// source rectangle are computed off the GUI thread inside the tree's read
// lock, and a result is applied only if it is the latest and its tree is
// still the one held. Until then the old picture stays. It keeps a label
// overlay above the OpenGL drawing, animates zooming, hit-tests the pointer
// and turns clicks, double clicks, right clicks and the space bar into
// callbacks that carry the identity of the tree their node ids belong to.
// Without a usable OpenGL 3.3 core pipeline it paints flat outlined cells.
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "Shell/HoverState.h"
#include "Visualisation/TreemapPacking.h"


namespace orvanta::ui {

class TreemapGLView;
class TreemapLabelOverlay;

enum class TreemapContextAction {
    zoomIn,
    zoomOut,
    refreshSelection,
    quickLook,
    revealInFinder,
    openItem,
    toggleProtected,
    relocateSymlink,
    evictCloud,
    stageInBasket,
    moveToTrash,
    copyPath,
};

/// A context action with the node it names, the identity of that node's tree
/// and the node's full path (raw bytes) when it was shown; empty when no path
/// was shown (the space bar, the empty-space menu).
struct TreemapMenuItem {
    TreemapContextAction action = TreemapContextAction::zoomIn;
    duvi::NodeID nodeID = 0;
    std::uint64_t treeIdentity = 0;
    std::string path;
};

/// What the node menu needs to know about a path beyond the tree.
struct TreemapMenuFacts {
    bool isProtected = false;
    bool isEvictableCloudItem = false;
};

/// The zoom item of a node menu: "Zoom In" on a folder; on a file "Zoom to
/// Enclosing Folder" (a zoom shows the folder that holds it), enabled only
/// while that folder is not the zoom root already.
struct ChartZoomItem {
    QString title;
    bool enabled = true;
};
ChartZoomItem chartZoomItem(const duvi::FileTreeArena& tree, duvi::NodeID nodeID, duvi::NodeID zoomRootID);

/// Everything `updateState` takes.
struct TreemapHostState {
    std::shared_ptr<duvi::FileTreeArena> arena;
    std::int64_t revision = 0;
    std::uint64_t liveRadarTick = 0;
    duvi::NodeID rootID = duvi::FileTreeArena::rootID;
    std::optional<duvi::NodeID> selectedNodeID;
    std::optional<std::uint16_t> highlightedKindID;
    std::shared_ptr<const TreemapNodeIDSet> highlightedKindContainerIDs;
    std::uint64_t containerRevision = 0;
    /// The matches of a search; none without a search (revision 0).
    std::shared_ptr<const TreemapNodeIDSet> matchedNodeIDs;
    std::uint64_t matchRevision = 0;
    bool framedMode = false;
    duvi::TreemapTilingStyle tilingStyle = duvi::TreemapTilingStyle::squarified;
    duvi::SizeMetric metric = duvi::SizeMetric::physical;
    bool showPackageContents = false;
    duvi::ColorMapper colorMapper{duvi::ColorSchemeMode::fileKind, 0, 1};
    bool animatedZoom = true;
    std::int64_t freeSpaceBytes = 0;
    std::int64_t otherSpaceBytes = 0;
};

/// One applied picture: the cells of one tree and everything derived from them.
struct TreemapFrame {
    std::uint64_t serial = 0;
    std::shared_ptr<duvi::FileTreeArena> arena;
    std::uint64_t treeIdentity = 0;
    duvi::NodeID rootID = 0;
    std::string layoutSignature;
    std::string instanceSignature;
    std::shared_ptr<const std::vector<duvi::TreemapCell>> cells;
    std::shared_ptr<const std::vector<MetalTreemapInstance>> instances;
    bool hasPulsingInstances = false;
    std::shared_ptr<const TreemapHitGrid> grid;
    std::shared_ptr<const std::vector<TreemapCellLabel>> labels;
    /// The labels painted at the layout's size for the OpenGL drawing (null
    /// without labels, and in the fallback, which paints them itself).
    QImage labelImage;
    QImage fallbackImage;
    bool layoutComputed = false;
    std::optional<duvi::RectF> zoomFrom;
    bool zoomingOut = false;
};

class TreemapHostView final : public QWidget {
    Q_OBJECT

public:
    explicit TreemapHostView(QWidget* parent = nullptr);
    ~TreemapHostView() override;

    // Callbacks; each carries the identity of the tree of its cells.
    std::function<void(std::optional<duvi::NodeID>, std::uint64_t)> onSelect;
    std::function<void(std::optional<duvi::NodeID>, std::optional<HoveredVirtualTile>, std::uint64_t)> onHover;
    std::function<void(duvi::NodeID, std::uint64_t)> onZoomIn;
    std::function<void()> onZoomOut;
    std::function<void(const TreemapMenuItem&)> onContextAction;
    /// Asked when the node menu is built (absent: nothing protected, nothing evictable).
    std::function<TreemapMenuFacts(const std::string& path)> menuFacts;
    /// Whether a menu item can act now; an item that cannot is shown disabled.
    std::function<bool(TreemapContextAction action)> isActionAvailable;
    /// Starts a reader of the tree off the GUI thread (the model's reader
    /// barrier in the application); a plain pool thread when unset.
    std::function<void(std::function<void(std::stop_token)>)> startReader;

    /// The only way new state enters the view.
    void updateState(const TreemapHostState& state);

    bool isFallback() const { return fallback_; }
    /// The applied picture (null before the first).
    const std::shared_ptr<const TreemapFrame>& frame() const { return frame_; }
    const std::vector<duvi::TreemapCell>& cells() const;
    /// Whether a requested picture has not arrived yet.
    bool isRebuildPending() const { return appliedSerial_ != requestedSerial_; }
    /// Pictures applied so far, and how many of them computed a new layout.
    std::uint64_t framesApplied() const { return framesApplied_; }
    std::uint64_t layoutsApplied() const { return layoutsApplied_; }
    /// Layouts asked of the workers so far, whether their pictures came or not.
    std::uint64_t layoutsRequested() const { return layoutsRequested_; }

    /// The cell index under a point in view coordinates; none during a zoom animation.
    std::optional<std::size_t> hitTestCell(QPointF point) const;
    std::optional<duvi::NodeID> hoveredNodeID() const { return hoveredNodeID_; }

    bool isZoomAnimating() const { return zoomFrom_.has_value(); }
    std::optional<duvi::RectF> zoomAnimFromRect() const { return zoomFrom_; }
    bool zoomAnimIsOut() const { return zoomingOut_; }
    /// Zoom animations started so far, and the source of the latest (kept after it ends).
    std::uint64_t zoomAnimationsStarted() const { return zoomAnimationsStarted_; }
    std::optional<duvi::RectF> lastZoomAnimFromRect() const { return lastZoomFrom_; }
    /// The animation's transform at progress `t` (rest when none runs).
    TreemapZoomTransform zoomTransformAt(double t) const;
    static constexpr double zoomAnimDuration = 0.22;

    /// The OpenGL child (absent in fallback) and the label overlay.
    TreemapGLView* glView() const { return glView_; }
    QWidget* labelOverlay() const;
    /// The treemap and its labels at rest positions rendered offscreen at the
    /// window's scale; null in fallback.
    QImage renderSnapshotImage();
    /// Offscreen renders asked of this view so far.
    std::uint64_t snapshotsRequested() const { return snapshotsRequested_; }
    /// The last context menu, while it is open.
    QMenu* openMenu() const { return openMenu_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct AnimationRequest {
        duvi::NodeID previousRoot = 0;
        std::shared_ptr<const TreemapFrame> previousFrame;
    };

    void enterFallback();
    /// `resizing`: asked for by a step of a resize (see `TreemapLayoutParams::spreadOverThreads`).
    void requestRebuild(bool forcePack, bool resizing = false);
    void applyFrame(std::shared_ptr<TreemapFrame> frame);
    /// A worker ended request `serial` without a picture (it was stopped).
    void dropFrame(std::uint64_t serial);
    void applyEmptyFrame();
    void triggerZoomAnimation(duvi::RectF from, bool zoomingOut);
    void zoomTick();
    void setHover(std::optional<duvi::NodeID> nodeID, std::optional<std::size_t> cellIndex);
    void showContextMenu(QPoint globalPosition, std::optional<std::size_t> cellIndex);
    void releaseFrame(std::shared_ptr<const TreemapFrame> frame);
    std::uint64_t frameTreeIdentity() const { return frame_ ? frame_->treeIdentity : 0; }

    TreemapGLView* glView_ = nullptr;
    TreemapLabelOverlay* overlay_ = nullptr;
    bool fallback_ = false;
    std::uint64_t snapshotsRequested_ = 0;

    TreemapHostState state_;
    bool hasState_ = false;
    duvi::NodeID lastRootID_ = 0;
    std::uint64_t lastLiveRadarTick_ = 0;
    std::string requestedLayoutSignature_;
    std::string requestedInstanceSignature_;
    std::uint64_t requestedSerial_ = 0;
    std::uint64_t appliedSerial_ = 0;
    /// The serial of the request computing a new layout, until its picture
    /// is applied or dropped; 0 when none is.
    std::uint64_t layoutInFlightSerial_ = 0;
    /// The records changed while that layout was computed: they are packed
    /// again from its cells when it is applied.
    bool repackAfterLayout_ = false;
    std::optional<AnimationRequest> pendingAnimation_;
    std::shared_ptr<const TreemapFrame> frame_;
    std::uint64_t framesApplied_ = 0;
    std::uint64_t layoutsApplied_ = 0;
    std::uint64_t layoutsRequested_ = 0;

    std::optional<duvi::NodeID> hoveredNodeID_;
    std::optional<std::size_t> hoveredCellIndex_;
    bool hoveredVirtualActive_ = false;

    std::optional<duvi::RectF> zoomFrom_;
    bool zoomingOut_ = false;
    std::uint64_t zoomAnimationsStarted_ = 0;
    std::optional<duvi::RectF> lastZoomFrom_;
    QElapsedTimer zoomClock_;
    QTimer zoomTimer_;
    QTimer pulseTimer_;
    QPointer<QMenu> openMenu_;
    QMetaObject::Connection screenConnection_;
};

} // namespace orvanta::ui
