#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ScanEngine/FileIdentity.h"
#include "ScanEngine/FileNode.h"
#include "ScanEngine/KindRegistry.h"
#include "ScanEngine/MappedVector.h"
#include "ScanEngine/ScanSummary.h"
#include "ScanEngine/TreeLock.h"
#include "ScanEngine/UTF8StringPool.h"

namespace duvi {

/// The values of one appended entry.
struct NewNode {
    NodeID parentID = noNode;
    std::string_view name;
    NodeFlags flags;
    std::int64_t logicalSize = 0;
    /// For a folder, its own allocated bytes (see `FileNode::ownBlocks`); the
    /// roll-up adds those of its children.
    std::int64_t physicalSize = 0;
    std::int64_t reclaimableSize = 0;
    std::uint64_t fileID = 0;
    /// The device the entry lies on, encoded like `orv_encode_dev`; 0 when
    /// unknown. Kept (by `appendNode`) for hard-linked files and for files on
    /// another device than the root's (see `keepsDeviceOf`).
    std::uint32_t device = 0;
    std::uint64_t cloneID = 0;
    std::int32_t modTime = 0;
    std::int32_t accTime = 0;
    std::int32_t crTime = 0;
    std::uint32_t uid = 0;
    std::uint16_t mode = 0;
    std::uint16_t cloneRefCount = 0;
    std::uint16_t linkCount = 0;
};

/// A node the scan could not read for a reason other than a refused
/// permission: a folder that could not be opened or listed, or an entry whose
/// attributes could not be read.
struct ReadFailure {
    NodeID nodeID = noNode;
    /// The errno of the failure.
    int error = 0;
    bool operator==(const ReadFailure&) const = default;

    /// The cause as the system words it, with the errno's name:
    /// "Input/output error (EIO)".
    std::string description() const;
};

struct WeightedChild {
    NodeID nodeID = noNode;
    std::int64_t size = 0;
    bool operator==(const WeightedChild&) const = default;
};

/// The tree of one scan: a contiguous node array, the name pool, the kind
/// registry, the totals and the accounting maps, guarded by one recursive lock.
///
/// The scanner fills the tree (serialising its appends and claims itself, see
/// `claimNodes`), finalises it once, and from then on the tree is shared:
/// plain queries do not lock, so a reader that may run beside a writer wraps
/// its walk in `withReadLock`; finalisation and every mutation take the lock
/// themselves.
class FileTreeArena {
public:
    static constexpr NodeID rootID = 0;

    /// `rootPath` is made absolute and standardised; room is reserved for
    /// `estimatedCapacity` nodes and 24 name bytes per node.
    FileTreeArena(std::string_view rootPath, std::int64_t estimatedCapacity);
    FileTreeArena(const FileTreeArena&) = delete;
    FileTreeArena& operator=(const FileTreeArena&) = delete;

    const std::string& rootPath() const { return rootPath_; }
    /// A number unique to this tree in this process; with `revision` it tells
    /// whether node ids taken earlier still mean the same nodes.
    std::uint64_t identity() const { return identity_; }
    /// Raised by every change after finalisation.
    std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

    /// The tree at one moment, for telling later whether a part of it changed
    /// since (`editedSince`).
    struct EditMark {
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
        /// Nodes added later (by a graft) have ids from this one on.
        std::size_t nodeCount = 0;
        bool operator==(const EditMark&) const = default;
    };
    /// The tree as it is now. Take it on the thread that changes the tree.
    EditMark editMark() const { return {identity_, revision(), nodes_.size()}; }
    /// True when `mark` is of another tree, or when what the tree holds at
    /// `path` changed since `mark`: a node at or below it was removed,
    /// grafted, renamed, relocated or otherwise edited, or the path's node
    /// (or, where the tree holds nothing at the path, its nearest ancestor)
    /// is newer than the mark. Changes of marks only (duplicates, growth,
    /// snapshot deltas) do not count. False for a path outside the tree.
    /// Without the lock, for the one thread that changes the tree.
    bool editedSince(const EditMark& mark, std::string_view path) const;

    MappedVector<FileNode>& nodes() { return nodes_; }
    const MappedVector<FileNode>& nodes() const { return nodes_; }
    std::size_t nodeCount() const { return nodes_.size(); }
    bool contains(NodeID id) const { return id < nodes_.size(); }
    const FileNode& node(NodeID id) const { return nodes_[id]; }
    FileNode& node(NodeID id) { return nodes_[id]; }

    UTF8StringPool& stringPool() { return stringPool_; }
    const UTF8StringPool& stringPool() const { return stringPool_; }
    KindRegistry& kindRegistry() { return kindRegistry_; }
    const KindRegistry& kindRegistry() const { return kindRegistry_; }
    ScanSummary& summary() { return summary_; }
    const ScanSummary& summary() const { return summary_; }
    std::chrono::system_clock::time_point scannedAt() const { return scannedAt_; }
    void setScannedAt(std::chrono::system_clock::time_point when) { scannedAt_ = when; }

    // MARK: Filling

    /// Appends a node and returns its id, or `noNode` (appending nothing) once
    /// the next id would pass `maxRealNodeID`. The node goes to the front of
    /// its parent's child chain; the device of a hard-linked file is kept
    /// (see `device`). Does not lock: the caller serialises appends.
    NodeID appendNode(const NewNode& entry);
    /// The same with the kind already resolved by the caller (for example from
    /// a per-worker cache of `kindRegistry().kindID` results).
    NodeID appendNode(const NewNode& entry, std::uint16_t kindID);
    /// Reserves room for `nodeCount` nodes and `nameBytes` name bytes.
    void reserve(std::size_t nodeCount, std::size_t nameBytes);

    // MARK: Filling from several threads
    //
    // A writer that fills many nodes at once claims consecutive ids and name
    // bytes in one short step and fills them in afterwards, outside whatever
    // lock serialises its claims. Claims, like appends, are serialised by the
    // caller; fills may run side by side as long as no two concurrent fills
    // share a parent and nothing grows the storage meanwhile.

    /// Room taken by `claimNodes`.
    struct ClaimedRange {
        NodeID firstID = noNode;
        std::uint32_t count = 0;      ///< fewer than asked once the ids run out
        std::uint32_t nameOffset = 0; ///< pool offset of the first name byte
        bool namesStored = false;     ///< false when the pool is full: the names stay empty
    };
    /// True when `count` more nodes and `nameBytes` more name bytes fit the
    /// reserved storage, so a claim will not move it.
    bool claimFits(std::size_t count, std::size_t nameBytes) const;
    /// Takes `count` ids (at most up to `maxRealNodeID`) and `nameBytes` name
    /// bytes. Grows the storage when `claimFits` is false.
    ClaimedRange claimNodes(std::size_t count, std::size_t nameBytes);
    /// Writes claimed node `id`, its name going to pool offset `nameOffset`
    /// (ignored when the claim stored no names), and puts it at the front of
    /// its parent's child chain, as `appendNode` does. `entry.device` is not
    /// kept here (fills run side by side): the writer hands the devices that
    /// `keepsDeviceOf` asks for to `setDevice` once its fills are done.
    void fillClaimedNode(const ClaimedRange& range, NodeID id, const NewNode& entry, std::uint32_t nameOffset,
                         std::uint16_t kindID);
    /// Keeps the device of node `id` for hard-link accounting (ignored for 0).
    /// Serialised like appends.
    void setDevice(NodeID id, std::uint32_t device);
    /// True when the tree keeps the device of `entry`: a hard-linked file's,
    /// and that of a file on another device than the root's, so that every
    /// file's device is known (`fileDevice`) while a scan that stays on one
    /// volume keeps only those of its hard links. Ask it once the root is in.
    bool keepsDeviceOf(const NewNode& entry) const;
    /// Records that node `id` could not be read (see `ReadFailure`); the last
    /// error recorded for a node holds. Serialised like appends.
    void recordReadFailure(NodeID id, int error);
    /// Records that folder `id` is a mount point: another file system's
    /// root (or a mount of any kind) stands there, or the folder lies on
    /// another device than the folder holding it. A scan that stays on its
    /// volume does not enter it, so what it holds is not in the tree.
    /// Serialised like appends.
    void markMountPoint(NodeID id);
    /// True for a folder recorded by `markMountPoint`.
    bool isMountPoint(NodeID id) const { return mountPoints_.count(id) > 0; }

    // MARK: Locking

    /// Readers share it, writers hold it alone (`TreeLock`).
    TreeLock& mutex() const { return lock_; }
    template <class Body>
    decltype(auto) withReadLock(Body&& body) const {
        std::shared_lock<TreeLock> guard(lock_);
        return body();
    }

    // MARK: Queries (no lock, except nodeIDForPath and setDuplicateNodeIDs)

    /// The display name: the pooled bytes with invalid UTF-8 repaired.
    std::string name(NodeID id) const;
    /// The raw name bytes as the file system gave them.
    std::string_view rawName(NodeID id) const;
    /// The lower-case extension for files and packages; empty for folders.
    std::string fileExtension(NodeID id) const;
    /// The real path of the node (raw name bytes joined under `rootPath`).
    std::string fullPath(NodeID id) const;
    std::string relativePath(NodeID id) const;
    std::vector<NodeID> children(NodeID id, bool showPackageContents) const;
    std::vector<WeightedChild> weightedChildren(NodeID id, SizeMetric metric, bool showPackageContents) const;
    /// Root first, the node itself last.
    std::vector<NodeID> ancestors(NodeID id) const;
    /// True when `a` lies in the subtree of `b` (b included).
    bool isDescendant(NodeID a, NodeID b) const;
    bool isDevProjectRecentlyActive(NodeID nodeID, std::int32_t nowSec) const;
    /// The node at an absolute path, under the lock.
    std::optional<NodeID> nodeIDForPath(std::string_view path) const;
    /// The same look-up without taking the lock, for the one thread that
    /// changes the tree: readers only read, so it may walk beside them instead
    /// of waiting until a long reader lets the lock go.
    std::optional<NodeID> nodeIDForPathWithoutLock(std::string_view path) const;
    /// The walks below end early, with a result to drop, once `cancel` is stopped.
    std::vector<NodeID> collectDescendants(NodeID under, bool includeDirectories, bool showPackageContents,
                                           std::stop_token cancel = {}) const;
    std::unordered_set<NodeID> containerIDsContaining(std::uint16_t kindID, NodeID under, bool showPackageContents,
                                                      std::stop_token cancel = {}) const;
    std::vector<KindStat> kindStatistics(NodeID under, SizeMetric metric, bool showPackageContents,
                                         std::stop_token cancel = {}) const;

    /// The device kept for a node: that of a hard-linked file, or of a file
    /// on another device than the root's, when it was known when the node was
    /// added; 0 otherwise.
    std::uint32_t device(NodeID id) const;
    /// The device a file lies on: the one kept for it, else the root's; 0
    /// when neither is known.
    std::uint32_t fileDevice(NodeID id) const;
    /// The device of the root as it was appended; 0 when unknown.
    std::uint32_t rootDevice() const { return rootDevice_; }
    /// The node's device and inode, the key of the hard-link accounting.
    FileIdentity fileIdentity(NodeID id) const;
    /// The live occurrences of each hard-linked file (linkCount >= 2, file id
    /// not 0) in the tree, by device and inode.
    const std::unordered_map<FileIdentity, std::int64_t, FileIdentityHash>& hardlinkOccurrences() const {
        return hardlinkOccurrences_;
    }
    /// The nodes of each hard-linked file, in id order, as of finalisation.
    const std::unordered_map<FileIdentity, std::vector<NodeID>, FileIdentityHash>& hardlinkNodesByIdentity() const {
        return hardlinkNodesByIdentity_;
    }
    /// Every node recorded by `recordReadFailure`, in id order (removed nodes included).
    std::vector<ReadFailure> readFailures() const;
    const std::unordered_map<std::uint64_t, std::int64_t>& cloneGroupOccurrences() const { return cloneGroupOccurrences_; }
    const std::unordered_map<std::uint64_t, std::int64_t>& cloneGroupSharedSize() const { return cloneGroupSharedSize_; }
    const std::unordered_set<NodeID>& duplicateNodeIDs() const { return duplicateNodeIDs_; }
    const std::unordered_set<NodeID>& activeLiveGrowingIDs() const { return activeLiveGrowingIDs_; }
    const MappedVector<std::uint32_t>& dfsIn() const { return dfsIn_; }
    const MappedVector<std::uint32_t>& dfsOut() const { return dfsOut_; }
    void setDuplicateNodeIDs(std::unordered_set<NodeID> ids);

    // MARK: Finalisation

    /// Totals, hard-link and clone accounting, size roll-up, child order
    /// (largest physical, then logical, first) and depth-first intervals.
    void finalizeHierarchy();

    // MARK: Mutations (each takes the lock)

    /// Removes a node and its subtree. The totals, the summary and the
    /// hard-link and clone accounting become those of a tree finalised
    /// without it: another link of a file whose bytes it carried carries
    /// them from now on, and the folders that changed size take their places
    /// in their parents' size order.
    void removeNode(NodeID id);
    /// Removes several nodes with the result of removing them one by one, but
    /// unlinks each parent's chain once, so k removals among n siblings cost
    /// O(n + k) instead of O(k·n).
    void removeNodes(const std::vector<NodeID>& ids);
    void markNodeRelocatedAsSymlink(NodeID id);
    /// Puts what a fresh scan of node `at`'s path found in place of what the
    /// tree holds there: `scanned` is the finalised tree of that path alone.
    /// The node keeps its id, name and parent and takes the attributes of
    /// `scanned`'s root; its former contents are removed like `removeNode`
    /// removes them and those of `scanned` are appended below it. Folder,
    /// scan and hard-link and clone totals follow, and the node, a link that
    /// takes over the bytes of a file that left, and their ancestors take
    /// their places in their parents' size order. A grafted
    /// hard-linked file whose device and inode no node carries yet is matched
    /// with the tree's node of that file read with one link, which becomes
    /// a hard link carrying the bytes, so they count once. Appended
    /// nodes lie outside the depth-first intervals, so `isDescendant` walks
    /// up from then on. False, changing nothing, for the root, a removed node
    /// or when the ids would run out.
    bool graftScannedTree(NodeID at, const FileTreeArena& scanned);
    /// Puts what a scan of a path the tree holds nothing at found in the tree
    /// as a new child of folder `parent`, named as `scanned`'s root: an empty
    /// file of that name joins the folder and `graftScannedTree` puts the scan
    /// in its place, with the same totals, accounting and size order. Returns
    /// the new node's id; `noNode`, changing nothing, when `parent` is not a
    /// live folder, already holds a child of that name, or the ids would run out.
    NodeID graftScannedTreeBelow(NodeID parent, const FileTreeArena& scanned);
    void markNodeCloudEvicted(NodeID id);
    void renameNode(NodeID id, std::string_view newName);
    void markNodeDeduplicatedClone(NodeID id, std::uint64_t newCloneID);
    void applySnapshotDeltas(const std::unordered_map<NodeID, std::int64_t>& deltas);
    bool updateLiveGrowingFlags(const std::unordered_set<std::string>& hotDirPaths);

private:
    struct Deltas {
        std::int64_t logical = 0, physical = 0, reclaimable = 0;
        std::uint32_t files = 0, folders = 0;
    };
    /// The figures of the summary that are counted node by node, as
    /// finalisation counts them.
    struct NodeCensus {
        std::int64_t denied = 0, unreadable = 0, datalessBytes = 0, sparseSaved = 0, dedupedBytes = 0;
        /// Adds (`sign` +1) or takes away (-1) what node `n` counts.
        void count(const FileNode& n, bool unreadableNode, int sign);
    };
    /// What nodes taken out of the accounting leave to settle: their census,
    /// counted negative, and the hard-linked files whose bytes they carried,
    /// which another link of the file may carry from now on.
    struct Departure {
        NodeCensus census;
        std::vector<FileIdentity> carriedFiles;
    };

    NodeID appendRecord(const NewNode& entry, PooledName pooled, std::uint16_t kindID);
    void writeRecord(NodeID id, const NewNode& entry, PooledName pooled, std::uint16_t kindID);
    struct CensusBlock;
    /// Counts the live nodes from `from` to `to`, marks them in `reachable`
    /// and gathers their folders, hard links and clones into `block`.
    void takeCensus(std::size_t from, std::size_t to, MappedVector<std::uint8_t>& reachable, CensusBlock& block);
    /// Sums every reachable folder's children into it, deepest first.
    void rollUpFolders(const MappedVector<NodeID>& folders);
    void rollUpFolder(NodeID id, std::vector<NodeID>& scratch);
    /// Numbers the reachable nodes depth first; `folders` are the reachable
    /// folders in ascending order.
    void rebuildIntervals(const MappedVector<std::uint8_t>& reachable, const MappedVector<NodeID>& folders,
                          bool parentsAreFolders);
    /// Orders a folder's children for the child chain (see finalizeHierarchy).
    void sortChildren(std::vector<NodeID>& children) const;
    /// Decides which occurrence of each hard-linked file carries its bytes;
    /// returns the bytes of the other occurrences.
    std::int64_t assignHardlinkCarriers(const MappedVector<std::uint8_t>& reachable);
    bool isLiveNode(NodeID id) const { return id < nodes_.size() && !nodes_[id].isRemoved; }
    /// Takes one node out of the census and, for a file, out of the
    /// hard-link and clone accounting. Does not mark it removed.
    void takeOutOfAccounting(NodeID id, Departure& departure);
    /// Takes node `start` and every live node below it out of the accounting
    /// and marks those below it removed; `start` too when `removeStart`.
    void markSubtreeRemoved(NodeID start, bool removeStart, Departure& departure);
    void subtractFromAncestors(NodeID id, const Deltas& deltas);
    /// Hands the bytes of each file whose carrier left to a live repeated
    /// link of it, which counts them from now on (its ancestors grow and it
    /// joins `grown`); returns the bytes handed over.
    std::int64_t handOverHardlinkBytes(const std::vector<FileIdentity>& carriedFiles, std::vector<NodeID>& grown);
    /// Settles a departure: hands over the bytes its carriers left and takes
    /// its census off the summary. Returns the bytes handed over.
    std::int64_t settleDeparture(Departure& departure, std::vector<NodeID>& grown);
    /// Adds a census to the summary's figures.
    void addToSummary(const NodeCensus& census);
    void updateSummaryAfterRemoval(const Deltas& deltas, std::int64_t handedOver);
    void unlinkFromParent(NodeID id);
    /// Marks a node's subtree removed and settles the totals, without
    /// unlinking it; the links that took bytes over join `resized`.
    bool removeWithoutUnlinking(NodeID id, std::vector<NodeID>& resized);
    /// Moves each live node of `changed` and each of its ancestors below the
    /// root to its place in its parent's size order (see finalizeHierarchy);
    /// the other children of each parent keep theirs.
    void placeInSizeOrder(const std::vector<NodeID>& changed);
    /// Makes a node held before a graft (id below `heldBefore`, not `at`)
    /// that is the same file as a hard-linked file among `grafted` whose
    /// identity the tree does not hold yet a hard link of the tree.
    void joinLinksMadeSinceTheScan(const std::vector<NodeID>& grafted, NodeID at, std::size_t heldBefore);
    void bumpRevision() { revision_.fetch_add(1, std::memory_order_acq_rel); }
    /// Raises the revision for an edit of what lies at `edited` (live nodes)
    /// and records it for each of them and their ancestors.
    void recordEdit(const std::vector<NodeID>& edited);
    /// The live node at `path`, or else its nearest live ancestor with
    /// `whole` false; none for a path outside the tree.
    struct PathMatch {
        NodeID node = noNode;
        bool whole = false;
    };
    std::optional<PathMatch> matchPath(std::string_view path) const;

    std::string rootPath_;
    std::uint64_t identity_;
    std::atomic<std::uint64_t> revision_{0};
    // The revision of the last edit at or below each node that has had one
    // (see `recordEdit`): only the chains of edited nodes are held.
    std::unordered_map<NodeID, std::uint64_t> subtreeEdits_;
    MappedVector<FileNode> nodes_;
    UTF8StringPool stringPool_;
    KindRegistry kindRegistry_;
    ScanSummary summary_;
    std::chrono::system_clock::time_point scannedAt_;
    mutable TreeLock lock_;
    MappedVector<std::uint32_t> dfsIn_;
    MappedVector<std::uint32_t> dfsOut_;
    std::unordered_set<NodeID> activeLiveGrowingIDs_;
    // Devices of hard-linked files and of files off the root's device only:
    // the node record has no room for one.
    std::unordered_map<NodeID, std::uint32_t> linkedFileDevices_;
    std::uint32_t rootDevice_ = 0;
    std::unordered_map<NodeID, int> readFailures_;
    std::unordered_set<NodeID> mountPoints_;
    std::unordered_map<FileIdentity, std::vector<NodeID>, FileIdentityHash> hardlinkNodesByIdentity_;
    std::unordered_map<FileIdentity, std::int64_t, FileIdentityHash> hardlinkOccurrences_;
    std::unordered_map<std::uint64_t, std::int64_t> cloneGroupOccurrences_;
    std::unordered_map<std::uint64_t, std::int64_t> cloneGroupSharedSize_;
    std::unordered_set<NodeID> duplicateNodeIDs_;
};

} // namespace duvi
