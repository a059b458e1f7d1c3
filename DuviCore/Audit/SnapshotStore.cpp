#include "Audit/SnapshotStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "Audit/SQLiteStatement.h"
#include "Platform/AtomicFile.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/FileTreeArena.h"

namespace duvi {

namespace {

constexpr const char* schemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    root_path TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    total_logical INTEGER NOT NULL,
    total_physical INTEGER NOT NULL,
    total_reclaimable INTEGER NOT NULL,
    file_count INTEGER NOT NULL,
    dir_count INTEGER NOT NULL,
    min_file_size INTEGER NOT NULL DEFAULT 1048576,
    note TEXT NOT NULL DEFAULT '',
    raw_names INTEGER NOT NULL DEFAULT 0,
    folder_blocks INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_snapshots_root ON snapshots(root_path, created_at DESC);
CREATE TABLE IF NOT EXISTS snapshot_entries (
    snapshot_id INTEGER NOT NULL,
    rel_path TEXT NOT NULL,
    is_dir INTEGER NOT NULL,
    logical_size INTEGER NOT NULL,
    physical_size INTEGER NOT NULL,
    reclaimable_size INTEGER NOT NULL,
    file_count INTEGER NOT NULL,
    PRIMARY KEY (snapshot_id, rel_path),
    FOREIGN KEY (snapshot_id) REFERENCES snapshots(id) ON DELETE CASCADE
);
)SQL";

// raw_names = 1: the entries' relative paths hold the names' bytes exactly as
// the file system gave them. Rows of older builds (which leave the default 0)
// hold the names with invalid UTF-8 replaced by U+FFFD, and the diff matches
// them that way.
// folder_blocks = 1: the physical sizes count every folder's own blocks. Those
// of older builds (0) count files only, and the diff compares them so.
constexpr const char* insertSnapshotSQL =
    "INSERT INTO snapshots\n"
    "(root_path, created_at, total_logical, total_physical, total_reclaimable, file_count, dir_count, min_file_size, note, "
    "raw_names, folder_blocks)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1);";
// A plain insert: two rows with one relative path would lose one of them, so
// the primary key refuses the second and the save fails.
constexpr const char* insertEntrySQL =
    "INSERT INTO snapshot_entries\n"
    "(snapshot_id, rel_path, is_dir, logical_size, physical_size, reclaimable_size, file_count)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?);";
constexpr const char* listAllSQL =
    "SELECT id, root_path, created_at, total_logical, total_physical, total_reclaimable, file_count, dir_count, "
    "min_file_size, note FROM snapshots ORDER BY created_at DESC, id DESC;";
constexpr const char* listOneRootSQL =
    "SELECT id, root_path, created_at, total_logical, total_physical, total_reclaimable, file_count, dir_count, "
    "min_file_size, note FROM snapshots WHERE root_path = ? ORDER BY created_at DESC, id DESC;";
constexpr const char* deleteSQL = "DELETE FROM snapshots WHERE id = ?;";

/// Lets a scheduled command-line run and the application share the file:
/// a statement that meets the other's lock waits this long before failing.
constexpr int busyTimeoutMilliseconds = 5000;

/// One stored row, copied out of the tree so that the tree's lock is not held
/// while SQLite writes.
struct EntryRow {
    std::string relPath;
    bool isDir = false;
    std::int64_t logical = 0;
    std::int64_t physical = 0;
    std::int64_t reclaimable = 0;
    std::int64_t fileCount = 0;
};

std::string childRelativePath(const std::string& parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out += parent;
    out += '/';
    out += name;
    return out;
}

/// Every live folder and every file of at least `floor` physical bytes,
/// depth-first with the last child of a folder first. Paths are joined from
/// the raw name bytes, so names that differ only in bytes that are not UTF-8
/// stay apart.
std::vector<EntryRow> copyEntryRows(const FileTreeArena& arena, std::int64_t floor) {
    std::vector<EntryRow> rows;
    const auto& nodes = arena.nodes();
    std::vector<std::pair<NodeID, std::string>> stack;
    stack.emplace_back(FileTreeArena::rootID, std::string());
    while (!stack.empty()) {
        auto [id, relPath] = std::move(stack.back());
        stack.pop_back();
        if (id >= nodes.size()) continue;
        const FileNode& n = nodes[id];
        if (n.isRemoved) continue;
        const bool isDir = n.isDirectory();
        if (!isDir && n.physicalSize < floor) continue;
        if (isDir) {
            for (NodeID c = n.firstChildID; c != noNode && c < nodes.size(); c = nodes[c].nextSiblingID) {
                if (!nodes[c].isRemoved) stack.emplace_back(c, childRelativePath(relPath, arena.rawName(c)));
            }
        }
        rows.push_back(EntryRow{std::move(relPath), isDir, n.logicalSize, n.physicalSize, n.reclaimableSize,
                                isDir ? static_cast<std::int64_t>(n.descendantFileCount) : 1});
    }
    return rows;
}

bool hasColumn(sqlite3* db, const char* table, std::string_view column) {
    SQLiteStatement info(db, (std::string("PRAGMA table_info(") + table + ");").c_str());
    if (!info) return false;
    while (info.step() == SQLITE_ROW) {
        if (info.columnText(1) == column) return true;
    }
    return false;
}

// The columns every build has written; later columns are added by migration.
constexpr std::array<const char*, 9> snapshotsColumns{"id",         "root_path",      "created_at",
                                                      "total_logical", "total_physical", "total_reclaimable",
                                                      "file_count", "dir_count",      "note"};
constexpr std::array<const char*, 7> entriesColumns{"snapshot_id",   "rel_path",         "is_dir",    "logical_size",
                                                    "physical_size", "reclaimable_size", "file_count"};

/// The first of `columns` that `table` lacks, or null when it has them all.
template <std::size_t N>
const char* missingColumn(sqlite3* db, const char* table, const std::array<const char*, N>& columns) {
    for (const char* column : columns) {
        if (!hasColumn(db, table, column)) return column;
    }
    return nullptr;
}

/// Seconds since 1970 that the system clock's time points can hold (about
/// the years 1678 to 2262).
constexpr std::int64_t createdAtLimit =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();

/// The text on one line: each run of blanks and line breaks becomes one space
/// (SQLite's messages can quote a schema over several lines).
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

} // namespace

// MARK: Errors

SnapshotStoreError::SnapshotStoreError(Kind kind, std::string message, const std::string& description)
    : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

SnapshotStoreError SnapshotStoreError::openFailed(std::string message) {
    message = oneLine(message);
    const std::string description = "Failed to open SQLite snapshot database: " + message;
    return SnapshotStoreError(Kind::openFailed, std::move(message), description);
}

SnapshotStoreError SnapshotStoreError::sqlFailed(std::string message) {
    message = oneLine(message);
    const std::string description = "SQLite snapshot query failed: " + message;
    return SnapshotStoreError(Kind::sqlFailed, std::move(message), description);
}

// MARK: Opening

std::string SnapshotStore::defaultDatabaseURL() { return PlatformPaths::snapshotDatabasePath(); }

SnapshotStore::SnapshotStore(std::string databaseURL) : databaseURL_(std::move(databaseURL)) {
    AtomicFile::createDirectories(StandardPath::parentPath(StandardPath::standardize(databaseURL_)));

    // The snapshots describe the user's files, so the database is private from
    // its first byte; SQLite gives its -wal and -shm companions the same mode.
    const int fd = ::open(databaseURL_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);

    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(databaseURL_.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : "unknown error";
        sqlite3_close(handle);
        throw SnapshotStoreError::openFailed(std::move(message));
    }
    db_ = handle;
    sqlite3_busy_timeout(db_, busyTimeoutMilliseconds);
    try {
        requireKnownSchema();
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

SnapshotStore::~SnapshotStore() {
    if (db_) sqlite3_close(db_);
}

void SnapshotStore::requireKnownSchema() {
    // Reading the schema writes nothing, so a file that is refused here keeps
    // every byte. A schema that SQLite cannot parse fails the prepare.
    SQLiteStatement objects(db_, "SELECT type, name FROM sqlite_master;");
    if (!objects) throw SnapshotStoreError::openFailed(sqlite3_errmsg(db_));
    bool empty = true, snapshotsTable = false, entriesTable = false;
    int rc = SQLITE_ROW;
    while ((rc = objects.step()) == SQLITE_ROW) {
        empty = false;
        if (objects.columnText(0) != "table") continue;
        // SQLite matches table names without regard to ASCII case.
        const std::string name = objects.columnText(1);
        snapshotsTable = snapshotsTable || ::strcasecmp(name.c_str(), "snapshots") == 0;
        entriesTable = entriesTable || ::strcasecmp(name.c_str(), "snapshot_entries") == 0;
    }
    if (rc != SQLITE_DONE) throw SnapshotStoreError::openFailed(sqlite3_errmsg(db_));
    // A new database gets the whole schema.
    if (empty) return;
    // Anything else must hold our snapshot table (the entry table is created
    // when missing); a renamed or foreign table is never replaced by an empty one.
    const auto refuse = [](const std::string& why) {
        throw SnapshotStoreError::openFailed("unrecognised database schema (" + why + "); the file was left unchanged");
    };
    if (!snapshotsTable) refuse("no table 'snapshots'");
    if (const char* column = missingColumn(db_, "snapshots", snapshotsColumns)) {
        refuse(std::string("table 'snapshots' has no column '") + column + "'");
    }
    if (entriesTable) {
        if (const char* column = missingColumn(db_, "snapshot_entries", entriesColumns)) {
            refuse(std::string("table 'snapshot_entries' has no column '") + column + "'");
        }
    }
}

void SnapshotStore::migrate() {
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA synchronous=NORMAL;");
    exec("PRAGMA foreign_keys=ON;");
    exec(schemaScript);
    // Databases written before the size floor was recorded lack the column.
    if (!hasColumn(db_, "snapshots", "min_file_size")) {
        exec("ALTER TABLE snapshots ADD COLUMN min_file_size INTEGER NOT NULL DEFAULT 1048576;");
    }
    // Databases written before entry paths kept the raw name bytes: their
    // snapshots read 0 and are matched by repaired names.
    if (!hasColumn(db_, "snapshots", "raw_names")) exec("ALTER TABLE snapshots ADD COLUMN raw_names INTEGER NOT NULL DEFAULT 0;");
    // Databases written before folders' own blocks were counted: their
    // snapshots read 0 and are compared without them.
    if (!hasColumn(db_, "snapshots", "folder_blocks")) {
        exec("ALTER TABLE snapshots ADD COLUMN folder_blocks INTEGER NOT NULL DEFAULT 0;");
    }
}

void SnapshotStore::verifyIntegrity() {
    if (integrityVerified_) return;
    // Damaged pages can read as plausible rows (dates of 1970, paths of
    // U+FFFD, another table's rows), so the file's structure is checked before
    // anything is listed or compared.
    SQLiteStatement check(db_, "PRAGMA quick_check;");
    if (!check) throw SnapshotStoreError::sqlFailed(std::string("integrity check failed: ") + sqlite3_errmsg(db_));
    std::string problem;
    bool ok = false;
    int rc = SQLITE_ROW;
    while ((rc = check.step()) == SQLITE_ROW) {
        const std::string line = check.columnText(0);
        if (line == "ok") {
            ok = true;
        } else if (problem.empty()) {
            problem = line;
        }
    }
    if (rc != SQLITE_DONE) throw SnapshotStoreError::sqlFailed(std::string("integrity check failed: ") + sqlite3_errmsg(db_));
    if (!ok || !problem.empty()) {
        throw SnapshotStoreError::sqlFailed("integrity check failed: " + (problem.empty() ? std::string("no result") : problem));
    }
    integrityVerified_ = true;
}

void SnapshotStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "SQL error";
        sqlite3_free(error);
        throw SnapshotStoreError::sqlFailed(std::move(message));
    }
}

void SnapshotStore::throwSQL() const {
    const char* message = sqlite3_errmsg(db_);
    throw SnapshotStoreError::sqlFailed(message && *message ? message : "SQL error");
}

// MARK: Saving

SnapshotMetadata SnapshotStore::saveSnapshot(const FileTreeArena& arena, const std::string& note,
                                             std::int64_t minFileSizeBytes) {
    std::string rootPath;
    ScanSummary summary;
    std::vector<EntryRow> rows;
    arena.withReadLock([&] {
        rootPath = arena.rootPath();
        summary = arena.summary();
        rows = copyEntryRows(arena, minFileSizeBytes);
    });

    std::lock_guard<std::mutex> guard(lock_);
    const auto now = std::chrono::system_clock::now();
    const std::int64_t createdAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

    exec("BEGIN IMMEDIATE;");
    std::int64_t snapshotID = 0;
    try {
        SQLiteStatement insertSnapshot(db_, insertSnapshotSQL);
        if (!insertSnapshot) throwSQL();
        insertSnapshot.bindText(1, rootPath);
        insertSnapshot.bindInt64(2, createdAt);
        insertSnapshot.bindInt64(3, summary.totalLogicalBytes);
        insertSnapshot.bindInt64(4, summary.totalPhysicalBytes);
        insertSnapshot.bindInt64(5, summary.totalReclaimableBytes);
        insertSnapshot.bindInt64(6, summary.totalFiles);
        insertSnapshot.bindInt64(7, summary.totalDirectories);
        insertSnapshot.bindInt64(8, minFileSizeBytes);
        insertSnapshot.bindText(9, note);
        if (insertSnapshot.step() != SQLITE_DONE) throwSQL();
        snapshotID = sqlite3_last_insert_rowid(db_);

        SQLiteStatement insertEntry(db_, insertEntrySQL);
        if (!insertEntry) throwSQL();
        for (const EntryRow& row : rows) {
            insertEntry.reset();
            insertEntry.bindInt64(1, snapshotID);
            insertEntry.bindText(2, row.relPath);
            insertEntry.bindInt(3, row.isDir ? 1 : 0);
            insertEntry.bindInt64(4, row.logical);
            insertEntry.bindInt64(5, row.physical);
            insertEntry.bindInt64(6, row.reclaimable);
            insertEntry.bindInt64(7, row.fileCount);
            if (insertEntry.step() != SQLITE_DONE) {
                if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY) {
                    throw SnapshotStoreError::sqlFailed("two entries share the relative path '" +
                                                        UnicodeText::repairUTF8(row.relPath) + "'");
                }
                throwSQL();
            }
        }
    } catch (const SnapshotStoreError&) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
    try {
        exec("COMMIT;");
    } catch (const SnapshotStoreError&) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }

    return SnapshotMetadata{snapshotID,
                            std::move(rootPath),
                            now,
                            summary.totalLogicalBytes,
                            summary.totalPhysicalBytes,
                            summary.totalReclaimableBytes,
                            summary.totalFiles,
                            summary.totalDirectories,
                            minFileSizeBytes,
                            note};
}

// MARK: Listing and deleting

std::vector<SnapshotMetadata> SnapshotStore::listSnapshots(const std::optional<std::string>& rootPath) {
    std::lock_guard<std::mutex> guard(lock_);
    verifyIntegrity();
    SQLiteStatement select(db_, rootPath ? listOneRootSQL : listAllSQL);
    if (!select) throwSQL();
    if (rootPath) select.bindText(1, *rootPath);

    std::vector<SnapshotMetadata> out;
    int rc = SQLITE_ROW;
    while ((rc = select.step()) == SQLITE_ROW) {
        // Every number is range-checked: a value no save writes is damage,
        // and a creation time beyond the clock's range cannot be represented.
        const std::optional<std::int64_t> id = select.columnInteger(0);
        const std::string rowName = id ? "snapshot #" + std::to_string(*id) : std::string("a snapshot row");
        const auto number = [&](int column, const char* name, std::int64_t low, std::int64_t high) {
            const std::optional<std::int64_t> value = select.columnInteger(column);
            if (!value) throw SnapshotStoreError::sqlFailed("damaged database: " + rowName + " has " + name + " that is not an integer");
            if (*value < low || *value > high) {
                throw SnapshotStoreError::sqlFailed("damaged database: " + rowName + " has " + name + " " +
                                                    std::to_string(*value) + ", out of range");
            }
            return *value;
        };
        constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
        SnapshotMetadata row;
        row.id = number(0, "id", int64Min, int64Max);
        row.rootPath = select.columnText(1);
        row.createdAt = std::chrono::system_clock::time_point(
            std::chrono::seconds(number(2, "created_at", -createdAtLimit, createdAtLimit)));
        row.totalLogicalBytes = number(3, "total_logical", 0, int64Max);
        row.totalPhysicalBytes = number(4, "total_physical", 0, int64Max);
        row.totalReclaimableBytes = number(5, "total_reclaimable", 0, int64Max);
        row.fileCount = number(6, "file_count", 0, int64Max);
        row.dirCount = number(7, "dir_count", 0, int64Max);
        // A floor below 0 stores every file, as 0 does; it is not damage.
        row.minFileSizeBytes = number(8, "min_file_size", int64Min, int64Max);
        row.note = select.columnText(9);
        out.push_back(std::move(row));
    }
    // A list cut short by a failing step would hide snapshots from the caller
    // (and could make it pick an older baseline), so it is an error.
    if (rc != SQLITE_DONE) throwSQL();
    return out;
}

void SnapshotStore::deleteSnapshot(std::int64_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    SQLiteStatement remove(db_, deleteSQL);
    if (!remove) throwSQL();
    remove.bindInt64(1, id);
    if (remove.step() != SQLITE_DONE) throwSQL();
}

} // namespace duvi
