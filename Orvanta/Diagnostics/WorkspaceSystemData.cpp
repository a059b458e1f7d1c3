// The "Why Dova Is Full" operations of the workspace model: the System Data
// inspection, reclaiming a finding marked safe to rebuild, and thinning local
// snapshots.
//
// The inspection is a reader of the tree: a new start cancels the previous
// run, and the generation counter decides which run publishes, so a late,
// superseded report never replaces a newer one. Staging a finding only stages
// in the cleanup basket, so nothing reaches the Trash before the basket's own
// review; its listing and thinning run on the cleanup pool and change the
// model on its own thread only.
#include <sys/statvfs.h>

#include "Cleanup/CleanupFlowInternal.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/CountText.h"
#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsSnapshots.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

/// The bytes users may still allocate on the file system of `path`.
std::optional<std::int64_t> availableBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

} // namespace

// MARK: Inspection

void WorkspaceViewModel::runSystemDataInspection() {
    // The new generation makes any run still under way a superseded one,
    // also while the start waits for an edit of the tree.
    const std::uint64_t generation = ++systemDataInspectionGeneration_;
    setIsInspectingSystemData(true);
    if (deferWhileTreeEdit(systemDataTask_, [this] { runSystemDataInspection(); })) return;

    SystemDataInspector::InspectOptions options;
    options.volume = activeVolume_;
    options.homeDirectory = PlatformPaths::homeDirectory();
    if (!unlinkedOpenFiles_.empty()) options.unlinkedOpenFiles = unlinkedOpenFiles_;
    options.timeBudgetSeconds = systemDataTimeBudgetSeconds;
    options.includeSystemPaths = true;

    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    systemDataTask_.start(readerPool_, [context, self, generation, options = std::move(options), tree = arena_,
                                        store = services_.protectedPaths,
                                        inspect = services_.diagnostics.inspectSystemData](std::stop_token stop) mutable {
        options.arena = tree.get();
        options.protectedPaths = store.get();
        auto report = std::make_shared<SystemDataReport>(inspect(options, stop));
        // The run lets the tree go here, so a replaced tree is never freed on the GUI thread.
        options.arena = nullptr;
        tree.reset();
        const bool cancelled = stop.stop_requested();
        QMetaObject::invokeMethod(
            context,
            [self, generation, cancelled, report] {
                // A newer run owns both properties.
                if (!self || self->systemDataInspectionGeneration_ != generation) return;
                if (!cancelled) self->setSystemDataReport(std::move(*report));
                self->setIsInspectingSystemData(false);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::openSystemDataWhyFull() {
    setActiveSection(WorkspaceSection::leaks);
    setSelectedLeakTab(LeakTab::systemData);
    runSystemDataInspection();
}

// MARK: Staging a finding

void WorkspaceViewModel::stageSafeSystemDataFinding(const SystemDataFinding& finding) {
    if (finding.safetyLevel != SystemDataSafetyLevel::safeRebuildable ||
        finding.recommendedAction != SystemDataAction::stageSafeCache || !finding.path ||
        SystemDataInspector::isProhibitedFromOneClickDelete(*finding.path)) {
        postProblemBanner("This item is protected or requires manual review in Finder.");
        return;
    }
    const std::string path = StandardPath::standardize(*finding.path);
    const std::string name = DisplayName::visible(cleanup::lastPathComponent(path));
    if (ops::isProtectedPath(path, std::nullopt, protectedPathsStore())) {
        postProblemBanner("Blocked: " + name + " is protected.");
        return;
    }
    if (!SystemDataInspector::isCacheOrLogFolder(path)) {
        stageSystemDataItems({path}, name);
        return;
    }
    // The folder stays; its rebuildable entries are listed (and the running
    // processes asked about them) on a worker.
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [path, store = services_.protectedPaths] {
            return SystemDataInspector::rebuildableCacheEntries(path, SystemDataInspector::CacheEntryRules::standard(),
                                                                *store);
        },
        [this, name](TextList entries) {
            if (entries.empty()) {
                postBannerMessage("No safe non-Apple cache subfolders found inside " + name + ".");
            } else {
                stageSystemDataItems(entries, name);
            }
            finishCleanupOperation();
        });
}

void WorkspaceViewModel::stageSystemDataItems(const TextList& paths, const std::string& name) {
    // Nothing leaves from here: the items are staged in the basket, whose
    // sheet shows them, checks them again and asks before the Trash.
    NodeIDList staged;
    if (arena_) {
        for (const std::string& path : paths) {
            if (const std::optional<NodeID> id = arena_->nodeIDForPathWithoutLock(path)) staged.push_back(*id);
        }
    }
    const std::size_t outside = paths.size() - staged.size();
    if (staged.empty()) {
        postProblemBanner("Nothing was staged: " + name + " is outside the current scan. Scan it to review it in the "
                          "Cleanup Basket.");
        return;
    }
    stageManyInBasket(staged);
    openCleanupBasket();
    if (outside > 0) {
        postBannerMessage("Staged " + duvi::countText(static_cast<std::int64_t>(staged.size()), "safe item", "safe items") +
                          " from " + name + " in the Cleanup Basket; " +
                          duvi::countText(static_cast<std::int64_t>(outside), "other is", "others are") +
                          " outside the current scan.");
    }
}

// MARK: Snapshot thinning

void WorkspaceViewModel::thinAPFSSnapshots(std::int64_t purgeBytes, const OptionalText& mountPath) {
    const std::string mount = mountPath ? *mountPath : activeVolume_ ? activeVolume_->mountURL : std::string("/");
    struct Thinning {
        OptionalText message;
        OptionalText failure;
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
    };
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [mount, purgeBytes, tool = services_.snapshotToolPath, ledger = ledgerStore_.get(), clock = services_.clock] {
            Thinning outcome;
            const std::optional<std::int64_t> before = availableBytes(mount);
            try {
                outcome.message = ops::thinLocalAPFSSnapshots(mount, purgeBytes, {}, tool);
            } catch (const std::exception& error) {
                outcome.failure = error.what();
                return outcome;
            }
            // The ledger's total counts what the volume gained, not what was asked for.
            const std::optional<std::int64_t> after = availableBytes(mount);
            const std::int64_t gained = before && after ? std::max<std::int64_t>(0, *after - *before) : 0;
            const OperationLedgerEntry entry(LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                                             SafeOperationKind::hygieneSweep, "Thinned APFS local snapshots on " + mount, 1,
                                             gained, {mount}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            outcome.entries = cleanup::record(*ledger, entry, outcome.ledgerFailure);
            return outcome;
        },
        [this](Thinning outcome) {
            if (outcome.failure) {
                postProblemBanner(*outcome.failure);
                finishCleanupOperation();
                return;
            }
            if (outcome.entries) setLedgerEntries(*outcome.entries);
            refreshVolumes();
            if (systemDataReport_) runSystemDataInspection();
            postOutcomeBanner(*outcome.message, std::nullopt, outcome.ledgerFailure);
            finishCleanupOperation();
        });
}

} // namespace orvanta
