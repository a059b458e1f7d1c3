#pragma once
// A prepared SQLite statement that is finalised when it goes out of scope.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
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

    /// Binds the bytes exactly as they are, by their length: SQLite keeps text
    /// that is not valid UTF-8 unchanged and compares it byte by byte.
    void bindText(int index, std::string_view text) {
        // An empty view may carry no pointer, which SQLite would store as NULL.
        const char* bytes = text.data() ? text.data() : "";
        sqlite3_bind_text(statement_, index, bytes, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bindInt(int index, int value) { sqlite3_bind_int(statement_, index, value); }
    int step() { return sqlite3_step(statement_); }
    /// The column's bytes of the current row, all of them (embedded NULs and
    /// invalid UTF-8 included); NULL reads as the empty text.
    std::string columnText(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    bool columnIsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    /// The column's value when it is stored as an integer; nothing for a real,
    /// a text, a blob or NULL, which SQLite would otherwise convert silently.
    std::optional<std::int64_t> columnInteger(int column) const {
        if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
        return sqlite3_column_int64(statement_, column);
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

} // namespace duvi
