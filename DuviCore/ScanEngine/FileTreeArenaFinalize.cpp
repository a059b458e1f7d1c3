// Finalisation of a filled tree: totals, hard-link and clone accounting, size
// roll-up, child order and depth-first intervals, in a few passes over the node
// array under the tree's lock.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "Platform/Processors.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

bool isHardlinkedFile(const FileNode& n) { return n.linkCount >= 2 && n.fileID != 0; }

constexpr NodeID childPrefetchDistance = 4;

// Trees at least this large take their census and roll their sizes up on
// several threads.
constexpr std::size_t parallelFinalizeNodes = 1 << 16;
constexpr unsigned maxFinalizeThreads = 8;
// The census hands the node array out in blocks of this many nodes.
constexpr std::size_t censusBlockNodes = 1 << 15;

unsigned finalizeThreads(std::size_t nodes) {
    return nodes < parallelFinalizeNodes ? 1 : std::clamp(availableProcessorCount(), 1u, maxFinalizeThreads);
}

/// Runs `work` on the calling thread and on `threads - 1` helpers, and returns
/// once all of them are done. A helper the system refuses to start is left out
/// after `refused` is called, so `work` must let the others take its share.
template <class Work, class Refused>
void runOnThreads(unsigned threads, const Work& work, const Refused& refused) {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            refused();
        }
    }
    work();
}

void prefetchNode(const FileNode& n) {
    const char* bytes = reinterpret_cast<const char*>(&n);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + sizeof(FileNode) - 1);
}

std::uint32_t subtreeSize(const FileNode& n) {
    return n.isDirectory() ? 1 + n.descendantFileCount + n.descendantDirCount : 1;
}

} // namespace

/// What one block of the node array adds to the census.
struct FileTreeArena::CensusBlock {
    std::int64_t files = 0, directories = 0, denied = 0, datalessBytes = 0, sparseSaved = 0;
    /// Every live node of the block hangs below a live node with a smaller id.
    bool parentsLive = true;
    /// Every live node of the block hangs below a folder.
    bool parentsAreFolders = true;
    /// The block's live folders with their parents, ascending.
    std::vector<std::pair<NodeID, NodeID>> folders;
    std::vector<std::pair<FileIdentity, NodeID>> hardlinks;
    /// Clone group and the bytes one occurrence shares with it.
    std::vector<std::pair<std::uint64_t, std::int64_t>> clones;
};

void FileTreeArena::finalizeHierarchy() {
    std::lock_guard<TreeLock> guard(lock_);
    const std::size_t count = nodes_.size();
    if (count == 0) return;

    hardlinkOccurrences_.clear();
    hardlinkNodesByIdentity_.clear();
    cloneGroupOccurrences_.clear();
    cloneGroupSharedSize_.clear();
    activeLiveGrowingIDs_.clear();

    // The scratch arrays are mappings, like the node array, so that a large
    // tree fills them with few page faults. Until the roll-up has grouped the
    // folders by depth, dfsOut_ holds the depth of each reachable folder.
    MappedVector<std::uint8_t> reachable;
    reachable.resize(count);
    dfsIn_.clear();
    dfsIn_.resize(count);
    dfsOut_.clear();
    dfsOut_.resize(count);

    // The census of every live node, reachable or not, block by block on
    // several threads. It leaves reachable[] marking the live nodes.
    std::vector<CensusBlock> blocks((count + censusBlockNodes - 1) / censusBlockNodes);
    {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks.size();) {
                takeCensus(b * censusBlockNodes, std::min(count, (b + 1) * censusBlockNodes), reachable, blocks[b]);
            }
        };
        runOnThreads(finalizeThreads(count), work, [] {});
    }

    // A node's parent always has a smaller id (a node can only be appended
    // below one that exists), so when every live node hangs below a live one,
    // every live node is linked below the root. Otherwise one ascending pass
    // keeps only the nodes whose parent is reachable.
    const bool parentsLive = std::all_of(blocks.begin(), blocks.end(), [](const CensusBlock& b) { return b.parentsLive; });
    const bool parentsAreFolders =
        std::all_of(blocks.begin(), blocks.end(), [](const CensusBlock& b) { return b.parentsAreFolders; });
    if (!parentsLive) {
        for (std::size_t i = 0; i < count; ++i) {
            const FileNode& n = nodes_[i];
            reachable[i] = reachable[i] && (i == rootID || (n.parentID < i && reachable[n.parentID])) ? 1 : 0;
        }
    }

    std::int64_t files = 0, directories = 0, denied = 0, datalessBytes = 0, sparseSaved = 0;
    std::size_t folderCount = 0;
    for (const CensusBlock& block : blocks) folderCount += block.folders.size();
    MappedVector<NodeID> folders; // the reachable folders, ascending
    folders.reserve(folderCount);
    for (const CensusBlock& block : blocks) {
        files += block.files;
        directories += block.directories;
        denied += block.denied;
        datalessBytes += block.datalessBytes;
        sparseSaved += block.sparseSaved;
        for (const auto& [id, parent] : block.folders) {
            if (!reachable[id]) continue;
            dfsOut_[id] = id == rootID ? 0 : dfsOut_[parent] + 1;
            folders.push_back(id);
        }
        for (const auto& [file, id] : block.hardlinks) {
            hardlinkOccurrences_[file] += 1;
            hardlinkNodesByIdentity_[file].push_back(id);
        }
        for (const auto& [cloneID, shared] : block.clones) {
            cloneGroupOccurrences_[cloneID] += 1;
            auto [it, inserted] = cloneGroupSharedSize_.try_emplace(cloneID, shared);
            if (!inserted) it->second = std::max(it->second, shared);
        }
    }
    blocks = {};

    const std::int64_t dedupedHardlinkBytes = assignHardlinkCarriers(reachable);

    // Roll-up, deepest folders first: a folder is summed once all of its
    // children are. Folders of one depth are independent (each writes only
    // itself and its own children), so a large tree spreads every depth over
    // several threads. Once a folder's children are in their final order, each
    // child's place within the folder's depth-first interval is known too; it
    // is kept in dfsIn_ until the intervals are made absolute.
    rollUpFolders(folders);

    std::int64_t sharedClone = 0, cloneOverhead = 0;
    for (const auto& [cloneID, occurrences] : cloneGroupOccurrences_) {
        const auto shared = cloneGroupSharedSize_.find(cloneID);
        const std::int64_t bytes = shared == cloneGroupSharedSize_.end() ? 0 : shared->second;
        sharedClone += bytes;
        if (occurrences >= 2) cloneOverhead += (occurrences - 1) * bytes;
    }

    const FileNode& root = nodes_[rootID];
    summary_.totalFiles = files;
    summary_.totalDirectories = directories;
    summary_.totalLogicalBytes = root.logicalSize;
    summary_.totalPhysicalBytes = root.physicalSize;
    summary_.totalReclaimableBytes = root.reclaimableSize;
    summary_.sharedCloneBytes = sharedClone;
    summary_.duplicateCloneOverheadBytes = cloneOverhead;
    summary_.hardlinkDeduplicatedBytes = dedupedHardlinkBytes;
    summary_.sparseSavedBytes = sparseSaved;
    summary_.datalessLogicalBytes = datalessBytes;
    summary_.permissionDeniedCount = denied;
    std::int64_t unreadable = 0;
    for (const auto& [id, error] : readFailures_) {
        if (id < count && !nodes_[id].isRemoved) ++unreadable;
    }
    summary_.readFailureCount = unreadable;

    rebuildIntervals(reachable, folders, parentsAreFolders);
    bumpRevision();
}

void FileTreeArena::takeCensus(std::size_t from, std::size_t to, MappedVector<std::uint8_t>& reachable,
                               CensusBlock& block) {
    for (std::size_t i = from; i < to; ++i) {
        // Written here so that a new tree's depth array is first touched by
        // all threads at once; its pages are costly to fault in one by one.
        dfsOut_[i] = 0;
        FileNode& n = nodes_[i];
        reachable[i] = n.isRemoved ? 0 : 1;
        if (n.isRemoved) continue;
        if (i != rootID) {
            if (!(n.parentID < i && !nodes_[n.parentID].isRemoved)) block.parentsLive = false;
            if (n.parentID >= i || !nodes_[n.parentID].isDirectory()) block.parentsAreFolders = false;
        }
        if (n.flags.contains(NodeFlags::permissionDenied)) ++block.denied;
        if (n.isDirectory()) {
            block.folders.emplace_back(static_cast<NodeID>(i), n.parentID);
            if (i != rootID) ++block.directories;
            continue;
        }
        // Only hard-linked files can be repeated occurrences. (The flag is
        // tested first so that untouched nodes are not written back.)
        const bool hardlinked = isHardlinkedFile(n);
        if (!hardlinked && n.flags.contains(NodeFlags::isDedupedHardlink)) n.flags.remove(NodeFlags::isDedupedHardlink);
        ++block.files;
        if (n.flags.contains(NodeFlags::isDataless)) {
            block.datalessBytes += n.logicalSize;
        } else if (n.flags.contains(NodeFlags::isSparse) && n.physicalSize < n.logicalSize) {
            block.sparseSaved += n.logicalSize - n.physicalSize;
        }
        // The same inode number on two devices is two files.
        if (hardlinked) block.hardlinks.emplace_back(FileIdentity{device(static_cast<NodeID>(i)), n.fileID}, static_cast<NodeID>(i));
        if (n.cloneID != 0 && (n.flags.contains(NodeFlags::isSharedClone) || n.cloneRefCount >= 2)) {
            block.clones.emplace_back(n.cloneID, std::max<std::int64_t>(0, n.physicalSize - n.reclaimableSize));
        }
    }
}

void FileTreeArena::rollUpFolders(const MappedVector<NodeID>& folders) {
    if (folders.empty()) return;
    // The folders grouped by depth (which dfsOut_ holds for now).
    const MappedVector<std::uint32_t>& depth = dfsOut_;
    std::uint32_t deepest = 0;
    for (const NodeID id : folders) deepest = std::max(deepest, depth[id]);
    std::vector<std::size_t> levelStart(std::size_t{deepest} + 2, 0);
    for (const NodeID id : folders) ++levelStart[depth[id] + 1];
    for (std::size_t level = 1; level < levelStart.size(); ++level) levelStart[level] += levelStart[level - 1];
    MappedVector<NodeID> byLevel;
    byLevel.resize(folders.size());
    {
        std::vector<std::size_t> cursor(levelStart.begin(), levelStart.end() - 1);
        for (const NodeID id : folders) byLevel[cursor[depth[id]]++] = id;
    }

    // The folders of one depth lie far apart in the node array, and so do
    // their children: while one folder is summed, the node of the folder after
    // the next one and the first children of the next one are fetched.
    // (The summing fetches each further child itself, see rollUpFolder.)
    const auto prefetchFirstChildren = [&](NodeID folder) {
        const NodeID first = nodes_[folder].firstChildID;
        if (first >= nodes_.size()) return;
        for (NodeID back = 0; back < childPrefetchDistance && back <= first; ++back) prefetchNode(nodes_[first - back]);
    };
    const auto rollUpRun = [&](std::size_t from, std::size_t to, std::vector<NodeID>& taken) {
        for (std::size_t k = from; k < to; ++k) {
            if (k + 2 < to) prefetchNode(nodes_[byLevel[k + 2]]);
            if (k + 1 < to) prefetchFirstChildren(byLevel[k + 1]);
            rollUpFolder(byLevel[k], taken);
        }
    };

    const unsigned threads = finalizeThreads(nodes_.size());
    if (threads == 1) {
        std::vector<NodeID> taken;
        for (std::size_t level = deepest + 1; level-- > 0;) rollUpRun(levelStart[level], levelStart[level + 1], taken);
        return;
    }

    // Every thread takes chunks of the current depth; the barrier moves all of
    // them to the next shallower depth once the current one is done.
    constexpr std::size_t chunk = 32;
    std::uint32_t level = deepest;
    std::atomic<std::size_t> next{levelStart[level]};
    std::size_t levelEnd = levelStart[level + 1];
    const auto shallower = [&]() noexcept {
        if (level == 0) return;
        --level;
        next.store(levelStart[level], std::memory_order_relaxed);
        levelEnd = levelStart[level + 1];
    };
    std::barrier sync(static_cast<std::ptrdiff_t>(threads), shallower);
    const auto work = [&] {
        std::vector<NodeID> taken;
        for (;;) {
            const bool last = level == 0;
            for (;;) {
                const std::size_t from = next.fetch_add(chunk, std::memory_order_relaxed);
                if (from >= levelEnd) break;
                rollUpRun(from, std::min(from + chunk, levelEnd), taken);
            }
            sync.arrive_and_wait();
            if (last) return;
        }
    };
    // A helper that cannot start is one participant fewer; the others share its part.
    runOnThreads(threads, work, [&] { sync.arrive_and_drop(); });
}

void FileTreeArena::rollUpFolder(NodeID id, std::vector<NodeID>& taken) {
    const std::size_t count = nodes_.size();
    FileNode& n = nodes_[id];
    std::int64_t logical = 0, physical = static_cast<std::int64_t>(n.ownBlocks) * 512, reclaimable = 0;
    std::uint32_t fileCount = 0, folderCount = 0;
    std::int32_t newestMod = n.modTime, newestAcc = n.accTime;
    taken.clear();
    for (NodeID c = n.firstChildID; c != noNode && c < count; c = nodes_[c].nextSiblingID) {
        const FileNode& child = nodes_[c];
        // A folder's children were usually appended together, so the
        // chain runs down consecutive ids: fetch the next ones early.
        if (c >= childPrefetchDistance) prefetchNode(nodes_[c - childPrefetchDistance]);
        if (child.isRemoved) continue;
        taken.push_back(c);
        logical += child.logicalSize;
        reclaimable += child.reclaimableSize;
        if (child.isDirectory()) {
            physical += child.physicalSize; // already rolled up
            folderCount += child.descendantDirCount + 1;
            fileCount += child.descendantFileCount;
        } else {
            // A repeated hard link adds nothing: its bytes count at the occurrence that carries them.
            if (!child.flags.contains(NodeFlags::isDedupedHardlink)) physical += child.physicalSize;
            fileCount += 1;
        }
        newestMod = std::max(newestMod, child.modTime);
        newestAcc = std::max(newestAcc, child.accTime);
    }
    // Largest physical first, then largest logical; ties keep chain order.
    sortChildren(taken);
    n.firstChildID = taken.empty() ? noNode : taken.front();
    for (std::size_t k = 0; k < taken.size(); ++k) {
        nodes_[taken[k]].nextSiblingID = k + 1 < taken.size() ? taken[k + 1] : noNode;
    }
    // The depth-first numbering visits the last child of a chain first.
    std::uint32_t offset = 1;
    // (Nodes appended after finalisation have no number: see graftScannedTree.)
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (*it < dfsIn_.size()) dfsIn_[*it] = offset;
        offset += subtreeSize(nodes_[*it]);
    }
    n.logicalSize = logical;
    n.physicalSize = physical;
    n.reclaimableSize = reclaimable;
    n.descendantFileCount = fileCount;
    n.descendantDirCount = folderCount;
    if (n.isPackage()) {
        n.modTime = newestMod;
        n.accTime = newestAcc;
    }
}

void FileTreeArena::rebuildIntervals(const MappedVector<std::uint8_t>& reachable, const MappedVector<NodeID>& folders,
                                     bool parentsAreFolders) {
    // Numbers every reachable node in a pre-order that visits the last child of
    // each chain first. The roll-up left each child's offset from its parent's
    // number in dfsIn_; parents come before children in id order, so one
    // ascending pass makes the numbers absolute.
    const std::size_t count = nodes_.size();
    if (count == 0 || !reachable[rootID]) {
        std::fill(dfsIn_.begin(), dfsIn_.end(), 0);
        std::fill(dfsOut_.begin(), dfsOut_.end(), 0);
        return;
    }
    dfsIn_[rootID] = 1;
    dfsOut_[rootID] = subtreeSize(nodes_[rootID]);
    if (!parentsAreFolders) {
        for (std::size_t i = 1; i < count; ++i) {
            if (!reachable[i]) {
                dfsIn_[i] = dfsOut_[i] = 0;
                continue;
            }
            const FileNode& n = nodes_[i];
            const std::uint32_t in = dfsIn_[n.parentID] + dfsIn_[i];
            dfsIn_[i] = in;
            dfsOut_[i] = in + subtreeSize(n) - 1;
        }
        return;
    }
    // When every node hangs below a folder, the folders alone take the
    // ascending pass; every other node then needs only its folder's number,
    // and the node array is shared out in blocks on several threads.
    for (const NodeID id : folders) {
        if (id != rootID) dfsIn_[id] += dfsIn_[nodes_[id].parentID];
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t from; (from = next.fetch_add(censusBlockNodes, std::memory_order_relaxed)) < count;) {
            for (std::size_t i = std::max<std::size_t>(from, 1), to = std::min(count, from + censusBlockNodes); i < to; ++i) {
                if (!reachable[i]) {
                    dfsIn_[i] = dfsOut_[i] = 0;
                    continue;
                }
                const FileNode& n = nodes_[i];
                if (!n.isDirectory()) dfsIn_[i] += dfsIn_[n.parentID];
                dfsOut_[i] = dfsIn_[i] + subtreeSize(n) - 1;
            }
        }
    };
    runOnThreads(finalizeThreads(count), work, [] {});
}

void FileTreeArena::sortChildren(std::vector<NodeID>& children) const {
    const auto before = [this](NodeID a, NodeID b) {
        const FileNode& x = nodes_[a];
        const FileNode& y = nodes_[b];
        if (x.physicalSize != y.physicalSize) return x.physicalSize > y.physicalSize;
        return x.logicalSize > y.logicalSize;
    };
    // Most folders hold a handful of entries: an insertion sort (stable, like
    // the merge sort) spares them the merge sort's buffer allocation.
    if (children.size() > 32) {
        std::stable_sort(children.begin(), children.end(), before);
        return;
    }
    for (std::size_t i = 1; i < children.size(); ++i) {
        const NodeID moving = children[i];
        std::size_t j = i;
        for (; j > 0 && before(moving, children[j - 1]); --j) children[j] = children[j - 1];
        children[j] = moving;
    }
}

std::int64_t FileTreeArena::assignHardlinkCarriers(const MappedVector<std::uint8_t>& reachable) {
    // Of all live occurrences of a hard-linked file, the one that comes first
    // in a post-order walk taking children in chain order carries its bytes;
    // the others are flagged and counted once as de-duplicated bytes. Only the
    // occurrences themselves are compared, so files without hard links cost
    // nothing here.
    std::unordered_map<NodeID, std::unordered_map<NodeID, std::uint32_t>> chainPositions;
    const auto positionInChain = [&](NodeID parent, NodeID child) {
        auto [it, inserted] = chainPositions.try_emplace(parent);
        if (inserted) {
            std::uint32_t position = 0;
            for (NodeID c = nodes_[parent].firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
                it->second.emplace(c, position++);
            }
        }
        const auto found = it->second.find(child);
        return found == it->second.end() ? std::uint32_t(-1) : found->second;
    };
    const auto pathFromRoot = [&](NodeID id) {
        std::vector<NodeID> path;
        for (NodeID current = id; current != noNode && current < nodes_.size() && path.size() < 4096; current = nodes_[current].parentID) {
            path.push_back(current);
            if (current == rootID) break;
        }
        std::reverse(path.begin(), path.end());
        return path;
    };
    // True when `a`'s subtree position comes before `b`'s in the walk.
    const auto comesFirst = [&](NodeID a, NodeID b) {
        const std::vector<NodeID> pa = pathFromRoot(a), pb = pathFromRoot(b);
        std::size_t k = 0;
        while (k < pa.size() && k < pb.size() && pa[k] == pb[k]) ++k;
        if (k == 0 || k >= pa.size() || k >= pb.size()) return a < b;
        return positionInChain(pa[k - 1], pa[k]) < positionInChain(pa[k - 1], pb[k]);
    };

    std::int64_t dedupedBytes = 0;
    for (const auto& [file, occurrences] : hardlinkNodesByIdentity_) {
        NodeID carrier = noNode;
        for (const NodeID id : occurrences) {
            if (!reachable[id]) continue;
            if (carrier == noNode || comesFirst(id, carrier)) carrier = id;
        }
        for (const NodeID id : occurrences) {
            if (!reachable[id]) continue;
            FileNode& n = nodes_[id];
            if (id == carrier) {
                n.flags.remove(NodeFlags::isDedupedHardlink);
            } else {
                n.flags.insert(NodeFlags::isDedupedHardlink);
                dedupedBytes += n.physicalSize;
            }
        }
    }
    return dedupedBytes;
}

} // namespace duvi
