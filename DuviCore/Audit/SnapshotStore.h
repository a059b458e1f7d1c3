#pragma once
// Condensed copies of finished scans in one SQLite database, shared by the
// command-line tool and the desktop application, and the growth diff of a
// fresh tree against one of them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Audit/SnapshotDiffReport.h"
#include "Audit/SnapshotMetadata.h"
#include "ScanEngine/FileNode.h"
#include "ScanEngine/SizeMetric.h"

struct sqlite3;

namespace duvi {

class FileTreeArena;

/// Each changed node's growth against a baseline; nodes not named have none.
using SnapshotDeltas = std::unordered_map<NodeID, std::int64_t>;

class SnapshotStoreError : public std::runtime_error {
public:
    enum class Kind { openFailed, sqlFailed };

    /// "Failed to open SQLite snapshot database: " + message. The message is
    /// made one line: runs of white space and line breaks become one space.
    static SnapshotStoreError openFailed(std::string message);
    /// "SQLite snapshot query failed: " + message, made one line the same way.
    static SnapshotStoreError sqlFailed(std::string message);

    Kind kind() const { return kind_; }
    /// SQLite's own text for the failure.
    const std::string& message() const { return message_; }

private:
    SnapshotStoreError(Kind kind, std::string message, const std::string& description);

    Kind kind_;
    std::string message_;
};

class SnapshotStore {
public:
    /// $XDG_DATA_HOME/Orvanta/snapshots.sqlite, read from the environment on every call.
    static std::string defaultDatabaseURL();

    /// Opens or creates the database and brings its schema up to date. A new
    /// file is created 0600 before SQLite opens it. Only an empty database or
    /// one whose tables are this program's is migrated; any other schema
    /// fails (openFailed) with the file left as it was. Throws
    /// std::system_error when the folder cannot be created, else
    /// SnapshotStoreError.
    explicit SnapshotStore(std::string databaseURL);
    ~SnapshotStore();
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    const std::string& databaseURL() const { return databaseURL_; }

    /// Stores the tree's totals and every live folder and every file of at
    /// least `minFileSizeBytes` physical bytes in one transaction. The tree's
    /// lock is held only while the rows are copied out, and released before
    /// the store's lock is taken. Each row is keyed by its relative path of
    /// raw name bytes; two rows with one path fail the save (sqlFailed) and
    /// nothing is stored.
    SnapshotMetadata saveSnapshot(const FileTreeArena& arena, const std::string& note, std::int64_t minFileSizeBytes);

    /// All snapshots, or those whose root path equals `rootPath` exactly;
    /// newest first. A failure part-way throws instead of giving a short list.
    /// The first listing or diff of a store checks the file's integrity; a
    /// damaged file, or a row whose numbers are out of range, throws sqlFailed.
    std::vector<SnapshotMetadata> listSnapshots(const std::optional<std::string>& rootPath = std::nullopt);

    /// Deletes the snapshot and its entries; an unknown id is no error.
    void deleteSnapshot(std::int64_t id);

    /// Compares the tree with the baseline's rows and writes each changed
    /// node's delta into the tree (every other node's delta becomes 0). Paths
    /// are matched by their bytes (by repaired names against snapshots of
    /// older builds) and reported with invalid UTF-8 repaired. When
    /// the baseline cannot be read completely or holds a number out of range,
    /// throws sqlFailed and leaves the tree untouched. Sums and differences
    /// saturate at the 64-bit limits.
    ///
    /// In the growing-folder and the shrunk lists, a folder whose change is at
    /// least 85% one subfolder's change in the same direction gives way to
    /// that subfolder. The program's own folders
    /// (`PlatformPaths::applicationDataDirectories`) inside the root are left
    /// out of the lists, and the folders above them are listed as if they
    /// were absent; the tree's deltas and the totals still count them.
    SnapshotDiffReport computeDiff(FileTreeArena& currentArena, const SnapshotMetadata& against, SizeMetric metric,
                                   std::int64_t topLimit);
    /// The same comparison, reading the tree only: the changed nodes' deltas
    /// go to `deltas` (replacing its content) for the caller to write with
    /// `FileTreeArena::applySnapshotDeltas` when it may edit the tree. A stop
    /// asked through `stop` ends the reading of the baseline and the walk of
    /// the tree early: the report is then empty and `deltas` too.
    SnapshotDiffReport computeDiff(const FileTreeArena& currentArena, const SnapshotMetadata& against, SizeMetric metric,
                                   std::int64_t topLimit, SnapshotDeltas& deltas, std::stop_token stop = {});

private:
    struct Baseline;

    /// Reads every row of the snapshot under the store's lock; returns false
    /// when it stopped early on `stop`.
    bool loadBaseline(std::int64_t snapshotID, SizeMetric metric, Baseline& out, const std::stop_token& stop);
    /// Throws openFailed unless the file is empty or holds this program's tables.
    void requireKnownSchema();
    void migrate();
    /// Runs SQLite's quick integrity check once per store (until it passes);
    /// a failure throws sqlFailed. Called with the store's lock held.
    void verifyIntegrity();
    void exec(const char* sql);
    [[noreturn]] void throwSQL() const;

    std::string databaseURL_;
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    bool integrityVerified_ = false;
};

} // namespace duvi
