#include "app/production_area_run.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "link/port_changes.h"
#include "link/port_entry.h"
#include "link/system_ports.h"

namespace vesk::app {

namespace {

using Clock = std::chrono::steady_clock;
// How often the watcher looks for a stop, and lists the ports even without
// an event (one may have been missed).
constexpr auto kStopCheck = std::chrono::milliseconds(50);
constexpr auto kLookAgain = std::chrono::seconds(1);

}  // namespace

ProductionRun::ProductionRun(const PreparedJob& job, TileBoard& board, PortWatch watch)
    : job_(job), board_(board), watch_(std::move(watch)), station_(job.setup, board) {}

ProductionRun::~ProductionRun() {
    stop();
    if (watcher_.joinable()) watcher_.join();
    // The station's destructor joins its workers.
}

void ProductionRun::start() {
    if (watcher_.joinable()) return;
    board_.startRun();
    // What is there at the press of Start, taken here so that a board plugged
    // a moment later counts as new.
    std::vector<std::string> present = presentPorts();
    const std::set<std::string> now(present.begin(), present.end());
    for (const std::string& port : job_.ports) board_.addPort(port, now.count(port) != 0);
    watcher_ = std::thread([this, present = std::move(present)] { watch(present); });
}

void ProductionRun::stop() {
    stop_ = true;
    station_.stopAll();
}

bool ProductionRun::ended() const { return stop_ && watchEnded_ && station_.running() == 0; }

std::optional<RecordsView> ProductionRun::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> ProductionRun::presentPorts() const {
    const std::vector<std::string> entries =
        watch_.list ? watch_.list() : link::SystemPortEntries();
    std::vector<std::string> ports;
    for (const std::string& entry : entries) {
        std::string port = link::PortNameOf(entry);
        if (job_.allPorts ||
            std::find(job_.ports.begin(), job_.ports.end(), port) != job_.ports.end())
            ports.push_back(std::move(port));
    }
    return ports;
}

void ProductionRun::watch(const std::vector<std::string>& atStart) {
    link::PortChanges changes(watch_.virtualDir, watch_.useUdev);

    // The day's counters come before any chip of this run is recorded, so
    // none is counted twice.
    RecordsView view = ReadRecords(*job_.setup.store, job_.setup, LocalMidnightUtc());
    board_.setDayBase(view.counters);
    {
        std::lock_guard lock(mutex_);
        records_ = std::move(view);
    }

    // Named ports present at Start are programmed at once; with "all ports"
    // only what appears from then on.
    board_.portsPresent(atStart);
    station_.portsPresent(atStart, false);
    if (!job_.allPorts)
        for (const std::string& port : atStart)
            if (!stop_) station_.program(port);

    // The first look comes at once: ports may have come while the records
    // were read.
    auto lastLook = Clock::now() - kLookAgain;
    while (!stop_) {
        const bool events = changes.wait(kStopCheck);
        if (stop_) break;
        if (!events && Clock::now() - lastLook < kLookAgain) continue;
        const std::vector<std::string> ports = presentPorts();
        board_.portsPresent(ports);
        station_.portsPresent(ports);
        lastLook = Clock::now();
    }
    // A port programmed while stop() ran is stopped here.
    station_.stopAll();
    watchEnded_ = true;
}

}  // namespace vesk::app
