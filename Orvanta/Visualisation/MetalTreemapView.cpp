#include "Visualisation/MetalTreemapView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <chrono>
#include <future>
#include <memory>

#include "Explorer/QuickLookCoordinator.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

using duvi::NodeID;

MetalTreemapView::MetalTreemapView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    host_ = new TreemapHostView(this);
    layout->addWidget(host_);

    hooks = makeChartActionHooks(vm_);

    QPointer<WorkspaceViewModel> model(&vm_);
    QPointer<MetalTreemapView> self(this);
    host_->startReader = [model](std::function<void(std::stop_token)> body) {
        if (model) model->startChartReader(std::move(body));
    };
    host_->menuFacts = [model](const std::string& path) {
        return model && !path.empty() ? chartMenuFacts(*model, path) : TreemapMenuFacts{};
    };
    // Items of features that are not built yet show, disabled, until their hook is set.
    host_->isActionAvailable = [self](TreemapContextAction action) {
        return self && isChartActionAvailable(self->hooks, action);
    };
    // Each callback acts a turn later, and only on the tree its ids came from.
    host_->onSelect = [self](std::optional<NodeID> nodeID, std::uint64_t identity) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, nodeID, identity] {
                if (!self || (nodeID && !self->holdsTree(identity))) return;
                self->vm_.setSelectedNodeID(nodeID);
            },
            Qt::QueuedConnection);
    };
    host_->onHover = [self](std::optional<NodeID> nodeID, std::optional<HoveredVirtualTile> tile, std::uint64_t identity) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, nodeID, tile, identity] {
                if (!self || (nodeID && !self->holdsTree(identity))) return;
                self->vm_.hoverState().setHoveredNodeID(nodeID);
                self->vm_.hoverState().setHoveredVirtual(tile);
            },
            Qt::QueuedConnection);
    };
    host_->onZoomIn = [self](NodeID nodeID, std::uint64_t identity) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, nodeID, identity] {
                if (!self || !self->holdsTree(identity)) return;
                self->vm_.zoomIn(nodeID);
            },
            Qt::QueuedConnection);
    };
    host_->onZoomOut = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->vm_.zoomOut();
            },
            Qt::QueuedConnection);
    };
    host_->onContextAction = [self](const TreemapMenuItem& item) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, item] {
                if (self) self->performContextAction(item);
            },
            Qt::QueuedConnection);
    };

    syncTimer_.setSingleShot(true);
    syncTimer_.setInterval(0);
    connect(&syncTimer_, &QTimer::timeout, this, [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        syncFromModel();
    });
    connect(&vm_, &WorkspaceViewModel::changed, this, [this] { scheduleSync(); });
    syncFromModel();
}

bool MetalTreemapView::holdsTree(std::uint64_t identity) const {
    return vm_.arena() && vm_.arena()->identity() == identity;
}

void MetalTreemapView::scheduleSync() {
    // A scan's installation assigns many members in one turn: one update
    // follows them all. It runs on a zero timer, after the queued refreshes of
    // the other views, and settles the layout changes those made (a scan's end
    // hides the progress row and shows the space account), so the picture of
    // a new tree is laid out once, at the size it is shown at.
    syncTimer_.start();
}

void MetalTreemapView::syncFromModel() {
    TreemapHostState state;
    state.arena = vm_.arena();
    state.revision = vm_.arenaRevision();
    state.liveRadarTick = vm_.liveRadarTick();
    state.rootID = vm_.zoomedRootNodeID();
    state.selectedNodeID = vm_.selectedNodeID();
    state.highlightedKindID = vm_.highlightedKindID();
    state.highlightedKindContainerIDs = vm_.shared_highlightedKindContainerIDs().set;
    state.containerRevision = vm_.shared_highlightedKindContainerIDs().revision;
    // Without a search no set is handed on: none dims nothing, an empty one dims every cell.
    if (vm_.searchIsActive()) {
        state.matchedNodeIDs = vm_.shared_matchedNodeIDSet().set;
        state.matchRevision = vm_.shared_matchedNodeIDSet().revision;
    }
    state.framedMode = vm_.visualizationMode() == duvi::VisualizationMode::framedTreemap;
    state.tilingStyle = vm_.treemapTilingStyle();
    state.metric = vm_.sizeMetric();
    state.showPackageContents = vm_.showPackageContents();
    state.colorMapper = vm_.currentColorMapper();
    state.animatedZoom = vm_.animatedZoom();
    state.freeSpaceBytes = vm_.effectiveVirtualFreeBytes();
    state.otherSpaceBytes = vm_.effectiveVirtualOtherBytes();
    host_->updateState(state);
}

void MetalTreemapView::performContextAction(const TreemapMenuItem& item) { performChartAction(vm_, hooks, item); }

TreemapActionHooks makeChartActionHooks(WorkspaceViewModel& vm) {
    TreemapActionHooks hooks;
    hooks.revealInFinder = [](const std::vector<std::string>& paths) {
        QThreadPool::globalInstance()->start([paths] { duvi::SafeFileOperations::revealInFinder(paths); });
    };
    hooks.openItem = [](const std::string& path) {
        QThreadPool::globalInstance()->start([path] { duvi::SafeFileOperations::openFile(path); });
    };
    hooks.quickLook = [](const std::vector<std::string>& paths) { QuickLookCoordinator::shared().togglePreview(paths); };
    // The model's Trash flow: its pre-flight check, confirmations and ledger.
    QPointer<WorkspaceViewModel> model(&vm);
    hooks.moveNodesToTrash = [model](const std::vector<NodeID>& nodeIDs) {
        if (model) model->moveNodesToTrash(nodeIDs);
    };
    hooks.evictCloudNodes = [model](const std::vector<NodeID>& nodeIDs) {
        if (model) model->evictCloudNodes(nodeIDs);
    };
    hooks.openRelocateSheet = [model](NodeID nodeID) {
        if (model) model->openRelocateSheet(nodeID);
    };
    // The cleanup basket and the Sacred Folders.
    hooks.stageInBasket = [model](NodeID nodeID) {
        if (model) model->stageInBasket(nodeID);
    };
    hooks.toggleProtected = [model](const std::string& path) {
        if (model) model->toggleUserProtectedPath(path);
    };
    return hooks;
}

TreemapMenuFacts chartMenuFacts(WorkspaceViewModel& vm, const std::string& path) {
    TreemapMenuFacts facts;
    if (path.empty()) return facts;
    facts.isProtected = vm.protectedPathsStore().containsExact(path, vm.protectedUserPaths());
    // The cloud check reads the file's attributes, which may hang on a
    // network mount: it runs on a pool thread, and a menu that would wait
    // longer than a moment goes without the eviction item.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> evictable = answer->get_future();
    QThreadPool::globalInstance()->start([answer, path, store = vm.services().protectedPaths] {
        answer->set_value(duvi::SafeFileOperations::isEvictableCloudItem(path, *store));
    });
    facts.isEvictableCloudItem =
        evictable.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready && evictable.get();
    return facts;
}

bool isChartActionAvailable(const TreemapActionHooks& hooks, TreemapContextAction action) {
    switch (action) {
    case TreemapContextAction::quickLook: return bool(hooks.quickLook);
    case TreemapContextAction::revealInFinder: return bool(hooks.revealInFinder);
    case TreemapContextAction::openItem: return bool(hooks.openItem);
    case TreemapContextAction::toggleProtected: return bool(hooks.toggleProtected);
    case TreemapContextAction::relocateSymlink: return bool(hooks.openRelocateSheet);
    case TreemapContextAction::evictCloud: return bool(hooks.evictCloudNodes);
    case TreemapContextAction::stageInBasket: return bool(hooks.stageInBasket);
    case TreemapContextAction::moveToTrash: return bool(hooks.moveNodesToTrash);
    default: return true;
    }
}

void performChartAction(WorkspaceViewModel& vm, const TreemapActionHooks& hooks, const TreemapMenuItem& item) {
    const auto& tree = vm.arena();
    // The ids name nodes of the tree the menu was built from; a new scan, a
    // removed node or a renamed one means the items no longer say what they showed.
    const bool current = tree && tree->identity() == item.treeIdentity && tree->contains(item.nodeID) && !tree->node(item.nodeID).isRemoved &&
                         (item.path.empty() || tree->fullPath(item.nodeID) == item.path);
    if (!current) {
        vm.postProblemBanner(MetalTreemapView::actionSkippedMessage);
        return;
    }
    const NodeID nodeID = item.nodeID;
    const std::string path = item.path.empty() ? tree->fullPath(nodeID) : item.path;
    switch (item.action) {
    case TreemapContextAction::zoomIn: vm.zoomIn(nodeID); break;
    case TreemapContextAction::zoomOut: vm.zoomOut(); break;
    case TreemapContextAction::refreshSelection:
        vm.setSelectedNodeID(nodeID);
        vm.refreshSelection();
        break;
    case TreemapContextAction::quickLook:
        if (hooks.quickLook) hooks.quickLook({path});
        break;
    case TreemapContextAction::revealInFinder:
        if (hooks.revealInFinder) hooks.revealInFinder({path});
        break;
    case TreemapContextAction::openItem:
        if (hooks.openItem) hooks.openItem(path);
        break;
    case TreemapContextAction::toggleProtected:
        if (hooks.toggleProtected) hooks.toggleProtected(path);
        break;
    case TreemapContextAction::relocateSymlink:
        if (hooks.openRelocateSheet) hooks.openRelocateSheet(nodeID);
        break;
    case TreemapContextAction::evictCloud:
        if (hooks.evictCloudNodes) hooks.evictCloudNodes({nodeID});
        break;
    case TreemapContextAction::stageInBasket:
        if (hooks.stageInBasket) hooks.stageInBasket(nodeID);
        break;
    case TreemapContextAction::moveToTrash:
        if (hooks.moveNodesToTrash) hooks.moveNodesToTrash({nodeID});
        break;
    case TreemapContextAction::copyPath:
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
        }
        break;
    }
}

} // namespace orvanta::ui
