// Move to Trash and permanent delete.

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FreedesktopTrash.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::SafeFileOperations {

namespace {

void validateAll(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    for (const auto& path : paths) validateWritablePath(path, std::nullopt, store);
}

} // namespace

PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    PartialBatchResult result;
    if (paths.empty()) return result;
    validateAll(paths, store);
    for (const auto& path : paths) {
        std::string error;
        if (FreedesktopTrash::trashItem(StandardPath::standardize(path), error)) {
            result.succeededURLs.push_back(path);
        } else if (!result.failedError) {
            result.failedError = error;
        }
    }
    return result;
}

std::vector<std::string> moveToTrash(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    PartialBatchResult result = moveToTrashWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
    return std::move(result.succeededURLs);
}

PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store) {
    PartialBatchResult result;
    if (paths.empty()) return result;
    validateAll(paths, store);
    for (const auto& path : paths) {
        const int error = FileTransfer::removeEntry(StandardPath::standardize(path));
        if (error == 0) {
            result.succeededURLs.push_back(path);
        } else if (!result.failedError) {
            result.failedError = StandardPath::lastComponent(PathResolution::trimTrailingSlashes(path)) + ": " +
                                 std::strerror(error);
        }
    }
    return result;
}

void permanentlyDelete(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    const PartialBatchResult result = permanentlyDeleteWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
}

} // namespace duvi::SafeFileOperations
