// The files processes use (open, mapped, run, named, worked in), read from
// /proc; the local-mount test over this process's mount table (read here, so
// the native layer depends on nothing above it), the list of network
// file-system types, and the snapshot lister (no snapshots on Linux).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "native/orv_native.h"

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";
constexpr std::size_t unlinkedWalkLimit = 8192;

int fail(int* outErrno, int error) {
    if (outErrno != nullptr) *outErrno = error;
    return -1;
}

template <std::size_t N>
void copyTruncated(char (&destination)[N], std::string_view source) {
    const std::size_t length = std::min(source.size(), N - 1);
    std::memcpy(destination, source.data(), length);
    destination[length] = '\0';
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isNumericName(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

std::string readLinkText(const std::string& path) {
    char buffer[PATH_MAX + 64];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

/// The short command name of a process, or "pid-<n>" when it cannot be read.
std::string processName(pid_t pid) {
    std::string name;
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got > 0) name.assign(buffer, static_cast<std::size_t>(got));
        while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    }
    if (name.empty()) name = "pid-" + std::to_string(pid);
    return name;
}

std::uint32_t encodedDevice(dev_t device) { return orv_encode_dev(major(device), minor(device)); }

/// The ids of the processes listed in /proc, ascending.
std::vector<pid_t> processIDs() {
    std::vector<pid_t> pids;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return pids;
    while (const dirent* entry = ::readdir(processes)) {
        if (!isNumericName(entry->d_name)) continue;
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        if (pid >= 1 && pid <= INT32_MAX) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    std::sort(pids.begin(), pids.end());
    return pids;
}

/// Calls `visit(linkPath, target)` for every descriptor of the process whose
/// descriptor folder can be read. `visit` returns false to stop; so does this.
template <class Visit>
bool walkDescriptorsOf(pid_t pid, Visit&& visit) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) return true;  // exited, or another user's
    bool goOn = true;
    while (goOn) {
        const dirent* entry = ::readdir(descriptors);
        if (entry == nullptr) break;
        if (!isNumericName(entry->d_name)) continue;
        const std::string linkPath = folder + "/" + entry->d_name;
        const std::string target = readLinkText(linkPath);
        if (target.empty()) continue;
        goOn = visit(linkPath, target);
    }
    ::closedir(descriptors);
    return goOn;
}

/// Calls `visit(pid, linkPath, target)` for every descriptor of every process
/// whose descriptor folder can be read, in process-id order. `visit` returns
/// false to stop the whole walk.
template <class Visit>
void walkOpenDescriptors(Visit&& visit) {
    for (const pid_t pid : processIDs()) {
        const bool goOn = walkDescriptorsOf(
            pid, [&](const std::string& linkPath, const std::string& target) { return visit(pid, linkPath, target); });
        if (!goOn) break;
    }
}

/// The whole of a small /proc file; empty when it cannot be read.
std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    return text;
}

/// A file a process uses, as the kernel names it.
struct HeldFile {
    int kind = 0;           ///< an ORV_PROCESS_ kind
    std::string path;       ///< without the kernel's " (deleted)"
    bool deleted = false;   ///< the kernel marks it " (deleted)" (and, where it can tell, no name is left)
    bool identified = false;
    std::uint32_t device = 0;  ///< encoded; with `inode`, valid when `identified`
    std::uint64_t inode = 0;
};

/// Fills `file` from a /proc link (descriptor, working folder, executable).
bool heldThroughLink(const std::string& linkPath, int kind, HeldFile& file) {
    std::string target = readLinkText(linkPath);
    if (target.empty() || target.front() != '/') return false;  // pipes, sockets, anonymous inodes
    file = HeldFile{};
    file.kind = kind;
    struct stat info;
    file.identified = ::stat(linkPath.c_str(), &info) == 0;
    if (file.identified) {
        file.device = encodedDevice(info.st_dev);
        file.inode = info.st_ino;
    }
    // A name that merely ends so is not taken for a deleted file while it still has links.
    file.deleted = endsWith(target, deletedSuffix) && (!file.identified || info.st_nlink == 0);
    if (file.deleted) target.resize(target.size() - deletedSuffix.size());
    file.path = std::move(target);
    return true;
}

template <class Number>
bool parsed(std::string_view text, int base, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

/// The files a process maps, from /proc/<pid>/maps ("start-end perms offset
/// major:minor inode   path"), each file once.
template <class Visit>
bool walkMappedFilesOf(pid_t pid, Visit&& visit) {
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        // Five fields, then blanks, then the path.
        std::size_t position = 0;
        std::string_view fields[5];
        bool complete = true;
        for (auto& field : fields) {
            while (position < line.size() && line[position] == ' ') ++position;
            const std::size_t end = line.find(' ', position);
            if (end == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(position, end - position);
            position = end;
        }
        if (!complete) continue;
        while (position < line.size() && line[position] == ' ') ++position;
        const std::string_view path = line.substr(position);
        if (path.empty() || path.front() != '/') continue;  // anonymous, heap, stack, vdso
        const std::string_view device = fields[3];
        const std::size_t colon = device.find(':');
        unsigned int major = 0, minor = 0;
        std::uint64_t inode = 0;
        if (colon == std::string_view::npos || !parsed(device.substr(0, colon), 16, major) ||
            !parsed(device.substr(colon + 1), 16, minor) || !parsed(fields[4], 10, inode) || inode == 0)
            continue;
        HeldFile file;
        file.kind = ORV_PROCESS_MAPPED_FILES;
        file.identified = true;
        file.device = orv_encode_dev(major, minor);
        file.inode = inode;
        if (!seen.emplace(file.device, file.inode).second) continue;
        file.deleted = endsWith(path, deletedSuffix);
        file.path.assign(file.deleted ? path.substr(0, path.size() - deletedSuffix.size()) : path);
        if (!visit(file)) return false;
    }
    return true;
}

/// The existing files a process's command line names, links resolved:
/// absolute arguments, and relative ones taken against its working folder.
/// Options are skipped.
template <class Visit>
bool walkArgumentFilesOf(pid_t pid, const std::string& workingFolder, Visit&& visit) {
    const std::string text = readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        std::string argument = text.substr(start, end - start);
        start = end + 1;
        if (argument.empty() || argument.front() == '-') continue;
        if (argument.front() != '/') {
            if (workingFolder.empty()) continue;
            argument = workingFolder + "/" + argument;
        }
        char resolved[PATH_MAX];
        struct stat info;
        if (::realpath(argument.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0) continue;
        HeldFile file;
        file.kind = ORV_PROCESS_ARGUMENTS;
        file.path = resolved;
        file.identified = true;
        file.device = encodedDevice(info.st_dev);
        file.inode = info.st_ino;
        if (!visit(file)) return false;
    }
    return true;
}

/// Calls `visit(pid, file)` for every file of the `kinds` asked that each
/// readable process uses, in process-id order: its executable, working
/// folder, command-line files, open descriptors (files and folders, not
/// pipes or sockets) and mapped files. `visit` returns false to stop.
template <class Visit>
void walkHeldFiles(int kinds, Visit&& visit) {
    for (const pid_t pid : processIDs()) {
        const std::string base = "/proc/" + std::to_string(pid);
        const auto each = [&](const HeldFile& file) { return visit(pid, file); };
        HeldFile file;
        if ((kinds & ORV_PROCESS_EXECUTABLE) && heldThroughLink(base + "/exe", ORV_PROCESS_EXECUTABLE, file) &&
            !each(file))
            return;
        std::string workingFolder;
        if ((kinds & (ORV_PROCESS_WORKING_FOLDER | ORV_PROCESS_ARGUMENTS)) &&
            heldThroughLink(base + "/cwd", ORV_PROCESS_WORKING_FOLDER, file)) {
            if (!file.deleted) workingFolder = file.path;
            if ((kinds & ORV_PROCESS_WORKING_FOLDER) && !each(file)) return;
        }
        if ((kinds & ORV_PROCESS_ARGUMENTS) && !walkArgumentFilesOf(pid, workingFolder, each)) return;
        if (kinds & ORV_PROCESS_OPEN_FILES) {
            const bool goOn = walkDescriptorsOf(pid, [&](const std::string& linkPath, const std::string&) {
                HeldFile held;
                return !heldThroughLink(linkPath, ORV_PROCESS_OPEN_FILES, held) || each(held);
            });
            if (!goOn) return;
        }
        if ((kinds & ORV_PROCESS_MAPPED_FILES) && !walkMappedFilesOf(pid, each)) return;
    }
}

/// Memory-backed objects (memfd, POSIX and System V shared memory, tmpfs
/// files) hold no disk space, so they are not reported as deleted files.
bool isMemoryBacked(std::string_view target, const std::string& linkPath) {
    if (target.rfind("/memfd:", 0) == 0 || target.rfind("/dev/shm/", 0) == 0 || target.rfind("/SYSV", 0) == 0)
        return true;
    struct statfs fileSystem;
    if (::statfs(linkPath.c_str(), &fileSystem) != 0) return true;
    const auto type = static_cast<unsigned long>(fileSystem.f_type);
    return type == TMPFS_MAGIC || type == RAMFS_MAGIC || type == HUGETLBFS_MAGIC;
}

/// The mount table of this process's mount namespace; empty when it cannot be read.
std::string readMountTable() { return readProcFile("/proc/self/mountinfo"); }

std::string unescapeMountField(std::string_view field) {
    std::string out(field.size(), '\0');
    out.resize(orv_unescape_mount_field(field.data(), field.size(), out.data()));
    return out;
}

/// True when `path` is `folder` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

/// The file-system type of the mount that holds `path` (absolute, without
/// symbolic links): the one with the longest mount point at or above it, the
/// later line among equal ones, as a later mount covers an earlier one. Empty
/// when no line matches. A line reads "id parent major:minor root mount-point
/// options [optional fields] - type source super-options".
std::string typeOfMountHolding(std::string_view table, std::string_view path) {
    std::string bestType;
    std::size_t bestLength = 0;
    bool found = false;
    while (!table.empty()) {
        const std::size_t newline = table.find('\n');
        const std::string_view line = table.substr(0, newline);
        table = newline == std::string_view::npos ? std::string_view() : table.substr(newline + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0; start < line.size();) {
            const std::size_t space = line.find(' ', start);
            const std::size_t end = space == std::string_view::npos ? line.size() : space;
            if (end > start) fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (fields.size() < 6 || separator + 1 >= fields.size()) continue; // malformed
        const std::string mountPoint = unescapeMountField(fields[4]);
        if (!isAtOrBelow(path, mountPoint)) continue;
        if (!found || mountPoint.size() >= bestLength) {
            found = true;
            bestLength = mountPoint.size();
            bestType.assign(fields[separator + 1]);
        }
    }
    return bestType;
}

} // namespace

// Folds the macOS data-volume and /private aliases away so paths compare as
// the user sees them; returns a pointer into `path` (or to "/").
static const char* orv_normalize_compare_path(const char* path) {
    static const char ssv_prefix[] = "/System/Volumes/Data";
    static const char priv_prefix[] = "/private";
    const std::size_t ssvLength = sizeof ssv_prefix - 1;
    if (std::strncmp(path, ssv_prefix, ssvLength) == 0) {
        if (path[ssvLength] == '\0') return "/";
        if (path[ssvLength] == '/') path += ssvLength;
    }
    const std::size_t privLength = sizeof priv_prefix - 1;
    if (std::strncmp(path, priv_prefix, privLength) == 0) {
        const char* rest = path + privLength;
        for (const char* folder : {"/var", "/tmp", "/etc"}) {
            if (std::strncmp(rest, folder, 4) == 0 && (rest[4] == '\0' || rest[4] == '/')) return rest;
        }
    }
    return path;
}

// Largest first.
static bool orv_compare_unlinked_desc(const orv_unlinked_fd& a, const orv_unlinked_fd& b) { return a.size > b.size; }

extern "C" size_t orv_unescape_mount_field(const char* field, size_t length, char* out) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        if (field[i] == '\\' && i + 3 < length) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out[written++] = static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out[written++] = field[i];
    }
    return written;
}

extern "C" int orv_is_network_fs_type(const char* type, size_t length) {
    static constexpr std::string_view networkTypes[] = {
        "smbfs", "nfs", "afpfs", "webdav", "cifs", "nfs4", "smb3", "fuse.sshfs", "9p", "ceph", "davfs",
    };
    if (type == nullptr) return 0;
    std::string_view name(type, length);
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    for (const std::string_view candidate : networkTypes) {
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
            same = c == candidate[i];
        }
        if (same) return 1;
    }
    return 0;
}

extern "C" int orv_is_local_mount(const char* path, char* fstype_buf, size_t fstype_buf_size, int* out_errno) {
    if (path == nullptr || *path == '\0') return fail(out_errno, EINVAL);
    struct stat info;
    if (::stat(path, &info) != 0) return fail(out_errno, errno);
    char resolved[PATH_MAX];
    const std::string located = ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);

    const std::string type = typeOfMountHolding(readMountTable(), located);
    if (type.empty()) return fail(out_errno, ENOENT);
    if (fstype_buf != nullptr && fstype_buf_size > 0) {
        const std::size_t length = std::min(type.size(), fstype_buf_size - 1);
        std::memcpy(fstype_buf, type.data(), length);
        fstype_buf[length] = '\0';
    }
    return orv_is_network_fs_type(type.data(), type.size()) != 0 ? 0 : 1;
}

extern "C" int orv_list_apfs_snapshots(const char* mount_path, orv_snapshot* out, uint32_t capacity) {
    (void)mount_path;
    (void)out;
    (void)capacity;
    return 0;
}

extern "C" int orv_find_unlinked_open_files(orv_unlinked_fd* out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    std::vector<orv_unlinked_fd> found;
    found.reserve(std::min<std::size_t>(std::max<std::size_t>(capacity, 1024), unlinkedWalkLimit));
    std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
    pid_t namedPid = 0;
    std::string name;

    walkOpenDescriptors([&](pid_t pid, const std::string& linkPath, const std::string& target) {
        if (!endsWith(target, deletedSuffix)) return true;
        struct stat info;
        if (::stat(linkPath.c_str(), &info) != 0) return true;
        if (!S_ISREG(info.st_mode) || info.st_nlink != 0 || info.st_blocks < 1) return true;
        if (isMemoryBacked(target, linkPath)) return true;
        const std::uint32_t device = encodedDevice(info.st_dev);
        if (!seen.emplace(device, static_cast<std::uint64_t>(info.st_ino)).second) return true;
        if (namedPid != pid) {
            namedPid = pid;
            name = processName(pid);
        }
        orv_unlinked_fd record{};
        record.pid = pid;
        record.inode = info.st_ino;
        record.dev = device;
        record.size = static_cast<int64_t>(info.st_blocks) * 512;
        copyTruncated(record.proc_name, name);
        copyTruncated(record.open_path,
                      std::string_view(target).substr(0, target.size() - deletedSuffix.size()));
        found.push_back(record);
        return found.size() < unlinkedWalkLimit;
    });

    std::sort(found.begin(), found.end(), orv_compare_unlinked_desc);
    const std::size_t count = std::min<std::size_t>(found.size(), capacity);
    std::copy_n(found.begin(), count, out);
    return static_cast<int>(count);
}

namespace {

/// `path` with the data-volume and /private aliases folded away and without
/// trailing "/", ready for whole-component prefix matching.
std::string comparablePrefix(const char* path) {
    std::string folded(orv_normalize_compare_path(path));
    while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
    return folded;
}

bool isAtOrBelow(std::string_view path, const std::string& prefix) {
    if (prefix == "/") return path.front() == '/';
    return path.rfind(prefix, 0) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

} // namespace

extern "C" int orv_find_open_files_under_prefix(const char* prefix, int exclude_self, orv_open_fd* out,
                                                uint32_t capacity) {
    if (prefix == nullptr || *prefix == '\0' || out == nullptr || capacity == 0) return 0;
    // The kernel names open files by their real paths, so the prefix is
    // compared in its real form as well as in the form given: a link on the way
    // (~/VMs -> /data/VMs) hides nothing. A prefix that names a file also
    // matches that file (device and inode) opened by any other path.
    std::vector<std::string> prefixes{comparablePrefix(prefix)};
    char resolved[PATH_MAX];
    if (::realpath(prefix, resolved) != nullptr) {
        std::string real = comparablePrefix(resolved);
        if (real != prefixes.front()) prefixes.push_back(std::move(real));
    }
    struct stat prefixInfo;
    const bool prefixIsFile = ::stat(prefix, &prefixInfo) == 0 && !S_ISDIR(prefixInfo.st_mode);
    const pid_t self = ::getpid();

    std::uint32_t count = 0;
    std::set<std::tuple<pid_t, std::uint32_t, std::uint64_t>> seen;
    pid_t namedPid = 0;
    std::string name;
    // Open descriptors, working folders and memory maps: a program run or a
    // library loaded from the folder holds it as much as an open file does.
    constexpr int kinds = ORV_PROCESS_OPEN_FILES | ORV_PROCESS_WORKING_FOLDER | ORV_PROCESS_MAPPED_FILES;
    walkHeldFiles(kinds, [&](pid_t pid, const HeldFile& file) {
        if (exclude_self != 0 && pid == self) return true;
        // A deleted file is no longer under any folder.
        if (!file.identified || file.deleted) return true;
        const std::string_view path(orv_normalize_compare_path(file.path.c_str()));
        const bool sameFile = prefixIsFile && encodedDevice(prefixInfo.st_dev) == file.device &&
                              static_cast<std::uint64_t>(prefixInfo.st_ino) == file.inode;
        const bool matches = sameFile || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
                                 return isAtOrBelow(path, p);
                             });
        if (!matches) return true;
        if (!seen.emplace(pid, file.device, file.inode).second) return true;
        if (namedPid != pid) {
            namedPid = pid;
            name = processName(pid);
        }
        orv_open_fd& record = out[count++];
        record = orv_open_fd{};
        record.pid = pid;
        record.inode = file.inode;
        record.dev = file.device;
        copyTruncated(record.proc_name, name);
        copyTruncated(record.open_path, file.path);
        return count < capacity;
    });
    return static_cast<int>(count);
}

extern "C" void orv_visit_process_paths(int kinds, orv_process_path_visit visit, void* context) {
    if (visit == nullptr) return;
    walkHeldFiles(kinds, [&](pid_t pid, const HeldFile& file) {
        return visit(context, static_cast<int32_t>(pid), file.kind, file.path.c_str()) != 0;
    });
}
