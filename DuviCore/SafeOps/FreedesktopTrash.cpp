#include "SafeOps/FreedesktopTrash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FileTransfer.h"
#include "SafeOps/FolderDescriptor.h"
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

// The folder `name` of the open folder `dirFD`, created 0700 when missing. A
// folder that is already there (made earlier, or a moment ago by someone else)
// is used only when it is a real folder owned by this user: a link, or a
// folder someone else made (on a shared volume, to collect other users' items),
// is refused. The test is made on the opened folder itself, so nothing can be
// swapped in between the test and the use. `made` tells whether this call
// created the folder.
UniqueFD openPrivateFolder(int dirFD, const std::string& name, int& errorNumber, bool* made = nullptr) {
    const bool created = ::mkdirat(dirFD, name.c_str(), privateFolderMode) == 0;
    if (!created && errno != EEXIST) {
        errorNumber = errno;
        return UniqueFD();
    }
    if (made != nullptr) *made = created;
    UniqueFD folder = FolderDescriptor::openWithoutLinks(name, dirFD);
    if (!folder) {
        errorNumber = errno; // ELOOP for a link, ENOTDIR for a file
        return UniqueFD();
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        errorNumber = errno;
        return UniqueFD();
    }
    if (st.st_uid != ::geteuid()) {
        errorNumber = EACCES;
        return UniqueFD();
    }
    return folder;
}

// The Trash folders an attempt made, each removed again (while still empty:
// nothing else went into it) unless the attempt succeeds. A volume that
// cannot take an item then keeps no Trash that would make it seem to take
// Trash.
class FoldersMade {
public:
    FoldersMade() = default;
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;
    ~FoldersMade() {
        for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
            ::unlinkat(made->first, made->second.c_str(), AT_REMOVEDIR);
        }
    }
    void note(bool made, int parentFD, const std::string& name) {
        if (made) made_.emplace_back(parentFD, name);
    }
    void keep() { made_.clear(); }

private:
    std::vector<std::pair<int, std::string>> made_; ///< (open parent, name), in the order made
};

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
    UniqueFD folder;
    std::string directory;
    std::string topDirectory; ///< empty for the home Trash (its records hold absolute paths)
    UniqueFD parent;          ///< the folder that holds `folder`
    bool made = false;        ///< `folder` was created for this item
};

// The Trash for items of the folder `folderPath` on `device`, opened.
std::optional<TrashLocation> locate(const std::string& folderPath, dev_t device, int& errorNumber) {
    const std::string home = PlatformPaths::userTrashDirectory();
    const auto homeDevice = deviceOfNearestExisting(home);
    if (homeDevice && *homeDevice == device) {
        const std::string dataHome = StandardPath::parentPath(home);
        try {
            // The data home may be missing on a fresh account.
            AtomicFile::createDirectories(dataHome, privateFolderMode);
        } catch (const std::system_error& e) {
            errorNumber = e.code().value();
            return std::nullopt;
        }
        // The data home is the user's own setting and may be reached through a link.
        UniqueFD dataHomeFD(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dataHomeFD) {
            errorNumber = errno;
            return std::nullopt;
        }
        bool made = false;
        UniqueFD trash = openPrivateFolder(dataHomeFD.get(), StandardPath::lastComponent(home), errorNumber, &made);
        if (!trash) return std::nullopt;
        return TrashLocation{std::move(trash), home, {}, std::move(dataHomeFD), made};
    }

    const std::string top = mountTop(folderPath, device);
    UniqueFD topFD = FolderDescriptor::openWithoutLinks(top);
    if (!topFD) {
        errorNumber = errno;
        return std::nullopt;
    }
    const std::string uid = std::to_string(::getuid());
    // A shared .Trash counts only as a real sticky folder, never through a link.
    UniqueFD shared = FolderDescriptor::openWithoutLinks(".Trash", topFD.get());
    struct stat st {};
    bool made = false;
    if (shared && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX) != 0) {
        int sharedError = 0;
        if (UniqueFD mine = openPrivateFolder(shared.get(), uid, sharedError, &made)) {
            return TrashLocation{std::move(mine), StandardPath::join(top, ".Trash/" + uid), top, std::move(shared), made};
        }
    }
    UniqueFD own = openPrivateFolder(topFD.get(), ".Trash-" + uid, errorNumber, &made);
    if (!own) return std::nullopt;
    return TrashLocation{std::move(own), StandardPath::join(top, ".Trash-" + uid), top, std::move(topFD), made};
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::optional<TrashedItem> trashItemAt(int parentFD, const std::string& parentPath, const std::string& name,
                                       std::string& error, const MoveCheck& check) {
    auto fail = [&](int number) -> std::optional<TrashedItem> {
        error = std::strerror(number);
        return std::nullopt;
    };
    if (!isPlainName(name)) return fail(EINVAL);
    struct stat st {};
    if (::fstatat(parentFD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    struct stat parent {};
    if (::fstat(parentFD, &parent) != 0) return fail(errno);

    int errorNumber = 0;
    const auto location = locate(parentPath, parent.st_dev, errorNumber);
    if (!location) return fail(errorNumber != 0 ? errorNumber : EXDEV);
    FoldersMade made;
    made.note(location->made, location->parent.get(), StandardPath::lastComponent(location->directory));
    bool madeFiles = false, madeInfo = false;
    const UniqueFD files = openPrivateFolder(location->folder.get(), "files", errorNumber, &madeFiles);
    made.note(madeFiles, location->folder.get(), "files");
    if (!files) return fail(errorNumber);
    const UniqueFD info = openPrivateFolder(location->folder.get(), "info", errorNumber, &madeInfo);
    made.note(madeInfo, location->folder.get(), "info");
    if (!info) return fail(errorNumber);

    // The item is recorded where it physically stands, so a restore puts it back there.
    const std::string physical = StandardPath::join(parentPath, name);
    std::string recordedPath = physical;
    if (!location->topDirectory.empty() && location->topDirectory != "/") {
        recordedPath = physical.substr(location->topDirectory.size() + 1);
    } else if (location->topDirectory == "/") {
        recordedPath = physical.substr(1);
    }
    const std::string record =
        "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" + localDeletionDate() + "\n";

    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const std::string infoName = candidate + ".trashinfo";
        const int fd = ::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        const bool written = writeAll(fd, record) && ::fsync(fd) == 0;
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return fail(writeError);
        }
        if (const auto refusal = check ? check() : std::nullopt) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            error = *refusal;
            return std::nullopt;
        }
        // The record holds the name in files/ for this item alone.
        const int moveError = FileTransfer::renameToReservedName(parentFD, name, st, files.get(), candidate);
        if (moveError == 0) {
            made.keep();
            return TrashedItem{StandardPath::join(location->directory, "files/" + candidate),
                               StandardPath::join(location->directory, "info/" + infoName)};
        }
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (moveError == FileTransfer::replacedWhileMoving) {
            error = FileTransfer::moveFailureReason(moveError);
            return std::nullopt;
        }
        if (moveError != EEXIST) return fail(moveError);
    }
    return fail(EEXIST);
}

std::optional<TrashedItem> trashItem(const std::string& path, std::string& error) {
    const std::string standardized = StandardPath::standardize(path);
    if (standardized == "/") {
        error = std::strerror(EBUSY);
        return std::nullopt;
    }
    const std::string parentPath = PathResolution::resolvingSymlinks(StandardPath::parentPath(standardized));
    const UniqueFD parent = FolderDescriptor::openWithoutLinks(parentPath);
    if (!parent) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return trashItemAt(parent.get(), parentPath, StandardPath::lastComponent(standardized), error);
}

} // namespace duvi::FreedesktopTrash
