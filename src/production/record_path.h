#pragma once
// Where a station's chips take their serial numbers and keep their records,
// chosen once when the station is set up (ChooseRecordPath):
// - straight to a store on this machine's disk: numbers are drawn from it
//   and each record is committed to it;
// - through the station's journal for a store on a server: numbers come
//   from the station's lease and records are kept in the journal, from
//   where forward() delivers them whenever the server answers, so an outage
//   does not stop the line.
// Every call may come from several workers and the forwarder at once.

#include <memory>
#include <optional>
#include <string>

#include "production/chip_record.h"
#include "production/job_file.h"
#include "production/journal.h"
#include "production/store.h"

namespace vesk::production {

struct Forwarded {
    bool delivered = true;  // nothing is left waiting
    // What the store said: its refusal, or "" once it took a record;
    // nullopt when it could not be reached or nothing waited.
    std::optional<std::string> said;
    std::string error;  // the journal's own failure, or a lease the store refused
};

class RecordPath {
public:
    virtual ~RecordPath() = default;
    // A number of `serial`'s pool for one chip, or the reason there is none.
    // `leaseSize`: how many numbers a lease draws at once.
    virtual DrawResult draw(const SerialSettings& serial, unsigned leaseSize) = 0;
    // Makes the record durable (with its id where the store gives one
    // now); the reason it is not, or "".
    virtual std::string keep(ChipRecord& record) = 0;
    // A chip that is about to be erased, at its step (record.failedStep):
    // through a journal it is entered there first, so a station killed from
    // here on still accounts for its number ("interrupted" on the next run).
    // The reason it cannot be, or "".
    virtual std::string begin(ChipRecord& record) {
        (void)record;
        return {};
    }
    // The begun chip has reached record.failedStep.
    virtual void reached(const ChipRecord& record) { (void)record; }
    // The journal records go through, or null when they go straight to the
    // store (nothing to forward).
    virtual Journal* journal() { return nullptr; }
    // Why nothing kept from now on would last (the journal's file was
    // removed or replaced), or "".
    virtual std::string lost() { return {}; }
    // Records kept that the store does not have yet.
    virtual size_t waiting() { return 0; }
    // Delivers what waits, oldest first, and tops the lease up when fewer
    // than half of `leaseSize` numbers are left.
    virtual Forwarded forward(const SerialSettings& serial, unsigned leaseSize) {
        (void)serial, (void)leaseSize;
        return {};
    }
};

struct RecordPathMade {
    std::shared_ptr<RecordPath> path;
    std::string error;  // why the journal cannot be used
};

// Straight to `store` when it is local; otherwise through the journal at
// `journalPath` (DefaultJournalPath(station) when empty).
RecordPathMade MakeRecordPath(std::shared_ptr<ProductionStore> store, const std::string& station,
                              const std::string& journalPath);

}  // namespace vesk::production
