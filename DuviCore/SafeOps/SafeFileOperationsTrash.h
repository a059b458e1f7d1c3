#pragma once
// Moving items to the Trash and deleting them permanently. Every batch validates
// all of its targets before it touches any, then works through the whole list and
// reports what succeeded and the first failure.
//
// Validation opens each target's parent folder (its links resolved, then opened
// without following any link) and the work is done relative to those open
// folders: a folder on the way swapped for a link after the check can never
// lead the work anywhere else.
#include <string>
#include <vector>

#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// One target that passed validation.
struct ValidatedTarget {
    std::string path;       ///< as the caller gave it
    std::string name;       ///< its last component
    std::string parentPath; ///< its parent folder with the links resolved, as checked
    UniqueFD parent;        ///< that folder, opened; none when it could not be opened
    int openError = 0;      ///< why it could not be opened (reported for this item)
};
using ValidatedBatch = std::vector<ValidatedTarget>;

enum class BatchAction { moveToTrash, permanentDelete };

/// Checks every target in order before anything changes: a protected system
/// path or a Sacred Folder conflict, and a mount point at or below the target,
/// throw SafeFileError for the first one refused. Then opens each parent.
ValidatedBatch validateBatch(const std::vector<std::string>& paths, BatchAction action,
                             const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Moves the validated items to the Trash, each from its opened parent.
PartialBatchResult moveValidatedToTrash(const ValidatedBatch& batch);
/// Removes the validated items, each relative to its opened parent.
PartialBatchResult permanentlyDeleteValidated(const ValidatedBatch& batch);

/// Moves the items to the freedesktop Trash of their file system (never
/// copying across devices). Throws SafeFileError only for validation.
PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths,
                                                const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed. Returns
/// the items that reached the Trash.
std::vector<std::string> moveToTrash(const std::vector<std::string>& paths,
                                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Removes files, links and whole folder trees without following any link
/// out of the target and without entering another mount. Throws SafeFileError
/// only for validation.
PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed.
void permanentlyDelete(const std::vector<std::string>& paths,
                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());

} // namespace duvi::SafeFileOperations
