// Move to Trash and permanent delete.

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FreedesktopTrash.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::SafeFileOperations {

ValidatedBatch validateBatch(const std::vector<std::string>& paths, BatchAction action, const ProtectedPathsStore& store) {
    const char* verb = action == BatchAction::moveToTrash ? "move to the Trash" : "delete";
    for (const auto& path : paths) {
        validateWritablePath(path, std::nullopt, store);
        MountBoundary::refuseMountsAtOrBelow(path, verb);
    }
    ValidatedBatch batch;
    for (const auto& path : paths) {
        const std::string standardized = StandardPath::standardize(path);
        ValidatedTarget target;
        target.path = path;
        target.name = StandardPath::lastComponent(standardized);
        target.parentPath = PathResolution::resolvingSymlinks(StandardPath::parentPath(standardized));
        target.parent = FolderDescriptor::openWithoutLinks(target.parentPath);
        if (!target.parent) target.openError = errno;
        batch.push_back(std::move(target));
    }
    return batch;
}

PartialBatchResult moveValidatedToTrash(const ValidatedBatch& batch) {
    PartialBatchResult result;
    for (const auto& target : batch) {
        std::string error;
        if (!target.parent) {
            error = std::strerror(target.openError);
        } else if (FreedesktopTrash::trashItemAt(target.parent.get(), target.parentPath, target.name, error)) {
            result.succeededURLs.push_back(target.path);
            continue;
        }
        if (!result.failedError) result.failedError = error;
    }
    return result;
}

PartialBatchResult permanentlyDeleteValidated(const ValidatedBatch& batch) {
    PartialBatchResult result;
    for (const auto& target : batch) {
        const int error = target.parent ? FileTransfer::removeEntryAt(target.parent.get(), target.name) : target.openError;
        if (error == 0) {
            result.succeededURLs.push_back(target.path);
        } else if (!result.failedError) {
            // A mount met on the way (one made after the check) is never entered.
            const std::string reason = error == EXDEV ? "it holds a mount point, which is never entered" : std::strerror(error);
            result.failedError = target.name + ": " + reason;
        }
    }
    return result;
}

PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    return moveValidatedToTrash(validateBatch(paths, BatchAction::moveToTrash, store));
}

std::vector<std::string> moveToTrash(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    PartialBatchResult result = moveToTrashWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
    return std::move(result.succeededURLs);
}

PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store) {
    return permanentlyDeleteValidated(validateBatch(paths, BatchAction::permanentDelete, store));
}

void permanentlyDelete(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    const PartialBatchResult result = permanentlyDeleteWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
}

} // namespace duvi::SafeFileOperations
