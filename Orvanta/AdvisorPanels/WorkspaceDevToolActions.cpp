// Running one developer-tool cache cleanup from the hygiene panel: the
// stores are checked on this thread before anything runs, the command and
// the two measurements around it run on the cleanup pool, and the ledger
// records what the measurements show was freed.
#include <algorithm>

#include "Advisors/DevToolAdvisor.h"
#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileError.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace orvanta {

using namespace duvi;

namespace {

/// One action per kind and set of stores: a second run of the same prune
/// would measure and record the same freed bytes again.
std::string actionKey(const DevToolOpportunity& opportunity, const TextList& stores) {
    std::string key(rawValue(opportunity.kind));
    for (const std::string& store : stores) key += '\n' + store;
    return key;
}

} // namespace

void WorkspaceViewModel::runDevToolAction(const DevToolOpportunity& opportunity) {
    if (!opportunity.canExecuteInApp) {
        postProblemBanner("Advisory only: run '" + opportunity.commandPreview + "' in Terminal or Docker Desktop.");
        return;
    }
    TextList stores;
    for (const std::string& path : opportunity.storePaths) {
        if (path.starts_with('/')) stores.push_back(path);
    }
    for (const std::string& store : stores) {
        const std::string path = StandardPath::standardize(store);
        if (SafeFileOperations::isProtectedSystemPath(path)) {
            postProblemBanner(SafeFileError::protectedSystemPath(path).errorDescription());
            return;
        }
        // The model's list may lag behind the store's own, so both are asked.
        std::optional<std::string> root = services_.protectedPaths->protectedPathConflict(path, protectedUserPaths_);
        if (!root) root = services_.protectedPaths->protectedPathConflict(path);
        if (root) {
            postProblemBanner(SafeFileError::userProtectedPath(path, *root).errorDescription());
            return;
        }
    }
    const std::string key = actionKey(opportunity, stores);
    if (!runningDevToolActions_.insert(key).second) return;

    struct Outcome {
        OptionalText failure;
        std::string message;
        std::int64_t reclaimed = 0;
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
        /// The stores as the command left them, for the tree.
        std::vector<RescannedPath> rescanned;
    };
    runCleanupWork(
        [opportunity, stores, store = services_.protectedPaths, ledger = ledgerStore_.get(), clock = services_.clock,
         stop = quickSweepExecutionStop_.source.get_token(), basis = rescanBasis()] {
            Outcome outcome;
            const std::int64_t before = stores.empty() ? 0 : DevToolAdvisor::measureStorePathsBytes(stores);
            try {
                outcome.message =
                    DevToolAdvisor::executeSafeAction(opportunity, devToolActionTimeoutSeconds, *store, stop);
            } catch (const std::exception& error) {
                outcome.failure = error.what();
                return outcome;
            }
            TextList affected = stores;
            if (stores.empty()) {
                outcome.reclaimed = std::max<std::int64_t>(0, opportunity.estimatedBytes);
                affected.push_back(opportunity.commandPreview);
            } else {
                outcome.reclaimed = std::max<std::int64_t>(0, before - DevToolAdvisor::measureStorePathsBytes(stores));
            }
            const OperationLedgerEntry entry(
                LedgerUUID::random(), std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                SafeOperationKind::hygieneSweep,
                "Ran '" + opportunity.commandPreview + "' (" + opportunity.title + ")", opportunity.itemCount,
                outcome.reclaimed, std::move(affected), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            outcome.entries = cleanup::record(*ledger, entry, outcome.ledgerFailure);
            for (const std::string& path : stores) outcome.rescanned.push_back(rescanPath(path, basis));
            return outcome;
        },
        [this, key, id = opportunity.id(), title = opportunity.title](Outcome outcome) {
            runningDevToolActions_.erase(key);
            if (outcome.failure) {
                postProblemBanner(*outcome.failure);
                return;
            }
            if (outcome.entries) setLedgerEntries(std::move(*outcome.entries));
            // The cleaned tool leaves the list at once; the advisor's new run,
            // which the leak detection restarts, lists it again only when its
            // stores still hold enough.
            DevToolList tools = devToolOpportunities_;
            if (std::erase_if(tools, [&](const DevToolOpportunity& tool) { return tool.id() == id; }) > 0) {
                setDevToolOpportunities(std::move(tools));
            }
            // What the command deleted leaves the tree; what it kept stays.
            applyItemsRescanned(std::move(outcome.rescanned),
                                outcomeLine(title + " reclaimed " + ByteFormat::string(outcome.reclaimed) + ". " +
                                                outcome.message,
                                            std::nullopt, outcome.ledgerFailure));
        });
}

} // namespace orvanta
