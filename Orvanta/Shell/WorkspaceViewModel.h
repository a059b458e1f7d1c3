#pragma once
// The desktop application's one workspace model. It owns the engine objects
// that carry state, holds the current scan tree with its revision counter,
// runs the scan pipeline, keeps navigation, selection and the kind statistics,
// and publishes every piece of state the windows, panels and charts show.
//
// Threads: the model lives on the GUI thread and is only touched there. A scan
// runs on its own thread with a stop token; the readers of the tree (kind
// statistics, kind containers and the later feature readers) run on the
// model's thread pool inside one read-locked section each. Their results come
// back through queued calls guarded by a QPointer and are applied only while
// the model still holds the very tree they read, unchanged since (identity and
// revision); a result for an edited tree is recomputed instead. Nothing here
// waits on the GUI thread for background work, except the destructor.
//
// Published members are Qt properties: every assignment, also of an equal
// value, stores the value, emits the member's signal and then `changed()`, and
// then runs the member's change handler, if it has one.
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Audit/AuditReportFormat.h"
#include "Audit/ColdGiantItem.h"
#include "Audit/HygieneFinding.h"
#include "Audit/SafeReclaimSummary.h"
#include "Audit/SnapshotDiffReport.h"
#include "Audit/SnapshotMetadata.h"
#include "Audit/SnapshotStore.h"
#include "Audit/UnlinkedOpenFile.h"
#include "Monitoring/KeyValueStore.h"
#include "Monitoring/LaunchAtLogin.h"
#include "Monitoring/LiveWriteMonitor.h"
#include "Monitoring/MenuBarStorageFormatter.h"
#include "Monitoring/StorageWatchAlertEvaluator.h"
#include "Monitoring/SystemDataReport.h"
#include "Monitoring/UserNotificationDelivering.h"
#include "SafeOps/BatchRenameEngine.h"
#include "SafeOps/CleanupBasket.h"
#include "SafeOps/DeleteSafetyGuard.h"
#include "SafeOps/OperationLedgerStore.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeInfo.h"
#include "ScanEngine/VolumeReconciliation.h"
#include "Shell/BackgroundTaskSlot.h"
#include "Shell/ExplorerViewMode.h"
#include "Shell/FeatureRecords.h"
#include "Shell/HoverState.h"
#include "Shell/LeakTab.h"
#include "Shell/PreferencesStore.h"
#include "Shell/ScheduledScanInterval.h"
#include "Shell/VolumeDiscoveryThread.h"
#include "Shell/WorkspaceRequests.h"
#include "Shell/WorkspaceSection.h"
#include "Shell/WorkspaceServices.h"
#include "TreeLayout/ColorMapper.h"
#include "TreeLayout/ExplorerGroupingAndSorting.h"
#include "TreeLayout/VisualizationTypes.h"
#include "Updater/DuviAppRelease.h"
#include "Updater/DuviAppUpdateClient.h"
#include "Updater/DuviStagingUpdaterTokenStore.h"

namespace orvanta {

// Names for the published members' types (a property type is one token).
using OptionalText = std::optional<std::string>;
using OptionalKindID = std::optional<std::uint16_t>;
using NodeIDList = std::vector<duvi::NodeID>;
using NodeIDSet = std::unordered_set<duvi::NodeID>;
using TextList = std::vector<std::string>;
using TextSet = std::set<std::string>;
using ArenaPointer = std::shared_ptr<duvi::FileTreeArena>;
using OptionalScanProgress = std::optional<duvi::ScanProgress>;
using OptionalRelease = std::optional<duvi::DuviAppRelease>;
using VolumeList = std::vector<duvi::VolumeInfo>;
using OptionalVolume = std::optional<duvi::VolumeInfo>;
using OptionalReconciliation = std::optional<duvi::VolumeReconciliation>;
using KindStatList = std::vector<duvi::KindStat>;
using GroupSectionList = std::vector<duvi::ExplorerGroupSection>;
using LedgerEntryList = std::vector<duvi::OperationLedgerEntry>;
using OptionalPreflight = std::optional<duvi::SafeFileOperations::PreflightCheckResult>;
using OptionalBasketImpact = std::optional<duvi::CleanupBasketImpact>;
using OptionalRenameReceipt = std::optional<duvi::BatchRenameReceipt>;
using SnapshotList = std::vector<duvi::SnapshotMetadata>;
using OptionalDiffReport = std::optional<duvi::SnapshotDiffReport>;
using HotPathList = std::vector<duvi::LiveHotPath>;
using UnlinkedOpenFileList = std::vector<duvi::UnlinkedOpenFile>;
using ColdGiantList = std::vector<duvi::ColdGiantItem>;
using HygieneFindingList = std::vector<duvi::HygieneFinding>;
using DuplicateClusterList = std::vector<DuplicateCluster>;
using OptionalDuplicateProgress = std::optional<DuplicateScanProgress>;
using InstalledAppList = std::vector<InstalledAppFootprint>;
using AIModelList = std::vector<AIModelEntry>;
using OptionalOllamaStatus = std::optional<OllamaStoreStatus>;
using InstalledGameList = std::vector<InstalledGameEntry>;
using DevToolList = std::vector<DevToolOpportunity>;
using OptionalQuickSweepReport = std::optional<QuickSweepReport>;
using OptionalCloudReport = std::optional<CloudStorageScanReport>;
using CloudEvictionFailureList = std::vector<CloudEvictionFailure>;
using CloudDuplicateList = std::vector<CloudDuplicateCluster>;
using OptionalSystemDataReport = std::optional<duvi::SystemDataReport>;
using OptionalTrashRequest = std::optional<TrashConfirmationRequest>;
using OptionalRemoteDeleteRequest = std::optional<RemoteDeleteWarningRequest>;
using BatchCompletion = std::function<void(const duvi::SafeFileOperations::PartialBatchResult&)>;

/// A set the model publishes as one shared immutable object: views keep the
/// pointer and compare revisions instead of copying the set on every update.
/// Every assignment makes a new object with a new, never reused revision.
struct SharedNodeIDSet {
    std::shared_ptr<const NodeIDSet> set = std::make_shared<const NodeIDSet>();
    std::uint64_t revision = 0;
};

// One published member: the property, its reader, its writer (defined in the
// sources, where the change handler runs), its signal and its storage.
#define ORV_PUBLISHED(Type, name, Setter, initial)                    \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed) \
public:                                                               \
    const Type& name() const { return name##_; }                      \
    void Setter(Type value);                                          \
    Q_SIGNAL void name##Changed();                                    \
                                                                      \
private:                                                              \
    Type name##_ = initial;

// A published set held as a `SharedNodeIDSet`; the reader gives the set itself.
#define ORV_PUBLISHED_SHARED_SET(name, Setter)                                  \
    Q_PROPERTY(NodeIDSet name READ name WRITE Setter NOTIFY name##Changed)      \
public:                                                                         \
    const NodeIDSet& name() const { return *name##_.set; }                      \
    const SharedNodeIDSet& shared_##name() const { return name##_; }            \
    void Setter(NodeIDSet value);                                               \
    Q_SIGNAL void name##Changed();                                              \
                                                                                \
private:                                                                        \
    SharedNodeIDSet name##_;

class MediaSimilarityStore;

class WorkspaceViewModel final : public QObject {
    Q_OBJECT

    // Update state.
    ORV_PUBLISHED(OptionalText, appUpdateStatus, setAppUpdateStatus, std::nullopt)
    ORV_PUBLISHED(OptionalRelease, availableAppUpdate, setAvailableAppUpdate, std::nullopt)
    ORV_PUBLISHED(bool, isCheckingForUpdates, setIsCheckingForUpdates, false)
    ORV_PUBLISHED(bool, isInstallingUpdate, setIsInstallingUpdate, false)
    ORV_PUBLISHED(bool, hasStagingUpdaterToken, setHasStagingUpdaterToken, false)

    // Sections, chart and display settings.
    ORV_PUBLISHED(WorkspaceSection, activeSection, setActiveSection, WorkspaceSection::analyzer)
    ORV_PUBLISHED(LeakTab, selectedLeakTab, setSelectedLeakTab, LeakTab::hygieneAndCold)
    ORV_PUBLISHED(duvi::VisualizationMode, visualizationMode, setVisualizationMode, duvi::VisualizationMode::cushionTreemap)
    ORV_PUBLISHED(duvi::TreemapTilingStyle, treemapTilingStyle, setTreemapTilingStyle, duvi::TreemapTilingStyle::squarified)
    ORV_PUBLISHED(duvi::ColorSchemeMode, colorSchemeMode, setColorSchemeMode, duvi::ColorSchemeMode::fileKind)
    ORV_PUBLISHED(ExplorerViewMode, explorerViewMode, setExplorerViewMode, ExplorerViewMode::outline)
    ORV_PUBLISHED(bool, splitVertically, setSplitVertically, false)
    ORV_PUBLISHED(duvi::SizeMetric, sizeMetric, setSizeMetric, duvi::SizeMetric::physical)
    ORV_PUBLISHED(bool, showPackageContents, setShowPackageContents, false)
    ORV_PUBLISHED(bool, showFreeSpace, setShowFreeSpace, false)
    ORV_PUBLISHED(bool, showOtherSpace, setShowOtherSpace, false)
    ORV_PUBLISHED(bool, animatedZoom, setAnimatedZoom, true)
    ORV_PUBLISHED(bool, showRightInspector, setShowRightInspector, true)
    ORV_PUBLISHED(bool, useCompactFont, setUseCompactFont, false)
    ORV_PUBLISHED(bool, showMenuBarExtra, setShowMenuBarExtra, true)
    ORV_PUBLISHED(duvi::MenuBarLabelMode, menuBarLabelMode, setMenuBarLabelMode, duvi::MenuBarLabelMode::always)
    ORV_PUBLISHED(bool, hideDockIconWhenWindowClosed, setHideDockIconWhenWindowClosed, false)
    ORV_PUBLISHED(duvi::LaunchAtLoginStatus, launchAtLoginStatus, setLaunchAtLoginStatus, duvi::LaunchAtLoginStatus::disabled)

    // Volumes.
    ORV_PUBLISHED(VolumeList, volumes, setVolumes, {})
    ORV_PUBLISHED(OptionalVolume, activeVolume, setActiveVolume, std::nullopt)
    ORV_PUBLISHED(OptionalReconciliation, reconciliation, setReconciliation, std::nullopt)

    // Scan tree, navigation, search and kinds.
    ORV_PUBLISHED(ArenaPointer, arena, setArena, nullptr)
    ORV_PUBLISHED(std::int64_t, arenaRevision, setArenaRevision, 0)
    ORV_PUBLISHED(std::uint64_t, liveRadarTick, setLiveRadarTick, 0)
    ORV_PUBLISHED(std::uint64_t, searchFocusTick, setSearchFocusTick, 0)
    ORV_PUBLISHED(bool, isScanning, setIsScanning, false)
    ORV_PUBLISHED(OptionalScanProgress, scanProgress, setScanProgress, std::nullopt)
    ORV_PUBLISHED(OptionalText, scanErrorMessage, setScanErrorMessage, std::nullopt)
    ORV_PUBLISHED(bool, dismissedTCCBanner, setDismissedTCCBanner, false)
    ORV_PUBLISHED(duvi::NodeID, zoomedRootNodeID, setZoomedRootNodeID, duvi::FileTreeArena::rootID)
    ORV_PUBLISHED(OptionalNodeID, selectedNodeID, setSelectedNodeID, std::nullopt)
    ORV_PUBLISHED(OptionalKindID, highlightedKindID, setHighlightedKindID, std::nullopt)
    ORV_PUBLISHED_SHARED_SET(highlightedKindContainerIDs, setHighlightedKindContainerIDs)
    ORV_PUBLISHED(NodeIDList, zoomHistoryBack, setZoomHistoryBack, {})
    ORV_PUBLISHED(NodeIDList, zoomHistoryForward, setZoomHistoryForward, {})
    ORV_PUBLISHED(std::string, queryText, setQueryText, {})
    ORV_PUBLISHED(duvi::ExplorerGroupBy, groupBy, setGroupBy, duvi::ExplorerGroupBy::none)
    ORV_PUBLISHED(duvi::ExplorerSortKey, sortKey, setSortKey, duvi::ExplorerSortKey::reclaimableSize)
    ORV_PUBLISHED(bool, sortAscending, setSortAscending, false)
    ORV_PUBLISHED(NodeIDList, filteredNodeIDs, setFilteredNodeIDs, {})
    ORV_PUBLISHED(GroupSectionList, groupedSections, setGroupedSections, {})
    ORV_PUBLISHED_SHARED_SET(matchedNodeIDSet, setMatchedNodeIDSet)
    /// Whether `matchedNodeIDSet` holds the result of a search (a query, not
    /// a kind alone): the charts then dim what it lacks, every item when
    /// nothing matched. Published before the set it goes with.
    ORV_PUBLISHED(bool, searchIsActive, setSearchIsActive, false)
    ORV_PUBLISHED(KindStatList, kindStats, setKindStats, {})

    // Cleanup, snapshots, diagnostics, finders and advisors: their features
    // operate them; here they only start with their values.
    ORV_PUBLISHED(LedgerEntryList, ledgerEntries, setLedgerEntries, {})
    ORV_PUBLISHED(duvi::CleanupBasket, cleanupBasket, setCleanupBasket, duvi::CleanupBasket())
    ORV_PUBLISHED(OptionalPreflight, basketPreflight, setBasketPreflight, std::nullopt)
    ORV_PUBLISHED(bool, showCleanupBasketSheet, setShowCleanupBasketSheet, false)
    ORV_PUBLISHED(bool, showRelocateSheet, setShowRelocateSheet, false)
    ORV_PUBLISHED(OptionalNodeID, relocateTargetNodeID, setRelocateTargetNodeID, std::nullopt)
    ORV_PUBLISHED(OptionalText, relocateTargetPath, setRelocateTargetPath, std::nullopt)
    ORV_PUBLISHED(bool, showBatchRenameSheet, setShowBatchRenameSheet, false)
    ORV_PUBLISHED(TextList, batchRenameTargetURLs, setBatchRenameTargetURLs, {})
    ORV_PUBLISHED(OptionalRenameReceipt, lastRenameReceipt, setLastRenameReceipt, std::nullopt)
    ORV_PUBLISHED(SnapshotList, savedSnapshots, setSavedSnapshots, {})
    ORV_PUBLISHED(OptionalDiffReport, activeDiffReport, setActiveDiffReport, std::nullopt)
    ORV_PUBLISHED(bool, liveWriteMonitoringEnabled, setLiveWriteMonitoringEnabled, false)
    ORV_PUBLISHED(HotPathList, liveHotPaths, setLiveHotPaths, {})
    ORV_PUBLISHED(UnlinkedOpenFileList, unlinkedOpenFiles, setUnlinkedOpenFiles, {})
    ORV_PUBLISHED(ColdGiantList, coldGiants, setColdGiants, {})
    ORV_PUBLISHED(HygieneFindingList, hygieneFindings, setHygieneFindings, {})
    ORV_PUBLISHED(DuplicateClusterList, duplicateClusters, setDuplicateClusters, {})
    ORV_PUBLISHED(DuplicateKeepRule, duplicateKeepRule, setDuplicateKeepRule, DuplicateKeepRule::keepNewest)
    ORV_PUBLISHED(bool, isScanningDuplicates, setIsScanningDuplicates, false)
    ORV_PUBLISHED(OptionalDuplicateProgress, duplicateProgress, setDuplicateProgress, std::nullopt)
    /// The folder the last finished duplicate search of this tree looked in;
    /// empty before one finished.
    ORV_PUBLISHED(std::string, duplicateSearchedPath, setDuplicateSearchedPath, {})
    ORV_PUBLISHED(InstalledAppList, installedApps, setInstalledApps, {})
    ORV_PUBLISHED(bool, isScanningApps, setIsScanningApps, false)
    /// The folders the last finished application scan looked in; empty before one finished.
    ORV_PUBLISHED(TextList, appSearchFolders, setAppSearchFolders, {})
    ORV_PUBLISHED(TextList, protectedUserPaths, setProtectedUserPaths, {})
    ORV_PUBLISHED(OptionalTrashRequest, pendingTrashConfirmation, setPendingTrashConfirmation, std::nullopt)
    ORV_PUBLISHED(bool, activeScanIsNetworkVolume, setActiveScanIsNetworkVolume, false)
    ORV_PUBLISHED(std::string, activeNetworkFileSystemType, setActiveNetworkFileSystemType, {})
    ORV_PUBLISHED(OptionalRemoteDeleteRequest, pendingRemoteDeleteWarning, setPendingRemoteDeleteWarning, std::nullopt)
    ORV_PUBLISHED(bool, allowNetworkDuplicateScan, setAllowNetworkDuplicateScan, false)
    ORV_PUBLISHED(std::int64_t, userTrashBytes, setUserTrashBytes, 0)
    ORV_PUBLISHED(std::int64_t, userTrashItemCount, setUserTrashItemCount, 0)
    /// The bytes of files in the Trash with a link outside it, which emptying
    /// the Trash does not free and `userTrashBytes` leaves out.
    ORV_PUBLISHED(std::int64_t, userTrashLinkedOutsideBytes, setUserTrashLinkedOutsideBytes, 0)
    ORV_PUBLISHED(std::int64_t, hydratedCloudBytes, setHydratedCloudBytes, 0)
    ORV_PUBLISHED(std::int64_t, hydratedCloudCount, setHydratedCloudCount, 0)
    ORV_PUBLISHED(duvi::SafeReclaimSummary, safeReclaimSummary, setSafeReclaimSummary, {})
    ORV_PUBLISHED(AIModelList, aiModels, setAiModels, {})
    ORV_PUBLISHED(OptionalOllamaStatus, ollamaStoreStatus, setOllamaStoreStatus, std::nullopt)
    ORV_PUBLISHED(TextSet, selectedAIModelIDs, setSelectedAIModelIDs, {})
    ORV_PUBLISHED(bool, isMutatingAIModels, setIsMutatingAIModels, false)
    ORV_PUBLISHED(InstalledGameList, installedGames, setInstalledGames, {})
    ORV_PUBLISHED(DevToolList, devToolOpportunities, setDevToolOpportunities, {})
    ORV_PUBLISHED(bool, isScanningDevTools, setIsScanningDevTools, false)
    ORV_PUBLISHED(TextSet, dismissedTipIDs, setDismissedTipIDs, {})
    ORV_PUBLISHED(bool, showQuickSweepSheet, setShowQuickSweepSheet, false)
    ORV_PUBLISHED(OptionalQuickSweepReport, quickSweepReport, setQuickSweepReport, std::nullopt)
    ORV_PUBLISHED(TextSet, selectedQuickSweepIDs, setSelectedQuickSweepIDs, {})
    ORV_PUBLISHED(bool, isRunningQuickSweep, setIsRunningQuickSweep, false)
    ORV_PUBLISHED(OptionalCloudReport, cloudScanReport, setCloudScanReport, std::nullopt)
    ORV_PUBLISHED(double, cloudMinUnopenedDays, setCloudMinUnopenedDays, 30.0)
    ORV_PUBLISHED(TextSet, selectedCloudItemPaths, setSelectedCloudItemPaths, {})
    ORV_PUBLISHED(CloudEvictionFailureList, lastCloudEvictionFailures, setLastCloudEvictionFailures, {})
    ORV_PUBLISHED(bool, isScanningCloudStorage, setIsScanningCloudStorage, false)
    ORV_PUBLISHED(bool, isEvictingCloudStorage, setIsEvictingCloudStorage, false)
    ORV_PUBLISHED(CloudDuplicateList, cloudDuplicateClusters, setCloudDuplicateClusters, {})
    ORV_PUBLISHED(bool, isScanningCloudDuplicates, setIsScanningCloudDuplicates, false)
    ORV_PUBLISHED(OptionalSystemDataReport, systemDataReport, setSystemDataReport, std::nullopt)
    ORV_PUBLISHED(bool, isInspectingSystemData, setIsInspectingSystemData, false)

    // Schedule and banner.
    ORV_PUBLISHED(ScheduledScanInterval, scheduledInterval, setScheduledInterval, ScheduledScanInterval::off)
    ORV_PUBLISHED(OptionalText, alertBannerMessage, setAlertBannerMessage, std::nullopt)
    /// Set with each posted line: it tells of a failure, a refusal or a
    /// warning, so it stays until dismissed whatever its words.
    ORV_PUBLISHED(bool, alertBannerIsProblem, setAlertBannerIsProblem, false)
    /// A path the banner offers to reveal; cleared by every assignment of the message.
    ORV_PUBLISHED(OptionalText, alertBannerRevealURL, setAlertBannerRevealURL, std::nullopt)

public:
    /// The name of the in-process notice that the menu-bar status item needs
    /// re-syncing; the notice itself is the signal `menuBarStatusNeedsUpdate`.
    static constexpr const char* menuBarStatusNeedsUpdateNotification = "kestrune.duvi.menuBarStatusNeedsUpdate";
    /// Prompt and message of the folder chooser behind `openFolderPanel`.
    static constexpr const char* folderChooserPrompt = "Scan Folder";
    static constexpr const char* folderChooserMessage = "Choose a folder or volume to analyze";
    /// The colour mapper's largest growth without a snapshot comparison (100 MiB).
    static constexpr std::int64_t defaultMaxDeltaMagnitude = 104'857'600;
    static constexpr std::int64_t maxLedgerEntries = 250;
    static constexpr const char* storageWatchKeyPrefix = "kestrune.duvi.watch.";

    /// Builds the model and runs its start-up in order: defaults, launch-at-
    /// login status, snapshot store, ledger, protected folders, preferences,
    /// timers, volumes, Trash and finally the scan of ORV_INITIAL_SCAN_PATH.
    /// An empty evaluator is built over the preferences store; an empty
    /// deliverer drops alerts.
    WorkspaceViewModel(std::shared_ptr<duvi::LaunchAtLoginManaging> launchAtLoginManager,
                       std::shared_ptr<duvi::StorageWatchAlertEvaluator> storageWatchEvaluator,
                       std::shared_ptr<duvi::UserNotificationDelivering> notificationDeliverer,
                       WorkspaceServices services = {}, QObject* parent = nullptr);
    /// Stops every task slot and the scan and waits for them, so no
    /// background work outlives the engine objects it uses.
    ~WorkspaceViewModel() override;

    WorkspaceViewModel(const WorkspaceViewModel&) = delete;
    WorkspaceViewModel& operator=(const WorkspaceViewModel&) = delete;

    // MARK: Owned objects

    HoverState& hoverState() const { return *hoverState_; }
    PreferencesStore& defaults() const { return *services_.preferences; }
    bool isBootstrapping() const { return isBootstrapping_; }
    duvi::OperationLedgerStore& ledgerStore() const { return *ledgerStore_; }
    /// Absent when the snapshot database could not be opened.
    duvi::SnapshotStore* snapshotStore() const { return snapshotStore_.get(); }
    const duvi::BulkDuviScanner& scanner() const { return scanner_; }
    duvi::LiveWriteMonitor& liveMonitor() const { return *liveMonitor_; }
    const duvi::DuviStagingUpdaterTokenStore& stagingUpdaterTokenStore() const { return stagingUpdaterTokenStore_; }
    duvi::LaunchAtLoginManaging& launchAtLoginManager() const { return *launchAtLoginManager_; }
    duvi::StorageWatchAlertEvaluator& storageWatchEvaluator() const { return *storageWatchEvaluator_; }
    /// Absent: alerts are dropped.
    duvi::UserNotificationDelivering* notificationDeliverer() const { return notificationDeliverer_.get(); }
    duvi::ProtectedPathsStore& protectedPathsStore() const { return *services_.protectedPaths; }
    const WorkspaceServices& services() const { return services_; }

    // MARK: Sections and banner

    /// Posts one line: clears the low-space mount, then assigns the message.
    /// While the banner holds a problem line the user has not dismissed, the
    /// line joins it (taking the place of an outcome joined before) and the
    /// banner stays a problem banner.
    void postBannerMessage(const std::string& text);
    /// The same for a line that tells of a failure or a refusal: it takes
    /// the banner and is held there until dismissed or replaced by another.
    void postProblemBanner(const std::string& text);
    /// A line for the banner and whether it tells of a problem.
    struct BannerLine {
        std::string text;
        bool isProblem = false;
    };
    /// Posts the line: a problem line stays until dismissed.
    void postBanner(const BannerLine& line);
    /// An action's outcome followed by the problems met on the way (each
    /// sentence as given); with any problem the line is a problem line.
    static BannerLine outcomeLine(const std::string& outcome, const OptionalText& failure,
                                  const OptionalText& ledgerFailure = std::nullopt);
    void postOutcomeBanner(const std::string& outcome, const OptionalText& failure,
                           const OptionalText& ledgerFailure = std::nullopt) {
        postBanner(outcomeLine(outcome, failure, ledgerFailure));
    }
    /// The low-space watch's own posting: remembers the mount whose warning the banner shows.
    void postLowSpaceBanner(const std::string& mountPath, const std::string& text);
    /// Closes the banner and lets go of the problem line it held; a
    /// low-space warning's mount stays dismissed for this run.
    void dismissAlertBanner();
    const TextSet& dismissedLowSpaceMounts() const { return dismissedLowSpaceMounts_; }
    const OptionalText& activeLowSpaceBannerMount() const { return activeLowSpaceBannerMount_; }

    // MARK: Scan pipeline

    /// Asks the shell's chooser for a folder and scans it; nothing when cancelled.
    void openFolderPanel();
    /// Cancels the running scan and five readers, marks the model scanning and
    /// scans `path` on the scan thread. When the tree arrives it is installed,
    /// the zoom root and selection are restored from the given paths where the
    /// new tree has them, and the post-scan chain runs.
    void startScan(const std::string& path, const OptionalText& restoreZoomPath = std::nullopt,
                   const OptionalText& restoreSelectionPath = std::nullopt,
                   const OptionalText& saveSnapshotNoteOnCompletion = std::nullopt);
    /// Whether `path` lies on a network volume. Asks the file system, so it
    /// may block on an unresponsive mount: the scan pipeline asks it on its
    /// scan thread, never here.
    bool isNetworkScanTarget(const std::string& path) const;
    /// The options the scan of `path` would use (network flag asked when absent).
    duvi::BulkDuviScanner::Options makeScanOptions(const std::string& path, std::optional<bool> isNetwork = std::nullopt) const;
    /// Workers min(4 on a network volume, else 8; max(2, processors)); one
    /// volume; the root's firmlinks followed on local volumes only.
    static duvi::BulkDuviScanner::Options scanOptions(bool isNetwork, unsigned processorCount);
    /// Stops the running scan and clears `isScanning` at once, with no message.
    void cancelScan();
    /// Rescans the root and restores the zoom root and selection by path.
    void refreshSelection();
    /// Rescans the root without restoring anything.
    void refreshAll();
    /// The barrier before every edit of the tree: cancels the ten reader
    /// slots, and once each has ended runs `edit` on the GUI thread (at once
    /// when none runs). Reader starts requested from now until `edit` has
    /// returned wait and start afterwards, with the state of that moment, so
    /// no reader holds the tree's lock while the edit writes to it. A scan
    /// may install a new tree meanwhile: an edit that carries node ids checks
    /// that `arena` is still the tree (identity and revision) they came from.
    void cancelAndAwaitBackgroundReaders(std::function<void()> edit);
    /// Runs `body` on the reader pool as the charts' reader of the tree: a new
    /// start cancels the previous run (its body tests the token), the barrier
    /// above waits for it, and a start requested during an edit waits until
    /// the edit has returned (a later request replaces a waiting one).
    void startChartReader(std::function<void(std::stop_token)> body);
    BackgroundTaskSlot& chartReaderTask() { return chartReaderTask_; }
    /// The snapshot note the newest scan saves when it completes, while it runs.
    OptionalText runningScanSnapshotNote() const;
    /// Scan threads that have not ended yet (superseded and cancelled ones included).
    std::size_t scanThreadsInFlight() const { return scanRuns_.size(); }

    // MARK: Navigation and selection

    void zoomIn(duvi::NodeID nodeID);
    void zoomOut();
    void navigateBack();
    void navigateForward();
    /// Zooms to and selects the node at `path`; a path outside the tree that
    /// exists on disk is scanned instead.
    void jumpToPath(const std::string& path);
    void selectNode(OptionalNodeID nodeID) { setSelectedNodeID(nodeID); }
    /// After nodes were marked removed: moves the zoom root to its nearest
    /// live ancestor, clears a removed selection and hover, drops removed ids
    /// from both histories and prunes the basket.
    void sanitizeNavigationAfterRemoval();

    // MARK: Kind statistics and chart support

    /// Recomputes `kindStats` under the zoom root on the reader pool.
    void refreshKindStats();
    /// The charts' dimming rule for one node.
    bool isNodeDimmed(duvi::NodeID nodeID) const;
    duvi::ColorMapper currentColorMapper() const;
    /// Whether the tree is a scan of a whole volume (its root is the active
    /// volume's mount point): only then do the free and other tiles show.
    bool scanCoversWholeVolume() const;
    /// The free-space tile: the active volume's free bytes when the root is its mount point.
    std::int64_t effectiveVirtualFreeBytes() const;
    /// The other-space tile: the reconciliation's other and system bytes, on the same condition.
    std::int64_t effectiveVirtualOtherBytes() const;
    /// After the size metric or the package setting changed: containers,
    /// statistics, filtered view, then the revision.
    void onMetricOrPackageSettingsChanged();

    // MARK: Search, filter and grouping

    /// Filters, sorts, caps and groups the items under the zoom root for the
    /// query, the highlighted kind and the view mode on the reader pool, and
    /// publishes `filteredNodeIDs`, `matchedNodeIDSet`, `groupedSections` and
    /// `filteredMatchCount`. The groups' titles, item counts and sizes cover
    /// every match; their ids are the published ones in each group.
    void recomputeFilteredView();
    /// At most this many ids are published, the first in sort order.
    static constexpr std::size_t maxFilteredNodes = 60'000;
    /// Typing recomputes once this long after the last keystroke.
    static constexpr int filterDebounceMilliseconds = 90;
    BackgroundTaskSlot& filterComputeTask() { return filterComputeTask_; }
    const QTimer& filterDebounceTimer() const { return filterDebounceTimer_; }

    // MARK: Preferences and tips

    bool isTipDismissed(const std::string& tipID) const { return dismissedTipIDs_.contains(tipID); }
    /// Adds the tip to the dismissed set and stores the whole set.
    void dismissTip(const std::string& tipID);
    /// Forgets every dismissed tip (the stored key goes) and says so in the banner.
    void resetDismissedTips();
    /// The key of a preference: "kestrune.duvi." + its name.
    static std::string preferenceKey(std::string_view name);

    // MARK: Volumes and the storage watch

    /// Lists the volumes on the discovery thread: a plain pass, applied with
    /// the snapshot lists already known, then a pass with snapshots (a newer
    /// refresh cancels it); measures the user's Trash meanwhile.
    void refreshVolumes();
    /// Accounts the active volume's used space against the scan.
    void updateReconciliation();
    void recomputeSafeReclaimSummary();
    /// One tick of the storage watch: a plain pass, unless a pass is still under way.
    Q_SLOT void storageWatchTick();
    /// The repeating 60-second timer of the storage watch.
    const QTimer* storageWatchTimer() const { return storageWatchTimer_; }
    static constexpr int storageWatchIntervalSeconds = 60;
    /// Free space at or below which the boot volume is low, and below which it is critical.
    static constexpr std::int64_t lowSpaceBannerThresholdBytes = 19'999'999'999;
    static constexpr std::int64_t criticalSpaceThresholdBytes = 10'000'000'000;

    // MARK: Scheduled rescans

    /// The repeating timer of the chosen interval; absent while it is Off.
    const QTimer* scheduleTimer() const { return scheduleTimer_; }
    /// Refreshes the volumes and, with a tree and no scan running, rescans its
    /// root, saving a snapshot with the note "Scheduled snapshot".
    Q_SLOT void runScheduledCheck();
    static constexpr const char* scheduledSnapshotNote = "Scheduled snapshot";

    // MARK: Launch at login and settings links

    /// Registers or unregisters the login item; a failure goes to the banner
    /// and the status is read again.
    void setLaunchAtLogin(bool enabled);
    void openLoginItemsSettings();
    void openFullDuviAccessSettings();
    /// What the two settings links show: Linux has no such panes.
    static constexpr const char* systemSettingsUnavailableMessage = "System Settings is not available on this system.";

    // MARK: Self-update

    /// Checks the signed release feed on the pool; the outcome goes to `appUpdateStatus`.
    void checkForAppUpdates();
    /// Downloads, verifies and installs `availableAppUpdate`, then asks the application to quit.
    void installAvailableAppUpdate();
    /// The bundle's short version string, or this build's version outside a bundle.
    std::string currentAppVersion() const;
    /// The application keeps no update-server token: always false.
    bool saveStagingUpdaterToken(const std::string& token);
    void clearStagingUpdaterToken();
    void refreshStagingUpdaterTokenState();
    static constexpr long long maxUpdateArchiveBytes = 536'870'912;
    BackgroundTaskSlot& updateTask() { return updateTask_; }

    // MARK: Trash flow, deletes on network shares and the cleanup state (sources in Cleanup/)

    /// Moves the live nodes among `nodeIDs` (of the current tree) to the
    /// Trash: pre-flight check on a worker, then a hard-block banner, the
    /// network-share warning, the "Files Currently In Use" confirmation or the
    /// move itself. Returns at once. `premises`: what the findings some of
    /// the nodes were chosen by said about them; each such node is checked
    /// again right before it moves and left in place when that no longer holds.
    void moveNodesToTrash(const NodeIDList& nodeIDs, const duvi::CleanupBasket::PremiseMap& premises = {});
    /// The same for plain paths with the caller's label. `onCompleted` runs on
    /// this thread exactly once: with what reached the Trash and the first
    /// failure, or with no items and the refusal or "Cancelled.".
    void trashURLs(const TextList& urls, const std::string& sourceLabel, BatchCompletion onCompleted = {});
    /// Sets `ledgerEntries` to what the ledger file holds now.
    void refreshLedger();

    /// How items left their place on disk: to the Trash (or deleted), or
    /// moved to another place with a link left behind.
    enum class MovedAway { removed, relocated };
    /// The one step after every successful move, Trash, delete, offload or
    /// relocation. Once no reader holds the tree, the items at `paths` leave
    /// the current tree by path (a relocated one becomes a link leaf), the
    /// basket, and every finder and advisor list the model holds: duplicate
    /// and similar-media groups (a group left with one member goes), hygiene
    /// findings, cold giants and System Data findings, and for removed items
    /// also AI models, developer-tool stores, installed applications and
    /// their leftovers, and games. An entry goes when it lies at or below a
    /// path that moved. Then the tree's views, the volumes and the detectors
    /// are refreshed and `banner`, when given, is posted. Returns at once.
    void applyItemsMovedAway(TextList paths, MovedAway how, std::optional<BannerLine> banner = std::nullopt);
    /// The tree a rescan is made for: its root, and the tree as it was
    /// before the scan began, to tell on its return whether the tree changed
    /// where the scan read the disk.
    struct RescanBasis {
        std::string treeRoot;
        duvi::FileTreeArena::EditMark mark;
    };
    /// The current tree as a basis (an empty one without a tree). Take it on
    /// the model's thread before the work whose result is scanned again.
    RescanBasis rescanBasis() const;
    /// A path scanned again after an action changed what lies there.
    struct RescannedPath {
        std::string path;
        /// The tree of the path alone; none when it is gone, is a link, or
        /// could not be scanned.
        std::shared_ptr<duvi::FileTreeArena> tree;
        /// Nothing is there any more.
        bool gone = false;
        /// The tree the scan was made for, as it was before the scan began.
        duvi::FileTreeArena::EditMark madeFor;
        /// How many whole scans had begun (`scansBegun_`) when this one
        /// started reading, after the action: a tree of a scan begun later
        /// read what the action left.
        std::uint64_t scansBegunBeforeRead = 0;
    };
    /// Scans `path` (standardised) for `applyItemsRescanned` when it lies
    /// below the root of `basis`, the tree it is meant for; outside it no
    /// tree is made. Blocks: call it on a worker, after the action.
    static RescannedPath rescanPath(const std::string& path, const RescanBasis& basis);
    /// What an action learnt of the items it refused: the items, and their
    /// fresh scans (`rescanPath`, made on the worker right after the action).
    struct Refusals {
        std::vector<duvi::SafeFileOperations::RefusedItem> items;
        std::vector<RescannedPath> scans;
        /// The items whose action failed: their findings still hold.
        std::vector<duvi::SafeFileOperations::FailedItem> failed;
        /// Scans the refused items of `result` for the tree of `basis`. Blocks: on a worker.
        static Refusals of(const duvi::SafeFileOperations::PartialBatchResult& result, const RescanBasis& basis);
    };
    /// The step after a restore moved items back, or a tool's command pruned
    /// its stores. Once no reader holds the tree, each path the current tree
    /// holds takes its fresh scan (as `takeRescannedItems` takes it) in place of what the tree held there (a
    /// path that is gone leaves the tree), and a scanned path the tree does
    /// not hold joins it below its folder when the tree holds that folder
    /// and the path lies on the tree's volume; the basket drops what left,
    /// the tree's views, the volumes and the detectors are refreshed, and
    /// `banner`, when given, is posted. Returns at once.
    void applyItemsRescanned(std::vector<RescannedPath> items, std::optional<BannerLine> banner = std::nullopt);
    /// The names of `paths` for a banner, shown with `displayName`: "a.jpg",
    /// "a.jpg and b.jpg", "a.jpg, b.jpg and c.jpg", and beyond three
    /// "a.jpg, b.jpg, c.jpg and 2 more items". An item inside a folder of
    /// the list, and a repeated one, is not named again.
    static std::string movedNamesText(const TextList& paths);

    /// Shows `request` in the "Files Currently In Use" confirmation; a
    /// caller's `completion` waits with it. A request still waiting is
    /// withdrawn first, so its own caller is answered.
    void requestTrashConfirmation(TrashConfirmationRequest request, BatchCompletion completion = {});
    /// Withdraws the waiting Trash request: clears it and answers a waiting
    /// caller once with no moved items and "Cancelled.". Nothing moves. With
    /// `requestID`, only the request of that id is withdrawn.
    void cancelPendingTrash(const OptionalText& requestID = std::nullopt);
    /// Takes the waiting request and its caller and moves its items to the
    /// Trash. With `requestID`, only the request of that id is taken.
    void confirmPendingTrash(const OptionalText& requestID = std::nullopt);
    /// Shows `request` in the network-share delete warning; as `requestTrashConfirmation`.
    void requestRemoteDeleteWarning(RemoteDeleteWarningRequest request, BatchCompletion completion = {});
    /// Withdraws the waiting network-share delete, answering its caller with "Cancelled.".
    void cancelPendingRemoteDelete(const OptionalText& requestID = std::nullopt);
    /// Takes the waiting network-share delete and its caller and carries it
    /// out: the share's Trash first, the guarded permanent delete when the
    /// request is the permanent fallback. With `requestID`, as above.
    void confirmPendingRemoteDelete(const OptionalText& requestID = std::nullopt);
    /// The answer a withdrawn request's caller gets.
    static constexpr const char* cancelledMessage = "Cancelled.";
    /// The label the node flow gives a network-share warning, and the one a
    /// confirmed path request without a label records.
    static constexpr const char* workspaceSourceLabel = "Workspace";
    static constexpr const char* explorerSourceLabel = "Explorer";
    /// Cleanup operations started and not yet finished (their worker steps
    /// and their tree updates included).
    int cleanupOperationsInFlight() const { return cleanupOperationsInFlight_; }

    // MARK: Relocation behind a symbolic link and its restore (sources in Cleanup/WorkspaceRelocation.cpp)

    /// Makes a live node of the current tree (not its root) the relocation
    /// target, remembering the tree it belongs to, and shows the sheet. Any
    /// other id, or no tree, changes nothing.
    void openRelocateSheet(duvi::NodeID nodeID);
    /// Makes `path` the target (also a path outside the tree: then there is
    /// no node) and shows the sheet.
    void openRelocateSheetForPath(const std::string& path);
    /// The node of the current tree the target stands for: the target's id
    /// while its tree is current and it still names the target's path, else
    /// the node found at that path; none when the tree holds no such node.
    OptionalNodeID relocateTargetNode() const;
    /// What a move of the target needs on the destination: the node's
    /// allocated size plus `relocationSpaceMargin` (the margin alone without a node).
    std::int64_t relocateRequiredBytes() const;
    static constexpr std::int64_t relocationSpaceMargin = 16'777'216;
    /// The volumes a click may relocate to, in list order: writable, not the
    /// scanned folder's volume, and not mounted at a system path (a click
    /// would create the relocation folder at the top of a system mount).
    VolumeList relocateQuickTargetVolumes() const;
    /// The folder a quick target volume receives relocations in.
    static constexpr const char* relocationFolderName = "KestruneRelocated";
    /// What the sheet learns about its source on a worker.
    struct RelocationSourceCheck {
        duvi::SafeFileOperations::PreflightCheckResult preflight;
        /// Full paths of the photo-edit sidecars beside the source.
        TextList sidecars;
    };
    /// Runs the pre-flight check (own process excluded, the stored protected
    /// folders) and the sidecar look-up of `path` on a worker; `done` gets the
    /// result on this thread, unless the model is gone.
    void checkRelocationSource(const std::string& path, std::function<void(RelocationSourceCheck)> done);
    /// On a worker (a volume may be a hung share): creates "<mount>/KestruneRelocated"
    /// when nothing stands there; `done` gets that folder when it exists
    /// afterwards, else the mount itself.
    void prepareRelocationFolder(const std::string& mountPath, std::function<void(std::string)> done);
    /// Asks the shell's folder chooser for a destination; nothing when cancelled or without a chooser.
    OptionalText chooseRelocationDestination();
    static constexpr const char* relocationChooserPrompt = "Select Destination";
    static constexpr const char* relocationChooserMessage = "Choose a destination folder for the relocated item";
    /// Relocates `sourcePath` into `destinationDirectory` on a worker (copy,
    /// verify, symbolic link). `completion` runs on this thread once the
    /// outcome is applied: nothing on success, else the failure's text, which
    /// the banner shows too. On success the node is marked a link leaf only
    /// when the tree of the start is still current, while the ledger entry
    /// and the banner are written in every case. A destination inside the
    /// tree takes in what arrived there, as after a file manager's copy.
    void executeRelocateWithSymlink(const std::string& sourcePath, const std::string& destinationDirectory,
                                    std::function<void(const OptionalText& failure)> completion = {});
    /// Starts the restore of the entry's relocation and returns at once;
    /// ignored for an entry that cannot be restored or while
    /// `isMutatingAIModels` is set, which it sets for its own duration. The
    /// outcome goes to the banner and the ledger, and what came back takes
    /// the link leaf's place in the tree (`applyItemsRescanned`), leaving a
    /// destination inside the tree.
    void restoreLedgerRelocation(const duvi::OperationLedgerEntry& entry);

private:
    /// The tree `relocateTargetNodeID` was taken from (identity 0: none) and its revision then.
    std::uint64_t relocateTargetTreeIdentity_ = 0;
    std::uint64_t relocateTargetTreeRevision_ = 0;

public:

    // MARK: Batch rename (sources in Cleanup/WorkspaceBatchRename.cpp)

    /// An item the tree knows at `original` that is now called `renamed` on disk.
    struct RenamePair {
        std::string original;
        std::string renamed;
        bool operator==(const RenamePair&) const = default;
    };
    using RenamePairList = std::vector<RenamePair>;
    /// What an undo of rename records did: the engine's receipt (pairs of
    /// restored path, path before the undo), the items found already back,
    /// and the (current, original) pairs still not back.
    struct RenameUndoOutcome {
        duvi::BatchRenameReceipt returned;
        std::vector<std::pair<std::string, std::string>> alreadyBack;
        std::vector<std::pair<std::string, std::string>> notBack;
        /// The engine's errors, and at least one for every item not back
        /// (an item the engine skipped as protected included).
        int errorCount = 0;
        /// The pairs that bring the tree to the disk's names.
        RenamePairList treePairs() const;
    };

    /// Renames the nodes at the pairs' original paths to the renamed paths'
    /// last components, once no reader holds the tree, in call order; raises
    /// `arenaRevision` once per call that renamed a node. Paths, not ids, are
    /// carried, so a tree installed meanwhile is matched by path. Returns at once.
    void applyBatchRenamePairsToArena(const RenamePairList& pairs);
    /// Appends the ledger entry of a batch that renamed at least one item,
    /// reloads `ledgerEntries` and returns the entry's id (nothing without
    /// an entry; a write failure goes to the banner).
    std::optional<duvi::LedgerUUID> recordBatchRenameReceipt(const duvi::BatchRenameReceipt& receipt);
    /// Moves the entry's items back to their former names on a worker and
    /// reports in the banner; marks the entry undone only when every item is
    /// back. Ignored for an entry that cannot be undone or whose undo runs.
    void undoLedgerRename(const duvi::OperationLedgerEntry& entry);
    /// Puts back, on a worker, every batch rename that an ended process left
    /// unfinished, and says in the banner what it did. Called as the
    /// application starts.
    void putBackInterruptedRenames();
    /// Finishes or rolls back, on a worker, every relocation, offload and
    /// restore that an ended process left unfinished, reloads the ledger
    /// (a finished offload is then restorable) and says in the banner what it
    /// did. Offloads and restores wait meanwhile. The current tree, and the
    /// tree of a scan that began before the recovery ended, then show what it
    /// removed, put back or left (its paths scanned again). Called as the
    /// application starts.
    void finishInterruptedRelocations();
    /// Computes the new names of `urls` under `rules` on a worker; `done`
    /// gets them on this thread unless the model is gone.
    void previewBatchRename(TextList urls, std::vector<duvi::BatchRenameRule> rules,
                            std::function<void(std::vector<duvi::RenamePreviewItem>)> done);
    /// The sheet's apply: renames the items on a worker, then publishes the
    /// receipt as `lastRenameReceipt`, records the ledger entry, makes the
    /// renamed paths the targets and updates the tree; `done` gets the receipt.
    void executeBatchRename(std::vector<duvi::RenamePreviewItem> items,
                            std::function<void(const duvi::BatchRenameReceipt&)> done = {});
    /// The sheet's one-step undo of `lastRenameReceipt` on a worker. When
    /// every item is back the receipt is cleared, the restored paths become
    /// the targets and the batch's ledger entry is marked undone; otherwise
    /// the receipt keeps the items not yet back. `done` gets the outcome.
    void undoLastBatchRename(std::function<void(const RenameUndoOutcome&)> done = {});
    /// Undoes the records: an item already back (its current path gone, the
    /// recorded item itself at the original path) is left alone, the others
    /// go through the engine.
    static RenameUndoOutcome undoRenameRecords(const std::vector<duvi::RenameUndoRecord>& records);
    /// What putting back the batches an ended process left did, as the
    /// banner tells it: the first item that could not be put back, else how
    /// many items went back; none when there was nothing to put back.
    static std::optional<BannerLine> renamePutBackLine(int itemsRestored, const duvi::RenameJournal::ErrorList& errors);
    /// The same for the put-back a batch or an undo made before it renamed.
    static std::optional<BannerLine> renamePutBackLine(const duvi::BatchRenameReceipt& receipt);
    /// The sheet's result of an apply: what the put-back before it did,
    /// then "Renamed N items (E errors).".
    static std::string batchRenameResultText(const duvi::BatchRenameReceipt& receipt);
    /// The sheet's result of its undo, after what the put-back before it did.
    static std::string renameUndoResultText(const RenameUndoOutcome& outcome);
    /// Shows `paths` selected in the file manager, off this thread.
    void revealInFileManager(const TextList& paths);
    /// An apply or a sheet undo is running.
    bool isRunningBatchRename() const { return batchRenamesInFlight_ > 0; }

private:
    void drainPendingArenaRenames();
    /// Drops the pairs now back from `lastRenameReceipt` when it is the batch of `entryID`.
    void forgetRestoredRenames(const duvi::LedgerUUID& entryID, const RenameUndoOutcome& outcome);

    /// The ledger entry recorded for `lastRenameReceipt`.
    std::optional<duvi::LedgerUUID> lastRenameLedgerEntryID_;
    std::vector<RenamePairList> pendingArenaRenames_;
    bool arenaRenameScheduled_ = false;
    int batchRenamesInFlight_ = 0;
    TextSet ledgerRenameUndosInFlight_;

public:

    // MARK: Cleanup basket, Sacred Folders, the user Trash and the safe-reclaim summary (sources in Cleanup/)

    /// The basket impact last computed on a worker, and what it was computed
    /// for; views show these figures until a newer computation lands.
    ORV_PUBLISHED(OptionalBasketImpact, basketImpact, setBasketImpact, std::nullopt)

public:
    /// Stages one node (or several, in order) of the current tree; the
    /// engine refuses the root, removed and protected nodes and nodes covered
    /// by a staged folder. While the sheet is shown the pre-flight follows.
    /// `premise(s)`: what the finding a node was chosen by said about it
    /// (CleanupBasket::add); none for the user's own choice.
    void stageInBasket(duvi::NodeID nodeID, std::optional<duvi::FindingPremise> premise = std::nullopt);
    void stageManyInBasket(const NodeIDList& nodeIDs, const duvi::CleanupBasket::PremiseMap& premises = {});
    void removeFromBasket(duvi::NodeID nodeID);
    /// Empties the basket, then refreshes the pre-flight (which clears it).
    void clearBasket();
    /// Shows the basket sheet and refreshes its pre-flight and impact.
    void openCleanupBasket();
    /// Starts a computation of the basket impact on the reader pool unless
    /// the published one (or the one under way) is for the current tree,
    /// revision, basket and protected list. Returns at once.
    void refreshBasketImpact();
    /// Whether `basketImpact` was computed for the current state.
    bool isBasketImpactCurrent() const;
    /// Starts the Trash flow for every staged id; false (nothing started)
    /// without a tree or without an effective item.
    bool trashBasketItems();
    /// Asks for the archive's place, then, after a pre-flight of its own,
    /// archives the basket and moves the items to the Trash on a worker.
    void archiveBasketAndTrash();
    /// Asks for the archive's place and writes the archive on a worker.
    void archiveBasketToZip();
    /// Routes the basket by the delete policy; with a confirmation, deletes
    /// the staged items permanently (no view offers this).
    void permanentlyDeleteBasket(const std::optional<duvi::RemoteVolumeDeleteConfirmation>& remoteConfirmation);
    /// The proposed name of a backup archive at `now`: its UTC date.
    static std::string backupArchiveName(std::chrono::system_clock::time_point now);
    static constexpr const char* plainArchiveName = "KestruneDuvi-Archive.zip";
    /// Pre-flight checks started and not yet answered (dropped ones included).
    int basketPreflightsInFlight() const { return basketPreflightsInFlight_; }

    /// Locks the item unless its path itself is locked, else unlocks it.
    void toggleUserProtectedPath(const std::string& path);
    /// Asks for items in the open panel and locks each one.
    void addUserProtectedPathPanel();
    void removeUserProtectedPath(const std::string& path);
    bool isExactUserProtectedPath(const std::string& path) const;
    std::optional<std::string> matchingUserProtectedRoot(const std::string& path) const;
    static constexpr const char* sacredPanelPrompt = "Lock as Sacred Folder";
    static constexpr const char* sacredPanelMessage =
        "Kestrune Dova blocks Trash, Delete, Move, Rename, Relocate, and Auto-Dedup on Sacred Folders.";
    /// The user's Trash folder: its items ($XDG_DATA_HOME/Trash/files).
    static std::string userTrashFolder();
    void scanUserTrash();
    /// Shows the user Trash in the file manager, off this thread.
    void revealUserTrash();
    /// Trash measurements started and not yet landed (superseded ones included).
    int trashMeasurementsInFlight() const { return trashMeasurementsInFlight_; }

private:
    struct BasketImpactKey {
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
        NodeIDSet staged;
        TextList protectedPaths;
        bool operator==(const BasketImpactKey&) const = default;
    };
    struct BasketArchiveJob;
    BasketImpactKey currentBasketImpactKey() const;
    /// The basket's (id, path) pairs and paths, in the set's order.
    std::vector<std::pair<duvi::NodeID, std::string>> basketPairs() const;
    void runBasketArchiveAndTrash(std::shared_ptr<BasketArchiveJob> job);
    void afterProtectedPathsChanged();

    std::optional<BasketImpactKey> basketImpactKey_;
    std::optional<BasketImpactKey> basketImpactPendingKey_;
    BackgroundTaskSlot basketImpactTask_;
    std::uint64_t basketPreflightGeneration_ = 0;
    int basketPreflightsInFlight_ = 0;
    std::uint64_t trashMeasureGeneration_ = 0;
    int trashMeasurementsInFlight_ = 0;

public:

    // Dual-pane file manager (sources in Shell/WorkspaceDualPane.cpp)
    /// Hands `urls` to the batch rename sheet: they become the rename
    /// targets and the sheet is shown.
    void openBatchRenameForURLs(const TextList& urls);
    /// Opens the batch rename sheet for the scan-tree nodes `ids`. Ids out of
    /// range or removed are skipped: their path would name the scan root.
    void openBatchRename(const NodeIDList& ids);
    /// What a copy or move of the file manager gave: the engine's partial
    /// result, or the refusal that stopped it before anything changed.
    struct FileTransferOutcome {
        duvi::SafeFileOperations::TransferBatchResult result;
        OptionalText refusal;
    };
    using TransferCompletion = std::function<void(const FileTransferOutcome&)>;
    /// Copies `urls` into the folder `destination` on a worker (a clash
    /// takes the next free name) and returns at once. `onCompleted` runs on
    /// this thread once the engine is done. Then what the copy made inside
    /// the current tree's root joins the tree (`followFileManagerChange`).
    void copyURLs(const TextList& urls, const std::string& destination, TransferCompletion onCompleted = {});
    /// The same for a move, checked against the protected folders: the
    /// sources that moved leave the tree, what came to lie in it joins it,
    /// and a source a move left in part is scanned again.
    void moveURLs(const TextList& urls, const std::string& destination, TransferCompletion onCompleted = {});
    /// Creates the folder `name` (trimmed) in `parent` as the engine does,
    /// throwing its refusal, and returns its path; the empty folder then
    /// joins the tree when its parent lies in it.
    std::string createFolder(const std::string& name, const std::string& parent);

    // MARK: Audit reports and the live write monitor (sources in History/)

    /// Flips `liveWriteMonitoringEnabled`. On: watches the scan root, or the
    /// home folder without a tree. Off: stops the monitor, clears every
    /// live-growing flag of the tree and raises `liveRadarTick`; the last
    /// `liveHotPaths` stay on screen.
    void toggleLiveWriteMonitor();
    /// Clears the monitor's counters and `liveHotPaths` and the tree's
    /// live-growing flags, and raises `liveRadarTick`. Monitoring stays as it is.
    void resetLiveWriteCounters();
    /// Applies one hot-path report of the monitor start numbered `run`: the
    /// list, the growing flags of its first growing folders and a runaway-write
    /// alert. A report of an earlier start, or one that arrives after a stop,
    /// is dropped. The monitor's handler posts its reports here.
    void applyLiveWriteReport(std::uint64_t run, HotPathList hotPaths);
    /// The number of the latest start or stop of the monitor.
    std::uint64_t liveWriteRun() const { return liveWriteRun_; }
    /// Waits until the monitor's queued starts and stops have run (tests, shutdown).
    void waitForLiveWriteMonitorCommands() { liveMonitorCommands_.waitForDone(); }

    static constexpr const char* auditReportBaseName = "KestruneDuvi-Report.";
    static constexpr std::int64_t markdownSummaryLimit = 25;
    /// At most this many folders of a report are marked as growing.
    static constexpr std::size_t maxLiveGrowingFolders = 12;

private:
    void stopLiveWriteMonitor();
    /// Starts and stops the monitor off the GUI thread, one command after the
    /// other: a start lists every folder it watches, which takes long on a
    /// large home folder, and a stop joins the monitor's thread.
    QThreadPool liveMonitorCommands_;
    /// Raised by every start and stop; reports carry the number of their start.
    std::uint64_t liveWriteRun_ = 0;

public:

    // MARK: Explorer views: the tree the filtered lists belong to, their publication counter, and the views' sorts (sources in Shell/WorkspaceExplorerViews.cpp)

    /// The identity of the tree `filteredNodeIDs`, `groupedSections` and
    /// `matchedNodeIDSet` were computed from (0: none). After a new scan the
    /// lists of the old tree stay published until the new ones land; a view
    /// reads their ids only while this equals the current tree's identity.
    ORV_PUBLISHED(std::uint64_t, filteredTreeIdentity, setFilteredTreeIdentity, 0)
    /// Raised by one after each publication of the filtered results, once the
    /// three lists and their tree identity are all in place.
    ORV_PUBLISHED(std::uint64_t, filteredResultsRevision, setFilteredResultsRevision, 0)
    /// How many items matched, before `filteredNodeIDs` was cut to `maxFilteredNodes`.
    ORV_PUBLISHED(std::uint64_t, filteredMatchCount, setFilteredMatchCount, 0)

public:
    /// Runs `body` on the reader pool as a reader of the explorer views (a
    /// sort of a large folder). `stop` is the caller's: it cancels the run.
    /// The barrier before tree edits cancels and awaits these runs as it does
    /// the model's own readers; a start requested during an edit waits until
    /// the edit has returned.
    void startExplorerViewReader(std::stop_source stop, std::function<void(std::stop_token)> body);
    /// Explorer view readers started and not yet ended (waiting ones included).
    std::size_t explorerViewReadersInFlight() const;
    /// Whether every reader a newly installed tree starts has ended: kind
    /// statistics and containers, the filter, the charts' reader and the
    /// explorer views' readers. None of them publishes into the views then.
    bool treeReadersIdle() const;

private:
    struct ExplorerViewReader {
        std::stop_source stop;
        QFuture<void> future;
    };
    /// The running view readers (ended ones are dropped at the next start).
    std::vector<ExplorerViewReader> explorerViewReaders_;
    /// View reader starts requested during a tree edit.
    std::vector<std::pair<std::stop_source, std::function<void(std::stop_token)>>> deferredExplorerViewReaders_;
    /// Cancels the view readers and returns the futures of those still running.
    std::vector<QFuture<void>> cancelExplorerViewReaders();
    void startDeferredExplorerViewReaders();

public:

    // MARK: Post-scan diagnostics and the developer-tool advisor (sources in Diagnostics/)

    /// The identity of the tree `coldGiants` and `hygieneFindings` were
    /// computed on (0: none). Their node ids belong to that tree only: a new
    /// scan empties both lists, and a run whose tree was replaced before it
    /// landed leaves them alone.
    ORV_PUBLISHED(std::uint64_t, findingsTreeIdentity, setFindingsTreeIdentity, 0)
    /// The folder `coldGiants` and `hygieneFindings` were searched in: the
    /// scan root, or the folder the explorer was zoomed into when the run
    /// started (the lists cover nothing outside it); empty without a tree.
    ORV_PUBLISHED(std::string, findingsSearchedPath, setFindingsSearchedPath, {})

public:
    /// Refreshes every post-scan analysis in one cancellable run on the
    /// reader pool: files deleted but still held open (none while the scan or
    /// the active volume is a network volume), cold giants and hygiene
    /// findings under the zoom root, the downloaded cloud totals the tree
    /// holds, the AI models, the Ollama store and the installed games. A
    /// finished run applies them together on this thread (the tree's results
    /// only while `arena` is still the tree they were computed on) and then
    /// updates the reconciliation. A newer call, a new scan and the barrier
    /// before tree edits cancel the run; a cancelled run applies nothing.
    /// Every call also restarts the developer-tool advisor. Returns at once;
    /// posts no banner.
    void runLeakDetectors();
    /// Cancels the running developer-tool inspection and starts a new one;
    /// `isScanningDevTools` stays on until the newest run applies its list.
    void refreshDevToolAdvisor();

    static constexpr std::size_t maxUnlinkedOpenFiles = 512;
    static constexpr std::int64_t coldGiantMinBytes = 20'971'520;
    static constexpr double coldGiantMinAgeDays = 90.0;
    static constexpr std::size_t maxColdGiants = 100;
    static constexpr std::int64_t hygieneMinBytes = 5'242'880;
    /// The time-out the advisor hands its tools (Docker gets at most 3 s of it).
    static constexpr double devToolTimeoutSeconds = 4.0;
    BackgroundTaskSlot& leakDetectTask() { return leakDetectTask_; }
    BackgroundTaskSlot& devAdvisorTask() { return devAdvisorTask_; }

private:
    struct LeakDetection;
    /// Runs the analyses in order on the run's thread; false when the run was
    /// cancelled at one of the checks between them: then nothing of it is published.
    static bool detectLeaks(LeakDetection& run, const std::stop_token& stop);
    void applyLeakDetection(LeakDetection& run);

public:
    // MARK: Quick AI & Dev Sweep (AdvisorPanels/)

    /// Shows the sweep sheet and, unless a sweep scan or execution runs,
    /// starts a scan (`runQuickSweepScan`, declared with the later features).
    void openQuickSweep();
    /// Cleans the selectable items of `items`, in order, unless a sweep runs:
    /// waits for the background readers, runs the engine on a worker, takes
    /// the trashed folders out of the tree, records the successes in one
    /// ledger entry, posts the outcome and scans again.
    void executeQuickSweepItems(const std::vector<duvi::QuickSweepItem>& items);
    /// Cleans the selectable items of the report that are selected, in report order.
    void executeSelectedQuickSweep();
    /// The ids of the report's items the engine proposes that can be cleaned.
    static TextSet defaultQuickSweepSelection(const QuickSweepReport& report);
    BackgroundTaskSlot& quickSweepTask() { return quickSweepTask_; }
    static constexpr int quickSweepMaxDepth = 4;
    static constexpr double quickSweepTimeBudgetSeconds = 2.0;
    static constexpr std::int64_t quickSweepMinStoreBytes = 33'554'432;
    static constexpr std::int64_t quickSweepMinArtifactBytes = 16'777'216;
    static constexpr double quickSweepCommandTimeoutSeconds = 30.0;

private:
    /// Behind the barrier: the tree, the ledger, the refreshes, the banner, the follow-up scan.
    void finishQuickSweepExecution(const ArenaPointer& tree, const duvi::QuickSweepExecutionResult& result,
                                   const std::optional<LedgerEntryList>& entries, const OptionalText& ledgerFailure);

public:
    // MARK: Hygiene staging, developer-tool actions and installed applications (AdvisorPanels/)

    /// Each stages one group of `hygieneFindings` in the basket, opens the
    /// basket sheet and refreshes its pre-flight: the safe-rebuildable
    /// findings, the old installers (safe or not), the safe stale build
    /// folders, the safe creative render caches. Only findings whose node
    /// still names their path in the tree they were found in (the current
    /// one) are staged; with none, the banner says why.
    void stageAllSafeRebuildableHygiene();
    void stageOldInstallers();
    void stageStaleDevArtifacts();
    void stageCreativeCaches();
    /// Runs a developer-tool opportunity's own cleanup command on a worker
    /// after checking its absolute store paths against the protected system
    /// paths and the Sacred Folders, measures what it freed, records it,
    /// puts the stores in the tree as the command left them and posts the
    /// outcome. An advisory-only opportunity only posts its
    /// advisory; one whose action (kind and stores) is already under way is ignored.
    void runDevToolAction(const DevToolOpportunity& opportunity);
    /// Lists the installed applications with their footprints on the reader
    /// pool (sizes from the tree where it holds them) into `installedApps`;
    /// ignored while a listing runs.
    void scanInstalledApps();
    /// Move an application's caches and saved state, or the application with
    /// its leftovers (its data and preferences only when `includeAppData`),
    /// to the Trash on a worker. What moved is recorded with its own sizes,
    /// the list and the volumes are refreshed, and the banner tells the outcome.
    void resetAppCaches(const InstalledAppFootprint& app);
    void uninstallApp(const InstalledAppFootprint& app, bool includeAppData);
    BackgroundTaskSlot& installedAppsTask() { return installedAppsTask_; }
    static constexpr double devToolActionTimeoutSeconds = 30.0;
    static constexpr const char* staleItemsMessage = "Action skipped: the scan changed since these items were shown.";
    /// Removes one model on a worker: to the Trash when its runtime allows,
    /// else through `ollama rm` (bounded by `ollamaRemoveTimeoutSeconds`); a
    /// model with neither is left alone. The removal is recorded, the model
    /// leaves `aiModels` and the tree (after `ollama rm`, the store is scanned
    /// again) and the banner tells the outcome. Uses no busy flag.
    void removeAIModel(const AIModelEntry& entry);
    /// Moves the models into the destination's offload folder behind verified
    /// links once no background reader runs. Each moved model is recorded the
    /// moment it moved (so a failure later in the batch keeps it), marked a
    /// link leaf in the tree of the start while that tree is current, and
    /// leaves the selection. Ignored for an empty list or while
    /// `isMutatingAIModels` is set, which it sets for its own duration.
    void offloadAIModels(const AIModelList& entries, const std::string& destination);
    /// Moves back, one after the other, the models whose offload the ledger
    /// records, marking each restored entry undone. A link the ledger does not
    /// record is left as it is and reported. What came back replaces its link
    /// leaf in the tree. Same guard and flag as the offload.
    void restoreOffloadedAIModels(const AIModelList& entries);
    /// Moves the whole Ollama store (`ollamaStoreStatus`'s, else the default
    /// one) into the destination's offload folder behind a verified link and
    /// records it; refused while Ollama is active. Same guard and flag as above.
    void offloadOllamaStore(const std::string& destination);
    /// Moves the store back when the ledger records its offload, marking that
    /// entry undone, and puts it in the tree in place of its link leaf; a
    /// link the ledger does not record is left as it is.
    void restoreOllamaStore();
    static constexpr double ollamaRemoveTimeoutSeconds = 15.0;

private:
    void stageHygieneFindings(const std::function<bool(const duvi::HygieneFinding&)>& matches,
                              const std::string& noneFoundText);
    /// Kinds and store paths of the developer-tool actions under way.
    TextSet runningDevToolActions_;
    /// The reset (`uninstall` false) or the uninstall: the engine on a worker,
    /// the ledger entry for what moved, the refreshes and the banner.
    void removeAppItems(const InstalledAppFootprint& app, bool uninstall, bool includeAppData);
    /// The process names the Ollama store guards read (none: the system's).
    std::optional<TextList> ollamaProcessNames() const;
    /// The end of an offload: once no reader runs, the links of `records`
    /// go through `takeMovedItemsAway` as relocated items (link leaves of the
    /// current tree, found by path), the views, the volumes and the leak
    /// detection are refreshed, and `then` runs.
    void finishOffload(std::vector<duvi::RelocatedItemRecord> records, std::function<void()> then);

public:

    // MARK: System Data inspection, staging and snapshot thinning (sources in Diagnostics/)

    /// Inspects the active volume's System Data on the reader pool (the
    /// previous run is cancelled); only the newest run publishes
    /// `systemDataReport`, and `isInspectingSystemData` stays on until it ends.
    void runSystemDataInspection();
    /// Shows the dashboard's "Why Dova Is Full" tab and starts an inspection.
    void openSystemDataWhyFull();
    /// Stages a finding marked safe to rebuild in the cleanup basket and opens
    /// its sheet: a cache or log folder's rebuildable entries (never model
    /// stores, the program's own caches, entries in use or protected ones),
    /// another folder itself. Only what the scan tree holds can be staged; a
    /// banner says what was not. Nothing goes to the Trash from here.
    void stageSafeSystemDataFinding(const duvi::SystemDataFinding& finding);
    /// Asks the Time Machine tool to thin the local snapshots of `mountPath`
    /// (none: the active volume, else "/") by `purgeBytes`.
    void thinAPFSSnapshots(std::int64_t purgeBytes, const OptionalText& mountPath = std::nullopt);
    BackgroundTaskSlot& systemDataTask() { return systemDataTask_; }
    static constexpr double systemDataTimeBudgetSeconds = 2.5;

private:
    /// Stages the nodes of `paths` the tree holds and opens the basket; `name`
    /// is the finding's folder as banners show it.
    void stageSystemDataItems(const TextList& paths, const std::string& name);

public:
    // MARK: Duplicate finder: exact copies and similar media (sources in FinderPanels/)

    /// A clone de-duplication (one group or all) runs; a second one waits until it ends.
    ORV_PUBLISHED(bool, isDeduplicatingDuplicates, setIsDeduplicatingDuplicates, false)
    /// Why the listed duplicates cannot share blocks: their file system makes
    /// no clones. None while that is not known to be so.
    ORV_PUBLISHED(OptionalText, duplicateCloneUnavailableReason, setDuplicateCloneUnavailableReason, std::nullopt)

public:
    /// Finds the byte-identical files of at least `minSizeMB` decimal
    /// megabytes (0.01 at least) below the zoom root on the reader pool.
    /// Refused with a banner on a network share without the opt-in. A newer
    /// request or a cancel supersedes a running search: only the newest
    /// publishes progress, clusters and the end of `isScanningDuplicates`.
    void runDuplicateScan(double minSizeMB);
    void enableNetworkDuplicateScanAndRun(double minSizeMB);
    void cancelDuplicateScan();
    /// Stages the redundant copies of every group with waste, under `duplicateKeepRule`.
    void stageAllRedundantDuplicates();
    /// Lets the redundant copies of every group share the kept copy's blocks.
    void deduplicateAllDuplicateClusters();
    /// The same for one listed group, keeping its first member.
    void deduplicateClusterWithAPFSClone(const DuplicateCluster& cluster);
    std::uint64_t duplicateScanGeneration() const { return duplicateScanGeneration_; }
    BackgroundTaskSlot& duplicateTask() { return duplicateTask_; }

    /// The similar-media state, made on the first read and owned by the model.
    MediaSimilarityStore& similarityStore();
    /// Finds similar photos and videos of at least `minSizeKB` KiB below the zoom root.
    void runSimilarityScan(double minSizeKB);
    void enableNetworkSimilarityScanAndRun(double minSizeKB);
    void cancelSimilarityScan();
    /// Stores the rule and re-ranks every cluster (and the compared one) under it.
    void applySimilarityKeepRule(duvi::SimilarityKeepRule rule);
    /// These stage or trash the redundant members, each with the premise
    /// that it is still the file the search read (similarMediaPremise).
    void stageRedundantSimilarMedia(const duvi::MediaSimilarityCluster& cluster);
    void stageAllRedundantSimilarMedia();
    void trashRedundantSimilarMedia(const duvi::MediaSimilarityCluster& cluster);
    /// What acting on a member of `cluster` found in the current tree rests
    /// on: it is still the file the search read, unchanged, and another
    /// member it leaves in place (the kept one first) is too
    /// (MediaSimilarityEngine::removalPremise); nothing when its node is not a
    /// live file of the current tree.
    std::optional<duvi::FindingPremise> similarMediaPremise(const duvi::MediaSimilarityCluster& cluster,
                                                            const duvi::MediaSimilarityMember& member) const;
    /// The same for several members of one cluster, by node, sharing one
    /// list of the cluster's members.
    duvi::CleanupBasket::PremiseMap similarMediaPremises(const duvi::MediaSimilarityCluster& cluster,
                                                         const std::vector<duvi::MediaSimilarityMember>& members) const;
    /// Said when similar media of a replaced tree are acted on or were being compared.
    static constexpr const char* similarMediaOfEarlierScanMessage =
        "These similar media were found in an earlier scan. Search for similar media again.";

private:
    struct DeduplicationOutcome;
    bool isNetworkScanTarget() const;
    void applyDeduplication(DeduplicationOutcome& outcome);
    /// The redundant members of a listed cluster of the current tree; nothing
    /// (with a banner) when the cluster is no longer one of the store's.
    /// Their premises go into `premises`.
    std::optional<NodeIDList> redundantSimilarMembers(const duvi::MediaSimilarityCluster& cluster,
                                                      duvi::CleanupBasket::PremiseMap& premises);
    /// Asks, once per device, whether the file system of the listed
    /// duplicates makes clones (off this thread), and publishes the answer.
    void probeDuplicateCloneSupport();
    /// What the probe found per device: whether clones work, and the
    /// volume's file-system type; devices it could not tell about are absent.
    struct CloneSupport {
        bool supported = false;
        std::string fileSystemType;
    };
    std::map<std::uint32_t, CloneSupport> cloneSupportByDevice_;
    BackgroundTaskSlot cloneProbeTask_;
    std::uint64_t duplicateScanGeneration_ = 0;
    /// Raised whenever `duplicateClusters` are replaced or edited, so a late
    /// de-duplication edits only the list it started from.
    std::uint64_t duplicateClustersStamp_ = 0;
    MediaSimilarityStore* similarityStore_ = nullptr;

public:

    // MARK: Operations of the features that join later (empty until then)

    void refreshUserTrashSize();
    /// Reloads `savedSnapshots` with the baselines of the scanned folder (all without a tree).
    void refreshSavedSnapshots();
    /// Saves the tree as a baseline with `note` (may be empty); the banner tells the size.
    void saveCurrentSnapshot(const std::string& note);
    /// Compares the tree with `baseline`; the newest comparison of the tree
    /// still shown writes its deltas, publishes its report and colours by
    /// growth, unless its baseline was deleted meanwhile.
    void compareAgainstSnapshot(const duvi::SnapshotMetadata& baseline);
    /// Deletes the baseline (clearing the report it is the baseline of,
    /// stopping a comparison against it that is still running) and reloads the list.
    void deleteSnapshot(const duvi::SnapshotMetadata& snapshot);
    /// Comparisons started and not yet applied or dropped on this thread.
    int comparisonsInFlight() const { return comparisonsInFlight_; }
    void startLiveWriteMonitor(const std::string& path);
    void copyMarkdownSummary();
    void exportAuditReport(duvi::AuditReportFormat format);
    void refreshBasketPreflight();
    void runQuickSweepScan();
    /// (Re)starts the metadata-only scan of the cloud-synced folders with
    /// `cloudMinUnopenedDays`; the newest scan publishes, and every applied
    /// report starts a duplicate check over itself.
    void runCloudStorageScan();
    /// (Re)starts the check for identical downloaded files over `report`
    /// (shared, so the GUI thread never copies it); none clears the clusters.
    void runCloudDuplicateScan(std::shared_ptr<const CloudStorageScanReport> report = nullptr);
    /// Evicts the local copies of the panel's items, one panel eviction at a time.
    void evictSelectedCloudItems(const std::vector<duvi::CloudHydratedFileItem>& items);
    /// Evicts the local copies of the cloud files at or below the nodes of
    /// the current tree (the context menus' path).
    void evictCloudNodes(const NodeIDList& nodeIDs);

    /// The application became active: the login item may have changed in the
    /// system settings meanwhile, so its status is read again.
    Q_SLOT void applicationBecameActive();

    // MARK: Task slots and generations (the features' runs keep them here)

    BackgroundTaskSlot& kindStatsTask() { return kindStatsTask_; }
    BackgroundTaskSlot& kindContainersTask() { return kindContainersTask_; }
    std::uint64_t quickSweepScanGeneration() const { return quickSweepScanGeneration_; }
    std::uint64_t cloudStorageScanGeneration() const { return cloudStorageScanGeneration_; }
    std::uint64_t cloudDuplicateScanGeneration() const { return cloudDuplicateScanGeneration_; }
    std::uint64_t systemDataInspectionGeneration() const { return systemDataInspectionGeneration_; }

signals:
    /// After every assignment of any published member.
    void changed();
    /// The menu-bar status item should re-sync (volumes, menu-bar preferences).
    void menuBarStatusNeedsUpdate();

private:
    /// One scan on its own thread.
    struct ScanRun {
        std::uint64_t id = 0;
        std::uint64_t generation = 0;
        /// Its number among all scan starts of the process (`scansBegun_`).
        std::uint64_t begunAt = 0;
        std::stop_source stop{std::nostopstate};
        OptionalText restoreZoomPath;
        OptionalText restoreSelectionPath;
        OptionalText snapshotNote;
        std::thread thread;
    };
    /// How a scan ended: a tree, a cancellation or an error's sentence.
    struct ScanEnding {
        ArenaPointer tree;
        bool cancelled = false;
        OptionalText errorMessage;
    };

    template <class T>
    void publish(T& field, T value, void (WorkspaceViewModel::*signal)());

    void postStoreLoadProblems();
    void startInitialScanFromEnvironment();
    void configureScheduledTimer();
    void configureStorageWatchTimer();
    void loadPersistedPreferences();
    /// Stores a preference unless the stored preferences are still being loaded.
    void storePreference(std::string_view name, const nlohmann::json& value);

    // Search.
    void scheduleFilterRefresh();

    // Volumes.
    void requestVolumePass(bool includeSnapshots);
    void applyVolumePass(const VolumeDiscoveryThread::Pass& pass, VolumeList volumes);
    void applyVolumes(VolumeList volumes);
    void installVolumes(VolumeList volumes);
    void checkLowSpaceAlert();

    // Self-update.
    duvi::DuviAppUpdateClient makeUpdateClient() const;
    void finishUpdateCheck(std::optional<duvi::DuviAppRelease> release, const std::string& failure);
    void stageDownloadedUpdate(const duvi::DuviAppRelease& release, std::shared_ptr<const std::string> archive);
    void finishUpdateInstall(const duvi::DuviAppRelease& release, const OptionalText& failure);

    // Scan pipeline.
    void finishScanRun(std::uint64_t runID, ScanEnding& ending);
    void installScannedTree(ArenaPointer tree, const OptionalText& restoreZoomPath,
                            const OptionalText& restoreSelectionPath, const OptionalText& note);
    void applyScanTargetClassification(std::uint64_t generation, bool isNetwork, const std::string& fileSystemType);
    void releaseOffGuiThread(ArenaPointer tree);

    // Navigation.
    void changeZoom(duvi::NodeID target);
    void zoomRefresh();
    void stepThroughZoomHistory(const NodeIDList& from, void (WorkspaceViewModel::*setFrom)(NodeIDList),
                                const NodeIDList& to, void (WorkspaceViewModel::*setTo)(NodeIDList));
    bool isLiveNode(duvi::NodeID nodeID) const;

    // Readers.
    void recomputeKindContainers();
    /// True (and the start remembered) while an edit of the tree is pending.
    bool deferWhileTreeEdit(BackgroundTaskSlot& slot, std::function<void()> restart);
    void endTreeEdit();
    template <class Result, class Compute, class Apply, class Recompute>
    void startReader(BackgroundTaskSlot& slot, ArenaPointer tree, Compute compute, Apply apply, Recompute recompute);
    std::vector<BackgroundTaskSlot*> readerSlots();

    HoverState* hoverState_;
    WorkspaceServices services_;
    bool isBootstrapping_ = true;

    // Owned engine objects and collaborators.
    std::unique_ptr<duvi::OperationLedgerStore> ledgerStore_;
    duvi::BulkDuviScanner scanner_;
    std::unique_ptr<duvi::LiveWriteMonitor> liveMonitor_;
    duvi::DuviStagingUpdaterTokenStore stagingUpdaterTokenStore_;
    std::shared_ptr<duvi::LaunchAtLoginManaging> launchAtLoginManager_;
    std::shared_ptr<duvi::StorageWatchAlertEvaluator> storageWatchEvaluator_;
    std::shared_ptr<duvi::UserNotificationDelivering> notificationDeliverer_;
    std::unique_ptr<duvi::SnapshotStore> snapshotStore_;

    // Banner bookkeeping (not published).
    TextSet dismissedLowSpaceMounts_;
    OptionalText activeLowSpaceBannerMount_;
    /// The problem line the banner shows until dismissed, at its start;
    /// empty when it shows none.
    std::string heldBannerProblems_;
    /// True while the banner still begins with the held problem line (an
    /// assignment of the message by other means lets go of it).
    bool holdsBannerProblems() const;
    /// Replaces the first `from` of the banner's text by `to`, in the held
    /// problem line as well.
    void rewriteAlertBanner(const std::string& from, const std::string& to);

    // Background work. The pool runs the readers and releases replaced trees.
    QThreadPool readerPool_;
    QTimer filterDebounceTimer_;
    /// Starts the readers of a newly installed tree a turn after it is published.
    QTimer postScanReadersTimer_;
    BackgroundTaskSlot filterComputeTask_;
    BackgroundTaskSlot kindStatsTask_;
    BackgroundTaskSlot kindContainersTask_;
    BackgroundTaskSlot duplicateTask_;
    BackgroundTaskSlot leakDetectTask_;
    BackgroundTaskSlot trashMeasureTask_;
    BackgroundTaskSlot devAdvisorTask_;
    BackgroundTaskSlot quickSweepTask_;
    BackgroundTaskSlot cloudScanTask_;
    BackgroundTaskSlot cloudDuplicateTask_;
    BackgroundTaskSlot systemDataTask_;
    BackgroundTaskSlot updateTask_;
    BackgroundTaskSlot chartReaderTask_;
    BackgroundTaskSlot installedAppsTask_;
    std::uint64_t quickSweepScanGeneration_ = 0;
    std::uint64_t cloudStorageScanGeneration_ = 0;
    std::uint64_t cloudDuplicateScanGeneration_ = 0;
    /// What an eviction of cloud copies hands back to the model's thread.
    struct CloudEvictionOutcome;
    /// Waits for the readers, evicts on the cleanup pool (recording a success
    /// in the ledger there), then applies the outcome behind the readers'
    /// barrier again. `localBytes` (standardized path -> bytes) names the
    /// bytes of the context-menu path's files.
    void runCloudEviction(std::vector<duvi::CloudHydratedFileItem> items,
                          std::unordered_map<std::string, std::int64_t> localBytes, bool fromPanel);
    /// Marks the evicted files in the current tree by path, refreshes and posts the banner.
    void finishCloudEviction(const CloudEvictionOutcome& outcome, bool fromPanel);
    std::uint64_t systemDataInspectionGeneration_ = 0;

    // Tree edits in progress and the reader starts waiting for them.
    int pendingTreeEdits_ = 0;
    std::vector<std::pair<BackgroundTaskSlot*, std::function<void()>>> deferredReaderStarts_;

    // The scan: every start raises the generation; only the newest one's
    // progress and ending are applied. Each run has its own thread.
    std::uint64_t scanGeneration_ = 0;
    std::uint64_t nextScanRunID_ = 0;
    std::stop_source scanStop_{std::nostopstate};
    std::vector<std::unique_ptr<ScanRun>> scanRuns_;
    // Every scan start of the process, counted; a rescan notes the count
    // before it reads the disk, so a scan numbered higher began after it.
    static std::atomic<std::uint64_t> scansBegun_;
    // The current tree's identity and the number of the scan that made it.
    std::pair<std::uint64_t, std::uint64_t> treeScanBegunAt_;
    /// What the model changed on disk while the scan of `generation` ran:
    /// that scan may have read those places before the change.
    struct EditsDuringScan {
        std::uint64_t generation = 0;
        /// What left its place (to the Trash, away, or relocated behind a
        /// link), in the order the tree took it.
        std::vector<std::pair<MovedAway, std::string>> movedAway;
        /// What was made, renamed, put back or otherwise changed in place.
        TextList changed;
    };
    EditsDuringScan editsDuringScan_;
    /// The edits of the scan that will install the next tree, begun for its
    /// generation; none while no such scan runs.
    EditsDuringScan* editsOfRunningScan();
    /// Notes `paths` as changed on disk when a scan runs (`editsDuringScan_`).
    void noteChangedDuringScan(const TextList& paths);
    /// The tree of the scan that ran while `edits` were made, before anyone
    /// sees it, takes what moved away again by path, as the tree current
    /// then did (`takeMovedItemsAway`); the changed places are scanned again
    /// for it once it is installed (`followRecoveredPaths`).
    static void takeMovedAwayAgain(duvi::FileTreeArena& tree, const EditsDuringScan& edits);
    /// Follows what a recovery changed on disk (the paths of `items` and of
    /// `journals`) in the current tree, and notes it for a scan that runs.
    void followRecovery(const TextList& items, const TextList& journals);
    /// Scans `paths` (what a recovery or another edit changed on disk) again
    /// on a worker for the current tree and puts the scans in it under the
    /// rule of `currentRescans`; a path the tree does not hold that now
    /// exists is taken with its folder, or alone when that folder is the
    /// tree's root.
    void followRecoveredPaths(TextList paths);

    // Volume passes: numbered in request order; a pass older than one already
    // applied is dropped. The stop source cancels the pending snapshot pass.
    std::unique_ptr<VolumeDiscoveryThread> volumeDiscovery_;
    std::uint64_t nextVolumePassNumber_ = 0;
    std::uint64_t lastAppliedVolumePass_ = 0;
    std::stop_source volumeSnapshotPassStop_{std::nostopstate};

    // The scheduled-rescan and storage-watch timers (absent until configured).
    QTimer* scheduleTimer_ = nullptr;
    QTimer* storageWatchTimer_ = nullptr;

    // Callbacks waiting for a Trash confirmation or a network-share warning.
    BatchCompletion pendingTrashCompletion_;
    BatchCompletion pendingRemoteTrashCompletion_;

    // The cleanup flows (Cleanup/).
    struct TrashJob;
    struct CleanupPreflight;
    struct ShareDeleteJob;
    void startTrashPreflight(std::shared_ptr<TrashJob> job, std::optional<TextList> userProtectedPaths);
    void continueAfterPreflight(std::shared_ptr<TrashJob> job, CleanupPreflight preflight);
    void executeTrash(std::shared_ptr<TrashJob> job);
    void runShareDelete(std::shared_ptr<ShareDeleteJob> job);
    std::optional<RemoteDeleteWarningRequest> makeRemoteDeleteWarningIfNeeded(
        const TextList& urls, const NodeIDList& nodeIDs, const std::string& sourceLabel,
        const std::optional<duvi::SafeFileOperations::NetworkVolumeInfo>& shareOfTargets) const;
    /// Which tree target ids were taken from, and its revision then.
    struct TreeStamp {
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
    };
    /// The id still names `path`: `stamp` is the current tree and the node is
    /// live, and the tree is unchanged since or the node's path is the same.
    bool idStillNames(duvi::NodeID id, const std::string& path, TreeStamp stamp) const;
    /// Sizes of the targets known to the tree: by id while it still names
    /// its path, else by path. The paths without a size are returned for
    /// measuring on a worker.
    TextList sizeFromTree(const std::vector<std::pair<duvi::NodeID, std::string>>& targets, TreeStamp stamp,
                          std::unordered_map<std::string, std::int64_t>& sizes) const;
    /// Removes the nodes of the succeeded paths from the current tree (by id
    /// while it still names its path, else by path) and prunes the basket;
    /// returns how many nodes it removed.
    std::size_t removeSucceededFromTree(const TextList& succeeded,
                                        const std::vector<std::pair<duvi::NodeID, std::string>>& targets, TreeStamp stamp);
    /// Steps 1 to 5 (the tree's views) and 6 to 7 (volumes, detectors) of
    /// the refresh after items left the tree.
    void refreshAfterRemoval(bool treeViews, bool volumesAndDetectors);
    /// `applyItemsMovedAway` behind the barrier, without the refresh and the
    /// banner: the tree (by id while the target's id still names its path in
    /// the tree `stamp`, else by path), the basket and the lists. Returns
    /// whether the tree changed.
    bool takeMovedItemsAway(const TextList& paths, const std::vector<std::pair<duvi::NodeID, std::string>>& targets,
                            TreeStamp stamp, MovedAway how);
    /// Behind the barrier, after an action refused items because their
    /// findings no longer hold: the current tree takes the items' fresh scans
    /// as `takeRescannedItems` takes them (a folder that filled up shows what it holds, so the detectors do not
    /// find it empty again); the basket notes why the staged targets among
    /// `targets` that the action acted on stayed, the refusal's or the
    /// failure's sentence for each one left in place (found by id while it still names its path in the
    /// tree `stamp`, else by path) and none for the others; and the findings
    /// of the refused items leave their lists (`dropRefusedFindings`).
    /// Returns whether the tree changed.
    bool noteBasketRefusals(const Refusals& refusals, const std::vector<std::pair<duvi::NodeID, std::string>>& targets,
                            TreeStamp stamp);
    /// A refused item is still on disk, but what its finding said no longer
    /// holds: its hygiene finding that rests on such a fact, and its member in
    /// the duplicate and similar-media groups (a group left with one member
    /// goes), leave the lists at its exact path, and the safe-reclaim figures
    /// follow. Nothing below the path goes. Call it behind the barrier: the
    /// tree's duplicate marks follow the groups.
    void dropRefusedFindings(const std::vector<duvi::SafeFileOperations::RefusedItem>& refused);
    /// The failure of an action's `result` for its banner, every item left
    /// in place (refused or failed) counted (`cleanup::failureWithRefusals`),
    /// pointing to the basket when it holds them all; the banner then names
    /// them instead once the basket no longer does (`basketPointer_`).
    OptionalText countedFailure(const duvi::SafeFileOperations::PartialBatchResult& result);
    /// The last failure text that points to the basket: the items it counts
    /// (nodes of the tree `treeIdentity`) and the text naming them instead.
    struct BasketPointer {
        std::uint64_t treeIdentity = 0;
        NodeIDSet items;
        std::string withBasket;
        std::string withoutBasket;
    };
    std::optional<BasketPointer> basketPointer_;
    /// Drops from the finder and advisor lists what lies at or below `paths`.
    void dropMovedItemsFromLists(const TextList& paths, MovedAway how);
    /// Drops the duplicate and similar-media members whose path `memberGone`
    /// names (a group left with one member goes, similar media are ranked
    /// again) and the hygiene findings `findingGone` names. True when a list
    /// the safe-reclaim figures add up changed.
    bool dropFindingsFromLists(const std::function<bool(const std::string&)>& memberGone,
                               const std::function<bool(const duvi::HygieneFinding&)>& findingGone);
    /// What a copy, move or new folder of the file manager changed, spelled
    /// as the tree of root `treeRoot` spells it (links in the folders
    /// resolved), with what lies inside that root only.
    struct FileManagerChange {
        /// The sources of moves that took the whole item away.
        TextList movedAway;
        /// What was made (and what a move left in part), scanned again.
        std::vector<RescannedPath> rescanned;
        bool empty() const { return movedAway.empty() && rescanned.empty(); }
    };
    /// Scans what a file-manager operation made (`made`) and left in part
    /// (`leftPartly`) and spells the sources it moved away (`movedAway`) for
    /// the tree of `basis`; a relocation scans the place its item went to and
    /// came back from the same way. Blocks: call it on a worker.
    static FileManagerChange scanFileManagerChange(const TextList& made, const TextList& movedAway,
                                                   const TextList& leftPartly, const RescanBasis& basis);
    /// The step after a copy, move or new folder of the file manager. Once no
    /// reader holds the tree, the sources that moved away leave it and every
    /// list, as after the Trash (`applyItemsMovedAway`), then the scans join
    /// it (`applyItemsRescanned`); the hard-link accounting of both counts a
    /// file moved within the tree once. When the tree changed, its views, the
    /// volumes and the detectors are refreshed. Returns at once; counts as a
    /// cleanup operation until it is done.
    void followFileManagerChange(FileManagerChange change);
    /// `applyItemsRescanned` behind the barrier, without the refresh and the
    /// banner: the scans the tree may take as they are (`currentRescans`) go
    /// into the tree and the finder lists follow. Returns whether the tree changed.
    bool takeRescannedItems(std::vector<RescannedPath> items);
    /// The rule for every reading of the disk that goes into the tree after
    /// it was made: of `items`, those the current tree may take as they are.
    /// A scan made for another tree is dropped when the whole scan that made
    /// the current tree began after it read (that tree read what the action
    /// left); begun before, that tree may show the part as it was before the
    /// action, and the scan is made again for it. One over whose part the
    /// tree changed since the scan began (`FileTreeArena::editedSince`) is
    /// made again too. What is made again goes on a worker and is taken,
    /// under the same rule, once it is back. Call it behind the
    /// barrier, at the start of the step that takes the scans, before that
    /// step changes the tree itself.
    std::vector<RescannedPath> currentRescans(std::vector<RescannedPath> items);
    /// Puts `items` (sorted out by `currentRescans`) into the tree: each path
    /// the tree holds takes its scan, a gone one leaves, a new one joins its
    /// folder on the tree's volume; the finder lists follow. Behind the
    /// barrier. Returns whether the tree changed.
    bool graftRescans(const std::vector<RescannedPath>& items);
    /// Scans `paths` again on a worker for the current tree and takes the
    /// scans (`takeRescannedItems`); counts as a cleanup operation until done.
    void rescanAgain(TextList paths);
    /// Runs `transfer` (a copy or a move of the engine) on the cleanup pool,
    /// scans what it changed for the current tree, hands the outcome to
    /// `onCompleted` and follows the change (`followFileManagerChange`).
    void runFileTransfer(std::function<duvi::SafeFileOperations::TransferBatchResult()> transfer, bool moves,
                         TransferCompletion onCompleted);
    /// Gives the duplicate and similar-media members at or below the grafted
    /// `paths` the ids of the nodes now at their paths; adds to `gone` the
    /// paths of members whose file is not the one the search read any more.
    void remapGraftedMembers(const TextList& paths, TextList& gone);
    /// Publishes `clusters` as the current tree's duplicate list: a new
    /// stamp, and the tree marks their members.
    void replaceDuplicateClusters(DuplicateClusterList clusters);
    /// The snapshot list's folder: the tree's root, none without a tree.
    std::optional<std::string> snapshotRootFilter() const;
    bool isNewestComparison(std::uint64_t request, const ArenaPointer& tree) const;
    /// The comparison the report and the growth colouring come from (or the
    /// one asked for last, while it runs): its baseline, and whether applying
    /// it turns the colouring to growth. Only a first comparison does; one
    /// made again for a new tree keeps the colouring chosen meanwhile.
    struct GrowthComparison {
        duvi::SnapshotMetadata baseline;
        bool colourByGrowth = true;
    };
    std::optional<GrowthComparison> growthComparison_;
    /// The colouring before the last switch to growth: where the colouring
    /// returns when the comparison behind it cannot be made again.
    duvi::ColorSchemeMode colorModeBeforeGrowth_ = duvi::ColorSchemeMode::fileKind;
    /// Runs `comparison` against the current tree on the comparison pool,
    /// stopping the one before. Once the baseline's rows are read it is
    /// looked for in the store: a comparison whose baseline is gone sets no
    /// report and no colours, and with `again` it ends the growth colouring.
    void startComparison(const GrowthComparison& comparison, bool again);
    /// After a new tree was installed: stops the comparison of the old one
    /// and makes `comparison` (the old tree's, if any) again for the new
    /// tree when it is of the same folder; else the growth colouring ends.
    void compareAgainForNewTree(std::optional<GrowthComparison> comparison, bool sameFolder);
    /// The comparison behind the growth colouring cannot be made for the
    /// tree shown: the colouring returns from growth to what it was before,
    /// with a banner that ends with `reason`.
    void endGrowthColouring(const std::string& reason);
    /// After `baselineID` was deleted: the newest comparison, when it is
    /// against that baseline and still running, sets no report and no colours.
    void stopComparisonAgainst(std::int64_t baselineID);
    std::uint64_t snapshotListRequest_ = 0;
    std::uint64_t snapshotCompareRequest_ = 0;
    int comparisonsInFlight_ = 0;
    /// One comparison at a time, in request order. Declared after the store,
    /// so it is waited for before the store goes.
    QThreadPool snapshotComparePool_;
    template <class Work, class Apply>
    void runCleanupWork(Work work, Apply apply);
    void finishCleanupOperation() { --cleanupOperationsInFlight_; }
    int cleanupOperationsInFlight_ = 0;
    /// Disk work of the cleanup flows. Declared last, so it is destroyed (and
    /// waited for) before anything its workers use.
    QThreadPool cleanupPool_;
    /// Stops a running sweep execution or developer-tool command when the model goes. Declared after
    /// the cleanup pool, so the stop comes before the pool waits for its workers.
    struct StopOnDestruction {
        std::stop_source source;
        ~StopOnDestruction() { source.request_stop(); }
    } quickSweepExecutionStop_;
    /// Stops the running snapshot comparison when a newer one starts, when
    /// its tree is replaced and when the model goes (before its pool waits).
    StopOnDestruction snapshotCompareStop_;
};

#undef ORV_PUBLISHED
#undef ORV_PUBLISHED_SHARED_SET

} // namespace orvanta
