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
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;
using orvanta::bench::spinUntil;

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

struct Step {
    double milliseconds = 0;
    double longestStall = 0;
    bool done = false;
};

/// Runs `action`, then the event loop until `finished` holds; times both and probes the GUI thread meanwhile.
template <class Action, class Finished>
Step measure(Action action, Finished finished) {
    bench::StallProbe probe;
    probe.start();
    const Clock::time_point start = Clock::now();
    action();
    Step step;
    step.done = spinUntil(finished);
    step.milliseconds = millisecondsBetween(start, Clock::now());
    // A few more turns, so the list draws its rows.
    const Clock::time_point after = Clock::now();
    spinUntil([&] { return Clock::now() - after > std::chrono::milliseconds(200); });
    probe.stop();
    step.longestStall = probe.longestGap();
    return step;
}

void print(const char* what, const Step& step, std::size_t rows) {
    std::printf("%-34s %s %10.1f ms   longest GUI stall %8.1f ms   rows %zu\n", what, step.done ? "   " : "(!)",
                step.milliseconds, step.longestStall, rows);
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
    const Step arrival = measure([&] { panel.show(); }, [&] {
        return model.cloudScanReport() && !model.isScanningCloudStorage() && panel.listsCurrent() && rows() == count;
    });
    print("scan report listed", arrival, rows());

    std::size_t matching = 0;
    for (const CloudHydratedFileItem& item : report.candidates) matching += item.fileName.find("file12") != std::string::npos;
    const Step filter = measure([&] { panel.filterField()->setText(QStringLiteral("FILE12")); }, listed(matching));
    print("filter \"FILE12\"", filter, rows());
    const Step unfilter = measure([&] { panel.filterField()->clear(); }, listed(count));
    print("filter cleared", unfilter, rows());
    const Step byName = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::name); }, listed(count));
    print("re-sort by name", byName, rows());
    const Step byAge = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::oldestUnopened); }, listed(count));
    print("re-sort by oldest unopened", byAge, rows());
    const Step bySize = measure([&] { panel.setSortOrder(ui::CloudItemSortOrder::largest); }, listed(count));
    print("re-sort by largest", bySize, rows());
    const Step root = measure([&] { panel.setSelectedRootID(std::string("/cloud/Dropbox")); }, listed((count + 1) / 2));
    print("one provider root", root, rows());
    return arrival.done && filter.done && unfilter.done && byName.done && byAge.done && bySize.done && root.done ? 0 : 1;
}
