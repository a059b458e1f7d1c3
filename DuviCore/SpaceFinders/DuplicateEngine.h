#pragma once
// The exact-duplicate finder: groups the byte-identical files below a node of a
// scan tree (equal logical size, a partial hash over at most three 4,096-byte
// windows, then a full SHA-256), names the copy to keep by a keep rule, and
// lets the kernel share the blocks of redundant copies with the kept one.
//
// Stateless free functions with plain value results. The search is
// synchronous and honours a stop token; the caller runs it on a worker
// thread. The tree's lock is held only while node fields are copied out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "SafeOps/FindingPremise.h"
#include "ScanEngine/FileNode.h"

namespace duvi {

class FileTreeArena;
class ProtectedPathsStore;

/// One file of a duplicate group.
struct DuplicateFileMember {
    NodeID nodeID = noNode;
    /// The absolute path, as the tree composed it during the search.
    std::string fullPath;
    std::int64_t physicalSize = 0;
    std::int64_t reclaimableSize = 0;
    /// The inode number; 0 when unknown.
    std::uint64_t fileID = 0;
    /// The id of the extents this file shares with its clones; 0 when it shares none.
    std::uint64_t cloneID = 0;
    /// Whole seconds of the node's modification time.
    std::chrono::system_clock::time_point modTime;
    /// The device the file was read from (encoded like `orv_encode_dev`), so
    /// equal inode numbers on two file systems are never taken for one file;
    /// 0 when unknown.
    std::uint32_t device = 0;
    /// The file as the search read it (identity, size, modification and
    /// inode change times); all zero when unknown.
    FileStamp stamp;

    NodeID id() const { return nodeID; }
    bool operator==(const DuplicateFileMember&) const = default;
};

/// One group of identical files.
struct DuplicateCluster {
    /// Equal to `sha256Hex`.
    std::string id;
    /// The full SHA-256 of the content, 64 lower-case hexadecimal digits.
    std::string sha256Hex;
    std::int64_t fileSize = 0;
    /// Two or more members, newest modification time first.
    std::vector<DuplicateFileMember> members;
    /// Bytes the redundant distinct copies occupy.
    std::int64_t wastedReclaimableBytes = 0;
    /// Bytes already shared by members that are clones or hard links of an earlier member.
    std::int64_t alreadySharedBytes = 0;

    bool operator==(const DuplicateCluster&) const = default;
};

/// The search's progress: the stage text, the files handled in the stage and the stage's total.
struct DuplicateScanProgress {
    std::string stage;
    std::int64_t processedCount = 0;
    std::int64_t totalCandidates = 0;
    bool operator==(const DuplicateScanProgress&) const = default;
};

/// Which copy of a duplicate group to keep.
enum class DuplicateKeepRule { keepNewest, keepOldest, keepShortestPath, preferOutsideDownloads };

/// The outcome of a clone de-duplication.
struct CoWDedupResult {
    struct Failure {
        std::string path;
        std::string reason;
        bool operator==(const Failure&) const = default;
    };
    int filesCloned = 0;
    std::int64_t bytesReclaimed = 0;
    std::vector<Failure> failures;
    bool operator==(const CoWDedupResult&) const = default;
};

/// The outcome of de-duplicating a list of clusters.
struct CoWDedupBatchResult {
    struct ClonedCluster {
        /// The keeper's clone id: as recorded, or read back after the clones when the record had none.
        std::uint64_t canonicalCloneID = 0;
        /// The members other than the keeper that did not fail, in cluster order.
        std::vector<NodeID> clonedNodeIDs;
        bool operator==(const ClonedCluster&) const = default;
    };
    CoWDedupResult result;
    /// The clusters cloned without any failure.
    std::set<std::string> processedClusterIDs;
    std::map<std::string, ClonedCluster> clonedByCluster;
};

struct DuplicateKeepSelection {
    DuplicateFileMember keeper;
    std::vector<DuplicateFileMember> redundant;
};

/// What a search did, for benchmarks.
struct DuplicateSearchStatistics {
    std::int64_t candidates = 0;        ///< files in size groups of two or more
    std::int64_t partialCandidates = 0; ///< files in partial groups of two or more
    std::int64_t bytesRead = 0;         ///< bytes read by both passes
    double collectionSeconds = 0;       ///< up to the size groups (paths not included)
    double lockHeldSeconds = 0;         ///< the longest single hold of the tree's lock
    double partialSeconds = 0;
    double fullSeconds = 0;
    int workers = 0;
};

namespace DuplicateEngine {

/// The display title, which is also the rule's stored value.
std::string_view title(DuplicateKeepRule rule);
/// The rule of a title; nothing for any other text.
std::optional<DuplicateKeepRule> keepRuleFromTitle(std::string_view title);
/// Every rule, in display order.
const std::vector<DuplicateKeepRule>& allKeepRules();

/// Tells whether a path is to be skipped as a cloud placeholder or not a plain file.
using Probe = std::function<bool(const std::string& path)>;
/// Called from any thread; calls never overlap and come in order.
using ProgressCallback = std::function<void(const DuplicateScanProgress&)>;

inline constexpr const char* partialStageText = "Partial hashing";
inline constexpr const char* fullStageText = "Full SHA-256 verification";

struct SearchTuning {
    /// Readers per pass; 0 means min(8, available processors).
    unsigned workers = 0;
    /// Filled in when given.
    DuplicateSearchStatistics* statistics = nullptr;
};

/// The groups of identical files below `under` whose logical size is at least
/// `minFileSizeBytes`, most wasted bytes first (ties: larger files first). A
/// stopped token gives an empty list; unreadable files are left out silently.
/// The probe and the progress callback are called from the reader threads and
/// must not throw.
std::vector<DuplicateCluster> findDuplicates(const FileTreeArena& tree, NodeID under, std::int64_t minFileSizeBytes,
                                             const ProgressCallback& onProgress = {}, std::stop_token stop = {});
/// The same; files for which the probe answers true are skipped in both passes.
std::vector<DuplicateCluster> findDuplicates(const FileTreeArena& tree, NodeID under, std::int64_t minFileSizeBytes,
                                             const Probe& isDatalessOrNonRegularProbe,
                                             const ProgressCallback& onProgress, std::stop_token stop = {},
                                             const SearchTuning& tuning = {});

/// Counts the cluster's `wastedReclaimableBytes` and `alreadySharedBytes`
/// from its members: each stored copy once (its shared extents, else its
/// inode, on its device); every distinct copy after the first wastes its
/// size, every member repeating a copy shares the first member's size.
/// `inodes` gives each member's inode number; empty, the members' `fileID`.
void countWaste(DuplicateCluster& cluster, const std::vector<std::uint64_t>& inodes = {});

/// A read-only descriptor of a local regular file that is no cloud
/// placeholder, owned by the caller; nothing when the path is anything else or
/// cannot be opened. Opening never follows a link, never waits on a FIFO put in
/// the file's place and leaves the access time alone where the kernel allows.
std::optional<int> openLocalRegularNonDatalessFD(const std::string& path, const Probe& isDatalessOrNonRegularProbe = {});

/// The keeper of a cluster under a rule and the members that may be removed
/// (protected members are neither); nothing for fewer than two members.
std::optional<DuplicateKeepSelection> selectRedundantMembers(const DuplicateCluster& cluster, DuplicateKeepRule rule);
std::optional<DuplicateKeepSelection> selectRedundantMembers(const DuplicateCluster& cluster, DuplicateKeepRule rule,
                                                             const ProtectedPathsStore& protectedStore);

/// The members of `cluster` as the premises of its removals name them (a
/// member the search gave no stamp known by its device, inode, the group's
/// size and its modification time in whole seconds): one list that every
/// member's premise shares.
std::shared_ptr<const std::vector<PremiseCopy>> premiseGroup(const DuplicateCluster& cluster);
/// What removing `member` rests on: it is still the file the search read,
/// unchanged, and another member of the group that the removal leaves in
/// place is too (and, for a delete that cannot be undone, still holds its
/// bytes). `group`: premiseGroup(cluster), made here when not given.
FindingPremise removalPremise(const DuplicateCluster& cluster, const DuplicateFileMember& member,
                              std::shared_ptr<const std::vector<PremiseCopy>> group = nullptr);

/// Lets every other member of the cluster share the keeper's blocks (the
/// member with `canonicalNodeID`, else the first). Each member keeps its inode,
/// owner, mode and times; the kernel compares the bytes first.
CoWDedupResult deduplicateViaAPFSClone(const DuplicateCluster& cluster, std::optional<NodeID> canonicalNodeID = {});
CoWDedupResult deduplicateViaAPFSClone(const DuplicateCluster& cluster, std::optional<NodeID> canonicalNodeID,
                                       const ProtectedPathsStore& protectedStore);

/// Whether the file system holding `folder` can let files share blocks (the
/// clone de-duplication needs it): true or false as a clone of a temporary
/// block there turned out, nothing when the folder could not be tried
/// (read-only, not writable, no temporary files). Leaves nothing behind.
std::optional<bool> fileSystemSharesBlocks(const std::string& folder);

/// De-duplicates every cluster with wasted bytes, keeping the copy the rule names.
CoWDedupBatchResult deduplicateAllClustersViaAPFSClone(const std::vector<DuplicateCluster>& clusters,
                                                       DuplicateKeepRule rule);
CoWDedupBatchResult deduplicateAllClustersViaAPFSClone(const std::vector<DuplicateCluster>& clusters,
                                                       DuplicateKeepRule rule,
                                                       const ProtectedPathsStore& protectedStore);

} // namespace DuplicateEngine
} // namespace duvi
