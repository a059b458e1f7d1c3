#include "SafeOps/FindingPremise.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "Platform/DisplayName.h"
#include "SafeOps/FindingPremiseTestSeam.h"
#include "SafeOps/FolderDescriptor.h"
#include "native/orv_native.h"

namespace duvi {

FileStamp FileStamp::of(const struct stat& status) {
    FileStamp stamp;
    stamp.device = orv_encode_dev(major(status.st_dev), minor(status.st_dev));
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = status.st_size;
    stamp.modSeconds = status.st_mtim.tv_sec;
    stamp.modNanoseconds = status.st_mtim.tv_nsec;
    stamp.changeSeconds = status.st_ctim.tv_sec;
    stamp.changeNanoseconds = status.st_ctim.tv_nsec;
    return stamp;
}

bool FileStamp::matches(const struct stat& status) const {
    if (!S_ISREG(status.st_mode) || status.st_size != size || status.st_mtim.tv_sec != modSeconds) return false;
    if (device != 0 && orv_encode_dev(major(status.st_dev), minor(status.st_dev)) != device) return false;
    if (inode != 0 && static_cast<std::uint64_t>(status.st_ino) != inode) return false;
    if (changeSeconds == 0) return true;
    return status.st_mtim.tv_nsec == modNanoseconds && status.st_ctim.tv_sec == changeSeconds &&
           status.st_ctim.tv_nsec == changeNanoseconds;
}

bool FindingPremise::operator==(const FindingPremise& other) const {
    const bool sameGroup = group == other.group || (group && other.group && *group == *other.group);
    return kind == other.kind && size == other.size && modTimeSeconds == other.modTimeSeconds && stamp == other.stamp &&
           sameBytes == other.sameBytes && sameGroup;
}

} // namespace duvi

namespace duvi::SafeFileOperations {

namespace {

/// Whether the folder `name` in `folderFD` holds any entry; errno set and
/// nothing when it cannot be opened as a folder without following a link.
std::optional<bool> folderHasEntries(int folderFD, const std::string& name) {
    const int fd = ::openat(folderFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    bool any = false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            any = true;
            break;
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (!any && error != 0) {
        errno = error;
        return std::nullopt;
    }
    return any;
}

// The last `count` components of `path`; `whole` when that is all of it.
std::string_view endingOf(std::string_view path, std::size_t count, bool& whole) {
    std::size_t start = path.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slash = start == 0 ? std::string_view::npos : path.rfind('/', start - 1);
        if (slash == std::string_view::npos || slash == 0) {
            whole = true;
            return path;
        }
        start = slash;
    }
    whole = false;
    return path.substr(start + 1);
}

// Opens the regular file `path` (relative to `folderFD`) for reading without
// following a link at its last component and without blocking; nothing
// unless it is still the file `expected` was taken of (device and inode).
UniqueFD openSameFile(int folderFD, const std::string& path, const struct stat& expected) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folderFD, path.c_str(), flags | O_NOATIME);
    // O_NOATIME is the owner's and root's only.
    if (fd < 0 && errno == EPERM) fd = ::openat(folderFD, path.c_str(), flags);
    UniqueFD file(fd);
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0) return UniqueFD();
    if (!S_ISREG(status.st_mode) || status.st_dev != expected.st_dev || status.st_ino != expected.st_ino) {
        errno = ESTALE; // swapped since it was looked at
        return UniqueFD();
    }
    // A regular file is read in blocking mode (a share may answer EAGAIN otherwise).
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

// Reads up to `size` bytes, stopping early only at the end of the file; -1 on an error.
ssize_t readFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether two open files hold the same bytes, read side by side in chunks;
// nothing (errno set) when either cannot be read. `keptPath` names `b` for
// the test hook.
std::optional<bool> holdSameBytes(int a, int b, const std::string& keptPath) {
    constexpr std::size_t chunk = 256 * 1024;
    std::vector<char> left(chunk), right(chunk);
    for (;;) {
        const ssize_t n = readFully(a, left.data(), chunk);
        const ssize_t m = n < 0 ? -1 : readFully(b, right.data(), chunk);
        if (n < 0 || m < 0) return std::nullopt;
        if (n != m || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) return false;
        if (static_cast<std::size_t>(n) < chunk) return true;
        reachPremiseStep(PremiseStep::comparedChunk, keptPath);
    }
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the open file `fd` is still the file `before` was taken of, with
// its size and times, and still has a name somewhere: a file removed or saved
// over reads its old bytes through a descriptor all the same.
bool openFileUnchanged(int fd, const struct stat& before) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino && now.st_nlink > 0 &&
           now.st_size == before.st_size && sameTime(now.st_mtim, before.st_mtim) &&
           sameTime(now.st_ctim, before.st_ctim);
}

// Whether `path` (relative to `folderFD`) still leads to the file `file` was
// taken of, without following a link at its last component.
bool nameLeadsTo(int folderFD, const std::string& path, const struct stat& file) {
    struct stat now {};
    return ::fstatat(folderFD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
           now.st_ino == file.st_ino;
}

PremiseStepHook& premiseStepHook() {
    static PremiseStepHook hook;
    return hook;
}

} // namespace

PremiseStepHook replacePremiseStepHookForTesting(PremiseStepHook hook) {
    PremiseStepHook previous = std::move(premiseStepHook());
    premiseStepHook() = std::move(hook);
    return previous;
}

void reachPremiseStep(PremiseStep step, const std::string& path) {
    if (const PremiseStepHook& hook = premiseStepHook()) hook(step, path);
}

std::vector<std::string> distinguishingNames(const std::vector<std::string>& paths) {
    std::vector<std::string_view> trimmed(paths.begin(), paths.end());
    for (std::string_view& path : trimmed) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    }
    std::vector<std::string> names(paths.size());
    std::vector<std::size_t> open(paths.size());
    for (std::size_t i = 0; i < open.size(); ++i) open[i] = i;
    std::vector<std::string_view> endings(paths.size());
    std::vector<bool> whole(paths.size(), false);
    // An ending no other open path shares at one depth is shared by no path
    // at any greater depth, so each round only looks at the paths still open.
    for (std::size_t depth = 1; !open.empty(); ++depth) {
        std::unordered_map<std::string_view, std::size_t> counts;
        for (const std::size_t i : open) {
            bool isWhole = false;
            endings[i] = endingOf(trimmed[i], depth, isWhole);
            whole[i] = isWhole;
            ++counts[endings[i]];
        }
        std::vector<std::size_t> still;
        for (const std::size_t i : open) {
            if (counts[endings[i]] > 1 && !whole[i]) {
                still.push_back(i);
                continue;
            }
            const std::string shown = whole[i] || depth == 1 ? std::string(endings[i])
                                                             : "\u2026/" + std::string(endings[i]);
            names[i] = DisplayName::visible(shown);
        }
        open = std::move(still);
    }
    return names;
}

std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const FindingPremise& premise,
                                          std::string_view notDone) {
    return premiseRefusal(folderFD, name, DisplayName::visible(name), premise, notDone);
}

std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const std::string& shownName,
                                          const FindingPremise& premise, std::string_view notDone) {
    const std::string item = "'" + shownName + "'";
    const auto refused = [&](const std::string& what) {
        return item + " " + what + ": it was not " + std::string(notDone) + ".";
    };
    const auto unexamined = [&](int error) {
        return refused("could not be checked again (" + std::string(std::strerror(error)) + ")");
    };

    struct stat entry {};
    if (::fstatat(folderFD, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return unexamined(errno);
    switch (premise.kind) {
    case FindingPremise::Kind::emptyFolder: {
        if (!S_ISDIR(entry.st_mode)) return refused("is no longer an empty folder");
        const std::optional<bool> hasEntries = folderHasEntries(folderFD, name);
        if (!hasEntries) {
            // Swapped for a link or a file since the look above.
            if (errno == ELOOP || errno == ENOTDIR) return refused("is no longer an empty folder");
            return unexamined(errno);
        }
        if (*hasEntries) return refused("is no longer empty");
        return std::nullopt;
    }
    case FindingPremise::Kind::brokenLink: {
        if (!S_ISLNK(entry.st_mode)) return refused("is no longer a broken link");
        // The target as the link resolves it, relative to the link's own folder.
        struct stat target {};
        if (::fstatat(folderFD, name.c_str(), &target, 0) == 0) return refused("is no longer a broken link");
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
        return unexamined(errno);
    }
    case FindingPremise::Kind::unchangedFile:
        if (!S_ISREG(entry.st_mode) || entry.st_size != premise.size || entry.st_mtim.tv_sec != premise.modTimeSeconds) {
            return refused("changed since it was found");
        }
        return std::nullopt;
    case FindingPremise::Kind::redundantCopy:
        if (!premise.stamp.matches(entry)) return refused("changed since it was found");
        return std::nullopt;
    }
    return refused("could not be checked again");
}

std::optional<std::string> keptCopyRefusal(int folderFD, const std::string& name, const std::string& shownName,
                                           const FindingPremise& premise,
                                           const std::vector<const PremiseCopy*>& candidates,
                                           const std::function<std::string(const std::string&)>& showCopy,
                                           bool compareBytes, std::string_view notDone) {
    const std::string item = "'" + shownName + "'";
    const std::string notDoneText = " was not " + std::string(notDone) + ".";
    if (candidates.empty()) {
        return item + (premise.sameBytes ? " is the last copy of its bytes" : " is the last file of its group") +
               " left: it" + notDoneText;
    }
    struct stat own {};
    if (::fstatat(folderFD, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return item + " could not be checked again (" + std::strerror(errno) + "): it" + notDoneText;
    }
    std::optional<std::string> first;
    for (const PremiseCopy* copy : candidates) {
        const std::string kept = (premise.sameBytes ? "kept copy " : "kept file ") + showCopy(copy->path);
        const auto refused = [&](const std::string& what) { return "The " + kept + " " + what + ": " + item + notDoneText; };
        std::optional<std::string> refusal;
        struct stat status {};
        if (::fstatat(AT_FDCWD, copy->path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            refusal = error == ENOENT || error == ENOTDIR
                          ? refused("is gone")
                          : refused("could not be checked again (" + std::string(std::strerror(error)) + ")");
        } else if (status.st_dev == own.st_dev && status.st_ino == own.st_ino) {
            // Another spelling of the item itself: it goes with the item.
            refusal = refused("is the same file");
        } else if (!copy->stamp.matches(status)) {
            refusal = refused("changed since it was found");
        } else if (compareBytes && premise.sameBytes) {
            // Nothing can bring the item back: its bytes must be the kept copy's now.
            const UniqueFD mine = openSameFile(folderFD, name, own);
            const UniqueFD theirs = mine ? openSameFile(AT_FDCWD, copy->path, status) : UniqueFD();
            const std::optional<bool> same =
                theirs ? holdSameBytes(mine.get(), theirs.get(), copy->path) : std::optional<bool>();
            if (!same && errno == ESTALE) {
                refusal = mine ? refused("changed since it was found") : item + " changed since it was found: it" + notDoneText;
            } else if (!same) {
                refusal = refused("could not be compared (" + std::string(std::strerror(errno)) + ")");
            } else if (!*same || own.st_size != status.st_size) {
                refusal = item + " no longer holds the bytes of the " + kept + ": it" + notDoneText;
            } else if (!openFileUnchanged(theirs.get(), status) || !nameLeadsTo(AT_FDCWD, copy->path, status)) {
                // The comparison takes time, and a chunk once compared is not
                // read again: both files must still be as they were, at their names.
                refusal = refused("changed while it was compared");
            } else if (!openFileUnchanged(mine.get(), own) || !nameLeadsTo(folderFD, name, own)) {
                refusal = item + " changed while it was compared with the " + kept + ": it" + notDoneText;
            }
        }
        if (!refusal) return std::nullopt;
        if (!first) first = std::move(refusal);
    }
    return first;
}

} // namespace duvi::SafeFileOperations
