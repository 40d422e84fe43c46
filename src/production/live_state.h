#pragma once
// What a station is doing now, published to its store for the fleet view:
// the station's job, chip and images, and per port the tile a window draws
// (state, progress, serial number, last result with reason and seconds),
// plus its counters.
//
// Publishing is best-effort and never on a chip's path: workers only change
// the snapshot in memory and wake the publisher's own thread, which writes
// the latest snapshot at every change (at most every kCoalesce) and once a
// second while nothing changes, so the fleet view can tell a silent station
// from an idle one. A store that is down only costs that thread its time.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "production/station.h"

namespace vesk::production {

struct PortLive {
    ChipState state = ChipState::Waiting;
    int percent = 0;
    std::optional<uint64_t> serialNumber;
    std::string lastResult;  // "ok", "failed", "stopped"; "" before the first chip
    std::string lastReason;
    double lastSeconds = 0;
};

struct StationLive {
    std::string station;
    std::string host;
    std::string job;
    std::string chip;
    std::string startedUtc;
    nlohmann::json images = nlohmann::json::object();  // kind -> file, crc, sha256, buildId
    std::map<std::string, PortLive> ports;
    StationTotals totals;
};

// The words a tile shows for a state ("WRITING", "OK", ...), lower case.
std::string_view ChipStateName(ChipState state);

nlohmann::json LiveJson(const StationLive& live);

// The snapshot's start: who, where, what is programmed.
StationLive LiveOf(const StationSetup& setup);

class LivePublisher {
public:
    static constexpr std::chrono::milliseconds kCoalesce{100};
    static constexpr std::chrono::milliseconds kHeartbeat{1000};

    LivePublisher(std::shared_ptr<ProductionStore> store, StationLive start);
    ~LivePublisher();
    LivePublisher(const LivePublisher&) = delete;
    LivePublisher& operator=(const LivePublisher&) = delete;

    // Worker threads, several at once; they return at once.
    void progress(const ChipProgress& progress);
    void finished(const ChipResult& result, const StationTotals& totals);

private:
    void loop();
    void changed();

    const std::shared_ptr<ProductionStore> store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    StationLive live_;
    bool dirty_ = true;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace vesk::production
