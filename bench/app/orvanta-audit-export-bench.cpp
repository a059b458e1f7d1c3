// How long the audit report exports and the Markdown summary take on a large
// tree, and how long they keep the GUI thread busy.
//
// Builds a tree of about 1,000,000 nodes in memory, hands it to the workspace
// model as a finished scan, and then gives each command several times under a
// QCoreApplication event loop: the HTML (500 rows), CSV (25,000 rows) and
// JSON (10,000 entries) exports into a scratch folder and the Top-25 Markdown
// summary to a recording clipboard. The save panel answers at once with a
// path; revealing the file does nothing. Each run reports its time from the
// command until the banner shows the outcome, the GUI thread's time in the
// command itself, and the longest gap of a 1 ms timer on the GUI thread (an
// idle baseline first shows the machine's own jitter). A last round repeats
// the four commands zoomed into one top-level folder.
//
//   orvanta-audit-export-bench [node-count] [runs]   (defaults 1000000 and 3)
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Shell/WorkspaceViewModel.h"
#include "AppBenchSupport.h"
#include "StallProbe.h"

using namespace duvi;
using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

namespace {

struct Command {
    std::string name;
    std::function<void(WorkspaceViewModel&)> give;
    bool writesFile = true; ///< else it fills the clipboard
};

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QCoreApplication application(argc, argv);
    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-audit-bench");
    if (!scratchHome) return 1;
    const std::string reports = *scratchHome + "/reports";
    std::filesystem::create_directories(reports);

    std::printf("building a tree of about %zu nodes...\n", wanted);
    std::shared_ptr<FileTreeArena> tree = orvanta::bench::buildFolderTree("/bench/audit", wanted);
    std::printf("tree: %zu nodes\n", tree->nodeCount());

    WorkspaceServices services = orvanta::bench::servicesScanning(tree);
    std::string chosen; // the path the save panel answered last
    services.chooseSaveFile = [&reports, &chosen](const SaveChooserRequest& request) -> std::optional<std::string> {
        chosen = reports + "/" + request.proposedName;
        return chosen;
    };
    services.revealInFileManager = [](const std::vector<std::string>&) {};
    std::size_t clipboardBytes = 0;
    services.writeClipboardText = [&clipboardBytes](const std::string& text) { clipboardBytes = text.size(); };
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);

    std::uint64_t statsSeen = 0;
    QObject::connect(model.get(), &WorkspaceViewModel::kindStatsChanged, [&] { if (!model->kindStats().empty()) ++statsSeen; });
    std::uint64_t outcomes = 0;
    std::string lastOutcome;
    QObject::connect(model.get(), &WorkspaceViewModel::alertBannerMessageChanged, [&] {
        const OptionalText& message = model->alertBannerMessage();
        if (!message) return;
        ++outcomes;
        lastOutcome = *message;
    });

    bench::StallProbe probe;
    probe.start();
    model->startScan("/bench/audit");
    if (!orvanta::bench::spinUntil([&] { return !model->isScanning() && statsSeen >= 1; })) {
        std::fprintf(stderr, "the scan hand-over did not finish\n");
        return 1;
    }
    // The post-scan chain's readers settle before the first measurement.
    const Clock::time_point settleStart = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - settleStart > std::chrono::milliseconds(2000); });

    probe.restart();
    const Clock::time_point idleStart = Clock::now();
    orvanta::bench::spinUntil([&] { return Clock::now() - idleStart > std::chrono::milliseconds(1000); });
    std::printf("idle event loop (baseline): longest gap %.2f ms\n", probe.longestGap());

    std::vector<Command> commands;
    for (const AuditReportFormat format : allAuditReportFormats) {
        commands.push_back(Command{std::string(rawValue(format)),
                                   [format](WorkspaceViewModel& vm) { vm.exportAuditReport(format); }});
    }
    commands.push_back(Command{"Copy Top-25 Markdown Summary", [](WorkspaceViewModel& vm) { vm.copyMarkdownSummary(); }, false});

    double longest = 0;
    bool failed = false;
    const auto round = [&](const std::string& title) {
        std::printf("\n%s\n%-36s %4s %12s %10s %18s %12s\n", title.c_str(), "command", "run", "elapsed ms", "call ms",
                    "longest stall ms", "bytes");
        for (const Command& command : commands) {
            for (int run = 1; run <= runs; ++run) {
                model->dismissAlertBanner();
                std::error_code ignored;
                if (!chosen.empty()) std::filesystem::remove(chosen, ignored);
                chosen.clear();
                clipboardBytes = 0;
                orvanta::bench::spinUntil([] { return true; });
                const std::uint64_t target = outcomes + 1;
                probe.restart();
                const Clock::time_point start = Clock::now();
                command.give(*model);
                const double callTime = millisecondsBetween(start, Clock::now());
                const bool finished = orvanta::bench::spinUntil([&] { return outcomes >= target; }, std::chrono::seconds(300));
                const double elapsed = millisecondsBetween(start, Clock::now());
                const std::uintmax_t bytes = command.writesFile ? sizeOf(chosen) : clipboardBytes;
                std::printf("%-36s %4d %12.1f %10.2f %18.2f %12ju\n", command.name.c_str(), run, elapsed, callTime,
                            probe.longestGap(), bytes);
                longest = std::max(longest, probe.longestGap());
                const bool succeeded = lastOutcome.rfind("Exported ", 0) == 0 || lastOutcome.rfind("Copied ", 0) == 0;
                if (!finished || !succeeded || bytes == 0) {
                    std::printf("  failed: %s\n", finished ? lastOutcome.c_str() : "no outcome within 300 s");
                    failed = true;
                }
            }
        }
    };

    round("zoom root: the whole tree");
    const NodeID folder = tree->children(FileTreeArena::rootID, false).front();
    const std::uint64_t statsTarget = statsSeen + 1;
    model->zoomIn(folder);
    orvanta::bench::spinUntil([&] { return statsSeen >= statsTarget; });
    round("zoomed into " + tree->fullPath(folder));
    probe.stop();

    std::printf("\nlongest GUI-thread stall over all commands: %.2f ms\n", longest);
    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(*scratchHome, ignored);
    return failed ? 1 : 0;
}
