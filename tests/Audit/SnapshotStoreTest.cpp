/*
 * Exercises the snapshot database against real SQLite files in temporary folders. The usual path
 * is to build a small MemoryTree, finalise it, save it through a SnapshotStore, then compare what
 * the store lists with what a second, independent connection reads from the tables. Other tests
 * alter the file between two openings, through the sqlite3 command or raw page writes, and check
 * which error kind comes back and that a refused file keeps its bytes. Where the file's own bytes
 * matter, the store has to be closed and the journal mode set back first, because in WAL mode
 * recent pages may still sit outside the main file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "Audit/SnapshotStore.h"
#include "AuditTrees.h"
#include "SQLiteTestSupport.h"
#include "TestSupport.h"

using namespace duvi;
using namespace duvi::test;

namespace {

/// Rows of a query as "a|b|c" texts, read through a connection of its own.
std::vector<std::string> query(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    // EXPECT is used because gtest's fatal ASSERT macros only compile in functions that return
    // void. After a failed prepare the statement stays null, so the loop is skipped,
    // sqlite3_finalize accepts the null pointer and the caller gets no rows.
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i) row += '|';
            const unsigned char* t = sqlite3_column_text(s, i);
            // A null column comes back as a null pointer, which must not be appended to a
            // std::string. An empty text gives an empty field instead, so the root's row starts
            // directly with '|'.
            row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(handle);
    return rows;
}

// Reads the whole file in binary mode for a comparison before and after an opening. A file that
// cannot be opened gives an empty string. Only the main file is read, so changes still in a -wal
// file are not seen.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A database with one saved snapshot, closed again.
void saveOneSnapshot(const std::string& db) {
    // The floor of 1 byte lets the 10-byte file through, so the snapshot has three entry rows: the
    // root, 'd' and 'd/f'. The store is destroyed on return, which lets callers edit the file. A
    // second call on the same path adds another snapshot.
    SnapshotStore store(db);
    MemoryTree t;
    t.file(t.dir(0, "d"), "f", 10);
    store.saveSnapshot(t.finalize(), "n", 1);
}

// The mask removes the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be examined gives 0, which no expected mode here equals, so a missing file fails the
// comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The cast cuts the fraction off towards zero. Tests compare times this way because the database
// holds whole seconds while the clock is finer.
std::int64_t seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

TEST(SnapshotStore, CreatesAPrivateWALDatabaseWithTheSchema) {
    IsolatedHome home;
    // The isolated home has to exist before the default path is asked for, since the path is
    // expected below that home's data folder.
    const std::string db = SnapshotStore::defaultDatabaseURL();
    EXPECT_EQ(db, home.dataHome() + "/Orvanta/snapshots.sqlite");
    {
        // The checks stay inside this scope because the -wal file is there only while a connection
        // is open: SQLite normally checkpoints and removes it when the last one closes.
        SnapshotStore store(db);
        MemoryTree t;
        t.file(0, "f", 1);
        store.saveSnapshot(t.finalize(), "", 0);
        EXPECT_EQ(modeOf(db), 0600u);
        EXPECT_EQ(modeOf(db + "-wal"), 0600u);
        // WAL mode is recorded in the database file itself, so a separate sqlite3 process reports
        // it too.
        EXPECT_EQ(captureShell("sqlite3 '" + db + "' 'PRAGMA journal_mode;'"), "wal\n");
    }
    // Prints the CREATE statements as they are stored, so the parts below depend on the exact
    // spacing and case of the schema text. The sqlite_sequence table is made by SQLite itself for
    // the AUTOINCREMENT id.
    const std::string schema = captureShell("sqlite3 '" + db + "' .schema");
    for (const char* part : {"CREATE TABLE snapshots (", "id INTEGER PRIMARY KEY AUTOINCREMENT", "root_path TEXT NOT NULL",
                             "created_at INTEGER NOT NULL", "total_logical INTEGER NOT NULL",
                             "total_physical INTEGER NOT NULL", "total_reclaimable INTEGER NOT NULL",
                             "file_count INTEGER NOT NULL", "dir_count INTEGER NOT NULL",
                             "min_file_size INTEGER NOT NULL DEFAULT 1048576", "note TEXT NOT NULL DEFAULT ''",
                             "CREATE INDEX idx_snapshots_root ON snapshots(root_path, created_at DESC);",
                             "CREATE TABLE snapshot_entries (", "snapshot_id INTEGER NOT NULL", "rel_path TEXT NOT NULL",
                             "is_dir INTEGER NOT NULL", "logical_size INTEGER NOT NULL", "physical_size INTEGER NOT NULL",
                             "reclaimable_size INTEGER NOT NULL", "PRIMARY KEY (snapshot_id, rel_path)",
                             "FOREIGN KEY (snapshot_id) REFERENCES snapshots(id) ON DELETE CASCADE",
                             "CREATE TABLE sqlite_sequence(name,seq);"}) {
        EXPECT_NE(schema.find(part), std::string::npos) << part << "\n" << schema;
    }
    // Reopening an existing database runs the same migration without error.
    EXPECT_NO_THROW(SnapshotStore{db});
}

TEST(SnapshotStore, StoresFoldersAndFilesAtTheFloorByRelativePath) {
    IsolatedHome home;
    SnapshotStore store(home.root() / "nested/deeper/s.sqlite");
    // 'at-floor' occupies 1000 bytes but has a logical size of 900. With a floor of 1000 it is
    // stored and the 999-byte file is not, so the physical size decides and the floor is
    // inclusive.
    MemoryTree t("/data");
    const NodeID dir = t.dir(0, "dir");
    t.file(dir, "at-floor", 1000, 0, 900);
    t.file(dir, "below", 999);
    t.dir(dir, "empty");
    const NodeID gone = t.dir(0, "gone");
    t.file(gone, "huge", 50'000);
    t.file(0, "top", 2000);
    FileTreeArena& arena = t.finalize();
    // Removing the folder after finalising must also take its 50,000 bytes out of the ancestors'
    // totals, or the root's 3999 below would not hold.
    arena.removeNode(gone);

    const SnapshotMetadata saved = store.saveSnapshot(arena, "first", 1000);
    EXPECT_EQ(saved.rootPath, "/data");
    EXPECT_EQ(saved.note, "first");
    EXPECT_EQ(saved.minFileSizeBytes, 1000);
    EXPECT_EQ(saved.fileCount, 3);
    // 1000 + 999 + 2000: the file below the floor gets no row of its own but still counts in the
    // totals and in the file count of 3.
    EXPECT_EQ(saved.totalPhysicalBytes, 3999);

    const auto rows = query(store.databaseURL(),
                            "SELECT rel_path, is_dir, logical_size, physical_size, reclaimable_size, file_count "
                            "FROM snapshot_entries ORDER BY rel_path;");
    // The first row, with the empty relative path, is the root: logical 900 + 999 + 2000 = 3899.
    // 'dir' holds 900 + 999 = 1899 logical and 1999 physical bytes in 2 files, though only one of
    // them has a row. The empty folder is stored despite its size of 0, so the floor applies to
    // files only.
    EXPECT_EQ(rows, (std::vector<std::string>{"|1|3899|3999|3999|3", "dir|1|1899|1999|1999|2", "dir/at-floor|0|900|1000|1000|1",
                                              "dir/empty|1|0|0|0|0", "top|0|2000|2000|2000|1"}));
}

TEST(SnapshotStore, ListsNewestFirstByExactRootAndDeletesWithEntries) {
    IsolatedHome home;
    SnapshotStore store(SnapshotStore::defaultDatabaseURL());
    MemoryTree a("/data");
    a.file(0, "f", 5);
    a.finalize();
    MemoryTree b("/other");
    b.finalize();

    // Taken at the clock's full precision. The returned createdAt therefore has to keep its
    // fraction too: cut to whole seconds it could lie before this moment.
    const auto before = std::chrono::system_clock::now();
    const SnapshotMetadata first = store.saveSnapshot(a.arena, "", 1);
    const SnapshotMetadata second = store.saveSnapshot(a.arena, "again", 1);
    const SnapshotMetadata other = store.saveSnapshot(b.arena, "", 1);
    EXPECT_NE(first.id, second.id);
    EXPECT_GE(first.createdAt, before);

    const auto all = store.listSnapshots();
    ASSERT_EQ(all.size(), 3u);
    // Saved within the same second or not, the later snapshot comes first.
    const auto ofData = store.listSnapshots(std::string("/data"));
    ASSERT_EQ(ofData.size(), 2u);
    EXPECT_EQ(ofData[0].id, second.id);
    EXPECT_EQ(ofData[1].id, first.id);
    EXPECT_EQ(seconds(ofData[0].createdAt), seconds(second.createdAt));
    // Unlike the metadata returned by the save, a listed time has no fraction, as it comes from
    // the whole seconds in the table.
    EXPECT_EQ(ofData[0].createdAt.time_since_epoch() % std::chrono::seconds(1), std::chrono::seconds(0));
    SnapshotMetadata expected = second;
    // The time is the one field that may differ between the saved and the listed metadata, so it
    // is levelled before all the others are compared.
    expected.createdAt = ofData[0].createdAt;
    EXPECT_EQ(ofData[0], expected);
    // Roots are compared as exact text, without path normalisation, so a trailing slash selects
    // nothing.
    EXPECT_TRUE(store.listSnapshots(std::string("/data/")).empty());

    store.deleteSnapshot(first.id);
    // An id that does not exist is ignored without an error, and the count below shows that no
    // other snapshot went with it.
    store.deleteSnapshot(987654);
    EXPECT_EQ(store.listSnapshots().size(), 2u);
    // The entry rows must go together with their snapshot. The other snapshot of the same root
    // keeps its 2 rows, the root and 'f'.
    EXPECT_EQ(query(store.databaseURL(), "SELECT COUNT(*) FROM snapshot_entries WHERE snapshot_id = " + std::to_string(first.id)),
              std::vector<std::string>{"0"});
    EXPECT_EQ(query(store.databaseURL(), "SELECT COUNT(*) FROM snapshot_entries WHERE snapshot_id = " + std::to_string(second.id)),
              std::vector<std::string>{"2"});
    // Ids are never reused after a deletion.
    store.deleteSnapshot(other.id);
    // The deleted snapshot had the highest id, 3 in this fresh database. A plain integer key would
    // hand out 3 again; AUTOINCREMENT remembers it and gives 4. A reused id could make a kept
    // reference point at a different snapshot.
    EXPECT_GT(store.saveSnapshot(b.arena, "", 1).id, other.id);
}

TEST(SnapshotStore, AddsTheFloorColumnToAnOlderDatabase) {
    TempDir dir;
    const std::string db = dir / "old.sqlite";
    // This table lacks min_file_size and there is no entry table at all. Both have to be accepted
    // as an older layout, not refused as an unknown schema.
    ASSERT_EQ(runShell("sqlite3 '" + db + "' \"CREATE TABLE snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "root_path TEXT NOT NULL, created_at INTEGER NOT NULL, total_logical INTEGER NOT NULL, "
                       "total_physical INTEGER NOT NULL, total_reclaimable INTEGER NOT NULL, file_count INTEGER NOT NULL, "
                       "dir_count INTEGER NOT NULL, note TEXT NOT NULL DEFAULT ''); "
                       "INSERT INTO snapshots (root_path, created_at, total_logical, total_physical, total_reclaimable, "
                       "file_count, dir_count, note) VALUES ('/r', 1700000000, 1, 2, 3, 4, 5, 'old');\""),
              0);
    SnapshotStore store(db);
    const auto list = store.listSnapshots();
    ASSERT_EQ(list.size(), 1u);
    // The existing row gets the column's default of 1 MiB, while its other values stay as they
    // were inserted.
    EXPECT_EQ(list[0].minFileSizeBytes, 1'048'576);
    EXPECT_EQ(list[0].note, "old");
    EXPECT_EQ(seconds(list[0].createdAt), 1'700'000'000);
}

TEST(SnapshotStore, ReportsOpenAndWriteFailures) {
    TempDir dir;
    // A folder where the file should be cannot be opened as a database.
    dir.makeDir("db.sqlite");
    try {
        SnapshotStore store(dir / "db.sqlite");
        FAIL() << "opened a folder";
    } catch (const SnapshotStoreError& e) {
        EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::openFailed);
        // The text of what() is a fixed prefix for the kind followed by message(), so message()
        // alone carries the cause.
        EXPECT_EQ(std::string(e.what()), "Failed to open SQLite snapshot database: " + e.message());
        EXPECT_FALSE(e.message().empty());
    }
    // The folder cannot be created below a file.
    dir.writeFile("plain");
    // Here the folder creation fails before SQLite is involved, so the error is a
    // std::system_error and not a SnapshotStoreError. Callers have to handle both.
    EXPECT_THROW(SnapshotStore(dir / "plain/s.sqlite"), std::system_error);

    SnapshotStore store(dir / "s.sqlite");
    MemoryTree t;
    t.file(0, "refused", 10);
    t.file(0, "fine", 10);
    t.finalize();

    // A failing row rolls the whole snapshot back.
    ASSERT_EQ(runShell("sqlite3 '" + (dir / "s.sqlite") + "' \"CREATE TRIGGER refuse BEFORE INSERT ON snapshot_entries "
                       "WHEN NEW.rel_path = 'refused' BEGIN SELECT RAISE(ABORT, 'row refused'); END;\""),
              0);
    try {
        store.saveSnapshot(t.arena, "", 1);
        FAIL() << "the refused row was not reported";
    } catch (const SnapshotStoreError& e) {
        EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
        EXPECT_STREQ(e.what(), "SQLite snapshot query failed: row refused");
    }
    // Neither the snapshot's own row nor the entries inserted before the refused one may remain.
    EXPECT_TRUE(store.listSnapshots().empty());
    EXPECT_EQ(query(store.databaseURL(), "SELECT COUNT(*) FROM snapshot_entries;"), std::vector<std::string>{"0"});
    // With a floor of 20 both 10-byte files are left out, so the trigger never sees 'refused' and
    // the save succeeds. This also shows that the failed save left no transaction open on the
    // store's connection.
    EXPECT_EQ(store.saveSnapshot(t.arena, "", 20).note, "");
}

TEST(SnapshotStore, WaitsForAnotherProgramsWriteLock) {
    TempDir dir;
    SnapshotStore store(dir / "s.sqlite");
    MemoryTree t;
    t.finalize();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "s.sqlite").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. The save
    // below meets it while it is held for about 300 ms and has to wait, not fail with a busy
    // error.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    EXPECT_NO_THROW(store.saveSnapshot(t.arena, "scheduled", 1));
    // The thread still uses the connection for its COMMIT, so it must be joined before the handle
    // is closed.
    release.join();
    sqlite3_close(other);
    EXPECT_EQ(store.listSnapshots().size(), 1u);
}

TEST(SnapshotStore, KeepsNamesThatAreNotUTF8ApartAndRefusesARepeatedPath) {
    TempDir dir;
    SnapshotStore store(dir / "s.sqlite");
    MemoryTree t("/da\xFF" "ta");
    // The two folder names differ only in one byte that is invalid in UTF-8. If such bytes were
    // replaced by a common substitute character, both folders would get the same relative path.
    t.file(t.dir(0, "d\xFF"), "f", 5 * MiB);
    t.file(t.dir(0, "d\xFE"), "f", 7 * MiB);
    store.saveSnapshot(t.finalize(), "", MiB);
    // The root keeps its bytes too, and only its own bytes select it.
    ASSERT_EQ(store.listSnapshots("/da\xFF" "ta").size(), 1u);
    EXPECT_EQ(store.listSnapshots()[0].rootPath, "/da\xFF" "ta");
    EXPECT_TRUE(store.listSnapshots("/da\xFE" "ta").empty());
    // Both folders keep their own row, their names' bytes unchanged.
    EXPECT_EQ(query(store.databaseURL(), "SELECT hex(rel_path), typeof(rel_path), physical_size FROM snapshot_entries "
                                         "ORDER BY rel_path;"),
              (std::vector<std::string>{"|text|12582912", "64FE|text|7340032", "64FE2F66|text|7340032", "64FF|text|5242880",
                                        "64FF2F66|text|5242880"}));

    // Two rows with one path would lose a size: the save fails and stores nothing.
    MemoryTree twice("/data");
    twice.file(0, "same", 10);
    twice.file(0, "same", 20);
    try {
        store.saveSnapshot(twice.finalize(), "", 1);
        FAIL() << "a repeated path was stored";
    } catch (const SnapshotStoreError& e) {
        EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
        EXPECT_STREQ(e.what(), "SQLite snapshot query failed: two entries share the relative path 'same'");
    }
    EXPECT_EQ(store.listSnapshots().size(), 1u);
    // The 5 rows are those of the first save: the root, two folders and two files. The failed one
    // added none.
    EXPECT_EQ(query(store.databaseURL(), "SELECT COUNT(*) FROM snapshot_entries;"), std::vector<std::string>{"5"});
}

TEST(SnapshotStore, RefusesASchemaItDoesNotKnowAndLeavesTheFileUnchanged) {
    // Each case pairs a label for failure messages with SQL that turns a good database into one
    // the store must refuse. They cover a missing table, a wrong set of columns and a file that
    // belongs to another program.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"renamed snapshot table", "ALTER TABLE snapshots RENAME TO snapshots_old;"},
        {"renamed snapshot table, no entry table", "DROP TABLE snapshot_entries; ALTER TABLE snapshots RENAME TO kept;"},
        {"snapshot table of another shape", "CREATE TABLE other(x); DROP TABLE snapshot_entries; DROP TABLE snapshots; "
                                            "CREATE TABLE snapshots(id INTEGER PRIMARY KEY, root_path TEXT);"},
        {"entry table of another shape", "DROP TABLE snapshot_entries; CREATE TABLE snapshot_entries(snapshot_id, rel_path);"},
        {"another program's tables", "DROP TABLE snapshot_entries; DROP TABLE snapshots; CREATE TABLE notes(body TEXT);"},
    };
    for (const auto& [what, sql] : cases) {
        TempDir dir;
        const std::string db = dir / "s.sqlite";
        saveOneSnapshot(db);
        // Leaving WAL mode moves all pages into the main file and removes the -wal file. Only then
        // does the byte copy below hold the whole database, and a -wal file found later must come
        // from the refused opening.
        runSQL(db, "PRAGMA journal_mode=DELETE; " + sql);
        const std::string before = bytesOf(db);
        try {
            SnapshotStore store(db);
            ADD_FAILURE() << what << ": opened";
        } catch (const SnapshotStoreError& e) {
            EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::openFailed) << what;
            // rfind with position 0 can only match at the start, so this tests for a prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to open SQLite snapshot database: unrecognised database schema", 0), 0u)
                << what << ": " << e.what();
        }
        // Switching to WAL would already rewrite the file's header, so the schema has to be
        // checked before the journal mode is set. Comparing inside EXPECT_TRUE keeps the binary
        // contents out of the failure text.
        EXPECT_TRUE(bytesOf(db) == before) << what << ": the file changed";
        EXPECT_FALSE(std::ifstream(db + "-wal").good()) << what;
    }

    // A file that is no database at all keeps its bytes as well.
    TempDir dir;
    const std::string text = dir.writeFile("notes.sqlite", std::string(5000, 'x'));
    EXPECT_THROW(SnapshotStore{text}, SnapshotStoreError);
    EXPECT_TRUE(bytesOf(text) == std::string(5000, 'x')) << "the file changed";

    // An empty file is a new database and gets the schema.
    const std::string empty = dir.writeFile("empty.sqlite");
    // SQLite treats a file of length zero as an empty database, so here, unlike for the file of
    // 5000 letters, there is nothing to refuse.
    SnapshotStore fresh(empty);
    EXPECT_TRUE(fresh.listSnapshots().empty());
    EXPECT_EQ(query(empty, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('snapshots', 'snapshot_entries');"),
              std::vector<std::string>{"2"});
}

TEST(SnapshotStore, ErrorsAreOneLineEvenForADamagedSchemaText) {
    TempDir dir;
    const std::string db = dir / "s.sqlite";
    saveOneSnapshot(db);
    // With writable_schema on, the stored CREATE text can be overwritten directly. The unclosed
    // quote makes it unreadable, and the char() calls put line feeds and a carriage return into
    // it, which SQLite's error text can carry along when it quotes the bad token.
    runSQL(db, "PRAGMA journal_mode=DELETE; PRAGMA writable_schema=ON; "
               "UPDATE sqlite_master SET sql = 'CREATE TABLE snapshots (' || char(10) || '  id INTEGER,' || char(13, 10) || "
               "'  note TEXT DEFAULT ''unclosed' || char(10) || ')' || char(10) || ';' WHERE name = 'snapshots';");
    const std::string before = bytesOf(db);
    try {
        SnapshotStore store(db);
        FAIL() << "a damaged schema opened";
    } catch (const SnapshotStoreError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::openFailed);
        EXPECT_NE(text.find("malformed database schema"), std::string::npos) << text;
        // Both what() and message() must be free of line breaks, since either may be shown as a
        // single line.
        EXPECT_EQ(text.find_first_of("\n\r\v\f"), std::string::npos) << text;
        EXPECT_EQ(e.message().find_first_of("\n\r\v\f"), std::string::npos);
    }
    EXPECT_TRUE(bytesOf(db) == before) << "the file changed";
}

TEST(SnapshotStore, NumbersOutOfRangeInASnapshotRowAreDamage) {
    // The system clock holds about 292 years either side of 1970 in nanoseconds.
    const std::vector<std::pair<std::string, std::string>> damaged{
        {"created_at", "9223372037"},        // just past 2262-04-11
        {"created_at", "-9223372037"},       // just before 1677-09-21
        {"created_at", "253402300800"},      // year 10000
        {"created_at", "-9223372036854775808"},
        {"created_at", "1.5e300"},
        {"total_physical", "-1"},
        {"total_logical", "-9223372036854775808"},
        {"file_count", "-5"},
        {"dir_count", "'many'"},
        {"total_reclaimable", "x'00'"},
    };
    // Each value gets its own fresh database, so the snapshot always has id 1, as the message
    // check expects. SQLite column types do not reject a wrong type, so the text, the blob and the
    // huge real number are stored as given.
    for (const auto& [column, value] : damaged) {
        TempDir dir;
        const std::string db = dir / "s.sqlite";
        saveOneSnapshot(db);
        runSQL(db, "UPDATE snapshots SET " + column + " = " + value + ";");
        // Opening succeeds, as the schema is intact; the bad value is noticed only when the row is
        // read.
        SnapshotStore store(db);
        try {
            store.listSnapshots();
            ADD_FAILURE() << column << " = " << value << " was listed";
        } catch (const SnapshotStoreError& e) {
            EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
            EXPECT_NE(std::string(e.what()).find("damaged database: snapshot #1 has " + column), std::string::npos) << e.what();
        }
    }
    // The clock's extremes themselves are listed.
    TempDir dir;
    const std::string db = dir / "s.sqlite";
    saveOneSnapshot(db);
    saveOneSnapshot(db);
    // 9223372036 seconds are 9223372036000000000 ns, just below the 64-bit limit of
    // 9223372036854775807; one second more would overflow. The floor of -1 is accepted, unlike
    // negative sizes and counts.
    runSQL(db, "UPDATE snapshots SET created_at = 9223372036 WHERE id = 1; "
               "UPDATE snapshots SET created_at = -9223372036, min_file_size = -1 WHERE id = 2;");
    SnapshotStore store(db);
    const auto list = store.listSnapshots();
    ASSERT_EQ(list.size(), 2u);
    // Newest first puts the positive extreme, snapshot 1, ahead of the negative one.
    EXPECT_EQ(seconds(list[0].createdAt), 9'223'372'036);
    EXPECT_EQ(seconds(list[1].createdAt), -9'223'372'036);
    EXPECT_EQ(list[1].minFileSizeBytes, -1);
}

TEST(SnapshotStore, PagesThatStillReadAsRowsFailTheIntegrityCheck) {
    TempDir dir;
    const std::string db = dir / "s.sqlite";
    {
        SnapshotStore store(db);
        MemoryTree t;
        const NodeID folder = t.dir(0, "many");
        // Thousands of long names spread the entries over many leaf pages, of which the steps
        // below need at least four.
        for (int i = 0; i < 3000; ++i) t.file(folder, "a-rather-long-file-name-to-fill-pages-" + std::to_string(i), 10);
        store.saveSnapshot(t.finalize(), "", 1);
    }
    // Brings every page into the main file, because the page copy below goes around SQLite and
    // edits that file directly.
    runSQL(db, "PRAGMA journal_mode=DELETE;");
    // One leaf page of the entries copied over another: every page still
    // parses, so the rows read without an error, but some are doubled and
    // others are gone.
    const std::string pages = captureShell("sqlite3 '" + db + "' \"SELECT pageno FROM dbstat WHERE name = "
                                           "'snapshot_entries' AND pagetype = 'leaf' ORDER BY pageno;\"");
    std::vector<long> leaves;
    // The sqlite3 command prints one page number per line, so each round takes the text up to the
    // next line feed and continues behind it.
    for (std::size_t pos = 0; pos < pages.size();) {
        const auto end = pages.find('\n', pos);
        leaves.push_back(std::stol(pages.substr(pos, end - pos)));
        pos = end + 1;
    }
    // The source is the second leaf and the target the last but one. With 3 leaves both would be
    // index 1 and the copy would change nothing; with 4 they are 1 and 2.
    ASSERT_GE(leaves.size(), 4u);
    {
        std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
        std::string page(4096, '\0');
        // SQLite numbers pages from 1, so page n starts at (n - 1) * 4096. The arithmetic holds
        // for a page size of 4096 bytes only.
        file.seekg((leaves[1] - 1) * 4096);
        file.read(page.data(), 4096);
        file.seekp((leaves[leaves.size() - 2] - 1) * 4096);
        file.write(page.data(), 4096);
    }
    // Confirms the premise: an ordinary query still succeeds, so reading rows alone would not
    // reveal the damage.
    EXPECT_EQ(query(db, "SELECT COUNT(*) > 0 FROM snapshot_entries;"), std::vector<std::string>{"1"});

    // Opening does not run the integrity check, so construction stays outside the try block. The
    // first listing runs it and fails.
    SnapshotStore store(db);
    try {
        store.listSnapshots();
        FAIL() << "a damaged file was listed";
    } catch (const SnapshotStoreError& e) {
        EXPECT_EQ(e.kind(), SnapshotStoreError::Kind::sqlFailed);
        EXPECT_EQ(std::string(e.what()).rfind("SQLite snapshot query failed: integrity check failed: ", 0), 0u) << e.what();
    }
    // The check is repeated until it passes: a diff fails the same way.
    SnapshotMetadata baseline;
    // Only the id is set. The diff is expected to stop at the integrity check, so the baseline's
    // other fields stay at their defaults.
    baseline.id = 1;
    MemoryTree now;
    now.file(0, "x", 10);
    FileTreeArena& arena = now.finalize();
    EXPECT_THROW(store.computeDiff(arena, baseline, SizeMetric::physical, 10), SnapshotStoreError);
}
