#pragma once
// Explains the used space of one volume beyond what a scan of its folders
// shows: the capacity layers, the local snapshots, the well-known folders
// where system and application data piles up (the probes), purgeable space,
// files deleted but still held open, and the unexplained remainder. A cache
// or log folder counts only the entries staging would offer
// (rebuildableCacheEntries), so its row never promises what stays.
//
// The inspection only reads. It runs synchronously on the caller's worker
// thread, honours the stop token inside its loops and keeps the folder
// measurements within a time budget measured on the monotonic clock; it never
// fails, and a cancelled run still returns a consistent report.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "Audit/UnlinkedOpenFile.h"
#include "Monitoring/SystemDataReport.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi {

class FileTreeArena;

namespace SystemDataInspector {

using Deadline = std::chrono::steady_clock::time_point;

/// Lists the snapshots of a path as property-list bytes; nothing when the
/// listing is unavailable.
using DiskutilRunner = std::function<std::optional<std::string>(const std::string& path, std::stop_token cancel)>;
/// The plain snapshot list of a mount path.
using SnapshotFallbackProvider = std::function<std::vector<APFSSnapshot>(const std::string& mountPath)>;
/// The files deleted but still held open, at most `maxItems`, largest first.
using UnlinkedOpenFileScanner = std::function<std::vector<UnlinkedOpenFile>(std::size_t maxItems)>;

// MARK: Rebuildable cache entries

/// What a user cache or log folder holds besides rebuildable caches. On Linux
/// the user's cache folder is also where model stores, the program's own
/// caches and the caches of running programs live.
struct CacheEntryRules {
    /// Folders that stay whole, and so does every entry that holds one or lies
    /// inside one: the AI model inventory's roots, the model stores of other
    /// runtimes and the program's own caches.
    std::vector<std::string> keptFolders;
    /// The paths of the files at or below a folder (in the form given or with
    /// its links resolved) that running processes, this one included, hold
    /// open, use as working folder or map. Empty: nothing is held.
    std::function<std::vector<std::string>(const std::string& folder)> heldFilesBelow;

    /// The roots of AIModelInspector::Roots::standard(), the stores of
    /// BulkDuviScanner::cacheModelStoreNames() in the cache folder (and in
    /// ~/.cache), $TORCH_HOME, $LLAMA_CACHE, $KAGGLEHUB_CACHE, $MLC_LLM_HOME,
    /// $MODELSCOPE_CACHE, $TFHUB_CACHE_DIR and $SENTENCE_TRANSFORMERS_HOME, the
    /// folders of PlatformPaths::applicationCacheDirectories() and the live
    /// processes.
    static CacheEntryRules standard();
};

/// A folder whose entries are rebuildable caches or logs that may go one by
/// one while the folder stays: the user's cache folder ($XDG_CACHE_HOME) and
/// any "Library/Caches" or "Library/Logs" folder.
bool isCacheOrLogFolder(const std::string& path);

/// The entries of a cache or log folder that are rebuildable and free to go,
/// sorted by name: not hidden; not Apple's own ("com.apple.*", "CloudKit",
/// "familycircled", any case); not at, above or below a kept folder (also when
/// links are resolved); holding no file in use; not protected by the system or
/// a Sacred Folder of `store` (also one inside the entry); not banned from
/// one-click removal; on the folder's own device; and holding no model
/// weights: no name of a model kind (".gguf", ".safetensors", ".pt", ".pth",
/// ".ckpt", ".onnx", ".mlmodel", ".h5" ...) nor a file that lies beside
/// weights ("saved_model.pb", "ndarray-cache.json") in the entry or anywhere
/// below it. That
/// search follows no link, stays on the device (what is mounted inside an
/// entry never goes with it) and is bounded in depth and names; an entry it
/// could not finish (too deep, too many names, a folder it cannot read,
/// `cancel`) stays. Nothing when the folder cannot be listed.
std::vector<std::string> rebuildableCacheEntries(const std::string& folder, const CacheEntryRules& rules,
                                                 const ProtectedPathsStore& store = ProtectedPathsStore::shared(),
                                                 std::stop_token cancel = {});

// MARK: Inspection

struct InspectOptions {
    /// The volume to inspect; none means "/".
    std::optional<VolumeInfo> volume;
    /// The current scan tree: only its root path and summary totals are read.
    const FileTreeArena* arena = nullptr;
    /// The base of the home-relative probes.
    std::string homeDirectory;
    /// Deleted-but-open files found earlier; none: the inspection looks itself.
    std::optional<std::vector<UnlinkedOpenFile>> unlinkedOpenFiles;
    /// Time for the folder measurements; below 0.2 s (or not a number) counts as 0.2 s.
    double timeBudgetSeconds = 2.5;
    DiskutilRunner diskutilRunner;               ///< empty: runDiskutilListSnapshots
    SnapshotFallbackProvider snapshotFallback;   ///< empty: VolumeInfo::listSnapshots
    UnlinkedOpenFileScanner unlinkedOpenFileScanner; ///< empty: LeakDetectors::scanUnlinkedOpenFiles
    bool includeSystemPaths = true;
    /// Whether "/System/Volumes/Data" exists; none: looked up.
    std::optional<bool> dataVolumeExists;
    /// The Sacred Folders that cache and log folders leave out; null: the shared store.
    const ProtectedPathsStore* protectedPaths = nullptr;
    /// What cache and log folders leave out; none: CacheEntryRules::standard().
    std::optional<CacheEntryRules> cacheEntryRules;
};

SystemDataReport inspect(const InspectOptions& options, std::stop_token cancel = {});

/// The capacity layers of a volume from the probe's reading of its mount
/// path, through `VolumeSpaceFigures` as the volume list computes them: used
/// = total - free blocks, free = blocks available to users, reserved = the
/// free blocks kept back from them; important and opportunistic availability
/// = free (Linux purges nothing on demand). The volume's own figures stand in
/// when the probe cannot read the path.
VolumeSpaceLayers measureVolumeSpaceLayers(const std::optional<VolumeInfo>& volume, const std::string& mountPath,
                                           const VolumeProbe& probe = VolumeProbe::system());

// MARK: Snapshots

/// The trimmed path ("/" when empty), or "/System/Volumes/Data" for "/" when
/// the data volume exists.
std::string resolveAPFSSnapshotMountPath(const std::string& mountPath, bool dataVolumeExists);

/// The disk utility's listing when the format is APFS (or the data volume is
/// asked about) and it answers with a usable property list; else the fallback.
std::vector<SnapshotDetail> inspectSnapshots(const std::string& mountPath, const std::string& apfsQueryMount,
                                             const std::string& fileSystemFormat, const DiskutilRunner& diskutilRunner,
                                             const SnapshotFallbackProvider& fallbackProvider, std::stop_token cancel = {});

/// The snapshots of a "diskutil apfs listSnapshots -plist" listing; nothing
/// when the bytes are no usable listing (a kept entry whose number is not
/// finite or out of the 64-bit range, or whose date is outside the years
/// 0000 to 9999, makes the listing damaged), an empty list for a listing
/// without snapshots.
std::optional<std::vector<SnapshotDetail>> parseDiskutilSnapshotsPlist(const std::string& bytes, const std::string& mountPath);

/// Runs `executablePath apfs listSnapshots <path> -plist` with a 4.5 s limit
/// and a 512 KiB output cap; nothing when the tool is missing, fails, times
/// out or exits with a status other than 0.
std::optional<std::string> runDiskutilListSnapshots(const std::string& path, std::stop_token cancel = {},
                                                    const std::string& executablePath = "/usr/sbin/diskutil");

// MARK: Probes

struct ProbeSpec {
    std::string id;
    SystemDataCategoryKind kind = SystemDataCategoryKind::appleAppBloat;
    std::string title;
    std::string subtitle;
    std::string path;
    bool isReclaimable = false;
    SystemDataSafetyLevel safetyLevel = SystemDataSafetyLevel::reviewRequired;
    SystemDataAction recommendedAction = SystemDataAction::none;
    bool isDirectVMFilesOnly = false;
};

struct FileIdentityKey {
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileIdentityKey&) const = default;
};
struct FileIdentityKeyHash {
    std::size_t operator()(const FileIdentityKey& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.ino * 0x9e3779b97f4a7c15ULL ^ key.dev);
    }
};

/// What one inspection has counted, so that a file, clone or folder reached
/// through two probes counts once.
struct DeduplicationState {
    std::unordered_set<FileIdentityKey, FileIdentityKeyHash> seenFiles;
    std::unordered_set<FileIdentityKey, FileIdentityKeyHash> seenClones; ///< (device, clone id)
    std::unordered_set<FileIdentityKey, FileIdentityKeyHash> visitedDirectories;
    /// Folders or entries that could not be read for lack of permission.
    std::int64_t deniedCount = 0;
};

/// The probe table: ten home probes (the user's caches being the XDG cache
/// folder, whose title names it: "~/.cache" below the home folder, else its
/// full path), then with system paths the per-user cache folder of confstr (when
/// the system has one), the temporary folder, the swap folder and the staged
/// updates folder.
std::vector<ProbeSpec> buildProbeSpecs(const std::string& homeDirectory, bool includeSystemPaths);

/// A folder path from confstr, standardised; nothing when the system has no
/// such value or it is empty or longer than 2,048 bytes.
std::optional<std::string> darwinConfStrPath(int name);

/// The allocated bytes below a folder, each file, clone and folder counted
/// once per inspection; never leaves the folder's device, follows no link and
/// stops at the deadline, after `maxEntries` entries or on cancellation with
/// what it has counted. Nothing when the folder cannot be examined or is not
/// a folder.
std::optional<std::int64_t> measureDirectoryDeduplicated(const std::string& path, Deadline deadline, std::int64_t maxEntries,
                                                         DeduplicationState& dedup, std::stop_token cancel = {});

/// The allocated bytes of the "swapfile*" and "sleepimage" files directly in a folder.
std::optional<std::int64_t> measureVMFiles(const std::string& path, DeduplicationState& dedup);

/// Places never offered for one-click removal: system, swap and staged-update
/// folders, photo libraries, mail and message attachments, and every
/// protected system path.
bool isProhibitedFromOneClickDelete(const std::string& path);

} // namespace SystemDataInspector
} // namespace duvi
