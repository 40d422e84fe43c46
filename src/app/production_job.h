#pragma once
// A production job made ready for the window's Production Area: the job
// file read, chip and baud checked against the chip table, the images loaded
// and the records store opened, with what the page's header shows. The same
// checks refuse a job the command line refuses, before any port opens.
//
// PrepareJob reads files and may connect to a PostgreSQL server: it blocks,
// so the window calls it on a worker, never on its GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/production_board.h"
#include "production/job_file.h"
#include "production/station.h"

namespace vesk::app {

struct PreparedJob {
    std::string file;  // the job file as given
    std::string name;  // the file's name without folder and extension
    production::StationSetup setup;
    std::vector<std::string> ports;       // the ports the job names; empty with allPorts
    bool allPorts = false;                // every port that appears
    std::vector<std::string> imageLines;  // "code  fw.hex  4096 bytes  CRC 1A2B"
    std::string recordsLocation;
};

struct JobPreparation {
    std::optional<PreparedJob> job;
    std::string error;  // why the job was refused, with file, line and key where known
};

JobPreparation PrepareJob(const std::string& path);

// What the records say about a station: its chips since `sinceUtc` and the
// number the pool would hand out next (the highest recorded in the pool plus
// one, at least the pool's start; another station may draw in between).
struct RecordsView {
    Counters counters;
    std::optional<uint64_t> nextSerial;
    std::string error;
};
// Blocks like PrepareJob.
RecordsView ReadRecords(production::RecordStore& store, const production::StationSetup& setup,
                        const std::string& sinceUtc);

// The UTC time of the last local midnight, as records carry times: the
// start of "today" for the day's counters.
std::string LocalMidnightUtc();

}  // namespace vesk::app
