#include "SafeOps/OllamaStoreGuard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::AIModelInspector {

namespace {

void addOnce(std::vector<std::string>& labels, std::string label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
}

bool namesOllama(std::string_view text) {
    return UnicodeText::lowercased(StandardPath::lastComponent(std::string(text))) == "ollama";
}

} // namespace

std::string defaultOllamaStoreURL() {
    const char* value = std::getenv("OLLAMA_MODELS");
    if (value != nullptr && value[0] != '\0') return StandardPath::standardize(value);
    return StandardPath::standardize(StandardPath::join(PlatformPaths::homeDirectory(), ".ollama/models"));
}

std::vector<std::string> detectBlockingOllamaProcesses(const std::string& storeURL,
                                                       const std::optional<std::vector<std::string>>& runningProcessNames,
                                                       const std::optional<std::vector<std::string>>& runningBundleIDs,
                                                       bool checkOpenFiles, const std::string& processListTool) {
    std::vector<std::string> labels;
    // Applications. Linux has no registry of desktop applications with bundle
    // identifiers; running Ollama programs are found by the process listing.
    if (runningBundleIDs) {
        for (const auto& entry : *runningBundleIDs) {
            const std::string id = UnicodeText::lowercased(UnicodeText::trimmed(entry));
            if (id == "com.electron.ollama" || id == "com.ollama.ollama" || id == "ollama")
                addOnce(labels, "Ollama.app (" + entry + ")");
        }
    }

    if (runningProcessNames) {
        for (const auto& entry : *runningProcessNames) {
            const std::string name = UnicodeText::trimmed(entry);
            if (!name.empty() && namesOllama(name)) addOnce(labels, "ollama (" + name + ")");
        }
    } else {
        std::string failure;
        try {
            const auto result = BoundedSubprocessRunner::run(processListTool, {"-axo", "comm="}, 3.0, 524288);
            if (result.timedOut) {
                failure = "timed out";
            } else if (result.exitCode != 0) {
                failure = "exit status " + std::to_string(result.exitCode);
            } else {
                std::size_t start = 0;
                const std::string& out = result.stdout;
                while (start < out.size()) {
                    std::size_t end = out.find('\n', start);
                    if (end == std::string::npos) end = out.size();
                    const std::string line = UnicodeText::trimmed(std::string_view(out).substr(start, end - start));
                    if (!line.empty() && namesOllama(line)) {
                        addOnce(labels, "ollama");
                        break;
                    }
                    start = end + 1;
                }
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Without a process list nothing proves that Ollama is stopped.
        if (!failure.empty()) addOnce(labels, "process list unavailable (" + failure + ")");
    }

    if (checkOpenFiles) {
        const std::string store = StandardPath::standardize(storeURL);
        std::vector<std::string> candidates;
        const std::string parent = StandardPath::parentPath(store);
        if (UnicodeText::lowercased(StandardPath::lastComponent(parent)).find("ollama") != std::string::npos &&
            !SafeFileOperations::isProtectedSystemPath(parent)) {
            candidates.push_back(parent);
        }
        candidates.push_back(store);
        const std::string resolved = StandardPath::standardize(PathResolution::resolvingSymlinks(store));
        if (resolved != store) candidates.push_back(resolved);
        std::set<std::string> examined;
        for (const auto& candidate : candidates) {
            if (!examined.insert(candidate).second) continue;
            struct stat st {};
            if (::lstat(candidate.c_str(), &st) != 0) continue;
            for (const auto& conflict : SafeFileOperations::findOpenFiles(candidate, true, 8))
                addOnce(labels, conflict.processName + " (PID " + std::to_string(conflict.pid) + ")");
        }
    }
    return labels;
}

} // namespace duvi::AIModelInspector
