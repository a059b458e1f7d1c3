// The mounted volumes, the active volume, the reconciliation of its used
// space against the scan, the 60-second storage watch with its low-space
// banner and alerts, and the scheduled rescans.
//
// Listing volumes reads every mount's capacity and may wait for minutes on a
// dead network share, so it only ever runs on the discovery thread; the GUI
// thread applies finished passes.
#include <chrono>
#include <cmath>

#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

// MARK: Volume passes

void WorkspaceViewModel::refreshVolumes() {
    requestVolumePass(false);
    refreshUserTrashSize();
    // A newer refresh makes the pending snapshot listing stale.
    volumeSnapshotPassStop_.request_stop();
    volumeSnapshotPassStop_ = std::stop_source();
    requestVolumePass(true);
}

void WorkspaceViewModel::storageWatchTick() {
    // A pass still waiting on a mount is not joined by another.
    if (volumeDiscovery_->isBusy()) return;
    requestVolumePass(false);
}

void WorkspaceViewModel::requestVolumePass(bool includeSnapshots) {
    VolumeDiscoveryThread::Pass pass;
    pass.number = ++nextVolumePassNumber_;
    pass.includeSnapshots = includeSnapshots;
    if (includeSnapshots) pass.stop = volumeSnapshotPassStop_.get_token();
    volumeDiscovery_->request(std::move(pass));
}

void WorkspaceViewModel::applyVolumePass(const VolumeDiscoveryThread::Pass& pass, VolumeList volumes) {
    if (pass.number < lastAppliedVolumePass_) return;
    if (pass.includeSnapshots && pass.stop.stop_requested()) return;
    lastAppliedVolumePass_ = pass.number;
    if (pass.includeSnapshots) {
        // The snapshot lists come with this pass, as listed.
        installVolumes(std::move(volumes));
    } else {
        applyVolumes(std::move(volumes));
    }
}

void WorkspaceViewModel::applyVolumes(VolumeList volumes) {
    // A plain pass lists no snapshots; the last known lists carry over.
    installVolumes(VolumeInfo::mergingCachedSnapshots(volumes, volumes_));
}

void WorkspaceViewModel::installVolumes(VolumeList volumes) {
    setVolumes(std::move(volumes));
    OptionalVolume active;
    if (arena_) active = VolumeInfo::matchingVolume(StandardPath::standardize(arena_->rootPath()), volumes_);
    if (!active && !volumes_.empty()) active = volumes_.front();
    setActiveVolume(std::move(active));
    updateReconciliation();
    checkLowSpaceAlert();
}

// MARK: Reconciliation

void WorkspaceViewModel::updateReconciliation() {
    std::int64_t scannedPhysical = 0;
    std::int64_t sharedClones = 0;
    std::int64_t cloneOverhead = 0;
    if (arena_) {
        const ScanSummary& summary = arena_->summary();
        scannedPhysical = summary.totalPhysicalBytes;
        sharedClones = summary.sharedCloneBytes;
        cloneOverhead = summary.duplicateCloneOverheadBytes;
    }
    // Deleted files still held open occupy the volume they live on; without
    // an active volume all of them count.
    const std::uint32_t device = activeVolume_ ? activeVolume_->deviceID : 0;
    std::int64_t ghostBytes = 0;
    for (const UnlinkedOpenFile& file : unlinkedOpenFiles_) {
        if (device == 0 || file.dev == device) ghostBytes += file.wastedBytes;
    }
    setReconciliation(VolumeReconciliation(activeVolume_, scannedPhysical, sharedClones, cloneOverhead, ghostBytes));
    recomputeSafeReclaimSummary();
}

// MARK: Storage watch

void WorkspaceViewModel::configureStorageWatchTimer() {
    delete storageWatchTimer_;
    storageWatchTimer_ = new QTimer(this);
    storageWatchTimer_->setTimerType(Qt::VeryCoarseTimer); // whole seconds are close enough
    storageWatchTimer_->setInterval(std::chrono::seconds(storageWatchIntervalSeconds));
    connect(storageWatchTimer_, &QTimer::timeout, this, &WorkspaceViewModel::storageWatchTick);
    storageWatchTimer_->start();
}

void WorkspaceViewModel::checkLowSpaceAlert() {
    // The boot volume is watched; without one flagged, the first listed.
    const auto root = std::find_if(volumes_.begin(), volumes_.end(), [](const VolumeInfo& v) { return v.isRootFileSystem; });
    if (volumes_.empty()) return;
    const VolumeInfo watched = root != volumes_.end() ? *root : volumes_.front();
    const std::int64_t free = watched.freeCapacity;
    const std::int64_t purgeable = watched.purgeableBytes;

    // The banner never covers another message, and stays away for this run
    // once the user dismissed it for this volume.
    if (free <= lowSpaceBannerThresholdBytes && !dismissedLowSpaceMounts_.contains(watched.id) && !alertBannerMessage_) {
        const char* opening = free < criticalSpaceThresholdBytes ? "Critical low disk space" : "Low disk space";
        postLowSpaceBanner(watched.id, std::string(opening) + " on " + watched.name + ": only " + ByteFormat::string(free) +
                                           " free (" + ByteFormat::string(purgeable) + " purgeable).");
    }
    // The evaluator's cooldowns decide whether the user is notified again.
    const double now = std::chrono::duration<double>(services_.clock().time_since_epoch()).count();
    const auto alert = storageWatchEvaluator_->evaluateLowSpace(watched.name, free, purgeable, now);
    if (alert && notificationDeliverer_) notificationDeliverer_->deliver(*alert);
}

// MARK: Scheduled rescans

void WorkspaceViewModel::configureScheduledTimer() {
    delete scheduleTimer_;
    scheduleTimer_ = nullptr;
    const auto interval = seconds(scheduledInterval_);
    if (!interval) return;
    // A new timer: the first firing comes one full interval from now.
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setTimerType(Qt::VeryCoarseTimer);
    scheduleTimer_->setInterval(std::chrono::milliseconds(std::llround(*interval * 1000.0)));
    connect(scheduleTimer_, &QTimer::timeout, this, &WorkspaceViewModel::runScheduledCheck);
    scheduleTimer_->start();
}

void WorkspaceViewModel::runScheduledCheck() {
    refreshVolumes();
    // A run that finds a scan under way is skipped, not queued.
    if (!arena_ || isScanning_) return;
    startScan(arena_->rootPath(), std::nullopt, std::nullopt, std::string(scheduledSnapshotNote));
}

} // namespace orvanta
