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
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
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

// An entry of an open folder, with its full path for messages.
struct Entry {
    int folderFD;
    std::string name;
    std::string path;
    /// For the copy's top entry: runs once it exists, before anything goes into it.
    const std::function<void()>* created = nullptr;
};

// Runs the entry's `created`; when it throws, the entry just made goes again.
void announceCreated(const Entry& to, int removeFlags) {
    if (!to.created || !*to.created) return;
    try {
        (*to.created)();
    } catch (...) {
        ::unlinkat(to.folderFD, to.name.c_str(), removeFlags);
        throw;
    }
}

// The names in the open folder (without "." and ".."), read through a second
// descriptor so `folderFD` keeps its own position. Returns 0 or the errno.
int listNames(int folderFD, std::vector<std::string>& names) {
    const int fd = ::openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return error;
}

void copyXattrs(int in, int out) {
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(in, names.data(), names.size());
    if (size <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
        const char* name = names.data() + i;
        i += std::char_traits<char>::length(name) + 1;
        ssize_t valueSize = ::fgetxattr(in, name, nullptr, 0);
        if (valueSize < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(valueSize) + 1);
        valueSize = ::fgetxattr(in, name, value.data(), value.size());
        if (valueSize < 0) continue;
        // Attributes the file system or our rights do not allow are left out.
        ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(valueSize), 0);
    }
}

// Root's copies keep the original owner and group; anyone else's copies belong
// to whoever copies, since only root may give a file away. A file system
// without owners refuses, and the copy goes on without them.
void keepOwner(int out, const struct stat& st) {
    if (::geteuid() == 0) (void)::fchown(out, st.st_uid, st.st_gid);
}

void copyTimes(int out, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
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

void copyFile(int in, const Entry& from, const struct stat& st, const Entry& to) {
    FD out(::openat(to.folderFD, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0) fail(errno, "Cannot create " + to.path);
    announceCreated(to, 0);
    int error = 0;
    if (::ioctl(out.fd, FICLONE, in) != 0) {
        error = copyInKernel(in, out.fd, st.st_size);
        if (error < 0) error = copyByReadWrite(in, out.fd);
    }
    if (error == 0) {
        // Owner first: a change of owner clears set-id bits and capabilities.
        keepOwner(out.fd, st);
        copyXattrs(in, out.fd);
        if (::fchmod(out.fd, st.st_mode & 07777) != 0) error = errno;
    }
    if (error == 0) {
        copyTimes(out.fd, st);
        if (::fsync(out.fd) != 0) error = errno;
    }
    if (error != 0) {
        ::unlinkat(to.folderFD, to.name.c_str(), 0);
        fail(error, "Cannot copy " + from.path + " to " + to.path);
    }
}

void copyLink(const Entry& from, const struct stat& st, const Entry& to) {
    std::vector<char> buffer(static_cast<std::size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
    const ssize_t n = ::readlinkat(from.folderFD, from.name.c_str(), buffer.data(), buffer.size());
    if (n < 0) fail(errno, "Cannot read link " + from.path);
    if (static_cast<std::size_t>(n) == buffer.size()) fail(ENAMETOOLONG, "Cannot read link " + from.path);
    const std::string text(buffer.data(), static_cast<std::size_t>(n));
    if (::symlinkat(text.c_str(), to.folderFD, to.name.c_str()) != 0) fail(errno, "Cannot create link " + to.path);
    announceCreated(to, 0);
    if (::geteuid() == 0) (void)::fchownat(to.folderFD, to.name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(to.folderFD, to.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void copyEntry(const Entry& from, const MountBoundary::MountIdentity& folderMount, const Entry& to);

void copyFolder(int in, const MountBoundary::MountIdentity& mount, const Entry& from, const struct stat& st,
                const Entry& to) {
    // Read before the copy exists, so a copy made inside its own source never
    // meets itself.
    std::vector<std::string> names;
    if (const int error = listNames(in, names); error != 0) fail(error, "Cannot read " + from.path);
    if (::mkdirat(to.folderFD, to.name.c_str(), 0700) != 0) fail(errno, "Cannot create " + to.path);
    announceCreated(to, AT_REMOVEDIR);
    try {
        FD out(::openat(to.folderFD, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (out.fd < 0) fail(errno, "Cannot open " + to.path);
        for (const auto& name : names)
            copyEntry({in, name, from.path + "/" + name}, mount, {out.fd, name, to.path + "/" + name});
        keepOwner(out.fd, st);
        copyXattrs(in, out.fd);
        ::fchmod(out.fd, st.st_mode & 07777);
        copyTimes(out.fd, st);
    } catch (...) {
        // The folder was made just now by this copy: a failed copy takes it away.
        removeEntryAt(to.folderFD, to.name);
        throw;
    }
}

// Copies the entry `from` of an open folder lying on `folderMount` to the new
// entry `to`, relative to the open folders, never through a link and never
// into another mount. What it creates is removed again when it fails.
void copyEntry(const Entry& from, const MountBoundary::MountIdentity& folderMount, const Entry& to) {
    struct stat st {};
    if (::fstatat(from.folderFD, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "Cannot read " + from.path);
    if (S_ISLNK(st.st_mode)) return copyLink(from, st, to);
    const bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !S_ISREG(st.st_mode)) fail(ENOTSUP, "Cannot copy special file " + from.path);
    FD in(::openat(from.folderFD, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
    if (in.fd < 0) fail(errno, "Cannot open " + from.path);
    // The opened item itself is examined, so a mount or a swap made after the
    // look is still caught.
    const auto mount = MountBoundary::identityAt(in.fd, "");
    if (!mount || ::fstat(in.fd, &st) != 0) fail(errno, "Cannot read " + from.path);
    if (MountBoundary::leavesMount(folderMount, *mount))
        fail(EXDEV, "Cannot copy " + from.path + ": it is a mount point, which is never entered");
    if (S_ISDIR(st.st_mode) != isFolder) fail(EAGAIN, "Cannot copy " + from.path + ": it changed while being copied");
    if (isFolder) {
        copyFolder(in.fd, *mount, from, st, to);
    } else {
        copyFile(in.fd, from, st, to);
    }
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
    std::string name;
    std::string path; // relative to the folder the removal was given
    MountBoundary::MountIdentity mount;
    bool keepsSomething = false;
};

// Removes the entry of the folder on top of `stack`, or opens it as a new
// frame when it is a folder to empty first. Links are removed, never
// followed; a folder is opened with O_NOFOLLOW relative to its parent, and one
// that is a mount or lies on another mount (a bind mount of the same device
// too) is never entered: EXDEV. Returns 0 or the errno.
int removeOrOpen(std::vector<Frame>& stack, const dirent& entry) {
    const int folderFD = ::dirfd(stack.back().dir);
    // What is surely not a folder is unlinked at once; anything else is
    // examined before anything happens to it.
    if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) {
        if (::unlinkat(folderFD, entry.d_name, 0) == 0 || errno == ENOENT) return 0;
        if (errno != EISDIR && errno != EPERM) return errno;
    }
    struct statx sx {};
    if (::statx(folderFD, entry.d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(sx.stx_mode)) return ::unlinkat(folderFD, entry.d_name, 0) == 0 || errno == ENOENT ? 0 : errno;
    const int childFD = ::openat(folderFD, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFD < 0) return errno;
    // The open folder itself is checked, so a mount made between the look and
    // the open is still caught.
    const auto mount = MountBoundary::identityAt(childFD, "");
    int error = !mount ? errno : MountBoundary::leavesMount(stack.back().mount, *mount) ? EXDEV : 0;
    DIR* child = error == 0 ? ::fdopendir(childFD) : nullptr;
    if (child == nullptr) {
        if (error == 0) error = errno;
        ::close(childFD);
        return error;
    }
    stack.push_back(Frame{child, entry.d_name, stack.back().path + "/" + entry.d_name, *mount});
    return 0;
}

// Removes everything inside the open folder `rootFD` (which it takes over),
// depth first with an explicit stack and bottom-up: a folder goes once it is
// empty. Without `leftovers` it stops at the first failure; with it, it notes
// the item and goes on, and a folder that keeps something stays without being
// noted itself. Returns 0 when everything went, else the first failure's errno.
int removeContents(int rootFD, const MountBoundary::MountIdentity& rootMount, const std::string& rootPath,
                   std::vector<Leftover>* leftovers) {
    DIR* rootDir = ::fdopendir(rootFD);
    if (rootDir == nullptr) {
        const int error = errno;
        ::close(rootFD);
        if (leftovers != nullptr) leftovers->push_back({rootPath, error});
        return error;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{rootDir, rootPath, rootPath, rootMount});
    int firstFailure = 0;
    // Notes a failure of the item at `path`; answers whether the walk stops.
    const auto failed = [&](int error, std::string path) {
        if (firstFailure == 0) firstFailure = error;
        if (leftovers == nullptr) return true;
        leftovers->push_back({std::move(path), error});
        if (!stack.empty()) stack.back().keepsSomething = true;
        return false;
    };
    while (!stack.empty()) {
        errno = 0;
        const dirent* entry = ::readdir(stack.back().dir);
        if (entry != nullptr) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            const int error = removeOrOpen(stack, *entry);
            if (error != 0 && failed(error, stack.back().path + "/" + entry->d_name)) break;
            continue;
        }
        // The folder is read to its end, or cannot be read further.
        const int readError = errno;
        Frame done = std::move(stack.back());
        stack.pop_back();
        ::closedir(done.dir);
        int error = readError;
        // The folder given is removed by the caller, once this answers 0.
        if (error == 0 && !done.keepsSomething && !stack.empty() &&
            ::unlinkat(::dirfd(stack.back().dir), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            error = errno;
        if (error != 0) {
            if (failed(error, done.path)) break;
        } else if (done.keepsSomething && !stack.empty()) {
            stack.back().keepsSomething = true;
        }
    }
    for (auto& frame : stack) ::closedir(frame.dir);
    return firstFailure;
}

std::string incompleteMoveText(const std::string& source, const std::string& destination,
                               const std::vector<std::string>& left) {
    constexpr std::size_t named = 3;
    std::string text = "Copied " + source + " to " + destination + ", but " + std::to_string(left.size()) +
                       (left.size() == 1 ? " item" : " items") + " could not be removed from the source: ";
    for (std::size_t i = 0; i < left.size() && i < named; ++i) text += (i == 0 ? "" : ", ") + left[i];
    if (left.size() > named) text += " and " + std::to_string(left.size() - named) + " more";
    return text;
}

// Writes everything of the file system that holds the item `path` to the disk.
int syncFileSystemOf(const std::string& path) {
    FD fd(::open(StandardPath::parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return errno;
    return ::syncfs(fd.fd) == 0 ? 0 : errno;
}

// The names of an item's extended attributes (a link's own, never followed);
// empty when it has none or the file system keeps none.
std::vector<std::string> attributeNames(const std::string& path) {
    std::vector<char> buffer;
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return {};
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {}; // grew meanwhile: ask again
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < buffer.size();) {
        const std::string name(buffer.data() + i);
        i += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::optional<std::string> attributeValue(const std::string& path, const std::string& name) {
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) return std::string(value.data(), static_cast<std::size_t>(got));
        if (errno != ERANGE) return std::nullopt;
    }
}

// Labels a security module gives each file on its own file system: a copy
// gets the destination's, so they are not the original's to keep.
bool isSecurityLabel(std::string_view name) {
    for (const std::string_view label : {"security.selinux", "security.SMACK64", "security.apparmor", "security.ima",
                                         "security.evm"}) {
        if (name.compare(0, label.size(), label) == 0) return true;
    }
    return false;
}

// Copies, verifies, makes the copy durable, and only then removes the source,
// item by item. From the moment the copy is verified it is never deleted:
// when the source cannot be fully removed, the two places together still hold
// everything, and the caller learns what is left at the source.
void moveAcrossDevices(const std::string& source, const std::string& destination) {
    copyItem(source, destination);
    if (!treesMatch(source, destination)) {
        removeItemQuietly(destination);
        fail(EIO, "Cannot move " + source + ": the copy does not match the original, which is untouched");
    }
    if (const auto lost = firstAttributeNotKept(source, destination)) {
        removeItemQuietly(destination);
        fail(ENOTSUP, "Cannot move " + source + ": " + lost->describe() + "; the original is untouched");
    }
    if (const int error = syncFileSystemOf(destination); error != 0) {
        removeItemQuietly(destination);
        fail(error, "Cannot move " + source + ": the copy could not be written to disk; the original is untouched");
    }
    std::vector<Leftover> leftovers;
    const int error = removeEntry(source, &leftovers);
    if (error == 0) return;
    const std::string folder = StandardPath::parentPath(source);
    std::vector<std::string> left;
    for (const auto& leftover : leftovers) left.push_back(StandardPath::join(folder, leftover.path));
    if (left.empty()) left.push_back(source);
    const std::string text = incompleteMoveText(source, destination, left);
    throw IncompleteMoveError(error, text, std::move(left));
}

} // namespace

namespace {

/// `a` and `b` are the same tree (`exact`), or every entry of `a` is in `b`
/// with the same kind, size, link text and bytes.
bool compareTrees(const std::string& a, const std::string& b, bool exact) {
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
    if (S_ISLNK(sa.st_mode)) return linkText(a) == linkText(b);
    if (S_ISREG(sa.st_mode)) return sa.st_size == sb.st_size && sameFileContents(a, b);
    if (!S_ISDIR(sa.st_mode)) return true;
    const auto na = sortedEntryNames(a);
    if (exact && na != sortedEntryNames(b)) return false;
    return std::all_of(na.begin(), na.end(),
                       [&](const std::string& name) { return compareTrees(a + "/" + name, b + "/" + name, exact); });
}

} // namespace

bool treesMatch(const std::string& a, const std::string& b) { return compareTrees(a, b, true); }

bool treeHeldBy(const std::string& part, const std::string& whole) { return compareTrees(part, whole, false); }

std::string AttributeNotKept::describe() const {
    return "the destination does not keep the extended attribute " + attribute + " of " + path;
}

std::optional<AttributeNotKept> firstAttributeNotKept(const std::string& original, const std::string& copy) {
    struct stat status {};
    if (::lstat(original.c_str(), &status) != 0) return std::nullopt;
    // A copy keeps the attributes of files and folders; a link is copied as its text alone.
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    for (const std::string& name : attributeNames(original)) {
        if (isSecurityLabel(name)) continue;
        const auto value = attributeValue(original, name);
        if (value && attributeValue(copy, name) != value) return AttributeNotKept{original, name};
    }
    if (!S_ISDIR(status.st_mode)) return std::nullopt;
    for (const std::string& name : sortedEntryNames(original)) {
        if (auto lost = firstAttributeNotKept(original + "/" + name, copy + "/" + name)) return lost;
    }
    return std::nullopt;
}

std::vector<std::string> sortedEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    FD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0 || listNames(fd.fd, names) != 0) return {};
    std::sort(names.begin(), names.end());
    return names;
}

bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void copyItem(const std::string& source, const std::string& destination, const std::function<void()>& created) {
    if (existsNoFollow(destination)) fail(EEXIST, "An item named " + StandardPath::lastComponent(destination) + " already exists");
    const std::string sourceName = StandardPath::lastComponent(source);
    const std::string destinationName = StandardPath::lastComponent(destination);
    if (sourceName.empty() || destinationName.empty()) fail(EINVAL, "Cannot copy " + source + " to " + destination);
    FD sourceFolder(::open(StandardPath::parentPath(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sourceFolder.fd < 0) fail(errno, "Cannot read " + source);
    FD destinationFolder(::open(StandardPath::parentPath(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destinationFolder.fd < 0) fail(errno, "Cannot create " + destination);
    const auto mount = MountBoundary::identityAt(sourceFolder.fd, "");
    if (!mount) fail(errno, "Cannot read " + source);
    copyEntry({sourceFolder.fd, sourceName, source}, *mount,
              {destinationFolder.fd, destinationName, destination, &created});
}

void copyItem(const std::string& source, const std::string& destination) { copyItem(source, destination, {}); }

bool flagRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The plain rename of the fallback, after a last look that the new name is
// free. What is made at the new name between this look and the rename is
// replaced by it where a rename may replace it (an empty folder by a folder,
// a file by a file): without the no-replace flag no call closes that window
// of one system call.
int renameAfterLook(int fromFD, const std::string& fromName, int toFD, const std::string& toName) {
    struct stat taken {};
    if (::fstatat(toFD, toName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromFD, fromName.c_str(), toFD, toName.c_str()) == 0 ? 0 : errno;
}

} // namespace

int unlinkIfSameFile(int folderFD, const std::string& name, const struct stat& expected) noexcept {
    struct stat now {};
    if (::fstatat(folderFD, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!sameFile(now, expected)) return replacedWhileMoving;
    // The look and the unlink are two calls: no call removes a name only while
    // it is a given file.
    return ::unlinkat(folderFD, name.c_str(), 0) == 0 ? 0 : errno;
}

int renameWithoutReplacing(int fromFD, const std::string& fromName, int toFD, const std::string& toName) noexcept {
    if (::renameat2(fromFD, fromName.c_str(), toFD, toName.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (!flagRefused(e)) return e;
    // The file system cannot refuse a replacement itself: anything but a
    // folder is linked under the new name (which never replaces), a folder is
    // renamed after a last look that the new name is free.
    struct stat st {};
    if (::fstatat(fromFD, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return renameAfterLook(fromFD, fromName, toFD, toName);
    if (::linkat(fromFD, fromName.c_str(), toFD, toName.c_str(), 0) != 0) return errno;
    // The old name goes only while it is still the file linked: a file saved
    // over it meanwhile (renamed over it by an editor or a sync client) stays
    // there, and the new link is taken back. An old name already gone (an
    // unlink that a share carried out but answered "not found", its first
    // reply lost) leaves the item under its new name, which then stays.
    const int removal = unlinkIfSameFile(fromFD, fromName, st);
    if (removal == 0 || removal == ENOENT) return 0;
    // The new link goes while it is the file looked at, or the one the old
    // name holds now (a save that came before the link was linked): either
    // way that file keeps a name.
    if (unlinkIfSameFile(toFD, toName, st) == replacedWhileMoving) {
        struct stat now {};
        if (::fstatat(fromFD, fromName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) (void)unlinkIfSameFile(toFD, toName, now);
    }
    return removal;
}

int renameToReservedName(int fromFD, const std::string& fromName, const struct stat& expected, int toFD,
                         const std::string& toName) noexcept {
    if (::renameat2(fromFD, fromName.c_str(), toFD, toName.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (!flagRefused(e)) return e;
    // A plain rename after a last look: it takes whatever stands at the old
    // name when it runs, so a file saved over the item between the look and
    // the rename moves in its place and is never in no file, as it could be
    // between a link and an unlink.
    struct stat now {};
    if (::fstatat(fromFD, fromName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!sameFile(now, expected)) return replacedWhileMoving;
    return renameAfterLook(fromFD, fromName, toFD, toName);
}

std::string moveFailureReason(int error) {
    if (error == replacedWhileMoving) return "another file took its place while it was being moved, and was left there";
    return std::strerror(error);
}

void moveItem(const std::string& source, const std::string& destination) {
    const int e = renameWithoutReplacing(AT_FDCWD, source, AT_FDCWD, destination);
    if (e == 0) return;
    if (e == EXDEV) return moveAcrossDevices(source, destination);
    if (e == replacedWhileMoving) fail(e, "Cannot move " + source + " to " + destination + ": " + moveFailureReason(e));
    fail(e, "Cannot move " + source + " to " + destination);
}

int removeEntryAt(int parentFD, const std::string& name, std::vector<Leftover>* leftovers) noexcept {
    // Notes the item as left when the caller collects leftovers.
    const auto left = [&](int error) {
        if (leftovers != nullptr) leftovers->push_back({name, error});
        return error;
    };
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return left(EINVAL);
    const auto parentMount = MountBoundary::identityAt(parentFD, "");
    if (!parentMount) return left(errno);
    struct statx sx {};
    if (::statx(parentFD, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
        return errno == ENOENT && leftovers != nullptr ? 0 : left(errno);
    if (!S_ISDIR(sx.stx_mode)) return ::unlinkat(parentFD, name.c_str(), 0) == 0 ? 0 : left(errno);
    const int fd = ::openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return left(errno);
    const auto mount = MountBoundary::identityAt(fd, "");
    if (!mount || MountBoundary::leavesMount(*parentMount, *mount)) {
        const int error = mount ? EXDEV : errno;
        ::close(fd);
        return left(error);
    }
    if (const int error = removeContents(fd, *mount, name, leftovers); error != 0) return error;
    return ::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : left(errno);
}

int removeEntry(const std::string& path, std::vector<Leftover>* leftovers) noexcept {
    try {
        const std::string standardized = StandardPath::standardize(path);
        const std::string name = StandardPath::lastComponent(standardized);
        if (standardized == "/") {
            if (leftovers != nullptr) leftovers->push_back({standardized, EBUSY});
            return EBUSY;
        }
        const int parentFD =
            ::open(StandardPath::parentPath(standardized).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFD < 0) {
            const int error = errno;
            if (leftovers != nullptr) leftovers->push_back({name, error});
            return error;
        }
        const int result = removeEntryAt(parentFD, name, leftovers);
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
