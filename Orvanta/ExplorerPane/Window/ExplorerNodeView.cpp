/*
 * Gives an item view the explorer's shared behaviour: key callbacks, node menu, header sorting and
 * a merged sync after model changes. The constructor only prepares an empty layout; install
 * supplies the view, and the menu and Enter handlers dereference it, so install has to come first.
 * The row actions freeze the shown tree and the selected ids into a target and pass that on, so a
 * later change of selection does not redirect an action already chosen.
 */
#include "ExplorerPane/Window/ExplorerNodeView.h"

#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include "ExplorerPane/Window/ExplorerHeaderSorting.h"
#include "ExplorerPane/Window/ExplorerKeyViews.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"

namespace orvanta::ui {

ExplorerNodeView::ExplorerNodeView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

void ExplorerNodeView::install(KeyHandlingTreeView* view, const QString& name, QAbstractItemModel* model,
                               std::span<const ExplorerColumn> columns) {
    itemView_ = view;
    delegate_ = configureExplorerView(view, name, model);
    headerSorting_ = new ExplorerHeaderSorting(vm_, view->header(), columns);
    layout()->addWidget(view);
    // The key callbacks are plain callables rather than connections, so Qt does not drop them when
    // this widget is destroyed; the QPointer turns a late key press into a no-op.
    view->onSpacebar = [self = QPointer<ExplorerNodeView>(this)] {
        if (self) self->triggerQuickLook();
    };
    view->onCommandDelete = [self = QPointer<ExplorerNodeView>(this)] {
        if (self) self->trashSelected();
    };
    view->onEnter = [self = QPointer<ExplorerNodeView>(this)] {
        if (self) self->openSelectedFolder();
    };
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& viewportPos) {
        popupNodeMenu(makeContextMenu(viewportPos), itemView_->viewport(), viewportPos);
    });
    connect(&vm_, &WorkspaceViewModel::changed, this, [this] { callOnceLater(this, syncQueued_, [this] { syncNow(); }); });
}

QMenu* ExplorerNodeView::makeContextMenu(const QPoint& viewportPos) {
    const ExplorerNodeTarget target = captureNodeTarget(shownTree(), selectedNodeIDs(itemView_->indexAt(viewportPos)));
    if (target.empty()) return nullptr;
    return makeExplorerNodeMenu(vm_, target, this);
}

void ExplorerNodeView::triggerQuickLook() {
    // With no tree shown the call ends before the toggle, so Space then does not close an open
    // preview either.
    if (!shownTree()) return;
    toggleExplorerPreview(captureNodeTarget(shownTree(), selectedNodeIDs()));
}

void ExplorerNodeView::trashSelected() {
    queueExplorerAction(vm_, ExplorerMenuAction::trash, captureNodeTarget(shownTree(), selectedNodeIDs()));
}

void ExplorerNodeView::openSelectedFolder() {
    const ArenaPointer& tree = shownTree();
    const NodeIDList ids = selectedNodeIDs(itemView_->currentIndex());
    // The order of the tests matters: the tree pointer is checked before it is dereferenced, and
    // contains before node looks the id up.
    if (!tree || ids.size() != 1 || !tree->contains(ids.front()) || !tree->node(ids.front()).isDirectory()) return;
    zoomToFirstOf(ids);
}

void ExplorerNodeView::zoomToFirstOf(const NodeIDList& ids) {
    const ExplorerNodeTarget target = captureNodeTarget(shownTree(), ids);
    if (target.empty()) return;
    // The body runs after this call has returned, so it keeps the id by value and guards the
    // model, which may be gone by then.
    queueTargetedCall(vm_, target, [model = QPointer<WorkspaceViewModel>(&vm_), id = target.ids.front()] {
        if (model) model->zoomIn(id);
    });
}

} // namespace orvanta::ui
