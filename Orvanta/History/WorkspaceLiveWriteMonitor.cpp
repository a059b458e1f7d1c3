// The live write monitor's control in the workspace model: switching it on
// and off, resetting its counters, and applying its hot-path reports to the
// published list, the tree's live-growing flags and the runaway-write alert.
//
// The monitor is started and stopped on a one-thread pool of its own, in the
// order the commands were given: a start lists every folder it watches and a
// stop joins the monitor's thread, neither of which may hold up the GUI
// thread. Reports arrive on the monitor's thread; the handler only posts them
// here with the number of the start they belong to, so that a report queued
// before a stop or a restart is dropped instead of re-marking folders.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QMetaObject>

#include <unordered_set>

#include "Platform/PlatformPaths.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

namespace {

/// Whether this process holds CAP_SYS_ADMIN, which fanotify needs.
bool holdsSystemAdministration() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32))) != 0;
}

double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

void WorkspaceViewModel::startLiveWriteMonitor(const std::string& path) {
    const std::uint64_t run = ++liveWriteRun_;
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    // Runs on the monitor's thread, which a stop joins: it never waits.
    LiveWriteMonitor::Callback handler = [context, self, run](const std::vector<LiveHotPath>& hotPaths) {
        QMetaObject::invokeMethod(
            context,
            [self, run, hotPaths]() mutable {
                if (self) self->applyLiveWriteReport(run, std::move(hotPaths));
            },
            Qt::QueuedConnection);
    };
    liveMonitorCommands_.start([context, self, run, path, handler, monitor = liveMonitor_.get()] {
        // fanotify watches whole file systems without listing them; without
        // the privilege, or where the kernel refuses the mark, inotify serves.
        if (holdsSystemAdministration()) {
            monitor->start({path}, handler, LiveWriteBackend::fanotify);
            if (monitor->state().startError.empty()) return;
        }
        monitor->start({path}, handler, LiveWriteBackend::inotify);
        std::string error = monitor->state().startError;
        if (error.empty()) return;
        // A monitor that cannot listen says so instead of showing an empty radar.
        QMetaObject::invokeMethod(
            context,
            [self, run, error = std::move(error)] {
                if (self && self->liveWriteRun_ == run) self->postProblemBanner(error);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::stopLiveWriteMonitor() {
    ++liveWriteRun_;
    liveMonitorCommands_.start([monitor = liveMonitor_.get()] { monitor->stop(); });
}

void WorkspaceViewModel::toggleLiveWriteMonitor() {
    setLiveWriteMonitoringEnabled(!liveWriteMonitoringEnabled_);
    if (liveWriteMonitoringEnabled_) {
        startLiveWriteMonitor(arena_ ? arena_->rootPath() : PlatformPaths::homeDirectory());
        return;
    }
    stopLiveWriteMonitor();
    if (arena_) arena_->updateLiveGrowingFlags({});
    setLiveRadarTick(liveRadarTick_ + 1);
}

void WorkspaceViewModel::resetLiveWriteCounters() {
    // A running monitor answers with an empty report, applied like any other.
    liveMonitor_->resetCounters();
    setLiveHotPaths({});
    if (arena_) arena_->updateLiveGrowingFlags({});
    setLiveRadarTick(liveRadarTick_ + 1);
}

void WorkspaceViewModel::applyLiveWriteReport(std::uint64_t run, HotPathList hotPaths) {
    if (run != liveWriteRun_) return;
    std::unordered_set<std::string> growing;
    std::size_t taken = 0;
    for (const LiveHotPath& entry : hotPaths) {
        if (taken == maxLiveGrowingFolders) break;
        if (entry.bytesDeltaSession <= 0) continue;
        growing.insert(entry.directoryPath);
        ++taken;
    }
    setLiveHotPaths(std::move(hotPaths));
    if (arena_ && arena_->updateLiveGrowingFlags(growing)) setLiveRadarTick(liveRadarTick_ + 1);

    const std::optional<StorageWatchAlert> alert =
        storageWatchEvaluator_->evaluateRunawayWrites(liveHotPaths_, secondsSince1970(services_.clock()));
    if (!alert) return;
    if (notificationDeliverer_) notificationDeliverer_->deliver(*alert);
    // A message already showing is not replaced.
    if (!alertBannerMessage_) postProblemBanner(alert->body);
}

} // namespace orvanta
