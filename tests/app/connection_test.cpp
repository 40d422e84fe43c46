// Open, the connect worker and Close, driven through the fake window against
// the in-process simulated chip.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "fake_window_port.h"
#include "link/open_failure.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "test_waits.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindowPort;
namespace msg = boot::msg;

using testing::Count;
using testing::QuietSink;
using testing::WaitFor;

// What is enabled with no connection. Close is the opposite and is checked apart. The DTR box
// stays enabled while connected too, so the tests leave it out of their lists of disabled
// controls.
constexpr int kIdleOn[] = {id::kMcuType, id::kOpen, id::kPortNumber, id::kBaudRate, id::kDtr};
constexpr int kOperations[] = {id::kErase, id::kDownload, id::kVerify, id::kRunApp,
                               id::kAutoDownload};

// One window model over a simulated chip that only opens the port "sim".
class ConnectionTest : public ::testing::Test {
protected:
    // Builds from the chip upwards, since the device works on the chip and the model on the
    // session. The lambda holds its own copy of `ports`, so the list outlives this call. An
    // entry's port name ends at its first blank: "sim #simdriver" opens "sim".
    void Make(sim::ChipConfig config, std::vector<std::string> ports = {"sim #simdriver"}) {
        chip_ = std::make_unique<sim::ChipSim>(std::move(config));
        session_ = std::make_unique<boot::Session>(
            std::make_unique<sim::SimDevice>(*chip_, sim::SimDevice::Options{false, "sim"}), sink_);
        model_ = std::make_unique<MainWindowModel>(window_, *session_, [ports] { return ports; });
        model_->InitMainWindow();
    }
    // Ends the model while the window, the session and the chip it works with still exist.
    void TearDown() override { model_.reset(); }

    // Picks a list entry by text, as the user does.
    void Pick(int listId, std::string_view text) {
        testing::PickEntry(*model_, window_, listId, text);
    }
    // The two picks come first: controls() then returns them together with the rest, and userSets
    // puts everything back with just the DTR box changed.
    void Choose(std::string_view chip, std::string_view baud, bool dtr = false) {
        Pick(id::kMcuType, chip);
        Pick(id::kBaudRate, baud);
        auto values = window_.controls();
        values.dtr = dtr;
        window_.userSets(values);
    }
    // True once the connect worker has let go of the connection. Tests wait for this after the
    // expected text or box, because the worker can still be changing controls when that appears.
    bool WorkerDone() {
        return WaitFor([&] { return !session_->connection.held(); });
    }
    // Searches the whole log from its start, so a line left by an earlier Open satisfies it at
    // once. Tests that open repeatedly count the occurrences instead.
    bool Logged(std::string_view text) {
        return WaitFor([&] { return window_.display().find(text) != std::string::npos; });
    }
    void ExpectEnabled(std::initializer_list<int> on, std::initializer_list<int> off) {
        for (int id : on) EXPECT_TRUE(window_.enabled(id)) << id;
        for (int id : off) EXPECT_FALSE(window_.enabled(id)) << id;
    }
    void ExpectIdle() {
        for (int id : kIdleOn) EXPECT_TRUE(window_.enabled(id)) << id;
        EXPECT_FALSE(window_.enabled(id::kClose));
        for (int id : kOperations) EXPECT_FALSE(window_.enabled(id)) << id;
    }
    void ExpectOperations(bool enabled) {
        for (int id : kOperations) EXPECT_EQ(window_.enabled(id), enabled) << id;
    }

    // Members are destroyed in reverse order: the session goes before the chip its device talks
    // to, and the window and sink go last.
    QuietSink sink_;
    FakeWindowPort window_;
    std::unique_ptr<sim::ChipSim> chip_;
    std::unique_ptr<boot::Session> session_;
    std::unique_ptr<MainWindowModel> model_;
};

// The other settings keep their defaults; a test that needs another identity or a fault sets it on
// the result before Make.
sim::ChipConfig Chip(std::string type, bool needsReset = false) {
    sim::ChipConfig config;
    config.chipType = std::move(type);
    config.needsReset = needsReset;
    return config;
}

TEST_F(ConnectionTest, OpenConnectsAndCloseReturnsToIdle) {
    Make(Chip("KT470xR"));
    Choose("KT470xR", "460800");
    model_->OnOpen();
    ASSERT_TRUE(Logged(msg::kConnectOk));
    ASSERT_TRUE(WorkerDone());
    EXPECT_TRUE(window_.messages().empty());
    ExpectEnabled({id::kClose}, {id::kMcuType, id::kOpen, id::kPortNumber, id::kBaudRate});
    ExpectOperations(true);
    EXPECT_TRUE(window_.enabled(id::kDtr));
    // The device opens no port but "sim"; the chip ends at the chosen rate.
    EXPECT_EQ(chip_->currentBaud(), 460800u);

    const std::string log = window_.display();
    const auto header = log.find(msg::kHeaderRule);
    ASSERT_NE(header, std::string::npos);
    EXPECT_NE(log.find("Chip count: 1 \r\n"), std::string::npos);
    const auto config = log.find(
        "Uart config(baud,data,check,stop): 460800, 8bit, None, 1bit \r\n"
        "0: Connecting ..............\r\n"
        "    Please power on or reset the chip! \r\n");
    ASSERT_NE(config, std::string::npos);
    // Logged has already seen the success line, so this find gives a real position and the
    // comparison proves the order.
    EXPECT_LT(config, log.find(msg::kConnectOk));

    model_->OnClose();
    ExpectIdle();
    EXPECT_FALSE(session_->link.isOpen());
    EXPECT_TRUE(session_->connection.closed());
    EXPECT_EQ(model_->portListFilled(), 0);
    EXPECT_TRUE(window_.display().ends_with(msg::kDisconnected));
    EXPECT_EQ(window_.progressPos(), 0u);
    // Close keeps what the connection learnt.
    EXPECT_EQ(session_->ctx.bootIdentity, "KT470xR_Boot_V1.0");
}

// One way to press Open with something not chosen. `name` becomes the end of the test's name, and
// `box` is the one message expected.
struct RefusalCase {
    const char* name;
    bool pickPort;
    const char* chip;  // nullptr: typed, no selection
    const char* baud;  // nullptr: typed, no selection
    std::string_view box;
};

class OpenRefusalTest : public ConnectionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OpenRefusalTest, ShowsTheBoxAndChangesNothing) {
    const auto& c = GetParam();
    Make(Chip("KT470xP"));
    // Index -1 means no selection. Otherwise the port stays as Make left it, which Open accepts.
    if (!c.pickPort) window_.userPicks(id::kPortNumber, -1);
    if (c.chip)
        Pick(id::kMcuType, c.chip);
    else
        window_.userPicks(id::kMcuType, -1);
    if (c.baud)
        Pick(id::kBaudRate, c.baud);
    else
        window_.userPicks(id::kBaudRate, -1);
    const std::string before = window_.display();
    model_->OnOpen();
    EXPECT_EQ(window_.messages(), std::vector<std::string>{std::string(c.box)});
    EXPECT_EQ(window_.display(), before);
    // A refused Open is not counted, whereas one that gets as far as a failing port is, as the
    // next test shows.
    EXPECT_EQ(session_->ctx.chipCount, 0);
    EXPECT_FALSE(session_->link.isOpen());
    ExpectIdle();
}

// NoPortBeforeNoChip lacks both choices and expects the port's box, which fixes the order of the
// checks. "Select MCU" is a real list entry, yet Open treats it like no selection.
INSTANTIATE_TEST_SUITE_P(
    Checks, OpenRefusalTest,
    ::testing::Values(RefusalCase{"NoPort", false, "KT470xP", "115200", msg::kSelectPortNumber},
                      RefusalCase{"NoPortBeforeNoChip", false, "Select MCU", "115200",
                                  msg::kSelectPortNumber},
                      RefusalCase{"SelectMcu", true, "Select MCU", "115200", msg::kSelectChipType},
                      RefusalCase{"TypedChip", true, nullptr, "115200", msg::kSelectChipType},
                      RefusalCase{"TypedBaud", true, "KT470xP", nullptr, msg::kSelectBaudRate}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither entry names the port "sim", so both attempts fail in the device. Each still adds to the
// chip count and writes its header, hence 2 for the count, the boxes and the connecting lines.
TEST_F(ConnectionTest, OpenFailureKeepsTheHeaderAndTheControls) {
    // The second entry has no blank: the whole entry is its port name.
    Make(Chip("KT470xP"), {"other #x", "nospace"});
    Choose("KT470xP", "115200");
    for (const char* entry : {"other #x", "nospace"}) {
        Pick(id::kPortNumber, entry);
        model_->OnOpen();
    }
    EXPECT_EQ(window_.messages(), std::vector<std::string>(2, std::string(msg::kUartOpenFail)));
    EXPECT_EQ(session_->ctx.chipCount, 2);
    EXPECT_NE(window_.display().find("Chip count: 2 \r\n"), std::string::npos);
    EXPECT_EQ(Count(window_.display(), msg::kConnecting), 2u);
    // The port Open tried is the whole entry: the reason names it.
    const unsigned long systemError = session_->link.device().lastSystemError();
    for (const auto& line : link::OpenFailureReasons("nospace", ENOENT, systemError))
        EXPECT_NE(window_.display().find(line), std::string::npos) << line;
    EXPECT_FALSE(session_->connection.held());
    ExpectIdle();
}

// A second Open must not start another connection: the log and the chip count stay as they were.
// The 77 is just a value other than 0, so that the reset shows.
TEST_F(ConnectionTest, OpenWhileOpenOnlyResetsTheProgress) {
    Make(Chip("KT470xP"));
    Choose("KT470xP", "115200");
    model_->OnOpen();
    ASSERT_TRUE(Logged(msg::kConnectOk));
    ASSERT_TRUE(WorkerDone());
    const std::string before = window_.display();
    session_->progressPosition = 77;
    model_->OnOpen();
    EXPECT_EQ(window_.display(), before);
    EXPECT_EQ(session_->progressPosition, 0u);
    EXPECT_EQ(session_->ctx.chipCount, 1);
}

// The chip answers, but with an identity the chosen type does not accept. The worker ends and
// leaves the link open, with the operations off, so Close is the way back to idle.
TEST_F(ConnectionTest, RejectedChipStaysOpenUntilClose) {
    sim::ChipConfig config = Chip("KT470xP");
    config.identity = "KT470x_Boot_V1.0";
    Make(config);
    Choose("KT470xP", "115200");
    model_->OnOpen();
    // Success is never logged here, so the box is the sign to wait for.
    ASSERT_TRUE(WaitFor([&] { return !window_.messages().empty(); }));
    ASSERT_TRUE(WorkerDone());
    EXPECT_EQ(window_.messages(), std::vector<std::string>{std::string(msg::kCheckMcuType)});
    // The log ends with what the chip said, not with the power-on hint.
    EXPECT_TRUE(window_.display().ends_with(
        "    The chip answered as KT470x_Boot_V1.0, which MCU Type KT470xP does not accept.\r\n"))
        << window_.display();
    EXPECT_TRUE(session_->link.isOpen());
    ExpectEnabled({id::kClose}, {id::kOpen, id::kMcuType, id::kPortNumber, id::kBaudRate});
    ExpectOperations(false);
    EXPECT_EQ(window_.display().find(msg::kConnectOk), std::string::npos);
    model_->OnClose();
    ExpectIdle();
    EXPECT_FALSE(session_->link.isOpen());
}

// Unlike a rejected chip, a missing identity reply makes the worker close the link itself. The
// controls still do not go back to idle: Open stays off and Close stays on.
TEST_F(ConnectionTest, NoIdentityReplyLeavesOnlyClose) {
    sim::ChipConfig config = Chip("KT470xT");
    config.faults = {{sim::Fault::Kind::Drop, 1, 0}};
    Make(config);
    Choose("KT470xT", "2000000");
    model_->OnOpen();
    ASSERT_TRUE(Logged(msg::kConnectStoppedNoIdentity));
    ASSERT_TRUE(WorkerDone());
    EXPECT_EQ(window_.messages(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_EQ(window_.display().find(msg::kConnectOk), std::string::npos);
    EXPECT_FALSE(session_->link.isOpen());
    ExpectEnabled({id::kClose}, {id::kOpen});
    ExpectOperations(false);
}

// Nothing resets this chip, so the worker goes on probing until Close stops it.
TEST_F(ConnectionTest, CloseDuringProbingEndsTheWorker) {
    Make(Chip("RV6107", /*needsReset=*/true));
    Choose("RV6107", "115200");
    model_->OnOpen();
    // Received bytes prove that the worker is really sending before Close is pressed; without this
    // wait Close could come before the first probe.
    ASSERT_TRUE(WaitFor([&] { return chip_->counters().bytesReceived >= 20; }));
    ExpectEnabled({id::kClose}, {id::kOpen, id::kMcuType, id::kPortNumber, id::kBaudRate});
    ExpectOperations(false);
    model_->OnClose();
    ASSERT_TRUE(WorkerDone());
    // Checked after the worker has ended, so a control it switched late would be seen.
    ExpectIdle();
    EXPECT_TRUE(window_.display().ends_with(msg::kDisconnected));
    EXPECT_EQ(window_.display().find(msg::kConnectOk), std::string::npos);
    EXPECT_TRUE(window_.messages().empty());
    // The probing bytes reached the chip, but no frame followed them.
    EXPECT_TRUE(chip_->frames().empty());
}

// The hook runs inside the call that enables Erase, so Close falls between the first operation and
// the rest. The worker must not leave the later ones enabled after that.
TEST_F(ConnectionTest, CloseWhileTheOperationsComeOnLeavesThemOff) {
    Make(Chip("KT470xP"));
    Choose("KT470xP", "115200");
    std::atomic<bool> closed{false};
    window_.onEnable = [&](int control, bool enabled) {
        // Close lands right after the worker switched the first operation on.
        if (control == id::kErase && enabled && !closed) {
            // Set before OnClose, so that the hook cannot press Close again should it be entered
            // anew. It is atomic because the test waits on it while the worker may be running the
            // hook.
            closed = true;
            model_->OnClose();
        }
    };
    model_->OnOpen();
    ASSERT_TRUE(WaitFor([&] { return closed.load(); }));
    ASSERT_TRUE(WorkerDone());
    ExpectIdle();
}

// Separates the two DTR counts: the chip's pulses add up over the rounds, 1 then 2, while the
// session's mark is 1 after an Open and back to 0 after Close, which lets the next Open pulse
// again.
TEST_F(ConnectionTest, DtrTickedPulsesOncePerOpen) {
    Make(Chip("RV610W", /*needsReset=*/true));
    for (int round = 1; round <= 2; ++round) {
        Choose("RV610W", "512000", /*dtr=*/true);
        model_->OnOpen();
        // The log keeps earlier rounds, so round 2 waits for a second success line; a plain search
        // would find the first.
        ASSERT_TRUE(
            WaitFor([&] { return Count(window_.display(), msg::kConnectOk) == size_t(round); }));
        ASSERT_TRUE(WorkerDone());
        EXPECT_EQ(chip_->dtrPulses(), uint32_t(round));
        EXPECT_EQ(session_->dtrPulseDone, 1);
        model_->OnClose();
        EXPECT_EQ(session_->dtrPulseDone, 0);
        chip_->reset();  // back in the boot loader at its opening rate
    }
    // With the box ticked the pulse takes the place of asking the user, so the power-on hint is
    // absent until the unticked round below.
    EXPECT_EQ(window_.display().find(msg::kPowerOnOrReset), std::string::npos);
    EXPECT_EQ(session_->ctx.chipCount, 2);

    // The box unticked: the next Open pulses no more.
    Choose("RV610W", "512000", /*dtr=*/false);
    // The chip was reset at the end of round 2, so it answers without a pulse. The total stays at
    // 2, and the hint now appears.
    model_->OnOpen();
    ASSERT_TRUE(WaitFor([&] { return Count(window_.display(), msg::kConnectOk) == 3u; }));
    ASSERT_TRUE(WorkerDone());
    EXPECT_EQ(chip_->dtrPulses(), 2u);
    EXPECT_NE(window_.display().find(msg::kPowerOnOrReset), std::string::npos);
}

}  // namespace
}  // namespace vesk::app
