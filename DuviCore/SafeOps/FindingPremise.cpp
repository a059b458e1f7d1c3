#include "SafeOps/FindingPremise.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/DisplayName.h"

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

} // namespace

std::optional<std::string> premiseRefusal(int folderFD, const std::string& name, const FindingPremise& premise,
                                          std::string_view notDone) {
    const std::string item = "'" + DisplayName::visible(name) + "'";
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
    }
    return refused("could not be checked again");
}

} // namespace duvi::SafeFileOperations
