// The quick AI and developer sweep of the workspace model: a scan of the
// developer stores and project folders that needs no scan tree, and the
// execution that cleans the chosen items.
//
// The scan runs on the reader pool in its slot and hands its report back
// through a queued call; a generation counter, raised by every scan and every
// execution, keeps a superseded report out. The execution waits for every
// background reader, runs the engine on the cleanup pool (with the ledger
// write), and changes the tree behind the barrier again, since readers may
// have started while the engine worked.
#include <QMetaObject>

#include <algorithm>
#include <iterator>

#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/ByteFormat.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"

namespace orvanta {

using namespace duvi;

namespace {

bool isEligible(const QuickSweepItem& item) { return item.isSelectable(); }

/// The banner after an execution: the first failure, with the successes when there are any.
std::string executionBanner(const QuickSweepExecutionResult& result) {
    const std::string bytes = ByteFormat::string(result.bytesReclaimed);
    const std::string count = cleanup::itemCount(result.succeededIDs.size());
    if (result.failures.empty()) {
        return "Quick AI & Dev Sweep reclaimed " + bytes + " across " + count + ".";
    }
    const auto& [title, reason] = result.failures.front();
    const std::string failure = title + ": " + reason;
    if (result.succeededIDs.empty()) return failure;
    return "Quick Sweep reclaimed " + bytes + " (" + count + "); " + failure;
}

} // namespace

TextSet WorkspaceViewModel::defaultQuickSweepSelection(const QuickSweepReport& report) {
    TextSet selection;
    for (const QuickSweepItem& item : report.items) {
        if (item.defaultSelected && isEligible(item)) selection.insert(item.id);
    }
    return selection;
}

void WorkspaceViewModel::openQuickSweep() {
    setShowQuickSweepSheet(true);
    if (!isRunningQuickSweep_) runQuickSweepScan();
}

// MARK: Scan

void WorkspaceViewModel::runQuickSweepScan() {
    const std::uint64_t generation = ++quickSweepScanGeneration_;
    setIsRunningQuickSweep(true);

    struct Found {
        QuickSweepReport report;
        TextSet selection;
    };
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    // Starting the slot cancels the previous scan without waiting for it.
    quickSweepTask_.start(readerPool_, [context, self, generation, scan = services_.quickSweep.scan,
                                        store = services_.protectedPaths, now = services_.clock()](std::stop_token stop) {
        auto found = std::make_shared<Found>();
        found->report = scan(PlatformPaths::homeDirectory(), std::nullopt, *store, now, quickSweepMaxDepth,
                             quickSweepTimeBudgetSeconds, quickSweepMinStoreBytes, quickSweepMinArtifactBytes,
                             std::nullopt, stop);
        const bool cancelled = stop.stop_requested();
        if (!cancelled) found->selection = defaultQuickSweepSelection(found->report);
        QMetaObject::invokeMethod(
            context,
            [self, generation, cancelled, found] {
                // A newer scan or an execution owns the state now.
                if (!self || self->quickSweepScanGeneration_ != generation) return;
                if (!cancelled) {
                    self->setQuickSweepReport(std::move(found->report));
                    self->setSelectedQuickSweepIDs(std::move(found->selection));
                }
                self->setIsRunningQuickSweep(false);
            },
            Qt::QueuedConnection);
    });
}

// MARK: Execution

void WorkspaceViewModel::executeSelectedQuickSweep() {
    if (!quickSweepReport_) return;
    std::vector<QuickSweepItem> chosen;
    for (const QuickSweepItem& item : quickSweepReport_->items) {
        if (selectedQuickSweepIDs_.contains(item.id) && isEligible(item)) chosen.push_back(item);
    }
    executeQuickSweepItems(chosen);
}

void WorkspaceViewModel::executeQuickSweepItems(const std::vector<QuickSweepItem>& items) {
    std::vector<QuickSweepItem> eligible;
    std::copy_if(items.begin(), items.end(), std::back_inserter(eligible), isEligible);
    if (eligible.empty() || isRunningQuickSweep_) return;

    // A scan still in flight would bring a report from before the sweep.
    quickSweepTask_.cancel();
    ++quickSweepScanGeneration_;
    setIsRunningQuickSweep(true);
    ArenaPointer tree = arena_;

    struct Swept {
        QuickSweepExecutionResult result;
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
    };
    cancelAndAwaitBackgroundReaders([this, eligible = std::move(eligible), tree = std::move(tree)] {
        runCleanupWork(
            [eligible, execute = services_.quickSweep.execute, store = services_.protectedPaths,
             ledger = ledgerStore_.get(), clock = services_.clock, stop = quickSweepExecutionStop_.source.get_token()] {
                Swept swept;
                swept.result = execute(eligible, *store, quickSweepCommandTimeoutSeconds, true, std::nullopt,
                                       std::nullopt, stop);
                const TextList& succeeded = swept.result.succeededIDs;
                if (succeeded.empty()) return swept;
                TextList paths;
                for (const QuickSweepItem& item : eligible) {
                    if (std::find(succeeded.begin(), succeeded.end(), item.id) != succeeded.end()) {
                        paths.push_back(item.path);
                    }
                }
                const auto count = static_cast<std::int64_t>(succeeded.size());
                const OperationLedgerEntry entry(
                    LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                    SafeOperationKind::hygieneSweep, "Quick AI & Dev Sweep cleaned " + cleanup::itemCount(succeeded.size()),
                    count, swept.result.bytesReclaimed, std::move(paths), std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
                swept.entries = cleanup::record(*ledger, entry, swept.ledgerFailure);
                return swept;
            },
            [this, tree](Swept swept) {
                // Readers may have started while the engine worked: the tree
                // changes only once they have ended again.
                cancelAndAwaitBackgroundReaders([this, tree, swept = std::move(swept)] {
                    finishQuickSweepExecution(tree, swept.result, swept.entries, swept.ledgerFailure);
                });
            });
    });
}

void WorkspaceViewModel::finishQuickSweepExecution(const ArenaPointer& tree, const QuickSweepExecutionResult& result,
                                                   const std::optional<LedgerEntryList>& entries,
                                                   const OptionalText& ledgerFailure) {
    // The trashed folders leave the tree the sweep started with, while it is
    // still the one shown (a newer tree was scanned after the sweep began),
    // and every list at once.
    if (tree && tree == arena_ && !result.trashedURLs.empty()) {
        takeMovedItemsAway(result.trashedURLs, {}, {}, MovedAway::removed);
        refreshAfterRemoval(true, false);
    } else {
        dropMovedItemsFromLists(result.trashedURLs, MovedAway::removed);
    }
    if (entries) {
        setLedgerEntries(*entries);
        refreshAfterRemoval(false, true);
    }
    // The first failure is part of the execution's own line.
    postBanner({cleanup::withProblems(executionBanner(result), std::nullopt, ledgerFailure),
                !result.failures.empty() || ledgerFailure.has_value()});
    setIsRunningQuickSweep(false);
    runQuickSweepScan();
}

} // namespace orvanta
