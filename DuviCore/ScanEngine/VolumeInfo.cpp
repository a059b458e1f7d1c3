/*
 * Turns the kernel's mount table into a list of volumes with their capacity, kind and snapshots,
 * and measures the Trash. Discovery parses the table, drops pseudo and scratch mounts, keeps one
 * mount per device and then asks a probe for the figures of each. The probe is a set of
 * replaceable functions, so discovery can run on supplied data as well as on the real system.
 * Lookups by path then pick the deepest mount that contains the path. Failures mostly show up as
 * empty or absent results, not as exceptions.
 */
#include "ScanEngine/VolumeInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "Platform/BoundedSubprocessRunner.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "native/orv_native.h"

namespace duvi {

namespace {

// Where this folder exists it stands in for "/" when the device number and the snapshots of the
// root volume are queried.
constexpr std::string_view dataVolumeAlias = "/System/Volumes/Data";
constexpr std::string_view osUpdateSnapshotPrefix = "com.apple.os.update-";
constexpr std::size_t nativeSnapshotCapacity = 128;
constexpr double snapshotToolTimeoutSeconds = 10;
// This is 1,048,576 bytes. Output beyond it marks the result as truncated, and the whole listing
// is then discarded.
constexpr long long snapshotToolCaptureBytes = 1 << 20;

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

/// True when `path` is `folder` or lies below it.
bool isAtOrBelow(std::string_view path, std::string_view folder) {
    // The root needs its own case: the general test looks for a slash right after the folder's
    // name, and in "/home" the byte after "/" is "h".
    if (folder == "/") return !path.empty() && path.front() == '/';
    // The slash after the prefix keeps siblings apart: "/mnt/ram" contains "/mnt/ram/a" but not
    // "/mnt/ramdisk".
    return path == folder || (startsWith(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Links are followed, so a dangling link counts as missing, as does a path that cannot be examined
// for lack of permission.
bool pathExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

/// Memory-backed and package-image file systems that only count as volumes
/// outside the system's own folders: a tmpfs someone mounted at /mnt/ram is
/// a volume, /run and /dev/shm are not; neither are the images of snap packages.
bool isSystemScratchMount(const MountEntry& entry) {
    const std::string type = asciiLowercased(entry.fileSystemType);
    if (type == "tmpfs" || type == "ramfs") {
        for (std::string_view folder : {"/dev", "/run", "/sys", "/proc", "/tmp", "/var/run", "/var/tmp"}) {
            if (isAtOrBelow(entry.mountPoint, folder)) return true;
        }
    }
    if (type == "squashfs") {
        for (std::string_view folder : {"/snap", "/var/lib/snapd"}) {
            if (isAtOrBelow(entry.mountPoint, folder)) return true;
        }
    }
    return false;
}

std::string unescapeMountField(std::string_view field) {
    // The output buffer is as long as the field, since undoing an escape shortens the text:
    // mountinfo writes a space as \040, four bytes for one. The returned length then cuts off the
    // unused tail.
    std::string out(field.size(), '\0');
    out.resize(orv_unescape_mount_field(field.data(), field.size(), out.data()));
    return out;
}

// Runs of spaces produce no empty fields. The views borrow from the line, so the mount table text
// must stay alive while they are in use.
std::vector<std::string_view> splitOnSpaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        while (start < line.size() && line[start] == ' ') ++start;
        if (start >= line.size()) break;
        auto end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    return fields;
}

bool parseInt(std::string_view text, long long& value) {
    // Eighteen digits at most reach 999,999,999,999,999,999, which fits a signed 64-bit number, so
    // the loop below cannot overflow. Signs are refused along with other non-digits. After a
    // refusal the value may hold a partial number: "12a" leaves 12.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Compares whole items between commas, so "ro" is found in "ro,noatime" but not in
// "rw,errors=remount-ro".
bool hasOption(std::string_view options, std::string_view option) {
    std::size_t start = 0;
    while (start <= options.size()) {
        auto end = options.find(',', start);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(start, end - start) == option) return true;
        start = end + 1;
    }
    return false;
}

// Reads in chunks until the end instead of asking for the size first, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string, and a read error keeps
// what arrived before it.
std::string readWholeFile(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[16384];
    while (true) {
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

std::int64_t clampedProduct(unsigned long long count, unsigned long long unit) {
    constexpr auto maximum = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Dividing first detects the overflow without causing it. With a unit of 4,096 the largest
    // accepted count is 2^51 - 1; a count of 2^51 would make 2^63, one past the maximum, and is
    // capped.
    if (unit != 0 && count > maximum / unit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(count * unit);
}

bool systemIsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// A disk is taken as external when the kernel marks it removable or it hangs
/// off a USB bus. Devices without a block device (network, virtual) are internal.
bool systemIsRemovableDevice(std::uint32_t major, std::uint32_t minor) {
    // Major number 0 belongs to file systems without a block device, which have no entry below
    // /sys/dev/block.
    if (major == 0) return false;
    const std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    // The entry is a link into the kernel's device tree. Only its resolved path shows the bus the
    // disk hangs off, which the search for "/usb" relies on.
    if (::realpath(link.c_str(), resolved) == nullptr) return false;
    const std::string device(resolved);
    if (device.find("/usb") != std::string::npos) return true;
    // A partition has no flag of its own; its disk is the folder above.
    for (const std::string& folder : {device, StandardPath::parentPath(device)}) {
        const std::string flag = readWholeFile((folder + "/removable").c_str());
        // The first flag that can be read decides. A whole disk answers for itself; for a
        // partition the first read comes back empty and the loop moves on to the folder above.
        if (!flag.empty()) return trimmed(flag) == "1";
    }
    return false;
}

std::optional<VolumeProbe::Capacity> systemCapacity(const std::string& mountPoint) {
    struct statvfs info;
    if (::statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
    // The block counts of statvfs are in units of the fragment size; the block size serves only
    // when that is reported as 0.
    const unsigned long long unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    VolumeProbe::Capacity capacity;
    capacity.totalBytes = clampedProduct(info.f_blocks, unit);
    capacity.availableBytes = clampedProduct(info.f_bavail, unit);
    capacity.readOnly = (info.f_flag & ST_RDONLY) != 0;
    // Free blocks include those reserved for privileged processes, which the available blocks
    // leave out. The difference later becomes the reserved bytes.
    capacity.freeBlockBytes = clampedProduct(info.f_bfree, unit);
    return capacity;
}

/// The nearest existing path at or above `path` (standardised first).
std::string existingProbePath(const std::string& path) {
    std::string current = StandardPath::standardize(path);
    while (!pathExists(current)) {
        const std::string parent = StandardPath::parentPath(current);
        // A path that is its own parent ends the climb; without this test the loop would never
        // finish when even the topmost path cannot be examined.
        if (parent == current) break;
        current = parent;
    }
    return current;
}

// The tool is asked about the mount path, while the snapshots are recorded under the query path,
// so they carry the same mount path as those from the native listing.
std::vector<APFSSnapshot> snapshotsFromTool(const std::string& mountPath, const std::string& queryPath,
                                            const VolumeProbe& probe) {
    BoundedSubprocessResult result;
    try {
        result = BoundedSubprocessRunner::run(probe.snapshotToolPath, {"listlocalsnapshots", mountPath},
                                              snapshotToolTimeoutSeconds, snapshotToolCaptureBytes);
    } catch (const BoundedSubprocessError&) {
        // A tool that cannot be run gives the same empty list as a volume without snapshots;
        // callers cannot tell the two apart.
        return {};
    }
    // A partial listing is no listing: a time-out or a cut-off output could
    // drop snapshots silently. The runner replaces invalid UTF-8 with U+FFFD,
    // which a snapshot name never holds.
    if (result.timedOut || result.stdoutTruncated || result.exitCode != 0 ||
        result.stdout.find("\xEF\xBF\xBD") != std::string::npos) {
        return {};
    }
    std::vector<APFSSnapshot> snapshots;
    std::string_view rest(result.stdout);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        // Keeping only lines with this prefix also drops headings and blank lines from the tool's
        // output.
        if (startsWith(line, "com.apple.") && !startsWith(line, osUpdateSnapshotPrefix)) {
            snapshots.emplace_back(std::string(line), queryPath);
        }
    }
    return snapshots;
}

/// Calls `visit` with the status of every regular file below `folder`.
template <class Visit>
void visitTreeFiles(const std::string& folder, const Visit& visit) {
    // Depth-first with an explicit stack of open folders, so deep trees cannot
    // exhaust the call stack; links are never followed.
    std::vector<DIR*> stack;
    const int rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    // On success the stream owns the descriptor and closedir releases it. On failure ownership
    // stays here, hence the explicit close in the other branch.
    if (DIR* root = ::fdopendir(rootFd)) {
        stack.push_back(root);
    } else {
        ::close(rootFd);
        return;
    }
    while (!stack.empty()) {
        DIR* current = stack.back();
        errno = 0;
        const dirent* entry = ::readdir(current);
        // A read error ends a folder just as its last entry does: the folder is closed and the
        // walk goes on in its parent.
        if (entry == nullptr) {
            ::closedir(current);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat info;
        // Looking up the name relative to the open folder needs no full path, so depth is not
        // bound by the path length limit. An entry that vanished since it was listed is skipped.
        if (::fstatat(::dirfd(current), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            visit(info);
        } else if (S_ISDIR(info.st_mode)) {
            const int childFd = ::openat(::dirfd(current), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) continue;
            if (DIR* child = ::fdopendir(childFd)) {
                // The child is now on top, so its entries are read before the rest of the current
                // folder. Each level on the stack keeps one descriptor open, so a very deep tree
                // can run out of them; folders that then fail to open are skipped.
                stack.push_back(child);
            } else {
                ::close(childFd);
            }
        }
    }
}

} // namespace

// Members are initialised in the order of their declaration. The id copies both arguments and the
// other two move from them, so the id must stay declared before the name and the mount path.
APFSSnapshot::APFSSnapshot(std::string name_, std::string mountPath_)
    : id(mountPath_ + "::" + name_), name(std::move(name_)), mountPath(std::move(mountPath_)) {}

const VolumeProbe& VolumeProbe::system() {
    // Built once, on the first call, and shared from then on; the language makes this
    // initialisation thread-safe.
    static const VolumeProbe probe = [] {
        VolumeProbe p;
        p.mountTable = [] { return readWholeFile("/proc/self/mountinfo"); };
        p.capacity = systemCapacity;
        p.isDirectory = systemIsDirectory;
        p.deviceID = [](const std::string& path) { return orv_stat_dev(path.c_str()); };
        p.isRemovableDevice = systemIsRemovableDevice;
        return p;
    }();
    return probe;
}

VolumeInfo::VolumeInfo(std::string id_, std::string name_, std::string mountURL_, std::uint32_t deviceID_,
                       std::string fileSystemFormat_, bool isInternal_, bool isReadOnly_, bool isRootFileSystem_,
                       std::int64_t totalCapacity_, std::int64_t freeCapacity_, std::int64_t availableImportant_,
                       std::int64_t purgeableBytes_, std::int64_t usedBytes_, std::vector<APFSSnapshot> snapshots_,
                       bool isNetworkVolume_, std::int64_t reservedBytes_)
    : id(std::move(id_)),
      name(std::move(name_)),
      mountURL(std::move(mountURL_)),
      deviceID(deviceID_),
      fileSystemFormat(std::move(fileSystemFormat_)),
      isInternal(isInternal_),
      isReadOnly(isReadOnly_),
      isRootFileSystem(isRootFileSystem_),
      isNetworkVolume(isNetworkVolume_),
      totalCapacity(totalCapacity_),
      freeCapacity(freeCapacity_),
      availableImportant(availableImportant_),
      purgeableBytes(purgeableBytes_),
      usedBytes(usedBytes_),
      snapshots(std::move(snapshots_)),
      reservedBytes(reservedBytes_) {}

// Forces the raw figures into order, 0 <= available <= free <= total, so that used, reserved and
// available add up to the total. With 100 bytes in total, 30 free and 25 available, 5 are reserved
// and 70 used. The total is fixed first because it is the upper bound of both clamps.
VolumeSpaceFigures VolumeSpaceFigures::of(const VolumeProbe::Capacity& capacity) {
    VolumeSpaceFigures figures;
    figures.totalBytes = std::max<std::int64_t>(0, capacity.totalBytes);
    figures.availableBytes = std::clamp<std::int64_t>(capacity.availableBytes, 0, figures.totalBytes);
    const std::int64_t freeBlocks =
        std::clamp<std::int64_t>(capacity.freeBlockBytes, figures.availableBytes, figures.totalBytes);
    figures.reservedBytes = freeBlocks - figures.availableBytes;
    figures.usedBytes = figures.totalBytes - freeBlocks;
    return figures;
}

double VolumeSpaceFigures::fraction(std::int64_t usedBytes, std::int64_t totalBytes) {
    // Keeps an empty or unknown capacity from causing a division by zero.
    if (totalBytes < 1) return 0;
    return std::clamp(static_cast<double>(usedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

double VolumeInfo::usedFraction() const { return VolumeSpaceFigures::fraction(usedBytes, totalCapacity); }

double VolumeInfo::purgeableFraction() const {
    if (totalCapacity < 1) return 0;
    return std::clamp(static_cast<double>(purgeableBytes) / static_cast<double>(totalCapacity), 0.0, 1.0);
}

// Reads one mount per line and skips a line that does not fit the format, so one odd entry does
// not lose the rest. Order is kept, which the callers use to settle ties.
std::vector<MountEntry> VolumeInfo::parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = splitOnSpaces(line);
        // The number of optional fields varies, so the fields after them can be found only by way
        // of the lone "-". In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" it is at index 7, and
        // the type and source follow at 8 and 9.
        const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fields must come before the separator, and a type and a source after it. This makes
        // the fixed indexes below valid; the super options may be absent and are tested on their
        // own.
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3)
            continue;
        long long mountID = 0, parentID = 0, major = 0, minor = 0;
        const std::string_view device = fields[2];
        const auto colon = device.find(':');
        if (!parseInt(fields[0], mountID) || !parseInt(fields[1], parentID) || colon == std::string_view::npos ||
            !parseInt(device.substr(0, colon), major) || !parseInt(device.substr(colon + 1), minor))
            continue;
        MountEntry entry;
        entry.mountID = static_cast<int>(mountID);
        entry.parentID = static_cast<int>(parentID);
        entry.major = static_cast<std::uint32_t>(major);
        entry.minor = static_cast<std::uint32_t>(minor);
        entry.root = unescapeMountField(fields[3]);
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.mountOptions = std::string(fields[5]);
        entry.fileSystemType = unescapeMountField(separator[1]);
        entry.source = unescapeMountField(separator[2]);
        if (separator + 3 < fields.end()) entry.superOptions = std::string(separator[3]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Finds the deepest mount: for "/home/a" an entry at "/home" beats one at "/". On equal mount
// points the later entry wins, which suits a mount placed over an earlier one. The result points
// into the given list, or is null when nothing contains the path.
const MountEntry* VolumeInfo::mountEntryContaining(const std::vector<MountEntry>& entries, std::string_view path) {
    const MountEntry* best = nullptr;
    for (const auto& entry : entries) {
        if (!isAtOrBelow(path, entry.mountPoint)) continue;
        if (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
    }
    return best;
}

bool VolumeInfo::isNetworkFileSystemType(std::string_view type) {
    return orv_is_network_fs_type(type.data(), type.size()) != 0;
}

bool VolumeInfo::isPseudoFileSystemType(std::string_view type) {
    static constexpr std::array<std::string_view, 26> pseudoTypes = {
        "proc",       "sysfs",       "devtmpfs",    "devpts",     "cgroup",       "cgroup2",  "securityfs",
        "debugfs",    "tracefs",     "pstore",      "bpf",        "mqueue",       "hugetlbfs", "configfs",
        "fusectl",    "binfmt_misc", "autofs",      "efivarfs",   "selinuxfs",    "rpc_pipefs", "nsfs",
        "nfsd",       "fuse.lxcfs",  "fuse.portal", "fuse.gvfsd-fuse", "fuse.gvfs-fuse-daemon",
    };
    // The whole name must match, so only the listed FUSE types are hidden, while others such as
    // "fuse.sshfs" still count as volumes.
    const std::string key = asciiLowercased(trimmed(type));
    return std::find(pseudoTypes.begin(), pseudoTypes.end(), key) != pseudoTypes.end();
}

// Works in two passes: first it picks the mount that represents each device, then it queries the
// capacity and builds the volumes. The picks are pointers into the parsed entries, so that list
// must not change until the second pass is done.
std::vector<VolumeInfo> VolumeInfo::discoverVolumes(bool includeSnapshots, const VolumeProbe& probe) {
    const std::vector<MountEntry> entries = parseMountInfo(probe.mountTable ? probe.mountTable() : std::string());

    // One mount per file system: bind mounts and repeated mounts of a device
    // would otherwise list the same capacity twice. The mount of "/", else a
    // mount of the file system's own root, else the first one, stands for it.
    std::vector<const MountEntry*> chosen;
    for (const auto& entry : entries) {
        // The checks on the table's own text come before the directory test, so hidden mounts are
        // dropped without touching their file systems.
        if (isPseudoFileSystemType(entry.fileSystemType) || isSystemScratchMount(entry)) continue;
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') continue;
        if (!probe.isDirectory(entry.mountPoint)) continue;  // a bind-mounted single file
        const auto same = std::find_if(chosen.begin(), chosen.end(), [&](const MountEntry* kept) {
            return kept->major == entry.major && kept->minor == entry.minor;
        });
        if (same == chosen.end()) {
            chosen.push_back(&entry);
            continue;
        }
        const MountEntry* kept = *same;
        // Suppose a device is first seen bound at "/srv" with root "/data": a later mount of its
        // root "/" at "/mnt/disk" replaces it. Once "/" itself is kept nothing displaces it, and
        // between two mounts of the device's own root the first stays.
        const bool better = (entry.mountPoint == "/" && kept->mountPoint != "/") ||
                            (kept->mountPoint != "/" && kept->root != "/" && entry.root == "/");
        if (better) *same = &entry;
    }

    std::vector<VolumeInfo> volumes;
    for (const MountEntry* entry : chosen) {
        const std::optional<VolumeProbe::Capacity> capacity = probe.capacity(entry->mountPoint);
        // File systems without any blocks are left out here too, which catches virtual ones the
        // type list does not name.
        if (!capacity || capacity->totalBytes <= 0) continue;
        const std::string& mountPath = entry->mountPoint;
        const bool isNetwork = isNetworkFileSystemType(entry->fileSystemType);
        const bool isRoot = mountPath == "/";
        // Either source is enough: the flag reported with the capacity or the option of this
        // particular mount.
        const bool readOnly = capacity->readOnly || hasOption(entry->mountOptions, "ro");
        const VolumeSpaceFigures space = VolumeSpaceFigures::of(*capacity);
        const std::int64_t freeBytes = space.availableBytes;
        // Linux keeps no purgeable space apart, so important-use space is the free space.
        const std::int64_t availableImportant = freeBytes;
        std::string name = StandardPath::lastComponent(mountPath);
        if (name.empty()) name = mountPath;
        const std::string format = entry->fileSystemType.empty() ? "Unknown" : entry->fileSystemType;
        const std::string devicePath =
            isRoot && probe.isDirectory(std::string(dataVolumeAlias)) ? std::string(dataVolumeAlias) : mountPath;
        // Network volumes are never internal, and for them the device lookup is not made at all.
        const bool isInternal = !isNetwork && !probe.isRemovableDevice(entry->major, entry->minor);
        std::vector<APFSSnapshot> snapshots;
        // Asked for only on request, because the fallback may run an external tool for up to ten
        // seconds per volume.
        if (includeSnapshots && !isNetwork) snapshots = listSnapshots(mountPath, probe);
        volumes.emplace_back(mountPath, name, mountPath, probe.deviceID(devicePath), format, isInternal, readOnly,
                             isRoot, capacity->totalBytes, freeBytes, availableImportant,
                             std::max<std::int64_t>(0, availableImportant - freeBytes),
                             space.usedBytes, std::move(snapshots),
                             isNetwork, space.reservedBytes);
    }
    // The root volume comes first, then the larger ones. The sort is stable, so volumes of equal
    // size stay in mount table order.
    std::stable_sort(volumes.begin(), volumes.end(), [](const VolumeInfo& a, const VolumeInfo& b) {
        if (a.isRootFileSystem != b.isRootFileSystem) return a.isRootFileSystem;
        return a.totalCapacity > b.totalCapacity;
    });
    return volumes;
}

// Runs a full discovery on every call. Code that already holds a volume list can use
// matchingVolume and spare that work.
std::optional<VolumeInfo> VolumeInfo::volumeContaining(const std::string& path, bool includeSnapshots,
                                                       const VolumeProbe& probe) {
    return matchingVolume(path, discoverVolumes(includeSnapshots, probe));
}

std::optional<VolumeInfo> VolumeInfo::matchingVolume(const std::string& path, const std::vector<VolumeInfo>& volumes) {
    const std::string target = StandardPath::standardize(path);
    const VolumeInfo* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& volume : volumes) {
        // Both sides are standardised, so different spellings of one path compare equal.
        const std::string mount = StandardPath::standardize(volume.mountURL);
        if (!isAtOrBelow(target, mount)) continue;
        // The longest mount path wins, and on a tie the first volume stays, unlike in
        // mountEntryContaining. The caller gets a copy, independent of the list.
        if (best == nullptr || mount.size() > bestLength) {
            best = &volume;
            bestLength = mount.size();
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

// Fills in snapshots for fresh volumes that have none, matching by id. Snapshots already present
// in the fresh list win, and volumes found only in the cache are not added back.
std::vector<VolumeInfo> VolumeInfo::mergingCachedSnapshots(const std::vector<VolumeInfo>& fresh,
                                                           const std::vector<VolumeInfo>& cached) {
    // Points at the cached lists instead of copying them, which holds because the cache outlives
    // this call. When an id occurs more than once, the last non-empty list counts.
    std::vector<std::pair<std::string, const std::vector<APFSSnapshot>*>> lists;
    for (const auto& volume : cached) {
        if (volume.snapshots.empty()) continue;
        const auto same = std::find_if(lists.begin(), lists.end(), [&](const auto& e) { return e.first == volume.id; });
        if (same != lists.end()) {
            same->second = &volume.snapshots;
        } else {
            lists.emplace_back(volume.id, &volume.snapshots);
        }
    }
    std::vector<VolumeInfo> merged = fresh;
    for (auto& volume : merged) {
        if (!volume.snapshots.empty()) continue;
        const auto found = std::find_if(lists.begin(), lists.end(), [&](const auto& e) { return e.first == volume.id; });
        if (found == lists.end()) continue;
        volume.snapshots = *found->second;
        volume.isNetworkVolume = false;
    }
    return merged;
}

bool VolumeInfo::isNetworkMount(const std::string& path) {
    // Only an answer of exactly 0 means network. A negative answer, which fileSystemTypeName
    // treats as failure, yields false. Starting from the nearest existing path lets the question
    // be asked about files not yet created.
    return orv_is_local_mount(existingProbePath(path).c_str(), nullptr, 0, nullptr) == 0;
}

std::string VolumeInfo::fileSystemTypeName(const std::string& path) {
    char type[64] = {};
    if (orv_is_local_mount(existingProbePath(path).c_str(), type, sizeof type, nullptr) < 0) return {};
    return std::string(type);
}

// Tries the native listing first and runs the tool only when no snapshot is left after filtering.
// That includes a failed native call and a volume that holds nothing but system update snapshots.
std::vector<APFSSnapshot> VolumeInfo::listSnapshots(const std::string& mountPath, const VolumeProbe& probe) {
    const std::string queryPath =
        mountPath == "/" && probe.isDirectory(std::string(dataVolumeAlias)) ? std::string(dataVolumeAlias) : mountPath;

    std::vector<orv_snapshot> records(nativeSnapshotCapacity);
    const int count = orv_list_apfs_snapshots(queryPath.c_str(), records.data(),
                                              static_cast<std::uint32_t>(records.size()));
    std::vector<APFSSnapshot> snapshots;
    // A negative count skips the loop, and a count above the 128 records provided is cut to what
    // the buffer holds.
    for (int i = 0; i < count && i < static_cast<int>(records.size()); ++i) {
        // The length is bounded by the field, so a name that fills it without a terminating zero
        // is not read past its end.
        const std::string name(records[static_cast<std::size_t>(i)].name,
                               ::strnlen(records[static_cast<std::size_t>(i)].name, sizeof records[0].name));
        if (name.empty() || startsWith(name, osUpdateSnapshotPrefix)) continue;
        snapshots.emplace_back(name, queryPath);
    }
    if (!snapshots.empty()) return snapshots;
    return snapshotsFromTool(mountPath, queryPath, probe);
}

// Counts items and bytes separately: items are the entries directly in the folder, bytes cover all
// regular files below it. A missing folder gives the measure's initial values.
VolumeInfo::TrashMeasure VolumeInfo::measureUserTrashBytes(const std::optional<std::string>& trashDirectory) {
    const std::string folder = trashDirectory ? *trashDirectory : PlatformPaths::userTrashFilesDirectory();
    TrashMeasure measure;
    if (!pathExists(folder)) return measure;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            // Such names are left out of the item count only; the blocks of these files still
            // enter the byte totals.
            if (name == "." || name == ".." || startsWith(name, ".DS_Store")) continue;
            ++measure.itemCount;
        }
        ::closedir(listing);
    }
    // A file with more links than the walk meets keeps its blocks when the
    // Trash is emptied: its bytes are counted apart, and a file whose links
    // all lie in the Trash counts once.
    struct Linked {
        std::int64_t bytes = 0;
        nlink_t linksFound = 0;
        nlink_t links = 0;
    };
    // Inode numbers are unique only within one file system, so the device is part of the key.
    std::map<std::pair<dev_t, ino_t>, Linked> linked;
    visitTreeFiles(folder, [&](const struct stat& info) {
        // Block counts come in units of 512 bytes whatever the file system's own block size. This
        // measures allocated space, not length: a one-byte file that occupies 8 units counts as
        // 4,096 bytes.
        const std::int64_t bytes = std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_blocks) * 512);
        if (info.st_nlink <= 1) {
            measure.bytes += bytes;
            return;
        }
        Linked& file = linked[{info.st_dev, info.st_ino}];
        // Assigned, not added, so meeting further links to the same file does not count its bytes
        // again.
        file.bytes = bytes;
        file.links = info.st_nlink;
        ++file.linksFound;
    });
    // Decided only after the walk, when all links have been seen. A file of 8,192 bytes with 3
    // links, 2 of them found here, adds 8,192 to the bytes linked outside; with all 3 found it
    // adds them once to the Trash's own bytes.
    for (const auto& [identity, file] : linked) {
        (file.linksFound >= file.links ? measure.bytes : measure.linkedOutsideBytes) += file.bytes;
    }
    return measure;
}

} // namespace duvi
