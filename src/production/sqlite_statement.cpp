/*
 * Opens SQLite files, repeats SQL that meets a lock, and finds out which record columns a file
 * has. A connection from OpenFile belongs to the caller, while a failed open closes its own. The
 * column helpers all look through HasColumn.
 */
#include "production/sqlite_statement.h"

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <thread>

#include "production/record_columns.h"

namespace vesk::production::sqlite {

// Runs `sql` at least once, even with no wait, and from its start on each retry. The deadline is
// checked only between tries.
int ExecWaiting(sqlite3* db, const char* sql, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::minstd_rand jitter(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (;;) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY.
        const int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || Clock::now() >= deadline)
            return rc;
        // Apart, so two processes that collided do not collide again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + jitter() % 20));
    }
}

bool FileMoved(sqlite3* db) {
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

OpenedFile OpenFile(const std::string& path, bool readOnly, int waitMs) {
    sqlite3* db = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_FULLMUTEX;
    // SQLite can hand out a connection even when opening fails, and it must still be closed. `why`
    // is a copy because the error text belongs to that connection.
    const auto refuse = [&db](std::string why) {
        if (db) sqlite3_close_v2(db);
        return OpenedFile{nullptr, std::move(why)};
    };
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        return refuse(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_busy_timeout(db, waitMs);
    if (!readOnly && (ExecWaiting(db, "PRAGMA journal_mode=WAL", waitMs) != SQLITE_OK ||
                      ExecWaiting(db, "PRAGMA synchronous=FULL", waitMs) != SQLITE_OK))
        return refuse(sqlite3_errmsg(db));
    return {db, {}};
}

bool HasColumn(sqlite3* db, std::string_view table, std::string_view column) {
    Statement info(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!info) return false;
    info.text(1, std::string(table));
    info.text(2, std::string(column));
    return sqlite3_step(info.get()) == SQLITE_ROW;
}

bool AddTraceColumns(sqlite3* db, std::string_view table) {
    const auto adds = AddTraceColumnsSql(SqlKind::Sqlite, table);
    for (int i = 0; i < kTraceColumnCount; ++i) {
        // Skipping columns already there lets a partly extended table be completed.
        if (HasColumn(db, table, TraceColumnName(i))) continue;
        if (sqlite3_exec(db, adds[i].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

// Looks for the newest column first: its presence is taken to mean the earlier ones exist too, so
// columns must be added in list order.
int PresentRecordColumns(sqlite3* db, std::string_view table) {
    if (HasColumn(db, table, kRecordColumns.back().name)) return kRecordColumnCount;
    if (HasColumn(db, table, TraceColumnName(0))) return kVersion3Columns;
    return kFirstLayoutColumns;
}

}  // namespace vesk::production::sqlite
