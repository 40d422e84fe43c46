#pragma once
// The Production Area page without a view: the job it has loaded (read on a
// worker), the run it starts and stops, and everything the page shows (the
// header's lines, the counters, which buttons are on, what the line needs
// from the operator, the tiles). The Qt and Win32 pages only show this and
// forward their buttons to openJob/start/stop.
//
// Life of the page:
//   no job --openJob--> loading --done--> ready (or no job, with the refusal)
//   ready --openJob--> loading           (the previous job stays until then)
//   ready --start--> running --stop--> stopping --every worker gone--> ready
//
// Threads: every member is for the GUI thread, except holds(), which any
// thread may ask. The model reaches the GUI thread through `post`, the
// view's mailbox (any thread calls it; the closure runs on the GUI thread
// and may be dropped when the mailbox goes). A posted closure uses this
// model, so the mailbox must go after the model, with no message loop
// between the two. Nothing here waits for a chip or a store on the GUI
// thread: the job is read on a worker, and the end of a stopping run is
// watched on another, which hands the end back through `post`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/production_area_run.h"
#include "app/production_board.h"
#include "app/production_header.h"
#include "production/job_preparation.h"
#include "production/port_watch.h"

namespace vesk::app {

class ProductionPageModel {
public:
    using Post = std::function<void(std::function<void()>)>;

    // What the view hears, always on the GUI thread.
    struct Listener {
        // The board has changes: paint them after repaintDelay().
        std::function<void()> tilesChanged;
        // The header, the buttons, the hint (and maybe the tiles) changed:
        // show them all now.
        std::function<void()> pageChanged;
        // A run began (true) or has fully ended (false): the window locks
        // and unlocks the main page's operations.
        std::function<void(bool)> runningChanged;
    };

    // The header's values, one per caption.
    struct Header {
        std::string job;
        std::string chip;
        std::string images;  // one line per image
        std::string serial;
        std::string records;
        std::string ports;
        std::string error;  // why the last job, its records or its run were refused or stopped, or
                            // that its store is away; "" when none
        bool operator==(const Header&) const = default;
    };

    enum class State { NoJob, Loading, Ready, Running, Stopping };
    struct Buttons {
        bool openJob = false;
        bool start = false;
        bool stop = false;
        bool operator==(const Buttons&) const = default;
    };
    static Buttons ButtonsFor(State state);

    ProductionPageModel(Post post, Listener listener);
    // Stops the run and waits for its workers.
    ~ProductionPageModel();
    ProductionPageModel(const ProductionPageModel&) = delete;
    ProductionPageModel& operator=(const ProductionPageModel&) = delete;

    // Where the run looks for ports; tests point it at their own folder.
    void setPortWatch(production::PortWatch watch) { watch_ = std::move(watch); }

    // Reads the job on a worker; the header shows it, or why it was refused,
    // when done. Ignored while a job loads or a run is on (the button is off).
    void openJob(const std::string& path);
    // Ignored unless a job is ready.
    void start();
    // Returns at once; the run ends once every worker has stopped.
    void stop();
    // Stops the run and waits for its workers and the job reader: the
    // window is closing.
    void shutDown();

    State state() const;
    bool jobLoaded() const { return job_ != nullptr; }
    bool loading() const { return loading_; }
    bool running() const { return run_ != nullptr; }
    bool stopping() const { return run_ && run_->stopping(); }

    bool openJobEnabled() const { return ButtonsFor(state()).openJob; }
    bool startEnabled() const { return ButtonsFor(state()).start; }
    bool stopEnabled() const { return ButtonsFor(state()).stop; }

    Header header() const;
    std::string runCounters() const { return CountersText(board_.run()); }
    std::string dayCounters() const { return CountersText(board_.day()); }
    // What the line needs from the operator now, above the tiles.
    std::string lineHint() const;

    // Tile repaints: at most one per gate interval however many events the
    // workers send. How long a change seen now waits, and the changes to
    // paint (the gate counts the paint from `now`).
    std::chrono::milliseconds repaintDelay(RepaintGate::Clock::time_point now) const {
        return gate_.delayAt(now);
    }
    TileBoard::Changes takeTileChanges(RepaintGate::Clock::time_point now);

    TileBoard& board() { return board_; }
    const TileBoard& board() const { return board_; }
    // Whether a tile's worker or board holds `port` now. Any thread.
    bool holds(const std::string& port) const { return board_.holds(port); }

private:
    void takeJob(production::JobPreparation prepared, RecordsView records);
    void watchForEnd();
    void finishRun();
    std::optional<uint64_t> nextSerial() const;

    Post post_;
    Listener listener_;
    TileBoard board_;
    RepaintGate gate_;
    production::PortWatch watch_;
    std::unique_ptr<production::PreparedJob> job_;
    Header jobLines_;  // what job_ fixes of the header, built when it is taken
    std::optional<uint64_t> recordsNextSerial_;
    std::string error_;
    std::unique_ptr<ProductionRun> run_;
    std::thread loader_;
    std::atomic<bool> closing_{false};  // ends the loader's wait for a server
    std::jthread endWatch_;
    bool loading_ = false;
    bool ranBefore_ = false;  // a run of this job has ended
};

}  // namespace vesk::app
