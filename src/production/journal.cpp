/*
 * Keeps a station's leased serial numbers and its undelivered chip records in a local SQLite file,
 * filed by the store they belong to. A chip's entry starts in begin() with the key of the current
 * run, is updated by reached(), becomes a finished record in keep() and goes in delivered(). Each
 * writable opening is a run that holds a lock file of its own; Open finds entries of runs whose
 * lock is gone and sets them waiting. The methods used after opening share one connection under
 * one mutex.
 */
#include "production/journal.h"

#include <fmt/format.h>
#include <sqlite3.h>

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

// `run` tells the two states of an entry apart: set while the chip is being worked on, NULL once
// the record waits for delivery. The unique record_key is what KeepSql's conflict clause works on,
// and AUTOINCREMENT never hands out a `seq` twice, so sorting by it gives the order in which
// entries were made.
std::string Schema() {
    return fmt::format(R"(
CREATE TABLE IF NOT EXISTS leased (
  store TEXT NOT NULL,
  pool TEXT NOT NULL,
  number INTEGER NOT NULL,
  PRIMARY KEY (store, pool, number)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS stores (
  id TEXT PRIMARY KEY,
  shown TEXT NOT NULL,
  seen TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS waiting (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  {},
  record_key TEXT NOT NULL UNIQUE,
  store TEXT NOT NULL,
  run TEXT
);
)",
                       RecordColumnDefinitions(SqlKind::Sqlite));
}

// The record's parameters, then its key, its store and its run (NULL for a
// finished chip). A begun chip's entry (run set) is completed by its record;
// a record already kept is never written over.
constexpr int kKeyParameter = kRecordColumnCount + 1;
constexpr int kStoreParameter = kRecordColumnCount + 2;
constexpr int kRunParameter = kRecordColumnCount + 3;
// When the key belongs to a record already finished, the WHERE turns the update into nothing: no
// row changes, and changedOne reports that as a failure.
std::string KeepSql() {
    return fmt::format(
        "INSERT INTO waiting ({}, record_key, store, run) VALUES ({}, ?{}, ?{}, ?{}) "
        "ON CONFLICT (record_key) DO UPDATE SET {}, store = excluded.store, run = excluded.run "
        "WHERE run IS NOT NULL",
        RecordColumnList(), RecordParameters(SqlKind::Sqlite), kKeyParameter, kStoreParameter,
        kRunParameter, RecordColumnUpdates());
}

// A journal of an older version opened only for reading (a listing) lacks
// the later columns: it reads them as NULL. Chips begun are not waiting yet.
std::string WaitingSql(int presentColumns, bool runs) {
    return fmt::format("SELECT seq, {}, record_key FROM waiting WHERE store = ?1{} ORDER BY seq",
                       RecordColumnList({}, presentColumns), runs ? " AND run IS NULL" : "");
}

std::string RunLockPath(const std::string& journal, const std::string& run) {
    return journal + "-run-" + run;
}

// Whether the run holding the lock file `path` still runs: its lock cannot
// be taken. A file that is gone, or whose lock this one takes, tells of a
// run that ended; anything else counts as running.
bool RunStillRuns(const std::string& path) {
    std::error_code ec;
    // A missing file gives false with no error code, which means the run ended. If the file system
    // can't tell, the code is set and the run counts as running, so its entries are left alone.
    if (!fs::exists(image::PathFromUtf8(path), ec)) return ec.value() != 0;
    sqlite3* probe = nullptr;
    bool runs = true;
    // Opened without the create flag, so probing can't make a lock file. No busy timeout is set,
    // so the attempt fails at once against a lock that is held.
    if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(probe, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        runs = false;
        sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // A handle has to be closed even after a failed open. Closing comes before the removal because
    // Windows doesn't delete a file that is open in the usual way.
    sqlite3_close_v2(probe);
    if (!runs) fs::remove(image::PathFromUtf8(path), ec);
    return runs;
}
// Columns count from 0 in WaitingSql's list: `seq` is 0, the record's columns follow from 1, and
// the key comes right after them.
constexpr int kKeyColumn = kRecordColumnCount + 1;

// Numbers below the pool's start are spent: the pool has moved past them.
constexpr const char* kDropBelow =
    "DELETE FROM leased WHERE store = ?1 AND pool = ?2 AND number < ?3";
// Finds and removes the smallest number in one statement. With no numbers left min() is NULL,
// which equals nothing, so no row is deleted or returned.
constexpr const char* kTake =
    "DELETE FROM leased WHERE store = ?1 AND pool = ?2 AND number = "
    "(SELECT min(number) FROM leased WHERE store = ?1 AND pool = ?2) RETURNING number";

std::string NewKey() {
    std::random_device random;
    std::string key;
    // Four values at eight hex digits each make a key of 32 characters; the padding keeps that
    // length for small values.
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
    // The first variable that is set and not empty decides the folder; the temporary folder is
    // used only when none is.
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

JournalOpened Journal::Open(const std::string& path, const std::string& shown,
                            const std::string& id, bool readOnly) {
    std::error_code ec;
    // The error code is not looked at: if the folder can't be made, opening the file fails and
    // gives the reason.
    if (!readOnly) fs::create_directories(image::PathFromUtf8(path).parent_path(), ec);
    const auto refuse = [&path](const std::string& why) {
        return JournalOpened{nullptr, fmt::format(msg::kJournalFailed, path, why)};
    };
    const sqlite::OpenedFile file = sqlite::OpenFile(path, readOnly, kBusyWaitMs);
    if (!file.db) return refuse(file.error);
    sqlite3* db = file.db;
    if (!readOnly) {
        // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so columns added since then
        // need their own steps. One transaction around them keeps a failure from leaving the file
        // half changed.
        const std::string failed = sqlite::InTransaction(db, kBusyWaitMs, [&] {
            return sqlite::ExecWaiting(db, Schema().c_str(), kBusyWaitMs) == SQLITE_OK &&
                   sqlite::AddTraceColumns(db, "waiting") &&
                   (sqlite::HasColumn(db, "waiting", "run") ||
                    sqlite3_exec(db, "ALTER TABLE waiting ADD COLUMN run TEXT", nullptr, nullptr,
                                 nullptr) == SQLITE_OK);
        });
        if (!failed.empty()) {
            sqlite3_close_v2(db);
            return refuse(failed);
        }
    }
    // Not answered yet: the identity last seen there stands in.
    std::string store = readOnly ? id : "";
    if (store.empty()) {
        Statement last(db, "SELECT id FROM stores WHERE shown = ?1 ORDER BY seen DESC LIMIT 1");
        if (last) last.text(1, shown);
        // When no identity was ever seen under this name, the shown text itself serves as the key
        // until knownAs() replaces it.
        store = last && sqlite3_step(last.get()) == SQLITE_ROW ? last.columnText(0) : shown;
    }
    // From here the Journal owns `db`, so the early returns below close it through the destructor.
    // The returns above have to close it by hand.
    auto journal = std::unique_ptr<Journal>(new Journal(path, shown, store, db));
    journal->runs_ = sqlite::HasColumn(db, "waiting", "run");
    // A listing stops here: it takes no run lock and changes no entries.
    if (readOnly) return {std::move(journal), {}};
    // The order matters: holdRun sets run_, which takeOverEndedRuns compares against to leave this
    // run out.
    for (const auto& step : {&Journal::holdRun, &Journal::takeOverEndedRuns})
        if (std::string error = ((*journal).*step)(); !error.empty()) return {nullptr, error};
    if (!id.empty())
        if (std::string error = journal->knownAs(id); !error.empty()) return {nullptr, error};
    return {std::move(journal), {}};
}

Journal::Journal(std::string path, std::string shown, std::string store, sqlite3* db)
    : path_(std::move(path)),
      shown_(std::move(shown)),
      store_(std::move(store)),
      db_(db),
      keep_(KeepSql()) {}

std::string Journal::store() {
    std::lock_guard lock(mutex_);
    return store_;
}

std::string Journal::knownAs(const std::string& id) {
    std::lock_guard lock(mutex_);
    // The identity and the moved rows are committed together. A failure keeps everything under the
    // old key, and store_ changes only after success.
    const std::string error = sqlite::InTransaction(db_, kBusyWaitMs, [&] {
        Statement seen(db_,
                       "INSERT INTO stores (id, shown, seen) VALUES (?1, ?2, ?3) ON CONFLICT(id) "
                       "DO UPDATE SET shown = excluded.shown, seen = excluded.seen");
        if (!seen) return false;
        seen.text(1, id);
        seen.text(2, shown_);
        seen.text(3, UtcNow());
        if (sqlite3_step(seen.get()) != SQLITE_DONE) return false;
        // Must return before the moves: with both keys equal, the DELETE below would remove every
        // number leased under this store.
        if (id == shown_) return true;
        // Kept before any identity was known there. A number leased under
        // both keys is one number.
        for (const char* sql : {"UPDATE OR IGNORE leased SET store = ?1 WHERE store = ?2",
                                "DELETE FROM leased WHERE store = ?2",
                                "UPDATE waiting SET store = ?1 WHERE store = ?2"}) {
            // OR IGNORE leaves behind a number that the new key already has, and the DELETE then
            // clears it. With 7 under both keys, one 7 remains, under `id`.
            Statement move(db_, sql);
            if (!move) return false;
            move.text(1, id);
            move.text(2, shown_);
            if (sqlite3_step(move.get()) != SQLITE_DONE) return false;
        }
        return true;
    });
    if (!error.empty()) return failed("store", error);
    store_ = id;
    return {};
}

Journal::~Journal() {
    sqlite3_close_v2(db_);
    // Null for a read-only journal. The lock is released before its file is removed; entries still
    // marked with this run are then found as ended at the next writable opening.
    if (runLock_) {
        sqlite3_close_v2(runLock_);
        std::error_code ec;
        fs::remove(image::PathFromUtf8(RunLockPath(path_, run_)), ec);
    }
}

std::string Journal::holdRun() {
    // A fresh key for each opening, so two programs on the same journal hold separate locks.
    run_ = NewKey();
    const std::string path = RunLockPath(path_, run_);
    if (sqlite3_open_v2(path.c_str(), &runLock_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return failed("run", fmt::format("{}: {}", path, sqlite3_errmsg(runLock_)));
    // Written once in exclusive mode, the file stays locked until closed.
    for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=MEMORY",
                            "BEGIN EXCLUSIVE", "CREATE TABLE held (run TEXT)", "COMMIT"})
        if (sqlite3_exec(runLock_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return failed("run", fmt::format("{}: {}", path, sqlite3_errmsg(runLock_)));
    return {};
}

// The chips begun by runs that ended wait from now on, as "interrupted".
std::string Journal::takeOverEndedRuns() {
    // The runs are collected first, so that the query has ended before the updates change the
    // table it reads.
    std::vector<std::string> runs;
    {
        Statement select(db_, "SELECT DISTINCT run FROM waiting WHERE run IS NOT NULL");
        while (select && sqlite3_step(select.get()) == SQLITE_ROW)
            runs.push_back(select.columnText(0));
    }
    for (const std::string& run : runs) {
        if (run == run_ || RunStillRuns(RunLockPath(path_, run))) continue;
        // Clearing `run` is enough, because begin() already wrote the entry with the interrupted
        // result and reason.
        Statement end(db_, "UPDATE waiting SET run = NULL WHERE run = ?1");
        if (end) end.text(1, run);
        if (!end || sqlite3_step(end.get()) != SQLITE_DONE) return failed("interrupted");
        interrupted_ += static_cast<size_t>(sqlite3_changes(db_));
    }
    return {};
}

std::string Journal::changedOne(sqlite3_stmt* statement, const char* what) {
    // The count is part of the check: a statement can succeed and touch no row, for instance when
    // the entry is missing or already finished.
    if (!statement || sqlite3_step(statement) != SQLITE_DONE || sqlite3_changes(db_) != 1)
        return failed(what);
    // Kept in a file that went away: as good as lost.
    if (sqlite::FileMoved(db_)) return fmt::format(msg::kJournalMoved, path_);
    return {};
}

std::string Journal::begin(ChipRecord& record) {
    std::lock_guard lock(mutex_);
    // The key goes into the caller's record, because reached() and keep() find the entry by it.
    record.key = NewKey();
    // The interrupted result goes into a copy, so the caller's record doesn't carry it while the
    // chip is still being worked on.
    ChipRecord entry = record;
    entry.result = kResultInterrupted;
    entry.reason = msg::kInterruptedReason;
    Statement begin(db_, keep_.c_str());
    if (begin) {
        WriteRecordColumns(entry, begin);
        begin.text(kKeyParameter, entry.key);
        begin.text(kStoreParameter, store_);
        begin.text(kRunParameter, run_);
    }
    return changedOne(begin.get(), "begin");
}

std::string Journal::reached(const ChipRecord& record) {
    std::lock_guard lock(mutex_);
    // If the program dies after this, the entry names the last step reported and the time spent so
    // far. A finished record has no run and is not touched.
    Statement step(db_,
                   "UPDATE waiting SET failed_step = ?2, seconds = ?3 WHERE record_key = ?1 AND "
                   "run IS NOT NULL");
    if (step) {
        step.text(1, record.key);
        step.text(2, record.failedStep);
        step.real(3, record.seconds);
    }
    return changedOne(step.get(), "step");
}

std::string Journal::failed(const char* what, const std::string& why) const {
    return fmt::format(msg::kJournalFailed, path_, fmt::format("{}: {}", what, why));
}

std::string Journal::failed(const char* what) const { return failed(what, sqlite3_errmsg(db_)); }

DrawResult Journal::take(const std::string& pool, uint64_t start) {
    std::lock_guard lock(mutex_);
    std::optional<uint64_t> number;
    const std::string error = sqlite::InTransaction(db_, kBusyWaitMs, [&] {
        // With 98 to 101 leased and a start of 100, this deletes 98 and 99, the statement after it
        // takes 100, and 101 stays for the next chip.
        Statement drop(db_, kDropBelow);
        if (!drop) return false;
        drop.text(1, store_);
        drop.text(2, pool);
        drop.integer(3, start);
        if (sqlite3_step(drop.get()) != SQLITE_DONE) return false;
        Statement take(db_, kTake);
        if (!take) return false;
        take.text(1, store_);
        take.text(2, pool);
        const int step = sqlite3_step(take.get());
        if (step == SQLITE_ROW) {
            number = static_cast<uint64_t>(take.columnInteger(0));
            // The row arrives before the statement has ended; stepping on to SQLITE_DONE finishes
            // it before the transaction closes.
            return sqlite3_step(take.get()) == SQLITE_DONE;
        }
        // No row at all means the lease is used up. That is no error: the caller gets neither a
        // number nor an error text.
        return step == SQLITE_DONE;
    });
    if (!error.empty()) return {std::nullopt, failed("take", error)};
    // Taken from a file that went away, the number could come back with it.
    if (number && sqlite::FileMoved(db_))
        return {std::nullopt, fmt::format(msg::kJournalMoved, path_)};
    return {number, {}};
}

bool Journal::moved() {
    std::lock_guard lock(mutex_);
    return sqlite::FileMoved(db_);
}

size_t Journal::left(const std::string& pool, uint64_t start) {
    std::lock_guard lock(mutex_);
    Statement count(db_,
                    "SELECT count(*) FROM leased WHERE store = ?1 AND pool = ?2 AND number >= ?3");
    // A failure gives 0, the same answer as an empty lease. Only numbers from `start` on count, as
    // take() would drop the rest.
    if (!count) return 0;
    count.text(1, store_);
    count.text(2, pool);
    count.integer(3, start);
    return sqlite3_step(count.get()) == SQLITE_ROW ? static_cast<size_t>(count.columnInteger(0))
                                                   : 0;
}

std::string Journal::addLease(const std::string& pool, const std::vector<uint64_t>& numbers) {
    std::lock_guard lock(mutex_);
    const std::string error = sqlite::InTransaction(db_, kBusyWaitMs, [&] {
        // All numbers go in or none do. One that is already there is skipped, so adding the same
        // lease again doesn't fail.
        for (const uint64_t number : numbers) {
            Statement add(db_,
                          "INSERT OR IGNORE INTO leased (store, pool, number) VALUES (?1, ?2, ?3)");
            if (!add) return false;
            add.text(1, store_);
            add.text(2, pool);
            add.integer(3, number);
            if (sqlite3_step(add.get()) != SQLITE_DONE) return false;
        }
        return true;
    });
    return error.empty() ? error : failed("lease", error);
}

std::string Journal::keep(ChipRecord& record) {
    std::lock_guard lock(mutex_);
    // A record that went through begin() brings its key and completes that entry; one without a
    // key becomes a new entry.
    if (record.key.empty()) record.key = NewKey();
    Statement keep(db_, keep_.c_str());
    if (keep) {
        WriteRecordColumns(record, keep);
        keep.text(kKeyParameter, record.key);
        keep.text(kStoreParameter, store_);
        // No run means the chip is finished, and the record shows up in waiting() from now on.
        keep.null(kRunParameter);
    }
    return changedOne(keep.get(), "keep");
}

ListResult Journal::waiting() {
    std::lock_guard lock(mutex_);
    return waitingLocked(store_);
}

Journal::Others Journal::othersWaiting() {
    std::lock_guard lock(mutex_);
    Others others;
    // Preparing this fails when the file lacks the `stores` table or the `run` column, which is
    // how an older journal is told from a current one. A store without a known name is shown by
    // its key.
    Statement stores(db_,
                     "SELECT DISTINCT w.store, coalesce(s.shown, w.store) FROM waiting w "
                     "LEFT JOIN stores s ON s.id = w.store WHERE w.store <> ?1 AND w.run IS NULL "
                     "ORDER BY w.store");
    // A journal of an older version knows no identities.
    Statement older(db_, stores ? ""
                                : "SELECT DISTINCT store, store FROM waiting WHERE store <> ?1 "
                                  "ORDER BY store");
    Statement& select = stores ? stores : older;
    if (!select) {
        others.error = failed("list");
        return others;
    }
    select.text(1, store_);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        // Calls the variant that takes no lock, since mutex_ is already held here.
        ListResult held = waitingLocked(select.columnText(0));
        // One store that can't be read doesn't stop the others; the last error is reported beside
        // the records that were found.
        if (!held.error.empty()) others.error = held.error;
        others.stores.push_back({select.columnText(1), std::move(held.records)});
    }
    return others;
}

ListResult Journal::waitingLocked(const std::string& store) {
    ListResult result;
    Statement select(db_, WaitingSql(sqlite::PresentRecordColumns(db_, "waiting"), runs_).c_str());
    if (!select) {
        result.error = failed("list");
        return result;
    }
    select.text(1, store);
    int step;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        ChipRecord r = ReadRecordColumns(CurrentRow{select});
        // The journal's `seq` is not a record id. The id stays 0, as for any record not yet
        // committed to a store.
        r.id = 0;
        r.key = select.columnText(kKeyColumn);
        result.records.push_back(std::move(r));
    }
    // The loop also ends on an error, so the last step tells the two apart. Records read before
    // the error are still returned.
    if (step != SQLITE_DONE) result.error = failed("list");
    return result;
}

std::string Journal::delivered(const std::string& key) {
    std::lock_guard lock(mutex_);
    Statement remove(db_, "DELETE FROM waiting WHERE record_key = ?1");
    if (remove) remove.text(1, key);
    // The number of rows is not checked, unlike in changedOne: deleting a key that is already gone
    // succeeds, so a delivery can be confirmed twice.
    if (!remove || sqlite3_step(remove.get()) != SQLITE_DONE) return failed("delivered");
    return {};
}

}  // namespace vesk::production
