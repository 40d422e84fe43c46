#include "production/sqlite_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "production/job_file.h"
#include "production/production_messages.h"
#include "production/record_columns.h"
#include "production/sqlite_statement.h"

namespace vesk::production {
namespace {

constexpr int kBusyWaitMs = 30000;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS serial_pools (
  name TEXT PRIMARY KEY,
  next INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chip_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_utc TEXT NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  adapter_serial TEXT NOT NULL,
  identity TEXT NOT NULL,
  flash_size_code INTEGER,
  code_file TEXT, code_size INTEGER, code_crc INTEGER,
  data_file TEXT, data_size INTEGER, data_crc INTEGER,
  eeprom_file TEXT, eeprom_size INTEGER, eeprom_crc INTEGER,
  serial_pool TEXT NOT NULL,
  serial_number INTEGER,
  result TEXT NOT NULL,
  failed_step TEXT NOT NULL,
  reason TEXT NOT NULL,
  seconds REAL NOT NULL,
  job TEXT,
  code_sha256 TEXT, data_sha256 TEXT, eeprom_sha256 TEXT
);
CREATE INDEX IF NOT EXISTS chip_records_time ON chip_records(time_utc);
CREATE INDEX IF NOT EXISTS chip_records_station ON chip_records(station, time_utc);
CREATE INDEX IF NOT EXISTS chip_records_serial ON chip_records(serial_number);
)";

// Columns added after the first layout, with their types: an older file gets
// each one it lacks, and its rows read them as NULL.
constexpr std::array<std::pair<const char*, const char*>, 4> kLaterColumns = {{
    {"job", "TEXT"},
    {"code_sha256", "TEXT"},
    {"data_sha256", "TEXT"},
    {"eeprom_sha256", "TEXT"},
}};

constexpr const char* kInsert =
    "INSERT INTO chip_records (time_utc, station, port, adapter_serial, identity, "
    "flash_size_code, code_file, code_size, code_crc, data_file, data_size, data_crc, "
    "eeprom_file, eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, "
    "reason, seconds, job, code_sha256, data_sha256, eeprom_sha256) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
    "?25)";
constexpr int kTraceColumn = 22;

// A file of an older version opened only for reading lacks the later
// columns: it reads them as NULL.
std::string SelectSql(bool traceColumns) {
    return fmt::format(
        "SELECT id, time_utc, station, port, adapter_serial, identity, flash_size_code, "
        "code_file, code_size, code_crc, data_file, data_size, data_crc, eeprom_file, "
        "eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, reason, "
        "seconds, {} FROM chip_records",
        traceColumns ? "job, code_sha256, data_sha256, eeprom_sha256" : "NULL, NULL, NULL, NULL");
}

constexpr const char* kReadPool = "SELECT next FROM serial_pools WHERE name = ?1";
constexpr const char* kWritePool =
    "INSERT INTO serial_pools (name, next) VALUES (?1, ?2) "
    "ON CONFLICT(name) DO UPDATE SET next = excluded.next";
// A pool's row keeps the number after the one handed out last; once the
// largest number the file can hold has gone, it keeps this mark instead.
constexpr int64_t kPoolEmptied = -1;
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

using sqlite::CurrentRow;
using sqlite::Statement;

class SqliteStore final : public ProductionStore {
public:
    SqliteStore(std::string path, sqlite3* db, bool traceColumns)
        : path_(std::move(path)), db_(db), select_(SelectSql(traceColumns)) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    std::string location() const override { return path_; }

    DrawResult draw(const std::string& pool, uint64_t start) override {
        std::lock_guard lock(mutex_);
        if (start > uint64_t{kLargest})
            return {std::nullopt, fmt::format(msg::kPoolEmpty, pool, kLargest)};
        if (sqlite::ExecWaiting(db_, "BEGIN IMMEDIATE", kBusyWaitMs) != SQLITE_OK)
            return {std::nullopt, error()};
        int64_t number = static_cast<int64_t>(start);
        {
            Statement read(db_, kReadPool);
            if (!read) return rollback<DrawResult>();
            read.text(1, pool);
            const int step = sqlite3_step(read.get());
            if (step == SQLITE_ROW) {
                const int64_t next = read.columnInteger(0);
                if (next == kPoolEmptied) {
                    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                    return {std::nullopt, fmt::format(msg::kPoolEmpty, pool, kLargest)};
                }
                number = std::max(number, next);
            } else if (step != SQLITE_DONE) {
                return rollback<DrawResult>();
            }
        }
        Statement write(db_, kWritePool);
        if (!write) return rollback<DrawResult>();
        write.text(1, pool);
        write.integer(2, number == kLargest ? kPoolEmptied : number + 1);
        if (sqlite3_step(write.get()) != SQLITE_DONE) return rollback<DrawResult>();
        if (!exec("COMMIT")) return rollback<DrawResult>();
        // Drawn from a file that went away meanwhile: spent, not handed out.
        if (sqlite::FileMoved(db_)) return {std::nullopt, moved()};
        return {static_cast<uint64_t>(number), {}};
    }

    CommitResult commit(const ChipRecord& r) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_, kInsert);
        if (!insert) return {0, error()};
        WriteRecordColumns(r, insert);
        WriteTraceColumns(r, insert, kTraceColumn);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return {0, error()};
        const int64_t id = sqlite3_last_insert_rowid(db_);
        // Stored into a file that went away: as good as lost.
        if (sqlite::FileMoved(db_)) return {0, moved()};
        return {id, {}};
    }

    ListResult list(const std::string& sinceUtc) override {
        std::lock_guard lock(mutex_);
        ListResult result;
        result.error = select(select_ + " WHERE time_utc >= ?1 ORDER BY time_utc, id", {sinceUtc},
                              result.records);
        return result;
    }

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
        const BuiltQuery query = BuildYieldQuery(by, filter, kDialect, "chip_records");
        Statement statement(db_, query.where.c_str());
        if (!statement) return {{}, error()};
        for (size_t i = 0; i < query.params.size(); ++i)
            statement.text(static_cast<int>(i + 1), query.params[i]);
        YieldResult result;
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
            result.rows.push_back({statement.columnText(0), statement.columnText(1),
                                   static_cast<uint64_t>(statement.columnInteger(2)),
                                   static_cast<uint64_t>(statement.columnInteger(3))});
        if (step != SQLITE_DONE) return {{}, error()};
        return result;
    }

private:
    static constexpr SqlDialect kDialect{'?', "substr(time_utc, 1, 13)", ""};

    // Runs a record SELECT with text parameters; the error, or "".
    std::string select(const std::string& sql, const std::vector<std::string>& params,
                       std::vector<ChipRecord>& records) {
        Statement statement(db_, sql.c_str());
        if (!statement) return error();
        for (size_t i = 0; i < params.size(); ++i)
            statement.text(static_cast<int>(i + 1), params[i]);
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            ChipRecord record = ReadRecordColumns(CurrentRow{statement});
            ReadTraceColumns(CurrentRow{statement}, record, kTraceColumn);
            records.push_back(std::move(record));
        }
        if (step != SQLITE_DONE) {
            records.clear();
            return error();
        }
        return {};
    }

    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
    std::string error() const { return sqlite3_errmsg(db_); }
    std::string moved() const { return fmt::format(msg::kStoreMoved, path_); }
    template <typename Result>
    Result rollback() {
        Result result;
        result.error = error();
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
    }

    const std::string path_;
    sqlite3* db_;
    const std::string select_;
    std::mutex mutex_;
};

// Whether chip_records has `column` (an older file may lack it).
bool HasColumn(sqlite3* db, const char* column) {
    Statement info(db, "SELECT 1 FROM pragma_table_info('chip_records') WHERE name = ?1");
    if (!info) return false;
    info.text(1, column);
    return sqlite3_step(info.get()) == SQLITE_ROW;
}

// Adds the columns an older file lacks, inside the caller's transaction.
bool AddLaterColumns(sqlite3* db) {
    for (const auto& [column, type] : kLaterColumns) {
        if (HasColumn(db, column)) continue;
        const std::string add =
            fmt::format("ALTER TABLE chip_records ADD COLUMN {} {}", column, type);
        if (sqlite3_exec(db, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

}  // namespace

namespace sqlite {

int ExecWaiting(sqlite3* db, const char* sql, int waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::minstd_rand jitter(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (;;) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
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

}  // namespace sqlite

OpenResult OpenSqliteStore(const std::string& path, StoreAccess access) {
    sqlite3* db = nullptr;
    const bool readOnly = access != StoreAccess::ReadWrite;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_FULLMUTEX;
    auto refuse = [&](std::string why) {
        if (db) sqlite3_close_v2(db);
        return OpenResult{nullptr, fmt::format(msg::kStoreOpenFailed, path, why)};
    };
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        return refuse(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_busy_timeout(db, kBusyWaitMs);
    auto exec = [&](const char* sql) {
        return sqlite::ExecWaiting(db, sql, kBusyWaitMs) == SQLITE_OK;
    };
    // WAL lets readers and one writer of several processes work at once.
    // Creating the schema is one immediate transaction, so a second process
    // opening the new file at the same moment waits for it and then finds it.
    if (!readOnly && (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
                      !exec("BEGIN IMMEDIATE")))
        return refuse(sqlite3_errmsg(db));
    int version = 0;
    {
        Statement read(db, "PRAGMA user_version");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW)
            version = static_cast<int>(read.columnInteger(0));
    }
    if (version > kSqliteSchemaVersion) {
        if (!readOnly) exec("ROLLBACK");
        sqlite3_close_v2(db);
        return {nullptr, fmt::format(msg::kStoreNewerSchema, path, version, kSqliteSchemaVersion)};
    }
    if (readOnly)
        return {std::make_unique<SqliteStore>(path, db, HasColumn(db, kLaterColumns[0].first)), {}};
    if (!exec(kSchema) || !AddLaterColumns(db) ||
        !exec(fmt::format("PRAGMA user_version={}", kSqliteSchemaVersion).c_str()) ||
        !exec("COMMIT")) {
        std::string why = sqlite3_errmsg(db);
        exec("ROLLBACK");
        return refuse(why);
    }
    return {std::make_unique<SqliteStore>(path, db, true), {}};
}

}  // namespace vesk::production
