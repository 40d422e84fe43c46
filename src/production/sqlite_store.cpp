/*
 * Keeps chip records, serial number pools and live station states in one SQLite database.
 * OpenSqliteStore opens the connection, checks the schema version, creates or extends the tables
 * when it may write, and hands the connection to a SqliteStore, which closes it at the end. The
 * store's calls share that connection and one mutex, and prepare a statement afresh for each call.
 * A draw reads and advances its pool's row inside one transaction, while a record is a single
 * INSERT; both then check that the file is still in place before they report success.
 */
#include "production/sqlite_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "production/job_file.h"
#include "production/production_messages.h"
#include "production/record_columns.h"
#include "production/sqlite_statement.h"

namespace vesk::production {
namespace {

constexpr int kBusyWaitMs = 30000;

// Runs on each read-write open, hence IF NOT EXISTS throughout. That clause leaves an existing
// chip_records table as it is, so later columns do not come from here but from AddTraceColumns,
// which OpenSqliteStore calls next.
std::string Schema() {
    return fmt::format(R"(
CREATE TABLE IF NOT EXISTS serial_pools (
  name TEXT PRIMARY KEY,
  next INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chip_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  {}
);
CREATE INDEX IF NOT EXISTS chip_records_time ON chip_records(time_utc);
CREATE INDEX IF NOT EXISTS chip_records_station ON chip_records(station, time_utc);
CREATE INDEX IF NOT EXISTS chip_records_serial ON chip_records(serial_number);
CREATE TABLE IF NOT EXISTS station_live (
  station TEXT PRIMARY KEY,
  updated_utc TEXT NOT NULL,
  state TEXT NOT NULL
);
)",
                       RecordColumnDefinitions(SqlKind::Sqlite));
}

// The column list and the parameters must agree in number and order with what WriteRecordColumns
// binds in commit().
std::string InsertSql() {
    return fmt::format("INSERT INTO chip_records ({}) VALUES ({})", RecordColumnList(),
                       RecordParameters(SqlKind::Sqlite));
}

// One row per station: a repeated publish overwrites the earlier state. The time is taken from
// SQLite's clock in UTC, not from the caller.
constexpr const char* kPublishLive =
    "INSERT INTO station_live (station, updated_utc, state) "
    "VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?2) ON CONFLICT(station) DO UPDATE "
    "SET updated_utc = excluded.updated_utc, state = excluded.state";
constexpr const char* kReadLive =
    "SELECT station, updated_utc, (julianday('now') - julianday(updated_utc)) * 86400.0, state "
    "FROM station_live ORDER BY station";

// A file of an older version opened only for reading lacks the later
// columns: it reads them as NULL.
std::string SelectSql(int presentColumns) {
    // Ends after the table name, so that list() and find() can append their own WHERE, ORDER BY
    // and LIMIT.
    return fmt::format("SELECT id, {} FROM chip_records", RecordColumnList({}, presentColumns));
}

constexpr const char* kReadPool = "SELECT next FROM serial_pools WHERE name = ?1";
// An upsert, because a pool has no row until its first draw.
constexpr const char* kWritePool =
    "INSERT INTO serial_pools (name, next) VALUES (?1, ?2) "
    "ON CONFLICT(name) DO UPDATE SET next = excluded.next";
// A pool's row keeps the number after the one handed out last; once the
// largest number the file can hold has gone, it keeps this mark instead.
constexpr int64_t kPoolEmptied = -1;
// SQLite integers are signed 64-bit, so the upper half of the uint64_t range cannot be stored.
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

using sqlite::CurrentRow;
using sqlite::Statement;

class SqliteStore final : public ProductionStore {
public:
    // Takes over db: the destructor closes it, so the caller must not.
    SqliteStore(std::string path, sqlite3* db, int presentColumns)
        : path_(std::move(path)), db_(db), select_(SelectSql(presentColumns)) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    std::string location() const override { return path_; }

    // Hands out the larger of start and the pool's stored next number, and stores the one after
    // it. With 100 stored, a start of 1 yields 100 and stores 101, while a start of 500 yields 500
    // and stores 501. A pool without a row begins at start.
    DrawResult draw(const std::string& pool, uint64_t start) override {
        std::lock_guard lock(mutex_);
        // Checked before the cast below, which would turn a larger start into a negative number.
        if (start > uint64_t{kLargest})
            return {std::nullopt, fmt::format(msg::kPoolEmpty, pool, kLargest)};
        int64_t number = static_cast<int64_t>(start);
        bool emptied = false;
        const std::string failed = sqlite::InTransaction(db_, kBusyWaitMs, [&] {
            Statement read(db_, kReadPool);
            if (!read) return false;
            read.text(1, pool);
            const int step = sqlite3_step(read.get());
            if (step == SQLITE_ROW) {
                const int64_t next = read.columnInteger(0);
                // Leaves the transaction without writing. The flag tells this case from a database
                // error, as both return false.
                if ((emptied = next == kPoolEmptied)) return false;
                number = std::max(number, next);
            } else if (step != SQLITE_DONE) {
                return false;
            }
            Statement write(db_, kWritePool);
            if (!write) return false;
            write.text(1, pool);
            // At the largest number, adding one would overflow, so the mark is stored instead:
            // that number is still handed out, and the next draw finds the pool empty.
            write.integer(2, number == kLargest ? kPoolEmptied : number + 1);
            return sqlite3_step(write.get()) == SQLITE_DONE;
        });
        // Tested ahead of the transaction's own error text, so that the caller hears about the
        // empty pool.
        if (emptied) return {std::nullopt, fmt::format(msg::kPoolEmpty, pool, kLargest)};
        if (!failed.empty()) return {std::nullopt, failed};
        // Drawn from a file that went away meanwhile: spent, not handed out.
        if (sqlite::FileMoved(db_)) return {std::nullopt, moved()};
        return {static_cast<uint64_t>(number), {}};
    }

    CommitResult commit(const ChipRecord& r) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_, insert_.c_str());
        if (!insert) return {0, error()};
        WriteRecordColumns(r, insert);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return {0, error()};
        // The last rowid belongs to the connection, which the workers share; the mutex keeps
        // another worker's insert from changing it before it is read.
        const int64_t id = sqlite3_last_insert_rowid(db_);
        // Stored into a file that went away: as good as lost.
        if (sqlite::FileMoved(db_)) return {0, moved()};
        return {id, {}};
    }

    // Times are compared as text, so sinceUtc must be written in the same form as time_utc.
    // Records of the same time come in the order of their ids.
    ListResult list(const std::string& sinceUtc) override {
        std::lock_guard lock(mutex_);
        ListResult result;
        result.error = select(select_ + " WHERE time_utc >= ?1 ORDER BY time_utc, id", {sinceUtc},
                              result.records);
        return result;
    }

    // The filter's values are bound as parameters, while its limit is written into the SQL text.
    FindResult find(const RecordFilter& filter) override {
        std::lock_guard lock(mutex_);
        const BuiltQuery query = BuildRecordWhere(filter, kDialect);
        FindResult result;
        result.error =
            select(fmt::format("{}{} ORDER BY id LIMIT {}", select_, query.where, filter.limit),
                   query.params, result.records);
        return result;
    }

    YieldResult yield(YieldBy by, const RecordFilter& filter) override {
        std::lock_guard lock(mutex_);
        // Here query.where holds the whole SELECT, not just a condition as in find().
        const BuiltQuery query = BuildYieldQuery(by, filter, kDialect, "chip_records");
        Statement statement(db_, query.where.c_str());
        if (!statement) return {{}, error()};
        // SQLite numbers parameters from 1, the vector from 0.
        for (size_t i = 0; i < query.params.size(); ++i)
            statement.text(static_cast<int>(i + 1), query.params[i]);
        YieldResult result;
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
            result.rows.push_back({statement.columnText(0), statement.columnText(1),
                                   static_cast<uint64_t>(statement.columnInteger(2)),
                                   static_cast<uint64_t>(statement.columnInteger(3))});
        // An error halfway drops the rows already read, so partial counts are not passed off as a
        // full answer.
        if (step != SQLITE_DONE) return {{}, error()};
        return result;
    }

    std::string publishLive(const std::string& station, const std::string& stateJson) override {
        std::lock_guard lock(mutex_);
        Statement write(db_, kPublishLive);
        if (!write) return error();
        write.text(1, boot::ChipText(station));
        write.text(2, stateJson);
        return sqlite3_step(write.get()) == SQLITE_DONE ? std::string() : error();
    }

    LiveResult readLive() override {
        std::lock_guard lock(mutex_);
        LiveResult result;
        // A file of an older version, only read, has no live table: no station is live.
        Statement read(db_, kReadLive);
        if (!read) return result;
        while (sqlite3_step(read.get()) == SQLITE_ROW)
            result.rows.push_back(
                {read.columnText(0), read.columnText(1), read.columnReal(2), read.columnText(3)});
        return result;
    }

private:
    // Thirteen characters of a time written as YYYY-MM-DDTHH:MM:SS reach to the hour: ten for the
    // date, one for the T, two for the hour.
    static constexpr SqlDialect kDialect{'?', "substr(time_utc, 1, 13)", "{}", ""};

    // Runs a record SELECT with text parameters; the error, or "".
    std::string select(const std::string& sql, const std::vector<std::string>& params,
                       std::vector<ChipRecord>& records) {
        Statement statement(db_, sql.c_str());
        if (!statement) return error();
        for (size_t i = 0; i < params.size(); ++i)
            statement.text(static_cast<int>(i + 1), params[i]);
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            records.push_back(ReadRecordColumns(CurrentRow{statement}));
        }
        // The loop ends on anything but a row, so only SQLITE_DONE means that all were read.
        // Otherwise the caller gets the error and an empty list.
        if (step != SQLITE_DONE) {
            records.clear();
            return error();
        }
        return {};
    }

    // SQLite keeps this message per connection and later calls replace it, so read it under the
    // mutex, right after the call that failed.
    std::string error() const { return sqlite3_errmsg(db_); }
    std::string moved() const { return fmt::format(msg::kStoreMoved, path_); }

    const std::string path_;
    sqlite3* db_;
    const std::string select_;
    const std::string insert_ = InsertSql();
    std::mutex mutex_;
};

}  // namespace

// Until a store is made, this function owns the connection: each refusal after a successful open
// must close it, and success passes it on.
OpenResult OpenSqliteStore(const std::string& path, StoreAccess access) {
    const bool readOnly = access != StoreAccess::ReadWrite;
    const sqlite::OpenedFile file = sqlite::OpenFile(path, readOnly, kBusyWaitMs);
    if (!file.db) return {nullptr, fmt::format(msg::kStoreOpenFailed, path, file.error)};
    sqlite3* db = file.db;
    auto refuse = [&](const std::string& why) {
        sqlite3_close_v2(db);
        return OpenResult{nullptr, fmt::format(msg::kStoreOpenFailed, path, why)};
    };
    auto exec = [&](const char* sql) {
        return sqlite::ExecWaiting(db, sql, kBusyWaitMs) == SQLITE_OK;
    };
    // Creating the schema is one immediate transaction, so a second process
    // opening the new file at the same moment waits for it and then finds it.
    int version = 0;
    // Leaves the number in version, which refuseNewer puts into its message. A newly created file
    // reads 0 and so passes.
    const auto newer = [&] {
        Statement read(db, "PRAGMA user_version");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW)
            version = static_cast<int>(read.columnInteger(0));
        return version > kSqliteSchemaVersion;
    };
    const auto refuseNewer = [&] {
        sqlite3_close_v2(db);
        return OpenResult{nullptr,
                          fmt::format(msg::kStoreNewerSchema, path, version, kSqliteSchemaVersion)};
    };
    // Nothing is created or altered here; the store is told how many record columns the file has,
    // and selects the rest as NULL.
    if (readOnly) {
        if (newer()) return refuseNewer();
        return {std::make_unique<SqliteStore>(path, db,
                                              sqlite::PresentRecordColumns(db, "chip_records")),
                {}};
    }
    bool tooNew = false;
    const std::string failed = sqlite::InTransaction(db, kBusyWaitMs, [&] {
        // Asked inside the transaction, so that another process cannot raise the version between
        // the check and the changes.
        if ((tooNew = newer())) return false;
        // The version is written last, after the tables and columns are in place, so the number
        // does not promise more than the file holds.
        return exec(Schema().c_str()) && sqlite::AddTraceColumns(db, "chip_records") &&
               exec(fmt::format("PRAGMA user_version={}", kSqliteSchemaVersion).c_str());
    });
    if (tooNew) return refuseNewer();
    if (!failed.empty()) return refuse(failed);
    // After AddTraceColumns the record columns are complete, so the full count is passed.
    return {std::make_unique<SqliteStore>(path, db, kRecordColumnCount), {}};
}

}  // namespace vesk::production
