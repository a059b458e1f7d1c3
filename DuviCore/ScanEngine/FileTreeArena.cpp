/*
 * Keeps a scanned folder tree as one flat array of nodes linked by ids: a node holds the ids of
 * its parent, its first child and its next sibling, and its name lies in a shared byte pool. Nodes
 * come in one by one or as a claimed range that is filled later, and both ways end in
 * `writeRecord`, which links the node into its parent's chain. The root has to come first, because
 * the choice of which devices to keep compares with the root's, and a parent has to be written
 * before its children. Queries then follow the links down or up, while path look-ups and edit
 * tracking meet in `matchPath`, which finds the deepest live node along a path.
 */
#include "ScanEngine/FileTreeArena.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"

namespace duvi {

namespace {

// Bounds the walks along `parentID`, so that a chain that loops or misses the root still ends.
constexpr int maxUpwardSteps = 4096;
/// Walks that honour cancellation look at their stop token once per this many + 1 nodes.
constexpr std::size_t cancelCheckMask = 4095;

// Counts from 1, so the identity 0 of a default `EditMark` matches no tree. Relaxed order is
// enough because the number only has to be unique; it publishes no other data.
std::uint64_t nextIdentity() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// `lstat` does not follow links, so a symbolic link to a folder gives false, as does a path that
// cannot be examined.
bool isDirectoryOnDisk(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The macOS aliases of the root volume are folded only where they exist on
// this machine; on Linux they normally do not, so "/var/x" stays "/var/x".
std::string normalizeForLookup(std::string_view path) {
    // Both probes run once per process, at the first look-up; an alias that appears later is not
    // noticed.
    static const bool hasDataVolumeAlias = isDirectoryOnDisk("/System/Volumes/Data");
    static const bool hasPrivateAlias = isDirectoryOnDisk("/private/var");
    std::string p = StandardPath::standardize(path);
    if (hasDataVolumeAlias) {
        // The prefix without its last slash is 20 characters long, so erasing 20 keeps the slash:
        // "/System/Volumes/Data/Users/x" becomes "/Users/x". The bare prefix would become empty
        // and is therefore set to "/".
        if (p == "/System/Volumes/Data") p = "/";
        else if (p.rfind("/System/Volumes/Data/", 0) == 0) p.erase(0, 20);
    }
    // Runs after the data volume prefix is gone, so that "/System/Volumes/Data/var/x" first
    // becomes "/var/x" and then "/private/var/x".
    if (hasPrivateAlias) {
        for (const std::string_view top : {"/var", "/tmp", "/etc"}) {
            // The name must end the path or be followed by a slash; otherwise "/variable" would be
            // taken for "/var".
            if (p == top || (p.size() > top.size() && p.compare(0, top.size(), top) == 0 && p[top.size()] == '/')) {
                p.insert(0, "/private");
                break;
            }
        }
    }
    return p;
}

// The later of modification and creation: a file copied in today with an old modification time
// still counts as today's activity.
std::int32_t activityTime(const FileNode& node) { return std::max(node.modTime, node.crTime); }

// Unknown times (below 1) and times at or after `nowSec` count as recent, so a missing date does
// not make something look stale. Otherwise the age must be under 30 days: 2,591,999 seconds is
// recent, 2,592,000 (exactly 30.0 days) is not.
bool isRecent(std::int32_t t, std::int32_t nowSec) {
    return t < 1 || t >= nowSec || static_cast<double>(static_cast<std::int64_t>(nowSec) - t) / 86400.0 < 30;
}

// Folders are left out because many file systems give them a link count of 2 or more for their "."
// and ".." entries. Without a file id the links of one file could not be matched with each other.
bool isHardlinkedEntry(const NewNode& entry) {
    return entry.linkCount >= 2 && entry.fileID != 0 && !entry.flags.contains(NodeFlags::isDirectory);
}

} // namespace

// `strerrorname_np` returns null for a number it does not know; the text in brackets is then
// "errno " and the number.
std::string ReadFailure::description() const {
    const char* name = ::strerrorname_np(error);
    return std::string(std::strerror(error)) + " (" + (name ? std::string(name) : "errno " + std::to_string(error)) + ")";
}

FileTreeArena::FileTreeArena(std::string_view rootPath, std::int64_t estimatedCapacity)
    : rootPath_(StandardPath::standardize(rootPath)),
      identity_(nextIdentity()),
      stringPool_(0),
      scannedAt_(std::chrono::system_clock::now()) {
    // A negative estimate counts as 0 and reserves nothing.
    const std::int64_t capacity = std::max<std::int64_t>(0, estimatedCapacity);
    if (capacity > 0) {
        nodes_.reserve(static_cast<std::size_t>(capacity));
        // Multiplying first could overflow, so an estimate above the limit divided by 24 is
        // clamped. One million nodes give 24,000,000 name bytes.
        const std::int64_t nameBytes = capacity > std::numeric_limits<std::int64_t>::max() / 24
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : capacity * 24;
        // Names are addressed by 32-bit offsets, so room beyond 0xFFFFFFFF bytes could not be
        // used.
        stringPool_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(nameBytes, 0xFFFFFFFFll)));
    }
}

// Room reserved up front lets later claims pass `claimFits`, so they do not move the storage under
// fills that are running.
void FileTreeArena::reserve(std::size_t nodeCount, std::size_t nameBytes) {
    nodes_.reserve(nodeCount);
    stringPool_.reserve(nameBytes);
}

NodeID FileTreeArena::appendNode(const NewNode& entry) {
    // The current size is the next id. Testing it before the name is pooled means that a refused
    // node leaves no stray bytes in the pool.
    if (nodes_.size() > maxRealNodeID) return noNode;
    const PooledName pooled = stringPool_.appendBytes(entry.name);
    const std::uint16_t kind = kindRegistry_.kindID(stringPool_.lowercaseExtension(pooled.offset, pooled.length),
                                                    entry.flags.contains(NodeFlags::isDirectory),
                                                    entry.flags.contains(NodeFlags::isPackage));
    return appendRecord(entry, pooled, kind);
}

NodeID FileTreeArena::appendNode(const NewNode& entry, std::uint16_t kindID) {
    if (nodes_.size() > maxRealNodeID) return noNode;
    return appendRecord(entry, stringPool_.appendBytes(entry.name), kindID);
}

// The blank record is pushed first because `writeRecord` stores into an existing slot. The root's
// device has to be set before `keepsDeviceOf` is asked, since that compares with it; otherwise the
// root itself, if a file, would seem to lie on a foreign device.
NodeID FileTreeArena::appendRecord(const NewNode& entry, PooledName pooled, std::uint16_t kindID) {
    const auto id = static_cast<NodeID>(nodes_.size());
    nodes_.push_back(FileNode{});
    writeRecord(id, entry, pooled, kindID);
    if (id == rootID) rootDevice_ = entry.device;
    if (keepsDeviceOf(entry)) setDevice(id, entry.device);
    return id;
}

// With a root on device 5, a file on 5 with one link needs no entry, a file on 5 with two links
// and a file id does, and so does a file on device 7. Folders and unknown devices get none.
bool FileTreeArena::keepsDeviceOf(const NewNode& entry) const {
    if (entry.device == 0 || entry.flags.contains(NodeFlags::isDirectory)) return false;
    return isHardlinkedEntry(entry) || entry.device != rootDevice_;
}

void FileTreeArena::setDevice(NodeID id, std::uint32_t device) {
    if (device != 0) linkedFileDevices_[id] = device;
}

std::uint32_t FileTreeArena::device(NodeID id) const {
    const auto it = linkedFileDevices_.find(id);
    return it == linkedFileDevices_.end() ? 0 : it->second;
}

// The fallback suits files: `keepsDeviceOf` declines folders, so a folder on another device gets
// the root's device here unless one was set for it.
std::uint32_t FileTreeArena::fileDevice(NodeID id) const {
    const std::uint32_t kept = device(id);
    return kept != 0 ? kept : rootDevice_;
}

// Uses `device`, not `fileDevice`: a file with a single link on the root's device has device 0 in
// its identity. Such an identity does not equal that of a hard link to the same inode whose device
// was kept.
FileIdentity FileTreeArena::fileIdentity(NodeID id) const {
    if (!contains(id)) return {};
    return FileIdentity{device(id), nodes_[id].fileID};
}

void FileTreeArena::recordReadFailure(NodeID id, int error) {
    // An errno of 0 stands for no error and leaves an earlier entry as it is.
    if (contains(id) && error != 0) readFailures_[id] = error;
}

void FileTreeArena::markMountPoint(NodeID id) {
    if (contains(id)) mountPoints_.insert(id);
}

std::vector<ReadFailure> FileTreeArena::readFailures() const {
    std::vector<ReadFailure> out;
    out.reserve(readFailures_.size());
    for (const auto& [id, error] : readFailures_) out.push_back(ReadFailure{id, error});
    // The map has no order of its own, so sorting by id makes the result repeatable.
    std::sort(out.begin(), out.end(), [](const ReadFailure& a, const ReadFailure& b) { return a.nodeID < b.nodeID; });
    return out;
}

// Shared by appends and fills. It replaces the whole record at `id`, including its child link, so
// a parent must be written before its children; writing it afterwards would drop the children
// already chained to it.
void FileTreeArena::writeRecord(NodeID id, const NewNode& entry, PooledName pooled, std::uint16_t kindID) {
    FileNode node;
    node.id = id;
    node.parentID = entry.parentID;
    node.nameOffset = pooled.offset;
    node.nameLength = pooled.length;
    node.kindID = kindID;
    node.flags = entry.flags;
    // A folder's `physicalSize` later takes in its children, so its own allocation is kept apart
    // in units of 512 bytes: 4096 bytes become 8 blocks. Values too large for 32 bits are capped.
    if (entry.flags.contains(NodeFlags::isDirectory) && entry.physicalSize > 0) {
        node.ownBlocks = static_cast<std::uint32_t>(std::min<std::int64_t>(entry.physicalSize / 512, UINT32_MAX));
    }
    node.logicalSize = entry.logicalSize;
    node.physicalSize = entry.physicalSize;
    node.reclaimableSize = entry.reclaimableSize;
    node.fileID = entry.fileID;
    node.cloneID = entry.cloneID;
    node.modTime = entry.modTime;
    node.accTime = entry.accTime;
    node.crTime = entry.crTime;
    node.uid = entry.uid;
    node.mode = entry.mode;
    node.cloneRefCount = entry.cloneRefCount;
    node.linkCount = entry.linkCount;
    // Links in front of the chain in constant time, so children added as 5, 6, 7 are chained 7, 6,
    // 5 until finalisation orders them. This changes the parent's record too, which is why two
    // concurrent fills must not share a parent. An entry whose parent id is not lower than its own
    // stays unlinked.
    if (entry.parentID != noNode && entry.parentID < id) {
        node.nextSiblingID = nodes_[entry.parentID].firstChildID;
        nodes_[entry.parentID].firstChildID = id;
    }
    nodes_[id] = node;
}

bool FileTreeArena::claimFits(std::size_t count, std::size_t nameBytes) const {
    return nodes_.size() + count <= nodes_.capacity() &&
           stringPool_.size() + nameBytes <= stringPool_.bytes().capacity();
}

FileTreeArena::ClaimedRange FileTreeArena::claimNodes(std::size_t count, std::size_t nameBytes) {
    ClaimedRange range;
    const std::size_t used = nodes_.size();
    // Ids run from 0 to `maxRealNodeID` inclusive, hence the + 1. A request beyond that is cut to
    // what is left, and callers must go by the returned `count`; `nameBytes` is not cut with it.
    const std::size_t available = used > maxRealNodeID ? 0 : std::size_t{maxRealNodeID} + 1 - used;
    count = std::min(count, available);
    if (count == 0) return range;
    if (!claimFits(count, nameBytes)) {
        // At least doubles the capacity so that many small claims cause few moves: capacity 4096
        // with 4100 needed gives 8192. A need beyond the double wins, and small storage starts at
        // 1024.
        const auto grown = [](std::size_t capacity, std::size_t needed) {
            return std::max(needed, capacity < 1024 ? std::size_t{1024} : capacity * 2);
        };
        // Both stores grow even when just one was short. Growth can move them, so no fill may be
        // running at this point.
        nodes_.reserve(grown(nodes_.capacity(), used + count));
        stringPool_.reserve(grown(stringPool_.bytes().capacity(), stringPool_.size() + nameBytes));
    }
    range.firstID = static_cast<NodeID>(nodes_.claim(count));
    range.count = static_cast<std::uint32_t>(count);
    // When the pool cannot supply the bytes, the ids are still handed out and the nodes go in
    // without names.
    if (const auto offset = stringPool_.claimBytes(nameBytes)) {
        range.nameOffset = *offset;
        range.namesStored = true;
    }
    return range;
}

void FileTreeArena::fillClaimedNode(const ClaimedRange& range, NodeID id, const NewNode& entry,
                                    std::uint32_t nameOffset, std::uint16_t kindID) {
    PooledName pooled{};
    if (range.namesStored) {
        // The stored length has 16 bits and is cut to the pool's limit. The same cut applies to
        // the bytes written, so record and pool agree.
        const std::size_t length = std::min<std::size_t>(entry.name.size(), UTF8StringPool::maxNameLength);
        stringPool_.fillClaimed(nameOffset, entry.name.substr(0, length));
        pooled = {nameOffset, static_cast<std::uint16_t>(length)};
    }
    writeRecord(id, entry, pooled, kindID);
}

// Returns a view rather than a copy: growth of the pool can move the bytes, so do not hold it
// across appends or claims. An unknown id gives an empty view.
std::string_view FileTreeArena::rawName(NodeID id) const {
    if (!contains(id)) return {};
    const FileNode& n = nodes_[id];
    return stringPool_.rawBytes(n.nameOffset, n.nameLength);
}

std::string FileTreeArena::name(NodeID id) const { return UnicodeText::repairUTF8(rawName(id)); }

std::string FileTreeArena::fileExtension(NodeID id) const {
    if (!contains(id)) return {};
    const FileNode& n = nodes_[id];
    // A dot in a plain folder's name is no extension; a package is treated like a file.
    if (n.isDirectory() && !n.isPackage()) return {};
    return stringPool_.lowercaseExtension(n.nameOffset, n.nameLength);
}

std::string FileTreeArena::relativePath(NodeID id) const {
    if (!contains(id) || id == rootID) return {};
    std::vector<std::string_view> names;
    NodeID current = id;
    // Gathers the names from the node up to the root, leaving the root's own name out, then joins
    // them in reverse.
    while (current != rootID && current != noNode && current < nodes_.size() && names.size() < maxUpwardSteps) {
        names.push_back(rawName(current));
        current = nodes_[current].parentID;
    }
    // Starting from the number of names leaves room for the slashes, one more than needed.
    std::size_t total = names.size();
    for (const auto n : names) total += n.size();
    std::string out;
    out.reserve(total);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) out += '/';
        out += *it;
    }
    return out;
}

// An id the tree does not hold gives the root path, just as the root does, so callers that must
// tell them apart check `contains` first.
std::string FileTreeArena::fullPath(NodeID id) const {
    if (!contains(id) || id == rootID) return rootPath_;
    const std::string relative = relativePath(id);
    // The root "/" already ends in a slash; joining it like other roots would give "//usr".
    if (rootPath_ == "/") return "/" + relative;
    return rootPath_ + "/" + relative;
}

// The result keeps the order of the chain: by size once finalised, last added first before that.
// Removed nodes can still stand in a chain and are skipped.
std::vector<NodeID> FileTreeArena::children(NodeID id, bool showPackageContents) const {
    std::vector<NodeID> out;
    if (!isLiveNode(id) || !nodes_[id].isContainer(showPackageContents)) return out;
    for (NodeID c = nodes_[id].firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
        if (!nodes_[c].isRemoved) out.push_back(c);
    }
    return out;
}

std::vector<WeightedChild> FileTreeArena::weightedChildren(NodeID id, SizeMetric metric, bool showPackageContents) const {
    std::vector<WeightedChild> out;
    if (!isLiveNode(id) || !nodes_[id].isContainer(showPackageContents)) return out;
    for (NodeID c = nodes_[id].firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
        const FileNode& child = nodes_[c];
        if (child.isRemoved) continue;
        const std::int64_t size = child.size(metric);
        // Children without a size in the chosen metric are dropped, so the result can be shorter
        // than that of `children`.
        if (size > 0) out.push_back({c, size});
    }
    return out;
}

// Climbs from the node and turns the list round at the end. If the climb stops before reaching the
// root, the list starts at the highest node reached.
std::vector<NodeID> FileTreeArena::ancestors(NodeID id) const {
    std::vector<NodeID> out;
    if (!contains(id)) return out;
    NodeID current = id;
    while (current != noNode && current < nodes_.size() && out.size() < maxUpwardSteps) {
        out.push_back(current);
        if (current == rootID) break;
        current = nodes_[current].parentID;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

bool FileTreeArena::isDescendant(NodeID a, NodeID b) const {
    if (a == b) return true;
    if (!contains(a) || !contains(b)) return false;
    // The intervals count only while they cover the whole array; nodes appended after finalisation
    // make the sizes differ, and the walk up takes over. With b at 2 to 9 and a at 4 to 5, a lies
    // inside b because 4 >= 2 and 9 >= 5.
    if (dfsIn_.size() == nodes_.size() && dfsOut_.size() == nodes_.size()) {
        return dfsIn_[a] >= dfsIn_[b] && dfsOut_[b] >= dfsOut_[a];
    }
    NodeID current = a;
    for (int step = 0; step < maxUpwardSteps; ++step) {
        if (current == b) return true;
        if (current == rootID || current == noNode || current >= nodes_.size()) return false;
        current = nodes_[current].parentID;
    }
    return current == b;
}

// Climbs from the node through parents flagged as artifacts to the topmost one, and takes the
// folder holding it as the project. The project is active if that top artifact or one of the
// project's other direct children has a recent time. Deeper files are not looked at, so the cost
// stays small.
bool FileTreeArena::isDevProjectRecentlyActive(NodeID nodeID, std::int32_t nowSec) const {
    if (!contains(nodeID)) return false;
    NodeID artifactRoot = nodeID;
    NodeID parent = nodes_[nodeID].parentID;
    for (int level = 0; level < 64 && parent != noNode && parent < nodes_.size() &&
                        nodes_[parent].flags.contains(NodeFlags::isDevArtifact);
         ++level) {
        artifactRoot = parent;
        parent = nodes_[parent].parentID;
    }
    if (isRecent(activityTime(nodes_[artifactRoot]), nowSec)) return true;
    const NodeID project = nodes_[artifactRoot].parentID;
    if (project == noNode || project >= nodes_.size()) return false;
    int visited = 0;
    // Removed and artifact children use up the limit of 128 too. In a finalised tree the chain
    // starts with the largest children, so those are the ones examined.
    for (NodeID c = nodes_[project].firstChildID; c != noNode && c < nodes_.size() && visited < 128;
         c = nodes_[c].nextSiblingID, ++visited) {
        const FileNode& child = nodes_[c];
        if (child.isRemoved || child.flags.contains(NodeFlags::isDevArtifact)) continue;
        if (isRecent(activityTime(child), nowSec)) return true;
    }
    return false;
}

std::optional<NodeID> FileTreeArena::nodeIDForPath(std::string_view path) const {
    std::shared_lock<TreeLock> guard(lock_);
    return nodeIDForPathWithoutLock(path);
}

std::optional<NodeID> FileTreeArena::nodeIDForPathWithoutLock(std::string_view path) const {
    const std::optional<PathMatch> match = matchPath(path);
    if (!match || !match->whole) return std::nullopt;
    return match->node;
}

// The cheap tests come first: a foreign tree counts as changed, and an equal revision settles the
// matter without resolving the path. If the path is only partly present, its nearest ancestor is
// judged instead, so an unrelated edit below that ancestor also gives true.
bool FileTreeArena::editedSince(const EditMark& mark, std::string_view path) const {
    if (mark.identity != identity_) return true;
    if (mark.revision == revision()) return false;
    const std::optional<PathMatch> match = matchPath(path);
    if (!match) return false;
    // Ids are never reused: a node from the mark's count on came in later.
    if (match->node >= mark.nodeCount) return true;
    // An entry of 9 against a mark at revision 7 means edited; an entry of 7 or less was already
    // part of the mark. Changes that just raise the revision leave no entry here.
    const auto edit = subtreeEdits_.find(match->node);
    return edit != subtreeEdits_.end() && edit->second > mark.revision;
}

// Stamps the new revision on each edited node and up its chain, so `editedSince` needs one look-up
// instead of a walk through the subtree. The revision rises even when the list is empty.
void FileTreeArena::recordEdit(const std::vector<NodeID>& edited) {
    const std::uint64_t revision = revision_.fetch_add(1, std::memory_order_acq_rel) + 1;
    for (NodeID id : edited) {
        for (int step = 0; step < maxUpwardSteps && id < nodes_.size(); ++step) {
            // A new entry starts at 0, which cannot equal the revision because that is at least 1
            // here.
            std::uint64_t& last = subtreeEdits_[id];
            // Reached through an earlier node of this edit: the rest of the chain is marked.
            if (last == revision) break;
            last = revision;
            if (id == rootID) break;
            id = nodes_[id].parentID;
        }
    }
}

std::optional<FileTreeArena::PathMatch> FileTreeArena::matchPath(std::string_view path) const {
    if (nodes_.empty()) return std::nullopt;
    const std::string wanted = normalizeForLookup(path);
    // The root goes through the same folding as the wanted path, so either spelling of an aliased
    // root matches.
    const std::string root = normalizeForLookup(rootPath_);
    if (wanted == root) return PathMatch{rootID, true};
    // The added slash keeps "/data2" from matching a root "/data"; a root "/" already has it.
    const std::string prefix = root == "/" ? std::string("/") : root + "/";
    if (wanted.compare(0, prefix.size(), prefix) != 0) return std::nullopt;

    NodeID current = rootID;
    std::string_view rest = std::string_view(wanted).substr(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Skips the empty parts that doubled or trailing slashes would leave.
        if (part.empty()) continue;
        // The sibling with exactly these bytes wins; only without one does a
        // canonically equivalent spelling (NFC against NFD) stand in, the
        // first in chain order. Both spellings may exist side by side.
        const bool partIsASCII = UnicodeText::isASCII(part);
        std::string partNFC;
        NodeID exact = noNode, equivalent = noNode;
        for (NodeID c = nodes_[current].firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
            if (nodes_[c].isRemoved) continue;
            const std::string_view candidate = rawName(c);
            if (candidate == part) {
                exact = c;
                break;
            }
            // Two ASCII names with different bytes cannot be canonically equivalent, so the costly
            // normalisation is spared. Once an equivalent is found, the loop goes on just to look
            // for an exact match.
            if (equivalent != noNode || (partIsASCII && UnicodeText::isASCII(candidate))) continue;
            if (partNFC.empty()) partNFC = UnicodeText::nfc(part);
            if (UnicodeText::nfc(candidate) == partNFC) equivalent = c;
        }
        const NodeID match = exact != noNode ? exact : equivalent;
        // Reports how far the path led: for "a/b/c" with no live "b" below "a", the answer is node
        // "a" with `whole` false.
        if (match == noNode) return PathMatch{current, false};
        current = match;
    }
    return PathMatch{current, true};
}

// Uses its own stack, so deep trees do not use up the call stack. The start node is left out of
// the result, and a cancelled walk returns an empty list, which looks the same as a folder without
// contents.
std::vector<NodeID> FileTreeArena::collectDescendants(NodeID under, bool includeDirectories, bool showPackageContents,
                                                      std::stop_token cancel) const {
    std::vector<NodeID> out;
    if (!isLiveNode(under)) return out;
    std::vector<NodeID> stack{under};
    std::size_t visited = 0;
    while (!stack.empty()) {
        if ((++visited & cancelCheckMask) == 0 && cancel.stop_requested()) return {};
        const NodeID id = stack.back();
        stack.pop_back();
        const FileNode& n = nodes_[id];
        if (n.isRemoved) continue;
        // A node that does not count as a container, such as a package whose contents are hidden,
        // is reported as a leaf whatever `includeDirectories` says.
        if (n.isContainer(showPackageContents)) {
            if (includeDirectories && id != under) out.push_back(id);
            for (NodeID c = n.firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
                if (!nodes_[c].isRemoved) stack.push_back(c);
            }
        } else if (id != under) {
            out.push_back(id);
        }
    }
    return out;
}

std::unordered_set<NodeID> FileTreeArena::containerIDsContaining(std::uint16_t kindID, NodeID under, bool showPackageContents,
                                                                 std::stop_token cancel) const {
    std::unordered_set<NodeID> result;
    std::size_t visited = 0;
    for (const NodeID id : collectDescendants(under, false, showPackageContents, cancel)) {
        if ((++visited & cancelCheckMask) == 0 && cancel.stop_requested()) return {};
        if (nodes_[id].kindID != kindID) continue;
        NodeID current = nodes_[id].parentID;
        while (current != noNode && current < nodes_.size()) {
            // An ancestor already in the set was entered by an earlier climb that went on to the
            // top, so the rest of this chain is in as well. Each container is thus inserted once,
            // however many matching files it holds.
            if (!result.insert(current).second) break;
            if (current == under || current == rootID) break;
            current = nodes_[current].parentID;
        }
    }
    return result;
}

std::vector<KindStat> FileTreeArena::kindStatistics(NodeID under, SizeMetric metric, bool showPackageContents,
                                                    std::stop_token cancel) const {
    std::vector<KindStat> out;
    if (!isLiveNode(under)) return out;
    struct Tally {
        std::int64_t count = 0, total = 0;
    };
    std::unordered_map<std::uint16_t, Tally> tallies;
    std::vector<std::uint16_t> firstSeen;
    std::int64_t grandTotal = 0;
    std::vector<NodeID> stack{under};
    std::size_t visited = 0;
    while (!stack.empty()) {
        if ((++visited & cancelCheckMask) == 0 && cancel.stop_requested()) return {};
        const NodeID id = stack.back();
        stack.pop_back();
        const FileNode& n = nodes_[id];
        if (n.isRemoved) continue;
        // The start node is opened even if it is a package with hidden contents, unlike in
        // `collectDescendants`. A plain file as the start has no children and gives an empty
        // result.
        if (id == under || n.isContainer(showPackageContents)) {
            for (NodeID c = n.firstChildID; c != noNode && c < nodes_.size(); c = nodes_[c].nextSiblingID) {
                if (!nodes_[c].isRemoved) stack.push_back(c);
            }
            continue;
        }
        auto [it, inserted] = tallies.try_emplace(n.kindID);
        // Remembers the order in which kinds turn up, since the map has none; with the stable sort
        // below, kinds of equal size come out in the same order for the same tree.
        if (inserted) firstSeen.push_back(n.kindID);
        it->second.count += 1;
        it->second.total += n.size(metric);
        grandTotal += n.size(metric);
    }
    // Avoids dividing by zero when the sizes add up to nothing; the shares are then 0. Otherwise
    // 300 bytes out of 1200 give 25.0 percent.
    const double divisor = grandTotal < 2 ? 1.0 : static_cast<double>(grandTotal);
    out.reserve(firstSeen.size());
    for (const auto kind : firstSeen) {
        const FileKindInfo& info = kindRegistry_.info(kind);
        const Tally& t = tallies[kind];
        out.push_back(KindStat{kind, info.displayName, info.category, info.color, t.count, t.total,
                               static_cast<double>(t.total) / divisor * 100.0});
    }
    std::stable_sort(out.begin(), out.end(), [](const KindStat& a, const KindStat& b) { return a.totalSize > b.totalSize; });
    return out;
}

// Raises the revision without `recordEdit`, so readers comparing revisions see the change while
// `editedSince` does not take it for an edit of the contents.
void FileTreeArena::setDuplicateNodeIDs(std::unordered_set<NodeID> ids) {
    std::lock_guard<TreeLock> guard(lock_);
    duplicateNodeIDs_ = std::move(ids);
    bumpRevision();
}

} // namespace duvi
