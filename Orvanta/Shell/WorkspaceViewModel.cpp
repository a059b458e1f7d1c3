// Construction, destruction, the published members' writers and the banner.
#include "Shell/WorkspaceViewModelInternal.h"
#include "FinderPanels/MediaSimilarityStore.h"

#include <sys/stat.h>

#include <QThread>

#include <algorithm>


namespace orvanta {

using namespace duvi;

namespace {

constexpr const char* initialScanVariable = "ORV_INITIAL_SCAN_PATH";

} // namespace

// MARK: Construction and destruction

WorkspaceViewModel::WorkspaceViewModel(std::shared_ptr<LaunchAtLoginManaging> launchAtLoginManager,
                                       std::shared_ptr<StorageWatchAlertEvaluator> storageWatchEvaluator,
                                       std::shared_ptr<UserNotificationDelivering> notificationDeliverer,
                                       WorkspaceServices services, QObject* parent)
    : QObject(parent),
      hoverState_(new HoverState(this)),
      services_(services.withSystemDefaults()),
      ledgerStore_(std::make_unique<OperationLedgerStore>(OperationLedgerStore::defaultFilePath(), maxLedgerEntries)),
      liveMonitor_(std::make_unique<LiveWriteMonitor>()),
      launchAtLoginManager_(launchAtLoginManager ? std::move(launchAtLoginManager)
                                                 : std::make_shared<SystemLaunchAtLoginManager>()),
      notificationDeliverer_(std::move(notificationDeliverer)) {
    // Step 1: every member has its starting value; these depend on the services.
    // Lists ordered by size start ordered by the size they show.
    sortKey_ = sizeSortKey(sizeMetric_);
    cleanupBasket_ = CleanupBasket(*services_.protectedPaths);
    if (storageWatchEvaluator) {
        storageWatchEvaluator_ = std::move(storageWatchEvaluator);
    } else {
        // The evaluator keeps a reference to the store, so it keeps the store
        // alive too. Its cooldowns live in the preferences file: one file, one writer.
        auto store = services_.preferences;
        storageWatchEvaluator_ = std::shared_ptr<StorageWatchAlertEvaluator>(
            new StorageWatchAlertEvaluator(*store, storageWatchKeyPrefix),
            [store](StorageWatchAlertEvaluator* evaluator) { delete evaluator; });
    }
    if (!services_.scan) {
        services_.scan = [this](const std::string& rootPath, const BulkDuviScanner::Options& options,
                                const BulkDuviScanner::ProgressHandler& onProgress, std::stop_token cancel) {
            return scanner_.scan(rootPath, options, onProgress, std::move(cancel));
        };
    }
    readerPool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    liveMonitorCommands_.setMaxThreadCount(1);
    snapshotComparePool_.setMaxThreadCount(1);
    filterDebounceTimer_.setSingleShot(true);
    filterDebounceTimer_.setInterval(filterDebounceMilliseconds);
    // A coarse timer may fire up to 5 % early; the pause after the last
    // keystroke is meant to be the whole interval.
    filterDebounceTimer_.setTimerType(Qt::PreciseTimer);
    connect(&filterDebounceTimer_, &QTimer::timeout, this, &WorkspaceViewModel::recomputeFilteredView);
    postScanReadersTimer_.setSingleShot(true);
    postScanReadersTimer_.setInterval(0);
    connect(&postScanReadersTimer_, &QTimer::timeout, this, [this] {
        refreshKindStats();
        recomputeFilteredView();
        runLeakDetectors();
    });
    volumeDiscovery_ = std::make_unique<VolumeDiscoveryThread>(
        services_.volumes.discoverVolumes, this,
        [this](const VolumeDiscoveryThread::Pass& pass, VolumeList volumes) { applyVolumePass(pass, std::move(volumes)); });

    // Step 2.
    setLaunchAtLoginStatus(launchAtLoginManager_->status());
    // Step 3: without a database the snapshot features are absent; nothing is reported.
    try {
        snapshotStore_ = std::make_unique<SnapshotStore>(SnapshotStore::defaultDatabaseURL());
    } catch (const std::exception&) {
        snapshotStore_.reset();
    }
    // Steps 4 and 5. A file the stores could not use has been kept aside by
    // them; the user hears about it instead of finding an empty list.
    setLedgerEntries(ledgerStore_->loadEntries());
    setProtectedUserPaths(services_.protectedPaths->paths());
    postStoreLoadProblems();
    // Steps 6 to 8.
    loadPersistedPreferences();
    setHasStagingUpdaterToken(false);
    isBootstrapping_ = false;
    // Steps 9 and 10. Step 11, the activation observer, is the slot
    // applicationBecameActive(), which the shell connects.
    configureScheduledTimer();
    configureStorageWatchTimer();
    // Steps 12 to 14 (the volume refresh measures the Trash too).
    refreshVolumes();
    startInitialScanFromEnvironment();
}

WorkspaceViewModel::~WorkspaceViewModel() {
    // Nothing may run on the engine objects once they go: stop every run,
    // then wait for the scan threads and the pool. Their queued results die
    // with this object's pending events.
    deferredReaderStarts_.clear();
    filterDebounceTimer_.stop();
    volumeDiscovery_.reset();
    for (auto& run : scanRuns_) run->stop.request_stop();
    for (BackgroundTaskSlot* slot :
         {&filterComputeTask_, &kindStatsTask_, &kindContainersTask_, &duplicateTask_, &leakDetectTask_,
          &trashMeasureTask_, &devAdvisorTask_, &quickSweepTask_, &cloudScanTask_, &cloudDuplicateTask_,
          &systemDataTask_, &updateTask_, &chartReaderTask_, &cloneProbeTask_}) {
        slot->cancel();
    }
    if (similarityStore_ != nullptr) similarityStore_->scanTask().cancel();
    deferredExplorerViewReaders_.clear();
    cancelExplorerViewReaders();
    for (auto& run : scanRuns_) {
        if (run->thread.joinable()) run->thread.join();
    }
    scanRuns_.clear();
    readerPool_.waitForDone();
    // No report may reach this object once it goes.
    liveMonitorCommands_.waitForDone();
    liveMonitor_->stop();
}

void WorkspaceViewModel::postStoreLoadProblems() {
    std::vector<std::string> problems;
    if (const StoreLoadState state = ledgerStore_->loadState(); !state.isOK()) problems.push_back(state.description());
    if (const StoreLoadState state = services_.protectedPaths->loadState(); !state.isOK()) {
        problems.push_back(state.description());
    }
    if (const StoreLoadState& state = services_.preferences->loadState(); !state.isOK()) {
        problems.push_back(state.description());
    }
    if (problems.empty()) return;
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : " ") + problem;
    postProblemBanner(text);
}

void WorkspaceViewModel::startInitialScanFromEnvironment() {
    const OptionalText value = services_.environment(initialScanVariable);
    // Used as given: no trimming, no tilde expansion; a relative path names a
    // place under the current directory, as stat reads it.
    if (!value || value->empty()) return;
    struct stat info {};
    if (::stat(value->c_str(), &info) != 0) return;
    startScan(*value);
}

void WorkspaceViewModel::applicationBecameActive() {
    setLaunchAtLoginStatus(launchAtLoginManager_->status());
}

// MARK: Banner
//
// A failure or a refusal stays in the banner until the user dismisses it or
// a later problem takes its place: an action that lands a moment after
// another must not wipe with its outcome what the other refused. A later
// outcome joins the held problem line (replacing the outcome joined before
// it), and the banner stays a problem banner, which does not hide by itself.

bool WorkspaceViewModel::holdsBannerProblems() const {
    return !heldBannerProblems_.empty() && alertBannerIsProblem_ && alertBannerMessage_ &&
           alertBannerMessage_->starts_with(heldBannerProblems_);
}

void WorkspaceViewModel::postBannerMessage(const std::string& text) {
    if (holdsBannerProblems()) {
        // The held lines keep the path the banner offers to reveal.
        const OptionalText reveal = alertBannerRevealURL_;
        setAlertBannerMessage(text.empty() ? heldBannerProblems_ : heldBannerProblems_ + " " + text);
        if (reveal) setAlertBannerRevealURL(reveal);
        return;
    }
    heldBannerProblems_.clear();
    activeLowSpaceBannerMount_.reset();
    setAlertBannerIsProblem(false);
    setAlertBannerMessage(text);
}

void WorkspaceViewModel::postProblemBanner(const std::string& text) {
    heldBannerProblems_ = text;
    activeLowSpaceBannerMount_.reset();
    setAlertBannerIsProblem(true);
    setAlertBannerMessage(text);
}

void WorkspaceViewModel::postLowSpaceBanner(const std::string& mountPath, const std::string& text) {
    // A warning that the watch posts again while it holds: not held.
    heldBannerProblems_.clear();
    activeLowSpaceBannerMount_ = mountPath;
    setAlertBannerIsProblem(true);
    setAlertBannerMessage(text);
}

void WorkspaceViewModel::rewriteAlertBanner(const std::string& from, const std::string& to) {
    if (!alertBannerMessage_) return;
    const bool held = holdsBannerProblems();
    std::string text = *alertBannerMessage_;
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    text.replace(at, from.size(), to);
    if (held) {
        if (const std::size_t inHeld = heldBannerProblems_.find(from); inHeld != std::string::npos) {
            heldBannerProblems_.replace(inHeld, from.size(), to);
        }
    }
    setAlertBannerMessage(std::move(text));
}

void WorkspaceViewModel::dismissAlertBanner() {
    if (activeLowSpaceBannerMount_) {
        dismissedLowSpaceMounts_.insert(*activeLowSpaceBannerMount_);
        activeLowSpaceBannerMount_.reset();
    }
    heldBannerProblems_.clear();
    setAlertBannerRevealURL(std::nullopt);
    setAlertBannerIsProblem(false);
    setAlertBannerMessage(std::nullopt);
}

// MARK: Published members

namespace {
/// Revisions of the shared sets: one counter for both, so no two objects share one.
std::uint64_t nextSharedSetRevision() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}
} // namespace

void WorkspaceViewModel::setHighlightedKindContainerIDs(NodeIDSet value) {
    publish(highlightedKindContainerIDs_,
            SharedNodeIDSet{std::make_shared<const NodeIDSet>(std::move(value)), nextSharedSetRevision()},
            &WorkspaceViewModel::highlightedKindContainerIDsChanged);
}

void WorkspaceViewModel::setMatchedNodeIDSet(NodeIDSet value) {
    publish(matchedNodeIDSet_, SharedNodeIDSet{std::make_shared<const NodeIDSet>(std::move(value)), nextSharedSetRevision()},
            &WorkspaceViewModel::matchedNodeIDSetChanged);
}

#define ORV_PLAIN_WRITER(Type, name, Setter) \
    void WorkspaceViewModel::Setter(Type value) { publish(name##_, std::move(value), &WorkspaceViewModel::name##Changed); }

ORV_PLAIN_WRITER(OptionalText, appUpdateStatus, setAppUpdateStatus)
ORV_PLAIN_WRITER(OptionalRelease, availableAppUpdate, setAvailableAppUpdate)
ORV_PLAIN_WRITER(bool, isCheckingForUpdates, setIsCheckingForUpdates)
ORV_PLAIN_WRITER(bool, isInstallingUpdate, setIsInstallingUpdate)
ORV_PLAIN_WRITER(bool, hasStagingUpdaterToken, setHasStagingUpdaterToken)
ORV_PLAIN_WRITER(WorkspaceSection, activeSection, setActiveSection)
ORV_PLAIN_WRITER(LeakTab, selectedLeakTab, setSelectedLeakTab)
void WorkspaceViewModel::setColorSchemeMode(ColorSchemeMode value) {
    // Where the colouring returns when a growth comparison cannot be made again.
    if (value == ColorSchemeMode::growthDelta && colorSchemeMode_ != ColorSchemeMode::growthDelta) {
        colorModeBeforeGrowth_ = colorSchemeMode_;
    }
    publish(colorSchemeMode_, value, &WorkspaceViewModel::colorSchemeModeChanged);
}
ORV_PLAIN_WRITER(bool, showRightInspector, setShowRightInspector)
ORV_PLAIN_WRITER(LaunchAtLoginStatus, launchAtLoginStatus, setLaunchAtLoginStatus)
ORV_PLAIN_WRITER(OptionalVolume, activeVolume, setActiveVolume)
ORV_PLAIN_WRITER(OptionalReconciliation, reconciliation, setReconciliation)
ORV_PLAIN_WRITER(ArenaPointer, arena, setArena)
ORV_PLAIN_WRITER(bool, searchIsActive, setSearchIsActive)
ORV_PLAIN_WRITER(std::int64_t, arenaRevision, setArenaRevision)
ORV_PLAIN_WRITER(std::uint64_t, liveRadarTick, setLiveRadarTick)
ORV_PLAIN_WRITER(std::uint64_t, searchFocusTick, setSearchFocusTick)
ORV_PLAIN_WRITER(bool, isScanning, setIsScanning)
ORV_PLAIN_WRITER(OptionalScanProgress, scanProgress, setScanProgress)
ORV_PLAIN_WRITER(OptionalText, scanErrorMessage, setScanErrorMessage)
ORV_PLAIN_WRITER(bool, dismissedTCCBanner, setDismissedTCCBanner)
ORV_PLAIN_WRITER(NodeID, zoomedRootNodeID, setZoomedRootNodeID)
ORV_PLAIN_WRITER(OptionalNodeID, selectedNodeID, setSelectedNodeID)
ORV_PLAIN_WRITER(NodeIDList, zoomHistoryBack, setZoomHistoryBack)
ORV_PLAIN_WRITER(NodeIDList, zoomHistoryForward, setZoomHistoryForward)
ORV_PLAIN_WRITER(NodeIDList, filteredNodeIDs, setFilteredNodeIDs)
ORV_PLAIN_WRITER(GroupSectionList, groupedSections, setGroupedSections)
ORV_PLAIN_WRITER(KindStatList, kindStats, setKindStats)
ORV_PLAIN_WRITER(LedgerEntryList, ledgerEntries, setLedgerEntries)
// setCleanupBasket: Cleanup/WorkspaceTrashFlow.cpp (a banner that points to the basket follows it).
ORV_PLAIN_WRITER(OptionalPreflight, basketPreflight, setBasketPreflight)
ORV_PLAIN_WRITER(bool, showCleanupBasketSheet, setShowCleanupBasketSheet)
ORV_PLAIN_WRITER(bool, showRelocateSheet, setShowRelocateSheet)
ORV_PLAIN_WRITER(OptionalNodeID, relocateTargetNodeID, setRelocateTargetNodeID)
ORV_PLAIN_WRITER(OptionalText, relocateTargetPath, setRelocateTargetPath)
ORV_PLAIN_WRITER(bool, showBatchRenameSheet, setShowBatchRenameSheet)
ORV_PLAIN_WRITER(TextList, batchRenameTargetURLs, setBatchRenameTargetURLs)
ORV_PLAIN_WRITER(OptionalRenameReceipt, lastRenameReceipt, setLastRenameReceipt)
ORV_PLAIN_WRITER(SnapshotList, savedSnapshots, setSavedSnapshots)
ORV_PLAIN_WRITER(OptionalDiffReport, activeDiffReport, setActiveDiffReport)
ORV_PLAIN_WRITER(bool, liveWriteMonitoringEnabled, setLiveWriteMonitoringEnabled)
ORV_PLAIN_WRITER(HotPathList, liveHotPaths, setLiveHotPaths)
ORV_PLAIN_WRITER(UnlinkedOpenFileList, unlinkedOpenFiles, setUnlinkedOpenFiles)
ORV_PLAIN_WRITER(ColdGiantList, coldGiants, setColdGiants)
ORV_PLAIN_WRITER(HygieneFindingList, hygieneFindings, setHygieneFindings)
ORV_PLAIN_WRITER(DuplicateClusterList, duplicateClusters, setDuplicateClusters)
ORV_PLAIN_WRITER(DuplicateKeepRule, duplicateKeepRule, setDuplicateKeepRule)
ORV_PLAIN_WRITER(bool, isScanningDuplicates, setIsScanningDuplicates)
ORV_PLAIN_WRITER(OptionalDuplicateProgress, duplicateProgress, setDuplicateProgress)
ORV_PLAIN_WRITER(InstalledAppList, installedApps, setInstalledApps)
ORV_PLAIN_WRITER(bool, isScanningApps, setIsScanningApps)
ORV_PLAIN_WRITER(std::string, duplicateSearchedPath, setDuplicateSearchedPath)
ORV_PLAIN_WRITER(OptionalText, duplicateCloneUnavailableReason, setDuplicateCloneUnavailableReason)
ORV_PLAIN_WRITER(TextList, appSearchFolders, setAppSearchFolders)
ORV_PLAIN_WRITER(TextList, protectedUserPaths, setProtectedUserPaths)
ORV_PLAIN_WRITER(OptionalTrashRequest, pendingTrashConfirmation, setPendingTrashConfirmation)
ORV_PLAIN_WRITER(bool, activeScanIsNetworkVolume, setActiveScanIsNetworkVolume)
ORV_PLAIN_WRITER(std::string, activeNetworkFileSystemType, setActiveNetworkFileSystemType)
ORV_PLAIN_WRITER(OptionalRemoteDeleteRequest, pendingRemoteDeleteWarning, setPendingRemoteDeleteWarning)
ORV_PLAIN_WRITER(bool, allowNetworkDuplicateScan, setAllowNetworkDuplicateScan)
ORV_PLAIN_WRITER(std::int64_t, userTrashBytes, setUserTrashBytes)
ORV_PLAIN_WRITER(std::int64_t, userTrashItemCount, setUserTrashItemCount)
ORV_PLAIN_WRITER(std::int64_t, userTrashLinkedOutsideBytes, setUserTrashLinkedOutsideBytes)
ORV_PLAIN_WRITER(std::int64_t, hydratedCloudBytes, setHydratedCloudBytes)
ORV_PLAIN_WRITER(std::int64_t, hydratedCloudCount, setHydratedCloudCount)
ORV_PLAIN_WRITER(SafeReclaimSummary, safeReclaimSummary, setSafeReclaimSummary)
ORV_PLAIN_WRITER(AIModelList, aiModels, setAiModels)
ORV_PLAIN_WRITER(OptionalOllamaStatus, ollamaStoreStatus, setOllamaStoreStatus)
ORV_PLAIN_WRITER(TextSet, selectedAIModelIDs, setSelectedAIModelIDs)
ORV_PLAIN_WRITER(bool, isMutatingAIModels, setIsMutatingAIModels)
ORV_PLAIN_WRITER(InstalledGameList, installedGames, setInstalledGames)
ORV_PLAIN_WRITER(DevToolList, devToolOpportunities, setDevToolOpportunities)
ORV_PLAIN_WRITER(bool, isScanningDevTools, setIsScanningDevTools)
ORV_PLAIN_WRITER(TextSet, dismissedTipIDs, setDismissedTipIDs)
ORV_PLAIN_WRITER(bool, showQuickSweepSheet, setShowQuickSweepSheet)
ORV_PLAIN_WRITER(OptionalQuickSweepReport, quickSweepReport, setQuickSweepReport)
ORV_PLAIN_WRITER(TextSet, selectedQuickSweepIDs, setSelectedQuickSweepIDs)
ORV_PLAIN_WRITER(bool, isRunningQuickSweep, setIsRunningQuickSweep)
ORV_PLAIN_WRITER(OptionalCloudReport, cloudScanReport, setCloudScanReport)
ORV_PLAIN_WRITER(double, cloudMinUnopenedDays, setCloudMinUnopenedDays)
ORV_PLAIN_WRITER(TextSet, selectedCloudItemPaths, setSelectedCloudItemPaths)
ORV_PLAIN_WRITER(CloudEvictionFailureList, lastCloudEvictionFailures, setLastCloudEvictionFailures)
ORV_PLAIN_WRITER(bool, isScanningCloudStorage, setIsScanningCloudStorage)
ORV_PLAIN_WRITER(bool, isEvictingCloudStorage, setIsEvictingCloudStorage)
ORV_PLAIN_WRITER(CloudDuplicateList, cloudDuplicateClusters, setCloudDuplicateClusters)
ORV_PLAIN_WRITER(bool, isScanningCloudDuplicates, setIsScanningCloudDuplicates)
ORV_PLAIN_WRITER(OptionalSystemDataReport, systemDataReport, setSystemDataReport)
ORV_PLAIN_WRITER(bool, isInspectingSystemData, setIsInspectingSystemData)
ORV_PLAIN_WRITER(bool, alertBannerIsProblem, setAlertBannerIsProblem)
ORV_PLAIN_WRITER(OptionalText, alertBannerRevealURL, setAlertBannerRevealURL)

#undef ORV_PLAIN_WRITER

// Writers with a change handler, which runs after the notification.

void WorkspaceViewModel::setExplorerViewMode(ExplorerViewMode value) {
    publish(explorerViewMode_, value, &WorkspaceViewModel::explorerViewModeChanged);
    recomputeFilteredView();
}

void WorkspaceViewModel::setHighlightedKindID(OptionalKindID value) {
    publish(highlightedKindID_, value, &WorkspaceViewModel::highlightedKindIDChanged);
    recomputeKindContainers();
    recomputeFilteredView();
}

void WorkspaceViewModel::setVolumes(VolumeList value) {
    publish(volumes_, std::move(value), &WorkspaceViewModel::volumesChanged);
    emit menuBarStatusNeedsUpdate();
}

void WorkspaceViewModel::setAlertBannerMessage(OptionalText value) {
    publish(alertBannerMessage_, std::move(value), &WorkspaceViewModel::alertBannerMessageChanged);
    // A reveal target belongs to the message it came with; assigned only when
    // there is one to clear, so an absent target stays silent.
    if (alertBannerRevealURL_) setAlertBannerRevealURL(std::nullopt);
}

} // namespace orvanta
