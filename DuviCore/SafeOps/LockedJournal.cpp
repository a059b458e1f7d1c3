#include "SafeOps/LockedJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::LockedJournal {

namespace {

constexpr std::size_t maxJournalBytes = std::size_t{1} << 30;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void writeAll(int fd, const std::string& bytes, const std::string& what) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errno : EIO, "Cannot write the " + what);
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

void syncFolder(const std::string& folder) {
    const UniqueFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

namespace {

/// Writes `text` under `partial`, locked before a byte is in it, syncs it and
/// renames it to `path`, over what is there only when `replace` is set;
/// returns it open, holding the lock.
UniqueFD writeLocked(const std::string& partial, const std::string& path, bool replace, const std::string& text,
                     const std::string& what) {
    UniqueFD fd(::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail(errno, "Cannot create the " + what + " in " + StandardPath::parentPath(path));
    try {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fail(errno, "Cannot lock the " + what);
        writeAll(fd.get(), text, what);
        if (::fsync(fd.get()) != 0) fail(errno, "Cannot sync the " + what);
        const int e = replace ? (::rename(partial.c_str(), path.c_str()) == 0 ? 0 : errno)
                              : FileTransfer::renameWithoutReplacing(AT_FDCWD, partial, AT_FDCWD, path);
        if (e != 0) fail(e, "Cannot put the " + what + " in place");
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    syncFolder(StandardPath::parentPath(path));
    return fd;
}

/// "<folder>/<id>.tmp" for the journal "<folder>/<id>.json".
std::string partialNameOf(const std::string& path) { return path.substr(0, path.size() - 5) + ".tmp"; }

} // namespace

Lease begin(const std::string& folder, const std::string& text, const std::string& what) {
    AtomicFile::createDirectories(folder, 0700);
    const std::string path = folder + "/" + LedgerUUID::random().uuidString() + ".json";
    // Written under a name recovery does not take as a journal, and locked
    // before a byte is in it, so no recovery ever reads half a journal.
    UniqueFD fd = writeLocked(partialNameOf(path), path, false, text, what);
    return Lease(path, what, std::move(fd));
}

void Lease::rewrite(const std::string& text) {
    if (!fd_) fail(EBADF, "The " + what_ + " is finished");
    // The new text is locked before it replaces the old, so the journal is
    // never unlocked while its operation runs.
    fd_ = writeLocked(partialNameOf(path_), path_, true, text, what_);
}

void Lease::finish() {
    if (!fd_) return;
    ::unlink(path_.c_str());
    syncFolder(StandardPath::parentPath(path_));
    fd_.reset();
}

std::vector<std::string> takeInterrupted(const std::string& folder,
                                         const std::function<std::optional<Taken>(const std::string& text)>& take,
                                         const std::string& damagedText, ErrorList& errors) {
    std::vector<std::string> changed;
    // Moves the journal aside under "<name>.damaged"; whether it moved.
    const auto setAside = [&changed](const std::string& path) {
        const std::string aside = path + ".damaged";
        if (FileTransfer::renameWithoutReplacing(AT_FDCWD, path, AT_FDCWD, aside) != 0) return false;
        changed.push_back(path);
        changed.push_back(aside);
        return true;
    };
    const auto remove = [&changed](const std::string& path) {
        if (::unlink(path.c_str()) == 0) changed.push_back(path);
    };
    for (const std::string& name : FileTransfer::sortedEntryNames(folder)) {
        const bool journal = endsWith(name, ".json"), partial = endsWith(name, ".tmp");
        if (!journal && !partial) continue;
        const std::string path = folder + "/" + name;
        // Opened for writing: NFS grants an exclusive lock only on such a
        // file, and refuses it on any other as if it were held.
        const UniqueFD fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // Locked: its operation is running in another process.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The operation may have finished and removed its journal meanwhile.
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink == 0 ||
            ::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            continue;
        }
        // A journal not yet in place: its operation never began.
        if (partial) {
            remove(path);
            continue;
        }
        const auto text = AtomicFile::readRegularFile(path, maxJournalBytes, false);
        const std::optional<Taken> taken = text ? take(*text) : std::nullopt;
        if (!taken) {
            const bool keptAside = setAside(path);
            errors.emplace_back(path, damagedText + (keptAside ? "; it is kept at " + path + ".damaged" : std::string()) +
                                          ".");
            continue;
        }
        if (*taken == Taken::setAside) {
            (void)setAside(path);
            syncFolder(folder);
        } else if (*taken == Taken::done) {
            remove(path);
            syncFolder(folder);
        }
    }
    return changed;
}

} // namespace duvi::LockedJournal
