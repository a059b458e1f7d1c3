// Where the user's cloud folders are, which provider a path belongs to, and
// the metadata probe: lstat first, and statx, tags and upload state only for
// a downloaded regular file. No content is read and no file is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/ClockTime.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/SafeFileOperationsFileManager.h"
#include "ScanEngine/FolderListing.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "SpaceFinders/CloudStorageInspectorSupport.h"
#include "TreeLayout/FinderNameOrder.h"

namespace duvi::CloudStorageInspector {

namespace {

using Date = CloudHydratedFileItem::Date;

// Locates cloud folders, names the provider behind a path and reads the facts about one file that
// decide whether its local copy may go. standardRoots tests fixed places below the home folder and
// lists the CloudStorage folder, leaving the naming of its entries to classifyCloudStorageFolder.
// classifyProvider works the other way, from a path to its provider, and asks the platform only
// when the path itself does not tell. probeMetadata builds a snapshot in steps and returns early
// for anything that is not a downloaded regular file. Folders count as roots only if they are real
// directories, so a symlink to one is not followed.
bool isRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders the Linux sync clients keep in the home folder.
struct LinuxClientFolder {
    std::string_view name;
    CloudProviderKind provider;
};
// The names must match the folders on disk exactly. Their order is also the order in which
// standardRoots reports them.
constexpr std::array<LinuxClientFolder, 3> linuxClientFolders{{{"Dropbox", CloudProviderKind::dropbox},
                                                               {"Google Drive", CloudProviderKind::googleDrive},
                                                               {"OneDrive", CloudProviderKind::oneDrive}}};

// The slashes at both ends make the markers match whole path components, in any home folder and
// not just the current user's.
constexpr std::string_view mobileDocumentsMarker = "/Library/Mobile Documents/";
constexpr std::string_view cloudStorageMarker = "/Library/CloudStorage/";

Date dateOf(std::int64_t seconds, std::uint32_t nanoseconds = 0) { return ClockTime::fromSeconds(seconds, nanoseconds); }

} // namespace

// Opens the folder, lets the descriptor overload do the work, and closes it on return through
// UniqueFD. listed tells a folder that could not be read from one that is empty, as both give no
// names.
std::vector<std::string> sortedFolderNames(const std::string& folder, bool includeHidden, bool& listed) {
    int error = 0;
    const UniqueFD fd(orv_open_dir(folder.c_str(), 0, &error));
    listed = false;
    if (!fd) return {};
    return sortedFolderNames(fd.get(), includeHidden, listed);
}

// The descriptor stays the caller's to close. listed turns true only after a successful read, even
// if filtering then leaves no names.
std::vector<std::string> sortedFolderNames(int folderFD, bool includeHidden, bool& listed) {
    listed = false;
    std::vector<std::string> names;
    // Kept per thread so that repeated calls reuse one listing object. Its names are views, so
    // they are copied into strings before anything is returned.
    thread_local FolderListing listing;
    if (listing.read(folderFD) != 0) return names;
    listed = true;
    names.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing[i].name;
        if (!includeHidden && name.starts_with('.')) continue;
        names.emplace_back(name);
    }
    // Finder order, stable: names that compare equal keep the listing order.
    thread_local FinderNameOrder order;
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(names.size());
    // Each sort key is built once here instead of in every comparison, and carries the name's
    // original position.
    for (std::size_t i = 0; i < names.size(); ++i) keyed.emplace_back(order.sortKey(names[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    // Each index occurs exactly once, so every name can be moved out without leaving a gap for a
    // later one.
    for (const auto& [key, index] : keyed) sorted.push_back(std::move(names[index]));
    return sorted;
}

// The type is trimmed and lowercased first, so " FUSE.sshfs" is recognized through the "fuse."
// prefix. The prefix test alone does not match a plain "fuse".
bool holdsNoLocalCopies(std::string_view fileSystemType) {
    const std::string type = UnicodeText::lowercased(UnicodeText::trimmed(fileSystemType));
    return VolumeInfo::isNetworkFileSystemType(type) || type.starts_with("fuse.");
}

// The order is fixed: iCloud Drive, then the CloudStorage entries in Finder order, then the Linux
// client folders. Places that do not exist are left out, so the list may be empty.
std::vector<RootEntry> standardRoots(const std::string& homeDirectory) {
    const std::string home = StandardPath::standardize(homeDirectory);
    std::vector<RootEntry> roots;
    const std::string mobileDocuments = StandardPath::join(home, "Library/Mobile Documents");
    if (isRealFolder(mobileDocuments)) roots.push_back({CloudProviderKind::iCloudDrive, "iCloud Drive", mobileDocuments});

    const std::string cloudStorage = StandardPath::join(home, "Library/CloudStorage");
    if (isRealFolder(cloudStorage)) {
        // The flag is not examined: a CloudStorage folder that cannot be read simply adds no
        // roots.
        bool listed = false;
        for (const std::string& name : sortedFolderNames(cloudStorage, false, listed)) {
            const std::string path = StandardPath::join(cloudStorage, name);
            if (isRealFolder(path)) roots.push_back({classifyCloudStorageFolder(name), name, path});
        }
    }

    for (const LinuxClientFolder& client : linuxClientFolders) {
        const std::string path = StandardPath::join(home, client.name);
        if (isRealFolder(path)) roots.push_back({client.provider, std::string(client.name), path});
    }
    return roots;
}

// Matches by prefix because a folder name may go on after the provider's name. "OneDrive -
// Personal" becomes "onedrive-personal" and still matches "onedrive".
CloudProviderKind classifyCloudStorageFolder(std::string_view name) {
    std::string key = UnicodeText::lowercased(UnicodeText::trimmed(name));
    // Removing spaces and underscores lets "Google Drive", "Google_Drive" and "GoogleDrive" share
    // one prefix.
    std::erase_if(key, [](char c) { return c == ' ' || c == '_'; });
    // First match wins; "dropbox" comes before "box".
    static constexpr std::array<std::pair<std::string_view, CloudProviderKind>, 6> prefixes{{
        {"dropbox", CloudProviderKind::dropbox},
        {"onedrive", CloudProviderKind::oneDrive},
        {"googledrive", CloudProviderKind::googleDrive},
        {"box", CloudProviderKind::box},
        {"iclouddrive", CloudProviderKind::iCloudDrive},
        {"com~apple~clouddocs", CloudProviderKind::iCloudDrive},
    }};
    for (const auto& [prefix, provider] : prefixes) {
        if (key.starts_with(prefix)) return provider;
    }
    return CloudProviderKind::otherFileProvider;
}

// The tests go from the most specific place to the least, and the first that matches wins. The
// path is only compared as text, so it need not exist, except as the platform's own check may
// require.
ProviderClassification classifyProvider(const std::string& path, const std::string& homeDirectory) {
    const std::string p = StandardPath::standardize(path);
    const std::string home = StandardPath::standardize(homeDirectory);
    const std::string mobileDocuments = StandardPath::join(home, "Library/Mobile Documents");
    // The first test also accepts the Mobile Documents folder itself, which the marker with its
    // closing slash would miss. The marker adds the same folder in other homes.
    if (StandardPath::isSameOrDescendant(p, mobileDocuments) || p.find(mobileDocumentsMarker) != std::string::npos) {
        return {CloudProviderKind::iCloudDrive, "iCloud Drive"};
    }
    if (const std::size_t at = p.find(cloudStorageMarker); at != std::string::npos) {
        // For "/home/u/Library/CloudStorage/Dropbox/a.txt" the rest is "Dropbox/a.txt" and the
        // name "Dropbox". Without a further slash the whole rest is the name. It is a view into p,
        // hence the copy in the result.
        const std::string_view rest = std::string_view(p).substr(at + cloudStorageMarker.size());
        const std::string_view name = rest.substr(0, rest.find('/'));
        if (!name.empty()) return {classifyCloudStorageFolder(name), std::string(name)};
    }
    for (const LinuxClientFolder& client : linuxClientFolders) {
        if (StandardPath::isSameOrDescendant(p, StandardPath::join(home, client.name))) {
            return {client.provider, std::string(client.name)};
        }
    }
    const CloudPlatform& platform = CloudPlatform::current();
    // The platform may lack this check or not know the answer, and both count as no.
    if (platform.isUbiquitousItem && platform.isUbiquitousItem(p).value_or(false)) return {CloudProviderKind::iCloudDrive, "iCloud Drive"};
    return {CloudProviderKind::otherFileProvider, std::string(rawValue(CloudProviderKind::otherFileProvider))};
}

// Returns nothing only when the status call fails. Other file kinds still give a snapshot, with
// only the fields set that apply to them, so callers must check the type flags before using the
// rest.
std::optional<CloudItemMetadataSnapshot> probeMetadata(const std::string& path, const StatProvider& statProvider,
                                                       const std::function<void()>& extendedProbeObserver) {
    struct stat st {};
    // A given statProvider replaces lstat for this first step only; statx below still reads the
    // real path.
    const int status = statProvider ? statProvider(path, &st) : ::lstat(path.c_str(), &st);
    if (status != 0) return std::nullopt;
    const CloudPlatform& platform = CloudPlatform::current();
    const bool dataless = platform.isDataless && platform.isDataless(path);
    const std::int64_t statusSize = std::max<std::int64_t>(0, st.st_size);

    CloudItemMetadataSnapshot snapshot;
    // Set before the type is examined, so links and folders carry the flag too.
    snapshot.isDataless = dataless;
    if (S_ISLNK(st.st_mode)) {
        snapshot.isSymlink = true;
        snapshot.logicalBytes = statusSize;
        return snapshot;
    }
    if (S_ISDIR(st.st_mode)) {
        snapshot.isDirectory = true;
        return snapshot;
    }
    if (!S_ISREG(st.st_mode)) return snapshot;
    snapshot.isRegularFile = true;
    // Stops before statx, tags and upload state are read, so a dataless file's upload fields keep
    // their defaults and its allocated size is not filled in.
    if (dataless) {
        snapshot.logicalBytes = statusSize;
        return snapshot;
    }

    // A downloaded regular file: its resource values.
    if (extendedProbeObserver) extendedProbeObserver();
    struct statx sx {};
    // The flags keep to the file itself if it is a link, as lstat does, and accept cached
    // attributes instead of making a network file system fetch fresh ones.
    const bool haveBase = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                                  STATX_SIZE | STATX_BLOCKS | STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) == 0;
    const std::optional<UbiquitousValues> ubiquitous =
        platform.readUbiquitousValues ? platform.readUbiquitousValues(path) : std::nullopt;

    // statx reports in stx_mask which fields it filled, so each one is tested before use and falls
    // back to the lstat value.
    snapshot.logicalBytes = std::max<std::int64_t>(
        0, haveBase && (sx.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(sx.stx_size) : st.st_size);
    const std::int64_t blocks = haveBase && (sx.stx_mask & STATX_BLOCKS) ? static_cast<std::int64_t>(sx.stx_blocks)
                                                                          : static_cast<std::int64_t>(st.st_blocks);
    // Blocks are units of 512 bytes whatever the file system's block size. A sparse file of 1 MB
    // with 8 blocks therefore counts as 4096 bytes.
    snapshot.localAllocatedBytes = std::max<std::int64_t>(0, blocks) * 512;

    // Collects the latest of access, modification and creation time. A file modified in 2020 but
    // copied here in 2023 thus counts as active in 2023.
    std::optional<Date> newest;
    auto consider = [&](bool present, const struct statx_timestamp& t) {
        if (!present) return;
        const Date date = dateOf(t.tv_sec, t.tv_nsec);
        if (!newest || date > *newest) newest = date;
    };
    if (haveBase) {
        consider(sx.stx_mask & STATX_ATIME, sx.stx_atime);
        consider(sx.stx_mask & STATX_MTIME, sx.stx_mtime);
        consider(sx.stx_mask & STATX_BTIME, sx.stx_btime);
    }
    // The plain modification time is used only if statx failed or supplied none of the three.
    snapshot.lastActivityDate = newest ? *newest : dateOf(st.st_mtim.tv_sec);

    // Upload state and pinning are judged together from the platform's values and the file's tags.
    // ubiquitous may be empty when the platform offers no reader.
    const CloudUploadSafetyState upload =
        CloudUploadSafetyState::inspect(path, ubiquitous, SafeFileOperations::finderTags(path));
    snapshot.ubiquitousIsUploaded = upload.isUploaded;
    snapshot.ubiquitousIsUploading = upload.isUploading;
    snapshot.ubiquitousUploadingError = upload.uploadingError;
    snapshot.isPinned = upload.isPinned;
    return snapshot;
}

std::optional<CloudItemMetadataSnapshot> defaultMetadataProbe(const std::string& path) {
    // The wrapper gives the probe the one-argument form that MetadataProbe holds, with lstat as
    // the status source and no observer.
    return probeMetadata(path);
}

} // namespace duvi::CloudStorageInspector
