// How the AI & Hygiene panel copes with many hygiene findings: the time until
// a newly published list is shown, a scroll through it a page at a time,
// and switching the category filter to one category and back to all, with
// the longest stall of the GUI thread during each step (a 1 ms probe timer).
//
// The findings are published straight into the model. The panel is shown on
// the display (run under xvfb-run).
//
//   orvanta-hygiene-panel-bench [finding-count]   (default 100000)
#include <QApplication>
#include <QListView>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"
#include "AdvisorPanels/Window/HygieneRowViews.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"

using namespace duvi;
using namespace orvanta;

namespace {

HygieneFindingList manyFindings(std::size_t count) {
    HygieneFindingList findings;
    findings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto category = allHygieneCategories[i % allHygieneCategories.size()];
        const std::string path = "/data/project" + std::to_string(i % 997) + "/item" + std::to_string(i);
        findings.push_back(HygieneFinding{.nodeID = static_cast<NodeID>(i + 1),
                                          .category = category,
                                          .title = "item" + std::to_string(i),
                                          .fullPath = path,
                                          .reclaimableBytes = static_cast<std::int64_t>(1'048'576 + (i * 104'729) % 400'000'000),
                                          .safetyNote = "Rebuilt on next run.",
                                          .isSafeRebuildable = i % 3 != 0,
                                          .isActiveProject = i % 17 == 0});
    }
    return findings;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    ui::registerStandardViews();
    if (!bench::makeScratchHome("orvanta-hygiene-panel-bench")) return 1;

    std::printf("building %zu findings...\n", count);
    const HygieneFindingList findings = manyFindings(count);
    WorkspaceServices services;
    bench::listNoVolumes(services);
    WorkspaceViewModel model(nullptr, nullptr, nullptr, services);
    // A known Ollama store keeps the panel from running the detectors when
    // shown, whose result would replace the published findings.
    model.setOllamaStoreStatus(OllamaStoreStatus{});
    ui::HygieneAndColdGiantsPanel panel(model);
    panel.resize(1300, 850);
    panel.show();
    const auto rows = [&] { return panel.findingsModel()->rowCount(); };
    QListView* list = panel.findingsList();
    QScrollBar* bar = list->verticalScrollBar();
    // Listed means laid out too: the view sizes its rows a moment after the
    // model reset, and that work belongs to the arrival.
    const auto listed = [&](std::size_t wanted) {
        return rows() == static_cast<int>(wanted) && (wanted < 100 || bar->maximum() > 0);
    };

    std::printf("\n");
    // The detectors hand their list over by move; so does the bench, so the
    // step times the panel rather than a copy made by the caller.
    HygieneFindingList published = findings;
    const bench::TimedStep arrival = bench::measureStep([&] { model.setHygieneFindings(std::move(published)); },
                                 [&] { return listed(count); });
    bench::printStep("findings listed", arrival, rows());

    const bench::TimedStep scroll = bench::measureStep(
        [&] {
            for (int value = bar->minimum(); value <= bar->maximum();
                 value += std::max(1, (bar->maximum() - bar->minimum()) / 200)) {
                bar->setValue(value);
                list->viewport()->repaint();
                QCoreApplication::processEvents();
            }
        },
        [] { return true; });
    bench::printStep("scrolled through (200 pages)", scroll, rows());

    std::size_t oneCategory = 0;
    for (const HygieneFinding& finding : findings) oneCategory += finding.category == HygieneCategory::appCache;
    const bench::TimedStep filter = bench::measureStep([&] { panel.setCategoryFilter(HygieneCategory::appCache); },
                                [&] { return rows() == static_cast<int>(oneCategory); });
    bench::printStep("filter to one category", filter, rows());
    const bench::TimedStep all = bench::measureStep([&] { panel.setCategoryFilter(std::nullopt); }, [&] { return rows() == static_cast<int>(count); });
    bench::printStep("filter back to all", all, rows());
    return arrival.done && filter.done && all.done ? 0 : 1;
}
