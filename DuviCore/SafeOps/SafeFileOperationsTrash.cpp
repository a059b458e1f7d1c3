// Move to Trash and permanent delete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/StandardPath.h"
#include "SafeOps/FreedesktopTrash.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/PathResolution.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SafeOps/SafeFileOperationsTrash.h"

namespace duvi::SafeFileOperations {

namespace {

void validateAll(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    for (const auto& path : paths) validateWritablePath(path, std::nullopt, store);
}

struct Frame {
    DIR* dir;
    std::string nameInParent;
};

// Removes everything inside the open folder `rootFD` (which it takes over),
// depth first with an explicit stack. Links are removed, never followed;
// folders are opened with O_NOFOLLOW relative to their parent; a folder on
// another device (a mount inside the target) is not entered. Stops at the
// first error and returns its errno, else 0.
int removeContents(int rootFD, dev_t device) {
    DIR* rootDir = ::fdopendir(rootFD);
    if (rootDir == nullptr) {
        const int error = errno;
        ::close(rootFD);
        return error;
    }
    std::vector<Frame> stack{{rootDir, {}}};
    int failure = 0;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        errno = 0;
        const dirent* entry = ::readdir(frame.dir);
        if (entry == nullptr) {
            if (errno != 0) {
                failure = errno;
                break;
            }
            const std::string emptied = std::move(frame.nameInParent);
            ::closedir(frame.dir);
            stack.pop_back();
            if (!stack.empty() && ::unlinkat(::dirfd(stack.back().dir), emptied.c_str(), AT_REMOVEDIR) != 0 &&
                errno != ENOENT) {
                failure = errno;
                break;
            }
            continue;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const int parentFD = ::dirfd(frame.dir);
        struct stat st {};
        if (::fstatat(parentFD, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            failure = errno;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(parentFD, entry->d_name, 0) != 0 && errno != ENOENT) {
                failure = errno;
                break;
            }
            continue;
        }
        if (st.st_dev != device) {
            failure = EXDEV;
            break;
        }
        const int childFD = ::openat(parentFD, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* child = childFD < 0 ? nullptr : ::fdopendir(childFD);
        if (child == nullptr) {
            failure = errno;
            if (childFD >= 0) ::close(childFD);
            break;
        }
        stack.push_back({child, std::string(name)});
    }
    for (auto& frame : stack) ::closedir(frame.dir);
    return failure;
}

// Removes a file, a link or a whole folder tree. Returns 0 or an errno.
int removeItem(const std::string& path) {
    const std::string standardized = StandardPath::standardize(path);
    if (standardized == "/") return EBUSY;
    const std::string name = StandardPath::lastComponent(standardized);
    const int parentFD = ::open(StandardPath::parentPath(standardized).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFD < 0) return errno;
    int result = 0;
    struct stat st {};
    if (::fstatat(parentFD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parentFD, name.c_str(), 0) != 0) result = errno;
    } else {
        const int fd = ::openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            result = errno;
        } else {
            result = removeContents(fd, st.st_dev);
            if (result == 0 && ::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) != 0) result = errno;
        }
    }
    ::close(parentFD);
    return result;
}

} // namespace

PartialBatchResult moveToTrashWithPartialResult(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    PartialBatchResult result;
    if (paths.empty()) return result;
    validateAll(paths, store);
    for (const auto& path : paths) {
        std::string error;
        if (FreedesktopTrash::trashItem(StandardPath::standardize(path), error)) {
            result.succeededURLs.push_back(path);
        } else if (!result.failedError) {
            result.failedError = error;
        }
    }
    return result;
}

std::vector<std::string> moveToTrash(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    PartialBatchResult result = moveToTrashWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
    return std::move(result.succeededURLs);
}

PartialBatchResult permanentlyDeleteWithPartialResult(const std::vector<std::string>& paths,
                                                      const ProtectedPathsStore& store) {
    PartialBatchResult result;
    if (paths.empty()) return result;
    validateAll(paths, store);
    for (const auto& path : paths) {
        const int error = removeItem(path);
        if (error == 0) {
            result.succeededURLs.push_back(path);
        } else if (!result.failedError) {
            result.failedError = StandardPath::lastComponent(PathResolution::trimTrailingSlashes(path)) + ": " +
                                 std::strerror(error);
        }
    }
    return result;
}

void permanentlyDelete(const std::vector<std::string>& paths, const ProtectedPathsStore& store) {
    const PartialBatchResult result = permanentlyDeleteWithPartialResult(paths, store);
    if (result.failedError) throw SafeFileError::operationFailed(*result.failedError);
}

} // namespace duvi::SafeFileOperations
