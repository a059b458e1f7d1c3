#pragma once
// The files in which an operation that changes names on disk writes down what
// it is about to do, before it does it, so that the next start can finish or
// undo it after a kill.
//
// A journal is written under a temporary name, synced, renamed into place and
// its folder synced; it stays locked (flock) while its operation runs and is
// removed once the operation is done or put back. A journal found unlocked
// belongs to an operation that never finished; one that is locked belongs to
// an operation running in another process and is left alone.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SafeOps/FolderDescriptor.h"

namespace duvi::LockedJournal {

/// The journal of a running operation: written, synced and locked. Destroying
/// it without `finish` keeps the file, for the next start to take.
class Lease {
public:
    /// Replaces the journal's text in one step (written, synced and renamed
    /// over it, locked all the while), as the operation notes something it
    /// learns as it goes. Throws std::system_error when it cannot; the journal
    /// then keeps its former text.
    void rewrite(const std::string& text);
    /// The operation is done or put back: removes the journal.
    void finish();
    const std::string& path() const { return path_; }

private:
    friend Lease begin(const std::string& folder, const std::string& text, const std::string& what);
    Lease(std::string path, std::string what, UniqueFD fd)
        : path_(std::move(path)), what_(std::move(what)), fd_(std::move(fd)) {}
    std::string path_;
    std::string what_; ///< what the journal is, for messages
    UniqueFD fd_;      ///< holds the lock
};

/// Writes `text` as a new journal in `folder` (made 0700 when missing) and
/// returns it locked. Throws std::system_error naming `what` when it cannot
/// be written and synced.
Lease begin(const std::string& folder, const std::string& text, const std::string& what);

/// What taking one interrupted journal did.
enum class Taken {
    done, ///< its operation is finished or put back: the journal is removed
    keep, ///< something must be tried again at a later start: the journal stays
    /// its operation is not taken up, and never will be: the journal is kept
    /// aside as a damaged one is, `take` having reported why
    setAside,
};

/// (path, text) pairs, as the receipts of the operations carry their errors.
using ErrorList = std::vector<std::pair<std::string, std::string>>;

/// Hands the text of every unlocked journal in `folder` to `take`, holding its
/// lock meanwhile. A journal that was never put in place is removed unread; one
/// that cannot be read or that `take` cannot decode (it returns nothing) is
/// kept aside under "<name>.damaged" and reported in `errors` with
/// `damagedText`; one that `take` sets aside goes there as well. Returns the
/// paths at which a journal file was removed or set aside, and the names it
/// was set aside under: what changed on disk in `folder`.
std::vector<std::string> takeInterrupted(const std::string& folder, const std::function<std::optional<Taken>(const std::string& text)>& take,
                     const std::string& damagedText, ErrorList& errors);

/// Makes the folder's entries (a new, renamed or removed name) durable.
void syncFolder(const std::string& folder);

} // namespace duvi::LockedJournal
