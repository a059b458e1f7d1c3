#pragma once
// The engine calls of the post-scan diagnostics, of the developer-tool
// advisor and of the System Data inspection, each behind a replaceable
// function with the engine's own signature, so tests hand in fakes (an
// engine that waits at a latch, one that records its arguments). An empty
// member is the engine's call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Advisors/AIModelInspector.h"
#include "Advisors/DevToolAdvisor.h"
#include "Advisors/GameLibraryInspector.h"
#include "Audit/ColdGiantItem.h"
#include "Audit/HygieneFinding.h"
#include "Audit/UnlinkedOpenFile.h"
#include "Monitoring/SystemDataInspector.h"
#include "SafeOps/OperationLedgerEntry.h"
#include "ScanEngine/FileTreeArena.h"

namespace orvanta {

struct DiagnosticsEngines {
    using RelocationList = std::vector<duvi::RelocatedItemRecord>;
    using OptionalTexts = std::optional<std::vector<std::string>>;

    /// `LeakDetectors::scanUnlinkedOpenFiles(maxItems)`: system-wide, no tree.
    std::function<std::vector<duvi::UnlinkedOpenFile>(std::size_t maxItems)> scanUnlinkedOpenFiles;
    /// `LeakDetectors::findColdGiants`; takes the tree's lock for its walk.
    std::function<std::vector<duvi::ColdGiantItem>(const duvi::FileTreeArena& tree, duvi::NodeID under,
                                                   std::int64_t minSizeBytes, double minAgeDays, std::size_t limit,
                                                   std::stop_token cancel)>
        findColdGiants;
    /// `LeakDetectors::scanHygieneOpportunities`; takes the tree's lock for its walk only.
    std::function<std::vector<duvi::HygieneFinding>(const duvi::FileTreeArena& tree, duvi::NodeID under,
                                                    std::int64_t minSizeBytes,
                                                    std::chrono::system_clock::time_point referenceDate,
                                                    std::stop_token cancel)>
        scanHygieneOpportunities;
    /// `AIModelInspector::inspectModels`.
    std::function<std::vector<duvi::AIModelEntry>(const duvi::AIModelInspector::Roots& roots,
                                                  const RelocationList& knownRelocations, std::stop_token cancel)>
        inspectModels;
    /// `AIModelInspector::inspectOllamaStore`.
    std::function<duvi::OllamaStoreStatus(const std::optional<std::string>& storeURL,
                                          const RelocationList& knownRelocations,
                                          const OptionalTexts& runningProcessNames, const OptionalTexts& runningBundleIDs,
                                          std::stop_token cancel)>
        inspectOllamaStore;
    /// `GameLibraryInspector::inspectGames`.
    std::function<std::vector<duvi::InstalledGameEntry>(const duvi::GameLibraryInspector::Roots& roots,
                                                        std::stop_token cancel)>
        inspectGames;
    /// `DevToolAdvisor::inspectOpportunities`.
    std::function<std::vector<duvi::DevToolOpportunity>(
        double timeoutSeconds, const std::string& homeDirectory, bool includeDockerAdvisory,
        const std::optional<duvi::DevToolAdvisor::ExecutableOverrides>& executableOverrides, std::stop_token cancel)>
        inspectDevToolOpportunities;
    /// `SystemDataInspector::inspect`; reads only the given tree's root path and totals.
    std::function<duvi::SystemDataReport(const duvi::SystemDataInspector::InspectOptions& options, std::stop_token cancel)>
        inspectSystemData;

    /// A copy with every empty member set to the engine's call.
    DiagnosticsEngines withEngineDefaults() const;
};

} // namespace orvanta
