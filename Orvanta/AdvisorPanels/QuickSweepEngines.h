#pragma once
// The engine calls of the quick AI and developer sweep, each behind a
// replaceable function with the engine's own signature, so tests hand the
// workspace model prepared reports and execution results. An empty member is
// the engine's call.
#include <functional>

#include "Advisors/QuickSweepEngine.h"

namespace orvanta {

struct QuickSweepEngines {
    /// `QuickSweepEngine::scan`; ends early with a report to drop once `cancel` stops.
    std::function<duvi::QuickSweepReport(
        const std::string& homeDirectory, const std::optional<std::vector<std::string>>& workspaceRoots,
        const duvi::ProtectedPathsStore& protectedStore, std::chrono::system_clock::time_point referenceDate,
        int maxDepth, double timeBudgetSeconds, std::int64_t minStoreBytes, std::int64_t minArtifactBytes,
        const std::optional<duvi::QuickSweepEngine::ExecutableOverrides>& executableOverrides, std::stop_token cancel)>
        scan;
    /// `QuickSweepEngine::execute`.
    std::function<duvi::QuickSweepExecutionResult(
        const std::vector<duvi::QuickSweepItem>& items, const duvi::ProtectedPathsStore& protectedStore,
        double cliTimeoutSeconds, bool checkOpenFiles,
        const std::optional<duvi::QuickSweepEngine::OpenFilesProbe>& openFilesProbe,
        const std::optional<duvi::QuickSweepEngine::TrashHandler>& trashHandler, std::stop_token cancel)>
        execute;

    /// A copy with every empty member set to the engine's call.
    QuickSweepEngines withEngineDefaults() const {
        QuickSweepEngines filled = *this;
        if (!filled.scan) filled.scan = duvi::QuickSweepEngine::scan;
        if (!filled.execute) filled.execute = duvi::QuickSweepEngine::execute;
        return filled;
    }
};

} // namespace orvanta
