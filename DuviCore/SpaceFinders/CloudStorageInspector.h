#pragma once
// The cloud-synced folder inspector: finds the user's cloud folders, tells per
// provider root how much space downloaded copies take and which of them could
// give up their local copy, evicts local copies on request after checking each
// file again, and finds identical downloaded files.
//
// It reads metadata only (lstat, statx, extended attributes and the upload
// state of `CloudPlatform`) and never makes a provider download anything. A
// file counts as safe to evict only when its provider confirms the upload;
// Linux sync clients report no upload state, so without a provider behind
// `CloudPlatform` nothing is ever offered for eviction.
//
// Stateless free functions with plain value results.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "SafeOps/CloudUploadSafetyState.h"

namespace duvi {

class ProtectedPathsStore;

/// The provider that owns a cloud folder; the raw value is its display name.
enum class CloudProviderKind : std::uint8_t { iCloudDrive, dropbox, oneDrive, googleDrive, box, otherFileProvider };

inline constexpr std::array<CloudProviderKind, 6> allCloudProviderKinds{
    CloudProviderKind::iCloudDrive, CloudProviderKind::dropbox, CloudProviderKind::oneDrive,
    CloudProviderKind::googleDrive, CloudProviderKind::box,     CloudProviderKind::otherFileProvider};
std::string_view rawValue(CloudProviderKind kind);
/// Exact match of a raw value, letter case included.
std::optional<CloudProviderKind> cloudProviderKindFromRawValue(std::string_view text);
/// What the user can do by hand when the program cannot evict a file.
std::string_view manualEvictionGuidance(CloudProviderKind kind);

/// The coarse category of a downloaded file.
enum class CloudFileCategoryKind : std::uint8_t { videoAndMedia, archivesAndImages, documents, other };

inline constexpr std::array<CloudFileCategoryKind, 4> allCloudFileCategoryKinds{
    CloudFileCategoryKind::videoAndMedia, CloudFileCategoryKind::archivesAndImages, CloudFileCategoryKind::documents,
    CloudFileCategoryKind::other};
std::string_view rawValue(CloudFileCategoryKind kind);
/// The category of a file name or path by its last extension, in lower case.
CloudFileCategoryKind classifyCloudFile(std::string_view fileName);

/// Whether the local copy of one downloaded file may be evicted, and if not, why.
struct CloudSyncSafetyState {
    enum class Kind : std::uint8_t { uploadError, sacredOrPinned, syncedAndEvictable, cloudOnlyDataless, unsyncedPendingUpload };
    Kind kind = Kind::unsyncedPendingUpload;
    /// The upload error's text (uploadError) or the reason (sacredOrPinned); empty otherwise.
    std::string text;

    static CloudSyncSafetyState uploadError(std::string message) { return {Kind::uploadError, std::move(message)}; }
    static CloudSyncSafetyState sacredOrPinned(std::string reason) { return {Kind::sacredOrPinned, std::move(reason)}; }
    static CloudSyncSafetyState syncedAndEvictable() { return {Kind::syncedAndEvictable, {}}; }
    static CloudSyncSafetyState cloudOnlyDataless() { return {Kind::cloudOnlyDataless, {}}; }
    static CloudSyncSafetyState unsyncedPendingUpload() { return {Kind::unsyncedPendingUpload, {}}; }

    bool isEvictable() const { return kind == Kind::syncedAndEvictable; }
    bool operator==(const CloudSyncSafetyState&) const = default;
};

/// The downloaded files of one category under one provider root.
struct CloudFileCategorySummary {
    CloudFileCategoryKind category = CloudFileCategoryKind::other;
    std::int64_t fileCount = 0;
    std::int64_t localBytes = 0;

    std::string id() const { return std::string(rawValue(category)); }
    bool operator==(const CloudFileCategorySummary&) const = default;
};

/// One downloaded regular file found under a provider root.
struct CloudHydratedFileItem {
    using Date = std::chrono::system_clock::time_point;

    std::string id;
    CloudProviderKind provider = CloudProviderKind::otherFileProvider;
    std::string providerDisplayName;
    std::string rootPath;
    std::string fileName;
    /// The path below the root (iCloud Drive's own "com~apple~CloudDocs/" left out).
    std::string displayRelativePath;
    std::string fullPath;
    std::int64_t localAllocatedBytes = 0;
    std::int64_t logicalBytes = 0;
    std::optional<Date> lastOpenedOrModified;
    /// Fractional days from the last activity to the scan's reference date, never negative.
    double daysUnopened = 0;
    CloudSyncSafetyState safetyState;

    CloudHydratedFileItem() = default;
    /// Absent optional fields take their defaults: `id` the full path, the
    /// display name the provider's raw value, the root "", the file name the
    /// last component, the relative path the file name, the logical size the
    /// local size.
    CloudHydratedFileItem(std::string fullPath, CloudProviderKind provider, std::int64_t localAllocatedBytes,
                          std::optional<Date> lastOpenedOrModified, double daysUnopened, CloudSyncSafetyState safetyState,
                          std::optional<std::string> id = std::nullopt,
                          std::optional<std::string> providerDisplayName = std::nullopt,
                          std::optional<std::string> fileName = std::nullopt,
                          std::optional<std::string> displayRelativePath = std::nullopt,
                          std::optional<std::int64_t> logicalBytes = std::nullopt,
                          std::optional<std::string> rootPath = std::nullopt);

    bool operator==(const CloudHydratedFileItem&) const = default;
};

/// The totals of one provider root (two accounts of one provider are two summaries).
struct CloudProviderSummary {
    std::string id;
    CloudProviderKind provider = CloudProviderKind::otherFileProvider;
    std::string displayName;
    std::string rootPath;
    std::int64_t localHydratedBytes = 0;
    std::int64_t cloudOnlyBytes = 0;
    std::int64_t cloudOnlyFileCount = 0;
    std::int64_t evictableCandidateBytes = 0;
    std::int64_t evictableCandidateCount = 0;
    std::int64_t skippedUnsyncedCount = 0;
    /// Of the unsynced files, those whose upload state could not be read at
    /// all (the provider said neither uploaded nor pending) and that are at
    /// least `CloudStorageInspector::duplicateMinFileSizeBytes` long: the
    /// files the duplicate check leaves out only for want of that state.
    std::int64_t uploadUnknownCount = 0;
    /// Unsynced plus protected or pinned files, all of them.
    std::int64_t totalProtectedCount = 0;
    /// The unsynced, protected and pinned files, at most 200, largest first.
    std::vector<CloudHydratedFileItem> protectedItems;
    std::vector<CloudFileCategorySummary> categoryBreakdown;

    CloudProviderSummary() = default;
    /// An absent id is the root path; an absent total is the number of protected items.
    CloudProviderSummary(std::optional<std::string> id, CloudProviderKind provider, std::string displayName,
                         std::string rootPath, std::int64_t localHydratedBytes, std::int64_t cloudOnlyBytes,
                         std::int64_t cloudOnlyFileCount, std::int64_t evictableCandidateBytes,
                         std::int64_t evictableCandidateCount, std::int64_t skippedUnsyncedCount,
                         std::optional<std::int64_t> totalProtectedCount,
                         std::vector<CloudHydratedFileItem> protectedItems,
                         std::vector<CloudFileCategorySummary> categoryBreakdown);

    bool operator==(const CloudProviderSummary&) const = default;
};

/// The result of one cloud storage scan.
struct CloudStorageScanReport {
    std::vector<CloudProviderSummary> providers;
    /// Largest first, then longest unopened, then by path.
    std::vector<CloudHydratedFileItem> candidates;
    std::vector<CloudHydratedFileItem> protectedItems;
    std::int64_t totalLocalHydratedBytes = 0;
    std::int64_t totalCloudOnlyBytes = 0;
    std::int64_t totalCloudOnlyFileCount = 0;
    std::int64_t skippedUnsyncedCount = 0;
    std::int64_t skippedSacredOrPinnedCount = 0;
    /// Every downloaded file that is `syncedAndEvictable`, in walk order.
    std::vector<CloudHydratedFileItem> allHydratedItems;
};

/// One file that could not be evicted.
struct CloudEvictionFailure {
    std::string path;
    CloudProviderKind provider = CloudProviderKind::otherFileProvider;
    std::string underlyingError;
    std::string guidance;

    CloudEvictionFailure() = default;
    /// Absent guidance is the provider's manual eviction guidance.
    CloudEvictionFailure(std::string path, CloudProviderKind provider, std::string underlyingError,
                         std::optional<std::string> guidance = std::nullopt);

    const std::string& id() const { return path; }
    bool operator==(const CloudEvictionFailure&) const = default;
};

/// The result of one eviction run; each list in the order its entries were added.
struct CloudEvictionBatchResult {
    /// Paths whose local copy was evicted.
    std::vector<std::string> evictedURLs;
    std::int64_t bytesReclaimed = 0;
    std::vector<std::string> skippedUnsyncedPaths;
    std::vector<CloudEvictionFailure> failures;
};

/// What the metadata probe learned of one path without reading its content.
struct CloudItemMetadataSnapshot {
    bool isRegularFile = false;
    bool isDirectory = false;
    bool isSymlink = false;
    bool isDataless = false;
    std::int64_t localAllocatedBytes = 0;
    std::int64_t logicalBytes = 0;
    std::optional<CloudHydratedFileItem::Date> lastActivityDate;
    std::optional<bool> ubiquitousIsUploaded;
    std::optional<bool> ubiquitousIsUploading;
    std::optional<std::string> ubiquitousUploadingError;
    bool isPinned = false;

    CloudUploadSafetyState uploadSafetyState() const {
        return CloudUploadSafetyState(ubiquitousIsUploaded, ubiquitousIsUploading, ubiquitousUploadingError, isPinned);
    }
};

/// One copy in a group of identical downloaded files.
struct CloudDuplicateMember {
    CloudHydratedFileItem item;
    /// Device (encoded like `orv_encode_dev`) and inode from lstat.
    std::uint32_t dev = 0;
    std::uint64_t fileID = 0;
    /// The id of the extents this copy shares; 0 when none could be read.
    std::uint64_t cloneID = 0;
    /// The item's last activity, or the file's modification time when it has none.
    CloudHydratedFileItem::Date modTime;

    const std::string& id() const { return item.fullPath; }
    bool operator==(const CloudDuplicateMember&) const = default;
};

/// A group of identical downloaded files.
struct CloudDuplicateCluster {
    /// Equal to `sha256Hex`.
    std::string id;
    std::string sha256Hex;
    std::int64_t fileSize = 0;
    /// Two or more, newest first (equal dates by path).
    std::vector<CloudDuplicateMember> members;
    /// Allocated bytes of the distinct copies other than the newest.
    std::int64_t wastedReclaimableBytes = 0;
    /// Allocated bytes of members that are clones or hard links of an earlier member.
    std::int64_t alreadySharedBytes = 0;

    bool operator==(const CloudDuplicateCluster&) const = default;
};

namespace CloudStorageInspector {

/// The default age threshold, in days, for eviction candidates.
inline constexpr double defaultMinUnopenedDays = 30;

/// A provider root: provider, display name and folder path.
struct RootEntry {
    CloudProviderKind provider = CloudProviderKind::otherFileProvider;
    std::string displayName;
    std::string url;
    bool operator==(const RootEntry&) const = default;
};

/// A provider and display name, as `classifyProvider` gives them.
struct ProviderClassification {
    CloudProviderKind provider = CloudProviderKind::otherFileProvider;
    std::string displayName;
    bool operator==(const ProviderClassification&) const = default;
};

using MetadataProbe = std::function<std::optional<CloudItemMetadataSnapshot>(const std::string& path)>;
/// Fills a status record of a path without following a final link; 0 on success.
using StatProvider = std::function<int(const std::string& path, struct stat* out)>;
/// The file-system type name of the volume holding a path ("" when unknown).
using FileSystemTypeReader = std::function<std::string(const std::string& path)>;
/// Removes the local copy of a file; throws on failure.
using Evictor = std::function<void(const std::string& path)>;

/// The entry names the scan never looks at (compared exactly).
inline constexpr std::array<std::string_view, 3> ignoredEntryNames{".DS_Store", ".localized", ".Trash"};

/// The cloud folders present under the home folder: "Library/Mobile Documents",
/// the folders of "Library/CloudStorage" in Finder order, then the Linux
/// clients' folders ~/Dropbox, ~/Google Drive and ~/OneDrive. Only real
/// folders count (links and files are left out).
std::vector<RootEntry> standardRoots(const std::string& homeDirectory);
/// The provider of a folder below ~/Library/CloudStorage, by its name's prefix.
CloudProviderKind classifyCloudStorageFolder(std::string_view name);
/// The provider and folder name of the cloud folder a path lies in.
ProviderClassification classifyProvider(const std::string& path, const std::string& homeDirectory);

/// Metadata of one path: nothing when the status function fails. Resource
/// values (statx, tags, upload state) are read for downloaded regular files
/// only, just after `extendedProbeObserver` is called.
std::optional<CloudItemMetadataSnapshot> probeMetadata(const std::string& path, const StatProvider& statProvider = {},
                                                       const std::function<void()>& extendedProbeObserver = {});
/// `probeMetadata` with lstat and no observer.
std::optional<CloudItemMetadataSnapshot> defaultMetadataProbe(const std::string& path);

/// Walks the roots (the standard roots of the user's home folder when absent)
/// and reports downloaded, cloud-only, protected and evictable files. A
/// stopped token ends early (see the implementation for the three points).
/// Roots on network or FUSE file systems hold no local copies: their files
/// count as cloud-only from lstat alone.
CloudStorageScanReport scan(const std::optional<std::vector<RootEntry>>& roots, double minUnopenedDays,
                            std::int64_t minFileSizeBytes, const ProtectedPathsStore& protectedStore,
                            CloudHydratedFileItem::Date referenceDate, const MetadataProbe& metadataProbe = {},
                            std::stop_token stop = {}, const FileSystemTypeReader& fileSystemType = {});

/// Evicts the local copies of the items, checking each again first; every
/// item is handled, problems become failures or skipped paths.
CloudEvictionBatchResult evictItems(const std::vector<CloudHydratedFileItem>& items,
                                    const ProtectedPathsStore& protectedStore, const MetadataProbe& metadataProbe = {},
                                    const Evictor& evictor = {});

/// The smallest file the duplicate check of downloaded files hashes.
inline constexpr std::int64_t duplicateMinFileSizeBytes = 1'048'576;

/// Groups of identical files among the report's downloaded synced files (its
/// candidates when it lists none), checked again on disk and opened only as
/// the files the report named. Largest waste first. A stopped token gives an
/// empty list.
std::vector<CloudDuplicateCluster> findHydratedDuplicates(const CloudStorageScanReport& report,
                                                          std::int64_t minFileSizeBytes,
                                                          const ProtectedPathsStore& protectedStore,
                                                          const MetadataProbe& metadataProbe = {},
                                                          std::stop_token stop = {});

} // namespace CloudStorageInspector
} // namespace duvi
