#pragma once
// Raw SQL on a snapshot database, for tests that write rows or schemas the
// store itself never would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace duvi::test {

/// Runs SQL on the file through a connection of its own (no defensive mode, so
/// the schema text itself can be rewritten).
inline void runSQL(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(handle);
}

} // namespace duvi::test
