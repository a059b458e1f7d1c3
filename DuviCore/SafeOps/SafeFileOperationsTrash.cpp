// Move to Trash and permanent delete.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/DisplayName.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FindingPremiseTestSeam.h"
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

// What the batch knows about its own items while it works through them:
// how a sentence names each, and which of them went and which stayed, so a
// redundant copy goes only while a copy of its bytes stays outside what this
// batch removes.
class BatchProgress {
public:
    explicit BatchProgress(const ValidatedBatch& batch) : batch_(batch), state_(batch.size(), State::pending) {
        std::vector<std::string> paths;
        paths.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            paths.push_back(batch[i].path);
            byResolvedPath_.emplace(StandardPath::join(batch[i].parentPath, batch[i].name), i);
            byName_[StandardPath::lastComponent(StandardPath::standardize(batch[i].path))].push_back(batch[i].path);
        }
        shown_ = distinguishingNames(paths);
    }

    const std::string& shownName(std::size_t index) const { return shown_[index]; }
    void note(std::size_t index, bool went) { state_[index] = went ? State::went : State::stayed; }
    bool went(std::size_t index) const { return state_[holderOf(index)] == State::went; }

    /// A copy named apart from the batch's other items of the same name.
    std::string shownCopy(const std::string& path) const {
        const std::string standardized = StandardPath::standardize(path);
        std::vector<std::string> paths{path};
        const auto same = byName_.find(StandardPath::lastComponent(standardized));
        if (same != byName_.end()) {
            for (const std::string& other : same->second) {
                if (StandardPath::standardize(other) != standardized) paths.push_back(other);
            }
        }
        return distinguishingNames(paths).front();
    }

    /// The other members of the group of the item at `index` that this
    /// batch leaves in place so far. Those it does not hold at all, when
    /// there are any: a kept copy that is gone or changed then keeps every
    /// staged copy in place. Else (every member is in the batch) those it
    /// holds that stayed (a refusal or a failure), so the first member stays
    /// and the others go while it is unchanged; one that went, or is still
    /// to be acted on, is no copy to rely on.
    std::vector<const PremiseCopy*> remainingCopies(std::size_t index, const FindingPremise& premise) {
        std::vector<const PremiseCopy*> outside, stayed;
        if (!premise.group) return outside;
        const std::vector<PremiseCopy>& group = *premise.group;
        const std::vector<Member>& members = membersOf(group);
        const std::string self = StandardPath::standardize(batch_[index].path);
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (members[k].standardized == self) continue;
            const std::vector<std::size_t>& holders = members[k].holders;
            if (holders.empty()) {
                outside.push_back(&group[k]);
            } else if (std::all_of(holders.begin(), holders.end(),
                                   [&](std::size_t j) { return state_[holderOf(j)] == State::stayed; })) {
                stayed.push_back(&group[k]);
            }
        }
        return outside.empty() ? stayed : outside;
    }

private:
    enum class State { pending, went, stayed };

    std::size_t holderOf(std::size_t index) const {
        return batch_[index].heldBy == std::string::npos ? index : batch_[index].heldBy;
    }

    // The batch's targets that are the file at `path` or a folder around it,
    // compared with the links of its folders resolved, as the targets are.
    std::vector<std::size_t> holdersOf(const std::string& path) const {
        const std::string standardized = StandardPath::standardize(path);
        std::string resolved = StandardPath::join(
            PathResolution::resolvingSymlinks(StandardPath::parentPath(standardized)),
            StandardPath::lastComponent(standardized));
        std::vector<std::size_t> holders;
        for (;;) {
            const auto range = byResolvedPath_.equal_range(resolved);
            for (auto it = range.first; it != range.second; ++it) holders.push_back(it->second);
            const std::string parent = StandardPath::parentPath(resolved);
            if (parent == resolved || parent.empty()) break;
            resolved = parent;
        }
        return holders;
    }

    // A member of a group as the batch sees it: its path standardized and
    // the batch's targets that hold it.
    struct Member {
        std::string standardized;
        std::vector<std::size_t> holders;
    };
    // Found once per group, which the premises of its members share.
    const std::vector<Member>& membersOf(const std::vector<PremiseCopy>& group) {
        auto found = membersByGroup_.find(&group);
        if (found == membersByGroup_.end()) {
            std::vector<Member> members;
            members.reserve(group.size());
            for (const PremiseCopy& copy : group) members.push_back({StandardPath::standardize(copy.path), holdersOf(copy.path)});
            found = membersByGroup_.emplace(&group, std::move(members)).first;
        }
        return found->second;
    }

    const ValidatedBatch& batch_;
    std::vector<State> state_;
    std::unordered_map<const std::vector<PremiseCopy>*, std::vector<Member>> membersByGroup_;
    std::vector<std::string> shown_;
    std::unordered_multimap<std::string, std::size_t> byResolvedPath_;
    std::unordered_map<std::string, std::vector<std::string>> byName_;
};

// The sentence naming an item whose action failed for `why`: "'c.bin' could
// not be moved to the Trash: Invalid argument." A text that begins with the
// item's own name (as a removal's does) names it once.
std::string failureSentence(const std::string& shownName, std::string_view notDone, const std::string& name,
                            std::string_view why) {
    const std::string ownName = name + ": ";
    if (why.starts_with(ownName)) why.remove_prefix(ownName.size());
    std::string sentence = "'" + shownName + "' could not be " + std::string(notDone) + ": " + std::string(why);
    if (!sentence.ends_with('.')) sentence += '.';
    return sentence;
}

// Removals that rest on a kept copy run one at a time, in this process and
// across processes (two instances on one home: a home shared over NFS, two
// logins with different temporary folders): each holds its turn from the
// check of its kept copy to its move or unlink, so each check sees what the
// removal before it left, and two removals can never each take the copy the
// other relies on. A turn is this process's mutex, then an exclusive flock
// on the lock file in the data folder, waited for as long as the removal
// before it takes (a delete comparing two large files on a share takes
// minutes). A turn that cannot be had is an error, and the removal then does
// not run at all.
class KeptCopyTurn {
public:
    KeptCopyTurn() : ordered_(order()), path_(PlatformPaths::removalOrderLockPath()) {
        try {
            AtomicFile::createDirectories(StandardPath::parentPath(path_), 0700);
        } catch (const std::system_error& error) {
            error_ = error.code().value();
            return;
        }
        // Open for writing: NFS grants an exclusive lock only on such a file.
        file_ = UniqueFD(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_) {
            error_ = errno;
            return;
        }
        while (::flock(file_.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            file_.reset();
            return;
        }
    }

    /// Why the turn could not be had, as the end of a refusal's reason; nothing when it is held.
    std::optional<std::string> failure() const {
        if (error_ == 0) return std::nullopt;
        return "could not wait for its turn after other removals (" + DisplayName::visible(path_) + ": " +
               std::strerror(error_) + ")";
    }

private:
    static std::mutex& order() {
        static std::mutex order;
        return order;
    }

    std::unique_lock<std::mutex> ordered_;
    std::string path_;
    UniqueFD file_; ///< holds the flock until it closes
    int error_ = 0;
};

// "'Old' is no longer empty: it was not deleted."
std::string refusalSentence(const std::string& shownName, const std::string& what, std::string_view notDone) {
    return "'" + shownName + "' " + what + ": it was not " + std::string(notDone) + ".";
}

// Removes the entry `name` of `parentFD` no wider than `premise` found it: an
// empty folder with rmdir, which the kernel refuses once anything is inside,
// and anything else (a file, a link) with a plain unlink, which a folder at
// the name refuses: a file saved into the folder, or a folder put at the
// file's name, after the last check never goes with it. Returns 0 when it
// went, else the errno; `refusal` then says what the entry no longer is
// when that is why (the premise broke after all).
int removeAsFound(int parentFD, const std::string& name, FindingPremise::Kind premise,
                  std::optional<std::string>& refusal) {
    if (premise == FindingPremise::Kind::emptyFolder) {
        if (::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) == 0) return 0;
        const int error = errno;
        if (error == ENOTEMPTY || error == EEXIST) refusal = "is no longer empty";
        if (error == ENOTDIR) refusal = "is no longer an empty folder";
        return error;
    }
    if (::unlinkat(parentFD, name.c_str(), 0) == 0) return 0;
    const int error = errno;
    if (error == EISDIR) {
        refusal = premise == FindingPremise::Kind::brokenLink ? "is no longer a broken link" : "changed since it was found";
    }
    return error;
}

// Runs `act(parentFD, target, shownName, check, refusal)` on every target that
// no other target holds, each in the folder that was checked, once the
// target's premise (if any) still holds there; `act` runs `check` (when
// given) as late as it can, right before it moves or removes the item, and
// answers nothing on success, else the failure's text (the refusal `check`
// gave, or its own); it sets `refusal` to its own sentence when the act
// itself found the premise broken. `check` is given for a redundant copy: in
// its turn (KeptCopyTurn) it checks the item's own premise again (the item
// may have changed while it waited) and the copies it rests on. `notDone`
// ends a refusal's sentence ("moved to the Trash").
// `compareBytes`: the action cannot be undone, so a redundant copy goes only
// once its bytes are found equal to the copy that stays.
// Succeeded items are reported in the batch's order, an item held by another
// target when that one succeeded; an item that failed otherwise than by a
// refusal is reported with the sentence naming it (failureSentence).
template <class Act>
PartialBatchResult actOnEach(const ValidatedBatch& batch, std::string_view notDone, bool compareBytes, Act act) {
    PartialBatchResult result;
    BatchProgress progress(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const ValidatedTarget& target = batch[i];
        if (target.heldBy != std::string::npos) continue;
        std::string error;
        const UniqueFD parent = reopenCheckedParent(target, error);
        std::optional<std::string> failure, refusal;
        if (!parent) {
            failure = target.name + ": " + error;
        } else {
            const std::string& shownName = progress.shownName(i);
            if (target.premise) {
                refusal = premiseRefusal(parent.get(), target.name, shownName, *target.premise, notDone);
                if (!refusal) reachPremiseStep(PremiseStep::premiseChecked, target.path);
            }
            const bool restsOnCopy =
                !refusal && target.premise && target.premise->kind == FindingPremise::Kind::redundantCopy;
            std::optional<KeptCopyTurn> turn;
            if (restsOnCopy) {
                turn.emplace();
                if (const auto missed = turn->failure()) refusal = refusalSentence(shownName, *missed, notDone);
            }
            const FreedesktopTrash::MoveCheck checkKeptCopy = [&]() {
                const FindingPremise& premise = *target.premise;
                refusal = premiseRefusal(parent.get(), target.name, shownName, premise, notDone);
                if (refusal) return refusal;
                refusal = keptCopyRefusal(
                    parent.get(), target.name, shownName, premise, progress.remainingCopies(i, premise),
                    [&](const std::string& path) { return progress.shownCopy(path); }, compareBytes, notDone);
                if (!refusal) reachPremiseStep(PremiseStep::keptCopyChecked, target.path);
                return refusal;
            };
            if (!refusal) {
                failure = act(parent.get(), target, shownName,
                              restsOnCopy ? checkKeptCopy : FreedesktopTrash::MoveCheck(), refusal);
            }
            if (refusal) {
                failure = refusal;
                result.refused.push_back({target.path, *refusal});
            }
        }
        if (failure && !refusal) {
            result.failed.push_back({target.path, failureSentence(progress.shownName(i), notDone, target.name, *failure)});
        }
        progress.note(i, !failure);
        if (failure && !result.failedError) result.failedError = std::move(failure);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (progress.went(i)) result.succeededURLs.push_back(batch[i].path);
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
    const auto trash = [](int parent, const ValidatedTarget& target, const std::string&,
                          const FreedesktopTrash::MoveCheck& check,
                          std::optional<std::string>&) -> std::optional<std::string> {
        std::string error;
        if (FreedesktopTrash::trashItemAt(parent, target.parentPath, target.name, error, check)) return std::nullopt;
        return error;
    };
    return actOnEach(batch, "moved to the Trash", false, trash);
}

PartialBatchResult permanentlyDeleteValidated(const ValidatedBatch& batch) {
    const auto remove = [](int parent, const ValidatedTarget& target, const std::string& shownName,
                           const FreedesktopTrash::MoveCheck& check,
                           std::optional<std::string>& refusal) -> std::optional<std::string> {
        if (auto refused = check ? check() : std::nullopt) return refused;
        // An item a finding chose goes as narrowly as the finding saw it; one
        // the user chose goes whole, whatever it holds.
        std::optional<std::string> broken;
        const int removal = target.premise ? removeAsFound(parent, target.name, target.premise->kind, broken)
                                           : FileTransfer::removeEntryAt(parent, target.name);
        if (removal == 0) return std::nullopt;
        if (broken) {
            refusal = refusalSentence(shownName, *broken, "deleted");
            return refusal;
        }
        // A mount met on the way (one made after the check) is never entered.
        return target.name + ": " +
               (removal == EXDEV ? "it holds a mount point, which is never entered" : std::strerror(removal));
    };
    return actOnEach(batch, "deleted", true, remove);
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
