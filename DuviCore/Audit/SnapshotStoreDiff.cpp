// The growth diff: a fresh tree against the rows of a saved snapshot, matched
// by path relative to the scanned root.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <unordered_map>

#include "Audit/SQLiteStatement.h"
#include "Audit/SnapshotStore.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

constexpr const char* baselineSQL =
    "SELECT rel_path, is_dir, logical_size, physical_size, reclaimable_size, file_count FROM snapshot_entries "
    "WHERE snapshot_id = ?;";
constexpr const char* accountingSQL = "SELECT raw_names, folder_blocks FROM snapshots WHERE id = ?;";
/// How many rows or nodes a comparison handles between two looks at its stop token.
constexpr std::size_t stopPollInterval = 4096;

/// Folders whose growth (or decrease) is at least this share of one growing
/// (or shrinking) subfolder's give way to that subfolder.
constexpr double chainCollapseRatio = 0.85;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

/// a - b, held at the 64-bit limits instead of overflowing.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? int64Max : int64Min;
}

/// a + b, held at the 64-bit limits instead of overflowing.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b < 0 ? int64Min : int64Max;
}

/// |value|, with the most negative value held at the largest positive one.
std::int64_t saturatingMagnitude(std::int64_t value) {
    if (value == int64Min) return int64Max;
    return value < 0 ? -value : value;
}

/// Seconds from `from` to `to`, computed without overflowing the clock's ticks.
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(to.time_since_epoch()).count() -
           std::chrono::duration_cast<Seconds>(from.time_since_epoch()).count();
}

int metricColumn(SizeMetric metric) {
    switch (metric) {
    case SizeMetric::logical: return 2;
    case SizeMetric::physical: return 3;
    case SizeMetric::reclaimable: return 4;
    }
    return 3;
}

std::int64_t baselineTotal(const SnapshotMetadata& s, SizeMetric metric) {
    switch (metric) {
    case SizeMetric::logical: return s.totalLogicalBytes;
    case SizeMetric::physical: return s.totalPhysicalBytes;
    case SizeMetric::reclaimable: return s.totalReclaimableBytes;
    }
    return s.totalPhysicalBytes;
}

/// "dir/sub" for "dir/sub/name"; empty for a top-level path.
std::string_view parentRelativePath(std::string_view relPath) {
    const auto slash = relPath.rfind('/');
    if (slash == std::string_view::npos) return {};
    return relPath.substr(0, slash);
}

/// Drops each folder whose change is almost entirely that of one subfolder
/// changing the same way in the same list, so a chain a -> a/b -> a/b/c shows
/// only its deepest link. Files stay; they never stand in for their folder.
std::vector<GrowthDeltaEntry> collapseFolderChains(std::vector<GrowthDeltaEntry> entries) {
    std::unordered_map<std::string_view, std::int64_t> largestChild;
    for (const GrowthDeltaEntry& e : entries) {
        if (!e.isDirectory) continue;
        const std::string_view parent = parentRelativePath(e.relPath);
        if (parent.empty() || parent == ".") continue;
        const std::int64_t change = saturatingMagnitude(e.deltaBytes);
        auto [it, inserted] = largestChild.try_emplace(parent, change);
        if (!inserted) it->second = std::max(it->second, change);
    }
    std::vector<GrowthDeltaEntry> kept;
    kept.reserve(entries.size());
    for (GrowthDeltaEntry& e : entries) {
        const std::int64_t change = saturatingMagnitude(e.deltaBytes);
        const auto it = e.isDirectory ? largestChild.find(e.relPath) : largestChild.end();
        const bool dominated = it != largestChild.end() && change > 0 &&
                               static_cast<double>(it->second) / static_cast<double>(change) >= chainCollapseRatio;
        if (!dominated) kept.push_back(std::move(e));
    }
    return kept;
}

/// The part of a folder's sizes and file counts, then and now, that the
/// program's own stores below it make up.
struct OwnShare {
    std::int64_t previous = 0, previousFiles = 0, current = 0, currentFiles = 0;
    void add(const OwnShare& other) {
        previous = saturatingSum(previous, other.previous);
        previousFiles = saturatingSum(previousFiles, other.previousFiles);
        current = saturatingSum(current, other.current);
        currentFiles = saturatingSum(currentFiles, other.currentFiles);
    }
};

/// The program's own folders below the scanned root. Their changes are the
/// program's own writes (snapshots, ledger, preferences), which would show as
/// growth in every comparison, so the lists leave them out and count the
/// folders above them without them. The tree's deltas keep them.
struct OwnFolders {
    /// Relative paths in the form the walk builds them.
    std::vector<std::string> keys;
    /// Each folder above one of them (the root excepted) with the share to take off.
    std::unordered_map<std::string, OwnShare> ancestors;

    bool contains(std::string_view relPath) const {
        return std::any_of(keys.begin(), keys.end(),
                           [&](const std::string& key) { return StandardPath::isSameOrDescendant(relPath, key); });
    }
    /// The share of the program's stores in the folder at `relPath`, or none.
    const OwnShare* shareIn(const std::string& relPath) const {
        if (ancestors.empty()) return nullptr;
        const auto it = ancestors.find(relPath);
        return it == ancestors.end() ? nullptr : &it->second;
    }
};

/// Appends a node name as snapshots of older builds stored it: UTF-8, with
/// invalid sequences replaced.
void appendRepairedName(std::string& path, std::string_view raw) {
    if (UnicodeText::isValidUTF8(raw)) {
        path.append(raw);
    } else {
        path += UnicodeText::repairUTF8(raw);
    }
}

/// The relative path of a node in the form the walk builds it.
std::string relativePathOf(const FileTreeArena& arena, NodeID id, bool rawNames) {
    const auto& nodes = arena.nodes();
    std::vector<NodeID> chain;
    for (NodeID at = id; at != FileTreeArena::rootID && at < nodes.size() && chain.size() < nodes.size();
         at = nodes[at].parentID) {
        chain.push_back(at);
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        if (rawNames) {
            path.append(arena.rawName(*it));
        } else {
            appendRepairedName(path, arena.rawName(*it));
        }
    }
    return path;
}

/// Those of `folders` that lie inside the scanned root, with their sizes in
/// the baseline (`rows`) and now. Called under the tree's lock.
template <class Rows, class SizeOf>
OwnFolders findOwnFolders(const FileTreeArena& arena, const std::vector<std::string>& folders, bool rawNames,
                          const Rows& rows, const SizeOf& sizeOf) {
    const std::string& root = arena.rootPath();
    const std::string prefix = root == "/" ? root : root + "/";
    std::vector<std::pair<std::string, OwnShare>> found;
    for (const std::string& folder : folders) {
        if (folder == root || !StandardPath::isSameOrDescendant(folder, root)) continue;
        std::string key;
        OwnShare share;
        if (const std::optional<NodeID> id = arena.nodeIDForPathWithoutLock(folder)) {
            const FileNode& n = arena.nodes()[*id];
            // A file of that name is not one of the program's folders.
            if (!n.isDirectory()) continue;
            key = relativePathOf(arena, *id, rawNames);
            share.current = sizeOf(*id);
            share.currentFiles = static_cast<std::int64_t>(n.descendantFileCount);
        } else {
            key = folder.substr(prefix.size());
            if (!rawNames && !UnicodeText::isValidUTF8(key)) key = UnicodeText::repairUTF8(key);
        }
        if (const auto row = rows.find(key); row != rows.end() && row->second.isDir) {
            share.previous = row->second.size;
            share.previousFiles = row->second.fileCount;
        }
        found.emplace_back(std::move(key), share);
    }
    // Outer folders first, so a folder inside another one (or named twice)
    // is counted with that one only.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
    OwnFolders own;
    for (const auto& [key, share] : found) {
        if (own.contains(key)) continue;
        own.keys.push_back(key);
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            own.ancestors[key.substr(0, slash)].add(share);
        }
    }
    return own;
}

void sortAndCut(std::vector<GrowthDeltaEntry>& entries, bool largestFirst, std::int64_t limit) {
    std::stable_sort(entries.begin(), entries.end(), [largestFirst](const GrowthDeltaEntry& a, const GrowthDeltaEntry& b) {
        return largestFirst ? a.deltaBytes > b.deltaBytes : a.deltaBytes < b.deltaBytes;
    });
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    if (entries.size() > keep) entries.resize(keep);
}

} // namespace

struct SnapshotStore::Baseline {
    struct Row {
        bool isDir = false;
        std::int64_t size = 0;
        std::int64_t fileCount = 0;
        /// Set when the walk looks the path up, so vanished paths are the unseen rows.
        bool seen = false;
    };
    /// Keyed by the stored relative path: raw name bytes, or repaired names
    /// when `rawNames` is false.
    std::unordered_map<std::string, Row> rows;
    /// False for snapshots of older builds, whose paths hold repaired names.
    bool rawNames = true;
    /// False for snapshots of older builds, whose folders' physical sizes
    /// leave out the folders' own blocks.
    bool folderBlocks = true;
    /// The rows in the order they were read, so that vanished paths come out
    /// in a reproducible order.
    std::vector<std::pair<const std::string, Row>*> order;
};

bool SnapshotStore::loadBaseline(std::int64_t snapshotID, SizeMetric metric, Baseline& out, const std::stop_token& stop) {
    std::lock_guard<std::mutex> guard(lock_);
    verifyIntegrity();
    const std::string snapshotName = "snapshot #" + std::to_string(snapshotID);
    {
        SQLiteStatement format(db_, accountingSQL);
        if (!format) throwSQL();
        format.bindInt64(1, snapshotID);
        const int rc = format.step();
        if (rc == SQLITE_ROW) {
            const auto flag = [&](int column, const char* name) {
                const std::optional<std::int64_t> value = format.columnInteger(column);
                if (!value || (*value != 0 && *value != 1)) {
                    throw SnapshotStoreError::sqlFailed("damaged database: " + snapshotName + " has " + name + " out of range");
                }
                return *value == 1;
            };
            out.rawNames = flag(0, "raw_names");
            out.folderBlocks = flag(1, "folder_blocks");
        } else if (rc != SQLITE_DONE) {
            throwSQL();
        }
    }
    SQLiteStatement select(db_, baselineSQL);
    if (!select) throwSQL();
    select.bindInt64(1, snapshotID);
    const int sizeColumn = metricColumn(metric);
    int rc = SQLITE_ROW;
    // Every number of a row is range-checked: sizes and counts are never
    // negative and the folder flag is 0 or 1. Anything else is damage, which
    // would otherwise turn into deltas of the wrong sign.
    static constexpr const char* columnNames[] = {"rel_path",         "is_dir",    "logical_size", "physical_size",
                                                  "reclaimable_size", "file_count"};
    const auto number = [&](int column, std::int64_t high) {
        const std::optional<std::int64_t> value = select.columnInteger(column);
        if (!value || *value < 0 || *value > high) {
            const std::string shown = value ? std::to_string(*value) + ", out of range" : "that is not an integer";
            throw SnapshotStoreError::sqlFailed("damaged database: an entry of " + snapshotName + " has " +
                                                columnNames[column] + " " + shown);
        }
        return *value;
    };
    std::size_t read = 0;
    while ((rc = select.step()) == SQLITE_ROW) {
        if (read++ % stopPollInterval == 0 && stop.stop_requested()) return false;
        if (select.columnIsNull(0)) continue;
        std::string relPath = select.columnText(0);
        const bool isDir = number(1, 1) == 1;
        for (int column = 2; column <= 4; ++column) number(column, int64Max);
        const Baseline::Row row{isDir, number(sizeColumn, int64Max), number(5, int64Max)};
        auto [it, inserted] = out.rows.try_emplace(std::move(relPath), row);
        if (inserted) {
            out.order.push_back(&*it);
        } else {
            it->second = row;
        }
    }
    // A partial baseline would show the unread paths as new and hide them from
    // the shrunk list, so a failing step fails the whole diff.
    if (rc != SQLITE_DONE) throwSQL();
    return true;
}

SnapshotDiffReport SnapshotStore::computeDiff(FileTreeArena& currentArena, const SnapshotMetadata& against,
                                              SizeMetric metric, std::int64_t topLimit) {
    SnapshotDeltas deltas;
    SnapshotDiffReport report = computeDiff(std::as_const(currentArena), against, metric, topLimit, deltas);
    currentArena.applySnapshotDeltas(deltas);
    return report;
}

SnapshotDiffReport SnapshotStore::computeDiff(const FileTreeArena& currentArena, const SnapshotMetadata& against,
                                              SizeMetric metric, std::int64_t topLimit, SnapshotDeltas& deltas,
                                              std::stop_token stop) {
    deltas.clear();
    Baseline baseline;
    if (!loadBaseline(against.id, metric, baseline, stop)) return {};

    SnapshotDiffReport report;
    report.baseline = against;
    std::vector<GrowthDeltaEntry> growingDirs, growingFiles, shrunk;
    std::string rootPath;
    std::int64_t rootSize = 0;
    double divisor = 1;
    // Read before the tree's lock is taken: the home folder may come from the password database.
    const std::vector<std::string> ownFolderPaths = PlatformPaths::applicationDataDirectories();
    OwnFolders own;

    const auto fullPathOf = [&rootPath](const std::string& relPath) {
        return rootPath == "/" ? "/" + relPath : rootPath + "/" + relPath;
    };
    // Lists a path that changed. File counts: a folder counts the files below
    // it, a file itself. A folder above one of the program's own folders is
    // measured without that folder.
    const auto addEntry = [&](std::optional<NodeID> nodeID, const std::string& relPath, bool isDir, std::int64_t previous,
                              std::int64_t current, std::int64_t previousFiles, std::int64_t currentFiles) {
        if (const OwnShare* share = isDir ? own.shareIn(relPath) : nullptr) {
            previous = std::max<std::int64_t>(0, saturatingDifference(previous, share->previous));
            current = std::max<std::int64_t>(0, saturatingDifference(current, share->current));
            previousFiles = std::max<std::int64_t>(0, saturatingDifference(previousFiles, share->previousFiles));
            currentFiles = std::max<std::int64_t>(0, saturatingDifference(currentFiles, share->currentFiles));
        }
        const std::int64_t delta = saturatingDifference(current, previous);
        if (delta == 0) return;
        GrowthDeltaEntry entry;
        entry.nodeID = nodeID;
        // Paths keep their bytes: each report shows them its own way.
        entry.relPath = relPath;
        entry.fullPath = fullPathOf(entry.relPath);
        entry.isDirectory = isDir;
        entry.previousBytes = previous;
        entry.currentBytes = current;
        entry.deltaBytes = delta;
        entry.deltaPercent = previous < 1 ? 100.0 : static_cast<double>(delta) / static_cast<double>(previous) * 100.0;
        entry.velocityBytesPerDay = static_cast<double>(delta) / divisor;
        entry.fileCountDelta = saturatingDifference(currentFiles, previousFiles);
        if (delta < 0) {
            shrunk.push_back(std::move(entry));
        } else if (isDir) {
            growingDirs.push_back(std::move(entry));
        } else {
            growingFiles.push_back(std::move(entry));
        }
    };
    const bool rawNames = baseline.rawNames;
    // Against a baseline whose folders held no blocks of their own, the live
    // folders are measured without theirs too: a change of accounting is no growth.
    const bool leaveOutFolderBlocks = metric == SizeMetric::physical && !baseline.folderBlocks;

    bool stopped = false;
    currentArena.withReadLock([&] {
        rootPath = currentArena.rootPath();
        const double elapsed = secondsBetween(against.createdAt, currentArena.scannedAt());
        report.elapsedSeconds = std::max(elapsed, 60.0);
        divisor = std::max(report.elapsedSeconds / 86400.0, 1.0 / 24.0);

        const auto& nodes = currentArena.nodes();
        if (nodes.size() == 0) return;
        // The own blocks of each folder and of every folder below it, summed
        // upwards (a parent's id is below its children's).
        std::vector<std::int64_t> folderBlockBytes;
        if (leaveOutFolderBlocks) {
            folderBlockBytes.assign(nodes.size(), 0);
            for (std::size_t id = nodes.size(); id-- > 0;) {
                const FileNode& n = nodes[id];
                if (n.isRemoved) continue;
                folderBlockBytes[id] += static_cast<std::int64_t>(n.ownBlocks) * 512;
                if (id != FileTreeArena::rootID && n.parentID < id) folderBlockBytes[n.parentID] += folderBlockBytes[id];
            }
        }
        const auto sizeOf = [&](NodeID id) {
            const std::int64_t size = nodes[id].size(metric);
            return leaveOutFolderBlocks ? std::max<std::int64_t>(0, size - folderBlockBytes[id]) : size;
        };
        rootSize = sizeOf(FileTreeArena::rootID);
        own = findOwnFolders(currentArena, ownFolderPaths, rawNames, baseline.rows, sizeOf);

        // Depth-first with one path buffer: a popped node's parent path is
        // always the buffer's prefix at the parent's depth, so no node needs
        // a string of its own. A node's subtree is popped right after it, so
        // the walk is inside one of the program's folders from the depth it
        // entered one until it pops a node at that depth or above.
        struct Pending {
            NodeID id;
            std::size_t depth;
        };
        constexpr std::size_t outsideOwnFolder = std::numeric_limits<std::size_t>::max();
        std::size_t ownFolderDepth = outsideOwnFolder;
        std::vector<Pending> stack{{FileTreeArena::rootID, 0}};
        std::string relPath;
        std::vector<std::size_t> lengthAtDepth;
        std::size_t visited = 0;
        while (!stack.empty()) {
            if (visited++ % stopPollInterval == 0 && stop.stop_requested()) {
                stopped = true;
                return;
            }
            const auto [id, depth] = stack.back();
            stack.pop_back();
            const FileNode& n = nodes[id];
            if (n.isRemoved) continue;
            if (depth > 0) {
                relPath.resize(depth > 1 ? lengthAtDepth[depth - 1] : 0);
                if (depth > 1) relPath += '/';
                if (rawNames) {
                    relPath.append(currentArena.rawName(id));
                } else {
                    appendRepairedName(relPath, currentArena.rawName(id));
                }
            }
            lengthAtDepth.resize(depth + 1);
            lengthAtDepth[depth] = relPath.size();
            const bool isDir = n.isDirectory();
            const std::int64_t current = sizeOf(id);
            if (depth <= ownFolderDepth) {
                ownFolderDepth = isDir && depth > 0 && !own.keys.empty() && own.contains(relPath) ? depth : outsideOwnFolder;
            }

            std::int64_t previous = 0, previousFiles = 0;
            bool compare = true;
            if (const auto found = baseline.rows.find(relPath); found != baseline.rows.end()) {
                found->second.seen = true;
                previous = found->second.size;
                previousFiles = found->second.fileCount;
            } else if (!isDir && n.physicalSize < against.minFileSizeBytes) {
                // Below the floor when the baseline was saved: its absence there says nothing.
                compare = false;
            }

            const std::int64_t delta = saturatingDifference(current, previous);
            if (compare && delta != 0) {
                deltas[id] = delta;
                if (id != FileTreeArena::rootID) {
                    report.maxDeltaMagnitude = std::max(report.maxDeltaMagnitude, saturatingMagnitude(delta));
                }
            }
            // A folder above one of the program's folders may have changed
            // only without it, so it is looked at even when its delta is 0.
            if (compare && id != FileTreeArena::rootID && ownFolderDepth == outsideOwnFolder &&
                (delta != 0 || (isDir && own.shareIn(relPath)))) {
                addEntry(id, relPath, isDir, previous, current, previousFiles,
                         isDir ? static_cast<std::int64_t>(n.descendantFileCount) : 1);
            }

            if (!isDir) continue;
            for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
                if (!nodes[c].isRemoved) stack.push_back({c, depth + 1});
            }
        }
    });
    if (stopped) {
        deltas.clear();
        return {};
    }

    for (const auto* row : baseline.order) {
        const std::string& relPath = row->first;
        const Baseline::Row& r = row->second;
        if (relPath.empty() || r.seen || r.size <= 0 || own.contains(relPath)) continue;
        addEntry(std::nullopt, relPath, r.isDir, r.size, 0, r.fileCount, 0);
    }

    growingDirs = collapseFolderChains(std::move(growingDirs));
    shrunk = collapseFolderChains(std::move(shrunk));
    sortAndCut(growingDirs, true, topLimit);
    sortAndCut(growingFiles, true, topLimit);
    sortAndCut(shrunk, false, topLimit);
    report.topGrowingDirs = std::move(growingDirs);
    report.topGrowingFiles = std::move(growingFiles);
    report.topShrunkPaths = std::move(shrunk);
    report.netDeltaBytes = saturatingDifference(rootSize, baselineTotal(against, metric));
    report.velocityBytesPerDay = static_cast<double>(report.netDeltaBytes) / divisor;
    return report;
}

} // namespace duvi
