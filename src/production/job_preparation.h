#pragma once
// A production job made ready for a station: the window's from a job file,
// the command line's from its options merged over one. Both end in the same
// PrepareJob over settings and loaded images: the pinned digests, the serial
// number's place, the records store and the record path, before any port
// opens.
//
// PrepareJob reads files and may connect to a PostgreSQL server: it blocks,
// so a window calls it on a worker, never on its GUI thread.

#include <atomic>
#include <memory>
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
    // Set when the store's server did not answer and the station rides that
    // out as an outage (StoreAccess::Station): why. Also beside a refusal
    // that came after.
    std::string storeAway;
};

// How the records store is opened. A station that rides out a server away at
// the start opens it with StoreAccess::Station; `stop` ends the wait for it.
struct StoreOpening {
    StoreAccess access = StoreAccess::ReadWrite;
    const std::atomic<bool>* stop = nullptr;
};

// Reads the job file at `path`, checks its chip, baud and images against the
// chip table, loads the images by their extensions, then prepares as below.
JobPreparation PrepareJob(const std::string& path, const StoreOpening& opening = {});

// The images a station programs, as the front end loaded them.
struct LoadedImages {
    std::shared_ptr<const image::ImageSet> images;
    boot::ImageKinds kinds;
};

// Sets a station up from `job` as the front end checked it (chip listed,
// baud offered, a complete serial block with a code image) and `loaded`.
// Refusals of a value the job file gave name its line and key; "" for the
// job's file means no job file, and no job name in the records.
JobPreparation PrepareJob(const JobSettings& job, LoadedImages loaded,
                          const StoreOpening& opening = {});

}  // namespace vesk::production
