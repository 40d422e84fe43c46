#pragma once
// The small pieces both SQLite files (the records store and a station's
// journal) are written with: a prepared statement that finalizes itself,
// its current row as ReadRecordColumns reads it, one transaction helper and
// the columns an older file lacks.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::production::sqlite {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void text(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    template <typename Integer>
    void integer(int index, Integer value) {
        sqlite3_bind_int64(stmt_, index, static_cast<int64_t>(value));
    }
    void real(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    void null(int index) { sqlite3_bind_null(stmt_, index); }

    std::string columnText(int index) const {
        const auto* text = sqlite3_column_text(stmt_, index);
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    bool columnNull(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
    int64_t columnInteger(int index) const { return sqlite3_column_int64(stmt_, index); }
    double columnReal(int index) const { return sqlite3_column_double(stmt_, index); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The statement's current row, as ReadRecordColumns reads it.
struct CurrentRow {
    const Statement& statement;
    std::string text(int index) const { return statement.columnText(index); }
    bool null(int index) const { return statement.columnNull(index); }
    int64_t integer(int index) const { return statement.columnInteger(index); }
    double real(int index) const { return statement.columnReal(index); }
};

// Runs `sql`, waiting out another process that holds the file (opening,
// switching to WAL, creating the schema) for up to `waitMs`. Some of these
// steps report SQLITE_BUSY at once, without the busy handler, while another
// process sets the same file up: those are tried again here.
int ExecWaiting(sqlite3* db, const char* sql, int waitMs);

// Whether the file this connection opened is no longer at its path (removed,
// renamed or replaced): writes would go into a file nobody reads again.
bool FileMoved(sqlite3* db);

// Opens the file at `path` (ReadOnly: only when it is there), with a busy
// wait of `waitMs`; one opened for writing is switched to WAL with FULL sync,
// so readers and one writer of several processes work at once and a commit
// is on disk when it returns. The connection, or null and the reason.
struct OpenedFile {
    sqlite3* db = nullptr;
    std::string error;
};
OpenedFile OpenFile(const std::string& path, bool readOnly, int waitMs);

// Runs `body` in one immediate transaction (waiting out other writers for up
// to `waitMs`): committed when it returns true, else rolled back. "" once
// committed, else the file's error as it stood when the step failed.
template <typename Body>
std::string InTransaction(sqlite3* db, int waitMs, Body&& body) {
    if (ExecWaiting(db, "BEGIN IMMEDIATE", waitMs) != SQLITE_OK) return sqlite3_errmsg(db);
    if (body() && ExecWaiting(db, "COMMIT", waitMs) == SQLITE_OK) return {};
    std::string error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return error;
}

// Whether `table` has `column` (an older file may lack it).
bool HasColumn(sqlite3* db, std::string_view table, std::string_view column);
// Gives `table` the record's trace columns it lacks, inside the caller's
// transaction; false on a failure.
bool AddTraceColumns(sqlite3* db, std::string_view table);
// How many of the record's columns `table` has (RecordColumnList's
// `present`): an older file lacks the later ones.
int PresentRecordColumns(sqlite3* db, std::string_view table);

}  // namespace vesk::production::sqlite
