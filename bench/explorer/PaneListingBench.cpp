// A dual-pane file manager pane over a folder of N files on tmpfs
// (/dev/shm when it is tmpfs, else $TMPDIR):
//   - the time from `reload()` until the entries are applied on the GUI
//     thread (the read, the keys and the sort run on the pane's worker),
//   - the GUI thread's longest stall meanwhile (a 1 ms probe timer),
//   - one pass of the name filter, as on every keystroke in the filter field,
//   - the in-memory re-sort when the sort button is pressed.
//
//   orvanta-pane-listing-bench [--benchmark_filter=BM_PaneListing/200000]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../app/StallProbe.h"
#include "Explorer/ExplorerPaneModel.h"

namespace {

using orvanta::ExplorerPaneModel;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

constexpr long tmpfsMagic = 0x01021994;

/// Times every event the GUI thread delivers, so a stall can be told apart
/// from a late timer: the longest single event since the last reset.
class TimingApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const Clock::time_point start = Clock::now();
        const bool handled = QCoreApplication::notify(receiver, event);
        longest = std::max(longest, millisecondsBetween(start, Clock::now()));
        return handled;
    }
    double longest = 0;
};

std::string scratchRoot() {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) == 0 && info.f_type == tmpfsMagic && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
}

/// A folder of `count` files named like a download folder's (mixed case,
/// numbers of varying width), a few of them hidden, with small contents.
class FolderFixture {
public:
    explicit FolderFixture(int count) {
        std::string pattern = scratchRoot() + "/orv-pane-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        std::mt19937 random(7);
        static const char* stems[] = {"IMG_", "Report ", "invoice-", "photo", "Scan ", "track", "Notes ", "clip_"};
        static const char* extensions[] = {".jpg", ".pdf", ".txt", ".mp3", ".png", ".zip"};
        for (int i = 0; i < count; ++i) {
            std::string name = (i % 97 == 0 ? "." : "") + std::string(stems[random() % 8]) + std::to_string(random() % 100000) +
                               "-" + std::to_string(i) + extensions[random() % 6];
            const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) std::abort();
            const std::string bytes(static_cast<std::size_t>(random() % 3 == 0 ? 5000 : 10), 'x');
            if (::write(fd, bytes.data(), bytes.size()) < 0) std::abort();
            ::close(fd);
        }
    }
    ~FolderFixture() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void BM_PaneListing(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const FolderFixture folder(count);
    orvanta::bench::StallProbe probe;
    probe.start();
    double listing = 0, stall = 0, longestEvent = 0, filter = 0, resort = 0, resortApplied = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        ExplorerPaneModel pane(folder.path());
        QEventLoop loop;
        QObject::connect(&pane, &ExplorerPaneModel::isLoadingChanged, &loop, [&] {
            if (!pane.isLoading()) loop.quit();
        });
        loop.exec();
        probe.restart();
        static_cast<TimingApplication*>(QCoreApplication::instance())->longest = 0;
        const Clock::time_point start = Clock::now();
        pane.reload();
        if (pane.isLoading()) loop.exec();
        const Clock::time_point applied = Clock::now();
        // Let the probe tick once more, so a stall at the very end is seen.
        QEventLoop settle;
        QTimer::singleShot(3, &settle, &QEventLoop::quit);
        settle.exec();
        listing += millisecondsBetween(start, applied);
        stall = std::max(stall, probe.longestGap());
        longestEvent = std::max(longestEvent, static_cast<TimingApplication*>(QCoreApplication::instance())->longest);
        entries = pane.entries().size();

        pane.setFilterText("Report 7");
        const Clock::time_point filterStart = Clock::now();
        const auto shown = pane.filteredIndices();
        filter += millisecondsBetween(filterStart, Clock::now());
        benchmark::DoNotOptimize(shown.data());

        // The GUI thread's share of a re-sort, then the time until the new
        // order is in the entries (a large folder sorts on a worker).
        QEventLoop sorted;
        QObject::connect(&pane, &ExplorerPaneModel::entriesChanged, &sorted, &QEventLoop::quit);
        const Clock::time_point sortStart = Clock::now();
        pane.setSortBySize(!pane.sortBySize());
        resort += millisecondsBetween(sortStart, Clock::now());
        if (entries > ExplorerPaneModel::inlineSortLimit) sorted.exec();
        resortApplied += millisecondsBetween(sortStart, Clock::now());
    }
    probe.stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["reload_to_applied_ms"] = listing / n;
    state.counters["gui_longest_stall_ms"] = stall;
    state.counters["gui_longest_event_ms"] = longestEvent;
    state.counters["filter_pass_ms"] = filter / n;
    state.counters["resort_gui_ms"] = resort / n;
    state.counters["resort_applied_ms"] = resortApplied / n;
}

BENCHMARK(BM_PaneListing)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    TimingApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
