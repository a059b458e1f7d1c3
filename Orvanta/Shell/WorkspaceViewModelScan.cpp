// The scan pipeline: starting a scan on its own thread, its progress, the
// installation of the finished tree with the post-scan chain, cancellation,
// rescans, and the barrier that every edit of the tree passes first.
#include <QFutureWatcher>
#include <QMetaObject>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "Platform/ProcessMemory.h"
#include "Platform/StandardPath.h"
#include "Shell/WorkspaceViewModel.h"
#include "FinderPanels/MediaSimilarityStore.h"

namespace orvanta {

using namespace duvi;

namespace {

/// The path made absolute against the current directory, otherwise as given.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

/// Network when the file system says so, or when the listed volume holding the path is a network share.
bool classifyNetworkTarget(const std::string& path, const VolumeList& volumes, const VolumeDiscovery& discovery) {
    if (discovery.isNetworkMount(path)) return true;
    const auto volume = VolumeInfo::matchingVolume(StandardPath::standardize(path), volumes);
    return volume && volume->isNetworkVolume;
}

} // namespace

std::atomic<std::uint64_t> WorkspaceViewModel::scansBegun_{0};

// MARK: Options

BulkDuviScanner::Options WorkspaceViewModel::scanOptions(bool isNetwork, unsigned processorCount) {
    BulkDuviScanner::Options options;
    const std::int64_t cap = isNetwork ? 4 : 8;
    options.maxConcurrency = std::min<std::int64_t>(cap, std::max<std::int64_t>(2, processorCount));
    options.stayOnSingleVolume = true;
    options.followRootFirmlinks = !isNetwork;
    options.networkMode = isNetwork;
    options.preferPosixFallback = false;
    // The window stays responsive while the scan takes every processor.
    options.priorityDrop = 5;
    return options;
}

bool WorkspaceViewModel::isNetworkScanTarget(const std::string& path) const {
    return classifyNetworkTarget(path, volumes_, services_.volumes);
}

BulkDuviScanner::Options WorkspaceViewModel::makeScanOptions(const std::string& path, std::optional<bool> isNetwork) const {
    const bool network = isNetwork ? *isNetwork : isNetworkScanTarget(path);
    return scanOptions(network, services_.processorCount());
}

// MARK: Starting and ending a scan

void WorkspaceViewModel::openFolderPanel() {
    if (!services_.chooseFolder) return;
    const OptionalText chosen = services_.chooseFolder(FolderChooserRequest{folderChooserPrompt, folderChooserMessage});
    if (chosen) startScan(*chosen);
}

void WorkspaceViewModel::startScan(const std::string& path, const OptionalText& restoreZoomPath,
                                   const OptionalText& restoreSelectionPath, const OptionalText& saveSnapshotNoteOnCompletion) {
    const std::string rootPath = absolutePath(path);
    scanStop_.request_stop();
    // The readers of the old tree stop without being waited for; the other
    // four keep running.
    duplicateTask_.cancel();
    leakDetectTask_.cancel();
    filterComputeTask_.cancel();
    kindStatsTask_.cancel();
    kindContainersTask_.cancel();

    setIsScanning(true);
    setScanErrorMessage(std::nullopt);
    setDismissedTCCBanner(false);
    ScanProgress initial;
    initial.currentPath = rootPath;
    setScanProgress(initial);

    // A newer start makes every older scan's progress and ending stale.
    const std::uint64_t generation = ++scanGeneration_;
    scanStop_ = std::stop_source();
    auto run = std::make_unique<ScanRun>();
    run->id = ++nextScanRunID_;
    run->generation = generation;
    run->begunAt = ++scansBegun_;
    run->stop = scanStop_;
    run->restoreZoomPath = restoreZoomPath;
    run->restoreSelectionPath = restoreSelectionPath;
    run->snapshotNote = saveSnapshotNoteOnCompletion;

    // Whether the target is on a network volume is asked on the scan thread:
    // the question reaches the mount, which may not answer for minutes.
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    run->thread = std::thread([context, self, runID = run->id, generation, token = scanStop_.get_token(), rootPath,
                               volumes = volumes_, discovery = services_.volumes, scan = services_.scan,
                               processors = services_.processorCount()]() {
        ScanEnding ending;
        try {
            const bool network = classifyNetworkTarget(rootPath, volumes, discovery);
            const std::string fileSystemType = network ? discovery.fileSystemTypeName(rootPath) : std::string();
            QMetaObject::invokeMethod(
                context,
                [self, generation, network, fileSystemType] {
                    if (self) self->applyScanTargetClassification(generation, network, fileSystemType);
                },
                Qt::QueuedConnection);

            const auto onProgress = [context, self, generation, token](const ScanProgress& progress) {
                QMetaObject::invokeMethod(
                    context,
                    [self, generation, token, progress] {
                        if (!self || generation != self->scanGeneration_ || token.stop_requested()) return;
                        self->setScanProgress(progress);
                    },
                    Qt::QueuedConnection);
            };
            ending.tree = scan(rootPath, scanOptions(network, processors), onProgress, token);
            if (!ending.tree) ending.errorMessage = DuviScanError::invalidPath(rootPath).what();
        } catch (const DuviScanError& error) {
            if (error.kind() == DuviScanError::Kind::cancelled) {
                ending.cancelled = true;
            } else {
                ending.errorMessage = error.what();
            }
        } catch (const std::exception& error) {
            ending.errorMessage = error.what();
        }
        // What the scan's threads let go of (their buffers, the listings read
        // ahead on a cold disk, a cancelled scan's tree) goes back to the
        // system before the views build their pictures of a new tree.
        returnFreedMemoryToSystem();
        QMetaObject::invokeMethod(
            context,
            [self, runID, ending]() mutable {
                if (self) self->finishScanRun(runID, ending);
            },
            Qt::QueuedConnection);
    });
    scanRuns_.push_back(std::move(run));
}

void WorkspaceViewModel::applyScanTargetClassification(std::uint64_t generation, bool isNetwork,
                                                       const std::string& fileSystemType) {
    if (generation != scanGeneration_) return;
    setActiveScanIsNetworkVolume(isNetwork);
    setActiveNetworkFileSystemType(fileSystemType);
    // The duplicate finder must be enabled again for every network scan.
    if (isNetwork) setAllowNetworkDuplicateScan(false);
}

void WorkspaceViewModel::finishScanRun(std::uint64_t runID, ScanEnding& ending) {
    const auto found = std::find_if(scanRuns_.begin(), scanRuns_.end(), [&](const auto& run) { return run->id == runID; });
    if (found == scanRuns_.end()) return;
    std::unique_ptr<ScanRun> run = std::move(*found);
    scanRuns_.erase(found);
    // Posting this ending was the thread's last act.
    if (run->thread.joinable()) run->thread.join();

    // A superseded scan changes nothing: the newer one owns isScanning and the progress.
    if (run->generation != scanGeneration_) {
        releaseOffGuiThread(std::move(ending.tree));
        return;
    }
    if (ending.tree) {
        if (run->stop.stop_requested()) {
            releaseOffGuiThread(std::move(ending.tree));
            return;
        }
        // The scan may have read a place before the user or a recovery
        // changed it meanwhile: its tree follows every such edit, so none is
        // undone in the tree. A scan begun later read what the edits left.
        EditsDuringScan edits = std::exchange(editsDuringScan_, {});
        const bool followEdits = edits.generation == run->generation;
        treeScanBegunAt_ = {ending.tree->identity(), run->begunAt};
        if (followEdits) takeMovedAwayAgain(*ending.tree, edits);
        installScannedTree(std::move(ending.tree), run->restoreZoomPath, run->restoreSelectionPath, run->snapshotNote);
        if (followEdits) followRecoveredPaths(std::move(edits.changed));
        return;
    }
    if (!ending.cancelled && ending.errorMessage) setScanErrorMessage(ending.errorMessage);
    setIsScanning(false);
}

WorkspaceViewModel::EditsDuringScan* WorkspaceViewModel::editsOfRunningScan() {
    // Only a scan that can still install its tree needs the edits.
    const bool running = std::any_of(scanRuns_.begin(), scanRuns_.end(), [this](const auto& run) {
        return run->generation == scanGeneration_ && !run->stop.stop_requested();
    });
    if (!running) return nullptr;
    if (editsDuringScan_.generation != scanGeneration_) editsDuringScan_ = {scanGeneration_, {}, {}};
    return &editsDuringScan_;
}

void WorkspaceViewModel::noteChangedDuringScan(const TextList& paths) {
    if (EditsDuringScan* edits = editsOfRunningScan()) {
        edits->changed.insert(edits->changed.end(), paths.begin(), paths.end());
    }
}

void WorkspaceViewModel::installScannedTree(ArenaPointer tree, const OptionalText& restoreZoomPath,
                                            const OptionalText& restoreSelectionPath, const OptionalText& note) {
    // Everything that names nodes of the old tree is emptied or reset before
    // the new tree is published, so no observer ever pairs the new tree with
    // the old tree's node or kind ids while they are recomputed.
    setFilteredNodeIDs({});
    setGroupedSections({});
    setSearchIsActive(false);
    setMatchedNodeIDSet({});
    setKindStats({});
    setHighlightedKindContainerIDs({});
    setZoomedRootNodeID(FileTreeArena::rootID);
    setSelectedNodeID(std::nullopt);
    hoverState_->setHoveredNodeID(std::nullopt);
    hoverState_->setHoveredVirtual(std::nullopt);
    setZoomHistoryBack({});
    setZoomHistoryForward({});
    CleanupBasket basket = cleanupBasket_;
    basket.clear();
    setCleanupBasket(std::move(basket));
    setActiveDiffReport(std::nullopt);
    setDuplicateClusters({});
    setDuplicateSearchedPath({});
    ++duplicateClustersStamp_;
    if (similarityStore_ != nullptr) {
        // An open comparison names files of the old tree: it closes, and says why.
        const bool comparing = similarityStore_->selectedClusterForComparison().has_value();
        similarityStore_->forgetClustersOfReplacedTree();
        if (comparing) postProblemBanner(similarMediaOfEarlierScanMessage);
    }
    setColdGiants({});
    setHygieneFindings({});
    setFindingsTreeIdentity(0);
    setFindingsSearchedPath({});

    // The growth comparison of the old tree is made again for the new one.
    const std::optional<GrowthComparison> comparison = growthComparison_;
    const bool sameFolder = arena_ && arena_->rootPath() == tree->rootPath();
    ArenaPointer previous = arena_;
    setArena(std::move(tree));
    releaseOffGuiThread(std::move(previous));
    setArenaRevision(arenaRevision_ + 1);
    // Its handler recomputes the containers and the filtered view on the new tree.
    setHighlightedKindID(std::nullopt);
    setIsScanning(false);

    // The tree is not shared with any reader yet; the look-ups need no lock.
    if (restoreZoomPath) {
        const auto id = arena_->nodeIDForPathWithoutLock(*restoreZoomPath);
        if (id && arena_->node(*id).isContainer(showPackageContents_)) setZoomedRootNodeID(*id);
    }
    if (restoreSelectionPath) {
        if (const auto id = arena_->nodeIDForPathWithoutLock(*restoreSelectionPath)) setSelectedNodeID(*id);
    }

    // The post-scan chain only starts work. The readers of the tree start a
    // turn later, after the views have synced with it, so that the chart's
    // picture, which the user waits for, has started before them and shares
    // the processors with as few of them as possible.
    refreshVolumes();
    postScanReadersTimer_.start();
    refreshSavedSnapshots();
    compareAgainForNewTree(comparison, sameFolder);
    if (note) saveCurrentSnapshot(*note);
    if (liveWriteMonitoringEnabled_) startLiveWriteMonitor(arena_->rootPath());
}

void WorkspaceViewModel::releaseOffGuiThread(ArenaPointer tree) {
    // Freeing a tree of millions of nodes takes long enough to be felt, so
    // the last reference held here is dropped on the pool.
    if (!tree) return;
    readerPool_.start([tree = std::move(tree)]() mutable { tree.reset(); });
}

OptionalText WorkspaceViewModel::runningScanSnapshotNote() const {
    if (!isScanning_) return std::nullopt;
    for (const auto& run : scanRuns_) {
        if (run->generation == scanGeneration_) return run->snapshotNote;
    }
    return std::nullopt;
}

void WorkspaceViewModel::cancelScan() {
    scanStop_.request_stop();
    setIsScanning(false);
}

void WorkspaceViewModel::refreshSelection() {
    if (!arena_) return;
    const std::string zoomPath = arena_->fullPath(zoomedRootNodeID_);
    OptionalText selectionPath;
    if (selectedNodeID_) selectionPath = arena_->fullPath(*selectedNodeID_);
    startScan(arena_->rootPath(), zoomPath, selectionPath);
}

void WorkspaceViewModel::refreshAll() {
    if (!arena_) return;
    startScan(arena_->rootPath());
}

// MARK: The barrier before edits of the tree

std::vector<BackgroundTaskSlot*> WorkspaceViewModel::readerSlots() {
    return {&duplicateTask_,     &leakDetectTask_, &filterComputeTask_, &kindStatsTask_,    &kindContainersTask_,
            &quickSweepTask_,    &cloudScanTask_,  &cloudDuplicateTask_, &systemDataTask_, &chartReaderTask_,
            &basketImpactTask_};
}

void WorkspaceViewModel::cancelAndAwaitBackgroundReaders(std::function<void()> edit) {
    ++pendingTreeEdits_;
    const std::vector<BackgroundTaskSlot*> readers = readerSlots();
    for (BackgroundTaskSlot* slot : readers) slot->cancel();
    std::vector<QFuture<void>> running;
    for (BackgroundTaskSlot* slot : readers) {
        if (slot->isRunning()) running.push_back(slot->future());
    }
    for (QFuture<void>& future : cancelExplorerViewReaders()) running.push_back(std::move(future));

    auto runEdit = [this](const std::function<void()>& body) {
        struct EndEdit {
            WorkspaceViewModel* model;
            ~EndEdit() { model->endTreeEdit(); }
        } end{this};
        if (body) body();
    };
    if (running.empty()) {
        runEdit(edit);
        return;
    }
    // The readers test their stop token inside their walks, so they end soon;
    // the GUI thread goes on meanwhile and runs the edit once the last has ended.
    auto remaining = std::make_shared<std::size_t>(running.size());
    auto body = std::make_shared<std::function<void()>>(std::move(edit));
    for (const QFuture<void>& future : running) {
        auto* watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [watcher, remaining, body, runEdit] {
            watcher->deleteLater();
            if (--*remaining > 0) return;
            runEdit(*body);
        });
        watcher->setFuture(future);
    }
}

void WorkspaceViewModel::startChartReader(std::function<void(std::stop_token)> body) {
    if (deferWhileTreeEdit(chartReaderTask_, [this, body] { startChartReader(body); })) return;
    chartReaderTask_.start(readerPool_, std::move(body));
}

bool WorkspaceViewModel::deferWhileTreeEdit(BackgroundTaskSlot& slot, std::function<void()> restart) {
    if (pendingTreeEdits_ == 0) return false;
    const auto existing = std::find_if(deferredReaderStarts_.begin(), deferredReaderStarts_.end(),
                                       [&](const auto& entry) { return entry.first == &slot; });
    if (existing != deferredReaderStarts_.end()) {
        existing->second = std::move(restart);
    } else {
        deferredReaderStarts_.emplace_back(&slot, std::move(restart));
    }
    return true;
}

void WorkspaceViewModel::endTreeEdit() {
    if (--pendingTreeEdits_ > 0) return;
    auto starts = std::move(deferredReaderStarts_);
    deferredReaderStarts_.clear();
    for (auto& [slot, restart] : starts) restart();
    startDeferredExplorerViewReaders();
}

} // namespace orvanta
