// Reclaiming space without deleting user files: local snapshot thinning and
// eviction of cloud items whose upload is complete.
#include <sys/stat.h>

#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/ByteFormat.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsCloud.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsSnapshots.h"

namespace duvi::SafeFileOperations {

// Frees disk space in two independent ways that share no state. The snapshot half runs an external
// tool once under a time limit and turns its outcome into either a message or a SafeFileError. The
// eviction half checks the whole batch of paths first, then decides item by item from an upload
// state, given by the caller or inspected, and collects successes plus the first failure instead
// of stopping.
std::string thinLocalAPFSSnapshots(const std::string& mountPath, std::int64_t purgeBytes, std::stop_token cancel,
                                   const std::string& toolPath) {
    if (purgeBytes < 1) throw SafeFileError::operationFailed("Requested snapshot purge size must be greater than zero.");
    struct stat st {};
    if (::stat(mountPath.c_str(), &st) != 0) throw SafeFileError::operationFailed("Mount path does not exist: " + mountPath);
    BoundedSubprocessResult result;
    try {
        result = BoundedSubprocessRunner::runCancellable(
            toolPath, {"thinlocalsnapshots", mountPath, std::to_string(purgeBytes), "4"}, 15.0, 1048576, std::nullopt, cancel);
    } catch (const std::exception& error) {
        throw SafeFileError::operationFailed(std::string("Failed to launch tmutil: ") + error.what());
    }
    // Tested before the exit code, so a run cut off by the limit is never judged by its status.
    // The text repeats the 15.0 passed above; change both together.
    if (result.timedOut) throw SafeFileError::operationFailed("tmutil timed out after 15 seconds.");
    const std::string output = result.combinedOutput();
    // The fallback text names the bytes requested, not an amount measured as freed.
    if (result.exitCode == 0)
        return output.empty() ? "Requested APFS snapshot thinning for " + ByteFormat::string(purgeBytes) + "." : output;
    throw SafeFileError::operationFailed("Snapshot thinning failed: " +
                                         (output.empty() ? "tmutil exited with status " + std::to_string(result.exitCode) + "."
                                                         : output));
}

PartialBatchResult evictLocalCloudItems(const std::vector<std::string>& paths,
                                        const std::optional<std::map<std::string, CloudUploadSafetyState>>& overrideUploadStates,
                                        const std::function<void(const std::string&)>& evictor,
                                        const ProtectedPathsStore& store) {
    // A separate pass, so that a path refused by an exception ends the call before anything is
    // evicted.
    for (const auto& path : paths) validateWritablePath(path, std::nullopt, store);
    PartialBatchResult result;
    for (const auto& path : paths) {
        const std::string p = StandardPath::standardize(path);
        const std::string name = StandardPath::lastComponent(p);
        std::optional<CloudUploadSafetyState> state;
        bool fromOverride = false;
        if (overrideUploadStates) {
            // The standardized path is tried first, then the caller's own spelling; an item found
            // under neither is inspected below.
            auto found = overrideUploadStates->find(p);
            if (found == overrideUploadStates->end()) found = overrideUploadStates->find(path);
            if (found != overrideUploadStates->end()) {
                state = found->second;
                fromOverride = true;
            }
        }
        if (!state) state = CloudUploadSafetyState::inspect(p);
        // Only a confirmed upload proves that the cloud holds the data.
        bool safe = state->isSafeAndUnpinned() && state->isUploaded == std::optional<bool>(true);
        // A supplied state may miss a pin, so the item's metadata is consulted as well; this can
        // only withdraw permission.
        if (safe && fromOverride && CloudUploadSafetyState::hasPinnedMetadata(p)) safe = false;
        if (!safe) {
            // Only the first failure is kept: if A is skipped, B evicted and C throws, the result
            // lists B and the error names A.
            if (!result.failedError)
                result.failedError = "Skipped '" + name + "': item is pinned or has an incomplete/failed cloud upload.";
            continue;
        }
        try {
            if (evictor) {
                evictor(p);
            } else {
                CloudPlatform::current().evict(p);
            }
            // Records the caller's spelling, not the standardized one, so results can be matched
            // to the input.
            result.succeededURLs.push_back(path);
        } catch (const std::exception& error) {
            if (!result.failedError) result.failedError = name + ": " + error.what();
        }
    }
    return result;
}

} // namespace duvi::SafeFileOperations
