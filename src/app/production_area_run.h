#pragma once
// One run of the Production Area: a station over a prepared job, the
// watcher that tells it which ports are present, and the tile board its
// workers report to. The window's page is a thin view over this.
//
// - start() lists the ports present, shows a waiting tile for every port the
//   job names and starts the watcher thread: it reads the day's counters from
//   the records, programs the named ports present at Start, then programs
//   each port as it appears (only
//   the named ones, or with "all ports" every one) side by side, each in its
//   own worker. A port that stays is programmed again only once it has gone
//   and come back; the board hears of every port that goes, so its finished
//   tile waits for the next board.
// - stop() returns at once: the watcher ends within one poll, every worker at
//   its next block (its chip ends failed, "stopped", its port closed and its
//   record committed). ended() says when all of them are done.
//
// Threads: start(), stop(), ended() and the destructor are called from one
// controlling thread (the GUI thread); none of them waits for a chip except
// the destructor, which stops and joins everything (the window calls it when
// ended() holds, or while it closes). ended() turns true a moment after the
// last worker's chipFinished, so a window looks again on a timer while
// stopping.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_model.h"
#include "app/production_board.h"
#include "app/production_header.h"
#include "production/port_watch.h"
#include "production/station.h"

namespace vesk::app {

class ProductionRun {
public:
    ProductionRun(const production::PreparedJob& job, TileBoard& board,
                  production::PortWatch watch = {});
    ~ProductionRun();
    ProductionRun(const ProductionRun&) = delete;
    ProductionRun& operator=(const ProductionRun&) = delete;

    void start();
    void stop();
    bool stopping() const { return stop_.load(); }
    // stop() was asked, the watcher has left and no worker runs.
    bool ended() const;
    // What the records said when the run began (set once the watcher has
    // read them).
    std::optional<RecordsView> records() const;
    // Why the station stopped programming by itself (its journal gone), or "".
    std::string halted() const { return station_.halted(); }

private:
    void watch(const std::vector<std::string>& atStart);
    // The job's ports, or none for every port.
    std::vector<std::string> wanted() const;

    const production::PreparedJob& job_;
    TileBoard& board_;
    production::PortWatch watch_;
    production::Station station_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> watchEnded_{false};
    mutable std::mutex mutex_;
    std::optional<RecordsView> records_;
    std::thread watcher_;
};

}  // namespace vesk::app
