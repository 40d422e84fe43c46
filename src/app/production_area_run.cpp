#include "app/production_area_run.h"

#include <set>

namespace vesk::app {

ProductionRun::ProductionRun(const production::PreparedJob& job, TileBoard& board,
                             production::PortWatch watch)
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
    std::vector<std::string> present = production::PresentPorts(watch_, wanted());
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

std::vector<std::string> ProductionRun::wanted() const {
    return job_.allPorts ? std::vector<std::string>{} : job_.ports;
}

void ProductionRun::watch(const std::vector<std::string>& atStart) {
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

    production::FollowPorts(watch_, wanted(), stop_, [&](const std::vector<std::string>& ports) {
        board_.portsPresent(ports);
        station_.portsPresent(ports);
    });
    // A port programmed while stop() ran is stopped here.
    station_.stopAll();
    watchEnded_ = true;
}

}  // namespace vesk::app
