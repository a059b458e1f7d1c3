// How the "Duplicates" tab copes with a large result: 20,000 duplicate groups
// of five copies each (100,000 members) published by the model, then the
// list scrolled top to bottom in 400 steps, groups expanded one by one, all groups
// expanded at once, and the expanded list scrolled again.
//
// The tree is built in memory and the search is a stand-in that hands out
// the groups at once, so the figures are those of the model's publishing and
// the list's drawing. The main window is shown on the display (run under
// xvfb-run) with the dashboard on the "Duplicates" tab. Every step repaints
// the list synchronously and is timed as one frame; a 1 ms probe timer on the
// GUI thread gives the longest stall of each phase.
//
//   orvanta-duplicate-list-bench [group-count]   (default 20000)
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FinderPanels/Window/DuplicateClusterList.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "ListBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using orvanta::bench::spinUntil;

namespace {

constexpr std::size_t copiesPerGroup = 5;

std::vector<DuplicateCluster> groupsOf(const FileTreeArena& tree, std::size_t groups) {
    std::vector<NodeID> files;
    for (NodeID id = 0; id < tree.nodeCount() && files.size() < groups * copiesPerGroup; ++id) {
        if (!tree.node(id).isDirectory()) files.push_back(id);
    }
    std::vector<DuplicateCluster> clusters;
    clusters.reserve(groups);
    for (std::size_t g = 0; g * copiesPerGroup + copiesPerGroup <= files.size(); ++g) {
        DuplicateCluster cluster;
        char hex[65];
        std::snprintf(hex, sizeof hex, "%016zx%048x", g, 0);
        cluster.id = cluster.sha256Hex = hex;
        cluster.fileSize = 1'000'000 + static_cast<std::int64_t>(g);
        for (std::size_t m = 0; m < copiesPerGroup; ++m) {
            DuplicateFileMember member;
            member.nodeID = files[g * copiesPerGroup + m];
            member.fullPath = tree.fullPath(member.nodeID);
            member.physicalSize = member.reclaimableSize = cluster.fileSize;
            member.fileID = member.nodeID + 1;
            member.cloneID = m == 1 ? 4242 : 0;
            cluster.members.push_back(std::move(member));
        }
        cluster.wastedReclaimableBytes = cluster.fileSize * static_cast<std::int64_t>(copiesPerGroup - 1);
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t groups = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
    QApplication application(argc, argv);
    orvanta::ui::registerStandardViews();

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-duplicate-list-bench");
    if (!scratchHome) return 1;
    const std::string root = *scratchHome + "/tree";

    std::shared_ptr<FileTreeArena> tree = orvanta::bench::buildFolderTree(root, groups * copiesPerGroup + 1200);
    auto clusters = std::make_shared<std::vector<DuplicateCluster>>(groupsOf(*tree, groups));
    std::printf("tree: %zu nodes; %zu groups, %zu members\n", tree->nodeCount(), clusters->size(),
                clusters->size() * copiesPerGroup);

    WorkspaceServices services = orvanta::bench::servicesScanning(tree);
    services.duplicateFinder.findDuplicates = [clusters](const FileTreeArena&, NodeID, std::int64_t,
                                                         const DuplicateEngine::ProgressCallback&,
                                                         std::stop_token) { return *clusters; };
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    auto window = orvanta::bench::showWindowAfterScan(*model, root);
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::duplicates);
    spinUntil([&] { return window->findChild<orvanta::ui::DuplicateFinderPanel*>() != nullptr; });
    auto* panel = window->findChild<orvanta::ui::DuplicateFinderPanel*>();
    QTreeView* list = panel->clusterList();
    const Clock::time_point settle = Clock::now();
    spinUntil([&] { return Clock::now() - settle > std::chrono::seconds(2); });

    bench::StallProbe probe;
    const bool listed = orvanta::bench::measureListPhases(
        list, probe,
        [&] {
            model->runDuplicateScan(1);
            return spinUntil([&] { return !model->isScanningDuplicates() && list->isVisible(); });
        },
        "groups");
    probe.stop();

    window.reset();
    model.reset();
    tree.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*scratchHome, ignored);
    return listed ? 0 : 1;
}
