#pragma once
// What the Production Area's header shows about a prepared job: its images
// and what the records say about the station.
//
// ReadRecords may connect to a PostgreSQL server: it blocks, so the window
// calls it on a worker, never on its GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/production_board.h"
#include "production/job_preparation.h"

namespace vesk::app {

// "code   fw.hex   4096 bytes   CRC 1A2B", one line per image the job loads.
std::vector<std::string> JobImageLines(const production::StationSetup& setup);

// What the records say about a station: its chips since `sinceUtc` and the
// number the pool would hand out next (the highest recorded in the pool plus
// one, at least the pool's start; another station may draw in between).
struct RecordsView {
    Counters counters;
    std::optional<uint64_t> nextSerial;
    std::string error;
};
RecordsView ReadRecords(production::RecordStore& store, const production::StationSetup& setup,
                        const std::string& sinceUtc);

// The UTC time of the last local midnight, as records carry times: the
// start of "today" for the day's counters.
std::string LocalMidnightUtc();

}  // namespace vesk::app
