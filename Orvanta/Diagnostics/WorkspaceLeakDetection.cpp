// The post-scan diagnostics of the workspace model: one cancellable run on
// the reader pool computes every analysis that follows a scan or a cleanup,
// and the GUI thread applies them together; beside it, the developer-tool
// advisor's own run.
//
// A run keeps the tree it started with alive and reads it only inside the
// engines' own locked walks and one locked walk of its own (the downloaded
// cloud tally), so writers may run between its steps. What it found in the
// tree carries node ids of that tree, so it is published only while `arena`
// is still that tree; the tree-free results are published in any case.
#include <QMetaObject>

#include <unordered_set>

#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

/// What one run starts from and what it found.
struct WorkspaceViewModel::LeakDetection {
    // Input, captured on the GUI thread when the run starts. The run lets
    // the tree go on the pool, so a replaced tree is never freed on the GUI thread.
    ArenaPointer tree;
    /// The identity of the tree the tree results belong to (0: no tree).
    std::uint64_t treeIdentity = 0;
    NodeID zoomRoot = FileTreeArena::rootID;
    std::vector<RelocatedItemRecord> knownRelocations;
    bool skipOpenFiles = false;
    std::chrono::system_clock::time_point now;
    DiagnosticsEngines engines;

    // Results.
    UnlinkedOpenFileList openFiles;
    ColdGiantList coldGiants;
    HygieneFindingList hygieneFindings;
    /// The full path of the zoom root: the folder both lists searched.
    std::string searchedPath;
    std::int64_t hydratedBytes = 0;
    std::int64_t hydratedCount = 0;
    AIModelList aiModels;
    OllamaStoreStatus ollamaStore;
    InstalledGameList games;
};

namespace {

/// The relocations the ledger can still restore, in ledger order: the AI
/// model inspections count a model behind one of them as offloaded.
std::vector<RelocatedItemRecord> restorableRelocations(const LedgerEntryList& entries) {
    std::vector<RelocatedItemRecord> records;
    for (const OperationLedgerEntry& entry : entries) {
        if (entry.canRestoreRelocation()) records.push_back(*entry.relocation);
    }
    return records;
}

struct HydratedTally {
    std::int64_t bytes = 0;
    std::int64_t count = 0;
};

/// The files of the user's cloud folders (the roots the cloud-storage scan
/// walks: iCloud Drive, the CloudStorage providers, ~/Dropbox, ~/Google Drive,
/// ~/OneDrive) that the tree holds with their content on this disk (dataless
/// ones are only placeholders): the whole tree when its root lies inside one
/// of the folders, else the folders' subtrees. Removed nodes and their
/// subtrees do not count. A stop ends the walk early with a partial tally,
/// which the run then drops.
HydratedTally tallyHydratedCloudFiles(const FileTreeArena& tree, const std::string& home, const std::stop_token& stop) {
    std::vector<std::string> folders;
    for (const CloudStorageInspector::RootEntry& root : CloudStorageInspector::standardRoots(home)) {
        folders.push_back(root.url);
    }
    return tree.withReadLock([&] {
        std::vector<NodeID> stack;
        const std::string& root = tree.rootPath();
        const bool rootInsideCloud = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return root == folder || (root.size() > folder.size() && root.compare(0, folder.size(), folder) == 0 &&
                                      root[folder.size()] == '/');
        });
        if (rootInsideCloud) {
            stack.push_back(FileTreeArena::rootID);
        } else {
            for (const std::string& folder : folders) {
                if (const auto id = tree.nodeIDForPath(folder)) stack.push_back(*id);
            }
        }
        HydratedTally tally;
        std::uint32_t visited = 0;
        while (!stack.empty()) {
            if ((++visited & 4095) == 0 && stop.stop_requested()) break;
            const NodeID id = stack.back();
            stack.pop_back();
            if (!tree.contains(id)) continue;
            const FileNode& node = tree.node(id);
            if (node.isRemoved) continue;
            if (!node.isDirectory()) {
                if (!node.flags.contains(NodeFlags::isDataless)) {
                    tally.bytes += node.reclaimableSize;
                    ++tally.count;
                }
                continue;
            }
            for (NodeID child = node.firstChildID; child != noNode; child = tree.node(child).nextSiblingID) {
                stack.push_back(child);
            }
        }
        return tally;
    });
}

} // namespace

bool WorkspaceViewModel::detectLeaks(LeakDetection& run, const std::stop_token& stop) {
    const DiagnosticsEngines& engines = run.engines;
    if (!run.skipOpenFiles) run.openFiles = engines.scanUnlinkedOpenFiles(maxUnlinkedOpenFiles);
    if (stop.stop_requested()) return false;
    if (run.tree) {
        run.searchedPath = searchedFolderPath(*run.tree, run.zoomRoot);
        // Each analysis takes the tree's lock itself, for its walk only.
        run.coldGiants =
            engines.findColdGiants(*run.tree, run.zoomRoot, coldGiantMinBytes, coldGiantMinAgeDays, maxColdGiants, stop);
        if (stop.stop_requested()) return false;
        run.hygieneFindings = engines.scanHygieneOpportunities(*run.tree, run.zoomRoot, hygieneMinBytes, run.now, stop);
        if (stop.stop_requested()) return false;
        const HydratedTally tally =
            tallyHydratedCloudFiles(*run.tree, StandardPath::standardize(PlatformPaths::homeDirectory()), stop);
        run.hydratedBytes = tally.bytes;
        run.hydratedCount = tally.count;
    }
    if (stop.stop_requested()) return false;
    run.aiModels = engines.inspectModels(AIModelInspector::Roots::standard(), run.knownRelocations, stop);
    if (stop.stop_requested()) return false;
    run.ollamaStore = engines.inspectOllamaStore(std::nullopt, run.knownRelocations, std::nullopt, std::nullopt, stop);
    if (stop.stop_requested()) return false;
    run.games = engines.inspectGames(GameLibraryInspector::Roots::standard(), stop);
    return !stop.stop_requested();
}

void WorkspaceViewModel::setFindingsTreeIdentity(std::uint64_t value) {
    publish(findingsTreeIdentity_, value, &WorkspaceViewModel::findingsTreeIdentityChanged);
}

void WorkspaceViewModel::setFindingsSearchedPath(std::string value) {
    publish(findingsSearchedPath_, std::move(value), &WorkspaceViewModel::findingsSearchedPathChanged);
}

// MARK: Leak detection

void WorkspaceViewModel::runLeakDetectors() {
    // The run reads the tree: one asked for during an edit starts after it.
    if (deferWhileTreeEdit(leakDetectTask_, [this] { runLeakDetectors(); })) return;

    auto run = std::make_shared<LeakDetection>();
    run->tree = arena_;
    run->treeIdentity = arena_ ? arena_->identity() : 0;
    run->zoomRoot = zoomedRootNodeID_;
    run->knownRelocations = restorableRelocations(ledgerEntries_);
    // Another machine's processes cannot be seen, and this machine's deleted
    // files say nothing about a share's space.
    run->skipOpenFiles = activeScanIsNetworkVolume_ || (activeVolume_ && activeVolume_->isNetworkVolume);
    run->now = services_.clock();
    run->engines = services_.diagnostics;

    // Starting the slot cancels the previous run without waiting for it.
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    leakDetectTask_.start(readerPool_, [context, self, run](std::stop_token stop) {
        const bool finished = detectLeaks(*run, stop);
        run->tree.reset();
        if (!finished) return;
        QMetaObject::invokeMethod(
            context,
            [self, run] {
                if (self) self->applyLeakDetection(*run);
            },
            Qt::QueuedConnection);
    });
    refreshDevToolAdvisor();
}

void WorkspaceViewModel::applyLeakDetection(LeakDetection& run) {
    setUnlinkedOpenFiles(std::move(run.openFiles));
    // Results of a replaced tree would name its nodes; the newer run that
    // the replacement started brings the current tree's.
    const std::uint64_t currentIdentity = arena_ ? arena_->identity() : 0;
    if (run.treeIdentity == currentIdentity) {
        setFindingsTreeIdentity(currentIdentity);
        setFindingsSearchedPath(std::move(run.searchedPath));
        setColdGiants(std::move(run.coldGiants));
        setHygieneFindings(std::move(run.hygieneFindings));
        // A cloud-storage scan's own totals stay.
        if (!cloudScanReport_) {
            setHydratedCloudBytes(run.hydratedBytes);
            setHydratedCloudCount(run.hydratedCount);
        }
    }
    TextSet listed;
    for (const AIModelEntry& model : run.aiModels) listed.insert(model.id());
    setAiModels(std::move(run.aiModels));
    setOllamaStoreStatus(std::move(run.ollamaStore));
    TextSet stillSelected;
    for (const std::string& id : selectedAIModelIDs_) {
        if (listed.contains(id)) stillSelected.insert(id);
    }
    setSelectedAIModelIDs(std::move(stillSelected));
    setInstalledGames(std::move(run.games));
    updateReconciliation();
}

// MARK: Developer-tool advisor

void WorkspaceViewModel::refreshDevToolAdvisor() {
    setIsScanningDevTools(true);
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    devAdvisorTask_.start(readerPool_, [context, self, inspect = services_.diagnostics.inspectDevToolOpportunities](
                                           std::stop_token stop) {
        DevToolList found = inspect(devToolTimeoutSeconds, PlatformPaths::homeDirectory(), true, std::nullopt, stop);
        // A superseded run publishes nothing: the newer one owns the list and
        // the flag, also when this one ended just before it was cancelled.
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            context,
            [self, stop, found = std::move(found)]() mutable {
                if (!self || stop.stop_requested()) return;
                self->setDevToolOpportunities(std::move(found));
                self->setIsScanningDevTools(false);
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta
