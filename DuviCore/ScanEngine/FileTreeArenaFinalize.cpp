// Finalisation of a filled tree: totals, hard-link and clone accounting, size
// roll-up, child order and depth-first intervals, in one locked pass.
#include <algorithm>
#include <unordered_set>

#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

bool isHardlinkedFile(const FileNode& n) { return n.linkCount >= 2 && n.fileID != 0; }

} // namespace

void FileTreeArena::finalizeHierarchy() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::size_t count = nodes_.size();
    if (count == 0) return;

    hardlinkOccurrences_.clear();
    hardlinkNodesByFileID_.clear();
    cloneGroupOccurrences_.clear();
    cloneGroupSharedSize_.clear();
    activeLiveGrowingIDs_.clear();

    // Census over every live node, reachable or not.
    std::int64_t files = 0, directories = 0, denied = 0, datalessBytes = 0, sparseSaved = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const FileNode& n = nodes_[i];
        if (n.isRemoved) continue;
        if (n.flags.contains(NodeFlags::permissionDenied)) ++denied;
        if (n.isDirectory()) {
            if (i != rootID) ++directories;
            continue;
        }
        ++files;
        if (n.flags.contains(NodeFlags::isDataless)) {
            datalessBytes += n.logicalSize;
        } else if (n.flags.contains(NodeFlags::isSparse) && n.physicalSize < n.logicalSize) {
            sparseSaved += n.logicalSize - n.physicalSize;
        }
        if (isHardlinkedFile(n)) {
            hardlinkOccurrences_[n.fileID] += 1;
            hardlinkNodesByFileID_[n.fileID].push_back(static_cast<NodeID>(i));
        }
        if (n.cloneID != 0 && (n.flags.contains(NodeFlags::isSharedClone) || n.cloneRefCount >= 2)) {
            cloneGroupOccurrences_[n.cloneID] += 1;
            const std::int64_t shared = std::max<std::int64_t>(0, n.physicalSize - n.reclaimableSize);
            auto [it, inserted] = cloneGroupSharedSize_.try_emplace(n.cloneID, shared);
            if (!inserted) it->second = std::max(it->second, shared);
        }
    }

    // Roll-up in post-order, children in chain order: every node after all of
    // its descendants, the first child's subtree first. This is the reverse of
    // the pre-order that pushes children in chain order, so the occurrence of a
    // hard-linked file that carries its bytes is the same as in that order. The
    // explicit stack keeps deep trees off the call stack and needs memory only
    // for the depth, not per node.
    std::unordered_set<std::uint64_t> seenFileIDs;
    std::int64_t dedupedHardlinkBytes = 0;
    std::vector<NodeID> taken;
    struct Frame {
        NodeID id;
        NodeID nextChild;
    };
    std::vector<Frame> stack;
    stack.reserve(1024);
    stack.push_back({rootID, nodes_[rootID].firstChildID});
    while (!stack.empty()) {
        NodeID child = stack.back().nextChild;
        while (child != noNode && child < count && nodes_[child].isRemoved) child = nodes_[child].nextSiblingID;
        if (child != noNode && child < count) {
            stack.back().nextChild = nodes_[child].nextSiblingID;
            stack.push_back({child, nodes_[child].firstChildID});
            continue;
        }
        const NodeID id = stack.back().id;
        stack.pop_back();
        FileNode& n = nodes_[id];
        if (!n.isDirectory()) {
            if (isHardlinkedFile(n) && !seenFileIDs.insert(n.fileID).second) {
                n.flags.insert(NodeFlags::isDedupedHardlink);
                dedupedHardlinkBytes += n.physicalSize;
            } else {
                n.flags.remove(NodeFlags::isDedupedHardlink);
            }
            continue;
        }

        std::int64_t logical = 0, physical = 0, reclaimable = 0;
        std::uint32_t fileCount = 0, folderCount = 0;
        std::int32_t newestMod = n.modTime, newestAcc = n.accTime;
        taken.clear();
        for (NodeID c = n.firstChildID; c != noNode && c < count; c = nodes_[c].nextSiblingID) {
            const FileNode& child = nodes_[c];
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
        std::stable_sort(taken.begin(), taken.end(), [this](NodeID a, NodeID b) {
            const FileNode& x = nodes_[a];
            const FileNode& y = nodes_[b];
            if (x.physicalSize != y.physicalSize) return x.physicalSize > y.physicalSize;
            return x.logicalSize > y.logicalSize;
        });
        n.firstChildID = taken.empty() ? noNode : taken.front();
        for (std::size_t i = 0; i < taken.size(); ++i) {
            nodes_[taken[i]].nextSiblingID = i + 1 < taken.size() ? taken[i + 1] : noNode;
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

    rebuildIntervals();
    bumpRevision();
}

void FileTreeArena::rebuildIntervals() {
    const std::size_t count = nodes_.size();
    dfsIn_.assign(count, 0);
    dfsOut_.assign(count, 0);
    if (count == 0) return;
    struct Frame {
        NodeID id;
        bool entering;
    };
    std::vector<Frame> stack;
    stack.reserve(1024);
    stack.push_back({rootID, true});
    std::uint32_t n = 0;
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        if (!frame.entering) {
            dfsOut_[frame.id] = n;
            continue;
        }
        dfsIn_[frame.id] = ++n;
        stack.push_back({frame.id, false});
        for (NodeID c = nodes_[frame.id].firstChildID; c != noNode && c < count; c = nodes_[c].nextSiblingID) {
            if (!nodes_[c].isRemoved) stack.push_back({c, true});
        }
    }
}

} // namespace duvi
