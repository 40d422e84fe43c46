#pragma once
// Serial-number pools and chip records behind two small interfaces, so the
// station neither knows nor cares where they live.
//
// Contracts shared by every backend:
// - Every call may run on several threads at once (the station's workers)
//   and in several processes or stations at once against the same store.
// - A number handed out by draw() is never handed out again, whatever
//   happens afterwards: it is spent as soon as draw() returns it.
// - commit() returns only once the record is durable; a failure means the
//   record is not there (and the chip must not be reported ok).
// - Nothing throws; failures come back as texts for the record and the user.
// - A location is never shown with its password (ShownLocation).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "production/chip_record.h"
#include "production/record_query.h"

namespace vesk::production {

struct DrawResult {
    std::optional<uint64_t> number;
    std::string error;  // why none was drawn
};

struct LeaseResult {
    std::vector<uint64_t> numbers;  // each handed out to this caller only
    std::string error;              // why none (or fewer than asked) came
};

struct CommitResult {
    int64_t id = 0;        // the record's id when stored
    std::string error;     // "" when stored
    bool refused = false;  // the store answered and said no (a right taken away), not unreachable

    bool stored() const { return error.empty(); }
};

struct ListResult {
    std::vector<ChipRecord> records;  // oldest first
    std::string error;
};

class SerialPool {
public:
    virtual ~SerialPool() = default;
    // The next number of `pool`. A pool that does not exist yet starts at
    // `start`; one that stands below `start` moves up to it (never down).
    virtual DrawResult draw(const std::string& pool, uint64_t start) = 0;
    // Up to `count` numbers of `pool` at once, for a station's lease. Every
    // number returned is spent for everyone else, used or not.
    virtual LeaseResult lease(const std::string& pool, uint64_t start, unsigned count) {
        LeaseResult result;
        while (result.numbers.size() < count) {
            const DrawResult drawn = draw(pool, start);
            if (!drawn.number) {
                result.error = drawn.error;
                break;
            }
            result.numbers.push_back(*drawn.number);
        }
        return result;
    }
};

class RecordStore {
public:
    virtual ~RecordStore() = default;
    // A store that is not local() stores a record with a key once whatever
    // happens: committing the same key again (its first reply was lost)
    // stores nothing new and succeeds.
    virtual CommitResult commit(const ChipRecord& record) = 0;
    // Records whose time is at or after `sinceUtc` (normalised; "" for all).
    virtual ListResult list(const std::string& sinceUtc) = 0;
};

// One place holding both, as each backend does.
class ProductionStore : public SerialPool, public RecordStore, public RecordReader {
public:
    // Writes the station's live state over its last one (PostgreSQL also
    // NOTIFYs vesk_live with the station's name). Best-effort: the error,
    // or "". A store without a live table keeps nothing.
    virtual std::string publishLive(const std::string& station, const std::string& stateJson) {
        (void)station, (void)stateJson;
        return {};
    }

    // The location as given, without a password: a file path or a
    // postgresql:// URI.
    virtual std::string location() const = 0;
    // Whether the store lives on this machine's disk, so that a commit is
    // as durable and as available as a local journal would be.
    virtual bool local() const { return true; }
    // The store's own identity, the same however its location is written;
    // "" where it has none or it is not known yet (a server not reached).
    virtual std::string identity() const { return {}; }
};

struct OpenResult {
    std::unique_ptr<ProductionStore> store;
    std::string error;  // "records <where>: cannot be opened (...)"
    // The server did not answer (error says why): an outage, not an input
    // error. Opened for a Station, the store is there all the same.
    bool away = false;
};

// Whether `location` names a PostgreSQL server rather than a SQLite file.
bool IsPostgresLocation(const std::string& location);

// `location` as it may be shown, printed or kept: a URI's password (in the
// user part or a password= parameter) is left out.
std::string ShownLocation(const std::string& location);

// ReadOnly: a SQLite file is only read (records listings), while a server is
// set up as a station would (its owner's first listing creates the schema).
// Viewer: nothing is created or upgraded anywhere, for a role that may only
// read; an older schema is read as it is. Station: ReadWrite, and a server
// that does not answer yet still gives a store, set up once it answers, so
// a station rides the outage out from its first chip.
enum class StoreAccess { ReadWrite, ReadOnly, Viewer, Station };

// Opens (creating on first use) the store at `location`: a postgresql:// or
// postgres:// URI, else a SQLite file path. The schema is created or checked.
// Once `stop` is raised, a server's store ends what it waits for at once
// and refuses every later call (a station told to end now); a file store
// does not wait and ignores it.
OpenResult OpenStore(const std::string& location, StoreAccess access = StoreAccess::ReadWrite,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace vesk::production
