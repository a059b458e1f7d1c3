// The "Why Dova Is Full" operations of the workspace model: the System Data
// inspection, reclaiming a finding marked safe to rebuild, and thinning local
// snapshots.
//
// The inspection is a reader of the tree: a new start cancels the previous
// run, and the generation counter decides which run publishes, so a late,
// superseded report never replaces a newer one. Staging and thinning do their
// disk work on the cleanup pool and change the model on its own thread only.
#include <sys/statvfs.h>

#include <algorithm>
#include <dirent.h>

#include "Advisors/DevToolAdvisor.h"
#include "Cleanup/CleanupFlowInternal.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/CountText.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsSnapshots.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

/// One Trash move of a finding's folder or of a cache folder's subfolders.
struct WorkspaceViewModel::SystemDataStaging {
    /// The folder's name as the banner and the ledger show it.
    std::string name;
    /// The finding's own byte count, recorded when every entry reached the Trash.
    std::int64_t findingBytes = 0;
    /// What to move, in order: every entry that passed the name and protection tests.
    TextList entries;
};

namespace {

/// What the pre-flight let through and what the move did.
struct StagingOutcome {
    /// The pre-flight refused every entry.
    bool nothingAllowed = false;
    /// The move's validation refused the batch: its text.
    OptionalText thrown;
    ops::PartialBatchResult result;
    std::optional<LedgerEntryList> entries;
    OptionalText ledgerFailure;
};

/// A user cache or log folder: its subfolders are rebuildable, the folder is
/// not. On Linux the user's caches are the XDG cache folder.
bool isCacheOrLogFolder(const std::string& path) {
    const auto endsWith = [&path](std::string_view suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith("/Library/Caches") || endsWith("/Library/Logs") ||
           path == StandardPath::standardize(PlatformPaths::cachesDirectory());
}

/// The folder's entries that may go: not hidden, not Apple's own, not
/// protected and not banned from one-click removal; sorted by name so every
/// run sees one order. Nothing when the folder cannot be listed.
TextList eligibleCacheEntries(const std::string& folder, const ProtectedPathsStore& store) {
    TextList kept;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return kept;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.rfind("com.apple.", 0) == 0 || lower == "cloudkit" || lower == "familycircled") continue;
        const std::string path = folder + "/" + name;
        if (ops::isProtectedPath(path, std::nullopt, store) || SystemDataInspector::isProhibitedFromOneClickDelete(path)) {
            continue;
        }
        kept.push_back(path);
    }
    ::closedir(listing);
    std::sort(kept.begin(), kept.end());
    return kept;
}

/// The entries the pre-flight lets through: none at or below a hard block,
/// and none holding an open file.
TextList allowedAfterPreflight(const TextList& entries, const ops::PreflightCheckResult& check) {
    TextList hardBlocks = check.blockedProtectedPaths;
    hardBlocks.insert(hardBlocks.end(), check.blockedUserProtectedPaths.begin(), check.blockedUserProtectedPaths.end());
    TextList openPaths;
    for (const ops::OpenFileConflict& conflict : check.openFileConflicts) {
        openPaths.push_back(StandardPath::standardize(conflict.openPath));
    }
    const auto atOrBelow = [](const std::string& path, const std::string& folder) {
        return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                  path[folder.size()] == '/');
    };
    TextList allowed;
    for (const std::string& entry : entries) {
        const std::string path = StandardPath::standardize(entry);
        const bool blocked = std::any_of(hardBlocks.begin(), hardBlocks.end(),
                                         [&](const std::string& block) { return atOrBelow(path, block); });
        const bool inUse = std::any_of(openPaths.begin(), openPaths.end(),
                                       [&](const std::string& open) { return atOrBelow(open, path); });
        if (!blocked && !inUse) allowed.push_back(entry);
    }
    return allowed;
}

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
                                        inspect = services_.diagnostics.inspectSystemData](std::stop_token stop) mutable {
        options.arena = tree.get();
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
        postBannerMessage("This item is protected or requires manual review in Finder.");
        return;
    }
    const std::string path = StandardPath::standardize(*finding.path);
    auto staging = std::make_shared<SystemDataStaging>();
    staging->name = cleanup::lastPathComponent(path);
    staging->findingBytes = finding.bytes.value_or(0);
    if (ops::isProtectedPath(path, std::nullopt, protectedPathsStore())) {
        postBannerMessage("Blocked: " + staging->name + " is protected.");
        return;
    }

    if (isCacheOrLogFolder(path)) {
        ++cleanupOperationsInFlight_;
        runCleanupWork([path, store = services_.protectedPaths] { return eligibleCacheEntries(path, *store); },
                       [this, staging](TextList entries) {
                           if (entries.empty()) {
                               postBannerMessage("No safe non-Apple cache subfolders found inside " + staging->name + ".");
                               finishCleanupOperation();
                               return;
                           }
                           staging->entries = std::move(entries);
                           trashSystemDataEntries(staging);
                       });
        return;
    }
    // A folder the scan holds is the user's to decide on in the basket.
    if (arena_) {
        if (const std::optional<NodeID> id = arena_->nodeIDForPath(path)) {
            stageInBasket(*id);
            openCleanupBasket();
            return;
        }
    }
    staging->entries = {path};
    ++cleanupOperationsInFlight_;
    trashSystemDataEntries(std::move(staging));
}

void WorkspaceViewModel::trashSystemDataEntries(std::shared_ptr<SystemDataStaging> staging) {
    // No reader may hold the tree while its nodes go; an inspection in
    // flight would also describe what is about to move.
    cancelAndAwaitBackgroundReaders([this, staging] {
        runCleanupWork(
            [staging, store = services_.protectedPaths, ledger = ledgerStore_.get(), clock = services_.clock] {
                StagingOutcome outcome;
                const ops::PreflightCheckResult check = ops::preflightCheck(staging->entries, true, std::nullopt, *store);
                const TextList allowed = allowedAfterPreflight(staging->entries, check);
                if (allowed.empty()) {
                    outcome.nothingAllowed = true;
                    return outcome;
                }
                // Measured before the move: a partial move records what left.
                std::unordered_map<std::string, std::int64_t> sizes;
                for (const std::string& entry : allowed) sizes[entry] = DevToolAdvisor::measureDirectoryBytes(entry);
                try {
                    outcome.result = ops::moveToTrashWithPartialResult(allowed, *store);
                } catch (const std::exception& error) {
                    outcome.thrown = error.what();
                    return outcome;
                }
                const TextList& moved = outcome.result.succeededURLs;
                if (moved.empty()) return outcome;
                std::int64_t bytes = staging->findingBytes;
                if (moved.size() != staging->entries.size()) {
                    bytes = 0;
                    for (const std::string& entry : moved) {
                        if (const auto found = sizes.find(entry); found != sizes.end()) bytes += found->second;
                    }
                }
                const std::string count =
                    duvi::countText(static_cast<std::int64_t>(moved.size()), "safe cache item", "safe cache items");
                const OperationLedgerEntry entry(
                    LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                    SafeOperationKind::hygieneSweep, "Moved " + count + " from " + staging->name + " to Trash",
                    static_cast<std::int64_t>(moved.size()), bytes, moved, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
                outcome.entries = cleanup::record(*ledger, entry, outcome.ledgerFailure);
                return outcome;
            },
            [this, staging](StagingOutcome outcome) {
                if (outcome.nothingAllowed || outcome.thrown || outcome.result.succeededURLs.empty()) {
                    postBannerMessage(outcome.nothingAllowed
                                          ? "Skipped: items inside " + staging->name + " are currently open or protected."
                                          : outcome.thrown.value_or(outcome.result.failedError.value_or("")));
                    finishCleanupOperation();
                    return;
                }
                cancelAndAwaitBackgroundReaders([this, staging, outcome] {
                    const TextList& moved = outcome.result.succeededURLs;
                    if (removeSucceededFromTree(moved, {}, {}) > 0) refreshAfterRemoval(true, false);
                    if (outcome.entries) setLedgerEntries(*outcome.entries);
                    refreshVolumes();
                    runSystemDataInspection();
                    if (outcome.ledgerFailure) postBannerMessage(*outcome.ledgerFailure);
                    postBannerMessage(outcome.result.failedError.value_or(
                        "Moved " + duvi::countText(static_cast<std::int64_t>(moved.size()), "safe item", "safe items") +
                        " from " + staging->name + " to Trash."));
                    finishCleanupOperation();
                });
            });
    });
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
                postBannerMessage(*outcome.failure);
                finishCleanupOperation();
                return;
            }
            if (outcome.entries) setLedgerEntries(*outcome.entries);
            refreshVolumes();
            if (systemDataReport_) runSystemDataInspection();
            if (outcome.ledgerFailure) postBannerMessage(*outcome.ledgerFailure);
            postBannerMessage(*outcome.message);
            finishCleanupOperation();
        });
}

} // namespace orvanta
