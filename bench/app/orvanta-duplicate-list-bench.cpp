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

struct Frames {
    std::vector<double> times;
    void add(double ms) { times.push_back(ms); }
    void print(const char* phase, double longestStall) {
        std::sort(times.begin(), times.end());
        const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))]; };
        double sum = 0;
        for (double t : times) sum += t;
        std::printf("%-34s %6zu frames  mean %7.2f  median %7.2f  p95 %7.2f  max %7.2f ms  longest stall %7.2f ms\n", phase,
                    times.size(), times.empty() ? 0.0 : sum / static_cast<double>(times.size()), at(0.5), at(0.95),
                    at(1.0), longestStall);
    }
};

/// Scrolls the list from top to bottom a page at a time, one repaint per page.
void scrollThrough(QTreeView* list, Frames& frames, int pages) {
    QScrollBar* bar = list->verticalScrollBar();
    const int step = std::max(1, (bar->maximum() - bar->minimum()) / std::max(1, pages));
    for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
        const Clock::time_point start = Clock::now();
        bar->setValue(value);
        list->viewport()->repaint();
        frames.add(millisecondsBetween(start, Clock::now()));
        QCoreApplication::processEvents();
    }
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

    WorkspaceServices services;
    services.scan = [tree](const std::string&, const BulkDuviScanner::Options&, const BulkDuviScanner::ProgressHandler&,
                           std::stop_token) { return tree; };
    services.duplicateFinder.findDuplicates = [clusters](const FileTreeArena&, NodeID, std::int64_t,
                                                         const DuplicateEngine::ProgressCallback&,
                                                         std::stop_token) { return *clusters; };
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    auto window = std::make_unique<orvanta::ui::MainWorkspaceView>(*model);
    window->resize(1280, 820);
    window->show();
    model->startScan(root);
    spinUntil([&] { return model->arena() == tree && !model->isScanning(); });
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::duplicates);
    spinUntil([&] { return window->findChild<orvanta::ui::DuplicateFinderPanel*>() != nullptr; });
    auto* panel = window->findChild<orvanta::ui::DuplicateFinderPanel*>();
    QTreeView* list = panel->clusterList();
    const Clock::time_point settle = Clock::now();
    spinUntil([&] { return Clock::now() - settle > std::chrono::seconds(2); });

    bench::StallProbe probe;
    probe.start();
    const Clock::time_point published = Clock::now();
    model->runDuplicateScan(1);
    const bool listed = spinUntil([&] { return !model->isScanningDuplicates() && list->isVisible(); });
    list->viewport()->repaint();
    const double publishTime = millisecondsBetween(published, Clock::now());
    spinUntil([&] { return millisecondsBetween(published, Clock::now()) > publishTime + 200; });
    const double publishStall = probe.longestGap();

    Frames collapsed;
    probe.restart();
    scrollThrough(list, collapsed, 400);
    const double collapsedStall = probe.longestGap();

    Frames expanding;
    probe.restart();
    list->scrollToTop();
    for (int row = 0; row < 2000 && row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row * (list->model()->rowCount() / 2000 + 1) % list->model()->rowCount(), 0);
        const Clock::time_point start = Clock::now();
        list->expand(index);
        list->scrollTo(index);
        list->viewport()->repaint();
        expanding.add(millisecondsBetween(start, Clock::now()));
        QCoreApplication::processEvents();
    }
    const double expandingStall = probe.longestGap();

    Frames expandAll;
    probe.restart();
    {
        const Clock::time_point start = Clock::now();
        list->expandAll();
        list->viewport()->repaint();
        expandAll.add(millisecondsBetween(start, Clock::now()));
        QCoreApplication::processEvents();
    }
    const double expandAllStall = probe.longestGap();

    Frames expanded;
    probe.restart();
    scrollThrough(list, expanded, 400);
    const double expandedStall = probe.longestGap();
    probe.stop();

    std::printf("\ngroups listed: %s (%d rows)\n", listed ? "yes" : "NO", list->model()->rowCount());
    std::printf("search end to first drawn list:    %10.1f ms, longest stall %7.2f ms\n", publishTime, publishStall);
    collapsed.print("scroll top to bottom, collapsed", collapsedStall);
    expanding.print("expand one group and show it", expandingStall);
    expandAll.print("expand all groups", expandAllStall);
    expanded.print("scroll top to bottom, expanded", expandedStall);

    window.reset();
    model.reset();
    tree.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*scratchHome, ignored);
    return listed ? 0 : 1;
}
