#pragma once
// A station's own journal: one SQLite file in the station's state folder
// that lets it run on while its shared store (a PostgreSQL server) is away.
//
// - Leases: serial numbers drawn from the shared store in blocks, kept here
//   until a chip takes one. A number is taken in one committed transaction
//   before it is written to a chip, so a crash never hands it out twice; the
//   shared store never gives a leased number to anyone else, so a lease
//   that is lost with the file is spent, never reused.
// - Waiting records: a chip's record is committed here (on disk when keep()
//   returns) before the chip is reported ok, with a key of its own, and
//   stays until the shared store has it. Delivering the same key twice
//   stores it once there.
//
// Leases and records belong to one shared store (its location as shown,
// without a password), so a station that moves to another database never
// mixes the two. Every call may come from several threads and processes
// at once; failures come back as texts.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/chip_record.h"

struct sqlite3;

namespace vesk::production {

class Journal {
public:
    // Opens or creates the file and its folder (ReadOnly: opens it only
    // when it is there, for listings). The error names the file.
    static std::unique_ptr<Journal> Open(const std::string& path, std::string& error,
                                         bool readOnly = false);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }

    // Takes the smallest leased number of `pool` at or above `start`
    // (smaller ones are dropped: the pool has moved past them). nullopt with
    // an empty error when none is left.
    std::optional<uint64_t> take(const std::string& store, const std::string& pool, uint64_t start,
                                 std::string& error);
    // Leased numbers of `pool` still at hand, at or above `start`.
    size_t left(const std::string& store, const std::string& pool, uint64_t start);
    bool addLease(const std::string& store, const std::string& pool,
                  const std::vector<uint64_t>& numbers, std::string& error);
    // Held while a lease is drawn from the shared store: chips that find no
    // number left together share the lease the first of them draws.
    std::mutex& leaseDraw() { return leaseDraw_; }

    // Keeps the record until delivered, giving it a key when it has none.
    bool keep(const std::string& store, ChipRecord& record, std::string& error);
    // The records still waiting for `store`, oldest first, with their keys
    // (id 0). An empty store: those of every store.
    std::vector<ChipRecord> waiting(const std::string& store, std::string& error);
    bool delivered(const std::string& key, std::string& error);

private:
    Journal(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    std::string failed(const char* what) const;

    const std::string path_;
    sqlite3* db_;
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
