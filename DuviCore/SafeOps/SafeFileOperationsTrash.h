#pragma once
// Moving items to the Trash and deleting them permanently. Every batch validates
// all of its targets before it touches any, then works through the whole list and
// reports what succeeded and the first failure.
//
// Validation notes which folder each target's parent is (its links resolved,
// then opened without following any link, and known by device and inode). The
// work opens that folder again the same way, acts only when it is still the
// same folder, and then acts relative to the open folder: a folder on the way
// swapped for a link or for another folder after the check never leads the
// work anywhere else.
//
// A target that lies inside another target of the same batch (or names it
// again) is not acted on by itself: it goes with the one that holds it, and
// is reported as that one is.
//
// A target chosen by a finding (an empty folder, a broken link, a duplicate)
// carries that finding's premise: right before it is acted on, in the folder
// that was checked, the premise is checked again (premiseRefusal), and a
// target whose premise no longer holds is left in place and reported as
// refused. A redundant copy (a duplicate, a similar picture) goes only while
// a member of its group that the batch leaves in place is unchanged too
// (keptCopyRefusal); a permanent delete also compares their bytes first.
// That check comes as late as it can (for the Trash, once the item's record
// is written, right before the move), together with a second check of the
// item's own premise, and such removals run one at a time in this process
// and across processes (a lock file in the data folder), each from that
// check to its move or unlink, so no two of them can each take the copy the
// other relies on. A permanent delete removes such a target no wider than its
// finding saw it: an empty folder with rmdir, a file or a link with unlink,
// never a whole tree that arrived at its name; a target the user chose
// goes whole.
// A refusal names its item by as much of its path as tells it from the
// batch's other items (distinguishingNames).
#include <sys/types.h>

#include <string>
#include <vector>

#include "SafeOps/FindingPremise.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsProtection.h"

namespace duvi::SafeFileOperations {

/// One target that passed validation.
struct ValidatedTarget {
    std::string path;       ///< as the caller gave it
    std::string name;       ///< its last component
    std::string parentPath; ///< its parent folder with the links resolved, as checked
    dev_t parentDevice = 0; ///< that folder's identity when it was checked
    ino_t parentInode = 0;
    int openError = 0; ///< why that folder could not be opened (reported for this item)
    /// The index of the batch's target that holds this one (or names the same
    /// item), so it goes with that one; npos when it is acted on itself.
    std::size_t heldBy = std::string::npos;
    /// What the finding that chose it said, checked again before it is acted on.
    std::optional<FindingPremise> premise;
};
using ValidatedBatch = std::vector<ValidatedTarget>;

enum class BatchAction { moveToTrash, permanentDelete };

/// Checks every target in order before anything changes: a protected system
/// path or a Sacred Folder conflict, a mount point at or below the target, and
/// (for the Trash) an item inside a Trash folder throw
/// SafeFileError for the first one refused. Then notes each parent, and which
/// targets lie inside another.
ValidatedBatch validateBatch(const std::vector<std::string>& paths, BatchAction action,
                             const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// The same, each target carrying the premise `premises` holds for its path.
ValidatedBatch validateBatch(const std::vector<std::string>& paths, const PathPremises& premises, BatchAction action,
                             const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// Moves the validated items to the Trash, each out of the folder that was
/// checked. Succeeded items are reported in the batch's order.
PartialBatchResult moveValidatedToTrash(const ValidatedBatch& batch);
/// Removes the validated items, each relative to the folder that was checked.
PartialBatchResult permanentlyDeleteValidated(const ValidatedBatch& batch);

/// True when `path` (absolute, its links resolved) lies inside a Trash folder
/// (TrashFolders): the home Trash, $topdir/.Trash-$uid or $topdir/.Trash/$uid
/// of any user.
bool liesInsideTrash(const std::string& path);

/// Moves the items to the freedesktop Trash of their file system (never
/// copying across devices). Throws SafeFileError only for validation.
PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths,
                                                const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// The same, refusing each item whose premise in `premises` (by the caller's
/// path) no longer holds.
PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const PathPremises& premises,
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
/// The same, refusing each item whose premise in `premises` no longer holds.
PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const PathPremises& premises,
                                                      const ProtectedPathsStore& store = ProtectedPathsStore::shared());
/// All or nothing: a failure becomes SafeFileError::operationFailed.
void permanentlyDelete(const std::vector<std::string>& paths,
                       const ProtectedPathsStore& store = ProtectedPathsStore::shared());

} // namespace duvi::SafeFileOperations
