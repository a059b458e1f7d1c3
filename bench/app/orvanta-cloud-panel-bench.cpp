// How the Cloud Storage panel copes with a report of many downloaded files:
// the time until a freshly scanned report is listed, until a filter text and
// each re-sort are applied, and the longest stall of the GUI thread during
// each step (a 1 ms probe timer).
//
// The scan is faked: it hands out a report of N candidates over two provider
// roots at once. The panel is shown on the display (run under xvfb-run).
//
//   orvanta-cloud-panel-bench [candidate-count]   (default 100000)
#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FinderPanels/Window/CloudStorageCleanupPanel.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"

using namespace duvi;
using namespace orvanta;

namespace {

CloudStorageScanReport bigReport(std::size_t count) {
    const std::string roots[] = {"/cloud/Dropbox", "/cloud/iCloud"};
    CloudStorageScanReport report;
    report.candidates.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& root = roots[i % 2];
        const std::string name = "file" + std::to_string((i * 7919) % count) + (i % 3 == 0 ? ".mov" : ".pdf");
        const std::string relative = "Folder" + std::to_string(i % 100) + "/" + name;
        const auto size = static_cast<std::int64_t>(65'536 + (i * 104'729) % 50'000'000);
        const double days = 30.0 + static_cast<double>((i * 31) % 700) / 3.0;
        report.candidates.emplace_back(root + "/" + relative, i % 2 ? CloudProviderKind::iCloudDrive : CloudProviderKind::dropbox,
                                       size, std::nullopt, days, CloudSyncSafetyState::syncedAndEvictable(), std::nullopt,
                                       std::nullopt, name, relative, std::nullopt, root);
        report.totalLocalHydratedBytes += size;
    }
    report.providers = {CloudProviderSummary(roots[0], CloudProviderKind::dropbox, "Dropbox", roots[0], 0, 0, 0, 0, 0, 0, 0, {}, {}),
                        CloudProviderSummary(roots[1], CloudProviderKind::iCloudDrive, "iCloud Drive", roots[1], 0, 0, 0, 0, 0,
                                             0, 0, {}, {})};
    return report;
}

/// A step of the panel, with a few more turns afterwards so the list draws its rows.
template <class Action, class Finished>
bench::TimedStep measure(Action action, Finished finished) {
    return bench::measureStep(action, finished, std::chrono::milliseconds(200));
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    QApplication application(argc, argv);
    ui::registerStandardViews();
    if (!bench::makeScratchHome("orvanta-cloud-panel-bench")) return 1;

    std::printf("building a report of %zu candidates...\n", count);
    const CloudStorageScanReport report = bigReport(count);
    WorkspaceServices services;
    bench::listNoVolumes(services);
    services.cloudStorage.scan = [&report](auto&&...) { return report; };
    services.cloudStorage.findDuplicates = [](auto&&...) { return std::vector<CloudDuplicateCluster>{}; };
    WorkspaceViewModel model(nullptr, nullptr, nullptr, services);
    // The panel starts its first scan when shown; it shows the report when it lands.
    ui::CloudStorageCleanupPanel panel(model);
    panel.resize(1200, 800);

    const auto rows = [&] { return panel.lists().filteredCandidates.size(); };
    const auto listed = [&](std::size_t expected) {
        return [&panel, &rows, expected] { return panel.listsCurrent() && rows() == expected; };
    };
    std::printf("\n");
    const bench::TimedStep arrival = measure([&] { panel.show(); }, [&] {
        return model.cloudScanReport() && !model.isScanningCloudStorage() && panel.listsCurrent() && rows() == count;
    });
    bench::printStep("scan report listed", arrival, rows());

    std::size_t matching = 0;
    for (const CloudHydratedFileItem& item : report.candidates) matching += item.fileName.find("file12") != std::string::npos;
    const bench::TimedStep filter = measure([&] { panel.filterField()->setText(QStringLiteral("FILE12")); }, listed(matching));
    bench::printStep("filter \"FILE12\"", filter, rows());
    const bench::TimedStep unfilter = measure([&] { panel.filterField()->clear(); }, listed(count));
    bench::printStep("filter cleared", unfilter, rows());
    const bench::TimedStep byName = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::name); }, listed(count));
    bench::printStep("re-sort by name", byName, rows());
    const bench::TimedStep byAge = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::oldestUnopened); }, listed(count));
    bench::printStep("re-sort by oldest unopened", byAge, rows());
    const bench::TimedStep bySize = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::largest); }, listed(count));
    bench::printStep("re-sort by largest", bySize, rows());
    const bench::TimedStep root = measure([&] { panel.setSelectedRootID(std::string("/cloud/Dropbox")); }, listed((count + 1) / 2));
    bench::printStep("one provider root", root, rows());
    return arrival.done && filter.done && unfilter.done && byName.done && byAge.done && bySize.done && root.done ? 0 : 1;
}
