// The growth diff: a fresh tree against the rows of a saved snapshot, matched
// by path relative to the scanned root.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "Audit/SQLiteStatement.h"
#include "Audit/SnapshotStore.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

constexpr const char* baselineSQL =
    "SELECT rel_path, is_dir, logical_size, physical_size, reclaimable_size, file_count FROM snapshot_entries "
    "WHERE snapshot_id = ?;";
constexpr const char* accountingSQL = "SELECT raw_names, folder_blocks FROM snapshots WHERE id = ?;";

/// Folders whose growth is at least this share of one growing subfolder's
/// give way to that subfolder.
constexpr double chainCollapseRatio = 0.85;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

/// a - b, held at the 64-bit limits instead of overflowing.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? int64Max : int64Min;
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

/// A growing or shrunk entry with the path it was matched by (the raw
/// bytes), so that folders whose shown paths are equal stay apart.
struct KeyedEntry {
    std::string key;
    GrowthDeltaEntry entry;
};

/// Drops each folder whose change is almost entirely that of one subfolder
/// changing the same way, so a chain a -> a/b -> a/b/c shows only its deepest
/// link. Only folders give way, and only to folders; files are kept.
std::vector<GrowthDeltaEntry> collapseChains(std::vector<KeyedEntry> entries) {
    std::unordered_map<std::string_view, std::int64_t> largestChild;
    for (const KeyedEntry& e : entries) {
        if (!e.entry.isDirectory) continue;
        const std::string_view parent = parentRelativePath(e.key);
        if (parent.empty() || parent == ".") continue;
        const std::int64_t change = saturatingMagnitude(e.entry.deltaBytes);
        auto [it, inserted] = largestChild.try_emplace(parent, change);
        if (!inserted) it->second = std::max(it->second, change);
    }
    std::vector<GrowthDeltaEntry> kept;
    kept.reserve(entries.size());
    for (KeyedEntry& e : entries) {
        const auto it = e.entry.isDirectory ? largestChild.find(e.key) : largestChild.end();
        const std::int64_t change = saturatingMagnitude(e.entry.deltaBytes);
        const bool dominated = it != largestChild.end() && change > 0 &&
                               static_cast<double>(it->second) / static_cast<double>(change) >= chainCollapseRatio;
        if (!dominated) kept.push_back(std::move(e.entry));
    }
    return kept;
}

/// Appends a node name as snapshots of older builds stored it: UTF-8, with
/// invalid sequences replaced.
void appendRepairedName(std::string& path, std::string_view raw) {
    if (UnicodeText::isValidUTF8(raw)) {
        path.append(raw);
    } else {
        path += UnicodeText::repairUTF8(raw);
    }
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

void SnapshotStore::loadBaseline(std::int64_t snapshotID, SizeMetric metric, Baseline& out) {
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
    while ((rc = select.step()) == SQLITE_ROW) {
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
}

SnapshotDiffReport SnapshotStore::computeDiff(FileTreeArena& currentArena, const SnapshotMetadata& against,
                                              SizeMetric metric, std::int64_t topLimit) {
    SnapshotDeltas deltas;
    SnapshotDiffReport report = computeDiff(std::as_const(currentArena), against, metric, topLimit, deltas);
    currentArena.applySnapshotDeltas(deltas);
    return report;
}

SnapshotDiffReport SnapshotStore::computeDiff(const FileTreeArena& currentArena, const SnapshotMetadata& against,
                                              SizeMetric metric, std::int64_t topLimit, SnapshotDeltas& deltas) {
    deltas.clear();
    Baseline baseline;
    loadBaseline(against.id, metric, baseline);

    SnapshotDiffReport report;
    report.baseline = against;
    std::vector<KeyedEntry> growingDirs, shrunk;
    std::vector<GrowthDeltaEntry> growingFiles;
    std::string rootPath;
    std::int64_t rootSize = 0;
    double divisor = 1;

    const auto fullPathOf = [&rootPath](const std::string& relPath) {
        return rootPath == "/" ? "/" + relPath : rootPath + "/" + relPath;
    };
    const bool rawNames = baseline.rawNames;
    // Against a baseline whose folders held no blocks of their own, the live
    // folders are measured without theirs too: a change of accounting is no growth.
    const bool leaveOutFolderBlocks = metric == SizeMetric::physical && !baseline.folderBlocks;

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
        // The store's own database grows with every snapshot saved: when the
        // tree holds it, it is left out, and so is its change from the size
        // of every folder above it, so it never shows as growth.
        std::unordered_map<NodeID, std::int64_t> ownChange;
        std::unordered_set<NodeID> ownFiles;
        const std::string database = StandardPath::standardize(databaseURL_);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const std::string path = database + suffix;
            if (!StandardPath::isSameOrDescendant(path, rootPath) || path == rootPath) continue;
            const std::optional<NodeID> id = currentArena.nodeIDForPathWithoutLock(path);
            if (!id || *id >= nodes.size() || nodes[*id].isRemoved || nodes[*id].isDirectory()) continue;
            ownFiles.insert(*id);
            std::int64_t previous = 0;
            const std::string rel = path.substr(rootPath == "/" ? 1 : rootPath.size() + 1);
            if (const auto found = baseline.rows.find(rel); found != baseline.rows.end()) {
                found->second.seen = true;
                previous = found->second.size;
            }
            const std::int64_t change = saturatingDifference(sizeOf(*id), previous);
            for (NodeID above = nodes[*id].parentID;; above = nodes[above].parentID) {
                ownChange[above] = saturatingDifference(ownChange[above], -change);
                if (above == FileTreeArena::rootID || above >= nodes.size()) break;
            }
        }
        const auto sizeWithoutOwnChange = [&](NodeID id) {
            const auto found = ownChange.find(id);
            return found == ownChange.end() ? sizeOf(id) : saturatingDifference(sizeOf(id), found->second);
        };
        rootSize = sizeWithoutOwnChange(FileTreeArena::rootID);

        // Depth-first with one path buffer: a popped node's parent path is
        // always the buffer's prefix at the parent's depth, so no node needs
        // a string of its own.
        struct Pending {
            NodeID id;
            std::size_t depth;
        };
        std::vector<Pending> stack{{FileTreeArena::rootID, 0}};
        std::string relPath;
        std::vector<std::size_t> lengthAtDepth;
        while (!stack.empty()) {
            const auto [id, depth] = stack.back();
            stack.pop_back();
            const FileNode& n = nodes[id];
            if (n.isRemoved || ownFiles.contains(id)) continue;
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
            const std::int64_t current = sizeWithoutOwnChange(id);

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
                    GrowthDeltaEntry entry;
                    entry.nodeID = id;
                    // Paths keep their bytes: each report shows them its own way.
                    entry.relPath = relPath;
                    entry.fullPath = fullPathOf(entry.relPath);
                    entry.isDirectory = isDir;
                    entry.previousBytes = previous;
                    entry.currentBytes = current;
                    entry.deltaBytes = delta;
                    entry.deltaPercent = previous < 1 ? 100.0 : static_cast<double>(delta) / static_cast<double>(previous) * 100.0;
                    entry.velocityBytesPerDay = static_cast<double>(delta) / divisor;
                    entry.fileCountDelta =
                        saturatingDifference(isDir ? static_cast<std::int64_t>(n.descendantFileCount) : 1, previousFiles);
                    if (delta < 0) {
                        shrunk.push_back(KeyedEntry{relPath, std::move(entry)});
                    } else if (isDir) {
                        growingDirs.push_back(KeyedEntry{relPath, std::move(entry)});
                    } else {
                        growingFiles.push_back(std::move(entry));
                    }
                }
            }

            if (!isDir) continue;
            for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
                if (!nodes[c].isRemoved) stack.push_back({c, depth + 1});
            }
        }
    });

    for (const auto* row : baseline.order) {
        const std::string& relPath = row->first;
        const Baseline::Row& r = row->second;
        if (relPath.empty() || r.seen || r.size <= 0) continue;
        GrowthDeltaEntry entry;
        entry.relPath = relPath;
        entry.fullPath = fullPathOf(entry.relPath);
        entry.isDirectory = r.isDir;
        entry.previousBytes = r.size;
        entry.currentBytes = 0;
        entry.deltaBytes = -r.size;
        entry.deltaPercent = -100.0;
        entry.velocityBytesPerDay = static_cast<double>(-r.size) / divisor;
        entry.fileCountDelta = -r.fileCount;
        shrunk.push_back(KeyedEntry{relPath, std::move(entry)});
    }

    std::vector<GrowthDeltaEntry> keptDirs = collapseChains(std::move(growingDirs));
    std::vector<GrowthDeltaEntry> keptShrunk = collapseChains(std::move(shrunk));
    sortAndCut(keptDirs, true, topLimit);
    sortAndCut(growingFiles, true, topLimit);
    sortAndCut(keptShrunk, false, topLimit);
    report.topGrowingDirs = std::move(keptDirs);
    report.topGrowingFiles = std::move(growingFiles);
    report.topShrunkPaths = std::move(keptShrunk);
    report.netDeltaBytes = saturatingDifference(rootSize, baselineTotal(against, metric));
    report.velocityBytesPerDay = static_cast<double>(report.netDeltaBytes) / divisor;
    return report;
}

} // namespace duvi
