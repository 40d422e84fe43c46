#pragma once
// A station's own journal: one SQLite file in the station's state folder
// that lets it run on while its shared store (a PostgreSQL server) is away.
//
// - Leases: serial numbers drawn from the shared store in blocks, kept here
//   until a chip takes one. A number is taken in one committed transaction
//   before it is written to a chip, so a crash never hands it out twice; the
//   shared store never gives a leased number to anyone else, so a lease
//   that is lost with the file is spent, never reused.
// - Chips begun: a chip that took its number is entered here (on disk)
//   before its flash is erased, as an "interrupted" record at the step it
//   has reached, which keep() completes. Entries of a run of the station
//   that ended without completing them (killed, power lost) wait as they
//   are from the next opening on, so every number taken has a record.
// - Waiting records: a chip's record is committed here (on disk when keep()
//   returns) before the chip is reported ok, with a key of its own, and
//   stays until the shared store has it. Delivering the same key twice
//   stores it once there.
//
// A journal is opened for one shared store and keys what it keeps by the
// store's own identity, so a station that moves to another database never
// mixes the two and one server written two ways is still one store: every
// call reads and writes that store's leases and records only. Until the
// store's identity is known (its server has not answered yet), the identity
// last seen at its location stands in, else the location itself (as shown,
// without a password), taken over by the identity once it answers. What
// waits for another store stays, listed by othersWaiting().
// Every call may come from several threads and processes at once; failures
// come back as texts that name the file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "production/chip_record.h"
#include "production/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::production {

class Journal;

struct JournalOpened {
    std::unique_ptr<Journal> journal;
    std::string error;  // "journal <path>: ..."
};

class Journal {
public:
    // Opens or creates the file and its folder for the store `shown` at
    // (its location without a password) whose identity is `id` ("" when not
    // known yet). ReadOnly: opens it only when it is there, for listings.
    static JournalOpened Open(const std::string& path, const std::string& shown,
                              const std::string& id, bool readOnly = false);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }
    // The store's identity once known, else its location.
    std::string store();
    // The store answered with identity `id`: what was kept under its
    // location is its own from now on. The failure, or "".
    std::string knownAs(const std::string& id);
    // Whether the file was removed or replaced since it was opened: nothing
    // kept from now on would be read again.
    bool moved();

    // Takes the smallest leased number of `pool` at or above `start`
    // (smaller ones are dropped: the pool has moved past them). No number
    // and no error when none is left.
    DrawResult take(const std::string& pool, uint64_t start);
    // Leased numbers of `pool` still at hand, at or above `start`.
    size_t left(const std::string& pool, uint64_t start);
    // The failure, or "".
    std::string addLease(const std::string& pool, const std::vector<uint64_t>& numbers);
    // Held while a lease is drawn from the shared store: chips that find no
    // number left together share the lease the first of them draws.
    std::mutex& leaseDraw() { return leaseDraw_; }

    // Enters a chip begun at its step (record.failedStep), giving `record`
    // its key; the failure, or "".
    std::string begin(ChipRecord& record);
    // The begun chip has reached record.failedStep; the failure, or "".
    std::string reached(const ChipRecord& record);
    // Keeps the record until delivered, giving it a key when it has none
    // (a begun chip's entry becomes this record); the failure, or "".
    std::string keep(ChipRecord& record);
    // Chips begun by runs that ended before completing them, found when
    // this one opened: waiting as "interrupted" records now.
    size_t interrupted() const { return interrupted_; }
    // The records still waiting, oldest first, with their keys (id 0).
    ListResult waiting();
    // The failure, or "".
    std::string delivered(const std::string& key);

    // What waits for other stores, each with where it was last seen; never
    // dropped, delivered by a run whose records go there.
    struct OtherStore {
        std::string shown;
        std::vector<ChipRecord> records;
    };
    struct Others {
        std::vector<OtherStore> stores;
        std::string error;
    };
    Others othersWaiting();

private:
    Journal(std::string path, std::string shown, std::string store, sqlite3* db);
    ListResult waitingLocked(const std::string& store);
    std::string holdRun();
    std::string takeOverEndedRuns();
    std::string changedOne(sqlite3_stmt* statement, const char* what);
    std::string failed(const char* what, const std::string& why) const;
    std::string failed(const char* what) const;

    const std::string path_;
    const std::string shown_;
    std::string store_;  // the key of what is kept for the store
    sqlite3* db_;
    const std::string keep_;
    // Whether the file has begun chips (a journal of an older version, only
    // read, has none).
    bool runs_ = true;
    // This run's own lock file beside the journal, held while it runs: the
    // system lets go of it however the process ends, which tells the next
    // run that the chips this one began will not be completed.
    std::string run_;
    sqlite3* runLock_ = nullptr;
    size_t interrupted_ = 0;
    // One connection for the station's workers: a transaction of one must
    // not open inside another's.
    std::mutex mutex_;
    std::mutex leaseDraw_;
};

// Where a station keeps its journal: a file named after the station in
// $XDG_STATE_HOME/vesk-boottool (else ~/.local/state/vesk-boottool, on
// Windows %LOCALAPPDATA%\vesk-boottool).
std::string DefaultJournalPath(const std::string& station);

}  // namespace vesk::production
