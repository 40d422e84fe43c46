#include "production/sqlite_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <mutex>

#include "production/job_file.h"
#include "production/messages.h"
#include "production/record_columns.h"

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
  seconds REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS chip_records_time ON chip_records(time_utc);
)";

constexpr const char* kInsert =
    "INSERT INTO chip_records (time_utc, station, port, adapter_serial, identity, "
    "flash_size_code, code_file, code_size, code_crc, data_file, data_size, data_crc, "
    "eeprom_file, eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, "
    "reason, seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18, ?19, ?20, ?21)";

constexpr const char* kSelect =
    "SELECT id, time_utc, station, port, adapter_serial, identity, flash_size_code, code_file, "
    "code_size, code_crc, data_file, data_size, data_crc, eeprom_file, eeprom_size, eeprom_crc, "
    "serial_pool, serial_number, result, failed_step, reason, seconds FROM chip_records "
    "WHERE time_utc >= ?1 ORDER BY time_utc, id";

// A new pool starts at `start`, one below it moves up; the row keeps the
// number after the one handed out.
constexpr const char* kDraw =
    "INSERT INTO serial_pools (name, next) VALUES (?1, ?2 + 1) "
    "ON CONFLICT(name) DO UPDATE SET next = max(next, ?2) + 1 RETURNING next - 1";

// A prepared statement that finalizes itself. It takes a record's columns
// from WriteRecordColumns as they are.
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

class SqliteStore final : public ProductionStore {
public:
    SqliteStore(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    std::string location() const override { return path_; }

    DrawResult draw(const std::string& pool, uint64_t start) override {
        std::lock_guard lock(mutex_);
        if (start > uint64_t{std::numeric_limits<int64_t>::max() - 1})
            return {std::nullopt, fmt::format(msg::kPoolExhausted, pool, kMaxSerialBytes)};
        if (!exec("BEGIN IMMEDIATE")) return {std::nullopt, error()};
        Statement draw(db_, kDraw);
        if (!draw) return rollback<DrawResult>();
        draw.text(1, pool);
        draw.integer(2, static_cast<int64_t>(start));
        if (sqlite3_step(draw.get()) != SQLITE_ROW) return rollback<DrawResult>();
        const int64_t number = draw.columnInteger(0);
        if (sqlite3_step(draw.get()) != SQLITE_DONE) return rollback<DrawResult>();
        if (!exec("COMMIT")) return rollback<DrawResult>();
        return {static_cast<uint64_t>(number), {}};
    }

    CommitResult commit(const ChipRecord& r) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_, kInsert);
        if (!insert) return {0, error()};
        WriteRecordColumns(r, insert);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return {0, error()};
        return {sqlite3_last_insert_rowid(db_), {}};
    }

    ListResult list(const std::string& sinceUtc) override {
        std::lock_guard lock(mutex_);
        ListResult result;
        Statement select(db_, kSelect);
        if (!select) return {{}, error()};
        select.text(1, sinceUtc);
        int step;
        while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
            result.records.push_back(ReadRecordColumns(CurrentRow{select}));
        }
        if (step != SQLITE_DONE) return {{}, error()};
        return result;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
    std::string error() const { return sqlite3_errmsg(db_); }
    template <typename Result>
    Result rollback() {
        Result result;
        result.error = error();
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
    }

    const std::string path_;
    sqlite3* db_;
    std::mutex mutex_;
};

}  // namespace

OpenResult OpenSqliteStore(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    auto refuse = [&](std::string why) {
        if (db) sqlite3_close_v2(db);
        return OpenResult{nullptr, fmt::format(msg::kStoreOpenFailed, path, why)};
    };
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        return refuse(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_busy_timeout(db, kBusyWaitMs);
    auto exec = [&](const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    // WAL lets readers and one writer of several processes work at once.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
        !exec("BEGIN IMMEDIATE"))
        return refuse(sqlite3_errmsg(db));
    int version = 0;
    {
        Statement read(db, "PRAGMA user_version");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW)
            version = static_cast<int>(read.columnInteger(0));
    }
    if (version > kSqliteSchemaVersion) {
        exec("ROLLBACK");
        sqlite3_close_v2(db);
        return {nullptr, fmt::format(msg::kStoreNewerSchema, path, version, kSqliteSchemaVersion)};
    }
    if (!exec(kSchema) ||
        !exec(fmt::format("PRAGMA user_version={}", kSqliteSchemaVersion).c_str()) ||
        !exec("COMMIT")) {
        std::string why = sqlite3_errmsg(db);
        exec("ROLLBACK");
        return refuse(why);
    }
    return {std::make_unique<SqliteStore>(path, db), {}};
}

}  // namespace vesk::production
