#include "production/journal.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <random>

#include "image/utf8_files.h"
#include "production/production_messages.h"
#include "production/record_columns.h"
#include "production/sqlite_statement.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;
using sqlite::CurrentRow;
using sqlite::Statement;

constexpr int kBusyWaitMs = 30000;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS leased (
  store TEXT NOT NULL,
  pool TEXT NOT NULL,
  number INTEGER NOT NULL,
  PRIMARY KEY (store, pool, number)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS waiting (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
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
  record_key TEXT NOT NULL UNIQUE,
  store TEXT NOT NULL,
  job TEXT,
  code_sha256 TEXT, data_sha256 TEXT, eeprom_sha256 TEXT
);
)";

// Columns added to `waiting` after its first layout: a journal kept by an
// older version gets those it lacks.
constexpr std::array<const char*, 4> kLaterColumns = {"job", "code_sha256", "data_sha256",
                                                      "eeprom_sha256"};

constexpr const char* kKeep =
    "INSERT INTO waiting (time_utc, station, port, adapter_serial, identity, flash_size_code, "
    "code_file, code_size, code_crc, data_file, data_size, data_crc, eeprom_file, eeprom_size, "
    "eeprom_crc, serial_pool, serial_number, result, failed_step, reason, seconds, record_key, "
    "store, job, code_sha256, data_sha256, eeprom_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, "
    "?27)";

// A journal of an older version opened only for reading (a listing) lacks
// the later columns: it reads them as NULL.
std::string WaitingSql(bool traceColumns) {
    return fmt::format(
        "SELECT seq, time_utc, station, port, adapter_serial, identity, flash_size_code, "
        "code_file, code_size, code_crc, data_file, data_size, data_crc, eeprom_file, "
        "eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, reason, "
        "seconds, record_key, {} FROM waiting WHERE ?1 = '' OR store = ?1 ORDER BY seq",
        traceColumns ? "job, code_sha256, data_sha256, eeprom_sha256" : "NULL, NULL, NULL, NULL");
}
constexpr int kKeyColumn = 22;
constexpr int kTraceColumn = 23;  // read; written after the key and the store, from 24

bool AddLaterColumns(sqlite3* db) {
    for (const char* column : kLaterColumns) {
        Statement info(db, "SELECT 1 FROM pragma_table_info('waiting') WHERE name = ?1");
        if (!info) return false;
        info.text(1, column);
        if (sqlite3_step(info.get()) == SQLITE_ROW) continue;
        const std::string add = fmt::format("ALTER TABLE waiting ADD COLUMN {} TEXT", column);
        if (sqlite3_exec(db, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

// Numbers below the pool's start are spent: the pool has moved past them.
constexpr const char* kDropBelow =
    "DELETE FROM leased WHERE store = ?1 AND pool = ?2 AND number < ?3";
constexpr const char* kTake =
    "DELETE FROM leased WHERE store = ?1 AND pool = ?2 AND number = "
    "(SELECT min(number) FROM leased WHERE store = ?1 AND pool = ?2) RETURNING number";

std::string NewKey() {
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", random());
    return key;
}

std::string FileName(const std::string& station) {
    std::string name = "journal-";
    for (const char c : station.empty() ? std::string("station") : station) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    return name + ".db";
}

}  // namespace

std::string DefaultJournalPath(const std::string& station) {
    fs::path folder;
    if (const std::string state = image::EnvironmentUtf8("XDG_STATE_HOME"); !state.empty())
        folder = image::PathFromUtf8(state) / "vesk-boottool";
    else if (const std::string home = image::EnvironmentUtf8("HOME"); !home.empty())
        folder = image::PathFromUtf8(home) / ".local" / "state" / "vesk-boottool";
    else if (const std::string local = image::EnvironmentUtf8("LOCALAPPDATA"); !local.empty())
        folder = image::PathFromUtf8(local) / "vesk-boottool";  // Windows
    else
        folder = fs::temp_directory_path() / "vesk-boottool";
    // SQLite takes file names in UTF-8 on every platform.
    return image::Utf8Of(folder / FileName(station));
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, std::string& error, bool readOnly) {
    std::error_code ec;
    if (!readOnly) fs::create_directories(image::PathFromUtf8(path).parent_path(), ec);
    sqlite3* db = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_FULLMUTEX;
    auto refuse = [&](std::string why) -> std::unique_ptr<Journal> {
        error = fmt::format(msg::kJournalFailed, path, why);
        if (db) sqlite3_close_v2(db);
        return nullptr;
    };
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        return refuse(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_busy_timeout(db, kBusyWaitMs);
    auto exec = [&](const char* sql) {
        return sqlite::ExecWaiting(db, sql, kBusyWaitMs) == SQLITE_OK;
    };
    if (!readOnly &&
        (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
         !exec("BEGIN IMMEDIATE") || !exec(kSchema) || !AddLaterColumns(db) || !exec("COMMIT")))
        return refuse(sqlite3_errmsg(db));
    return std::unique_ptr<Journal>(new Journal(path, db));
}

Journal::~Journal() { sqlite3_close_v2(db_); }

std::string Journal::failed(const char* what) const {
    return fmt::format(msg::kJournalFailed, path_,
                       fmt::format("{}: {}", what, sqlite3_errmsg(db_)));
}

std::optional<uint64_t> Journal::take(const std::string& store, const std::string& pool,
                                      uint64_t start, std::string& error) {
    std::lock_guard lock(mutex_);
    if (sqlite::ExecWaiting(db_, "BEGIN IMMEDIATE", kBusyWaitMs) != SQLITE_OK) {
        error = failed("take");
        return std::nullopt;
    }
    auto abandon = [&] {
        error = failed("take");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    };
    {
        Statement drop(db_, kDropBelow);
        if (!drop) return abandon();
        drop.text(1, store);
        drop.text(2, pool);
        drop.integer(3, start);
        if (sqlite3_step(drop.get()) != SQLITE_DONE) return abandon();
    }
    std::optional<uint64_t> number;
    {
        Statement take(db_, kTake);
        if (!take) return abandon();
        take.text(1, store);
        take.text(2, pool);
        const int step = sqlite3_step(take.get());
        if (step == SQLITE_ROW) {
            number = static_cast<uint64_t>(take.columnInteger(0));
            if (sqlite3_step(take.get()) != SQLITE_DONE) return abandon();
        } else if (step != SQLITE_DONE) {
            return abandon();
        }
    }
    if (sqlite::ExecWaiting(db_, "COMMIT", kBusyWaitMs) != SQLITE_OK) return abandon();
    // Taken from a file that went away, the number could come back with it.
    if (number && sqlite::FileMoved(db_)) {
        error = fmt::format(msg::kJournalMoved, path_);
        return std::nullopt;
    }
    return number;
}

size_t Journal::left(const std::string& store, const std::string& pool, uint64_t start) {
    std::lock_guard lock(mutex_);
    Statement count(db_,
                    "SELECT count(*) FROM leased WHERE store = ?1 AND pool = ?2 AND number >= ?3");
    if (!count) return 0;
    count.text(1, store);
    count.text(2, pool);
    count.integer(3, start);
    return sqlite3_step(count.get()) == SQLITE_ROW ? static_cast<size_t>(count.columnInteger(0))
                                                   : 0;
}

bool Journal::addLease(const std::string& store, const std::string& pool,
                       const std::vector<uint64_t>& numbers, std::string& error) {
    std::lock_guard lock(mutex_);
    if (sqlite::ExecWaiting(db_, "BEGIN IMMEDIATE", kBusyWaitMs) != SQLITE_OK) {
        error = failed("lease");
        return false;
    }
    for (const uint64_t number : numbers) {
        Statement add(db_,
                      "INSERT OR IGNORE INTO leased (store, pool, number) VALUES (?1, ?2, ?3)");
        if (add) {
            add.text(1, store);
            add.text(2, pool);
            add.integer(3, number);
        }
        if (!add || sqlite3_step(add.get()) != SQLITE_DONE) {
            error = failed("lease");
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    if (sqlite::ExecWaiting(db_, "COMMIT", kBusyWaitMs) == SQLITE_OK) return true;
    error = failed("lease");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool Journal::keep(const std::string& store, ChipRecord& record, std::string& error) {
    std::lock_guard lock(mutex_);
    if (record.key.empty()) record.key = NewKey();
    Statement keep(db_, kKeep);
    if (!keep) {
        error = failed("keep");
        return false;
    }
    WriteRecordColumns(record, keep);
    keep.text(22, record.key);
    keep.text(23, store);
    WriteTraceColumns(record, keep, 24);
    if (sqlite3_step(keep.get()) != SQLITE_DONE) {
        error = failed("keep");
        return false;
    }
    // Kept in a file that went away: as good as lost.
    if (sqlite::FileMoved(db_)) {
        error = fmt::format(msg::kJournalMoved, path_);
        return false;
    }
    return true;
}

std::vector<ChipRecord> Journal::waiting(const std::string& store, std::string& error) {
    std::lock_guard lock(mutex_);
    std::vector<ChipRecord> records;
    Statement full(db_, WaitingSql(true).c_str());
    Statement older(db_, full ? "" : WaitingSql(false).c_str());
    Statement& select = full ? full : older;
    if (!select) {
        error = failed("list");
        return records;
    }
    select.text(1, store);
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        ChipRecord r = ReadRecordColumns(CurrentRow{select});
        r.id = 0;
        r.key = select.columnText(kKeyColumn);
        ReadTraceColumns(CurrentRow{select}, r, kTraceColumn);
        records.push_back(std::move(r));
    }
    if (step != SQLITE_DONE) error = failed("list");
    return records;
}

bool Journal::delivered(const std::string& key, std::string& error) {
    std::lock_guard lock(mutex_);
    Statement remove(db_, "DELETE FROM waiting WHERE record_key = ?1");
    if (remove) remove.text(1, key);
    if (!remove || sqlite3_step(remove.get()) != SQLITE_DONE) {
        error = failed("delivered");
        return false;
    }
    return true;
}

}  // namespace vesk::production
