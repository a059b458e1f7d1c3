// Move to Trash and permanent delete.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/FreedesktopTrash.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::SafeFileOperations {

namespace {

// The folder at `path`, opened without following a link, and its identity.
UniqueFD openParent(const std::string& path, struct stat& status) {
    UniqueFD folder = FolderDescriptor::openWithoutLinks(path);
    if (folder && ::fstat(folder.get(), &status) != 0) return UniqueFD();
    return folder;
}

// The target's parent, opened again, when it is still the folder that was
// checked; else nothing, with the reason in `error`.
UniqueFD reopenCheckedParent(const ValidatedTarget& target, std::string& error) {
    if (target.openError != 0) {
        error = std::strerror(target.openError);
        return UniqueFD();
    }
    struct stat status {};
    UniqueFD folder = openParent(target.parentPath, status);
    if (!folder) {
        error = std::strerror(errno);
        return UniqueFD();
    }
    if (status.st_dev != target.parentDevice || status.st_ino != target.parentInode) {
        error = "its folder was replaced after the check, so it was left alone";
        return UniqueFD();
    }
    return folder;
}

} // namespace

ValidatedBatch validateBatch(const std::vector<std::string>& paths, BatchAction action, const ProtectedPathsStore& store) {
    const char* verb = action == BatchAction::moveToTrash ? "move to the Trash" : "delete";
    ValidatedBatch batch;
    for (const auto& path : paths) {
        validateWritablePath(path, std::nullopt, store);
        MountBoundary::refuseMountsAtOrBelow(path, verb);
        const std::string standardized = StandardPath::standardize(path);
        ValidatedTarget target;
        target.path = path;
        target.name = StandardPath::lastComponent(standardized);
        target.parentPath = PathResolution::resolvingSymlinks(StandardPath::parentPath(standardized));
        struct stat status {};
        if (openParent(target.parentPath, status)) {
            target.parentDevice = status.st_dev;
            target.parentInode = status.st_ino;
        } else {
            target.openError = errno;
        }
        batch.push_back(std::move(target));
    }
    return batch;
}

PartialBatchResult moveValidatedToTrash(const ValidatedBatch& batch) {
    PartialBatchResult result;
    for (const auto& target : batch) {
        std::string error;
        const UniqueFD parent = reopenCheckedParent(target, error);
        if (!parent) {
            error = target.name + ": " + error;
        } else if (FreedesktopTrash::trashItemAt(parent.get(), target.parentPath, target.name, error)) {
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
        std::string error;
        const UniqueFD parent = reopenCheckedParent(target, error);
        if (parent) {
            const int removal = FileTransfer::removeEntryAt(parent.get(), target.name);
            if (removal == 0) {
                result.succeededURLs.push_back(target.path);
                continue;
            }
            // A mount met on the way (one made after the check) is never entered.
            error = removal == EXDEV ? "it holds a mount point, which is never entered" : std::strerror(removal);
        }
        if (!result.failedError) result.failedError = target.name + ": " + error;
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
