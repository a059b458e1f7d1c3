// Move to Trash and permanent delete.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <string_view>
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
#include "SafeOps/TrashFolders.h"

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

// Orders paths so that a folder comes right before everything inside it:
// "/" sorts below every other byte.
bool precedesInTreeOrder(const std::string& a, const std::string& b) {
    const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return key(x) < key(y); });
}

// Notes for each target that lies inside another (or repeats one) the
// outermost target holding it, the first of equal ones.
void noteHeldTargets(ValidatedBatch& batch) {
    std::vector<std::string> paths;
    paths.reserve(batch.size());
    for (const auto& target : batch) paths.push_back(StandardPath::join(target.parentPath, target.name));
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return precedesInTreeOrder(paths[a], paths[b]); });
    std::size_t holder = std::string::npos;
    for (const std::size_t index : order) {
        if (holder != std::string::npos && StandardPath::isSameOrDescendant(paths[index], paths[holder])) {
            batch[index].heldBy = holder;
        } else {
            holder = index;
        }
    }
}

// Runs `act(parentFD, target)` on every target that no other target holds,
// each in the folder that was checked, once the target's premise (if any)
// still holds there; `act` answers nothing on success, else the failure's
// text. `notDone` ends a refusal's sentence ("moved to the Trash").
// Succeeded items are reported in the batch's order, an item held by another
// target when that one succeeded.
template <class Act>
PartialBatchResult actOnEach(const ValidatedBatch& batch, std::string_view notDone, Act act) {
    PartialBatchResult result;
    std::vector<bool> done(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const ValidatedTarget& target = batch[i];
        if (target.heldBy != std::string::npos) continue;
        std::string error;
        const UniqueFD parent = reopenCheckedParent(target, error);
        std::optional<std::string> failure;
        if (!parent) {
            failure = target.name + ": " + error;
        } else if (target.premise) {
            failure = premiseRefusal(parent.get(), target.name, *target.premise, notDone);
            if (failure) result.refused.push_back({target.path, *failure});
        }
        if (parent && !failure) failure = act(parent.get(), target);
        done[i] = !failure;
        if (failure && !result.failedError) result.failedError = std::move(failure);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (done[batch[i].heldBy == std::string::npos ? i : batch[i].heldBy]) result.succeededURLs.push_back(batch[i].path);
    }
    return result;
}

} // namespace

bool liesInsideTrash(const std::string& path) {
    const std::string parent = StandardPath::parentPath(path);
    return parent != path && TrashFolders().contains(parent);
}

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
        // Trashing it again would move it out of its Trash and orphan its record of origin.
        if (action == BatchAction::moveToTrash && liesInsideTrash(StandardPath::join(target.parentPath, target.name))) {
            throw SafeFileError::operationFailed("'" + target.name +
                                                 "' is already in the Trash. Restore it from the Trash or empty the "
                                                 "Trash instead.");
        }
        struct stat status {};
        if (openParent(target.parentPath, status)) {
            target.parentDevice = status.st_dev;
            target.parentInode = status.st_ino;
        } else {
            target.openError = errno;
        }
        batch.push_back(std::move(target));
    }
    noteHeldTargets(batch);
    return batch;
}

ValidatedBatch validateBatch(const std::vector<std::string>& paths, const PathPremises& premises, BatchAction action,
                             const ProtectedPathsStore& store) {
    ValidatedBatch batch = validateBatch(paths, action, store);
    for (ValidatedTarget& target : batch) {
        const auto premise = premises.find(target.path);
        if (premise != premises.end()) target.premise = premise->second;
    }
    return batch;
}

PartialBatchResult moveValidatedToTrash(const ValidatedBatch& batch) {
    const auto trash = [](int parent, const ValidatedTarget& target) -> std::optional<std::string> {
        std::string error;
        if (FreedesktopTrash::trashItemAt(parent, target.parentPath, target.name, error)) return std::nullopt;
        return error;
    };
    return actOnEach(batch, "moved to the Trash", trash);
}

PartialBatchResult permanentlyDeleteValidated(const ValidatedBatch& batch) {
    return actOnEach(batch, "deleted", [](int parent, const ValidatedTarget& target) -> std::optional<std::string> {
        const int removal = FileTransfer::removeEntryAt(parent, target.name);
        if (removal == 0) return std::nullopt;
        // A mount met on the way (one made after the check) is never entered.
        return target.name + ": " +
               (removal == EXDEV ? "it holds a mount point, which is never entered" : std::strerror(removal));
    });
}

PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    return moveValidatedToTrash(validateBatch(paths, BatchAction::moveToTrash, store));
}

PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const PathPremises& premises,
                                                const ProtectedPathsStore& store) {
    return moveValidatedToTrash(validateBatch(paths, premises, BatchAction::moveToTrash, store));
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

PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const PathPremises& premises, const ProtectedPathsStore& store) {
    return permanentlyDeleteValidated(validateBatch(paths, premises, BatchAction::permanentDelete, store));
}

void permanentlyDelete(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    const PartialBatchResult result = permanentlyDeleteWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
}

} // namespace duvi::SafeFileOperations
