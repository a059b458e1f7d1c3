#pragma once
// Where Ollama keeps its models, and whether Ollama is running or holds files
// in that store (the store may only be moved or restored while nothing does).
#include <optional>
#include <string>
#include <vector>

namespace duvi::AIModelInspector {

/// $OLLAMA_MODELS when set and not empty (standardised, relative to the
/// working directory), else ~/.ollama/models.
std::string defaultOllamaStoreURL();

/// One label per application or process that blocks work on the store; empty
/// when nothing was found. A process listing that cannot be read blocks too.
/// `processListTool` is the process lister to run when no names are given.
std::vector<std::string> detectBlockingOllamaProcesses(
    const std::string& storeURL, const std::optional<std::vector<std::string>>& runningProcessNames,
    const std::optional<std::vector<std::string>>& runningBundleIDs, bool checkOpenFiles,
    const std::string& processListTool = "/bin/ps");

} // namespace duvi::AIModelInspector
