// Moving models, or the whole Ollama store, to another drive behind verified
// symbolic links. The move itself (copy, verification, link swap, rollback)
// is the guarded relocation of the file operations.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "Advisors/AIModelInspector.h"
#include "Advisors/AIModelInspectorInternal.h"
#include "Platform/DisplayName.h"
#include "Platform/StandardPath.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsRelocation.h"
#include "SafeOps/TrashFolders.h"

namespace duvi::AIModelInspector {

namespace {

// Relocates AI models one at a time, or a complete Ollama store, into a per-runtime folder on
// another drive. Both entry points finish their checks before they create that folder, then leave
// the move to relocateWithSymlink. The multi-model path validates the complete list before the
// first move and gathers one record per move; if a later move fails, the gathered records are
// thrown along with the error. The store path has a single move, so its errors go straight to the
// caller.
constexpr std::string_view offloadFolderName = "KestruneAIModels";

SafeFileError failed(const std::string& message) { return SafeFileError::operationFailed(message); }

/// The destination must be an existing folder (links followed).
void requireDestinationFolder(const std::string& destination) {
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw failed("External destination drive does not exist or is not mounted: " + destination);
}

/// Creates <destination>/KestruneAIModels/<slug> with its parents.
std::string offloadFolder(const std::string& destination, std::string_view slug) {
    // For destination /Volumes/Disk and slug "x" this gives /Volumes/Disk/KestruneAIModels/x.
    const std::string folder = StandardPath::join(StandardPath::join(destination, offloadFolderName), slug);
    // An existing folder is no error here, so later models of the same runtime reuse it. A failure
    // throws std::filesystem::filesystem_error, not SafeFileError, which is why the batch loop
    // also catches std::exception.
    std::filesystem::create_directories(folder);
    return folder;
}

// Throws on the first reason to refuse an entry and changes nothing on disk. The caller runs it
// over the full list first, so one bad entry stops the batch while every model is still in place.
void validateEntry(const AIModelEntry& entry) {
    if (entry.runtime == AIModelRuntime::ollama)
        throw failed("Per-model symlink offload is blocked for Ollama ('" + DisplayName::visible(entry.modelName) +
                     "') because Ollama shares SHA-256 layer blobs across models. Offload the whole Ollama store "
                     "instead.");
    // This is the state carried in the entry; the lstat below asks the disk again, in case the
    // path has become a link since.
    if (entry.offloadState.isOffloaded())
        throw failed("'" + DisplayName::visible(entry.modelName) + "' is already offloaded via symbolic link.");
    const std::string source = StandardPath::standardize(entry.modelPath);
    if (SafeFileOperations::isProtectedSystemPath(source)) throw SafeFileError::protectedSystemPath(source);
    if (auto root = ProtectedPathsStore::shared().protectedPathConflict(source))
        throw SafeFileError::userProtectedPath(source, *root);
    refuseItemInTrash(source, "offload");
    struct stat st {};
    // lstat does not follow links, so a link whose target drive is unplugged still counts as
    // present and gets the symbolic link message, not "does not exist".
    if (::lstat(source.c_str(), &st) != 0) throw failed("Model path does not exist: " + DisplayName::visible(source));
    if (S_ISLNK(st.st_mode)) throw failed("'" + DisplayName::visible(entry.modelName) + "' is already a symbolic link.");
}

} // namespace

std::vector<RelocatedItemRecord> offloadModelsToExternalSSD(
    const std::vector<AIModelEntry>& entries, const std::string& destinationRootURL, bool checkOpenFiles,
    const OffloadedModelHandler& onModelMoved, const std::optional<SafeFileOperations::RelocationLedgerNote>& ledger) {
    // An empty list succeeds before the destination is looked at, so an unmounted drive is no
    // error then.
    if (entries.empty()) return {};
    const std::string destination = StandardPath::standardize(destinationRootURL);
    SafeFileOperations::validateDestinationDirectory(destination, std::nullopt);
    requireDestinationFolder(destination);
    for (const auto& entry : entries) validateEntry(entry);

    std::vector<RelocatedItemRecord> records;
    std::set<std::string> moved;
    for (const auto& entry : entries) {
        const std::string source = StandardPath::standardize(entry.modelPath);
        // Two entries with the same canonical path are moved once; the second is skipped without a
        // record. Validation cannot catch this, because it ran before the first move turned the
        // source into a link.
        if (!moved.insert(SafeFileOperations::canonicalSymlinkIdentityPath(source)).second) continue;
        try {
            const std::string folder = offloadFolder(destination, offloadDirectorySlug(entry.runtime));
            const auto result = SafeFileOperations::relocateWithSymlink(source, folder, checkOpenFiles, ledger);
            // The record is stored before the handler runs, so if the handler throws, this model's
            // record still travels with the error.
            records.push_back(result.record);
            if (onModelMoved) onModelMoved(result);
        } catch (const SafeFileError& error) {
            // With nothing moved yet the original error goes on unchanged. Otherwise it is
            // wrapped: if the second of three models fails, the first one's record is thrown with
            // it and the third is not tried.
            if (records.empty()) throw;
            throw AIModelOffloadPartialFailure(error, std::move(records));
        } catch (const std::exception& error) {
            // Models moved before this failure stay moved: their records go
            // with the error so that they are journalled and restorable.
            if (records.empty()) throw;
            throw AIModelOffloadPartialFailure(failed(error.what()), std::move(records));
        }
    }
    return records;
}

SafeFileOperations::RelocationResult offloadOllamaStoreToExternalSSD(
    const std::string& storeURL, const std::string& destinationRootURL,
    const std::optional<std::vector<std::string>>& runningProcessNames,
    const std::optional<std::vector<std::string>>& runningBundleIDs, bool checkOpenFiles,
    const std::optional<SafeFileOperations::RelocationLedgerNote>& ledger) {
    const std::string store = StandardPath::standardize(storeURL);
    const std::string destination = StandardPath::standardize(destinationRootURL);
    // Processes using the store are looked for before any path check, and any label found ends the
    // call.
    const auto labels = detectBlockingOllamaProcesses(store, runningProcessNames, runningBundleIDs, checkOpenFiles);
    if (!labels.empty()) throw failed(detail::blockedWhileActiveMessage(labels));
    SafeFileOperations::validateWritablePath(store, std::nullopt);
    refuseItemInTrash(store, "offload");
    SafeFileOperations::validateDestinationDirectory(destination, std::nullopt);
    requireDestinationFolder(destination);
    struct stat st {};
    if (::lstat(store.c_str(), &st) != 0) throw failed("Ollama store directory does not exist: " + store);
    // The link test must precede the directory test: lstat reports a link as not being a
    // directory, so the other order would give the wrong reason.
    if (S_ISLNK(st.st_mode)) throw failed("Ollama model store is already offloaded via symbolic link.");
    if (!S_ISDIR(st.st_mode)) throw failed("Ollama model store path is not a directory: " + store);
    // The folder is created last, so a store refused by the checks above leaves no empty folders
    // on the drive.
    const std::string folder = offloadFolder(destination, offloadDirectorySlug(AIModelRuntime::ollama));
    return SafeFileOperations::relocateWithSymlink(store, folder, checkOpenFiles, ledger);
}

} // namespace duvi::AIModelInspector
