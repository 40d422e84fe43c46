// The one table of enabled states, checked as whole rows of the window over
// full programming cycles against an in-process simulated chip.

#include "app/control_states.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "fake_window_port.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "test_waits.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindowPort;
using testing::QuietSink;
using testing::WaitFor;

// Whole rows: MCU Type, Port Number, Baud Rate, DTR, Open, Close, Auto
// Download, Erase, Download, Verify, Run App, then Code File, its path, Data
// File, its path and the EEPROM box; '1' enabled.
std::string RowOf(const std::function<bool(int)>& enabled, size_t controls = 11) {
    std::string row;
    for (size_t i = 0; i < controls; ++i) {
        if (i == 4 || i == 6 || i == 7 || i == 11 || i == 15) row += ' ';
        row += enabled(kStateControls[i]) ? '1' : '0';
    }
    return row;
}

// The function itself over a whole cycle and its failures, each situation
// as the window reaches it.
TEST(ControlEnabled, FollowsTheSituationThroughACycleAndItsFailures) {
    using CS = boot::ConnectionState;
    const auto at = [](CS connection, auto change) {
        WindowSituation s;
        s.connection = connection;
        s.codeTicked = true;
        change(s);
        return s;
    };
    const auto plain = [](WindowSituation&) {};
    const struct {
        const char* what;
        WindowSituation situation;
        const char* row;
    } rows[] = {
        // clang-format off
        {"closed",                  at(CS::Closed, plain),                                         "1111 10 0 0000 1100 1"},
        {"connecting",              at(CS::Connecting, plain),                                     "0001 01 0 0000 1100 1"},
        {"connected",               at(CS::Connected, plain),                                      "0001 01 1 1111 1100 1"},
        {"erase runs",              at(CS::Connected, [](auto& s) { s.running = Running::Erase; }), "0001 01 1 1111 1100 1"},
        {"erased",                  at(CS::Connected, [](auto& s) { s.marks = {true, true, true}; }), "0001 01 1 0100 1100 1"},
        {"verified after erase",    at(CS::Connected, [](auto& s) { s.marks.erased = s.marks.blank = true; }), "0001 01 1 0110 1100 1"},
        {"download reads images",   at(CS::Connected, [](auto& s) { s.running = Running::Write; s.readingImages = true; s.dataTicked = true; }), "0001 01 1 1011 0101 1"},
        {"download failed",         at(CS::Connected, [](auto& s) { s.marks.downloadFailed = true; }), "0001 01 1 1011 1100 1"},
        {"failed after erase",      at(CS::Connected, [](auto& s) { s.marks = {false, true, true, true}; }), "0001 01 1 1000 1100 1"},
        {"verify runs",             at(CS::Connected, [](auto& s) { s.running = Running::Verify; }), "0001 01 1 1101 1100 1"},
        {"verify lost",             at(CS::Connected, [](auto& s) { s.marks.verifyLost = true; }), "0001 01 1 1100 1100 1"},
        {"auto download runs",      at(CS::Connected, [](auto& s) { s.autoDownload = s.marks.autoDownloadUnfinished = true; }), "0001 01 0 1111 1100 1"},
        {"application runs",        at(CS::ApplicationRunning, plain),                             "1111 01 0 0000 1100 1"},
        {"line runs",               at(CS::Connected, [](auto& s) { s.productionRunning = true; }), "0001 01 0 0000 1100 1"},
        {"no EEPROM, nothing ticked", at(CS::Closed, [](auto& s) { s.codeTicked = false; s.eepromOffered = false; }), "1111 10 0 0000 0000 0"},
        // clang-format on
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(
            RowOf([&](int c) { return ControlEnabled(r.situation, c); }, kStateControls.size()),
            r.row);
    }
}

// One window over a KT470xP that waits for a reset before it answers the
// sync probe, so the state between Open and "Connect OK!" can be seen.
class ControlCycle {
public:
    explicit ControlCycle(std::vector<sim::Fault> faults = {})
        : chip_([&] {
              sim::ChipConfig config;
              config.chipType = "KT470xP";
              config.needsReset = true;
              config.faults = std::move(faults);
              return config;
          }()),
          session_(std::make_unique<sim::SimDevice>(chip_, sim::SimDevice::Options{false, "sim"}),
                   sink_),
          model_(window_, session_, [] { return std::vector<std::string>{"sim #simdriver"}; }) {
        fs::create_directories(dir_);
        model_.setImageLogFolder(dir_ / "log");
    }
    ~ControlCycle() {
        model_.stopWorkers();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Whole rows: MCU Type, Port Number, Baud Rate, DTR, Open, Close, Auto
    // Download, Erase, Download, Verify, Run App; '1' enabled, blanks ignored.
    std::string Row() const {
        return RowOf([this](int control) { return window_.enabled(control); });
    }

    void Init() {
        model_.InitMainWindow();
        window_.userPicks(id::kMcuType, Index(id::kMcuType, "KT470xP"));
        model_.OnMcuTypeChanged();
        window_.userPicks(id::kPortNumber, 0);
        const fs::path file = dir_ / "fw.bin";
        std::ofstream(file, std::ios::binary) << std::string(100, '\x5A');
        window_.userWillChoose(file.string());
        model_.OnCodeFile();
    }
    void Connected() {
        chip_.reset();  // the user resets the chip
        ASSERT_TRUE(WaitFor([&] {
            return window_.display().find(boot::msg::kConnectOk) != std::string::npos &&
                   !session_.connection.held();
        }));
    }
    void Connect() {
        window_.replaceLogText("");
        model_.OnOpen();
        Connected();
    }
    // Erase, Verify and Run App wait for the chip on a worker: done once it
    // let the connection go.
    void Operate(void (MainWindowModel::*handler)()) {
        (model_.*handler)();
        ASSERT_TRUE(WaitFor([&] { return !session_.connection.held(); }));
    }
    void Download() {
        model_.OnDownload();
        ASSERT_TRUE(WaitFor([&] {
            return model_.situation().running == Running::Nothing && !session_.connection.held();
        }));
    }

    MainWindowModel& model() { return model_; }
    boot::Session& session() { return session_; }
    FakeWindowPort& window() { return window_; }

private:
    int Index(int listId, const std::string& entry) const {
        const auto& entries = model_.listEntries(listId);
        return static_cast<int>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
    }

    fs::path dir_ = fs::temp_directory_path() / ("vesk_states_" + std::to_string(::getpid()));
    QuietSink sink_;
    FakeWindowPort window_;
    sim::ChipSim chip_;
    boot::Session session_;
    MainWindowModel model_;
};

struct Step {
    const char* what;
    std::function<void(ControlCycle&)> act;
    const char* row;  // the row the step ends in
};

void RunCycle(ControlCycle& cycle, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(cycle);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_EQ(cycle.Row(), step.row);
        // The window shows what the situation says, for every control.
        WindowSituation now = cycle.model().situation();
        now.connection = cycle.session().connection.phase();
        for (int control : kStateControls)
            EXPECT_EQ(cycle.window().enabled(control), ControlEnabled(now, control)) << control;
    }
}

//                                       MCU Port Baud DTR | Open Close | Auto | Erase Down Verify
//                                       Run
constexpr const char* kDisconnected = "1111 10 0 0000";
constexpr const char* kConnecting = "0001 01 0 0000";
constexpr const char* kConnected = "0001 01 1 1111";

TEST(ControlStates, AProgrammingCycleStepByStep) {
    ControlCycle cycle;
    RunCycle(
        cycle,
        {
            {"initialisation", [](ControlCycle& c) { c.Init(); }, kDisconnected},
            {"Open", [](ControlCycle& c) { c.model().OnOpen(); }, kConnecting},
            {"Connect OK", [](ControlCycle& c) { c.Connected(); }, kConnected},
            {"Erase", [](ControlCycle& c) { c.Operate(&MainWindowModel::OnErase); },
             "0001 01 1 0100"},
            {"Download", [](ControlCycle& c) { c.Download(); }, kConnected},
            {"Verify", [](ControlCycle& c) { c.Operate(&MainWindowModel::OnVerify); }, kConnected},
            {"Run App", [](ControlCycle& c) { c.Operate(&MainWindowModel::OnRunApp); },
             "1111 01 0 0000"},
            {"Close", [](ControlCycle& c) { c.model().OnClose(); }, kDisconnected},
            {"Open and connect again", [](ControlCycle& c) { c.Connect(); }, kConnected},
            {"Auto Download while a script holds the connection",
             [](ControlCycle& c) {
                 boot::BusyScope script(c.session());
                 c.model().OnAutoDownload();
                 c.model().OnErase();
             },
             kConnected},
            {"Auto Download", [](ControlCycle& c) { c.model().OnAutoDownload(); }, kDisconnected},
        });
    const std::string log = cycle.window().display();
    EXPECT_EQ(testing::Count(log, boot::msg::kBusyRefused), 2u) << log;
    EXPECT_NE(log.find(boot::msg::kAppRunning), std::string::npos) << log;
    EXPECT_TRUE(cycle.window().messages().empty());
}

// A download that fails after an Erase gives the Erase button back: the chip
// may be erased again before the next try. Frames: 1 the identity query, 2
// the erase, 3 the code block.
TEST(ControlStates, AFailedDownloadAfterEraseEnablesEraseAgain) {
    ControlCycle cycle({{sim::Fault::Kind::Status, 3, 0x01}});
    RunCycle(cycle, {
                        {"initialisation", [](ControlCycle& c) { c.Init(); }, kDisconnected},
                        {"Open and connect", [](ControlCycle& c) { c.Connect(); }, kConnected},
                        {"Erase", [](ControlCycle& c) { c.Operate(&MainWindowModel::OnErase); },
                         "0001 01 1 0100"},
                        {"Download refused by the chip", [](ControlCycle& c) { c.Download(); },
                         "0001 01 1 1000"},
                    });
}

// Frames: 1 the identity query, 2 the code block, 3 the verify.
TEST(ControlStates, FailedStepsLeaveWhatTheyMust) {
    ControlCycle cycle({{sim::Fault::Kind::Status, 2, 0x01}, {sim::Fault::Kind::Drop, 3, 0}});
    RunCycle(cycle,
             {
                 {"initialisation", [](ControlCycle& c) { c.Init(); }, kDisconnected},
                 {"Open and connect", [](ControlCycle& c) { c.Connect(); }, kConnected},
                 {"Download refused by the chip", [](ControlCycle& c) { c.Download(); },
                  "0001 01 1 1011"},
                 // The lost reply closed the port: nothing may look connected.
                 {"Verify without a reply",
                  [](ControlCycle& c) { c.Operate(&MainWindowModel::OnVerify); }, kDisconnected},
             });
    EXPECT_TRUE(cycle.session().connection.closed());
    EXPECT_EQ(cycle.window().messages(),
              std::vector<std::string>(1, std::string(boot::msg::kUartCommError)));
}

// Frame 2 is the typed one: its reply never comes, and the port closes.
TEST(ControlStates, AConsoleSendWithoutAReplyLeavesAClosedConnection) {
    ControlCycle cycle({{sim::Fault::Kind::Drop, 2, 0}});
    RunCycle(cycle, {
                        {"initialisation", [](ControlCycle& c) { c.Init(); }, kDisconnected},
                        {"Open and connect", [](ControlCycle& c) { c.Connect(); }, kConnected},
                        {"Send CMD without a reply",
                         [](ControlCycle& c) {
                             ConsoleValues typed = c.window().console();
                             typed.txText = "AA D3 00 55";
                             c.window().userSetsConsole(typed);
                             c.model().console().OnSendCommand();
                             ASSERT_TRUE(WaitFor([&] {
                                 return !c.model().console().scriptRunning() &&
                                        !c.session().connection.held();
                             }));
                         },
                         kDisconnected},
                    });
    EXPECT_TRUE(cycle.session().connection.closed());
    EXPECT_FALSE(cycle.session().link.isOpen());
    EXPECT_EQ(cycle.window().messages(),
              std::vector<std::string>{std::string(boot::msg::kUartCommError)});
    EXPECT_TRUE(cycle.window().display().ends_with(boot::msg::kDisconnected))
        << cycle.window().display();
}

}  // namespace
}  // namespace vesk::app
