#include "SafeOps/FileTransfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "Platform/StandardPath.h"
#include "SafeOps/MountBoundary.h"
#include "SafeOps/OperationLedgerEntry.h"

namespace duvi::FileTransfer {

namespace {

[[noreturn]] void fail(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

struct FD {
    int fd = -1;
    explicit FD(int f) : fd(f) {}
    ~FD() {
        if (fd >= 0) ::close(fd);
    }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
};

void copyXattrs(const std::string& source, const std::string& destination) {
    ssize_t size = ::llistxattr(source.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::llistxattr(source.c_str(), names.data(), names.size());
    if (size <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
        const char* name = names.data() + i;
        i += std::char_traits<char>::length(name) + 1;
        ssize_t valueSize = ::lgetxattr(source.c_str(), name, nullptr, 0);
        if (valueSize < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(valueSize) + 1);
        valueSize = ::lgetxattr(source.c_str(), name, value.data(), value.size());
        if (valueSize < 0) continue;
        // Attributes the file system or our rights do not allow are left out.
        ::lsetxattr(destination.c_str(), name, value.data(), static_cast<std::size_t>(valueSize), 0);
    }
}

void copyTimes(const std::string& destination, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies the bytes with a plain read/write loop: the way that works between any
// two file systems. Returns 0 or the errno of the failure.
int copyByReadWrite(int in, int out) {
    constexpr std::size_t bufferSize = 1 << 20;
    std::vector<char> buffer(bufferSize);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            written += n;
        }
    }
}

// Copies the bytes in the kernel. Answers -1 before any byte was copied when the
// kernel cannot copy between these two files (different file-system types since
// Linux 5.19, or file systems without support), so the caller falls back.
int copyInKernel(int in, int out, off_t size) {
    off_t remaining = size;
    bool copiedAny = false;
    while (remaining > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(remaining), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            const bool unsupported = e == EXDEV || e == EINVAL || e == EOPNOTSUPP || e == ENOSYS || e == EBADF;
            return !copiedAny && unsupported ? -1 : e;
        }
        if (n == 0) break; // the file shrank while being copied
        copiedAny = true;
        remaining -= n;
    }
    return 0;
}

void copyFileContents(const std::string& source, const std::string& destination, const struct stat& st) {
    FD in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0) fail(errno, "Cannot open " + source);
    FD out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0) fail(errno, "Cannot create " + destination);
    int error = 0;
    if (::ioctl(out.fd, FICLONE, in.fd) != 0) {
        error = copyInKernel(in.fd, out.fd, st.st_size);
        if (error < 0) error = copyByReadWrite(in.fd, out.fd);
    }
    if (error == 0 && (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::fsync(out.fd) != 0)) error = errno;
    if (error != 0) {
        ::unlink(destination.c_str());
        fail(error, "Cannot copy " + source + " to " + destination);
    }
}

void copyRecursive(const std::string& source, const std::string& destination) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) fail(errno, "Cannot read " + source);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(source.c_str(), buffer.data(), buffer.size());
        if (n < 0) fail(errno, "Cannot read link " + source);
        if (::symlink(std::string(buffer.data(), static_cast<std::size_t>(n)).c_str(), destination.c_str()) != 0)
            fail(errno, "Cannot create link " + destination);
        copyTimes(destination, st);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(destination.c_str(), 0700) != 0) fail(errno, "Cannot create " + destination);
        DIR* dir = ::opendir(source.c_str());
        if (dir == nullptr) fail(errno, "Cannot read " + source);
        std::vector<std::string> names;
        while (struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) copyRecursive(source + "/" + name, destination + "/" + name);
        copyXattrs(source, destination);
        ::chmod(destination.c_str(), st.st_mode & 07777);
        copyTimes(destination, st);
        return;
    }
    if (!S_ISREG(st.st_mode)) fail(ENOTSUP, "Cannot copy special file " + source);
    copyFileContents(source, destination, st);
    copyXattrs(source, destination);
    copyTimes(destination, st);
}

bool sameFileContents(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0) {
            same = false;
            break;
        }
        std::size_t filled = 0;
        while (filled < static_cast<std::size_t>(na)) {
            const ssize_t nb = ::read(fb, bb.data() + filled, static_cast<std::size_t>(na) - filled);
            if (nb <= 0) break;
            filled += static_cast<std::size_t>(nb);
        }
        if (filled != static_cast<std::size_t>(na) || std::memcmp(ba.data(), bb.data(), filled) != 0) same = false;
        if (na == 0) {
            char extra;
            if (::read(fb, &extra, 1) != 0) same = false;
            break;
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

std::string linkText(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

struct Frame {
    DIR* dir;
    std::string nameInParent;
    MountBoundary::MountIdentity mount;
};

// Removes everything inside the open folder `rootFD` (which it takes over),
// depth first with an explicit stack. Links are removed, never followed;
// folders are opened with O_NOFOLLOW relative to their parent; a folder that
// is a mount or lies on another mount (a bind mount of the same device too) is
// never entered and ends the walk with EXDEV. Stops at the first error and
// returns its errno, else 0.
int removeContents(int rootFD, const MountBoundary::MountIdentity& rootMount) {
    DIR* rootDir = ::fdopendir(rootFD);
    if (rootDir == nullptr) {
        const int error = errno;
        ::close(rootFD);
        return error;
    }
    std::vector<Frame> stack{{rootDir, {}, rootMount}};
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
        // A folder entry (or one of unknown type) is examined before anything
        // happens to it; anything else is unlinked at once.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
            if (::unlinkat(parentFD, entry->d_name, 0) == 0 || errno == ENOENT) continue;
            if (errno != EISDIR && errno != EPERM) {
                failure = errno;
                break;
            }
        }
        struct statx sx {};
        if (::statx(parentFD, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) {
            if (errno == ENOENT) continue;
            failure = errno;
            break;
        }
        if (!S_ISDIR(sx.stx_mode)) {
            if (::unlinkat(parentFD, entry->d_name, 0) != 0 && errno != ENOENT) {
                failure = errno;
                break;
            }
            continue;
        }
        const int childFD = ::openat(parentFD, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFD < 0) {
            failure = errno;
            break;
        }
        // The open folder itself is checked, so a mount made between the look
        // and the open is still caught.
        const auto mount = MountBoundary::identityAt(childFD, "");
        if (!mount || MountBoundary::leavesMount(frame.mount, *mount)) {
            failure = mount ? EXDEV : errno;
            ::close(childFD);
            break;
        }
        DIR* child = ::fdopendir(childFD);
        if (child == nullptr) {
            failure = errno;
            ::close(childFD);
            break;
        }
        stack.push_back({child, std::string(name), *mount});
    }
    for (auto& frame : stack) ::closedir(frame.dir);
    return failure;
}

} // namespace

bool treesMatch(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
    if (S_ISLNK(sa.st_mode)) return linkText(a) == linkText(b);
    if (S_ISREG(sa.st_mode)) return sa.st_size == sb.st_size && sameFileContents(a, b);
    if (!S_ISDIR(sa.st_mode)) return true;
    const auto na = sortedEntryNames(a);
    if (na != sortedEntryNames(b)) return false;
    return std::all_of(na.begin(), na.end(), [&](const std::string& name) { return treesMatch(a + "/" + name, b + "/" + name); });
}


std::vector<std::string> sortedEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void copyItem(const std::string& source, const std::string& destination) {
    if (existsNoFollow(destination)) fail(EEXIST, "An item named " + StandardPath::lastComponent(destination) + " already exists");
    try {
        copyRecursive(source, destination);
    } catch (...) {
        removeItemQuietly(destination);
        throw;
    }
}

void moveItem(const std::string& source, const std::string& destination) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
    const int e = errno;
    if (e == EXDEV) {
        copyItem(source, destination);
        try {
            removeItem(source);
        } catch (...) {
            removeItemQuietly(destination);
            throw;
        }
        return;
    }
    if (e != EINVAL && e != ENOSYS) fail(e, "Cannot move " + source + " to " + destination);
    // The file system cannot refuse a replacement itself: link then unlink for
    // non-folders, and a last look before renaming a folder.
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) fail(errno, "Cannot read " + source);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(source.c_str(), destination.c_str()) != 0) fail(errno, "Cannot move " + source + " to " + destination);
        if (::unlink(source.c_str()) != 0) {
            const int ue = errno;
            ::unlink(destination.c_str());
            fail(ue, "Cannot move " + source);
        }
        return;
    }
    if (existsNoFollow(destination)) fail(EEXIST, "Cannot move " + source + ": " + destination + " already exists");
    if (::rename(source.c_str(), destination.c_str()) != 0) fail(errno, "Cannot move " + source + " to " + destination);
}

int removeEntryAt(int parentFD, const std::string& name) noexcept {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
    const auto parentMount = MountBoundary::identityAt(parentFD, "");
    if (!parentMount) return errno;
    struct statx sx {};
    if (::statx(parentFD, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) return errno;
    if (!S_ISDIR(sx.stx_mode)) return ::unlinkat(parentFD, name.c_str(), 0) == 0 ? 0 : errno;
    const int fd = ::openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const auto mount = MountBoundary::identityAt(fd, "");
    if (!mount || MountBoundary::leavesMount(*parentMount, *mount)) {
        const int error = mount ? EXDEV : errno;
        ::close(fd);
        return error;
    }
    const int result = removeContents(fd, *mount);
    if (result != 0) return result;
    return ::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int removeEntry(const std::string& path) noexcept {
    try {
        const std::string standardized = StandardPath::standardize(path);
        if (standardized == "/") return EBUSY;
        const int parentFD =
            ::open(StandardPath::parentPath(standardized).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFD < 0) return errno;
        const int result = removeEntryAt(parentFD, StandardPath::lastComponent(standardized));
        ::close(parentFD);
        return result;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

void removeItem(const std::string& path) {
    if (const int error = removeEntry(path); error != 0) {
        const std::string reason = error == EXDEV ? "it holds a mount point, which is never entered" : std::strerror(error);
        throw std::system_error(error, std::generic_category(), "Cannot remove " + path + ": " + reason);
    }
}

void removeItemQuietly(const std::string& path) noexcept { removeEntry(path); }

std::string newUUIDText() { return LedgerUUID::random().uuidString(); }

std::string newUUIDPrefix() { return newUUIDText().substr(0, 8); }

} // namespace duvi::FileTransfer
