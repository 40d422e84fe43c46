#pragma once
// A production job made ready for a station that a window runs: the job
// file read, chip and baud checked against the chip table, the images loaded
// and the records store opened. The same checks refuse a job the command
// line refuses, before any port opens.
//
// PrepareJob reads files and may connect to a PostgreSQL server: it blocks,
// so a window calls it on a worker, never on its GUI thread.

#include <optional>
#include <string>
#include <vector>

#include "production/station.h"

namespace vesk::production {

struct PreparedJob {
    std::string file;  // the job file as given
    std::string name;  // the file's name without folder and extension
    StationSetup setup;
    std::vector<std::string> ports;  // the ports the job names; empty with allPorts
    bool allPorts = false;           // every port that appears
    std::string recordsLocation;     // never with its password
};

struct JobPreparation {
    std::optional<PreparedJob> job;
    std::string error;  // why the job was refused, with file, line and key where known
};

JobPreparation PrepareJob(const std::string& path);

}  // namespace vesk::production
