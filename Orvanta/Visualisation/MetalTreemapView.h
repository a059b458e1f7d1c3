#pragma once
// The treemap over the workspace model: a `TreemapHostView` fed from the
// model on every change and wired back to it. Every callback of the host
// becomes a queued call on the model, a turn of the event loop later, and is
// dropped when the model holds another tree by then; context actions also
// check that their node is still there under the path the menu showed.
// Paths go to the engine as the tree's raw bytes and are decoded only for the
// clipboard. Actions of features that are not built yet go to hooks that do
// nothing until set.
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "ScanEngine/FileNode.h"
#include "Visualisation/TreemapHostView.h"

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

/// The operations behind the node menu, by node id or path; those of
/// features not built yet stay empty and do nothing. Reveal and open run the
/// engine's file-manager calls on a pool thread (they may wait seconds on
/// D-Bus); "Move to Trash" is the model's Trash flow.
struct TreemapActionHooks {
    std::function<void(const std::vector<std::string>& paths)> quickLook;
    std::function<void(const std::vector<std::string>& paths)> revealInFinder;
    std::function<void(const std::string& path)> openItem;
    std::function<void(const std::string& path)> toggleProtected;
    std::function<void(duvi::NodeID nodeID)> openRelocateSheet;
    std::function<void(const std::vector<duvi::NodeID>& nodeIDs)> evictCloudNodes;
    std::function<void(duvi::NodeID nodeID)> stageInBasket;
    std::function<void(const std::vector<duvi::NodeID>& nodeIDs)> moveNodesToTrash;
};

/// The node actions every chart of the model shares. The hooks the charts
/// start with: reveal and open run the engine's file-manager calls on a pool
/// thread, "Move to Trash" is the model's Trash flow.
TreemapActionHooks makeChartActionHooks(WorkspaceViewModel& vm);
/// What a node menu shows for `path`: whether it is a Sacred Folder (the
/// model's list of them) and whether it is an evictable cloud item (asked on
/// a pool thread; a check that takes longer than a moment counts as no).
TreemapMenuFacts chartMenuFacts(WorkspaceViewModel& vm, const std::string& path);
/// Whether a node-menu item can act now: an item whose hook is empty shows disabled.
bool isChartActionAvailable(const TreemapActionHooks& hooks, TreemapContextAction action);
/// Carries out one chosen menu item on the model, but only while the model
/// still holds the tree the item came from, its node is live and its path is
/// the one the menu showed; otherwise posts the skipped-action banner.
void performChartAction(WorkspaceViewModel& vm, const TreemapActionHooks& hooks, const TreemapMenuItem& item);

class MetalTreemapView final : public QWidget {
    Q_OBJECT

public:
    explicit MetalTreemapView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    TreemapHostView* host() const { return host_; }
    TreemapActionHooks hooks;

    /// The banner of an action whose tree or node changed after it was shown.
    static constexpr const char* actionSkippedMessage = "Action skipped: the scan changed since these items were shown.";

    /// Copies the model's state into the host now (it also happens a turn
    /// after every change of the model).
    void syncFromModel();
    /// Carries out one context action on the model (checked as above).
    void performContextAction(const TreemapMenuItem& item);

private:
    void scheduleSync();
    bool holdsTree(std::uint64_t identity) const;

    WorkspaceViewModel& vm_;
    TreemapHostView* host_;
    QTimer syncTimer_;
};

} // namespace orvanta::ui
