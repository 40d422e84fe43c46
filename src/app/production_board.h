#pragma once
// The Production Area's tiles without Qt: one tile per port, what it shows
// (state text, colours, progress, serial number, last result) and the run's
// counters, fed by the station's events.
//
// Life of a tile:
//   waiting -> connecting -> erasing -> writing n % -> verifying -> starting
//   -> recording -> ok | failed         (any step may end in failed)
//   ok | failed --port gone--> waiting  (the last result stays on the tile)
//   any but a worker's --line stopped--> stopped --Start--> waiting
// A finished tile keeps its colour until its board is taken away, so an
// operator sees which board to pull; the station programs the port again
// only after it has gone and come back. Once the line stops no tile claims
// a state it only has while the line runs.
//
// Threads: the station calls the listener on its workers' threads, several
// at once; the page reads on the GUI thread. Every member takes one mutex.
// `onChange` runs (outside the lock) when the board goes from clean to
// changed, so the page schedules one repaint per batch of events, however
// many arrive; takeChanges() makes it clean again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/station.h"

namespace vesk::app {

enum class TilePhase {
    Waiting,
    Connecting,
    Erasing,
    Writing,
    Verifying,
    Starting,
    Recording,
    Ok,
    Failed,
    Stopped,  // the line is not running
};

// What a tile looks like, by what its phase means to an operator.
enum class TileTone { Neutral, Busy, Ok, Failed };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct TileLook {
    Rgb background;
    Rgb text;
    bool operator==(const TileLook&) const = default;
};

TileTone ToneOf(TilePhase phase);
TileLook LookOf(TileTone tone);
TilePhase PhaseOf(production::ChipState state);

struct TileResult {
    bool ok = false;
    std::optional<uint64_t> serialNumber;
    std::string reason;  // "" when ok
    double seconds = 0;
    bool operator==(const TileResult&) const = default;
};

struct Tile {
    std::string port;
    std::string adapterSerial;  // "" when the adapter has none
    TilePhase phase = TilePhase::Waiting;
    int percent = 0;                       // the progress bar, 0..100
    std::optional<uint64_t> serialNumber;  // of the chip on the port now
    std::optional<TileResult> last;        // the previous chip's end
    bool present = true;                   // the port is there now
    bool active = false;                   // a worker holds the port

    bool operator==(const Tile&) const = default;
};

// Texts of a tile, large state first: "writing 42 %", "#1003",
// "ok  2.4 s", "failed: verify failed  1.2 s".
std::string StateText(const Tile& tile);
std::string SerialText(const Tile& tile);
std::string ResultText(const Tile& tile);
// Beside the port: its adapter's USB serial number, or that it is not there.
std::string AdapterText(const Tile& tile);
// What the operator does next at this tile ("take the board out"), or "".
std::string HintText(const Tile& tile);

// What the page says above its tiles: what the line needs from the
// operator now, or "".
struct LineView {
    bool jobLoaded = false;
    bool loading = false;
    bool running = false;
    bool stopping = false;
    bool ranBefore = false;   // a run of this job has ended
    bool anyBoardIn = false;  // a tile's port is there or a worker has it
};
std::string LineHint(const LineView& view);

struct Counters {
    unsigned ok = 0;
    unsigned failed = 0;  // stopped chips too: they left without a good image
    bool operator==(const Counters&) const = default;
};
// "ok 4  failed 1  yield 80.0 %"; no yield before the first chip.
std::string CountersText(const Counters& counters);

class TileBoard : public production::StationListener {
public:
    explicit TileBoard(std::function<void()> onChange = {});

    // A port the run will program (a port the job names, known before its
    // board is there): a waiting tile. Tiles keep the order they came in.
    void addPort(const std::string& port, bool present, const std::string& adapterSerial = {});
    // The ports present now: tiles of ports that went wait for the next board.
    void portsPresent(const std::vector<std::string>& ports);
    // Counters of the day from the records, before this run's chips.
    void setDayBase(Counters base);
    // A new run: the run's counters start at 0; tiles stay and wait.
    void startRun();
    // The run has ended (no worker is left): every tile shows the line stopped.
    void endRun();
    // Everything goes (a new job).
    void clear();

    // StationListener.
    void chipProgress(const production::ChipProgress& progress) override;
    void chipFinished(const production::ChipResult& result) override;

    struct Changes {
        std::vector<std::pair<size_t, Tile>> tiles;  // index, tile as it is now
        bool countersChanged = false;
        bool tileCountChanged = false;
    };
    // What changed since the last call; the board is clean again.
    Changes takeChanges();

    std::vector<Tile> tiles() const;
    size_t size() const;
    Counters run() const;
    Counters day() const;
    // Whether a tile of the running line holds `port` now: a worker has it,
    // or its board is in (the single-chip page must not open it).
    bool holds(const std::string& port) const;
    // Whether a tile's board is in or a worker runs, while the line runs.
    bool anyBoardIn() const;
    // Workers running now.
    size_t active() const;
    // The highest serial number drawn for this run's chips, if any.
    std::optional<uint64_t> lastSerial() const;

private:
    // Index of the port's tile, made when missing. Lock held.
    size_t tileFor(const std::string& port);
    // Marks a tile changed; true when the board was clean. Lock held.
    bool touch(size_t index);
    void notify(bool wasClean);

    std::function<void()> onChange_;
    mutable std::mutex mutex_;
    std::vector<Tile> tiles_;
    std::vector<bool> dirty_;
    bool anyDirty_ = false;
    bool countersDirty_ = false;
    bool countDirty_ = false;
    Counters run_;
    Counters dayBase_;
    std::optional<uint64_t> lastSerial_;
};

// At most one repaint per `interval`: a change that arrives sooner waits for
// the rest of it. Times are passed in, so tests need no clock.
class RepaintGate {
public:
    using Clock = std::chrono::steady_clock;
    explicit RepaintGate(std::chrono::milliseconds interval = std::chrono::milliseconds(50))
        : interval_(interval) {}

    // How long a change seen at `now` waits before it is painted (0: now).
    std::chrono::milliseconds delayAt(Clock::time_point now) const;
    void painted(Clock::time_point now) { last_ = now; }

private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> last_;
};

}  // namespace vesk::app
