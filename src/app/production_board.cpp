/*
 * Turns the events of the station's workers into one tile per port, and the tiles into texts,
 * colours and hints through free functions that keep no state. A change to a tile takes the same
 * steps each time: lock the mutex, find the tile, alter it, mark it with touch(), unlock and only
 * then call notify(). The reader answers with takeChanges(), which copies out the marked tiles and
 * clears the marks, so that the next change notifies again. RepaintGate shares nothing with the
 * board; it only works out how long a repaint has to wait.
 */
#include "app/production_board.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/app_messages.h"

namespace vesk::app {

namespace {

// Colours of the tones: readable from across a room, dark text on light
// ground, green and red unmistakable.
struct ToneRow {
    TileTone tone;
    TileLook look;
};
// LookOf() falls back to the first row, so the neutral tone has to stay at the top. A new tone
// needs its own row or it shows as neutral.
constexpr ToneRow kTones[] = {
    // tone            background            text
    {TileTone::Neutral, {{0xE4, 0xE8, 0xEE}, {0x30, 0x38, 0x44}}},
    {TileTone::Busy, {{0xD6, 0xE6, 0xFA}, {0x10, 0x2A, 0x55}}},
    {TileTone::Ok, {{0x2E, 0xA0, 0x43}, {0xFF, 0xFF, 0xFF}}},
    {TileTone::Failed, {{0xD0, 0x2B, 0x2B}, {0xFF, 0xFF, 0xFF}}},
};

bool Finished(TilePhase phase) { return phase == TilePhase::Ok || phase == TilePhase::Failed; }

}  // namespace

// The default takes in connecting through recording, so a phase added to TilePhase shows as busy
// until it gets a case here.
TileTone ToneOf(TilePhase phase) {
    switch (phase) {
        case TilePhase::Waiting:
            return TileTone::Neutral;
        case TilePhase::Ok:
            return TileTone::Ok;
        case TilePhase::Failed:
            return TileTone::Failed;
        case TilePhase::Stopped:
            return TileTone::Neutral;
        default:
            return TileTone::Busy;
    }
}

TileLook LookOf(TileTone tone) {
    for (const ToneRow& row : kTones)
        if (row.tone == tone) return row.look;
    return kTones[0].look;
}

// The states map one to one; only Running changes its name, to Starting. A value outside the
// listed ones ends as waiting. Stopped has no counterpart among the chip states: on the board only
// endRun() sets it.
TilePhase PhaseOf(production::ChipState state) {
    using production::ChipState;
    switch (state) {
        case ChipState::Waiting:
            return TilePhase::Waiting;
        case ChipState::Connecting:
            return TilePhase::Connecting;
        case ChipState::Erasing:
            return TilePhase::Erasing;
        case ChipState::Writing:
            return TilePhase::Writing;
        case ChipState::Verifying:
            return TilePhase::Verifying;
        case ChipState::Running:
            return TilePhase::Starting;
        case ChipState::Recording:
            return TilePhase::Recording;
        case ChipState::Ok:
            return TilePhase::Ok;
        case ChipState::Failed:
            return TilePhase::Failed;
    }
    return TilePhase::Waiting;
}

std::string StateText(const Tile& tile) {
    switch (tile.phase) {
        case TilePhase::Waiting:
            return msg::kTileWaiting;
        case TilePhase::Connecting:
            return msg::kTileConnecting;
        case TilePhase::Erasing:
            return msg::kTileErasing;
        case TilePhase::Writing:
            return fmt::format(msg::kTileWriting, tile.percent);
        case TilePhase::Verifying:
            return msg::kTileVerifying;
        case TilePhase::Starting:
            return msg::kTileStarting;
        case TilePhase::Recording:
            return msg::kTileRecording;
        case TilePhase::Ok:
            return msg::kTileOk;
        case TilePhase::Failed:
            return msg::kTileFailed;
        case TilePhase::Stopped:
            return msg::kTileStopped;
    }
    return {};
}

// The adapter's serial number stays stored while the port is absent, so it shows again as soon as
// the port is back.
std::string AdapterText(const Tile& tile) {
    return tile.present ? tile.adapterSerial : std::string(msg::kPortAbsent);
}

std::string HintText(const Tile& tile) {
    // While a worker holds the port there is nothing for the operator to do, whatever the phase
    // says. Further down, a waiting tile whose board is already in gets no hint either.
    if (tile.active) return {};
    if (Finished(tile.phase) && tile.present) return msg::kHintTakeBoardOut;
    if (tile.phase == TilePhase::Waiting && !tile.present) return msg::kHintPlugBoardIn;
    return {};
}

std::string LineHint(const LineView& v) {
    // The order of these tests is the priority. Stopping comes before running, so a line that
    // still runs while it stops shows the stopping hint.
    if (v.loading) return {};
    if (!v.jobLoaded) return msg::kHintOpenJob;
    if (v.stopping) return msg::kHintStopping;
    if (v.running) return v.anyBoardIn ? std::string() : msg::kHintPlugBoardsIn;
    return v.ranBefore ? msg::kHintLineStopped : msg::kHintPressStart;
}

std::string SerialText(const Tile& tile) {
    return tile.serialNumber ? fmt::format(msg::kTileSerial, *tile.serialNumber) : std::string();
}

std::string ResultText(const Tile& tile) {
    if (!tile.last) return {};
    const TileResult& r = *tile.last;
    return r.ok ? fmt::format(msg::kTileResultOk, r.seconds)
                : fmt::format(msg::kTileResultFailed, r.reason, r.seconds);
}

std::string CountersText(const Counters& c) {
    const unsigned total = c.ok + c.failed;
    // Returning here also keeps a zero total out of the division below. With 3 ok and 1 failed the
    // yield is 100.0 * 3 / 4 = 75.0; 100.0 comes first so that the arithmetic is done in double.
    if (total == 0) return fmt::format(msg::kCounters, c.ok, c.failed);
    return fmt::format(msg::kCountersYield, c.ok, c.failed, 100.0 * c.ok / total);
}

// TileBoard -------------------------------------------------------------------

TileBoard::TileBoard(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

// A new tile goes to the end, so an index given out by takeChanges() stays valid until clear().
// tiles_ and dirty_ must grow together, since touch() writes dirty_ at the tile's index.
size_t TileBoard::tileFor(const std::string& port) {
    for (size_t i = 0; i < tiles_.size(); ++i)
        if (tiles_[i].port == port) return i;
    Tile tile;
    tile.port = port;
    tiles_.push_back(std::move(tile));
    dirty_.push_back(false);
    // Only the count is flagged here. The caller's touch() has to set anyDirty_, or no
    // notification would follow.
    countDirty_ = true;
    return tiles_.size() - 1;
}

// The answer is the state before the mark, so between two calls of takeChanges() at most the first
// touch() returns true.
bool TileBoard::touch(size_t index) {
    const bool wasClean = !anyDirty_;
    dirty_[index] = true;
    anyDirty_ = true;
    return wasClean;
}

// To be called with the mutex released: onChange_ may read the board, and locking a std::mutex
// twice on one thread is undefined. It runs on the thread that made the change, which can be a
// worker's.
void TileBoard::notify(bool wasClean) {
    if (wasClean && onChange_) onChange_();
}

void TileBoard::addPort(const std::string& port, bool present, const std::string& adapterSerial) {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        const size_t i = tileFor(port);
        tiles_[i].present = present;
        // An empty serial number leaves the known one in place, so adding a port again does not
        // wipe what chipFinished() stored.
        if (!adapterSerial.empty()) tiles_[i].adapterSerial = adapterSerial;
        wasClean = touch(i);
    }
    notify(wasClean);
}

// Only existing tiles are updated. With tiles for COM3 and COM4 and the list COM4, COM7, COM3
// becomes absent, COM4 is left alone and COM7 is passed over; a tile is made only by addPort() or
// a chip event.
void TileBoard::portsPresent(const std::vector<std::string>& ports) {
    const std::set<std::string> now(ports.begin(), ports.end());
    bool wasClean = false;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < tiles_.size(); ++i) {
            Tile& tile = tiles_[i];
            const bool present = now.count(tile.port) != 0;
            // Skipping unchanged tiles means that the same list given twice marks nothing and
            // notifies nobody.
            if (present == tile.present) continue;
            // An active tile only loses its present mark here; its phase is left to the worker's
            // own events.
            tile.present = present;
            // The board was taken away: the tile waits for the next one.
            if (!present && !tile.active && Finished(tile.phase)) {
                tile.phase = TilePhase::Waiting;
                tile.percent = 0;
            }
            // touch() stands on the left so that it runs for every changed tile; the other way
            // round, || would skip it once wasClean is true.
            wasClean = touch(i) || wasClean;
        }
    }
    notify(wasClean);
}

void TileBoard::setDayBase(Counters base) {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        // Replaced, not added to, because day() sums base and run on each call: a base of 10 ok
        // and 2 ok in the run give 12.
        dayBase_ = base;
        wasClean = !anyDirty_;
        anyDirty_ = countersDirty_ = true;
    }
    notify(wasClean);
}

void TileBoard::startRun() {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        // dayBase_ keeps its value here until setDayBase() replaces it.
        run_ = {};
        lastSerial_.reset();
        // Read before the flags are set. The touch() calls in the loop find the board dirty
        // already, so their answer is not used.
        wasClean = !anyDirty_;
        anyDirty_ = countersDirty_ = true;
        for (size_t i = 0; i < tiles_.size(); ++i) {
            // Tiles that ended ok or failed keep their phase and colour; only stopped ones go back
            // to waiting.
            if (tiles_[i].phase != TilePhase::Stopped) continue;
            tiles_[i].phase = TilePhase::Waiting;
            touch(i);
        }
    }
    notify(wasClean);
}

void TileBoard::endRun() {
    bool wasClean = false;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < tiles_.size(); ++i) {
            Tile& tile = tiles_[i];
            // A tile that a worker still holds is passed over, so this call belongs after the last
            // chipFinished(), which clears active.
            if (tile.active || tile.phase == TilePhase::Stopped) continue;
            tile.phase = TilePhase::Stopped;
            tile.percent = 0;
            wasClean = touch(i) || wasClean;
        }
    }
    notify(wasClean);
}

void TileBoard::clear() {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        // Both vectors are emptied together to keep their indexes matched. No tile is left to
        // mark, so countDirty_ is what tells the reader to drop its tiles.
        tiles_.clear();
        dirty_.clear();
        run_ = dayBase_ = {};
        lastSerial_.reset();
        wasClean = !anyDirty_;
        anyDirty_ = countersDirty_ = countDirty_ = true;
    }
    notify(wasClean);
}

void TileBoard::chipProgress(const production::ChipProgress& progress) {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        const size_t i = tileFor(progress.port);
        Tile& tile = tiles_[i];
        // A finished state arriving for an idle tile must not set active: only chipFinished()
        // clears it, so the tile would seem held until another chip ended on that port.
        const TilePhase phase = PhaseOf(progress.state);
        if (!tile.active && !Finished(phase)) {
            // A new chip: nothing of the previous one but its result stays.
            tile.active = true;
            tile.serialNumber.reset();
        }
        tile.present = true;
        tile.phase = phase;
        switch (phase) {
            case TilePhase::Writing:
                tile.percent = std::clamp(progress.percent, 0, 100);
                break;
            case TilePhase::Verifying:
            case TilePhase::Starting:
            case TilePhase::Ok:
                tile.percent = 100;
                break;
            case TilePhase::Recording:  // failed chips are recorded too
            case TilePhase::Failed:
                break;  // the bar shows how far it got
            default:
                // Waiting, connecting and erasing empty the bar, which also removes what the
                // previous chip left in it.
                tile.percent = 0;
        }
        // Workers run side by side, so numbers can arrive out of order: after 1005, an event with
        // 1004 changes its own tile but not lastSerial_. A repeated number does not mark the
        // counters again.
        if (progress.serialNumber) {
            tile.serialNumber = progress.serialNumber;
            // Drawn is spent: the header's next number moves on now.
            if (!lastSerial_ || *progress.serialNumber > *lastSerial_) {
                lastSerial_ = progress.serialNumber;
                countersDirty_ = true;
            }
        }
        wasClean = touch(i);
    }
    notify(wasClean);
}

void TileBoard::chipFinished(const production::ChipResult& result) {
    bool wasClean;
    {
        std::lock_guard lock(mutex_);
        const size_t i = tileFor(result.port);
        Tile& tile = tiles_[i];
        // From here the tile is idle, so the next unfinished progress event on this port counts as
        // a new chip.
        tile.active = false;
        tile.phase = result.ok() ? TilePhase::Ok : TilePhase::Failed;
        // After a failure percent stays where the last progress event left it.
        if (result.ok()) tile.percent = 100;
        if (result.serialNumber) tile.serialNumber = result.serialNumber;
        if (!result.record.adapterSerial.empty()) tile.adapterSerial = result.record.adapterSerial;
        tile.last = TileResult{result.ok(), result.serialNumber, result.reason, result.seconds};
        if (result.ok())
            ++run_.ok;
        else
            ++run_.failed;
        // With no number drawn yet 0 stands in, so the first one is taken; later a lower number
        // never replaces a higher one.
        if (result.serialNumber)
            lastSerial_ = std::max(lastSerial_.value_or(0), *result.serialNumber);
        wasClean = touch(i);
        countersDirty_ = true;
    }
    notify(wasClean);
}

TileBoard::Changes TileBoard::takeChanges() {
    std::lock_guard lock(mutex_);
    Changes changes;
    for (size_t i = 0; i < tiles_.size(); ++i) {
        if (!dirty_[i]) continue;
        // Copied under the lock, so the reader can use the tile while workers go on changing the
        // board.
        changes.tiles.emplace_back(i, tiles_[i]);
        dirty_[i] = false;
    }
    changes.countersChanged = countersDirty_;
    changes.tileCountChanged = countDirty_;
    // Cleared under the same lock as the copying. A change that comes later finds the board clean
    // and notifies again, so none is lost in between.
    anyDirty_ = countersDirty_ = countDirty_ = false;
    return changes;
}

std::vector<Tile> TileBoard::tiles() const {
    std::lock_guard lock(mutex_);
    return tiles_;
}

size_t TileBoard::size() const {
    std::lock_guard lock(mutex_);
    return tiles_.size();
}

Counters TileBoard::run() const {
    std::lock_guard lock(mutex_);
    return run_;
}

Counters TileBoard::day() const {
    std::lock_guard lock(mutex_);
    return {dayBase_.ok + run_.ok, dayBase_.failed + run_.failed};
}

namespace {
// A finished board still plugged in is the line's too: it is programmed
// again when it comes back, and the operator reads its tile.
bool BoardIn(const Tile& t) { return t.active || (t.present && t.phase != TilePhase::Stopped); }
}  // namespace

bool TileBoard::holds(const std::string& port) const {
    std::lock_guard lock(mutex_);
    return std::any_of(tiles_.begin(), tiles_.end(),
                       [&](const Tile& t) { return t.port == port && BoardIn(t); });
}

bool TileBoard::anyBoardIn() const {
    std::lock_guard lock(mutex_);
    return std::any_of(tiles_.begin(), tiles_.end(), BoardIn);
}

size_t TileBoard::active() const {
    std::lock_guard lock(mutex_);
    return std::count_if(tiles_.begin(), tiles_.end(), [](const Tile& t) { return t.active; });
}

std::optional<uint64_t> TileBoard::lastSerial() const {
    std::lock_guard lock(mutex_);
    return lastSerial_;
}

// RepaintGate -----------------------------------------------------------------

std::chrono::milliseconds RepaintGate::delayAt(Clock::time_point now) const {
    // Nothing has been painted yet, so the first change need not wait.
    if (!last_) return std::chrono::milliseconds(0);
    const auto since = now - *last_;
    // This also keeps the remainder below positive. With a 50 ms interval and 20.3 ms gone, 29.7
    // ms are left and the answer is 30 ms.
    if (since >= interval_) return std::chrono::milliseconds(0);
    // Rounded up: a repaint never comes sooner than the interval allows.
    return std::chrono::ceil<std::chrono::milliseconds>(interval_ - since);
}

}  // namespace vesk::app
