// The cloud storage scan: walks each provider root depth first in Finder
// order, one metadata probe per entry, and sorts every downloaded file into
// synced (an eviction candidate when large and old enough), unsynced or
// protected. Metadata only: no file below a root is ever opened.
#include <sys/stat.h>

#include <climits>
#include <memory>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "Platform/ClockTime.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FolderDescriptor.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "SpaceFinders/CloudStorageInspectorSupport.h"
#include "native/orv_native.h"

namespace duvi::CloudStorageInspector {

namespace {

// Caps the list of protected items a root hands on, not its counts: finishRoot takes the total
// from the counters, so it may exceed the length of the list.
constexpr std::size_t protectedItemsPerRoot = 200;
constexpr std::string_view iCloudDriveOwnFolder = "com~apple~CloudDocs/";

// Compares the whole name exactly. The scan asks before it probes an entry, so an ignored folder
// is left out with everything below it.
bool isIgnored(std::string_view name) {
    return std::find(ignoredEntryNames.begin(), ignoredEntryNames.end(), name) != ignoredEntryNames.end();
}

// Equal sizes fall back to the path, so the order does not depend on the order in which the files
// were met.
bool largerFirstThenPath(const CloudHydratedFileItem& a, const CloudHydratedFileItem& b) {
    if (a.localAllocatedBytes != b.localAllocatedBytes) return a.localAllocatedBytes > b.localAllocatedBytes;
    return a.fullPath < b.fullPath;
}

// What one scan gathers across its roots.
struct ScanState {
    CloudStorageScanReport report;
    // Standardized paths, shared by all roots of the scan: where two roots overlap, a file counts
    // for the root that reaches it first and is skipped in the later one.
    std::unordered_set<std::string> visitedFiles;
};

// A folder waiting to be read: opened relative to its open parent where
// there is one, so paths longer than PATH_MAX are read too.
struct PendingFolder {
    std::string path;
    // Shared by the waiting subfolders of one folder; its descriptor closes when the last holder
    // lets go. Null for the root itself and for subfolders queued at the limit of open parents,
    // which are opened by `path`.
    std::shared_ptr<const UniqueFD> parent;
    std::string name;
};

// Most folders kept open for their waiting subfolders at once; beyond it a
// subfolder is opened by its path.
constexpr long maxOpenParents = 256;

// What one root gathers.
struct RootState {
    // Refers into the scan's list of roots, which must outlive this state.
    const RootEntry& entry;
    std::string rootPath;
    std::vector<PendingFolder> stack;
    // Kept per root, unlike the visited files: an overlapping root walks a shared folder again,
    // but the files in it are not counted twice.
    std::unordered_set<std::string> visitedFolders;
    // For each category the number of downloaded files, then their local bytes.
    std::map<CloudFileCategoryKind, std::pair<std::int64_t, std::int64_t>> categories;
    CloudProviderSummary summary;
    // Counts protected and pinned files only; unsynced ones are counted in the summary, and
    // finishRoot adds the two.
    std::int64_t protectedCount = 0;
    std::vector<CloudHydratedFileItem> protectedItems;
};

// Holds references, so the store and the probe must live as long as the scan uses these settings.
struct ScanSettings {
    double minUnopenedDays;
    std::int64_t minFileSizeBytes;
    const ProtectedPathsStore& protectedStore;
    CloudHydratedFileItem::Date referenceDate;
    const MetadataProbe& probe;
};

// A missing date, a date after the reference and a result that is not a number all give 0 days, so
// such a file counts as just used and does not pass a positive age limit.
double daysBetween(const std::optional<CloudHydratedFileItem::Date>& date, CloudHydratedFileItem::Date reference) {
    if (!date) return 0;
    const double days = ClockTime::daysBetween(*date, reference);
    // The test for NaN is needed on its own, because NaN < 0 is false and the value would
    // otherwise be returned.
    return std::isnan(days) || days < 0 ? 0 : days;
}

std::string relativePath(const RootState& root, const std::string& fullPath, const std::string& name) {
    std::string relative = name;
    // A root of "/" already ends in the separator; adding another would give "//", which no
    // standardized path below it starts with.
    const std::string prefix = root.rootPath == "/" ? root.rootPath : root.rootPath + "/";
    // With the root /home/u/Drive, the file /home/u/Drive/a/b.txt becomes a/b.txt. A path that
    // does not lie below the root keeps the bare name.
    if (fullPath.size() > prefix.size() && fullPath.starts_with(prefix)) relative = fullPath.substr(prefix.size());
    // For this provider com~apple~CloudDocs/a/b.txt is shown as a/b.txt; a path in another folder
    // of the root stays whole.
    if (root.entry.provider == CloudProviderKind::iCloudDrive && relative.starts_with(iCloudDriveOwnFolder)) {
        relative.erase(0, iCloudDriveOwnFolder.size());
    }
    return relative.empty() ? name : relative;
}

// The safety state of a downloaded file; first match wins. A file whose
// upload the provider has not confirmed is never called synced: without that
// confirmation the cloud may not hold its content.
// `uploadUnknown` is unsynced for want of any upload state at all.
enum class Verdict { unsynced, uploadUnknown, protectedOrPinned, synced };

// Returns the verdict that picks the counters and lists in addDownloadedFile, and fills `state`
// with the matching reason on every path.
Verdict decide(const CloudItemMetadataSnapshot& snapshot, const std::string& entryPath, const std::string& fullPath,
               const ProtectedPathsStore& store, CloudSyncSafetyState& state) {
    const CloudUploadSafetyState upload = snapshot.uploadSafetyState();
    // Tested before the protection rules, so a file with a pending or failed upload counts as
    // unsynced even inside a protected folder.
    if (upload.hasIncompleteOrFailedUpload()) {
        // An error that is present but has an empty text is reported as a pending upload, since
        // there is no message to show.
        const bool hasError = upload.uploadingError && !upload.uploadingError->empty();
        state = hasError ? CloudSyncSafetyState::uploadError(*upload.uploadingError)
                         : CloudSyncSafetyState::unsyncedPendingUpload();
        return Verdict::unsynced;
    }
    if (SafeFileOperations::isProtectedSystemPath(entryPath)) {
        state = CloudSyncSafetyState::sacredOrPinned("System-protected path");
        return Verdict::protectedOrPinned;
    }
    if (const auto folder = store.protectedPathConflict(fullPath)) {
        state = CloudSyncSafetyState::sacredOrPinned("Inside Sacred Folder (" +
                                                     StandardPath::lastComponent(StandardPath::standardize(*folder)) + ")");
        return Verdict::protectedOrPinned;
    }
    if (snapshot.isPinned) {
        state = CloudSyncSafetyState::sacredOrPinned("Pinned (Keep Downloaded)");
        return Verdict::protectedOrPinned;
    }
    // Both false and a missing value differ from true, so only an explicit confirmation gets past
    // this line. The return below then tells them apart: false is unsynced, missing is
    // uploadUnknown.
    if (snapshot.ubiquitousIsUploaded != std::optional<bool>(true)) {
        state = CloudSyncSafetyState::unsyncedPendingUpload();
        return snapshot.ubiquitousIsUploaded ? Verdict::unsynced : Verdict::uploadUnknown;
    }
    state = CloudSyncSafetyState::syncedAndEvictable();
    return Verdict::synced;
}

void addDownloadedFile(ScanState& scan, RootState& root, const ScanSettings& settings,
                       const CloudItemMetadataSnapshot& snapshot, const std::string& entryPath,
                       const std::string& fullPath, const std::string& name) {
    // A negative size counts as 0, so it cannot lower the totals.
    const std::int64_t localBytes = std::max<std::int64_t>(0, snapshot.localAllocatedBytes);
    auto& category = root.categories[classifyCloudFile(name)];
    // Category and local totals are raised before the verdict, so they cover unsynced and
    // protected files as well as synced ones.
    category.first += 1;
    category.second += localBytes;
    root.summary.localHydratedBytes += localBytes;

    CloudSyncSafetyState state;
    const Verdict verdict = decide(snapshot, entryPath, fullPath, settings.protectedStore, state);
    // Built once for whichever list the verdict picks. The last size is the larger of allocated
    // and logical bytes: 4,096 allocated for 100 logical gives 4,096, and a sparse file gives its
    // logical size.
    CloudHydratedFileItem item(fullPath, root.entry.provider, localBytes, snapshot.lastActivityDate,
                               daysBetween(snapshot.lastActivityDate, settings.referenceDate), std::move(state),
                               fullPath, root.entry.displayName, name, relativePath(root, fullPath, name),
                               std::max(localBytes, snapshot.logicalBytes), root.rootPath);
    switch (verdict) {
    case Verdict::uploadUnknown:
        // Only files of at least this size are counted as unknown; the fall through still counts
        // smaller ones as unsynced, so this count is a part of skippedUnsyncedCount.
        if (snapshot.logicalBytes >= duplicateMinFileSizeBytes) root.summary.uploadUnknownCount += 1;
        [[fallthrough]];
    case Verdict::unsynced:
        root.summary.skippedUnsyncedCount += 1;
        scan.report.skippedUnsyncedCount += 1;
        root.protectedItems.push_back(std::move(item));
        break;
    case Verdict::protectedOrPinned:
        root.protectedCount += 1;
        scan.report.skippedSacredOrPinnedCount += 1;
        root.protectedItems.push_back(std::move(item));
        break;
    case Verdict::synced:
        // Both limits are inclusive: with limits of 30 days and 1,000,000 bytes, a file of exactly
        // 1,000,000 bytes unopened for exactly 30 days is a candidate.
        if (localBytes >= settings.minFileSizeBytes && settings.minUnopenedDays <= item.daysUnopened) {
            root.summary.evictableCandidateCount += 1;
            root.summary.evictableCandidateBytes += localBytes;
            // Copied, because the same item is moved into the list of all downloaded files just
            // below; the order of the two lines matters.
            scan.report.candidates.push_back(item);
        }
        scan.report.allHydratedItems.push_back(std::move(item));
        break;
    }
}

// One entry of a root that holds no local copies: lstat alone, every regular
// file cloud-only by its logical size. `probePath` names the entry for the
// file system (short even where `entryPath` is not).
void examineRemoteEntry(ScanState& scan, RootState& root, const std::string& entryPath, const std::string& probePath,
                        std::vector<std::string>& descend) {
    struct stat st {};
    // lstat looks at the link itself, so links are dropped rather than followed out of the root.
    // An entry that cannot be read is skipped without a trace in the report.
    if (::lstat(probePath.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if (S_ISDIR(st.st_mode)) {
        // Only a folder new to this root is queued. The real path is passed on, not `probePath`,
        // which may name a descriptor that is closed by the time the folder is read.
        if (root.visitedFolders.insert(StandardPath::standardize(entryPath)).second) descend.push_back(entryPath);
        return;
    }
    // The type is tested first, so sockets, devices and the like do not enter the set of visited
    // files.
    if (!S_ISREG(st.st_mode) || !scan.visitedFiles.insert(StandardPath::standardize(entryPath)).second) return;
    root.summary.cloudOnlyFileCount += 1;
    root.summary.cloudOnlyBytes += std::max<std::int64_t>(0, st.st_size);
}

// One entry of a root with local copies: one probe.
void examineEntry(ScanState& scan, RootState& root, const ScanSettings& settings, const std::string& entryPath,
                  const std::string& probePath, const std::string& name, std::vector<std::string>& descend) {
    const std::optional<CloudItemMetadataSnapshot> snapshot = settings.probe(probePath);
    if (!snapshot || snapshot->isSymlink) return;
    if (snapshot->isDirectory) {
        // A folder whose own content is not local is not entered, so nothing below it appears in
        // any count, cloud-only files included.
        if (snapshot->isDataless) return;
        if (root.visitedFolders.insert(StandardPath::standardize(entryPath)).second) descend.push_back(entryPath);
        return;
    }
    if (!snapshot->isRegularFile) return;
    std::string fullPath = StandardPath::standardize(entryPath);
    if (!scan.visitedFiles.insert(fullPath).second) return;
    // A placeholder adds its logical size to the cloud-only totals and stops here; it gets no
    // category, no verdict and no item.
    if (snapshot->isDataless) {
        root.summary.cloudOnlyFileCount += 1;
        root.summary.cloudOnlyBytes += std::max<std::int64_t>(0, snapshot->logicalBytes);
        return;
    }
    addDownloadedFile(scan, root, settings, *snapshot, entryPath, fullPath, name);
}

// Called once for each root that was entered, even when its walk was cut short, so partial totals
// are still reported.
void finishRoot(ScanState& scan, RootState& root) {
    CloudStorageScanReport& report = scan.report;
    report.totalCloudOnlyFileCount += root.summary.cloudOnlyFileCount;
    // Sorted before the cut below, so the largest files are the ones that remain.
    std::sort(root.protectedItems.begin(), root.protectedItems.end(), largerFirstThenPath);
    // Taken from the counters, not the list: 150 unsynced and 100 protected files give 250, while
    // the list is cut to 200.
    const std::int64_t totalProtected = root.summary.skippedUnsyncedCount + root.protectedCount;
    if (root.protectedItems.size() > protectedItemsPerRoot) root.protectedItems.resize(protectedItemsPerRoot);
    // Copied into the report's list, because the root's own list is moved into the provider entry
    // below.
    report.protectedItems.insert(report.protectedItems.end(), root.protectedItems.begin(), root.protectedItems.end());

    std::vector<CloudFileCategorySummary> breakdown;
    for (const auto& [category, totals] : root.categories) breakdown.push_back({category, totals.first, totals.second});
    std::sort(breakdown.begin(), breakdown.end(), [](const auto& a, const auto& b) {
        if (a.localBytes != b.localBytes) return a.localBytes > b.localBytes;
        // Equal sizes are ordered by the category's raw value, which keeps the breakdown in a
        // fixed order.
        return rawValue(a.category) < rawValue(b.category);
    });

    CloudProviderSummary& s = root.summary;
    report.providers.emplace_back(root.rootPath, root.entry.provider, root.entry.displayName, root.rootPath,
                                  s.localHydratedBytes, s.cloudOnlyBytes, s.cloudOnlyFileCount,
                                  s.evictableCandidateBytes, s.evictableCandidateCount, s.skippedUnsyncedCount,
                                  totalProtected, std::move(root.protectedItems), std::move(breakdown));
    report.providers.back().uploadUnknownCount = s.uploadUnknownCount;
    report.totalCloudOnlyBytes += s.cloudOnlyBytes;
    report.totalLocalHydratedBytes += s.localHydratedBytes;
}

// Sorts across roots and moves the report out, so the state must not be used afterwards. The list
// of all downloaded files keeps the order of the walk.
CloudStorageScanReport assemble(ScanState& scan) {
    CloudStorageScanReport& report = scan.report;
    std::sort(report.candidates.begin(), report.candidates.end(), [](const auto& a, const auto& b) {
        if (a.localAllocatedBytes != b.localAllocatedBytes) return a.localAllocatedBytes > b.localAllocatedBytes;
        // Among candidates of equal size the one unopened longest comes first, then the path
        // decides.
        if (a.daysUnopened != b.daysUnopened) return a.daysUnopened > b.daysUnopened;
        return a.fullPath < b.fullPath;
    });
    // Each root's part is already sorted and cut; this merges them. The cap is per root, so three
    // roots can give up to 600 items.
    std::sort(report.protectedItems.begin(), report.protectedItems.end(), largerFirstThenPath);
    return std::move(report);
}

} // namespace

// Cancellation is honoured at three points: before a root (the report of the
// roots so far), when a folder is taken off the stack (the root's walk ends
// and it is summed up), and before each entry (an empty report).
CloudStorageScanReport scan(const std::optional<std::vector<RootEntry>>& roots, double minUnopenedDays,
                            std::int64_t minFileSizeBytes, const ProtectedPathsStore& protectedStore,
                            CloudHydratedFileItem::Date referenceDate, const MetadataProbe& metadataProbe,
                            std::stop_token stop, const FileSystemTypeReader& fileSystemType) {
    // Only a missing list means the standard roots; a list that is given but empty scans nothing.
    const std::vector<RootEntry> rootList = roots ? *roots : standardRoots(PlatformPaths::homeDirectory());
    const MetadataProbe probe = metadataProbe ? metadataProbe : MetadataProbe(defaultMetadataProbe);
    const ScanSettings settings{minUnopenedDays, minFileSizeBytes, protectedStore, referenceDate, probe};
    ScanState state;

    for (const RootEntry& entry : rootList) {
        if (stop.stop_requested()) break;
        const std::optional<CloudItemMetadataSnapshot> rootSnapshot = probe(entry.url);
        // A root that cannot be probed, is no folder or is itself a link gets no provider entry at
        // all.
        if (!rootSnapshot || !rootSnapshot->isDirectory || rootSnapshot->isSymlink) continue;

        long openParents = 0; // outlives the root's waiting folders, whose release counts it down
        RootState root{entry, StandardPath::standardize(entry.url), {}, {}, {}, {}, 0, {}};
        // The root counts as visited from the start, so an entry that standardizes to it is not
        // queued again.
        root.visitedFolders.insert(root.rootPath);
        // A root whose content is not local is not walked, yet finishRoot still lists it, with
        // zero totals.
        if (!rootSnapshot->isDataless) root.stack.push_back({entry.url, nullptr, {}});
        // Read once per root: a remote root's files are never probed.
        const bool remote = holdsNoLocalCopies(fileSystemType ? fileSystemType(root.rootPath)
                                                              : VolumeInfo::fileSystemTypeName(root.rootPath));

        while (!root.stack.empty()) {
            // Moved out before the pop, which destroys the stack's own element. The local also
            // keeps the parent's descriptor open while the folder is opened below.
            const PendingFolder pending = std::move(root.stack.back());
            root.stack.pop_back();
            if (stop.stop_requested()) break;
            int error = 0;
            auto folderFD = std::shared_ptr<const UniqueFD>(
                new UniqueFD(pending.parent ? orv_open_dir_at(pending.parent->get(), pending.name.c_str(), 0, &error)
                                            : orv_open_dir(pending.path.c_str(), 0, &error)),
                [&openParents](const UniqueFD* fd) {
                    // Runs when the last holder lets go: at the end of this round, or once the
                    // last waiting subfolder has been taken off the stack and handled.
                    --openParents;
                    delete fd;
                });
            // Counted even when the open failed, because the deleter counts down in that case too.
            ++openParents;
            if (!*folderFD) continue;
            bool listed = false;
            const std::vector<std::string> names = sortedFolderNames(folderFD->get(), true, listed);
            // A folder that could be opened but not listed is passed over; the walk goes on with
            // the rest of the stack.
            if (!listed) continue;
            // Entries below a path too long for the file system are named
            // through the open folder: /proc/self/fd/<n>/<name>.
            const std::string& folder = pending.path;
            // Valid only while this folder stays open, so it serves to probe the entries in this
            // round and is not stored.
            const std::string shortFolder = "/proc/self/fd/" + std::to_string(folderFD->get());
            std::vector<std::string> descend;
            for (const std::string& name : names) {
                if (stop.stop_requested()) return CloudStorageScanReport{};
                if (isIgnored(name)) continue;
                const std::string entryPath = StandardPath::join(folder, name);
                // PATH_MAX includes the closing null byte, hence the strict comparison: with the
                // limit of 4,096, a path of 4,095 characters is used as it is and one of 4,096
                // goes through the open folder.
                const std::string probePath = entryPath.size() < PATH_MAX ? entryPath : shortFolder + "/" + name;
                // On a remote root no file reaches addDownloadedFile, so its local bytes,
                // categories and items stay empty.
                if (remote) {
                    examineRemoteEntry(state, root, entryPath, probePath, descend);
                } else {
                    examineEntry(state, root, settings, entryPath, probePath, name, descend);
                }
            }
            // The count already includes this folder: when it is the 256th one open, its
            // subfolders get no parent and it closes at the end of the round.
            const auto parent = openParents < maxOpenParents ? folderFD : nullptr;
            // Pushed in reverse because the stack gives back the last one first: for a, b, c the
            // order pushed is c, b, a, so a and everything below it is read before b.
            for (auto it = descend.rbegin(); it != descend.rend(); ++it) {
                // Taken before the path is moved from in the next statement.
                std::string name = StandardPath::lastComponent(*it);
                root.stack.push_back({std::move(*it), parent, std::move(name)});
            }
        }
        finishRoot(state, root);
    }
    return assemble(state);
}

} // namespace duvi::CloudStorageInspector
