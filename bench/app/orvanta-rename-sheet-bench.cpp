// How long the batch rename sheet takes, and how long the GUI thread stalls,
// for a batch of many files: the preview after a rule change, the apply and
// the undo, each through the real sheet in the main window.
//
// The files are written into a scratch folder, which the model scans first,
// so the tree follows each step. The main window is shown on the display (run
// under xvfb-run); the sheet is opened for every file, the suffix "_x" is
// typed, and the report gives the time until the preview of every file lands,
// until the apply and the undo have finished, and the longest gap of a 1 ms
// probe timer on the GUI thread during each.
//
//   orvanta-rename-sheet-bench [file-count]   (default 10000)
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CleanupViews/BatchRenameSheet.h"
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

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
    QApplication application(argc, argv);
    orvanta::ui::registerStandardViews();

    const std::optional<std::string> scratchHome = orvanta::bench::makeScratchHome("orvanta-rename-bench");
    if (!scratchHome) return 1;
    const std::string& home = *scratchHome;
    const std::string root = home + "/photos";
    std::filesystem::create_directories(root);
    TextList targets;
    for (std::size_t i = 0; i < files; ++i) {
        targets.push_back(root + "/IMG_" + std::to_string(100000 + i) + ".jpg");
        std::ofstream(targets.back()) << i;
    }
    std::printf("%zu files written\n", files);

    WorkspaceServices services;
    orvanta::bench::listNoVolumes(services);
    auto model = std::make_unique<WorkspaceViewModel>(nullptr, nullptr, nullptr, services);
    auto window = orvanta::bench::showWindowAfterScan(*model, root);

    model->openBatchRenameForURLs(targets);
    spinUntil([&] { return window->sheet(QStringLiteral("BatchRenameSheet")) != nullptr; });
    auto* sheet = window->sheet(QStringLiteral("BatchRenameSheet"))->findChild<orvanta::ui::BatchRenameSheet*>();
    spinUntil([&] { return !sheet->isPreviewPending() && sheet->previewItems().size() == files; });
    QLineEdit* suffix = nullptr;
    for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
        if (field->placeholderText() == QLatin1String("Suffix (before ext)...")) suffix = field;
    }
    auto* apply = sheet->findChild<QPushButton*>(QStringLiteral("applyRename"));
    auto* undo = sheet->findChild<QPushButton*>(QStringLiteral("undoLastBatch"));

    bench::StallProbe probe;
    probe.start();
    Clock::time_point start = Clock::now();
    suffix->setText(QStringLiteral("_x"));
    const bool previewed = spinUntil([&] { return !sheet->isPreviewPending() && sheet->readyCount() == static_cast<std::int64_t>(files); });
    const double previewTime = millisecondsBetween(start, Clock::now());
    probe.stop();
    const double previewGap = probe.longestGap();

    bench::StallProbe applyProbe;
    applyProbe.start();
    start = Clock::now();
    apply->click();
    const bool applied = spinUntil([&] { return sheet->statusMessage().has_value() && model->cleanupOperationsInFlight() == 0; });
    const double applyTime = millisecondsBetween(start, Clock::now());
    applyProbe.stop();
    const bool renamedOnDisk = std::filesystem::exists(root + "/IMG_100000_x.jpg");

    bench::StallProbe undoProbe;
    undoProbe.start();
    start = Clock::now();
    undo->click();
    const bool undone = spinUntil([&] {
        return sheet->statusMessage() == "Restored " + std::to_string(files) + " filename(s)." &&
               model->cleanupOperationsInFlight() == 0;
    });
    const double undoTime = millisecondsBetween(start, Clock::now());
    undoProbe.stop();
    const bool restoredOnDisk = std::filesystem::exists(targets.front());

    std::printf("\npreviewed: %s, applied: %s (%s), undone: %s (%s)\n", previewed ? "yes" : "NO", applied ? "yes" : "NO",
                sheet->statusMessage() ? "" : "no status", undone ? "yes" : "NO", restoredOnDisk ? "on disk" : "NOT on disk");
    std::printf("preview of %zu names after the rule change:  %10.1f ms (longest GUI gap %8.2f ms)\n", files,
                previewTime, previewGap);
    std::printf("apply, ledger and tree update:               %10.1f ms (longest GUI gap %8.2f ms)\n", applyTime,
                applyProbe.longestGap());
    std::printf("undo, ledger and tree update:                %10.1f ms (longest GUI gap %8.2f ms)\n", undoTime,
                undoProbe.longestGap());

    window.reset();
    model.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return previewed && applied && renamedOnDisk && undone && restoredOnDisk ? 0 : 1;
}
