#pragma once
// What the sunburst and the icicle canvases share: a QWidget painted with
// QPainter over the workspace model's zoom root. Its layout is computed only
// when one of its inputs changed (tree, revision, zoom root, size metric,
// colour scheme, package setting, and the size where it matters), on the
// model's chart reader off the GUI thread (a folder may hold hundreds of
// thousands of children); a result is applied only if it is the latest one
// asked for and the model still holds the tree unchanged since, else it is
// asked for again. Until then the previous layout stays; one of another tree
// is neither drawn nor hit. Pointer movement writes the model's hover state; a
// release less than 5 px from its press is a click; a second click on the
// same node within the system's double-click interval zooms in; the right
// button opens the node menu of the charts.
//
// Node ids carried across a turn of the event loop carry their tree: the
// double-click memory is forgotten when the model installs another tree, and
// a menu's items run only while the model still holds the tree, the node and
// the path they were shown with.
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <stop_token>
#include <cstdint>
#include <memory>
#include <optional>

#include "ScanEngine/FileNode.h"
#include "ScanEngine/KindRegistry.h"
#include "Shell/HoverState.h"
#include "Visualisation/MetalTreemapView.h"

class QMenu;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class NodeChartCanvas : public QWidget {
    Q_OBJECT

public:
    explicit NodeChartCanvas(WorkspaceViewModel& vm, QWidget* parent = nullptr);
    ~NodeChartCanvas() override;

    /// The node actions of the menu; empty ones show disabled.
    TreemapActionHooks hooks;

    /// The canvas colour behind the chart.
    static QColor backgroundColor();
    /// A release at least this far from its press is a drag, not a click.
    static constexpr double clickSlop = 5.0;

    /// The click rule at a point in the canvas's coordinates.
    virtual void handleTap(QPointF point) = 0;
    /// The hover rule for a pointer at `point`, or one that left the canvas.
    virtual void hoverAt(std::optional<QPointF> point) = 0;

    /// The node of the last single click, while a second one would zoom in.
    std::optional<duvi::NodeID> lastClickNodeID() const { return lastClickNodeID_; }
    /// Whether a layout was asked for and has not arrived yet (asks for one
    /// first if a trigger fired since the last).
    bool isLayoutPending();

    /// The node menu for the current target (the hovered node, else the
    /// selection): no items without a target or a tree. A chosen item is
    /// carried out by `runMenu`.
    std::unique_ptr<QMenu> makeContextMenu();
    /// Shows the node menu at `globalPosition` and carries out the choice.
    void runMenu(QPoint globalPosition);
    /// The node menu while it is open.
    QMenu* openMenu() const { return openMenu_; }

protected:
    /// Asks for a layout for the current state of the model and the view:
    /// `startLayout` with the tree, or `applyEmptyLayout` without one.
    virtual void requestLayout() = 0;
    /// Whether the layout no longer fits the view (beyond the model's triggers).
    virtual bool layoutOutdated() const { return false; }
    /// Asks for a layout when a trigger has fired since the last one.
    void ensureLayout();
    /// A trigger fired: the next paint or hit test asks for a layout.
    void invalidateLayout();
    /// Runs `compute(tree)` on the model's chart reader inside the tree's
    /// read lock, then `apply(result)` on this thread under the rules above.
    template <class Result, class Compute, class Apply>
    void startLayout(std::shared_ptr<duvi::FileTreeArena> tree, Compute compute, Apply apply);
    /// Nothing to lay out (no tree, no room): the caller's empty layout
    /// applies at once and any layout still on its way is dropped.
    void emptyLayoutApplied();
    /// Whether the applied layout belongs to the tree the model holds.
    bool layoutIsCurrent() const;

    /// An item's red, green and blue at `opacity`.
    static QColor itemColor(const duvi::RGBAColor& color, double opacity);
    /// The double-click rule for a click on a node.
    void clickNode(duvi::NodeID nodeID);
    /// Writes the model's hover state, assigning only what differs from it.
    void writeHover(std::optional<duvi::NodeID> nodeID, bool setVirtual, std::optional<HoveredVirtualTile> tile);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    WorkspaceViewModel& vm_;

private:
    void forgetClick();
    std::int64_t modelRevision() const;
    void layoutApplied(std::uint64_t serial, std::uint64_t treeIdentity);
    bool holdsTree(std::uint64_t identity, std::optional<std::int64_t> revision) const;
    void startReader(std::function<void(std::stop_token)> body);
    static void postToGuiThread(std::function<void()> call);

    bool layoutStale_ = true;
    std::uint64_t requestedLayout_ = 0;
    std::uint64_t appliedLayout_ = 0;
    std::uint64_t layoutTreeIdentity_ = 0;
    std::optional<QPointF> pressPosition_;
    std::optional<duvi::NodeID> lastClickNodeID_;
    std::uint64_t lastClickTreeIdentity_ = 0;
    std::chrono::steady_clock::time_point lastClickTime_{};
    QPointer<QMenu> openMenu_;
    std::shared_ptr<std::optional<TreemapMenuItem>> chosenItem_;
};

template <class Result, class Compute, class Apply>
void NodeChartCanvas::startLayout(std::shared_ptr<duvi::FileTreeArena> tree, Compute compute, Apply apply) {
    const std::uint64_t serial = ++requestedLayout_;
    const std::uint64_t identity = tree->identity();
    const std::int64_t revision = modelRevision();
    QPointer<NodeChartCanvas> self(this);
    startReader([self, tree = std::move(tree), serial, identity, revision, compute = std::move(compute),
                 apply = std::move(apply)](std::stop_token) mutable {
        auto result = std::make_shared<Result>(tree->withReadLock([&] { return compute(*tree); }));
        // The tree is let go here, off the GUI thread, never in the reply.
        tree.reset();
        postToGuiThread([self, serial, identity, revision, result, apply] {
            if (!self || serial != self->requestedLayout_) return;
            if (!self->holdsTree(identity, revision)) {
                // Edited meanwhile, or replaced (whose trigger asked anew): lay out again.
                if (self->holdsTree(identity, std::nullopt)) self->invalidateLayout();
                return;
            }
            apply(std::move(*result));
            self->layoutApplied(serial, identity);
        });
    });
}

} // namespace orvanta::ui
