// Putting a fresh scan of one path in place of what the tree holds there: how
// an item moved back from another drive, or a store a tool has just pruned,
// shows in the tree as it now is on disk without scanning the whole tree again,
// and how an item copied, moved or made where the tree held nothing joins it.
#include <algorithm>

#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

constexpr int maxUpwardSteps = 4096;

bool isHardlinkedFile(const FileNode& n) { return !n.isDirectory() && n.linkCount >= 2 && n.fileID != 0; }

/// What one node adds to its ancestors and to the scan's totals.
struct Contribution {
    std::int64_t logical = 0, physical = 0, reclaimable = 0, files = 0, folders = 0;

    static Contribution of(const FileNode& n) {
        Contribution c{n.logicalSize, n.physicalSize, n.reclaimableSize, 1, 0};
        if (n.isDirectory()) {
            c.files = n.descendantFileCount;
            c.folders = std::int64_t{n.descendantDirCount} + 1;
        } else if (n.flags.contains(NodeFlags::isDedupedHardlink)) {
            c.physical = 0;
        }
        return c;
    }
};

std::int64_t floored(std::int64_t value) { return std::max<std::int64_t>(0, value); }

} // namespace

bool FileTreeArena::graftScannedTree(NodeID at, const FileTreeArena& scanned) {
    std::lock_guard<TreeLock> guard(lock_);
    if (at == rootID || !isLiveNode(at) || scanned.nodes_.empty() || scanned.nodes_[rootID].isRemoved) return false;
    if (nodes_.size() + scanned.nodes_.size() - 1 > std::size_t{maxRealNodeID} + 1) return false;

    // What the node holds now leaves, as a removal takes it.
    const Contribution before = Contribution::of(nodes_[at]);
    Departure departure;
    markSubtreeRemoved(at, false, departure);
    FileNode& node = nodes_[at];
    // The node names another file from now on: a later removal of one of
    // the old file's links must not hand its bytes to this one.
    if (isHardlinkedFile(node)) {
        const auto list = hardlinkNodesByIdentity_.find(FileIdentity{device(at), node.fileID});
        if (list != hardlinkNodesByIdentity_.end()) std::erase(list->second, at);
    }
    // The node and the links that take over the bytes of a file that left
    // change size.
    std::vector<NodeID> resized{at};
    const std::int64_t handedOver = settleDeparture(departure, resized);
    linkedFileDevices_.erase(at);
    readFailures_.erase(at);
    mountPoints_.erase(at);
    duplicateNodeIDs_.erase(at);

    // The node takes the scanned root's attributes and keeps its name and place.
    const FileNode& top = scanned.nodes_[rootID];
    // Whether the path is being written to now is the live monitor's to say, not the scan's.
    const bool growing = node.flags.contains(NodeFlags::isGrowingLive);
    node.flags = top.flags - NodeFlags{NodeFlags::isDedupedHardlink, NodeFlags::isGrowingLive};
    if (growing) node.flags.insert(NodeFlags::isGrowingLive);
    node.kindID = kindRegistry_.kindID(stringPool_.lowercaseExtension(node.nameOffset, node.nameLength),
                                       node.isDirectory(), node.isPackage());
    node.firstChildID = noNode;
    node.ownBlocks = top.ownBlocks;
    node.logicalSize = top.isDirectory() ? 0 : top.logicalSize;
    node.physicalSize = top.isDirectory() ? 0 : top.physicalSize;
    node.reclaimableSize = top.isDirectory() ? 0 : top.reclaimableSize;
    node.descendantFileCount = node.descendantDirCount = 0;
    node.fileID = top.fileID;
    node.cloneID = top.cloneID;
    node.modTime = top.modTime;
    node.accTime = top.accTime;
    node.crTime = top.crTime;
    node.uid = top.uid;
    node.mode = top.mode;
    node.cloneRefCount = top.cloneRefCount;
    node.linkCount = top.linkCount;
    if (!top.isDirectory()) {
        NewNode asAppended;
        asAppended.fileID = top.fileID;
        asAppended.linkCount = top.linkCount;
        asAppended.device = scanned.fileDevice(rootID);
        if (keepsDeviceOf(asAppended)) setDevice(at, asAppended.device);
    }
    // What the scan kept beside a node's record: its read failure and its mount-point mark.
    const auto takeSideRecords = [&](NodeID from, NodeID to) {
        const auto failure = scanned.readFailures_.find(from);
        if (failure != scanned.readFailures_.end()) readFailures_[to] = failure->second;
        if (scanned.isMountPoint(from)) mountPoints_.insert(to);
    };
    takeSideRecords(rootID, at);

    // The scanned nodes, folder by folder, each chain appended from its end
    // so that putting each node at the front keeps the scanned order.
    std::vector<std::pair<NodeID, NodeID>> folders; // scanned id, id here; parents first
    std::vector<NodeID> files;
    if (top.isDirectory()) {
        folders.emplace_back(rootID, at);
    } else {
        files.push_back(at);
    }
    // Every node the tree held before the graft has a smaller id than those appended.
    const std::size_t heldBefore = nodes_.size();
    std::vector<NodeID> chain;
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const auto [from, to] = folders[k];
        chain.clear();
        for (NodeID c = scanned.nodes_[from].firstChildID; c != noNode && c < scanned.nodes_.size();
             c = scanned.nodes_[c].nextSiblingID) {
            if (!scanned.nodes_[c].isRemoved) chain.push_back(c);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const FileNode& c = scanned.nodes_[*it];
            NewNode entry;
            entry.parentID = to;
            entry.name = scanned.rawName(*it);
            entry.flags = c.flags - NodeFlags::isDedupedHardlink;
            entry.logicalSize = c.isDirectory() ? 0 : c.logicalSize;
            entry.physicalSize = c.isDirectory() ? std::int64_t{c.ownBlocks} * 512 : c.physicalSize;
            entry.reclaimableSize = c.isDirectory() ? 0 : c.reclaimableSize;
            entry.fileID = c.fileID;
            entry.device = c.isDirectory() ? 0 : scanned.fileDevice(*it);
            entry.cloneID = c.cloneID;
            entry.modTime = c.modTime;
            entry.accTime = c.accTime;
            entry.crTime = c.crTime;
            entry.uid = c.uid;
            entry.mode = c.mode;
            entry.cloneRefCount = c.cloneRefCount;
            entry.linkCount = c.linkCount;
            const NodeID id = appendNode(entry);
            if (id == noNode) break;
            takeSideRecords(*it, id);
            if (c.isDirectory()) {
                folders.emplace_back(*it, id);
            } else {
                files.push_back(id);
            }
        }
    }

    joinLinksMadeSinceTheScan(files, at, heldBefore);

    // A hard-linked file whose bytes another live link already carries adds
    // none; a clone joins its group.
    for (const NodeID id : files) {
        FileNode& file = nodes_[id];
        if (isHardlinkedFile(file)) {
            const FileIdentity identity{device(id), file.fileID};
            std::int64_t& occurrences = hardlinkOccurrences_[identity];
            if (occurrences > 0) file.flags.insert(NodeFlags::isDedupedHardlink);
            occurrences += 1;
            std::vector<NodeID>& list = hardlinkNodesByIdentity_[identity];
            list.insert(std::upper_bound(list.begin(), list.end(), id), id);
        }
        if (file.cloneID != 0 && (file.flags.contains(NodeFlags::isSharedClone) || file.cloneRefCount >= 2)) {
            // The first occurrence of a group shares its bytes, each further one repeats them.
            const std::int64_t shared = std::max<std::int64_t>(0, file.physicalSize - file.reclaimableSize);
            std::int64_t& occurrences = cloneGroupOccurrences_[file.cloneID];
            const auto size = cloneGroupSharedSize_.try_emplace(file.cloneID, shared).first;
            if (occurrences == 0) {
                size->second = shared;
                summary_.sharedCloneBytes += shared;
            } else {
                size->second = std::max(size->second, shared);
                summary_.duplicateCloneOverheadBytes += size->second;
            }
            occurrences += 1;
        }
    }

    // Deepest first: every appended node has a larger id than its parent.
    std::vector<NodeID> scratch;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) rollUpFolder(it->second, scratch);
    NodeCensus census;
    for (const auto& [from, id] : folders) census.count(nodes_[id], readFailures_.count(id) > 0, +1);
    for (const NodeID id : files) census.count(nodes_[id], readFailures_.count(id) > 0, +1);

    const Contribution after = Contribution::of(nodes_[at]);
    Contribution d{after.logical - before.logical, after.physical - before.physical,
                   after.reclaimable - before.reclaimable, after.files - before.files, after.folders - before.folders};
    NodeID current = nodes_[at].parentID;
    for (int step = 0; step < maxUpwardSteps && current != noNode && current < nodes_.size(); ++step) {
        FileNode& a = nodes_[current];
        a.logicalSize = floored(a.logicalSize + d.logical);
        a.physicalSize = floored(a.physicalSize + d.physical);
        a.reclaimableSize = floored(a.reclaimableSize + d.reclaimable);
        a.descendantFileCount = static_cast<std::uint32_t>(floored(a.descendantFileCount + d.files));
        a.descendantDirCount = static_cast<std::uint32_t>(floored(a.descendantDirCount + d.folders));
        if (current == rootID) break;
        current = a.parentID;
    }
    summary_.totalLogicalBytes = floored(summary_.totalLogicalBytes + d.logical);
    summary_.totalPhysicalBytes = floored(summary_.totalPhysicalBytes + d.physical + handedOver);
    summary_.totalReclaimableBytes = floored(summary_.totalReclaimableBytes + d.reclaimable);
    summary_.totalFiles = floored(summary_.totalFiles + d.files);
    summary_.totalDirectories = floored(summary_.totalDirectories + d.folders);
    addToSummary(census);

    // Each node that changed size and its ancestors move to their places among their siblings.
    placeInSizeOrder(resized);
    recordEdit({at});
    return true;
}

NodeID FileTreeArena::graftScannedTreeBelow(NodeID parent, const FileTreeArena& scanned) {
    std::lock_guard<TreeLock> guard(lock_);
    if (!isLiveNode(parent) || !nodes_[parent].isDirectory() || scanned.nodes_.empty() ||
        scanned.nodes_[rootID].isRemoved) {
        return noNode;
    }
    // The new node and every node below the scanned root.
    if (nodes_.size() + scanned.nodes_.size() > std::size_t{maxRealNodeID} + 1) return noNode;
    const std::string_view name = scanned.rawName(rootID);
    for (NodeID c = nodes_[parent].firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
        if (!nodes_[c].isRemoved && rawName(c) == name) return noNode;
    }
    // An empty file counts one file in its folders and in the totals, which
    // the graft takes away again with what the node held.
    NewNode entry;
    entry.parentID = parent;
    entry.name = name;
    const NodeID id = appendNode(entry);
    NodeID current = parent;
    for (int step = 0; step < maxUpwardSteps && current != noNode && current < nodes_.size(); ++step) {
        nodes_[current].descendantFileCount += 1;
        if (current == rootID) break;
        current = nodes_[current].parentID;
    }
    summary_.totalFiles += 1;
    graftScannedTree(id, scanned);
    return id;
}

void FileTreeArena::joinLinksMadeSinceTheScan(const std::vector<NodeID>& grafted, NodeID at, std::size_t heldBefore) {
    // The grafted hard-linked files whose device and inode no live node of
    // the tree carries yet. (`at` is the only grafted node below heldBefore.)
    std::unordered_map<FileIdentity, std::uint16_t, FileIdentityHash> unheld; // with the link count read
    for (const NodeID id : grafted) {
        const FileNode& file = nodes_[id];
        if (!isHardlinkedFile(file)) continue;
        const FileIdentity identity{fileDevice(id), file.fileID};
        const auto held = hardlinkOccurrences_.find(identity);
        if (held == hardlinkOccurrences_.end() || held->second < 1) unheld.try_emplace(identity, file.linkCount);
    }
    if (unheld.empty()) return;
    // A link made inside the grafted part to a file elsewhere in the tree:
    // the tree read that file with one link, so its node is no hard link
    // here yet. One pass over the nodes held before finds each such file;
    // it becomes a hard link of the tree (its link count and device as the
    // grafted link's), and carries the bytes it already counts, so the
    // grafted link adds none, as a scan of the whole tree counts them.
    for (std::size_t i = 0; i < heldBefore && !unheld.empty(); ++i) {
        FileNode& n = nodes_[i];
        if (n.isRemoved || n.fileID == 0 || n.isDirectory() || n.linkCount >= 2 || i == at) continue;
        const auto id = static_cast<NodeID>(i);
        const FileIdentity identity{fileDevice(id), n.fileID};
        const auto match = unheld.find(identity);
        if (match == unheld.end()) continue;
        n.linkCount = match->second;
        n.flags.insert(NodeFlags::isHardlinked);
        setDevice(id, identity.device);
        hardlinkOccurrences_[identity] += 1;
        std::vector<NodeID>& list = hardlinkNodesByIdentity_[identity];
        list.insert(std::upper_bound(list.begin(), list.end(), id), id);
        unheld.erase(match);
    }
}

} // namespace duvi
