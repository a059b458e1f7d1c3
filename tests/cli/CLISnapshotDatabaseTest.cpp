// The tool's own binary on snapshot databases that are not what it wrote:
// a renamed or foreign table is refused without touching the file, and every
// failure is reported on one line.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "Platform/AtomicFile.h"
#include "TestSupport.h"

using namespace duvi;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the real binary through a shell with both streams sent to files in dir, which the next call
// overwrites. The arguments are inserted as they are, so callers must put single quotes around
// paths, and no path may contain a single quote itself.
Outcome runTool(const test::TempDir& dir, const std::string& arguments) {
    const std::string outPath = dir / "stdout.txt";
    const std::string errPath = dir / "stderr.txt";
    const int status =
        test::runShell(std::string("'") + DUVI_CLI_PATH + "' " + arguments + " >'" + outPath + "' 2>'" + errPath + "'");
    return {status, AtomicFile::readAll(outPath), AtomicFile::readAll(errPath)};
}

// Returns void because ASSERT macros need that. A failed ASSERT leaves only this function, and the
// calling test goes on.
void runSQL(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must be released with its own function; a null
    // pointer is fine there.
    sqlite3_free(error);
    sqlite3_close(handle);
}

/// A snapshot database as the tool writes it, holding one snapshot.
std::string savedDatabase(const test::TempDir& dir) {
    const std::string data = dir.makeDir("data");
    dir.writeFileOfSize("data/big.bin", 2'000'000);
    const std::string db = dir / "s.sqlite";
    const Outcome saved = runTool(dir, "scan '" + data + "' --save-snapshot --snapshot-db '" + db + "'");
    // An ASSERT cannot be used in a function that returns a value, so a failed save is recorded
    // and the path is returned anyway.
    EXPECT_EQ(saved.status, 0) << saved.err;
    return db;
}

} // namespace

TEST(CLISnapshotDatabase, RenamedSnapshotTableIsRefusedAndTheFileKeepsItsBytes) {
    test::TempDir dir;
    const std::string db = savedDatabase(dir);
    // Switching to the DELETE journal folds any write-ahead log into the main file. The bytes read
    // next are then the whole database, and comparing this one file is enough.
    runSQL(db, "PRAGMA journal_mode=DELETE; ALTER TABLE snapshots RENAME TO snapshots_2023;");
    const std::string before = AtomicFile::readAll(db);

    for (const char* command : {"snapshot list", "snapshot list --format json"}) {
        const Outcome listed = runTool(dir, std::string(command) + " --snapshot-db '" + db + "'");
        EXPECT_EQ(listed.status, 3) << command << ": " << listed.out;
        EXPECT_EQ(listed.out, "") << command;
        EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 1) << listed.err;
        EXPECT_EQ(listed.err.back(), '\n');
        EXPECT_NE(listed.err.find("unrecognised database schema"), std::string::npos) << listed.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
        EXPECT_TRUE(AtomicFile::readAll(db) == before) << command << ": the file changed";
    }
    // The scanned folder still exists from savedDatabase, so the status 3 comes from the database
    // and not from a missing path.
    const Outcome diff = runTool(dir, "diff '" + (dir / "data") + "' --snapshot-db '" + db + "'");
    EXPECT_EQ(diff.status, 3);
    EXPECT_EQ(std::count(diff.err.begin(), diff.err.end(), '\n'), 1) << diff.err;
    EXPECT_TRUE(AtomicFile::readAll(db) == before) << "the file changed";
}

TEST(CLISnapshotDatabase, DamagedSchemaTextIsReportedOnOneLine) {
    test::TempDir dir;
    const std::string db = savedDatabase(dir);
    // With writable_schema on, SQLite allows a direct update of the stored table definition. The
    // doubled quote before unclosed leaves one quote that never ends, and char(10) and char(13,
    // 10) spread the text over several lines. SQLite repeats part of such text in its error
    // message, so the breaks could reach standard error.
    runSQL(db, "PRAGMA journal_mode=DELETE; PRAGMA writable_schema=ON; "
               "UPDATE sqlite_master SET sql = 'CREATE TABLE snapshots (' || char(10) || '  id INTEGER,' || char(10) || "
               "'  note TEXT DEFAULT ''unclosed' || char(13, 10) || ')' || char(10) || ';' WHERE name = 'snapshots';");
    const std::string before = AtomicFile::readAll(db);
    const Outcome listed = runTool(dir, "snapshot list --snapshot-db '" + db + "'");
    EXPECT_EQ(listed.status, 3);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), 1) << listed.err;
    // Counting line feeds would miss a lone carriage return, so that is checked separately.
    EXPECT_EQ(listed.err.find('\r'), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("malformed database schema"), std::string::npos) << listed.err;
    // Reading a damaged database must not change it either, so a user can still try to recover it.
    EXPECT_TRUE(AtomicFile::readAll(db) == before) << "the file changed";
}
