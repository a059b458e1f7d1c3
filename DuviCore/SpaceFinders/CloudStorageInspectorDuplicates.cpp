// Identical files among the downloaded copies a cloud scan reported. Every
// file is admitted only when it is safe to evict and checked again on disk;
// the duplicate finder's passes then hash it, checking at every open that it
// is still the file recorded here (device, inode, size). Reading never moves
// a file's access time, so a check does not make files look recently opened.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "Platform/ClockTime.h"
#include "Platform/StandardPath.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "SpaceFinders/CloudStorageInspector.h"
#include "SpaceFinders/DuplicateEngineSupport.h"
#include "native/orv_native.h"

namespace duvi::CloudStorageInspector {

namespace {

// Finds sets of byte-identical downloaded files in a scan report and works out how much space
// their extra copies take. findHydratedDuplicates filters the report's items into CandidateMeta
// records, groups them by size and hands groups of two or more to DuplicateEngine. The engine
// answers with indexes into the file list it was given, and candidateOfFile leads from those back
// to the records. Each set then becomes a cluster whose bytes are split into reclaimable and
// already shared. A stop request during filtering gives an empty result, not a partial one.
struct CandidateMeta {
    CloudHydratedFileItem item;
    std::int64_t logicalSize = 0;
    std::int64_t allocatedBytes = 0;
    std::uint32_t dev = 0;
    std::uint64_t fileID = 0;
    CloudHydratedFileItem::Date modTime;
};

// Decides from the probe's snapshot alone, before the caller's own lstat. An unknown upload state
// fails as surely as a negative one, because an empty optional does not equal an optional holding
// true.
bool admissible(const CloudItemMetadataSnapshot& s) {
    if (!s.isRegularFile || s.isDirectory || s.isSymlink || s.isDataless || s.isPinned) return false;
    // Only a confirmed upload: the copies found here are offered for eviction.
    if (s.ubiquitousIsUploaded != std::optional<bool>(true)) return false;
    return !s.uploadSafetyState().hasIncompleteOrFailedUpload();
}

} // namespace

// Works in three stages: filter, hash, then account for bytes per set. An empty result can mean
// too few items, a stop, no hashing result or no duplicates, and the caller cannot tell these
// apart.
std::vector<CloudDuplicateCluster> findHydratedDuplicates(const CloudStorageScanReport& report,
                                                          std::int64_t minFileSizeBytes,
                                                          const ProtectedPathsStore& protectedStore,
                                                          const MetadataProbe& metadataProbe, std::stop_token stop) {
    // The full list is preferred, and the candidates serve only when that list is empty.
    const std::vector<CloudHydratedFileItem>& items =
        report.allHydratedItems.empty() ? report.candidates : report.allHydratedItems;
    if (items.size() < 2) return {};
    const MetadataProbe probe = metadataProbe ? metadataProbe : MetadataProbe(defaultMetadataProbe);
    const auto isDataless = CloudPlatform::current().isDataless;

    // Candidates, grouped by logical size.
    std::vector<CandidateMeta> candidates;
    // Holds positions in candidates rather than pointers, since that vector may reallocate while
    // it grows. The map's order also feeds the smaller sizes to the hashing first.
    std::map<std::int64_t, std::vector<std::uint32_t>> bySize;
    std::unordered_set<std::string> seen;
    for (const CloudHydratedFileItem& item : items) {
        if (stop.stop_requested()) return {};
        if (!item.safetyState.isEvictable()) continue;
        const std::string path = StandardPath::standardize(item.fullPath);
        // The path is recorded before the later checks, so a second item with the same
        // standardized path is dropped even when the first was refused. Without this, one file
        // listed twice would look like its own duplicate.
        if (!seen.insert(path).second) continue;
        if (SafeFileOperations::isProtectedSystemPath(item.fullPath) || protectedStore.protectedPathConflict(path)) continue;
        const std::optional<CloudItemMetadataSnapshot> snapshot = probe(item.fullPath);
        if (!snapshot || !admissible(*snapshot)) continue;
        struct stat st {};
        // The file may have changed since the probe, so type and dataless state are read again.
        // lstat does not follow a link, so a symlink put in the file's place is refused. An unset
        // isDataless counts as not dataless.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (isDataless && isDataless(path))) continue;
        // A file with a size but no blocks has no data stored locally. An empty file may have no
        // blocks and passes if the minimum size allows it.
        if (st.st_size < minFileSizeBytes || (st.st_size > 0 && st.st_blocks < 1)) continue;
        CandidateMeta meta;
        meta.item = item;
        meta.logicalSize = st.st_size;
        // The scan's figure wins when positive. Otherwise st_blocks, which counts units of 512
        // bytes, gives it: 16 blocks make 8192 bytes.
        meta.allocatedBytes = item.localAllocatedBytes > 0 ? item.localAllocatedBytes
                                                           : std::max<std::int64_t>(0, st.st_blocks) * 512;
        meta.dev = orv_encode_dev(major(st.st_dev), minor(st.st_dev));
        meta.fileID = st.st_ino;
        // Despite its name this is the item's last opened or modified date when known, and the
        // file's modification time only as a fallback. It decides the order of members below.
        meta.modTime = item.lastOpenedOrModified ? *item.lastOpenedOrModified
                                                 : ClockTime::fromSeconds(st.st_mtim.tv_sec);
        // The index is taken before the push, so it is the position the record is about to get.
        bySize[meta.logicalSize].push_back(static_cast<std::uint32_t>(candidates.size()));
        candidates.push_back(std::move(meta));
    }

    // The files of size groups of two or more go through the hashing passes,
    // opened by the path the report named.
    std::vector<DuplicateEngine::HashedFile> files;
    // Runs parallel to files, so both must be pushed together. With sizes 10, 20, 10, 20, 30 the
    // candidates enter as 0, 2, 1, 3, and file index 2 leads back to candidate 1.
    std::vector<std::uint32_t> candidateOfFile;
    for (const auto& [size, group] : bySize) {
        // A file whose size no other candidate has cannot have a duplicate, so it is never hashed.
        if (group.size() < 2) continue;
        for (const std::uint32_t c : group) {
            const CandidateMeta& meta = candidates[c];
            files.push_back({meta.item.fullPath, meta.logicalSize, std::make_pair(meta.dev, meta.fileID)});
            candidateOfFile.push_back(c);
        }
    }
    if (files.size() < 2) return {};
    const auto groups = DuplicateEngine::groupIdenticalFiles(files, {}, stop);
    if (!groups) return {};

    std::vector<CloudDuplicateCluster> clusters;
    for (const DuplicateEngine::IdenticalFiles& group : *groups) {
        std::map<std::string, std::int64_t> allocatedByPath;
        std::vector<CloudDuplicateMember> members;
        for (const DuplicateEngine::IdenticalCopy& copy : group.copies) {
            const CandidateMeta& meta = candidates[candidateOfFile[copy.index]];
            allocatedByPath.try_emplace(meta.item.fullPath, meta.allocatedBytes);
            CloudDuplicateMember member{meta.item, meta.dev, meta.fileID, 0, meta.modTime};
            // The clone identity is looked up only for copies the engine marks as possibly sharing
            // blocks. The others keep 0, which below means that the inode identifies the copy.
            if (copy.mayShareBlocks) member.cloneID = DuplicateEngine::liveCloneID(meta.item.fullPath);
            members.push_back(std::move(member));
        }
        // Newest first, with the path breaking ties so the order is repeatable. The order matters
        // for the sums: the first member is the copy counted as kept.
        std::sort(members.begin(), members.end(), [](const CloudDuplicateMember& a, const CloudDuplicateMember& b) {
            if (a.modTime != b.modTime) return a.modTime > b.modTime;
            return a.item.fullPath < b.item.fullPath;
        });

        // One identity per stored copy: its shared extents, else its inode, each on its device.
        std::vector<std::string> identities;
        // firstDistinct starts at -1 because 0 is a valid byte count. For members of 4096 bytes
        // each with inodes 10, 10 and 11, the first is kept, the second adds 4096 to shared and
        // the third adds 4096 to wasted.
        std::int64_t firstDistinct = -1, wasted = 0, shared = 0;
        for (const CloudDuplicateMember& m : members) {
            const std::string identity = m.cloneID != 0
                                             ? "c:" + std::to_string(m.dev) + ":" + std::to_string(m.cloneID)
                                             : "i:" + std::to_string(m.dev) + ":" + std::to_string(m.fileID);
            const auto found = allocatedByPath.find(m.item.fullPath);
            const std::int64_t bytes =
                std::max<std::int64_t>(0, found != allocatedByPath.end() ? found->second : m.item.localAllocatedBytes);
            // A repeated identity is the same storage under another path, so removing it alone
            // frees nothing and its bytes must not count as wasted.
            if (std::find(identities.begin(), identities.end(), identity) != identities.end()) {
                shared += bytes;
                continue;
            }
            identities.push_back(identity);
            if (firstDistinct < 0) {
                firstDistinct = bytes;
            } else {
                wasted += bytes;
            }
        }
        // Drops sets whose extra copies occupy no bytes, such as empty files.
        if (wasted <= 0 && shared <= 0) continue;
        CloudDuplicateCluster cluster;
        cluster.id = group.sha256Hex;
        cluster.sha256Hex = group.sha256Hex;
        cluster.fileSize = files[group.copies.front().index].size;
        cluster.members = std::move(members);
        cluster.wastedReclaimableBytes = wasted;
        cluster.alreadySharedBytes = shared;
        clusters.push_back(std::move(cluster));
    }
    // Largest saving first, then larger files. The hash settles the remaining ties, so equal input
    // gives the same list.
    std::sort(clusters.begin(), clusters.end(), [](const CloudDuplicateCluster& a, const CloudDuplicateCluster& b) {
        if (a.wastedReclaimableBytes != b.wastedReclaimableBytes) return a.wastedReclaimableBytes > b.wastedReclaimableBytes;
        if (a.fileSize != b.fileSize) return a.fileSize > b.fileSize;
        return a.sha256Hex < b.sha256Hex;
    });
    return clusters;
}

} // namespace duvi::CloudStorageInspector
