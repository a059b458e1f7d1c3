#pragma once
// The mounted volumes as plain value records, the local APFS snapshots they
// carry (none on Linux), and the questions the rest of the engine asks about a
// path: which volume holds it, is it on a network share, what file system.
//
// Volumes come from the mount table (/proc/self/mountinfo) and statvfs.
// Pseudo file systems, mounts of single files and further mounts of a file
// system already listed are not volumes. Everything the discovery reads from
// the system goes through `VolumeProbe`, so tests can hand in their own mount
// table, capacities and devices.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvi {

/// One local snapshot of a volume.
struct APFSSnapshot {
    /// mountPath + "::" + name
    std::string id;
    std::string name;
    /// The path of the volume that was asked about.
    std::string mountPath;

    APFSSnapshot() = default;
    APFSSnapshot(std::string name, std::string mountPath);

    bool operator==(const APFSSnapshot&) const = default;
};

/// One line of /proc/self/mountinfo, with the octal escapes of its paths decoded.
struct MountEntry {
    int mountID = 0;
    int parentID = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    /// The folder of the file system that is mounted ("/" for the whole file system).
    std::string root;
    std::string mountPoint;
    std::string mountOptions;
    std::string fileSystemType;
    std::string source;
    std::string superOptions;

    bool operator==(const MountEntry&) const = default;
};

/// What the volume discovery reads from the system.
struct VolumeProbe {
    struct Capacity {
        std::int64_t totalBytes = 0;
        /// Bytes an unprivileged user may still write.
        std::int64_t availableBytes = 0;
        bool readOnly = false;
        /// Bytes in free blocks, those kept back for the superuser or by
        /// quotas included: total minus these is the used space.
        std::int64_t freeBlockBytes = 0;
    };

    /// The text of the mount table; empty when it cannot be read.
    std::function<std::string()> mountTable;
    /// statvfs of a mount point; nothing when it fails.
    std::function<std::optional<Capacity>(const std::string& mountPoint)> capacity;
    /// True when the path exists and is a folder (links followed).
    std::function<bool(const std::string& path)> isDirectory;
    /// The encoded device number of a path, 0 when it cannot be read.
    std::function<std::uint32_t(const std::string& path)> deviceID;
    /// True when the block device behind a mount is removable or attached by USB.
    std::function<bool(std::uint32_t major, std::uint32_t minor)> isRemovableDevice;
    /// The Time Machine utility asked for snapshots when the native listing finds none.
    std::string snapshotToolPath = "/usr/bin/tmutil";

    /// The probe that reads this machine.
    static const VolumeProbe& system();
};

/// The space figures of a volume from one reading of its block counts. Every
/// used, free and reserved figure the program shows comes from here, so they
/// agree with each other and with df: used = total - free blocks; what an
/// unprivileged user may still write is the available space; the free blocks
/// beyond it are kept back (for the superuser, by quotas) and are neither used
/// nor available.
struct VolumeSpaceFigures {
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;
    std::int64_t reservedBytes = 0;
    std::int64_t usedBytes = 0;

    /// From the capacity the probe read; negative counts are 0, free blocks
    /// count as at least the available ones and at most the total.
    static VolumeSpaceFigures of(const VolumeProbe::Capacity& capacity);

    /// usedBytes / totalBytes within 0...1; 0 for a total below 1.
    static double fraction(std::int64_t usedBytes, std::int64_t totalBytes);

    bool operator==(const VolumeSpaceFigures&) const = default;
};

/// One mounted volume.
struct VolumeInfo {
    /// The mount point's path.
    std::string id;
    std::string name;
    /// The mount point's path (the engine keeps file URLs as paths).
    std::string mountURL;
    std::uint32_t deviceID = 0;
    /// The file-system type name (ext4, btrfs, nfs4 ...), or "Unknown".
    std::string fileSystemFormat;
    bool isInternal = false;
    bool isReadOnly = false;
    bool isRootFileSystem = false;
    bool isNetworkVolume = false;
    std::int64_t totalCapacity = 0;
    std::int64_t freeCapacity = 0;
    std::int64_t availableImportant = 0;
    std::int64_t purgeableBytes = 0;
    /// Total minus the free blocks (reserved ones among them).
    std::int64_t usedBytes = 0;
    std::vector<APFSSnapshot> snapshots;
    /// Free blocks the file system keeps back from ordinary users: in neither
    /// the used nor the free figure.
    std::int64_t reservedBytes = 0;

    VolumeInfo() = default;
    VolumeInfo(std::string id, std::string name, std::string mountURL, std::uint32_t deviceID,
               std::string fileSystemFormat, bool isInternal, bool isReadOnly, bool isRootFileSystem,
               std::int64_t totalCapacity, std::int64_t freeCapacity, std::int64_t availableImportant,
               std::int64_t purgeableBytes, std::int64_t usedBytes, std::vector<APFSSnapshot> snapshots,
               bool isNetworkVolume, std::int64_t reservedBytes = 0);

    bool operator==(const VolumeInfo&) const = default;

    /// usedBytes / totalCapacity within 0...1; 0 for a capacity below 1.
    double usedFraction() const;
    /// purgeableBytes / totalCapacity within 0...1; 0 for a capacity below 1.
    double purgeableFraction() const;

    /// Every mounted volume with a positive capacity: the root file system
    /// first, then the largest first (ties keep the mount table's order).
    /// With `includeSnapshots` each local volume carries its snapshots.
    static std::vector<VolumeInfo> discoverVolumes(bool includeSnapshots,
                                                   const VolumeProbe& probe = VolumeProbe::system());

    /// The discovered volume that holds `path` (discovers afresh).
    static std::optional<VolumeInfo> volumeContaining(const std::string& path, bool includeSnapshots,
                                                      const VolumeProbe& probe = VolumeProbe::system());

    /// The volume of `volumes` that holds `path`: the one with the longest
    /// mount path that is "/", equals the path or is a folder above it (first
    /// in list order among equals). /mnt/Data2/x never matches /mnt/Data.
    static std::optional<VolumeInfo> matchingVolume(const std::string& path, const std::vector<VolumeInfo>& volumes);

    /// `fresh`, where a volume without snapshots takes the snapshot list of
    /// the volume with the same id in `cached` (and is then marked local).
    static std::vector<VolumeInfo> mergingCachedSnapshots(const std::vector<VolumeInfo>& fresh,
                                                          const std::vector<VolumeInfo>& cached);

    /// Whether `path` (or its nearest existing ancestor) lies on a network file system.
    static bool isNetworkMount(const std::string& path);

    /// Whether a file-system type name is a network type; blanks around the
    /// name and letter case do not matter. The list is the native layer's
    /// (`orv_is_network_fs_type`), which the local-mount test uses too.
    static bool isNetworkFileSystemType(std::string_view type);

    /// Whether a file-system type is a kernel or system pseudo file system
    /// (proc, sysfs, devtmpfs, cgroup ...) that holds no user data and is
    /// never a volume nor scanned into.
    static bool isPseudoFileSystemType(std::string_view type);

    /// The file-system type name of the volume that holds `path`, or "" when it
    /// cannot be read.
    static std::string fileSystemTypeName(const std::string& path);

    /// The local snapshots of a volume: the native listing, else the Time
    /// Machine utility's output. For "/" the query path is
    /// "/System/Volumes/Data" when that folder exists. Names starting with
    /// "com.apple.os.update-" are left out. Never fails: empty when nothing is
    /// found.
    static std::vector<APFSSnapshot> listSnapshots(const std::string& mountPath,
                                                   const VolumeProbe& probe = VolumeProbe::system());

    struct TrashMeasure {
        /// What emptying the Trash frees.
        std::int64_t bytes = 0;
        std::int64_t itemCount = 0;
        /// The bytes of files in the Trash that have a link outside it:
        /// emptying the Trash leaves them in place, so `bytes` leaves them out.
        std::int64_t linkedOutsideBytes = 0;
        bool operator==(const TrashMeasure&) const = default;
    };
    /// The allocated bytes of the regular files in a Trash folder (the user's
    /// Trash, $XDG_DATA_HOME/Trash/files, when none is given) and the number
    /// of items directly inside it, ".DS_Store" files not counted as items.
    /// A file with several links counts once, and only when every one of its
    /// links lies in the folder; otherwise its bytes go to `linkedOutsideBytes`.
    /// A missing folder measures (0, 0, 0).
    static TrashMeasure measureUserTrashBytes(const std::optional<std::string>& trashDirectory = std::nullopt);

    /// The mount table's entries in their order; malformed lines are skipped.
    static std::vector<MountEntry> parseMountInfo(std::string_view text);

    /// The entry whose mount point holds `path` (an absolute path without
    /// symbolic links): the longest mount point; the later entry among equal
    /// ones, as a later mount covers an earlier one.
    static const MountEntry* mountEntryContaining(const std::vector<MountEntry>& entries, std::string_view path);
};

} // namespace duvi
