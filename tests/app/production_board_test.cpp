// The Production Area's tile table: what a tile shows after each station
// event, the counters, change batching for the repaint and the repaint gate.

#include "app/production_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vesk::app {
namespace {

using production::ChipOutcome;
using production::ChipProgress;
using production::ChipResult;
using production::ChipState;

// Shared by the step table and by Finished's default argument, so a result built without a port
// lands on the tile the progress events created.
const std::string kPort = "/dev/ttyUSB3";

// Builds the result a worker hands over when its chip ends. An empty serial means the chip ended
// without a number, which is not the same as serial 0.
ChipResult Finished(ChipOutcome outcome, std::optional<uint64_t> serial, std::string reason,
                    double seconds, std::string port = kPort) {
    ChipResult r;
    r.port = std::move(port);
    r.outcome = outcome;
    r.serialNumber = serial;
    r.reason = std::move(reason);
    r.seconds = seconds;
    return r;
}

// One event of a tile's life and what the tile shows after it.
struct Step {
    // Selects the board call the step makes. Progress uses state, percent and serial; Finish uses
    // serial, outcome, reason and seconds; Gone and Back use none of them, so their rows fill
    // those columns with empty braces and zeros.
    enum Kind { Progress, Finish, Gone, Back } kind;
    ChipState state = ChipState::Waiting;
    int percent = 0;
    std::optional<uint64_t> serial;
    ChipOutcome outcome = ChipOutcome::Ok;
    std::string reason;
    double seconds = 0;
    // expected
    std::string stateText;
    TileTone tone;
    // Compared with the tile's own percent, which can differ from the percent in the event:
    // Verifying carries 0 and the bar shows 100.
    int bar;
    std::string serialText;
    std::string resultText;
    std::string hint;
    // The board reports a number of active ports; with a single tile the flag stands for 1 or 0.
    bool active;  // a worker has the port
    bool holds;   // the single-chip page may not open it
};

// All rows run against one board, so each expectation rests on every row before it. A row added or
// moved in the middle changes what the later ones must show, above all the kept serial, the last
// result and the bar.
TEST(TileBoard, TileFollowsTwoChipsThroughEveryState) {
    using enum ChipState;
    using T = TileTone;
    const std::string out = "take the board out", in = "plug a board in";
    // clang-format off
    const Step steps[] = {
        // event                                          state text       tone       bar serial   result                                    hint active holds
        {Step::Progress, Waiting, 0, {}, {}, {}, 0,        "waiting",       T::Neutral, 0, "",      "",                                        "",  true,  true},
        {Step::Progress, Connecting, 0, {}, {}, {}, 0,     "connecting",    T::Busy,    0, "",      "",                                        "",  true,  true},
        {Step::Progress, Erasing, 0, 1003, {}, {}, 0,      "erasing",       T::Busy,    0, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Writing, 0, 1003, {}, {}, 0,      "writing 0 %",   T::Busy,    0, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Writing, 42, 1003, {}, {}, 0,     "writing 42 %",  T::Busy,   42, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Verifying, 0, 1003, {}, {}, 0,    "verifying",     T::Busy,  100, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Running, 0, 1003, {}, {}, 0,      "starting",      T::Busy,  100, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Recording, 0, 1003, {}, {}, 0,    "recording",     T::Busy,  100, "#1003", "",                                        "",  true,  true},
        {Step::Progress, Ok, 0, 1003, {}, {}, 0,           "ok",            T::Ok,    100, "#1003", "",                                        "",  true,  true},
        // Done, the board still in: the operator takes it out, nobody opens it.
        {Step::Finish, {}, 0, 1003, ChipOutcome::Ok, "", 2.44,
                                                           "ok",            T::Ok,    100, "#1003", "last: ok  2.4 s",                         out, false, true},
        // The board is pulled: the tile waits, the last result stays.
        {Step::Gone, {}, 0, {}, {}, {}, 0,                 "waiting",       T::Neutral, 0, "#1003", "last: ok  2.4 s",                         in,  false, false},
        {Step::Back, {}, 0, {}, {}, {}, 0,                 "waiting",       T::Neutral, 0, "#1003", "last: ok  2.4 s",                         "",  false, true},
        // The next board: a new chip forgets the old number.
        {Step::Progress, Waiting, 0, {}, {}, {}, 0,        "waiting",       T::Neutral, 0, "",      "last: ok  2.4 s",                         "",  true,  true},
        {Step::Progress, Connecting, 0, {}, {}, {}, 0,     "connecting",    T::Busy,    0, "",      "last: ok  2.4 s",                         "",  true,  true},
        {Step::Progress, Writing, 17, 1004, {}, {}, 0,     "writing 17 %",  T::Busy,   17, "#1004", "last: ok  2.4 s",                         "",  true,  true},
        // Pulled while it is written: the worker, not the list, ends it.
        {Step::Gone, {}, 0, {}, {}, {}, 0,                 "writing 17 %",  T::Busy,   17, "#1004", "last: ok  2.4 s",                         "",  true,  true},
        {Step::Progress, Failed, 0, 1004, {}, {}, 0,       "failed",        T::Failed, 17, "#1004", "last: ok  2.4 s",                         "",  true,  true},
        {Step::Finish, {}, 0, 1004, ChipOutcome::LinkFailed, "unplugged", 1.3,
                                                           "failed",        T::Failed, 17, "#1004", "last: failed: unplugged  1.3 s",          out, false, true},
        {Step::Back, {}, 0, {}, {}, {}, 0,                 "failed",        T::Failed, 17, "#1004", "last: failed: unplugged  1.3 s",          out, false, true},
    };
    // clang-format on
    TileBoard board;
    // Zero-based row index printed with a failure: trace 9 is the first Finish, trace 15 the board
    // pulled in mid-write.
    int row = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(row++);
        // Progress and Finish stand for the worker's reports, Gone and Back for the port list.
        // Both sources act on the same tile, and while a worker is active its report decides what
        // the tile shows.
        switch (s.kind) {
            case Step::Progress:
                board.chipProgress({kPort, s.state, s.percent, s.serial});
                break;
            case Step::Finish:
                board.chipFinished(Finished(s.outcome, s.serial, s.reason, s.seconds));
                break;
            case Step::Gone:
                // The call takes the whole list of ports now present, so a port counts as gone by
                // being left out of it.
                board.portsPresent({"/dev/ttyUSB0"});
                break;
            case Step::Back:
                board.portsPresent({"/dev/ttyUSB0", kPort});
                break;
        }
        // Stops the test before the index below could run past the end. It also shows that
        // /dev/ttyUSB0, present in the list but never added or reported on, gets no tile of its
        // own.
        ASSERT_EQ(board.size(), 1u);
        const Tile tile = board.tiles()[0];
        EXPECT_EQ(StateText(tile), s.stateText);
        EXPECT_EQ(ToneOf(tile.phase), s.tone);
        // A failure keeps the last write position: Writing 17 followed by Failed with percent 0
        // still expects 17.
        EXPECT_EQ(tile.percent, s.bar);
        EXPECT_EQ(SerialText(tile), s.serialText);
        // Seconds appear with one decimal, so 2.44 reads "2.4 s". The text changes only at a
        // Finish row and therefore lasts through the next chip's whole progress.
        EXPECT_EQ(ResultText(tile), s.resultText);
        EXPECT_EQ(HintText(tile), s.hint);
        // The port is released by chipFinished, not by the Ok or Failed state: the Ok progress row
        // still expects 1 and the Finish row after it 0.
        EXPECT_EQ(board.active(), s.active ? 1u : 0u);
        EXPECT_EQ(board.holds(kPort), s.holds);
        // Equal to holds only because the board has a single tile; with more tiles another port
        // could make this true.
        EXPECT_EQ(board.anyBoardIn(), s.holds);
    }
    // The order is ok, then failed. The Ok and Failed progress events add nothing; each chip
    // counts once, at its chipFinished.
    EXPECT_EQ(board.run(), (Counters{1, 1}));
    // The failed chip's number counts as used too, so the last serial is 1004 and not the 1003 of
    // the chip that ended ok.
    EXPECT_EQ(board.lastSerial(), 1004u);
}

// Once the line stops no tile claims ok or waiting, and none holds its port;
// the last results stay. Start makes them wait again.
TEST(TileBoard, StoppedLineShowsStoppedTilesUntilStart) {
    TileBoard board;
    board.startRun();
    // Named but not plugged in, so the run has one tile without a board beside one whose chip is
    // done and whose board is still in.
    board.addPort("/dev/ttyUSB0", false);
    board.chipProgress({"/dev/ttyUSB1", ChipState::Writing, 50, 7});
    board.chipFinished(Finished(ChipOutcome::Ok, 7, "", 0.8, "/dev/ttyUSB1"));
    // Without this check the EXPECT_FALSE on holds after endRun could pass merely because the port
    // was never held.
    ASSERT_TRUE(board.holds("/dev/ttyUSB1"));
    board.endRun();
    for (const Tile& tile : board.tiles()) {
        SCOPED_TRACE(tile.port);
        EXPECT_EQ(StateText(tile), "stopped");
        EXPECT_EQ(ToneOf(tile.phase), TileTone::Neutral);
        EXPECT_EQ(tile.percent, 0);
        EXPECT_EQ(HintText(tile), "");
        // No portsPresent call came in between, so it is endRun itself that lets go of the port
        // while the board stays plugged in.
        EXPECT_FALSE(board.holds(tile.port));
    }
    EXPECT_EQ(ResultText(board.tiles()[1]), "last: ok  0.8 s");
    EXPECT_FALSE(board.anyBoardIn());

    board.startRun();
    EXPECT_EQ(StateText(board.tiles()[0]), "waiting");
    EXPECT_EQ(HintText(board.tiles()[0]), "plug a board in");
    // Presence survives endRun: startRun brings the hold back without a new port list.
    EXPECT_TRUE(board.holds("/dev/ttyUSB1"));  // its board is still in
}

// The flags overlap, so their precedence is what is tested. "stopping" also sets running and
// anyBoardIn, which alone give an empty hint, and ranBefore alone separates a stopped line from
// one not yet started.
TEST(TileBoard, LineHintSaysWhatTheOperatorDoesNext) {
    struct Case {
        const char* what;
        LineView view;
        std::string hint;
    };
    const Case cases[] = {
        {"no job", {}, "Open a job file with Open Job… to set up the line."},
        {"loading", {.loading = true}, ""},
        {"job, not started", {.jobLoaded = true}, "Press Start, then plug the boards in."},
        {"started, no board",
         {.jobLoaded = true, .running = true},
         "Plug the boards in: each one is programmed as it appears."},
        {"boards in", {.jobLoaded = true, .running = true, .anyBoardIn = true}, ""},
        {"stopping",
         {.jobLoaded = true, .running = true, .stopping = true, .anyBoardIn = true},
         "Stopping: each chip ends at its next block and its port closes …"},
        {"stopped",
         {.jobLoaded = true, .ranBefore = true},
         "The line is stopped: no board is programmed until Start is pressed."},
    };
    for (const Case& c : cases) EXPECT_EQ(LineHint(c.view), c.hint) << c.what;
}

TEST(TileBoard, StoppedChipEndsFailedWithItsReason) {
    TileBoard board;
    board.chipProgress({kPort, ChipState::Writing, 55, 7});
    EXPECT_EQ(board.lastSerial(), 7u);  // spent once drawn, before the chip ends
    // Recording follows Writing directly here, with no Verifying between. After the failure the
    // bar must read 55, neither the 0 that both events carry nor the 100 a verified chip shows.
    board.chipProgress({kPort, ChipState::Recording, 0, 7});
    board.chipProgress({kPort, ChipState::Failed, 0, 7});
    EXPECT_EQ(board.tiles()[0].percent, 55);  // the bar shows how far it got
    board.chipFinished(Finished(ChipOutcome::Stopped, 7, "stopped", 0.4));
    const Tile tile = board.tiles()[0];
    EXPECT_EQ(StateText(tile), "failed");
    EXPECT_EQ(ResultText(tile), "last: failed: stopped  0.4 s");
    // A chip ended by Stop counts as failed in the run, just as a link failure does.
    EXPECT_EQ(board.run(), (Counters{0, 1}));
}

// Compares colour channels instead of exact values, so shades may change as long as green, red and
// neutral stay distinguishable.
TEST(TileBoard, TonesGiveGreenRedAndNeutral) {
    const TileLook ok = LookOf(TileTone::Ok), failed = LookOf(TileTone::Failed);
    const TileLook neutral = LookOf(TileTone::Neutral), busy = LookOf(TileTone::Busy);
    EXPECT_GT(ok.background.g, ok.background.r);
    EXPECT_GT(failed.background.r, failed.background.g);
    // Neutral and busy are greys and pale blues, never green or red.
    for (const TileLook& look : {neutral, busy}) {
        // Equality is allowed because a pure grey has three equal channels.
        EXPECT_GE(look.background.b, look.background.r);
        EXPECT_GE(look.background.b, look.background.g);
    }
    EXPECT_NE(neutral, busy);
    EXPECT_NE(ok.text, ok.background);
    EXPECT_NE(failed.text, failed.background);
}

TEST(TileBoard, CountersForTheRunAndTheDay) {
    struct Case {
        Counters counters;
        std::string text;
    };
    const Case cases[] = {
        {{0, 0}, "ok 0   failed 0"},
        {{4, 0}, "ok 4   failed 0   yield 100.0 %"},
        {{2, 1}, "ok 2   failed 1   yield 66.7 %"},
        {{0, 3}, "ok 0   failed 3   yield 0.0 %"},
    };
    // Yield is ok / (ok + failed): 2 of 3 gives 66.7 %. With no chips done the yield is left out,
    // as there is nothing to divide by.
    for (const Case& c : cases) EXPECT_EQ(CountersText(c.counters), c.text);

    TileBoard board;
    // Chips finished earlier in the day. The day's count is this base plus the run: 10 + 2 ok and
    // 2 + 1 failed give {12, 3}.
    board.setDayBase({10, 2});
    board.chipFinished(Finished(ChipOutcome::Ok, 1, "", 1, "/dev/ttyUSB0"));
    board.chipFinished(Finished(ChipOutcome::Failed, 2, "verify failed", 1, "/dev/ttyUSB1"));
    board.chipFinished(Finished(ChipOutcome::Ok, 3, "", 1, "/dev/ttyUSB2"));
    EXPECT_EQ(board.run(), (Counters{2, 1}));
    EXPECT_EQ(board.day(), (Counters{12, 3}));
    // A new run starts its own count; the day keeps what was done.
    board.startRun();
    // The new base already includes the run before, so with the run back at zero the day still
    // reads {12, 3}.
    board.setDayBase({12, 3});
    EXPECT_EQ(board.run(), (Counters{0, 0}));
    EXPECT_EQ(board.day(), (Counters{12, 3}));
    // startRun resets the run's counters but keeps the tiles.
    EXPECT_EQ(board.size(), 3u);
}

TEST(TileBoard, NamedPortsKeepTheirOrderAndAbsentOnesWait) {
    TileBoard board;
    board.addPort("/dev/ttyUSB2", true, "A10K3X");
    board.addPort("/dev/ttyUSB0", false);
    // A port nobody named gets its tile from its first event, placed after the named ones. Tiles
    // keep the order of arrival and are not sorted, so ttyUSB2 stays ahead of ttyUSB0.
    board.chipProgress({"/dev/ttyUSB9", ChipState::Connecting, 0, {}});
    const auto tiles = board.tiles();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].port, "/dev/ttyUSB2");
    EXPECT_EQ(tiles[0].adapterSerial, "A10K3X");
    EXPECT_EQ(AdapterText(tiles[0]), "A10K3X");
    EXPECT_EQ(tiles[1].port, "/dev/ttyUSB0");
    EXPECT_FALSE(tiles[1].present);
    EXPECT_EQ(AdapterText(tiles[1]), "not plugged in");
    EXPECT_EQ(StateText(tiles[1]), "waiting");
    EXPECT_EQ(tiles[2].port, "/dev/ttyUSB9");
    board.clear();
    EXPECT_EQ(board.size(), 0u);
}

// Many events make one repaint request; the page then gets exactly the
// tiles that changed, as they are now.
TEST(TileBoard, ChangesComeInBatches) {
    // Declared before the board because the board's callback refers to it.
    int requests = 0;
    TileBoard board([&] { ++requests; });
    board.chipProgress({"/dev/ttyUSB0", ChipState::Connecting, 0, {}});
    board.chipProgress({"/dev/ttyUSB1", ChipState::Connecting, 0, {}});
    for (int p = 0; p <= 100; ++p) board.chipProgress({"/dev/ttyUSB1", ChipState::Writing, p, 5});
    // 103 events, but one request: after the first, the board stays silent until takeChanges is
    // called.
    EXPECT_EQ(requests, 1);
    TileBoard::Changes changes = board.takeChanges();
    EXPECT_TRUE(changes.tileCountChanged);
    ASSERT_EQ(changes.tiles.size(), 2u);
    // Each entry pairs the tile's index in the table with a copy of the tile, so the page can
    // repaint by position.
    EXPECT_EQ(changes.tiles[1].first, 1u);
    EXPECT_EQ(StateText(changes.tiles[1].second), "writing 100 %");

    board.chipFinished(Finished(ChipOutcome::Ok, 5, "", 0.5, "/dev/ttyUSB1"));
    // takeChanges armed the request again, so the next event asks once more.
    EXPECT_EQ(requests, 2);
    changes = board.takeChanges();
    EXPECT_FALSE(changes.tileCountChanged);
    EXPECT_TRUE(changes.countersChanged);
    ASSERT_EQ(changes.tiles.size(), 1u);
    EXPECT_EQ(changes.tiles[0].first, 1u);
    EXPECT_TRUE(board.takeChanges().tiles.empty());
}

// Workers report side by side while the page takes changes: every tile
// ends where its worker left it, counted once.
TEST(TileBoard, WorkersReportAtOnce) {
    constexpr int kPorts = 8;
    // Atomic because the callback can be reached from several worker threads at once.
    std::atomic<int> requests{0};
    TileBoard board([&] { ++requests; });
    std::atomic<bool> done{false};
    std::thread painter([&] {
        while (!done) board.takeChanges();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kPorts; ++w) {
        // The worker index is captured by value, since the loop variable moves on while the thread
        // runs.
        workers.emplace_back([&board, w] {
            const std::string port = "/dev/ttyUSB" + std::to_string(w);
            board.chipProgress({port, ChipState::Connecting, 0, {}});
            for (int p = 0; p <= 100; ++p) board.chipProgress({port, ChipState::Writing, p, w});
            board.chipFinished(Finished(ChipOutcome::Ok, uint64_t(w), "", 1, port));
        });
    }
    for (auto& t : workers) t.join();
    // Set only after the workers have joined, so the painter competes with them for the whole run.
    // It must be joined in turn before the board goes out of scope.
    done = true;
    painter.join();
    EXPECT_EQ(board.run(), (Counters{kPorts, 0}));
    EXPECT_EQ(board.active(), 0u);
    for (const Tile& tile : board.tiles()) EXPECT_EQ(StateText(tile), "ok");
    // How many requests arise depends on how the painter interleaves with the workers, so only the
    // lower bound is fixed.
    EXPECT_GE(requests.load(), 1);
}

TEST(RepaintGate, AtMostOnePaintPerInterval) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // Times are passed in as offsets from a fixed point, so the test neither sleeps nor depends on
    // the machine's speed.
    const RepaintGate::Clock::time_point t0{};
    struct Case {
        std::optional<microseconds> painted;  // offset of the last paint
        microseconds now;
        // Whole milliseconds, while now is in microseconds: at 49.5 ms of the 50 ms interval 0.5
        // ms remain, and rounding down to 0 would let a paint through early.
        milliseconds delay;
    };
    const Case cases[] = {
        {{}, microseconds(0), milliseconds(0)},  // nothing painted yet
        {microseconds(0), microseconds(0), milliseconds(50)},
        {microseconds(0), microseconds(10'000), milliseconds(40)},
        {microseconds(0), microseconds(49'500), milliseconds(1)},  // rounded up
        {microseconds(0), microseconds(50'000), milliseconds(0)},
        {microseconds(0), microseconds(900'000), milliseconds(0)},
    };
    for (const Case& c : cases) {
        RepaintGate gate;
        // Skipped for the empty case, which leaves the gate as it is before any paint and expects
        // no delay.
        if (c.painted) gate.painted(t0 + *c.painted);
        EXPECT_EQ(gate.delayAt(t0 + c.now), c.delay) << c.now.count();
    }
}

}  // namespace
}  // namespace vesk::app
