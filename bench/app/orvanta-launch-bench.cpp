// The application's launch on a real folder, timed as a user meets it.
//
// Each run is a new process (this program again, with --child) that builds
// the application as its entry does (the delegate, the model, the main window
// of 1280 x 820) with ORV_INITIAL_SCAN_PATH naming the folder, in a scratch
// home. Against the moment the parent started it, the child records when the
// window is shown, the scan starts, its last progress report arrives, the tree
// is installed, the treemap's picture of the tree is applied and first shown,
// the kind statistics are published, each post-scan reader of the tree is
// first seen running and then done, and idle: no scan, no reader of the tree
// running, the treemap's picture of the tree on screen, for 100 ms on end.
// Meanwhile a 1 ms timer on the GUI thread (StallProbe.h) records the longest
// gap from the window's first show to idle. At idle it reads the peak resident
// memory (VmHWM). Then it resizes the window from 1280 x 820 to 1600 x 1000
// and back in 20-point steps, one every 16 ms as a drag would, and zooms the
// treemap three levels in (each time into the largest folder) and out again,
// recording the longest gap of each. Last it times the layout and the packing
// of the picture shown, off the clock.
//
// The scratch home is new for every run; the driver's shader cache is kept
// in /tmp/orvanta-launch-bench-shader-cache (MESA_SHADER_CACHE_DIR), as it
// is between a user's launches.
//
// With --pictures DIR the first run exports the window pictures of the cushion
// and the framed treemap, the sunburst and the icicle (the chart's rectangle
// of each) into DIR; with --reference DIR it compares them with the pictures
// of the same names there, pixel by pixel.
//
// The parent prints every run (its timeline, peak memory and longest gaps),
// the medians and the four targets.
//
// To find what a long gap was made of, ORV_BENCH_SLOW_EVENTS=MS prints every
// event the GUI thread took longer than MS to deliver, with the part of that
// time it ran on a processor (the rest it waited or was kept from running), and
// ORV_BENCH_STALL_STACKS=MS prints the GUI thread's stack once in every gap
// longer than MS (work outside event delivery, or a wait, shows there too).
// Where a launch's memory peaked, ORV_BENCH_MEMORY_TRACE=1 prints every rise
// or fall of the resident set by 4 MiB or more, and the threads and the C
// library's heaps (in use, free but kept) when the scan returns.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" orvanta-launch-bench [--runs N] [--pictures DIR] [--reference DIR] FOLDER
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppBenchSupport.h"
#include "OrvantaApp/AppDelegate.h"
#include "PictureComparison.h"
#include "Platform/ProcessMemory.h"
#include "Shell/Window/MainWorkspaceView.h"
#include "Shell/Window/StandardViews.h"
#include "Shell/WorkspaceViewModel.h"
#include "StallProbe.h"
#include "Visualisation/NodeChartCanvas.h"
#include "Visualisation/TreemapGLView.h"
#include "Visualisation/TreemapHostView.h"
#include "Visualisation/VisualizationContainerView.h"
#include "Visualisation/WindowSnapshotExporter.h"

using namespace orvanta;
using orvanta::bench::Clock;
using orvanta::bench::millisecondsBetween;

namespace {

std::int64_t clockNanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t monotonicNanoseconds() { return clockNanoseconds(CLOCK_MONOTONIC); }

/// The time the calling thread has run on a processor.
std::int64_t threadProcessorNanoseconds() { return clockNanoseconds(CLOCK_THREAD_CPUTIME_ID); }

/// The resident set in bytes, from /proc/self/statm.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

/// A number of /proc/self/status ("Threads"; "VmHWM" and "VmRSS" in KiB).
std::int64_t statusValue(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
    }
    return 0;
}

/// A size of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::int64_t statusBytes(const char* field) { return statusValue(field) * 1024; }

/// With ORV_BENCH_STALL_STACKS=MS in the environment, a watchdog thread
/// interrupts the GUI thread once in every gap of its 1 ms sampler longer than
/// MS and prints the GUI thread's stack to the error stream: where it was
/// working or waiting then. The stack names exported functions only.
class StallStackWatchdog {
public:
    explicit StallStackWatchdog(std::int64_t start) : start_(start) {
        const char* threshold = std::getenv("ORV_BENCH_STALL_STACKS");
        if (!threshold || std::atof(threshold) <= 0) return;
        const auto limit = static_cast<std::int64_t>(std::atof(threshold) * 1e6);
        // The first unwind loads the unwinder: not from a signal handler.
        void* frames[4];
        ::backtrace(frames, 4);
        struct sigaction action {};
        action.sa_handler = &printStack;
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR2, &action, nullptr);
        lastTick_ = monotonicNanoseconds();
        thread_ = std::jthread([this, limit, gui = ::pthread_self()](std::stop_token stop) {
            std::int64_t reported = 0;
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const std::int64_t tick = lastTick_.load();
                if (tick == reported || monotonicNanoseconds() - tick < limit) continue;
                reported = tick;
                std::fprintf(stderr, "GUI thread still busy at %.0f ms, since %.0f ms:\n",
                             static_cast<double>(monotonicNanoseconds() - start_) / 1e6, static_cast<double>(tick - start_) / 1e6);
                ::pthread_kill(gui, SIGUSR2);
            }
        });
    }
    void tick() { lastTick_.store(monotonicNanoseconds()); }

private:
    static void printStack(int) {
        void* frames[48];
        const int count = ::backtrace(frames, 48);
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }

    std::int64_t start_;
    std::atomic<std::int64_t> lastTick_{0};
    std::jthread thread_;
};

/// With ORV_BENCH_MEMORY_TRACE in the environment, a thread samples the
/// resident set every half millisecond, so that a short peak between two of
/// the GUI thread's samples is placed too.
class MemoryTrace {
public:
    explicit MemoryTrace(std::int64_t start) : enabled_(std::getenv("ORV_BENCH_MEMORY_TRACE") != nullptr) {
        if (!enabled_) return;
        samples_.reserve(1 << 18);
        thread_ = std::jthread([this, start](std::stop_token stop) {
            while (!stop.stop_requested() && samples_.size() < samples_.capacity()) {
                samples_.emplace_back(static_cast<double>(monotonicNanoseconds() - start) / 1e6, residentBytes());
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    /// The process's threads and heaps now (called as the scan returns).
    void printHeaps(double at) const {
        if (!enabled_) return;
        const struct mallinfo2 heaps = ::mallinfo2();
        std::fprintf(stderr, "at %.0f ms: %lld threads, resident %.1f MiB; heaps %.1f MiB, of which free %.1f MiB; mapped blocks %.1f MiB\n",
                     at, static_cast<long long>(statusValue("Threads")), residentBytes() / 1048576.0,
                     heaps.arena / 1048576.0, heaps.fordblks / 1048576.0, heaps.hblkhd / 1048576.0);
    }

    /// Stops sampling and prints each change of the resident set by 4 MiB or more.
    void print() {
        if (!enabled_) return;
        thread_.request_stop();
        thread_.join();
        std::int64_t shown = 0;
        for (const auto& [at, resident] : samples_) {
            if (std::llabs(resident - shown) < (std::int64_t{4} << 20)) continue;
            std::fprintf(stderr, "resident at %.0f ms: %.1f MiB\n", at, resident / 1048576.0);
            shown = resident;
        }
    }

private:
    const bool enabled_;
    std::vector<std::pair<double, std::int64_t>> samples_;
    std::jthread thread_;
};

// MARK: The child: one launch

class Launch {
public:
    Launch(std::int64_t startNanoseconds, std::string folder, std::string pictures, std::string reference)
        : start_(startNanoseconds), folder_(std::move(folder)), pictures_(std::move(pictures)), reference_(std::move(reference)) {}

    int run(QApplication& application);

private:
    double now() const { return static_cast<double>(monotonicNanoseconds() - start_) / 1e6; }
    void mark(const std::string& name) {
        if (std::none_of(milestones_.begin(), milestones_.end(), [&](const auto& m) { return m.first == name; }))
            milestones_.emplace_back(name, now());
    }
    void value(const std::string& name, double v) { values_.emplace_back(name, v); }
    void sample();
    /// Records a gap of the sampler over 50 ms: when it began and how long it was.
    void noteGap();
    bool pictureOnScreen() const;
    bool readersIdle() const;
    bool settled() const;
    /// Runs events until `done` has held for `stable` on end; whether it did within `timeout`.
    bool spinUntilStable(const std::function<bool()>& done, std::chrono::milliseconds stable, std::chrono::seconds timeout);
    void resizeInSteps(QSize from, QSize to);
    void exportPictures();

    std::int64_t start_;
    std::string folder_, pictures_, reference_;
    std::vector<std::pair<std::string, double>> milestones_;
    std::vector<std::pair<std::string, double>> values_;
    AppDelegate* delegate_ = nullptr;
    ui::TreemapHostView* host_ = nullptr;
    const void* appliedInstances_ = nullptr;
    double lastTick_ = 0;
    double lastMemorySample_ = 0;
    std::int64_t peakResident_ = 0;
    double peakResidentAt_ = 0;
    std::vector<std::pair<double, double>> gaps_;
    StallStackWatchdog watchdog_{start_};
    MemoryTrace memoryTrace_{start_};
};

void Launch::noteGap() {
    const double t = now();
    if (lastTick_ > 0 && t - lastTick_ > 50) gaps_.emplace_back(lastTick_, t - lastTick_);
    lastTick_ = t;
    watchdog_.tick();
}

bool Launch::pictureOnScreen() const {
    // The GUI thread has composited a frame of the records of the current tree's picture.
    if (!host_ || !host_->frame() || host_->frame()->instances.get() != appliedInstances_) return false;
    // Without OpenGL the host paints the applied frame's flat picture itself.
    return !host_->glView() || !host_->glView()->isVisible() || host_->glView()->shownInstances().get() == appliedInstances_;
}

bool Launch::readersIdle() const { return delegate_->vm().treeReadersIdle(); }

bool Launch::settled() const {
    WorkspaceViewModel& vm = delegate_->vm();
    return vm.arena() && !vm.isScanning() && host_ && !host_->isRebuildPending() && !host_->isZoomAnimating() &&
           pictureOnScreen() && readersIdle();
}

void Launch::sample() {
    WorkspaceViewModel& vm = delegate_->vm();
    // The resident set, for when the peak comes.
    if (const double t = now(); t - lastMemorySample_ >= 5) {
        lastMemorySample_ = t;
        const std::int64_t resident = residentBytes();
        if (resident > peakResident_) {
            peakResident_ = resident;
            peakResidentAt_ = t;
        }
    }
    QWidget* window = delegate_->mainWorkspaceView();
    if (window && window->windowHandle() && window->windowHandle()->isExposed()) mark("window shown");
    if (!host_ && window) host_ = window->findChild<ui::TreemapHostView*>();
    if (host_ && host_->frame() && vm.arena() && host_->frame()->arena == vm.arena() && host_->frame()->instances &&
        !host_->frame()->instances->empty() && host_->frame()->instances.get() != appliedInstances_) {
        appliedInstances_ = host_->frame()->instances.get();
        if (!values_.empty() && std::none_of(milestones_.begin(), milestones_.end(), [](const auto& m) { return m.first == "treemap picture applied"; }))
            value("resident bytes at picture applied", static_cast<double>(residentBytes()));
        mark("treemap picture applied");
    }
    if (pictureOnScreen()) mark("first treemap picture on screen");
    // Each post-scan reader of the installed tree: when it is first seen running and first seen done after that.
    if (vm.arena()) {
        const std::pair<const char*, bool> readers[] = {
            {"kind statistics", vm.kindStatsTask().isRunning()},
            {"kind containers", vm.kindContainersTask().isRunning()},
            {"filter", vm.filterComputeTask().isRunning()},
            {"chart reader", vm.chartReaderTask().isRunning()},
            {"explorer readers", vm.explorerViewReadersInFlight() > 0},
        };
        for (const auto& [name, running] : readers) {
            const std::string started = std::string(name) + " reader running";
            if (running) mark(started);
            else if (std::any_of(milestones_.begin(), milestones_.end(), [&](const auto& m) { return m.first == started; }))
                mark(std::string(name) + " reader done");
        }
    }
}

bool Launch::spinUntilStable(const std::function<bool()>& done, std::chrono::milliseconds stable, std::chrono::seconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::optional<Clock::time_point> since;
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (!done()) {
            since.reset();
            continue;
        }
        if (!since) since = Clock::now();
        if (Clock::now() - *since >= stable) return true;
    }
    return false;
}

void Launch::resizeInSteps(QSize from, QSize to) {
    QWidget* window = delegate_->mainWorkspaceView();
    const int steps = std::max(std::abs(to.width() - from.width()), std::abs(to.height() - from.height())) / 20;
    for (int i = 1; i <= steps; ++i) {
        const QSize size(from.width() + (to.width() - from.width()) * i / steps, from.height() + (to.height() - from.height()) * i / steps);
        window->resize(size);
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(16);
        while (Clock::now() < next) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

int Launch::run(QApplication& application) {
    mark("application object built");
    ::setenv("ORV_INITIAL_SCAN_PATH", folder_.c_str(), 1);
    // The pointer stays off the window: no hover in the pictures.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomRight());

    ui::registerStandardViews();
    AppDelegate::Options options;
    options.arguments = application.arguments();
    // The application's own scanner, with the moments it starts and returns.
    std::atomic<double> scanStart{0}, scanEnd{0};
    auto scanner = std::make_shared<duvi::BulkDuviScanner>();
    options.services.scan = [&, scanner](const std::string& root, const duvi::BulkDuviScanner::Options& scanOptions,
                                         const duvi::BulkDuviScanner::ProgressHandler& progress, std::stop_token cancel) {
        double unset = 0;
        scanStart.compare_exchange_strong(unset, now());
        auto tree = scanner->scan(root, scanOptions, progress, std::move(cancel));
        memoryTrace_.printHeaps(now());
        unset = 0;
        scanEnd.compare_exchange_strong(unset, now());
        return tree;
    };
    AppDelegate delegate(std::move(options));
    delegate_ = &delegate;
    mark("delegate built");
    WorkspaceViewModel& vm = delegate.vm();
    double lastProgress = 0;
    QObject::connect(&vm, &WorkspaceViewModel::scanProgressChanged, [&] { lastProgress = now(); });
    QObject::connect(&vm, &WorkspaceViewModel::arenaChanged, [&] {
        if (!vm.arena()) return;
        mark("tree installed");
        value("resident bytes at tree installed", static_cast<double>(residentBytes()));
    });
    QObject::connect(&vm, &WorkspaceViewModel::kindStatsChanged, [&] {
        if (!vm.kindStats().empty()) mark("kind statistics published");
    });
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [this] {
        noteGap();
        sample();
    });
    sampler.start();

    bench::StallProbe probe;
    probe.start();
    delegate.applicationWillFinishLaunching();
    const Clock::time_point showStart = Clock::now();
    delegate.applicationDidFinishLaunching();
    value("window show call ms", millisecondsBetween(showStart, Clock::now()));
    mark("window show call returned");

    // Idle is the start of the first 100 ms stretch in which everything is settled.
    std::optional<double> idleSince;
    const bool idle = spinUntilStable(
        [&] {
            sample();
            const bool calm = settled();
            if (!calm) idleSince.reset();
            else if (!idleSince) idleSince = now();
            return calm;
        },
        std::chrono::milliseconds(100), std::chrono::seconds(120));
    if (!idle || !idleSince) {
        std::fprintf(stderr,
                     "the launch did not settle within two minutes: tree %d, scanning %d, treemap %d, picture pending %d, "
                     "picture on screen %d, readers idle %d\n",
                     vm.arena() != nullptr, vm.isScanning(), host_ != nullptr, host_ && host_->isRebuildPending(), pictureOnScreen(),
                     readersIdle());
        return 1;
    }
    memoryTrace_.print();
    const double stallToIdle = probe.longestGap();
    if (lastProgress > 0) milestones_.emplace_back("last scan progress report", lastProgress);
    if (scanStart > 0) milestones_.emplace_back("scan started", scanStart);
    if (scanEnd > 0) milestones_.emplace_back("scan returned its tree", scanEnd);
    milestones_.emplace_back("idle", *idleSince);
    value("stall launch to idle ms", stallToIdle);
    value("peak resident bytes", static_cast<double>(statusBytes("VmHWM")));
    value("resident bytes at idle", static_cast<double>(statusBytes("VmRSS")));
    milestones_.emplace_back("largest resident set sampled", peakResidentAt_);
    value("entries", static_cast<double>(vm.arena()->nodeCount()));
    value("cells", static_cast<double>(host_->cells().size()));
    value("layouts requested to idle", static_cast<double>(host_->layoutsRequested()));
    value("frames applied to idle", static_cast<double>(host_->framesApplied()));

    // Resizing as a drag would, then waiting for the picture of the last size.
    QWidget* window = delegate.mainWorkspaceView();
    const QSize small = window->size(), large(1600, 1000);
    probe.restart();
    resizeInSteps(small, large);
    spinUntilStable([&] { sample(); return settled(); }, std::chrono::milliseconds(300), std::chrono::seconds(60));
    resizeInSteps(large, small);
    spinUntilStable([&] { sample(); return settled(); }, std::chrono::milliseconds(300), std::chrono::seconds(60));
    value("stall resize ms", probe.longestGap());

    // Three levels in, each into the largest folder, and out again.
    probe.restart();
    const auto tree = vm.arena();
    int levels = 0;
    for (; levels < 3; ++levels) {
        std::optional<duvi::NodeID> largest;
        for (duvi::NodeID child : tree->children(vm.zoomedRootNodeID(), vm.showPackageContents())) {
            if (tree->node(child).isContainer(vm.showPackageContents())) {
                largest = child; // children come largest first
                break;
            }
        }
        if (!largest) break;
        vm.zoomIn(*largest);
        spinUntilStable([&] { sample(); return settled(); }, std::chrono::milliseconds(300), std::chrono::seconds(60));
    }
    for (int i = 0; i < levels; ++i) {
        vm.zoomOut();
        spinUntilStable([&] { sample(); return settled(); }, std::chrono::milliseconds(300), std::chrono::seconds(60));
    }
    value("stall zoom ms", probe.longestGap());
    value("zoom levels", levels);
    probe.stop();

    // The layout and the packing of the picture shown, timed again off the
    // clock once the last zoom frame is drawn, so that nothing competes.
    if (host_->glView()) host_->glView()->finishFrames();
    spinUntilStable([&] { return !host_->isRebuildPending(); }, std::chrono::milliseconds(100), std::chrono::seconds(10));
    {
        ui::TreemapLayoutParams params;
        params.revision = vm.arenaRevision();
        params.rootID = vm.zoomedRootNodeID();
        params.width = static_cast<float>(host_->width());
        params.height = static_cast<float>(host_->height());
        params.colorMapper = vm.currentColorMapper();
        params.metric = vm.sizeMetric();
        tree->withReadLock([&] {
            Clock::time_point t = Clock::now();
            const auto cells = ui::computeTreemapCells(*tree, params);
            value("layout ms", millisecondsBetween(t, Clock::now()));
            t = Clock::now();
            const ui::TreemapHitGrid grid(cells, params.width, params.height);
            const auto labels = ui::chooseTreemapLabels(cells, *tree, params.metric);
            value("hit grid and labels ms", millisecondsBetween(t, Clock::now()));
            t = Clock::now();
            const auto packed = ui::packTreemapInstances(cells, tree.get(), ui::TreemapPackingInputs{});
            value("packing ms", millisecondsBetween(t, Clock::now()));
        });
    }

    if (!pictures_.empty()) exportPictures();
    std::error_code ignored;
    for (const auto& [name, ms] : milestones_) std::printf("M\t%s\t%.3f\n", name.c_str(), ms);
    for (const auto& [name, v] : values_) std::printf("V\t%s\t%.3f\n", name.c_str(), v);
    for (const auto& [at, length] : gaps_) std::printf("G\t%.0f\t%.0f\n", at, length);
    std::fflush(stdout);
    // Tearing a tree of a million nodes down is not part of a launch.
    std::_Exit(0);
}

void Launch::exportPictures() {
    WorkspaceViewModel& vm = delegate_->vm();
    QWidget* window = delegate_->mainWorkspaceView();
    auto* container = window->findChild<ui::VisualizationContainerView*>();
    if (!container) return;
    const std::pair<duvi::VisualizationMode, const char*> modes[] = {
        {duvi::VisualizationMode::cushionTreemap, "cushion-treemap"},
        {duvi::VisualizationMode::framedTreemap, "framed-treemap"},
        {duvi::VisualizationMode::sunburst, "sunburst"},
        {duvi::VisualizationMode::icicle, "icicle"},
    };
    int differing = 0;
    for (const auto& [mode, label] : modes) {
        vm.setVisualizationMode(mode);
        host_ = window->findChild<ui::TreemapHostView*>();
        appliedInstances_ = nullptr;
        spinUntilStable(
            [&] {
                sample();
                auto* canvas = qobject_cast<ui::NodeChartCanvas*>(container->chart());
                if (canvas) return !canvas->isLayoutPending() && readersIdle();
                return settled();
            },
            std::chrono::milliseconds(300), std::chrono::seconds(60));
        const QImage picture = ui::WindowSnapshotExporter::renderWindowPicture(window);
        const qreal scale = picture.devicePixelRatio();
        const QRect area(container->chart()->mapTo(window, QPoint()) * scale, container->chart()->size() * scale);
        const QImage chart = picture.copy(area);
        const bench::PictureDifference difference =
            bench::writeAndCompare(chart, QString::fromStdString(pictures_), QLatin1String(label), QString::fromStdString(reference_));
        if (reference_.empty()) continue;
        if (difference.pixels != 0) ++differing;
        value(std::string("pixels differing: ") + label, static_cast<double>(difference.pixels));
    }
    if (!reference_.empty()) value("pictures differing", differing);
    vm.setVisualizationMode(duvi::VisualizationMode::cushionTreemap);
}

/// With ORV_BENCH_SLOW_EVENTS=MS in the environment, every event the GUI
/// thread takes longer than MS to deliver is printed to the error stream:
/// when it began (against the launch), how long it took and how much of that
/// the GUI thread ran on a processor, how deeply it was nested in other
/// deliveries, its type, and its receiver's class, name and parent's class.
class EventTimingApplication final : public QApplication {
public:
    EventTimingApplication(int& argc, char** argv, std::int64_t start) : QApplication(argc, argv), start_(start) {
        if (const char* threshold = std::getenv("ORV_BENCH_SLOW_EVENTS")) threshold_ = std::atof(threshold);
    }
    bool notify(QObject* receiver, QEvent* event) override {
        if (threshold_ <= 0) return QApplication::notify(receiver, event);
        const std::int64_t began = monotonicNanoseconds();
        const std::int64_t beganOnProcessor = threadProcessorNanoseconds();
        const QEvent::Type type = event->type();
        // Read before delivery: the event may delete its receiver.
        const char* className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const char* parentClassName = receiver->parent() ? receiver->parent()->metaObject()->className() : "-";
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double took = static_cast<double>(monotonicNanoseconds() - began) / 1e6;
        if (took >= threshold_)
            std::fprintf(stderr, "slow event at %.0f ms: %.1f ms (%.1f ms on a processor), depth %d, type %d, %s %s (in %s)\n",
                         static_cast<double>(began - start_) / 1e6, took,
                         static_cast<double>(threadProcessorNanoseconds() - beganOnProcessor) / 1e6, depth_, static_cast<int>(type),
                         className, qPrintable(name), parentClassName);
        return result;
    }

private:
    std::int64_t start_;
    double threshold_ = 0;
    int depth_ = 0;
};

int runChild(int argc, char** argv, std::int64_t start, const std::string& folder, const std::string& pictures,
             const std::string& reference) {
    // The stores, the Trash and the ledger stay out of the user's folders.
    const std::optional<std::string> home = bench::makeScratchHome("orvanta-launch-bench");
    if (!home) return 1;
    // The driver's shader cache outlives a run, as a user's does between launches.
    ::setenv("MESA_SHADER_CACHE_DIR", "/tmp/orvanta-launch-bench-shader-cache", 0);
    EventTimingApplication application(argc, argv, start);
    QApplication::setApplicationName(QStringLiteral("Kestrune Dova"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrune Dova"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setQuitOnLastWindowClosed(false);
    Launch launch(start, folder, pictures, reference);
    return launch.run(application);
}

// MARK: The parent: runs and medians

struct RunResult {
    std::vector<std::pair<std::string, double>> milestones;
    std::map<std::string, double> values;
    std::string gaps;
};

std::optional<RunResult> runOnce(const char* self, const std::vector<std::string>& childArguments) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const std::string start = std::to_string(monotonicNanoseconds());
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> arguments{self, "--child", start};
        arguments.insert(arguments.end(), childArguments.begin(), childArguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    RunResult result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("G\t", 0) == 0) {
            std::string gap = line.substr(2);
            gap[gap.find('\t')] = '+';
            result.gaps += " " + gap;
            continue;
        }
        const auto first = line.find('\t'), second = line.rfind('\t');
        if (first == std::string::npos || first == second) continue;
        const std::string name = line.substr(first + 1, second - first - 1);
        const double v = std::atof(line.c_str() + second + 1);
        if (line[0] == 'M') result.milestones.emplace_back(name, v);
        if (line[0] == 'V') result.values[name] = v;
    }
    std::stable_sort(result.milestones.begin(), result.milestones.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        // As the application's own main does first.
        duvi::limitHeapCount(orvanta::AppDelegate::heapCount);
        const std::int64_t start = std::atoll(argv[2]);
        std::string folder, pictures, reference;
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--pictures" && i + 1 < argc) pictures = argv[++i];
            else if (argument == "--reference" && i + 1 < argc) reference = argv[++i];
            else folder = argument;
        }
        int childArgc = 1;
        return runChild(childArgc, argv, start, folder, pictures, reference);
    }

    int runs = 5;
    std::string folder, pictures, reference;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--pictures" && i + 1 < argc) pictures = argv[++i];
        else if (argument == "--reference" && i + 1 < argc) reference = argv[++i];
        else folder = argument;
    }
    if (folder.empty() || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "usage: orvanta-launch-bench [--runs N] [--pictures DIR] [--reference DIR] FOLDER\n");
        return 2;
    }
    folder = std::filesystem::absolute(folder).string();

    std::vector<RunResult> results;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::string> childArguments{folder};
        if (run == 0 && !pictures.empty()) childArguments.insert(childArguments.end(), {"--pictures", pictures});
        if (run == 0 && !reference.empty()) childArguments.insert(childArguments.end(), {"--reference", reference});
        const std::optional<RunResult> result = runOnce(argv[0], childArguments);
        if (!result) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        std::printf("run %d:", run + 1);
        for (const auto& [name, ms] : result->milestones) std::printf("  %s %.0f", name.c_str(), ms);
        // A run whose scan was slow (a disk gone cold) often peaks during the
        // scan rather than at idle: the run's own figures tell them apart.
        const auto figure = [&](const char* name) {
            const auto found = result->values.find(name);
            return found != result->values.end() ? found->second : std::nan("");
        };
        std::printf("\n  peak resident %.1f MiB, at idle %.1f MiB; longest stall launch to idle %.1f ms, resize %.1f ms, zoom %.1f ms",
                    figure("peak resident bytes") / 1048576.0, figure("resident bytes at idle") / 1048576.0,
                    figure("stall launch to idle ms"), figure("stall resize ms"), figure("stall zoom ms"));
        std::printf("\n  GUI-thread gaps over 50 ms (start+length):%s\n", result->gaps.c_str());
        std::fflush(stdout);
        results.push_back(*result);
    }

    // The timeline of the medians, in the order of the first run.
    std::printf("\n%-40s %10s %10s %10s   (%d runs)\n", "launch timeline", "median ms", "min ms", "max ms", runs);
    std::map<std::string, double> medians;
    for (const auto& [name, unused] : results.front().milestones) {
        std::vector<double> all;
        for (const RunResult& result : results) {
            for (const auto& [other, ms] : result.milestones) {
                if (other == name) all.push_back(ms);
            }
        }
        medians[name] = median(all);
        std::printf("%-40s %10.0f %10.0f %10.0f\n", name.c_str(), medians[name], *std::min_element(all.begin(), all.end()),
                    *std::max_element(all.begin(), all.end()));
    }
    std::printf("\n%-40s %14s %14s %14s\n", "figure", "median", "min", "max");
    std::map<std::string, double> values;
    for (const auto& [name, unused] : results.front().values) {
        std::vector<double> all;
        for (const RunResult& result : results) {
            if (const auto found = result.values.find(name); found != result.values.end()) all.push_back(found->second);
        }
        values[name] = median(all);
        std::printf("%-40s %14.1f %14.1f %14.1f\n", name.c_str(), values[name], *std::min_element(all.begin(), all.end()),
                    *std::max_element(all.begin(), all.end()));
    }

    const double entries = std::max(1.0, values["entries"]);
    const double scan = medians["tree installed"] - medians["scan started"];
    const double firstPicture = medians["first treemap picture on screen"];
    const double idle = medians["idle"];
    const double stall = std::max({values["stall launch to idle ms"], values["stall resize ms"], values["stall zoom ms"]});
    const double bytesPerEntry = values["peak resident bytes"] / entries;
    std::printf("\ntargets (medians of %d runs on %.0f entries):\n", runs, entries);
    std::printf("1. first picture %.0f ms (scan %.0f ms + %.0f ms; at most 1600 and scan + 600), idle %.0f ms (at most 2000)\n",
                firstPicture, scan, firstPicture - medians["tree installed"], idle);
    std::printf("2. longest GUI-thread stall %.1f ms (launch to idle %.1f, resize %.1f, zoom %.1f; at most 50)\n", stall,
                values["stall launch to idle ms"], values["stall resize ms"], values["stall zoom ms"]);
    std::printf("3. peak memory at idle %.0f MiB, %.0f B per entry (at most 300)\n", values["peak resident bytes"] / 1048576.0,
                bytesPerEntry);
    if (values.count("pictures differing")) {
        std::printf("4. pictures differing from the reference: %.0f of 4\n", values["pictures differing"]);
    } else if (!pictures.empty()) {
        std::printf("4. pictures written to %s (no reference given)\n", pictures.c_str());
    }
    return 0;
}
