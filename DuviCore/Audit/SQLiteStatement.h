#pragma once
// A prepared SQLite statement that is finalised when it goes out of scope.
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace duvi {

class SQLiteStatement {
public:
    SQLiteStatement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
        }
    }
    ~SQLiteStatement() { sqlite3_finalize(statement_); }
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    /// False when the statement could not be prepared.
    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void bindText(int index, std::string_view text) {
        // An empty view may carry no pointer, which SQLite would store as NULL.
        const char* bytes = text.data() ? text.data() : "";
        sqlite3_bind_text(statement_, index, bytes, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bindInt(int index, int value) { sqlite3_bind_int(statement_, index, value); }
    int step() { return sqlite3_step(statement_); }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

} // namespace duvi
