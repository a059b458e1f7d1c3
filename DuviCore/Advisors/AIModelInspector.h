#pragma once
// The local AI model inventory: the weights of seven model runtimes under the
// home folder, the Ollama model store with its removal command and its guard,
// and the offload of models (or the whole Ollama store) to another drive
// behind symbolic links.
//
// The inspections only read and never fail: whatever cannot be read simply
// contributes nothing. Actions fail with SafeFileError, whose description is
// the sentence shown to the user. The store's default location and the
// detection of running Ollama processes are in SafeOps/OllamaStoreGuard.h.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Advisors/AIModelEntry.h"
#include "Advisors/AIModelOffloadPartialFailure.h"
#include "Advisors/OllamaStoreStatus.h"
#include "SafeOps/OllamaStoreGuard.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/SafeFileOperationsRelocation.h"

namespace duvi::AIModelInspector {

/// The folders searched for each runtime, in order.
struct Roots {
    std::vector<std::string> huggingFaceHubDirs;
    std::vector<std::string> ollamaModelsDirs;
    std::vector<std::string> lmStudioModelsDirs;
    std::vector<std::string> mlxCacheDirs;
    std::vector<std::string> comfyUIDirs;
    std::vector<std::string> whisperDirs;
    std::vector<std::string> janOrGPT4AllDirs;

    /// The default folders for the current user and environment ($HOME,
    /// $XDG_DATA_HOME, $XDG_CACHE_HOME, $HF_HOME, $HF_HUB_CACHE,
    /// $OLLAMA_MODELS), read afresh on every call. A store kept in the cache
    /// folder is looked for there and, when that is elsewhere, in ~/.cache.
    static Roots standard();

    /// Every folder of every runtime, in the order above.
    std::vector<std::string> allFolders() const;

    bool operator==(const Roots&) const = default;
};

/// Every model found under `roots`, largest first (equal sizes by name in the
/// file manager's order), each model once. `knownRelocations` supply the size
/// of an offloaded model whose drive is away, and make a link they name count
/// as a model whatever its extension. When `cancel` is requested the walk ends
/// early and the list is empty; the caller drops it.
std::vector<AIModelEntry> inspectModels(const Roots& roots, const std::vector<RelocatedItemRecord>& knownRelocations,
                                        std::stop_token cancel = {});

/// The bytes the models take on this computer: an offloaded model counts
/// nothing, and a blob that several Ollama tags of one store name counts once.
std::int64_t localBytes(const std::vector<AIModelEntry>& models);

/// The status of the Ollama store at `storeURL` (none: defaultOllamaStoreURL()).
/// The process and bundle lists go to the blocking detection; none means the
/// live system. When `cancel` is requested the measurement ends early and the
/// result is incomplete; the caller drops it.
OllamaStoreStatus inspectOllamaStore(const std::optional<std::string>& storeURL = std::nullopt,
                                     const std::vector<RelocatedItemRecord>& knownRelocations = {},
                                     const std::optional<std::vector<std::string>>& runningProcessNames = std::nullopt,
                                     const std::optional<std::vector<std::string>>& runningBundleIDs = std::nullopt,
                                     std::stop_token cancel = {});

/// 1 to 250 characters of ASCII letters, digits and "._:/-", not starting with "-".
bool isValidOllamaSpecifier(std::string_view specifier);

/// The first executable of: `customPath`, /opt/homebrew/bin/ollama,
/// /usr/local/bin/ollama, /usr/bin/ollama, the macOS application's copy.
std::optional<std::string> resolveOllamaBinary(const std::optional<std::string>& customPath);

/// Runs `ollama rm <specifier>` (bounded, 1 MiB of output kept per stream)
/// and returns the message to show. Throws SafeFileError with the failure
/// text; a stop requested through `cancel` ends the command. A store
/// (none: defaultOllamaStoreURL()) that is a protected system path or in
/// conflict with a Sacred Folder, or whose link leads to one, is refused
/// before the command runs, with the Trash's errors.
std::string removeOllamaModel(const std::string& specifier, const std::optional<std::string>& executablePath,
                              double timeoutSeconds, std::stop_token cancel = {},
                              const std::optional<std::string>& storeURL = std::nullopt,
                              const ProtectedPathsStore& protectedStore = ProtectedPathsStore::shared());

/// Refuses (SafeFileError) while Ollama runs or, with `checkOpenFiles`,
/// another process holds files in the store (none: defaultOllamaStoreURL()).
void preflightOllamaStoreMutation(const std::optional<std::string>& storeURL,
                                  const std::optional<std::vector<std::string>>& runningProcessNames,
                                  const std::optional<std::vector<std::string>>& runningBundleIDs, bool checkOpenFiles);

/// Receives what the move of one model did as soon as it is complete.
using OffloadedModelHandler = std::function<void(const SafeFileOperations::RelocationResult&)>;

/// Moves each model into <destination>/KestruneAIModels/<runtime folder>/,
/// leaving a verified symbolic link at its path; returns one record per moved
/// model in list order (a model listed twice moves once), and hands each
/// result to `onModelMoved` the moment its move completes. With `ledger`, each
/// move journals its ledger entry before it copies and writes it once done
/// (relocateWithSymlink). Every model is checked before any moves; those
/// refusals, and a failure of the first move, are plain SafeFileError (or the
/// file system's error). A failure after some models moved (the handler's own
/// included) throws AIModelOffloadPartialFailure, which carries their records.
std::vector<RelocatedItemRecord> offloadModelsToExternalSSD(
    const std::vector<AIModelEntry>& entries, const std::string& destinationRootURL, bool checkOpenFiles,
    const OffloadedModelHandler& onModelMoved = {},
    const std::optional<SafeFileOperations::RelocationLedgerNote>& ledger = std::nullopt);

/// Moves the whole Ollama store into <destination>/KestruneAIModels/Ollama/,
/// leaving a verified symbolic link at its path; refused while Ollama is
/// active. With `ledger`, the move journals its ledger entry before it copies
/// and writes it once done (relocateWithSymlink).
SafeFileOperations::RelocationResult offloadOllamaStoreToExternalSSD(
    const std::string& storeURL, const std::string& destinationRootURL,
    const std::optional<std::vector<std::string>>& runningProcessNames,
    const std::optional<std::vector<std::string>>& runningBundleIDs, bool checkOpenFiles,
    const std::optional<SafeFileOperations::RelocationLedgerNote>& ledger = std::nullopt);

} // namespace duvi::AIModelInspector
