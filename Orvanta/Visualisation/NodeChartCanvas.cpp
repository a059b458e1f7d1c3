/*
 * Turns model signals and mouse input into layout requests, hover and selection writes, and menu
 * actions, leaving geometry and hit testing to subclasses. A trigger only marks the layout stale;
 * the request goes out at the next ensureLayout, and two serials, requested and applied, tell
 * whether its answer is still due. Clicks and menus both run through the model: a tap handled by
 * the subclass can end in clickNode, while the menu takes its target from the hover state, so
 * hoverAt must run before the menu is built.
 */
#include "Visualisation/NodeChartCanvas.h"

#include <QApplication>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

#include "Shell/SacredLockTitle.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

using duvi::NodeID;

NodeChartCanvas::NodeChartCanvas(WorkspaceViewModel& vm, QWidget* parent)
    : QWidget(parent), hooks(makeChartActionHooks(vm)), vm_(vm) {
    // Without tracking, Qt sends move events only while a button is held, and hover would not
    // follow a free pointer.
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so a subclass must fill its whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The layout's inputs.
    const auto relayout = [this] { invalidateLayout(); };
    connect(&vm_, &WorkspaceViewModel::arenaRevisionChanged, this, relayout);
    connect(&vm_, &WorkspaceViewModel::zoomedRootNodeIDChanged, this, relayout);
    connect(&vm_, &WorkspaceViewModel::sizeMetricChanged, this, relayout);
    connect(&vm_, &WorkspaceViewModel::colorSchemeModeChanged, this, relayout);
    connect(&vm_, &WorkspaceViewModel::showPackageContentsChanged, this, relayout);
    // Another tree: its ids are not the old tree's, so a click remembered
    // from the old one must never pair with a click on the new one.
    connect(&vm_, &WorkspaceViewModel::arenaChanged, this, [this] {
        forgetClick();
        invalidateLayout();
    });
    // Selection, dimming and hover need a new picture, not a new layout.
    const auto repaint = [this] { update(); };
    connect(&vm_, &WorkspaceViewModel::selectedNodeIDChanged, this, repaint);
    connect(&vm_, &WorkspaceViewModel::highlightedKindIDChanged, this, repaint);
    connect(&vm_, &WorkspaceViewModel::highlightedKindContainerIDsChanged, this, repaint);
    connect(&vm_, &WorkspaceViewModel::matchedNodeIDSetChanged, this, repaint);
}

NodeChartCanvas::~NodeChartCanvas() = default;

QColor NodeChartCanvas::backgroundColor() { return QColor::fromRgbF(0.08f, 0.09f, 0.11f, 1.0f); }

QColor NodeChartCanvas::itemColor(const duvi::RGBAColor& color, double opacity) {
    return QColor::fromRgbF(color.red, color.green, color.blue, static_cast<float>(opacity));
}

void NodeChartCanvas::invalidateLayout() {
    // Several triggers before the next ensureLayout collapse into one request.
    layoutStale_ = true;
    update();
}

void NodeChartCanvas::ensureLayout() {
    if (!layoutStale_ && !layoutOutdated()) return;
    // Cleared before the request, so that a trigger firing while requestLayout runs stays
    // recorded.
    layoutStale_ = false;
    requestLayout();
}

bool NodeChartCanvas::isLayoutPending() {
    ensureLayout();
    return requestedLayout_ != appliedLayout_;
}

void NodeChartCanvas::layoutApplied(std::uint64_t serial, std::uint64_t treeIdentity) {
    appliedLayout_ = serial;
    layoutTreeIdentity_ = treeIdentity;
    update();
}

void NodeChartCanvas::emptyLayoutApplied() {
    // Raising the requested serial is what drops a layout still on its way: with request 4
    // running, this applies 5, and the reply carrying 4 no longer matches. Identity 0 stands in
    // when there is no tree.
    layoutApplied(++requestedLayout_, vm_.arena() ? vm_.arena()->identity() : 0);
}

bool NodeChartCanvas::layoutIsCurrent() const {
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    return tree && tree->identity() == layoutTreeIdentity_;
}

std::int64_t NodeChartCanvas::modelRevision() const { return vm_.arenaRevision(); }

bool NodeChartCanvas::holdsTree(std::uint64_t identity, std::optional<std::int64_t> revision) const {
    // Without a revision the identity alone decides, which tells a tree that was edited from one
    // that was replaced.
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    return tree && tree->identity() == identity && (!revision || vm_.arenaRevision() == *revision);
}

void NodeChartCanvas::startReader(std::function<void(std::stop_token)> body) { vm_.startChartReader(std::move(body)); }

void NodeChartCanvas::postToGuiThread(std::function<void()> call) {
    // The context object is the application, not the canvas, because the canvas may be gone when a
    // reader finishes; the posted call has to check for that itself.
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

void NodeChartCanvas::forgetClick() {
    lastClickNodeID_.reset();
    lastClickTreeIdentity_ = 0;
    lastClickTime_ = {};
}

void NodeChartCanvas::clickNode(NodeID nodeID) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t identity = vm_.arena() ? vm_.arena()->identity() : 0;
    const auto interval = std::chrono::milliseconds(QApplication::doubleClickInterval());
    // Forgetting the pair makes a third click start afresh. With an interval of 400 ms, clicks on
    // one node at 0, 300 and 500 ms select, zoom and select. A second click that comes too late,
    // or on another node, becomes the new first click below.
    if (lastClickNodeID_ == nodeID && lastClickTreeIdentity_ == identity && now - lastClickTime_ <= interval) {
        // The second click of a double click zooms; the model chooses what becomes selected.
        forgetClick();
        vm_.zoomIn(nodeID);
        return;
    }
    lastClickNodeID_ = nodeID;
    lastClickTreeIdentity_ = identity;
    lastClickTime_ = now;
    vm_.setSelectedNodeID(nodeID);
}

void NodeChartCanvas::writeHover(std::optional<NodeID> nodeID, bool setVirtual, std::optional<HoveredVirtualTile> tile) {
    HoverState& hover = vm_.hoverState();
    // Every write notifies the hover's observers: pointer movement within
    // one item writes nothing.
    if (nodeID) {
        // The tile is written before the node, so an observer told of the new node already reads
        // the tile that goes with it. With setVirtual false the tile is left as it was.
        if (setVirtual && hover.hoveredVirtual() != tile) hover.setHoveredVirtual(std::move(tile));
        if (hover.hoveredNodeID() != nodeID) hover.setHoveredNodeID(nodeID);
    } else {
        if (hover.hoveredNodeID()) hover.setHoveredNodeID(std::nullopt);
        if (setVirtual && hover.hoveredVirtual() != tile) hover.setHoveredVirtual(std::move(tile));
    }
}

std::unique_ptr<QMenu> NodeChartCanvas::makeContextMenu() {
    // No parent: the canvas may go while the menu is open.
    auto menu = std::make_unique<QMenu>();
    // A new holder for each menu, shared with its items: it stays empty when the menu is
    // dismissed, and it can outlive the canvas.
    chosenItem_ = std::make_shared<std::optional<TreemapMenuItem>>();
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    std::optional<NodeID> target = vm_.hoverState().hoveredNodeID();
    if (!target) target = vm_.selectedNodeID();
    // The hovered or selected id may be out of date, so contains has to pass before node is called
    // with it.
    if (!tree || !target || !tree->contains(*target) || tree->node(*target).isRemoved) return menu;

    const NodeID nodeID = *target;
    // The tree and the path shown travel with every item: an action runs
    // only while they still name this node.
    const std::uint64_t identity = tree->identity();
    const std::string path = tree->fullPath(nodeID);
    // Asked once for the whole menu, since the cloud check can hold this thread for up to 250 ms.
    const TreemapMenuFacts facts = chartMenuFacts(vm_, path);
    auto add = [&](const QString& title, TreemapContextAction action) {
        QAction* item = menu->addAction(title);
        item->setEnabled(isChartActionAvailable(hooks, action));
        // Triggering only records the choice; runMenu acts on it after the menu has closed.
        connect(item, &QAction::triggered, menu.get(), [chosen = chosenItem_, entry = TreemapMenuItem{action, nodeID, identity, path}] {
            *chosen = entry;
        });
    };
    const ChartZoomItem zoom = chartZoomItem(*tree, nodeID, vm_.zoomedRootNodeID());
    add(zoom.title, TreemapContextAction::zoomIn);
    // Must directly follow the zoom item, as it reaches that item as the last one added.
    if (!zoom.enabled) menu->actions().back()->setEnabled(false);
    add(QStringLiteral("Zoom Out"), TreemapContextAction::zoomOut);
    menu->addSeparator();
    add(QStringLiteral("Quick Look"), TreemapContextAction::quickLook);
    add(QStringLiteral("Reveal in Finder"), TreemapContextAction::revealInFinder);
    add(QStringLiteral("Copy Path"), TreemapContextAction::copyPath);
    menu->addSeparator();
    add(sacredLockTitle(facts.isProtected, tree->node(nodeID).isDirectory()), TreemapContextAction::toggleProtected);
    add(QStringLiteral("Safe Relocate (Symlink)..."), TreemapContextAction::relocateSymlink);
    if (facts.isEvictableCloudItem) add(QStringLiteral("Evict Local Cloud Copy"), TreemapContextAction::evictCloud);
    add(QStringLiteral("Stage in Cleanup Basket"), TreemapContextAction::stageInBasket);
    add(QStringLiteral("Move to Trash"), TreemapContextAction::moveToTrash);
    return menu;
}

void NodeChartCanvas::runMenu(QPoint globalPosition) {
    std::unique_ptr<QMenu> menu = makeContextMenu();
    if (menu->isEmpty()) return;
    // A local copy, because the member goes with the canvas and another makeContextMenu call would
    // replace it.
    const auto chosen = chosenItem_;
    QPointer<NodeChartCanvas> self(this);
    openMenu_ = menu.get();
    // A nested event loop: the model may install another tree meanwhile, and
    // this canvas may be replaced; the chosen item says which tree it meant.
    menu->exec(globalPosition);
    // From here on members are touched, so a canvas destroyed during the menu has to stop; the
    // menu itself is a local and is still freed.
    if (!self) return;
    openMenu_ = nullptr;
    if (*chosen) performChartAction(vm_, hooks, **chosen);
}

void NodeChartCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Drops a left press in progress, so that its release after the menu does not count as a
        // click.
        pressPosition_.reset();
        // Refreshes the hover first, since the menu opens for the hovered node and falls back to
        // the selection.
        hoverAt(event->position());
        runMenu(event->globalPosition().toPoint());
        return;
    }
    // Qt reports the second press of a double click as a double-click event, whose default handler
    // calls this one, so that press is recorded too.
    if (event->button() == Qt::LeftButton) pressPosition_ = event->position();
}

void NodeChartCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressPosition_) return;
    const QPointF travel = event->position() - *pressPosition_;
    pressPosition_.reset();
    // The limit itself is already a drag: a travel of (3, 4) measures 5.0 and is ignored, while
    // (3, 3) measures about 4.24 and is a tap.
    if (std::hypot(travel.x(), travel.y()) < clickSlop) handleTap(event->position());
}

void NodeChartCanvas::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position()); }

void NodeChartCanvas::leaveEvent(QEvent* event) {
    hoverAt(std::nullopt);
    QWidget::leaveEvent(event);
}

void NodeChartCanvas::contextMenuEvent(QContextMenuEvent* event) {
    // The right button's press opened the menu already.
    event->accept();
}

} // namespace orvanta::ui
