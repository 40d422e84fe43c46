/*
 * Runs the whole connection sequence against a simulated chip: probe until the boot loader
 * answers, query its identity, check the family, work out the addresses and switch the baud rate
 * if needed. The fixture opens the port, marks the connection opened and calls RunConnect, and the
 * tests then compare the outcome with the frames the chip saw, the rates at both ends and the
 * recorded report. Injected faults break single steps. Tests that need probing to be interrupted
 * run the connection on a second thread and close or reset from the first.
 */
#include "boot/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "recording_report.h"
#include "sim_session.h"
#include "tests/link/scripted_serial_device.h"

namespace vesk::boot {
namespace {

using namespace std::chrono_literals;
using testing::Chip;
using testing::RecordingReport;
using testing::SimSession;
using Bytes = std::vector<uint8_t>;
using sim::Fault;

struct ConnectRun {
    ConnectOutcome outcome;
    // Counts the hook calls: one after a successful connection, none after a connection that
    // failed, was refused or was cancelled.
    int enabled = 0;
    ConnectedChip chip;  // as the result has it
    ConnectedChip told;  // as the hook was given it
};

// Starts a connection the way Open does: selection, port at the opening
// rate, the connection Connecting.
class ConnectionTest : public ::testing::Test {
protected:
    void Start(sim::ChipConfig config, std::string chipType, std::string baud, bool dtr = false,
               bool paced = false) {
        // Replaces the simulator and its session, so references taken from session() or chip()
        // earlier are no longer valid. The request and the report live on, which means the log and
        // the boxes add up over several connections in one test.
        sim_ = std::make_unique<SimSession>(std::move(config), sim::SimDevice::Options{paced, {}});
        Reopen(std::move(chipType), std::move(baud), dtr);
    }
    // Opens the port again on the same simulated chip, so the chip's frame count and DTR pulse
    // count run on from the connection before.
    void Reopen(std::string chipType, std::string baud, bool dtr = false) {
        auto& s = sim_->session;
        request_.selection = {std::move(chipType), "sim", std::move(baud)};
        request_.dtrReset = dtr;
        // A failed assert leaves only this helper, not the test that called it.
        ASSERT_EQ(OpenAtOpeningRate(s, request_.selection), 0);
        s.connection.markOpened();
    }
    ConnectRun Connect() {
        ConnectRun run{};
        // The hook writes into the local run by reference. That works because the connection is
        // run to its end inside this call.
        ConnectHooks hooks{[&run](const ConnectedChip& chip) {
            ++run.enabled;
            run.told = chip;
        }};
        const ConnectResult result = RunConnect(sim_->session, report_, request_, hooks);
        run.outcome = result.outcome;
        run.chip = result.chip;
        return run;
    }
    // What Close does to the connection.
    void Close() { Disconnect(sim_->session); }
    Session& session() { return sim_->session; }
    sim::ChipSim& chip() { return sim_->chip; }
    // Command codes of the frames the chip has received, in order; sync probes are not frames and
    // do not appear.
    std::vector<uint8_t> Commands() {
        std::vector<uint8_t> out;
        for (const auto& f : chip().frames()) out.push_back(f.command);
        return out;
    }

    std::unique_ptr<SimSession> sim_;
    ConnectRequest request_;
    RecordingReport report_;
};

struct SwitchCase {
    const char* name;
    const char* chip;
    const char* identity;  // empty: the chip's own
    const char* baud;
    Bytes switchFrame;  // empty: no switch
    // The rate the port is opened at, which depends on the chip; finalRate is what both ends must
    // have once connected.
    uint32_t openingRate;
    uint32_t finalRate;
};

class BaudSwitchTest : public ConnectionTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BaudSwitchTest, EndsAtTheTablesRate) {
    const auto& c = GetParam();
    Start(Chip(c.chip, c.identity), c.chip, c.baud);
    EXPECT_EQ(sim_->device().hostBaud(), c.openingRate);
    const ConnectRun run = Connect();
    // The log is printed on failure because it may hold the reason the connection stopped.
    ASSERT_EQ(run.outcome, ConnectOutcome::Connected) << report_.log();
    EXPECT_EQ(run.enabled, 1);
    EXPECT_EQ(report_.log(), msg::kConnectOk);
    EXPECT_TRUE(report_.boxes().empty());
    const auto frames = chip().frames();
    // The identity query is the one frame sent in any case; a switch adds exactly one more.
    ASSERT_EQ(frames.size(), c.switchFrame.empty() ? 1u : 2u);
    EXPECT_EQ(frames[0].command, CMD_GET_INFO);
    if (!c.switchFrame.empty()) {
        EXPECT_EQ(BuildFrame(frames[1].command, frames[1].payload), c.switchFrame);
    }
    EXPECT_TRUE(session().link.isOpen());
    // Host and chip must both have moved. If only one side had changed its rate, the next exchange
    // would fail.
    EXPECT_EQ(sim_->device().hostBaud(), c.finalRate);
    EXPECT_EQ(chip().currentBaud(), c.finalRate);
    // The chip answers at the final rate.
    EXPECT_TRUE(GetInfo(session(), report_));
    // The hold on the connection ends with the run, so another operation can take it.
    EXPECT_FALSE(session().connection.held());
}

// RV6107 and HS5542L04 open at 38400 and reach 115200 with a command of their own, 0xA3. The other
// switches use 0xAF, with the rate low byte first after a leading 0x05: 460800 is 0x00070800, sent
// as 00 08 07 00, and 512000 is 0x0007D000, sent as 00 D0 07 00. No switch frame is sent when the
// wanted rate is already the opening rate or when the identity suppresses it, so a request for
// 9600 then stays at 115200.
INSTANTIATE_TEST_SUITE_P(
    Chips, BaudSwitchTest,
    ::testing::Values(
        SwitchCase{"Rv6107To115200",
                   "RV6107",
                   "",
                   "115200",
                   {0xAA, 0xA3, 0x01, 0x00, 0x55},
                   38400,
                   115200},
        SwitchCase{"Rv6107Stays38400", "RV6107", "", "38400", {}, 38400, 38400},
        SwitchCase{"Hs5542l04To115200",
                   "HS5542L04",
                   "",
                   "115200",
                   {0xAA, 0xA3, 0x01, 0x00, 0x55},
                   38400,
                   115200},
        SwitchCase{"Kt470xRTo460800",
                   "KT470xR",
                   "",
                   "460800",
                   {0xAA, 0xAF, 0x05, 0x05, 0x00, 0x08, 0x07, 0x00, 0x55},
                   115200,
                   460800},
        SwitchCase{"Rv610wTo512000",
                   "RV610W",
                   "",
                   "512000",
                   {0xAA, 0xAF, 0x05, 0x05, 0x00, 0xD0, 0x07, 0x00, 0x55},
                   115200,
                   512000},
        SwitchCase{"Kt470xPTo2000000",
                   "KT470xP",
                   "",
                   "2000000",
                   {0xAA, 0xAF, 0x05, 0x05, 0x80, 0x84, 0x1E, 0x00, 0x55},
                   115200,
                   2000000},
        SwitchCase{"KT470xPStays115200", "KT470xP", "", "115200", {}, 115200, 115200},
        SwitchCase{
            "Kt470xIdentitySuppresses", "KT470x", "KT470x_Boot_V1.0", "9600", {}, 115200, 115200},
        SwitchCase{"Kt490xIdentitySuppresses",
                   "KT490xT",
                   "KT490x_Boot_V1.0",
                   "2000000",
                   {},
                   115200,
                   115200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, SetsThePerChipAddresses) {
    auto config = Chip("KT470x", "KT470x_Boot_V1.0");
    config.flashSizeCode = 5;  // the identity forces code 3
    Start(config, "KT470x", "115200");
    // KT470x ignores the code start, so the base expected below is 0x10000000 and not 0x10004000.
    session().codeImage.startAddress = 0x4000;
    const ConnectRun kt = Connect();
    ASSERT_EQ(kt.outcome, ConnectOutcome::Connected);
    EXPECT_EQ(session().ctx.flashSizeCode, 3);
    EXPECT_EQ(kt.chip.chipType, "KT470x");
    EXPECT_EQ(kt.chip.flashSizeCode, 3);
    // With the forced code 3 the flash size is 8192 << 3 = 0x10000, and the block lies 508 bytes
    // below its end.
    EXPECT_EQ(kt.chip.addresses.infoBlockAddress, 0xFE04u);
    EXPECT_EQ(kt.chip.addresses.imageBaseAddress, 0x10000000u);
    // The hook must already get the finished addresses, not values that are filled in after it has
    // run.
    EXPECT_EQ(kt.told.addresses.infoBlockAddress, 0xFE04u);

    Close();
    auto rv = Chip("RV6107");
    // Code 0 gives a flash size of 0x2000, so the info block is at 0x2000 - 20 = 0x1FEC. Start
    // builds a new session, so the start address set above no longer counts and the base is the
    // bare 0x1000.
    rv.flashSizeCode = 0;
    Start(rv, "RV6107", "38400");
    const ConnectRun r = Connect();
    ASSERT_EQ(r.outcome, ConnectOutcome::Connected);
    EXPECT_EQ(r.chip.addresses.infoBlockAddress, 0x1FECu);
    EXPECT_EQ(r.chip.addresses.imageBaseAddress, 0x1000u);

    // A chip type that leaves the addresses unchanged keeps the earlier ones.
    Close();
    Start(Chip("KTM4706"), "KTM4706", "115200");
    // Hands over the RV6107 addresses as the earlier ones, which makes it visible that KTM4706
    // passes them through.
    request_.previous = r.chip.addresses;
    const ConnectRun kept = Connect();
    ASSERT_EQ(kept.outcome, ConnectOutcome::Connected);
    EXPECT_EQ(kept.chip.addresses.infoBlockAddress, 0x1FECu);
    EXPECT_EQ(kept.chip.addresses.imageBaseAddress, 0x1000u);
}

TEST_F(ConnectionTest, RejectedFamilyLeavesThePortOpen) {
    // The chip answers as KT470x while KT470xP is selected, and FamilyAccepted refuses that pair.
    Start(Chip("KT470xP", "KT470x_Boot_V1.0"), "KT470xP", "460800");
    const ConnectRun run = Connect();
    EXPECT_EQ(run.outcome, ConnectOutcome::ChipRejected);
    EXPECT_EQ(run.enabled, 0);
    EXPECT_EQ(report_.boxes(), std::vector<std::string>{std::string(msg::kCheckMcuType)});
    EXPECT_EQ(
        report_.reasons(),
        std::vector<std::string>{
            "The chip answered as KT470x_Boot_V1.0, which MCU Type KT470xP does not accept."});
    EXPECT_EQ(report_.log(), "");
    EXPECT_TRUE(session().link.isOpen());
    // 460800 was asked for, but the family check comes before the switch, so the port is still at
    // the opening rate.
    EXPECT_EQ(sim_->device().hostBaud(), 115200u);
    EXPECT_EQ(Commands(), Bytes{CMD_GET_INFO});
    EXPECT_FALSE(session().connection.held());
}

// Whatever bytes the identity holds, the text every front end gets is safe;
// the family word before them still counts.
TEST_F(ConnectionTest, IdentityBytesThatAreNotUtf8ArriveEscaped) {
    // The literal is split before "Boot" because B is a hex digit: written as one piece, \x07B
    // would be read as a single escape.
    Start(Chip("KT470xP",
               "KT470xP_\xFF\xFE\x07"
               "Boot"),
          "KT470xP", "115200");
    EXPECT_EQ(Connect().outcome, ConnectOutcome::Connected);
    EXPECT_EQ(session().ctx.bootIdentity, "KT470xP_\\xFF\\xFE\\x07Boot");
    EXPECT_EQ(session().ctx.familyWord, "KT470xP");
}

TEST_F(ConnectionTest, Rv6108IdentityPassesAsHs5542l04) {
    // 38400 is the opening rate of HS5542L04, so no switch is involved and only the family check
    // decides.
    Start(Chip("HS5542L04", "RV6108_Boot_V1.0"), "HS5542L04", "38400");
    EXPECT_EQ(Connect().outcome, ConnectOutcome::Connected);
    // The RV6108 identity is turned into the family word RV6107, which HS5542L04 accepts.
    EXPECT_EQ(session().ctx.familyWord, "RV6107");
}

// A chip that answers the probe but not GET_INFO: the exchange's box, the
// reason in the log, no "Connect OK!", nothing enabled, port closed.
TEST_F(ConnectionTest, StopsAfterAFailedIdentityQuery) {
    auto config = Chip("KT470xP");
    // Acts on frame 1, which is the identity query, since the sync probes before it are not
    // counted as frames.
    config.faults = {{Fault::Kind::Drop, 1, 0}};
    Start(config, "KT470xP", "115200");
    const ConnectRun run = Connect();
    EXPECT_EQ(run.outcome, ConnectOutcome::LinkFailed);
    EXPECT_EQ(run.enabled, 0);
    EXPECT_EQ(report_.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_EQ(report_.log(), msg::kConnectStoppedNoIdentity);
    EXPECT_FALSE(session().link.isOpen());
}

TEST_F(ConnectionTest, LaterFailedIdentityDoesNotReuseThePreviousChip) {
    auto config = Chip("KT470xP");
    // Frame 2 is the identity query of the second connection, because the same chip keeps counting
    // after Reopen.
    config.faults = {{Fault::Kind::Drop, 2, 0}};
    Start(config, "KT470xP", "115200");
    ASSERT_EQ(Connect().outcome, ConnectOutcome::Connected);
    Close();
    chip().reset();
    Reopen("KT470xP", "115200");
    EXPECT_EQ(Connect().outcome, ConnectOutcome::LinkFailed);
    // The first connection had filled both texts. They must be emptied before the new query, or
    // its failure would leave the old chip's identity standing.
    EXPECT_EQ(session().ctx.bootIdentity, "");
    EXPECT_EQ(session().ctx.familyWord, "");
    EXPECT_EQ(report_.log(),
              std::string(msg::kConnectOk) + std::string(msg::kConnectStoppedNoIdentity));
}

TEST_F(ConnectionTest, StopsAfterAFailedSwitchExchange) {
    auto config = Chip("KT470xS");
    // Frame 1 is the identity query and frame 2 the baud switch, so the reply to the switch is the
    // one cut short.
    config.faults = {{Fault::Kind::Short, 2, 0}};
    Start(config, "KT470xS", "1000000");
    const ConnectRun run = Connect();
    EXPECT_EQ(run.outcome, ConnectOutcome::LinkFailed);
    EXPECT_EQ(run.enabled, 0);
    EXPECT_EQ(report_.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_EQ(report_.log(), msg::kConnectStoppedBaudSwitch);
    EXPECT_FALSE(session().link.isOpen());
}

// Nothing confirms the new rate: a chip deaf after the switch connects, and
// the next exchange fails with the usual box.
TEST_F(ConnectionTest, ChipDeafAfterSwitchFailsAtTheNextExchange) {
    auto config = Chip("KT470xT");
    config.faults = {{Fault::Kind::DeafAfterSwitch, 0, 0}};
    Start(config, "KT470xT", "230400");
    ASSERT_EQ(Connect().outcome, ConnectOutcome::Connected);
    // A short wait is enough, as no reply can come; it only keeps the test quick.
    EXPECT_FALSE(GetInfo(session(), report_, /*readWaitMs=*/50));
    EXPECT_EQ(report_.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_FALSE(session().link.isOpen());
}

TEST_F(ConnectionTest, DtrPulseOncePerConnectionBeforeTheFirstProbe) {
    auto config = Chip("KT470xP");
    // The chip stays silent until it is reset, so connecting at all proves that the pulse reached
    // it before the probing could succeed.
    config.needsReset = true;
    Start(config, "KT470xP", "115200", /*dtr=*/true);
    ASSERT_EQ(Connect().outcome, ConnectOutcome::Connected);
    EXPECT_EQ(chip().dtrPulses(), 1u);
    EXPECT_EQ(session().dtrPulseDone, 1);
    // The line must be released after the pulse, not left asserted.
    EXPECT_FALSE(sim_->device().dtrAsserted());

    Close();
    Reopen("KT470xP", "115200", true);
    ASSERT_EQ(Connect().outcome, ConnectOutcome::Connected);
    // The second connection pulses again, so the mark that the pulse was done must not carry over
    // from the first.
    EXPECT_EQ(chip().dtrPulses(), 2u);
}

// An adapter pulled out while the chip stays silent: the probing ends with
// the link's reason, not silently.
TEST_F(ConnectionTest, APortThatDiesWhileProbingSaysWhy) {
    auto config = Chip("KT470xP");
    // Without a reset or a pulse the chip does not answer, which keeps the probing going until the
    // port fails.
    config.needsReset = true;
    config.faults.push_back({Fault::Kind::Unplug, 0, 4});
    Start(config, "KT470xP", "115200");
    EXPECT_EQ(Connect().outcome, ConnectOutcome::LinkFailed);
    EXPECT_FALSE(session().link.isOpen());
    EXPECT_EQ(report_.reasons(), std::vector<std::string>{
                                     "The port failed while probing for the boot loader: error 5, "
                                     "Input/output error."});
}

// Without the pulse a chip that needs a reset is probed until Close.
TEST_F(ConnectionTest, CloseEndsTheProbing) {
    auto config = Chip("KT470xP");
    config.needsReset = true;
    Start(config, "KT470xP", "115200", /*dtr=*/0);
    // Probing for a silent chip does not end by itself, so the connection runs on its own thread
    // and this one closes it.
    auto done = std::async(std::launch::async, [this] { return Connect(); });
    while (chip().counters().bytesReceived < 20) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(session().connection.held());
    Close();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    // The worker has finished with the report and the session once the result is taken, so the
    // checks below read them without a race.
    const ConnectRun run = done.get();
    EXPECT_EQ(run.outcome, ConnectOutcome::Cancelled);
    EXPECT_EQ(run.enabled, 0);
    EXPECT_EQ(chip().dtrPulses(), 0u);
    // Probes alone reached the chip: no frame is sent before the sync answer has come.
    EXPECT_TRUE(chip().frames().empty());
    EXPECT_EQ(report_.log(), "");
    EXPECT_TRUE(report_.boxes().empty());
    EXPECT_FALSE(session().connection.held());
}

// Close while the identity reply is on its way: the connection ends without
// a link-failure box, as the user closed it.
TEST_F(ConnectionTest, CloseDuringTheIdentityQueryShowsNoBox) {
    auto config = Chip("KT470xP");
    // Holds back the reply to the identity query, which leaves time to close after the chip has
    // got the frame but before its answer is read.
    config.faults = {{Fault::Kind::Delay, 1, 1500}};
    Start(config, "KT470xP", "115200", 0, /*paced=*/true);
    auto done = std::async(std::launch::async, [this] { return Connect(); });
    while (chip().frames().empty()) std::this_thread::sleep_for(1ms);
    Close();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get().outcome, ConnectOutcome::Cancelled);
    EXPECT_TRUE(report_.boxes().empty());
    EXPECT_EQ(report_.log(), "");
}

// The watchdog of the front ends without Close: it ends a connection that
// probes on (a chip that needs a reset, no pulse) as Close would, and says
// whether the time ran out or a stop was asked for; an answering chip is left
// connected.
TEST_F(ConnectionTest, WatchdogEndsTheProbingOnTimeoutOrStop) {
    struct Case {
        const char* name;
        bool answers;
        // The limit of 60 seconds is far beyond what the other two cases need, so only the
        // intended cause can end each of them.
        double timeoutSeconds;
        bool stopWhileProbing;
        ConnectCutOff cutOff;
        ConnectOutcome outcome;
    };
    const Case cases[] = {
        {"answers", true, 60, false, ConnectCutOff::None, ConnectOutcome::Connected},
        {"time runs out", false, 0.05, false, ConnectCutOff::TimedOut, ConnectOutcome::Cancelled},
        {"stop asked", false, 60, true, ConnectCutOff::Stopped, ConnectOutcome::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Chip("KT470xP");
        config.needsReset = !c.answers;
        Start(config, "KT470xP", "115200");
        // The stop condition is met after 20 received bytes, that is ten two-byte probes, so the
        // run is known to be probing when it is stopped.
        const LimitedConnect run = RunConnectWithin(
            session(), report_, request_, c.timeoutSeconds,
            [&] { return c.stopWhileProbing && chip().counters().bytesReceived >= 20; });
        EXPECT_EQ(run.cutOff, c.cutOff);
        EXPECT_EQ(run.outcome, c.outcome);
        // A cut-off closes the port and marks the connection closed, just as Close does; a chip
        // that answered keeps its open port.
        EXPECT_EQ(session().link.isOpen(), c.answers);
        EXPECT_EQ(session().connection.closed(), !c.answers);
        EXPECT_TRUE(report_.boxes().empty());
    }
}

TEST_F(ConnectionTest, ProbingChipResetByHandConnects) {
    auto config = Chip("RV610W");
    config.needsReset = true;
    Start(config, "RV610W", "512000");
    auto done = std::async(std::launch::async, [this] { return Connect(); });
    while (chip().counters().bytesReceived < 10) std::this_thread::sleep_for(1ms);
    // Stands for someone resetting the chip while the probes are still being sent: the running
    // connection catches it without being started again.
    chip().reset();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get().outcome, ConnectOutcome::Connected);
}

TEST_F(ConnectionTest, RefusedWhileAnotherRunHoldsTheConnection) {
    Start(Chip("KT470xP"), "KT470xP", "115200");
    // Takes the hold before the connection starts. The refused run must not send a single byte, as
    // that would disturb the exchange of the one holding it.
    BusyScope other(session());
    EXPECT_EQ(Connect().outcome, ConnectOutcome::Busy);
    EXPECT_EQ(report_.log(), msg::kBusyRefused);
    EXPECT_EQ(chip().counters().bytesReceived, 0u);
}

// Only the exact answer catches the boot loader: a chip that answers
// otherwise is not taken for one.
TEST(SyncOnce, OnlyTheExactAnswerCatchesTheBootLoader) {
    struct Case {
        const char* name;
        Bytes line;
        SyncResult result;
    };
    const Case cases[] = {
        {"answer", {0xAA, 0xBB}, SyncResult::Answered},
        {"second byte wrong", {0xAA, 0xBC}, SyncResult::NoAnswer},
        {"first byte wrong", {0xAB, 0xBB}, SyncResult::NoAnswer},
        {"swapped", {0xBB, 0xAA}, SyncResult::NoAnswer},
        {"half an answer", {0xAA}, SyncResult::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_unique<test_support::ScriptedSerialDevice>();
        // Ownership moves into the session below, but the device object stays where it is, so this
        // reference can still feed it.
        auto& line = *device;
        testing::QuietSink sink;
        Session session(std::move(device), sink);
        ASSERT_EQ(session.link.Open("scripted", 115200), 0);
        line.feed(c.line);
        // Each case gets a fresh device and session, so bytes left over from one answer cannot
        // complete the next.
        EXPECT_EQ(SyncOnce(session, false), c.result);
    }
}

// A chip still settling answers its first probe with noise; the next probe
// catches it all the same.
TEST_F(ConnectionTest, NoiseBeforeTheAnswerStillConnects) {
    auto config = Chip("KT470xP");
    config.faults = {{Fault::Kind::Noise, 0, 2}};
    Start(config, "KT470xP", "115200");
    EXPECT_EQ(Connect().outcome, ConnectOutcome::Connected);
    // The noise costs only a further probe. 115200 is already the opening rate, so the identity
    // query is the one frame expected.
    EXPECT_EQ(Commands(), Bytes{CMD_GET_INFO});
}

TEST(ConnectHeader, DateChipCountAndLineSettings) {
    SimSession sim(Chip("KT470x"));
    RecordingReport report;
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 124 and 4 print as 2024 and 05.
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    // Two chips are already counted, and the header announces the one about to be connected as
    // number 3.
    sim.session.ctx.chipCount = 2;
    AppendConnectHeader(sim.session, report, "460800", t);
    EXPECT_EQ(
        report.log(),
        "\r\n//- - - - - - - - - - - - - - - - - - - - - - - - - - - -- - - - - - - - - - -\r\n"
        "Date: 2024.05.17, Time: 09.03.07, Chip count: 3 \r\n"
        "Uart config(baud,data,check,stop): 460800, 8bit, None, 1bit \r\n"
        "0: Connecting ..............\r\n");
    // The count line is also kept in the context, with exactly the text that went into the log.
    EXPECT_EQ(sim.session.ctx.chipCountLine, "Chip count: 3 \r\n");
    EXPECT_EQ(report.shows(), 1);
}

}  // namespace
}  // namespace vesk::boot
