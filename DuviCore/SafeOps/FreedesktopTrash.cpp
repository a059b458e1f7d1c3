#include "SafeOps/FreedesktopTrash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"

namespace duvi::FreedesktopTrash {

namespace {

constexpr mode_t privateFolderMode = 0700;

std::optional<dev_t> deviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The device a not-yet-existing folder would be created on.
std::optional<dev_t> deviceOfNearestExisting(std::string path) {
    for (int steps = 0; steps < 4096; ++steps) {
        if (const auto device = deviceOf(path)) return device;
        if (path == "/") break;
        path = StandardPath::parentPath(path);
    }
    return std::nullopt;
}

// A folder we own: created 0700 when missing. An existing link, or a folder
// someone else made (on a shared volume, to collect other users' items), is refused.
bool ensurePrivateFolder(const std::string& path, int& errorNumber) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return true;
        errorNumber = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
        return false;
    }
    if (::mkdir(path.c_str(), privateFolderMode) == 0 || errno == EEXIST) return true;
    errorNumber = errno;
    return false;
}

// The highest folder above `folder` that is still on `device`: its mount point.
std::string mountTop(std::string folder, dev_t device) {
    while (folder != "/") {
        const std::string parent = StandardPath::parentPath(folder);
        const auto parentDevice = deviceOf(parent);
        if (!parentDevice || *parentDevice != device) break;
        folder = parent;
    }
    return folder;
}

std::string percentEncoded(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string localDeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::localtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    return buffer;
}

// name, then "stem 2.ext", "stem 3.ext" ...
std::string candidateName(const std::string& name, int attempt) {
    if (attempt == 1) return name;
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return stem + " " + std::to_string(attempt) + extension;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

struct TrashLocation {
    std::string directory;
    std::string topDirectory; ///< empty for the home Trash (its records hold absolute paths)
};

std::optional<TrashLocation> locate(const std::string& physicalPath, int& errorNumber) {
    const std::string folder = StandardPath::parentPath(physicalPath);
    const auto device = deviceOf(folder);
    if (!device) {
        errorNumber = errno;
        return std::nullopt;
    }
    const std::string home = PlatformPaths::userTrashDirectory();
    const auto homeDevice = deviceOfNearestExisting(home);
    if (homeDevice && *homeDevice == *device) {
        try {
            // The data home may be missing on a fresh account.
            AtomicFile::createDirectories(StandardPath::parentPath(home), privateFolderMode);
        } catch (const std::system_error& e) {
            errorNumber = e.code().value();
            return std::nullopt;
        }
        if (!ensurePrivateFolder(home, errorNumber)) return std::nullopt;
        return TrashLocation{home, {}};
    }

    const std::string top = mountTop(folder, *device);
    const std::string uid = std::to_string(::getuid());
    const std::string shared = StandardPath::join(top, ".Trash");
    struct stat st {};
    // A shared .Trash counts only as a real sticky folder, never through a link.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const std::string mine = StandardPath::join(shared, uid);
        if (ensurePrivateFolder(mine, errorNumber)) return TrashLocation{mine, top};
    }
    const std::string own = StandardPath::join(top, ".Trash-" + uid);
    if (!ensurePrivateFolder(own, errorNumber)) return std::nullopt;
    return TrashLocation{own, top};
}

} // namespace

std::optional<TrashedItem> trashItem(const std::string& path, std::string& error) {
    auto fail = [&](int number) -> std::optional<TrashedItem> {
        error = std::strerror(number);
        return std::nullopt;
    };
    const std::string standardized = StandardPath::standardize(path);
    if (standardized == "/") return fail(EBUSY);
    struct stat st {};
    if (::lstat(standardized.c_str(), &st) != 0) return fail(errno);

    // The item is recorded where it physically stands, so a restore puts it back there.
    const std::string physical = PathResolution::resolvingParentSymlinks(standardized);
    int errorNumber = 0;
    const auto location = locate(physical, errorNumber);
    if (!location) return fail(errorNumber != 0 ? errorNumber : EXDEV);
    const std::string filesDir = StandardPath::join(location->directory, "files");
    const std::string infoDir = StandardPath::join(location->directory, "info");
    if (!ensurePrivateFolder(filesDir, errorNumber) || !ensurePrivateFolder(infoDir, errorNumber)) {
        return fail(errorNumber);
    }

    std::string recordedPath = physical;
    if (!location->topDirectory.empty() && location->topDirectory != "/") {
        recordedPath = physical.substr(location->topDirectory.size() + 1);
    } else if (location->topDirectory == "/") {
        recordedPath = physical.substr(1);
    }
    const std::string info =
        "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" + localDeletionDate() + "\n";

    const std::string name = StandardPath::lastComponent(physical);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoPath = StandardPath::join(infoDir, candidate + ".trashinfo");
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        const bool written = writeAll(fd, info) && ::fsync(fd) == 0;
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.c_str());
            return fail(writeError);
        }
        const std::string trashedPath = StandardPath::join(filesDir, candidate);
        if (::renameat2(AT_FDCWD, physical.c_str(), AT_FDCWD, trashedPath.c_str(), RENAME_NOREPLACE) == 0) {
            return TrashedItem{trashedPath, infoPath};
        }
        const int moveError = errno;
        ::unlink(infoPath.c_str());
        if (moveError != EEXIST) return fail(moveError);
    }
    return fail(EEXIST);
}

} // namespace duvi::FreedesktopTrash
