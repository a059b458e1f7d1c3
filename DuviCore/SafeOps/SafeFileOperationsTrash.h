#pragma once
// Moving items to the Trash and deleting them permanently. Every batch validates
// all of its targets before it touches any, then works through the whole list and
// reports what succeeded and the first failure.
#include <string>
#include <vector>

#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// Moves the items to the freedesktop Trash of their file system (never
/// copying across devices). Throws SafeFileError only for validation.
PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths,
                                                const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed. Returns
/// the items that reached the Trash.
std::vector<std::string> moveToTrash(const std::vector<std::string>& paths,
                                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Removes files, links and whole folder trees without following any link
/// out of the target. Throws SafeFileError only for validation.
PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed.
void permanentlyDelete(const std::vector<std::string>& paths,
                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());

} // namespace duvi::SafeFileOperations
