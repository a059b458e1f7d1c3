// How the "Duplicates" tab's similar-media mode copes with a large result,
// and how fast the side-by-side comparison opens on large photos.
//
// 1. 20,000 clusters of three members each (60,000 members) published by the
//    model's search, then the list scrolled top to bottom in 400 steps,
//    clusters expanded one by one, all expanded at once, and the expanded
//    list scrolled again. The tree is built in memory and the search is a
//    stand-in that hands out the clusters at once, so the figures are those
//    of the model's publishing and the list's drawing.
// 2. The comparison sheet opened on a cluster of two 24-megapixel JPEG photos
//    (6000 × 4000, written to a scratch folder first): the time until the
//    sheet is on screen, and until both thumbnails are decoded and drawn.
//
// The main window is shown on the display (run under xvfb-run). Every step
// repaints synchronously and is timed as one frame; a 1 ms probe timer on the
// GUI thread gives the longest stall of each phase.
//
//   orvanta-similar-media-bench [cluster-count]   (default 20000)
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/Window/AsyncMediaThumbnailView.h"
#include "FinderPanels/Window/DuplicateFinderPanel.h"
#include "FinderPanels/Window/MediaComparisonSheet.h"
#include "FinderPanels/Window/SimilarMediaBody.h"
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

constexpr std::size_t membersPerCluster = 3;

MediaSimilarityMember memberAt(NodeID node, std::string path, std::int64_t width, double similarity) {
    return MediaSimilarityMember(node, std::move(path), std::nullopt, MediaSimilarityCategory::photo, width, width * 3 / 4, 0,
                                 2'000'000, 2'000'000, std::chrono::system_clock::from_time_t(1'700'000'000),
                                 "0123456789abcdef", std::nullopt, similarity, false);
}

std::vector<MediaSimilarityCluster> clustersOf(const FileTreeArena& tree, std::size_t count) {
    std::vector<NodeID> files;
    for (NodeID id = 0; id < tree.nodeCount() && files.size() < count * membersPerCluster; ++id) {
        if (!tree.node(id).isDirectory()) files.push_back(id);
    }
    std::vector<MediaSimilarityCluster> clusters;
    clusters.reserve(count);
    for (std::size_t c = 0; c * membersPerCluster + membersPerCluster <= files.size(); ++c) {
        std::vector<MediaSimilarityMember> members;
        for (std::size_t m = 0; m < membersPerCluster; ++m) {
            const NodeID node = files[c * membersPerCluster + m];
            members.push_back(memberAt(node, tree.fullPath(node), m == 0 ? 4032 : 2016, m == 0 ? 1.0 : 0.93));
        }
        char id[32];
        std::snprintf(id, sizeof id, "cluster-%zu", c);
        const NodeID keeper = members.front().nodeID;
        clusters.emplace_back(id, c % 3 == 0 ? MediaMatchKind::exact : MediaMatchKind::similarPhoto,
                              MediaSimilarityCategory::photo, 0.93, keeper, 4'000'000, std::move(members));
    }
    return clusters;
}

/// A 24-megapixel photo-like JPEG.
bool writeLargePhoto(const std::string& path, int seed) {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 6000, 4000);
    sky.setColorAt(0, QColor(30 + seed * 40, 60, 140));
    sky.setColorAt(1, QColor(200, 180, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(250, 240, 60));
    painter.drawEllipse(QPointF(1800, 1400), 900, 900);
    painter.end();
    return image.save(QString::fromStdString(path), "JPG", 90);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
    QApplication application(argc, argv);
    orvanta::ui::registerStandardViews();

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-similar-media-bench");
    if (!scratchHome) return 1;
    const std::string root = *scratchHome + "/tree";

    std::shared_ptr<FileTreeArena> tree = orvanta::bench::buildFolderTree(root, count * membersPerCluster + 1200);
    auto clusters = std::make_shared<std::vector<MediaSimilarityCluster>>(clustersOf(*tree, count));
    std::printf("tree: %zu nodes; %zu clusters, %zu members\n", tree->nodeCount(), clusters->size(),
                clusters->size() * membersPerCluster);

    WorkspaceServices services = orvanta::bench::servicesScanning(tree);
    services.duplicateFinder.findSimilarMedia = [clusters](const FileTreeArena&, NodeID, const MediaSimilarityOptions&,
                                                           const std::optional<MediaSimilarityEngine::PathList>&,
                                                           const MediaSimilarityEngine::ProgressCallback&,
                                                           std::stop_token) { return *clusters; };
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    auto window = orvanta::bench::showWindowAfterScan(*model, root);
    model->setActiveSection(WorkspaceSection::leaks);
    model->setSelectedLeakTab(LeakTab::duplicates);
    model->similarityStore().setScanMode(DuplicateScanMode::similarMedia);
    spinUntil([&] { return window->findChild<orvanta::ui::DuplicateFinderPanel*>() != nullptr; });
    auto* body = window->findChild<orvanta::ui::DuplicateFinderPanel*>()->similarMediaBody();
    QTreeView* list = body->clusterList();
    const Clock::time_point settle = Clock::now();
    spinUntil([&] { return Clock::now() - settle > std::chrono::seconds(2); });

    // 1. The list.
    bench::StallProbe probe;
    const bool listed = orvanta::bench::measureListPhases(
        list, probe,
        [&] {
            model->runSimilarityScan(1);
            return spinUntil([&] {
                return !model->similarityStore().isScanning() && list->isVisible() &&
                       list->model()->rowCount() == static_cast<int>(clusters->size());
            });
        },
        "clusters");

    // 2. The comparison sheet on two large photos (the files are written
    // before the probe restarts).
    const std::string keeperPath = *scratchHome + "/IMG_24MP_A.jpg";
    const std::string candidatePath = *scratchHome + "/IMG_24MP_B.jpg";
    const bool written = writeLargePhoto(keeperPath, 0) && writeLargePhoto(candidatePath, 1);
    std::error_code ignored;
    std::printf("\nphotos: %s, %.1f MB and %.1f MB\n", written ? "written" : "NOT WRITTEN",
                double(std::filesystem::file_size(keeperPath, ignored)) / 1e6,
                double(std::filesystem::file_size(candidatePath, ignored)) / 1e6);
    const MediaSimilarityCluster& listedCluster = clusters->front();
    MediaSimilarityCluster large = listedCluster;
    large.members = {memberAt(listedCluster.members[0].nodeID, keeperPath, 6000, 1.0),
                     memberAt(listedCluster.members[1].nodeID, candidatePath, 6000, 0.95)};
    probe.restart();
    const Clock::time_point opened = Clock::now();
    model->similarityStore().setSelectedClusterForComparison(large);
    spinUntil([&] { return window->sheet(QStringLiteral("MediaComparisonSheet")) != nullptr; });
    QDialog* dialog = window->sheet(QStringLiteral("MediaComparisonSheet"));
    auto* sheet = dialog ? dialog->findChild<orvanta::ui::MediaComparisonSheet*>() : nullptr;
    bool drawn = false;
    double shownTime = 0, drawnTime = 0;
    if (sheet && sheet->keeperCard() && sheet->candidateCard()) {
        spinUntil([&] { return dialog->isVisible(); });
        dialog->repaint();
        shownTime = millisecondsBetween(opened, Clock::now());
        drawn = spinUntil([&] {
            return !sheet->keeperCard()->thumbnail()->isLoading() && !sheet->candidateCard()->thumbnail()->isLoading();
        });
        dialog->repaint();
        drawnTime = millisecondsBetween(opened, Clock::now());
        drawn = drawn && !sheet->keeperCard()->thumbnail()->image().isNull() &&
                !sheet->candidateCard()->thumbnail()->image().isNull();
    }
    const double sheetStall = probe.longestGap();
    probe.stop();

    std::printf("comparison sheet on screen:        %10.1f ms\n", shownTime);
    std::printf("both 24 MP thumbnails drawn (%s): %7.1f ms, longest stall %7.2f ms\n", drawn ? "yes" : "NO", drawnTime,
                sheetStall);

    window.reset();
    model.reset();
    tree.reset();
    std::filesystem::remove_all(*scratchHome, ignored);
    return listed && drawn ? 0 : 1;
}
