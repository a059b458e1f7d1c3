/*
 * Opens folders so that a symbolic link at any point of the path makes the open fail, and hands
 * the result over in a descriptor with one owner. The kernel checks the whole path in one openat2
 * call; where that call does not exist, the path is walked one component at a time from an open
 * folder to the next. Either way a failure comes back as an empty descriptor with the reason in
 * errno.
 */
#include "SafeOps/FolderDescriptor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace duvi {

UniqueFD& UniqueFD::operator=(UniqueFD&& other) noexcept {
    // Without this test, moving an object onto itself would close its descriptor and leave it
    // empty.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFD::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFD::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace FolderDescriptor {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// For kernels without openat2: one component at a time, none followed.
UniqueFD openComponentWise(int dirFD, const std::string& path) {
    const bool absolute = path.front() == '/';
    UniqueFD current(absolute ? ::open("/", folderFlags) : ::openat(dirFD, ".", folderFlags));
    std::size_t start = 0;
    while (current && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        // Repeated and trailing slashes give empty names: "/a//b/" opens only "a", then "b".
        if (name.empty()) continue;
        const int next = ::openat(current.get(), name.c_str(), folderFlags | O_NOFOLLOW);
        int error = errno;
        struct stat st {};
        // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR for a link; say what it is.
        if (next < 0 && error == ENOTDIR && ::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            error = ELOOP;
        }
        current = UniqueFD(next);
        // Set again last, because the fstatat above and the close of the previous folder can both
        // change errno.
        errno = error;
    }
    return current;
}

} // namespace

UniqueFD openWithoutLinks(const std::string& path, int dirFD) {
    if (path.empty()) {
        errno = ENOENT;
        return UniqueFD();
    }
    struct open_how how {};
    how.flags = folderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    // Called through syscall(): older C libraries have no wrapper.
    const long fd = ::syscall(SYS_openat2, dirFD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) return openComponentWise(dirFD, path);
    return UniqueFD(static_cast<int>(fd));
}

} // namespace FolderDescriptor
} // namespace duvi
