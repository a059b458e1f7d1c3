// Changes to a finalised tree after file operations succeed. Each keeps the
// folder totals, the scan totals and the hard-link and clone accounting as a
// finalisation of the changed tree would make them, and moves the nodes whose
// size changed to their places among their siblings, without re-sorting
// whole chains or rebuilding the intervals.
#include <algorithm>

#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

// Bounds each walk up the parent chain, so links that form a loop end after 4096 steps instead of
// holding the tree lock forever.
constexpr int maxUpwardSteps = 4096;

// Stops at zero, so a figure that has drifted below the amount taken from it doesn't turn
// negative: 100 less 300 gives 0.
std::int64_t flooredSub(std::int64_t value, std::int64_t amount) {
    const std::int64_t result = value - amount;
    return result < 0 ? 0 : result;
}

// Compares before subtracting, because unsigned 3 - 5 would wrap to 4294967294 instead of going
// below zero.
std::uint32_t flooredSub(std::uint32_t value, std::uint32_t amount) { return value > amount ? value - amount : 0; }

// Applies `body` to each ancestor from the parent up to and including the root.
template <class Body>
void forEachAncestor(MappedVector<FileNode>& nodes, NodeID id, Body&& body) {
    // The walk starts at the parent, so a caller that changes the node's own sizes must do that
    // itself.
    NodeID current = nodes[id].parentID;
    for (int step = 0; step < maxUpwardSteps && current != noNode && current < nodes.size(); ++step) {
        body(nodes[current]);
        // Tested after the body has run, so the root gets the change too and the walk goes no
        // further.
        if (current == FileTreeArena::rootID) break;
        current = nodes[current].parentID;
    }
}

} // namespace

// The sign is +1 for a node that joins and -1 for one that leaves. The flags and sizes are read as
// they stand, so a leaving node must be counted before they change and a joining one after.
void FileTreeArena::NodeCensus::count(const FileNode& n, bool unreadableNode, int sign) {
    if (n.flags.contains(NodeFlags::permissionDenied)) denied += sign;
    if (unreadableNode) unreadable += sign;
    // A folder's sizes are sums over its contents, whose files are counted one by one, so adding
    // them here would count the same bytes twice.
    if (n.isDirectory()) return;
    // A dataless file counts its whole logical size and is left out of the sparse saving, even
    // where both flags are set. A sparse file of 1000 logical and 300 physical bytes counts 700 as
    // saved.
    if (n.flags.contains(NodeFlags::isDataless)) {
        datalessBytes += sign * n.logicalSize;
    } else if (n.flags.contains(NodeFlags::isSparse) && n.physicalSize < n.logicalSize) {
        sparseSaved += sign * (n.logicalSize - n.physicalSize);
    }
    if (n.flags.contains(NodeFlags::isDedupedHardlink)) dedupedBytes += sign * n.physicalSize;
}

// Takes one node out of the figures that depend on other nodes: its hard-link count, its clone
// group and the census. It must run while the node still has its old flags, sizes and ids, since
// all of them are read here.
void FileTreeArena::takeOutOfAccounting(NodeID id, Departure& departure) {
    const FileNode& node = nodes_[id];
    departure.census.count(node, readFailures_.count(id) > 0, -1);
    if (node.isDirectory()) return;
    if (node.linkCount >= 2 && node.fileID != 0) {
        const FileIdentity file{device(id), node.fileID};
        const auto it = hardlinkOccurrences_.find(file);
        if (it != hardlinkOccurrences_.end() && it->second >= 2) {
            it->second -= 1;
        } else if (it != hardlinkOccurrences_.end()) {
            hardlinkOccurrences_.erase(it);
        }
        // Only the link without the flag has its bytes in the folder totals. Its file is noted for
        // a later handover, because the links that could take the bytes over may themselves be
        // leaving in the same subtree. A repeated link leaves nothing to hand over.
        if (!node.flags.contains(NodeFlags::isDedupedHardlink)) departure.carriedFiles.push_back(file);
    }
    if (node.cloneID != 0) {
        // The group's first occurrence holds its shared bytes, every further
        // one repeats them, as finalisation counts them.
        const auto it = cloneGroupOccurrences_.find(node.cloneID);
        if (it != cloneGroupOccurrences_.end()) {
            const auto shared = cloneGroupSharedSize_.find(node.cloneID);
            const std::int64_t bytes = shared == cloneGroupSharedSize_.end() ? 0 : shared->second;
            // With 500 shared bytes and three occurrences, the summary holds 500 shared and 1000
            // as overhead. The first two departures take 500 each from the overhead, and the last
            // takes the 500 shared and drops the group's entries.
            if (it->second < 2) {
                summary_.sharedCloneBytes = flooredSub(summary_.sharedCloneBytes, bytes);
                cloneGroupOccurrences_.erase(it);
                cloneGroupSharedSize_.erase(node.cloneID);
            } else {
                summary_.duplicateCloneOverheadBytes = flooredSub(summary_.duplicateCloneOverheadBytes, bytes);
                it->second -= 1;
            }
        }
    }
}

// Takes a whole subtree out of the accounting with its own stack, so a deep tree can't exhaust the
// call stack. With removeStart false the start node stays live while its contents leave, for
// callers that give it new contents. Sizes, parents and chains stay as they were, so callers can
// still read them afterwards.
void FileTreeArena::markSubtreeRemoved(NodeID start, bool removeStart, Departure& departure) {
    std::vector<NodeID> stack{start};
    while (!stack.empty()) {
        const NodeID id = stack.back();
        stack.pop_back();
        FileNode& n = nodes_[id];
        // A node removed earlier has already left the accounting, and so has everything below it.
        if (n.isRemoved) continue;
        if (id != start || removeStart) {
            n.isRemoved = true;
            activeLiveGrowingIDs_.erase(id);
        }
        takeOutOfAccounting(id, departure);
        if (n.isDirectory()) {
            for (NodeID c = n.firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) stack.push_back(c);
        }
    }
}

// Folder sizes include everything below them, so each ancestor loses the same amounts. The deltas
// must be read before the node's own figures are cleared.
void FileTreeArena::subtractFromAncestors(NodeID id, const Deltas& d) {
    forEachAncestor(nodes_, id, [&](FileNode& a) {
        a.logicalSize = flooredSub(a.logicalSize, d.logical);
        a.physicalSize = flooredSub(a.physicalSize, d.physical);
        a.reclaimableSize = flooredSub(a.reclaimableSize, d.reclaimable);
        a.descendantFileCount = flooredSub(a.descendantFileCount, d.files);
        a.descendantDirCount = flooredSub(a.descendantDirCount, d.folders);
    });
}

// Gives the bytes of each file whose carrying link left to another live link. It must run after
// the whole departing subtree is marked, or a link about to leave could be picked. Links that took
// bytes over are added to grown, so that they and their ancestors can be placed again.
std::int64_t FileTreeArena::handOverHardlinkBytes(const std::vector<FileIdentity>& carriedFiles,
                                                  std::vector<NodeID>& grown) {
    std::int64_t handedOver = 0;
    for (const FileIdentity& file : carriedFiles) {
        const auto list = hardlinkNodesByIdentity_.find(file);
        if (list == hardlinkNodesByIdentity_.end()) continue;
        for (const NodeID candidate : list->second) {
            if (candidate >= nodes_.size()) continue;
            FileNode& n = nodes_[candidate];
            if (n.isRemoved || !n.flags.contains(NodeFlags::isDedupedHardlink)) continue;
            // The link counts the file's bytes itself from now on, as it
            // would were it the only one finalisation found.
            n.flags.remove(NodeFlags::isDedupedHardlink);
            const std::int64_t bytes = n.physicalSize;
            // Say A carries a file of 4096 bytes and B repeats it. When A goes, A's ancestors lose
            // 4096 and B's gain them, so a folder holding both ends with the size it had.
            forEachAncestor(nodes_, candidate, [&](FileNode& a) { a.physicalSize += bytes; });
            handedOver += bytes;
            grown.push_back(candidate);
            // One link is enough; the others keep their flag, or the file's bytes would be counted
            // more than once.
            break;
        }
    }
    return handedOver;
}

std::int64_t FileTreeArena::settleDeparture(Departure& departure, std::vector<NodeID>& grown) {
    // Runs before the census is added, because each handover also lowers the deduplicated bytes by
    // the size of the link that took over.
    const std::int64_t handedOver = handOverHardlinkBytes(departure.carriedFiles, grown);
    // The links that took bytes over are repeated links no more.
    departure.census.dedupedBytes -= handedOver;
    // Departing nodes were counted with a negative sign, so adding the census subtracts them.
    addToSummary(departure.census);
    return handedOver;
}

void FileTreeArena::addToSummary(const NodeCensus& census) {
    const auto add = [](std::int64_t& figure, std::int64_t amount) { figure = std::max<std::int64_t>(0, figure + amount); };
    add(summary_.permissionDeniedCount, census.denied);
    add(summary_.readFailureCount, census.unreadable);
    add(summary_.datalessLogicalBytes, census.datalessBytes);
    add(summary_.sparseSavedBytes, census.sparseSaved);
    add(summary_.hardlinkDeduplicatedBytes, census.dedupedBytes);
}

void FileTreeArena::updateSummaryAfterRemoval(const Deltas& d, std::int64_t handedOver) {
    summary_.totalLogicalBytes = flooredSub(summary_.totalLogicalBytes, d.logical);
    // Loss and handover are combined before the floor is applied. With 4096 bytes removed and 4096
    // handed over, the total stays exactly where it was.
    summary_.totalPhysicalBytes = std::max<std::int64_t>(0, summary_.totalPhysicalBytes - d.physical + handedOver);
    summary_.totalReclaimableBytes = flooredSub(summary_.totalReclaimableBytes, d.reclaimable);
    summary_.totalFiles = flooredSub(summary_.totalFiles, static_cast<std::int64_t>(d.files));
    summary_.totalDirectories = flooredSub(summary_.totalDirectories, static_cast<std::int64_t>(d.folders));
}

// Takes the node out of its parent's chain but leaves its own parent and sibling links, which
// removeNode reads afterwards. It may walk all the siblings, which is why removeNodes filters each
// chain in one pass instead.
void FileTreeArena::unlinkFromParent(NodeID id) {
    const NodeID parent = nodes_[id].parentID;
    if (parent == noNode || parent >= nodes_.size()) return;
    FileNode& p = nodes_[parent];
    if (p.firstChildID == id) {
        p.firstChildID = nodes_[id].nextSiblingID;
        return;
    }
    for (NodeID c = p.firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
        if (nodes_[c].nextSiblingID == id) {
            nodes_[c].nextSiblingID = nodes_[id].nextSiblingID;
            return;
        }
    }
}

// Restores the size order of the chains after sizes have changed. The caller names each resized
// node or the lowest folder affected; ancestors are added here because their sums changed with it.
// Nodes that don't move must already be in order, since they are not compared with each other.
void FileTreeArena::placeInSizeOrder(const std::vector<NodeID>& changed) {
    // The nodes that move, by parent: each changed node and its ancestors.
    std::unordered_map<NodeID, std::vector<NodeID>> moving;
    std::unordered_set<NodeID> seen;
    for (NodeID id : changed) {
        for (int step = 0; step < maxUpwardSteps && id != rootID && id < nodes_.size(); ++step) {
            if (!seen.insert(id).second) break; // and so are its ancestors
            const FileNode& n = nodes_[id];
            // A removed node doesn't go back into a chain, but the walk goes on, as the live
            // folders above it have changed size.
            if (!n.isRemoved && n.parentID < nodes_.size()) moving[n.parentID].push_back(id);
            id = n.parentID;
        }
    }
    // Largest physical first, then largest logical, as finalisation orders
    // them; among equals a moved node goes after the others.
    const auto before = [this](NodeID a, NodeID b) {
        const FileNode& x = nodes_[a];
        const FileNode& y = nodes_[b];
        if (x.physicalSize != y.physicalSize) return x.physicalSize > y.physicalSize;
        return x.logicalSize > y.logicalSize;
    };
    for (auto& [parent, children] : moving) {
        // All of a parent's moving children leave its chain first, so that
        // each goes back into a chain in order.
        std::sort(children.begin(), children.end());
        // Holding the address of the link rather than a node lets the first child and later ones
        // be cut out in the same way.
        NodeID* link = &nodes_[parent].firstChildID;
        while (*link != noNode && *link < nodes_.size()) {
            if (std::binary_search(children.begin(), children.end(), *link)) {
                *link = nodes_[*link].nextSiblingID;
            } else {
                link = &nodes_[*link].nextSiblingID;
            }
        }
        // Each child goes in before the first sibling it outranks. Into a chain of 900, 500 and
        // 100, a moved node of 500 goes between 500 and 100. Moved nodes of equal size end in id
        // order, as children is sorted by id.
        for (const NodeID id : children) {
            link = &nodes_[parent].firstChildID;
            while (*link != noNode && *link < nodes_.size() && !before(id, *link)) link = &nodes_[*link].nextSiblingID;
            nodes_[id].nextSiblingID = *link;
            *link = id;
        }
    }
}

// Takes the node out of all totals but leaves it in its parent's chain, so the caller must unlink
// it and then place the resized nodes. The root and nodes no longer live are refused, which makes
// a repeated id harmless.
bool FileTreeArena::removeWithoutUnlinking(NodeID id, std::vector<NodeID>& resized) {
    if (id == rootID || !isLiveNode(id)) return false;
    const FileNode before = nodes_[id];
    Departure departure;
    markSubtreeRemoved(id, true, departure);
    Deltas d;
    d.logical = before.logicalSize;
    d.reclaimable = before.reclaimableSize;
    if (before.isDirectory()) {
        d.physical = before.physicalSize;
        d.files = before.descendantFileCount;
        // The folder counts itself besides those below it: one with three subfolders takes four
        // away.
        d.folders = before.descendantDirCount + 1;
    } else {
        // A repeated hard link added no physical bytes to its ancestors, so it takes none away.
        d.physical = before.flags.contains(NodeFlags::isDedupedHardlink) ? 0 : before.physicalSize;
        d.files = 1;
    }
    subtractFromAncestors(id, d);
    updateSummaryAfterRemoval(d, settleDeparture(departure, resized));
    return true;
}

void FileTreeArena::removeNode(NodeID id) {
    std::lock_guard<TreeLock> guard(lock_);
    std::vector<NodeID> resized;
    if (!removeWithoutUnlinking(id, resized)) return;
    unlinkFromParent(id);
    // The removed node has left the chain; its parent is the lowest folder that shrank and may
    // have to move.
    resized.push_back(nodes_[id].parentID);
    placeInSizeOrder(resized);
    recordEdit({nodes_[id].parentID});
}

void FileTreeArena::removeNodes(const std::vector<NodeID>& ids) {
    std::lock_guard<TreeLock> guard(lock_);
    std::unordered_set<NodeID> removedNow;
    std::unordered_set<NodeID> parents;
    std::vector<NodeID> resized;
    // The order of ids doesn't matter. For a folder of 300 bytes and a file of 100 inside it, file
    // first takes 100 and then 200; folder first takes 300, and the file is then skipped as no
    // longer live.
    for (const NodeID id : ids) {
        if (!removeWithoutUnlinking(id, resized)) continue;
        removedNow.insert(id);
        parents.insert(nodes_[id].parentID);
    }
    if (removedNow.empty()) return;
    // One pass per affected parent drops every node removed by this call.
    for (const NodeID parent : parents) {
        if (parent == noNode || parent >= nodes_.size()) continue;
        NodeID* link = &nodes_[parent].firstChildID;
        while (*link != noNode && *link < nodes_.size()) {
            if (removedNow.count(*link)) {
                *link = nodes_[*link].nextSiblingID;
            } else {
                link = &nodes_[*link].nextSiblingID;
            }
        }
    }
    // A parent that was itself removed is not placed again, but its live ancestors are.
    resized.insert(resized.end(), parents.begin(), parents.end());
    placeInSizeOrder(resized);
    recordEdit({parents.begin(), parents.end()});
}

// Turns the node into an empty symlink that keeps its id, name and parent. A folder of 10 files
// and 2 subfolders takes 10 files and 3 folders from its ancestors, then adds one file for the
// link. A file leaves the file count alone, as the link still counts as one.
void FileTreeArena::markNodeRelocatedAsSymlink(NodeID id) {
    std::lock_guard<TreeLock> guard(lock_);
    if (id == rootID || !isLiveNode(id)) return;
    FileNode& n = nodes_[id];
    Deltas d;
    d.logical = n.logicalSize;
    d.reclaimable = n.reclaimableSize;
    const bool wasDirectory = n.isDirectory();
    if (wasDirectory) {
        d.physical = n.physicalSize;
        d.files = n.descendantFileCount;
        d.folders = n.descendantDirCount + 1;
    } else {
        d.physical = n.flags.contains(NodeFlags::isDedupedHardlink) ? 0 : n.physicalSize;
    }
    // The node leaves the accounting as it was, its contents with it, and
    // comes back as the link.
    Departure departure;
    // Must come before the flags, clone id and link count are reset below, because the accounting
    // finds the node's groups through them.
    markSubtreeRemoved(id, false, departure);
    n.firstChildID = noNode;
    n.flags = n.flags - NodeFlags{NodeFlags::isDirectory, NodeFlags::isPackage, NodeFlags::isSparse,
                                  NodeFlags::isSharedClone, NodeFlags::isHardlinked, NodeFlags::isDedupedHardlink};
    n.flags.insert(NodeFlags::isSymlink);
    // A link is of the kind its name gives a file, as a scan files it.
    n.kindID = kindRegistry_.kindID(stringPool_.lowercaseExtension(n.nameOffset, n.nameLength), false, false);
    n.logicalSize = n.physicalSize = n.reclaimableSize = 0;
    n.ownBlocks = 0;
    n.descendantFileCount = n.descendantDirCount = 0;
    n.cloneID = 0;
    n.cloneRefCount = 0;
    n.linkCount = 1;
    duplicateNodeIDs_.erase(id);
    subtractFromAncestors(id, d);
    std::vector<NodeID> resized{id};
    updateSummaryAfterRemoval(d, settleDeparture(departure, resized));
    // The departure counted the node's denied and unreadable marks out; what the link still has of
    // them is counted in again.
    NodeCensus link;
    link.count(n, readFailures_.count(id) > 0, +1);
    addToSummary(link);
    if (wasDirectory) {
        // The link left in the folder's place is a file, as a scan counts it.
        forEachAncestor(nodes_, id, [](FileNode& a) { a.descendantFileCount += 1; });
        summary_.totalFiles += 1;
    }
    placeInSizeOrder(resized);
    recordEdit({id});
}

void FileTreeArena::markNodeCloudEvicted(NodeID id) {
    std::lock_guard<TreeLock> guard(lock_);
    if (!isLiveNode(id)) return;
    FileNode& n = nodes_[id];
    // A second call on the same file would add its logical size to the dataless figure again.
    if (n.isDirectory() || n.flags.contains(NodeFlags::isDataless)) return;
    // Read before the sizes are cleared below. The logical size and file counts stay, as only the
    // space on disk is given up.
    const std::int64_t physical = n.flags.contains(NodeFlags::isDedupedHardlink) ? 0 : n.physicalSize;
    const std::int64_t reclaimable = n.reclaimableSize;
    n.flags.insert(NodeFlags::isDataless);
    n.physicalSize = 0;
    n.reclaimableSize = 0;
    duplicateNodeIDs_.erase(id);
    forEachAncestor(nodes_, id, [&](FileNode& a) {
        a.physicalSize = flooredSub(a.physicalSize, physical);
        a.reclaimableSize = flooredSub(a.reclaimableSize, reclaimable);
    });
    summary_.totalPhysicalBytes = flooredSub(summary_.totalPhysicalBytes, physical);
    summary_.totalReclaimableBytes = flooredSub(summary_.totalReclaimableBytes, reclaimable);
    summary_.datalessLogicalBytes += n.logicalSize;
    recordEdit({id});
}

void FileTreeArena::renameNode(NodeID id, std::string_view newName) {
    std::lock_guard<TreeLock> guard(lock_);
    if (!isLiveNode(id)) return;
    FileNode& n = nodes_[id];
    // The name goes into the pool first, because the extension that decides the kind is read from
    // there. The node then points to the new bytes, and its sizes and place stay the same.
    const PooledName pooled = stringPool_.appendBytes(newName);
    n.kindID = kindRegistry_.kindID(stringPool_.lowercaseExtension(pooled.offset, pooled.length), n.isDirectory(), n.isPackage());
    n.nameOffset = pooled.offset;
    n.nameLength = pooled.length;
    recordEdit({id});
}

// Marks a file as sharing its bytes with another. Its physical size stays, while what was
// reclaimable moves to the clone overhead: 700 reclaimable bytes leave the ancestors and the
// total, and the overhead grows by 700. A newCloneID of zero keeps the present clone id.
void FileTreeArena::markNodeDeduplicatedClone(NodeID id, std::uint64_t newCloneID) {
    std::lock_guard<TreeLock> guard(lock_);
    if (!isLiveNode(id)) return;
    FileNode& n = nodes_[id];
    if (n.isDirectory()) return;
    const std::int64_t reclaimable = n.reclaimableSize;
    n.flags.insert(NodeFlags::isSharedClone);
    if (newCloneID != 0) n.cloneID = newCloneID;
    n.cloneRefCount = std::max<std::uint16_t>(n.cloneRefCount, 2);
    n.reclaimableSize = 0;
    duplicateNodeIDs_.erase(id);
    // Zero on a repeated call, so the same bytes are not added to the overhead twice.
    if (reclaimable > 0) {
        forEachAncestor(nodes_, id, [&](FileNode& a) { a.reclaimableSize = flooredSub(a.reclaimableSize, reclaimable); });
        summary_.totalReclaimableBytes = flooredSub(summary_.totalReclaimableBytes, reclaimable);
        summary_.duplicateCloneOverheadBytes += reclaimable;
    }
    recordEdit({id});
}

void FileTreeArena::applySnapshotDeltas(const std::unordered_map<NodeID, std::int64_t>& deltas) {
    std::lock_guard<TreeLock> guard(lock_);
    // Cleared first, so nodes absent from the new map don't keep a delta from an earlier one.
    for (FileNode& n : nodes_) n.deltaBytes = 0;
    for (const auto& [id, delta] : deltas) {
        if (id < nodes_.size()) nodes_[id].deltaBytes = delta;
    }
    bumpRevision();
}

// Flags each hot folder and up to three ancestors, leaving out the root; paths the tree doesn't
// know are skipped. Returns false, with the revision unchanged, when the set of flagged nodes is
// the same as before.
bool FileTreeArena::updateLiveGrowingFlags(const std::unordered_set<std::string>& hotDirPaths) {
    std::lock_guard<TreeLock> guard(lock_);
    std::unordered_set<NodeID> next;
    for (const auto& path : hotDirPaths) {
        const auto found = nodeIDForPath(path);
        if (!found) continue;
        NodeID current = *found;
        for (int level = 0; level < 4 && current != noNode && current != rootID && current < nodes_.size(); ++level) {
            next.insert(current);
            current = nodes_[current].parentID;
        }
    }
    if (next == activeLiveGrowingIDs_) return false;
    // Only the differences between the two sets are touched, so nodes in both keep their flag
    // throughout.
    for (const NodeID id : activeLiveGrowingIDs_) {
        if (!next.count(id) && id < nodes_.size()) nodes_[id].flags.remove(NodeFlags::isGrowingLive);
    }
    for (const NodeID id : next) {
        if (!activeLiveGrowingIDs_.count(id) && id < nodes_.size()) nodes_[id].flags.insert(NodeFlags::isGrowingLive);
    }
    activeLiveGrowingIDs_ = std::move(next);
    bumpRevision();
    return true;
}

} // namespace duvi
