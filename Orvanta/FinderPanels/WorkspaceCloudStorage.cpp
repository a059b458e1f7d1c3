// The cloud-storage operations of the workspace model: the metadata-only scan
// of the cloud-synced folders, the check for identical downloaded files that
// follows every applied scan, and the eviction of local copies from the
// panel's items or from nodes of the scan tree.
//
// The scan and the check are readers with their own slots: a new start
// cancels the previous run without waiting, and the generation counters keep
// a superseded run's result (and its cancellation) out. An eviction first
// waits for the readers to end, evicts on the cleanup pool and writes its
// ledger entry there, and then marks the evicted files in whatever tree is
// current when it ends, by path: ids taken at its start may belong to a tree
// that a new scan has replaced meanwhile.
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <unordered_set>

#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/ByteFormat.h"
#include "Platform/CountText.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SpaceFinders/CloudStorageInspector.h"

namespace orvanta {

using namespace duvi;
namespace inspector = duvi::CloudStorageInspector;

namespace {

/// Files smaller than this are never eviction candidates.
constexpr std::int64_t cloudScanMinFileSizeBytes = 65'536;

std::string providerName(CloudProviderKind kind) { return std::string(rawValue(kind)); }

/// The one text every eviction ends with.
std::string formatCloudEvictionBanner(std::int64_t evicted, std::int64_t bytes, std::int64_t skipped,
                                      const std::vector<CloudEvictionFailure>& failures) {
    const std::string e = duvi::countText(evicted, "cloud item", "cloud items");
    const std::string b = ByteFormat::string(bytes);
    if (!failures.empty()) {
        const CloudEvictionFailure& first = failures.front();
        const std::string name = cleanup::lastPathComponent(first.path);
        if (evicted <= 0) return name + " (" + providerName(first.provider) + "): " + first.guidance;
        const auto failed = static_cast<std::int64_t>(failures.size());
        return "Evicted " + e + " (" + b + "). " + duvi::countText(failed, "item", "items") +
               (failed == 1 ? " requires" : " require") + " Finder action (" + name + "): " + first.guidance;
    }
    if (skipped <= 0) {
        if (evicted <= 0) return "Cloud item is already cloud-only (0 local SSD bytes used).";
        return "Evicted local copy of " + e + ", freeing " + b + ".";
    }
    if (evicted <= 0) {
        return "Skipped " + duvi::countText(skipped, "cloud item", "cloud items") +
               " with pending or incomplete uploads to protect your data.";
    }
    return "Evicted " + e + " (" + b + "). Protected " +
           duvi::countText(skipped, "unsynced/uploading item", "unsynced/uploading items") + ".";
}

/// One node handed to the engine by the context-menu path.
struct NodeEvictionEntry {
    std::string path;
    std::int64_t localBytes = 0;
    CloudHydratedFileItem item;
};

/// The file nodes at or below `ids` that may hold a local copy, each once, in
/// the order of the given ids; when there are none, the given ids themselves.
/// Runs under the tree's lock.
std::vector<NodeEvictionEntry> collectNodeEntries(const FileTreeArena& tree, const std::vector<NodeID>& ids,
                                                  const std::string& homeDirectory) {
    std::vector<NodeID> collected;
    std::unordered_set<NodeID> seen;
    const auto take = [&](NodeID id) {
        if (seen.insert(id).second) collected.push_back(id);
    };
    const auto within = [&](NodeID id) { return id < tree.nodeCount(); };
    for (const NodeID id : ids) {
        if (!within(id) || tree.node(id).isRemoved) continue;
        const FileNode& node = tree.node(id);
        if (!node.isDirectory() || node.flags.containsAny({NodeFlags::isDataless, NodeFlags::isSymlink})) {
            take(id);
            continue;
        }
        std::vector<NodeID> stack{id};
        while (!stack.empty()) {
            const NodeID current = stack.back();
            stack.pop_back();
            const FileNode& n = tree.node(current);
            if (n.isRemoved || n.flags.containsAny({NodeFlags::isDataless, NodeFlags::isSymlink})) continue;
            if (!n.isDirectory()) {
                take(current);
                continue;
            }
            // Pushed in sibling order, so the last sibling is walked first.
            for (NodeID child = n.firstChildID; child != noNode; child = tree.node(child).nextSiblingID) {
                stack.push_back(child);
            }
        }
    }
    if (collected.empty()) {
        for (const NodeID id : ids) {
            if (within(id)) take(id);
        }
    }

    std::vector<NodeEvictionEntry> entries;
    entries.reserve(collected.size());
    for (const NodeID id : collected) {
        const FileNode& node = tree.node(id);
        NodeEvictionEntry entry;
        entry.path = StandardPath::standardize(tree.fullPath(id));
        entry.localBytes = node.reclaimableSize;
        const inspector::ProviderClassification provider = inspector::classifyProvider(entry.path, homeDirectory);
        const std::string name = cleanup::lastPathComponent(entry.path);
        entry.item = CloudHydratedFileItem(entry.path, provider.provider, node.reclaimableSize, std::nullopt, 0,
                                           CloudSyncSafetyState::syncedAndEvictable(), entry.path,
                                           provider.displayName, name, name,
                                           std::max(node.logicalSize, node.reclaimableSize), std::string());
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

/// The engine's answer and what the worker recorded of it.
struct WorkspaceViewModel::CloudEvictionOutcome {
    CloudEvictionBatchResult result;
    /// The bytes the banner and the ledger name.
    std::int64_t bytes = 0;
    /// The ledger read back after the entry was written; none when nothing was evicted.
    std::optional<LedgerEntryList> ledger;
    /// Why the ledger entry could not be written.
    std::optional<std::string> ledgerFailure;
};

// MARK: Scan

void WorkspaceViewModel::runCloudStorageScan() {
    cloudScanTask_.cancel();
    cloudDuplicateTask_.cancel();
    const std::uint64_t generation = ++cloudStorageScanGeneration_;
    setIsScanningCloudStorage(true);
    const double minUnopenedDays = cloudMinUnopenedDays();

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    cloudScanTask_.start(readerPool_, [context, self, generation, minUnopenedDays, scan = services_.cloudStorage.scan,
                                       store = services_.protectedPaths, now = services_.clock()](std::stop_token stop) {
        auto report = std::make_shared<CloudStorageScanReport>(
            scan(std::nullopt, minUnopenedDays, cloudScanMinFileSizeBytes, *store, now, stop));
        const bool cancelled = stop.stop_requested();
        // The candidates' paths are gathered here: with many thousands of
        // files that is work the GUI thread should not do.
        auto candidates = std::make_shared<std::unordered_set<std::string>>();
        // The duplicate check reads its own copy, made here rather than on
        // the GUI thread where the report is moved into the model.
        std::shared_ptr<const CloudStorageScanReport> forDuplicates;
        if (!cancelled) {
            candidates->reserve(report->candidates.size());
            for (const CloudHydratedFileItem& item : report->candidates) candidates->insert(item.fullPath);
            forDuplicates = std::make_shared<const CloudStorageScanReport>(*report);
        }
        QMetaObject::invokeMethod(
            context,
            [self, generation, cancelled, report, candidates, forDuplicates = std::move(forDuplicates)] {
                // A newer scan owns the state, its cancellation included.
                if (!self || self->cloudStorageScanGeneration_ != generation) return;
                if (cancelled) {
                    self->setIsScanningCloudStorage(false);
                    return;
                }
                TextSet kept;
                for (const std::string& path : self->selectedCloudItemPaths()) {
                    if (candidates->count(path) > 0) kept.insert(path);
                }
                const std::int64_t hydratedBytes = report->totalLocalHydratedBytes;
                const auto hydratedCount = static_cast<std::int64_t>(report->candidates.size());
                self->setCloudScanReport(std::move(*report));
                if (kept != self->selectedCloudItemPaths()) self->setSelectedCloudItemPaths(std::move(kept));
                self->setHydratedCloudBytes(hydratedBytes);
                self->setHydratedCloudCount(hydratedCount);
                self->setIsScanningCloudStorage(false);
                self->recomputeSafeReclaimSummary();
                self->runCloudDuplicateScan(forDuplicates);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::runCloudDuplicateScan(std::shared_ptr<const CloudStorageScanReport> report) {
    if (!report) {
        setCloudDuplicateClusters({});
        setIsScanningCloudDuplicates(false);
        return;
    }
    cloudDuplicateTask_.cancel();
    const std::uint64_t generation = ++cloudDuplicateScanGeneration_;
    setIsScanningCloudDuplicates(true);

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    cloudDuplicateTask_.start(readerPool_, [context, self, generation, report = std::move(report), find = services_.cloudStorage.findDuplicates,
                                            store = services_.protectedPaths](std::stop_token stop) {
        auto clusters = std::make_shared<CloudDuplicateList>(find(*report, inspector::duplicateMinFileSizeBytes, *store, stop));
        const bool cancelled = stop.stop_requested();
        QMetaObject::invokeMethod(
            context,
            [self, generation, cancelled, clusters] {
                if (!self || self->cloudDuplicateScanGeneration_ != generation) return;
                if (!cancelled) self->setCloudDuplicateClusters(std::move(*clusters));
                self->setIsScanningCloudDuplicates(false);
            },
            Qt::QueuedConnection);
    });
}

// MARK: Eviction

void WorkspaceViewModel::evictSelectedCloudItems(const std::vector<CloudHydratedFileItem>& items) {
    if (items.empty() || isEvictingCloudStorage()) return;
    setIsEvictingCloudStorage(true);
    runCloudEviction(items, {}, true);
}

void WorkspaceViewModel::evictCloudNodes(const NodeIDList& nodeIDs) {
    if (!arena_ || nodeIDs.empty()) return;
    // The ids belong to the tree current now; the walk reads it on a worker
    // under its lock, so a large folder never stalls this thread.
    runCleanupWork(
        [tree = arena_, nodeIDs, home = PlatformPaths::homeDirectory()] {
            return tree->withReadLock([&] { return collectNodeEntries(*tree, nodeIDs, home); });
        },
        [this](std::vector<NodeEvictionEntry> entries) {
            if (entries.empty()) return;
            std::vector<CloudHydratedFileItem> items;
            std::unordered_map<std::string, std::int64_t> localBytes;
            items.reserve(entries.size());
            for (NodeEvictionEntry& entry : entries) {
                localBytes.emplace(entry.path, entry.localBytes);
                items.push_back(std::move(entry.item));
            }
            runCloudEviction(std::move(items), std::move(localBytes), false);
        });
}

void WorkspaceViewModel::runCloudEviction(std::vector<CloudHydratedFileItem> items,
                                          std::unordered_map<std::string, std::int64_t> localBytes, bool fromPanel) {
    auto pending = std::make_shared<std::pair<std::vector<CloudHydratedFileItem>, std::unordered_map<std::string, std::int64_t>>>(
        std::move(items), std::move(localBytes));
    QPointer<WorkspaceViewModel> self(this);
    cancelAndAwaitBackgroundReaders([self, pending, fromPanel] {
        if (!self) return;
        WorkspaceViewModel& model = *self;
        OperationLedgerStore& ledger = model.ledgerStore();
        model.runCleanupWork(
            [engines = model.services_.cloudStorage, store = model.services_.protectedPaths, &ledger, pending,
             now = model.services_.clock()] {
                CloudEvictionOutcome outcome;
                outcome.result = engines.evictItems(pending->first, *store, engines.evictor);
                const CloudEvictionBatchResult& result = outcome.result;
                if (result.evictedURLs.empty()) return outcome;

                // Each evicted file counts once, with the size the tree knew of it.
                std::unordered_set<std::string> counted;
                for (const std::string& url : result.evictedURLs) {
                    std::string path = StandardPath::standardize(url);
                    const auto known = pending->second.find(path);
                    if (known != pending->second.end() && counted.insert(std::move(path)).second) {
                        outcome.bytes += known->second;
                    }
                }
                if (outcome.bytes == 0) outcome.bytes = result.bytesReclaimed;
                const std::int64_t count = static_cast<std::int64_t>(pending->second.empty() ? result.evictedURLs.size()
                                                                                              : counted.size());
                const OperationLedgerEntry entry(
                    LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(now),
                    SafeOperationKind::cloudEvict,
                    "Evicted local cached copy for " + duvi::countText(count, "cloud item", "cloud items"),
                    count, outcome.bytes, result.evictedURLs, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
                outcome.ledger = cleanup::record(ledger, entry, outcome.ledgerFailure);
                return outcome;
            },
            [self, fromPanel](CloudEvictionOutcome outcome) {
                if (!self) return;
                // The tree is marked behind the barrier, so no reader walks it meanwhile.
                auto shared = std::make_shared<CloudEvictionOutcome>(std::move(outcome));
                self->cancelAndAwaitBackgroundReaders([self, shared, fromPanel] {
                    if (self) self->finishCloudEviction(*shared, fromPanel);
                });
            });
    });
}

void WorkspaceViewModel::finishCloudEviction(const CloudEvictionOutcome& outcome, bool fromPanel) {
    const CloudEvictionBatchResult& result = outcome.result;
    setLastCloudEvictionFailures(result.failures);

    std::unordered_set<std::string> evicted;
    for (const std::string& url : result.evictedURLs) evicted.insert(StandardPath::standardize(url));
    if (fromPanel && !evicted.empty()) {
        TextSet selection = selectedCloudItemPaths();
        for (const std::string& url : result.evictedURLs) {
            selection.erase(StandardPath::standardize(url));
            selection.erase(url);
        }
        if (selection != selectedCloudItemPaths()) setSelectedCloudItemPaths(std::move(selection));
    }

    if (!evicted.empty()) {
        noteChangedDuringScan(result.evictedURLs);
        if (outcome.ledger) setLedgerEntries(*outcome.ledger);
        // The tree current now, by path: the one the eviction started with
        // may have been replaced by a scan meanwhile.
        if (arena_) {
            const std::uint64_t before = arena_->revision();
            for (const std::string& url : result.evictedURLs) {
                if (const std::optional<NodeID> id = arena_->nodeIDForPath(StandardPath::standardize(url))) {
                    arena_->markNodeCloudEvicted(*id);
                }
            }
            if (arena_->revision() != before) {
                setArenaRevision(arenaRevision() + 1);
                refreshKindStats();
                recomputeFilteredView();
            }
        }
        refreshVolumes();
        if (fromPanel || cloudScanReport()) runCloudStorageScan();
    }

    const std::int64_t count =
        static_cast<std::int64_t>(fromPanel ? result.evictedURLs.size() : evicted.size());
    std::string banner = formatCloudEvictionBanner(count, outcome.bytes == 0 ? result.bytesReclaimed : outcome.bytes,
                                                   static_cast<std::int64_t>(result.skippedUnsyncedPaths.size()),
                                                   result.failures);
    if (outcome.ledgerFailure) banner += " The operation log could not be written: " + *outcome.ledgerFailure;
    // Items left for the user to act on stay in the banner until dismissed.
    postBanner({banner, !result.failures.empty() || outcome.ledgerFailure.has_value()});
    if (!result.failures.empty()) setAlertBannerRevealURL(result.failures.front().path);
    if (fromPanel) setIsEvictingCloudStorage(false);
}

} // namespace orvanta
