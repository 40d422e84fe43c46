// The Production Area page without a view: the job read on a worker, the
// page's states with their buttons and hints, the header's lines, Start and
// Stop with the run's end handed back to the GUI thread, and the next serial
// number over a run of a simulated chip. The test thread is the GUI thread:
// it runs what the model posts while it waits.

#include "app/production_page_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/app_messages.h"
#include "app/closure_queue.h"
#include "sim/pty_server.h"
#include "test_waits.h"
#include "tests/sim_port_folder.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using State = ProductionPageModel::State;
using Buttons = ProductionPageModel::Buttons;

TEST(ProductionPageModel, ButtonsFollowThePageState) {
    const struct {
        State state;
        Buttons buttons;
    } cases[] = {
        {State::NoJob, {.openJob = true}},
        {State::Loading, {}},
        {State::Ready, {.openJob = true, .start = true}},
        {State::Running, {.stop = true}},
        {State::Stopping, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProductionPageModel::ButtonsFor(c.state), c.buttons) << static_cast<int>(c.state);
}

class ProductionPageModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_ / "fw.bin", std::ios::binary) << std::string(2048, '\x5A');
        writeJob("line.toml",
                 "station = \"app-line\"\nchip = \"KT470xP\"\nbaud = 115200\ndtr-reset = true\n"
                 "code = \"fw.bin\"\ntimeout = 5\nports-from-list = true\n"
                 "[serial]\nat = 0x1800\nbytes = 4\npool = \"app\"\nstart = 7000\n");
        model_ = std::make_unique<ProductionPageModel>(
            [this](std::function<void()> closure) { (void)gui_.push(std::move(closure)); },
            ProductionPageModel::Listener{
                .tilesChanged = [this] { ++tilesChanged_; },
                .pageChanged = [this] { ++pageChanged_; },
                .runningChanged = [this](bool running) { runningChanged_.push_back(running); }});
        model_->setPortWatch(folder_.watch());
    }
    void TearDown() override {
        model_.reset();  // before the folder's chips stop
    }

    void writeJob(const std::string& file, const std::string& text) {
        std::ofstream(dir_ / file) << text;
    }

    // Waits as the GUI thread does: running what the model posted.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return testing::WaitFor(
            [&] {
                gui_.runWaiting();
                return done();
            },
            limit);
    }

    void open(const std::string& file) {
        model_->openJob((dir_ / file).string());
        ASSERT_TRUE(pumpUntil([&] { return !model_->loading(); }));
    }

    void stopAndWait() {
        model_->stop();
        ASSERT_TRUE(pumpUntil([&] { return !model_->running(); }));
    }

    sim::PtyServer& plugIn(const std::string& name) { return folder_.plugIn(name); }

    test_support::SimPortFolder folder_{"vesk_page_model"};
    const fs::path& dir_ = folder_.dir();
    ClosureQueue gui_;
    std::unique_ptr<ProductionPageModel> model_;
    int tilesChanged_ = 0;
    int pageChanged_ = 0;
    std::vector<bool> runningChanged_;
};

TEST_F(ProductionPageModelTest, JobIsReadOnAWorkerAndItsHeaderShown) {
    EXPECT_EQ(model_->state(), State::NoJob);
    EXPECT_EQ(model_->header().job, msg::kNoJob);
    EXPECT_EQ(model_->lineHint(), msg::kHintOpenJob);

    model_->openJob((dir_ / "line.toml").string());
    // Nothing of the job is known before the worker hands it over.
    EXPECT_EQ(model_->state(), State::Loading);
    EXPECT_EQ(model_->header().job, msg::kLoadingJob);
    EXPECT_EQ(model_->lineHint(), "");
    ASSERT_TRUE(pumpUntil([&] { return !model_->loading(); }));

    EXPECT_EQ(model_->state(), State::Ready);
    const ProductionPageModel::Header h = model_->header();
    EXPECT_EQ(h.error, "");
    EXPECT_EQ(h.job, "line   (station app-line)");
    EXPECT_EQ(h.chip, "KT470xP   baud 115200   DTR reset");
    EXPECT_EQ(h.serial, "pool app   4 bytes at 0x00001800   next 7000");
    EXPECT_EQ(h.records, (dir_ / "vesk-production.db").string());
    EXPECT_EQ(h.ports, msg::kAllPorts);
    EXPECT_EQ(model_->runCounters(), "ok 0   failed 0");
    EXPECT_EQ(model_->lineHint(), msg::kHintPressStart);
    EXPECT_GE(pageChanged_, 2);  // loading, then loaded
}

TEST_F(ProductionPageModelTest, RefusedJobNamesFileAndKeyAndKeepsTheJobBefore) {
    open("line.toml");
    writeJob("bad.toml", "chip = \"KT470xP\"\nbaud = 12345\ncode = \"fw.bin\"\n");
    open("bad.toml");
    const ProductionPageModel::Header h = model_->header();
    EXPECT_NE(h.error.find("bad.toml"), std::string::npos) << h.error;
    EXPECT_NE(h.error.find("baud"), std::string::npos) << h.error;
    // The job loaded before stays, ready to start.
    EXPECT_EQ(h.job, "line   (station app-line)");
    EXPECT_EQ(model_->state(), State::Ready);
    // Opening the good one again clears the refusal.
    open("line.toml");
    EXPECT_EQ(model_->header().error, "");
}

TEST_F(ProductionPageModelTest, StartAndStopWithoutBoardsEndOnTheGuiThread) {
    model_->start();  // no job: nothing starts
    EXPECT_EQ(model_->state(), State::NoJob);
    EXPECT_TRUE(runningChanged_.empty());

    open("line.toml");
    model_->start();
    EXPECT_EQ(model_->state(), State::Running);
    EXPECT_EQ(runningChanged_, std::vector<bool>{true});
    EXPECT_EQ(model_->lineHint(), msg::kHintPlugBoardsIn);
    model_->openJob((dir_ / "line.toml").string());  // refused while the line runs
    EXPECT_FALSE(model_->loading());

    model_->stop();
    EXPECT_EQ(model_->state(), State::Stopping);
    EXPECT_EQ(model_->lineHint(), msg::kHintStopping);
    // The end comes only through the GUI thread's mailbox.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(model_->state(), State::Stopping);
    ASSERT_TRUE(pumpUntil([&] { return !model_->running(); }));
    EXPECT_EQ(model_->state(), State::Ready);
    EXPECT_EQ(runningChanged_, (std::vector<bool>{true, false}));
    EXPECT_EQ(model_->lineHint(), msg::kHintLineStopped);
}

TEST_F(ProductionPageModelTest, ChipGoesOkWithItsNumberAndTheNextNumberFollows) {
    open("line.toml");
    model_->start();
    const sim::PtyServer& server = plugIn("page-model");
    ASSERT_TRUE(pumpUntil([&] { return model_->board().run().ok == 1; }))
        << (model_->board().size() ? ResultText(model_->board().tiles()[0]) : "no tile");
    EXPECT_GT(tilesChanged_, 0);
    const TileBoard::Changes changes = model_->takeTileChanges(RepaintGate::Clock::now());
    EXPECT_TRUE(changes.tileCountChanged);
    ASSERT_EQ(model_->board().size(), 1u);
    const Tile tile = model_->board().tiles()[0];
    EXPECT_EQ(tile.port, server.devicePath());
    EXPECT_EQ(StateText(tile), msg::kTileOk);
    EXPECT_EQ(SerialText(tile), "#7000");
    EXPECT_EQ(model_->runCounters(), "ok 1   failed 0   yield 100.0 %");
    EXPECT_EQ(model_->header().serial, "pool app   4 bytes at 0x00001800   next 7001");

    stopAndWait();
    // After the run the header still knows the pool's next number.
    EXPECT_EQ(model_->header().serial, "pool app   4 bytes at 0x00001800   next 7001");
    EXPECT_EQ(StateText(model_->board().tiles()[0]), msg::kTileStopped);

    // A new reading of the same job starts from the records: one chip today.
    open("line.toml");
    EXPECT_EQ(model_->dayCounters(), "ok 1   failed 0   yield 100.0 %");
    EXPECT_EQ(model_->runCounters(), "ok 0   failed 0");
    EXPECT_EQ(model_->header().serial, "pool app   4 bytes at 0x00001800   next 7001");
}

// The page's station keeps the line's promises as the command line's does:
// a server away at the start is ridden out (chips programmed, records kept in
// the journal), and a journal removed mid-run stops it at the next chip with
// the reason.
TEST_F(ProductionPageModelTest, StoreAwayIsRiddenOutAndARemovedJournalStopsTheLine) {
    const fs::path state = dir_ / "state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("XDG_STATE_HOME"); }
    } unset;
    // Nothing listens on port 1: the server is away, not refusing.
    writeJob("away.toml",
             "station = \"app-away\"\nchip = \"KT470xP\"\nbaud = 115200\ncode = \"fw.bin\"\n"
             "timeout = 5\nports-from-list = true\nrecords = "
             "\"postgresql://vesk@127.0.0.1:1/production?connect_timeout=2&sslmode=disable\"\n");
    open("away.toml");
    ASSERT_EQ(model_->state(), State::Ready) << model_->header().error;
    EXPECT_NE(model_->header().error.find("store unreachable"), std::string::npos)
        << model_->header().error;

    model_->start();
    plugIn("away-1");
    ASSERT_TRUE(pumpUntil([&] { return model_->board().run().ok == 1; }))
        << (model_->board().size() ? ResultText(model_->board().tiles()[0]) : "no tile");
    fs::remove_all(state);
    plugIn("away-2");
    ASSERT_TRUE(pumpUntil([&] {
        return model_->header().error.find("removed") != std::string::npos;
    })) << model_->header().error;
    EXPECT_EQ(model_->board().run().ok, 1);
    stopAndWait();
    // The reason stays once the run has ended.
    EXPECT_NE(model_->header().error.find("removed"), std::string::npos) << model_->header().error;
}

TEST_F(ProductionPageModelTest, ShutDownWhileStoppingLeavesNothingRunning) {
    open("line.toml");
    model_->start();
    model_->stop();
    // Time for the end watch to hand the end over; nobody runs it yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    model_->shutDown();
    EXPECT_FALSE(model_->running());
    // The hand-over finds nothing left to finish.
    gui_.runWaiting();
    EXPECT_EQ(runningChanged_, std::vector<bool>{true});
}

}  // namespace
}  // namespace vesk::app
