/*
 * Completes a set of replaceable engine calls. Members already set are kept and each empty one
 * receives the real engine function, so a caller can replace a single call and leave the rest to
 * the engines.
 */
#include "Diagnostics/DiagnosticsEngines.h"

#include "Audit/LeakDetectors.h"

namespace orvanta {

using namespace duvi;

// Fills a copy, so the original keeps its empty members and can be completed again.
DiagnosticsEngines DiagnosticsEngines::withEngineDefaults() const {
    DiagnosticsEngines filled = *this;
    if (!filled.scanUnlinkedOpenFiles) filled.scanUnlinkedOpenFiles = &LeakDetectors::scanUnlinkedOpenFiles;
    if (!filled.findColdGiants) filled.findColdGiants = &LeakDetectors::findColdGiants;
    if (!filled.scanHygieneOpportunities) {
        // Passes the five arguments on unchanged; the stop token arrives by value and is moved
        // along, still tied to the caller's stop request.
        filled.scanHygieneOpportunities = [](const FileTreeArena& tree, NodeID under, std::int64_t minSizeBytes,
                                             std::chrono::system_clock::time_point referenceDate, std::stop_token cancel) {
            return LeakDetectors::scanHygieneOpportunities(tree, under, minSizeBytes, referenceDate, std::move(cancel));
        };
    }
    if (!filled.inspectModels) filled.inspectModels = &AIModelInspector::inspectModels;
    if (!filled.inspectOllamaStore) filled.inspectOllamaStore = &AIModelInspector::inspectOllamaStore;
    if (!filled.inspectGames) filled.inspectGames = &GameLibraryInspector::inspectGames;
    if (!filled.inspectDevToolOpportunities) filled.inspectDevToolOpportunities = &DevToolAdvisor::inspectOpportunities;
    if (!filled.inspectSystemData) filled.inspectSystemData = &SystemDataInspector::inspect;
    return filled;
}

} // namespace orvanta
