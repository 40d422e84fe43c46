// Connections over a real pty: the POSIX serial device and the link against
// the simulated chip, served in process (PtyServer) or by vesk-chipsim.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/connection.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "tests/boot/recording_report.h"
#include "tests/sim/chipsim_process.h"

namespace vesk::boot {
namespace {

using namespace std::chrono_literals;

using testing::QuietSink;
using Report = testing::RecordingReport;

// A session on a real tty device, connecting the way Open does.
struct PtyConnection {
    // The session is built with a reference to sink, so sink must stay declared before session.
    explicit PtyConnection(std::string path)
        : session(std::make_unique<link::PosixSerialDevice>(), sink), port(std::move(path)) {}

    // Opens the port, marks the connection opened, then runs the handshake and blocks until that
    // ends. If the port does not open, it returns LinkFailed without marking anything. The value
    // of dtrReset is read here, so set it before the call.
    ConnectOutcome Connect(std::string chipType, std::string baud) {
        const ConnectRequest request{{std::move(chipType), port, std::move(baud)}, dtrReset};
        if (OpenAtOpeningRate(session, request.selection) != 0) return ConnectOutcome::LinkFailed;
        session.connection.markOpened();
        return RunConnect(session, report, request).outcome;
    }
    void Close() { Disconnect(session); }

    bool dtrReset = false;
    QuietSink sink;
    Session session;
    Report report;
    std::string port;
};

// A chip and the pty server that serves it. The server works on the chip, so chip is declared
// first and destroyed last.
class PtyServed {
public:
    explicit PtyServed(sim::ChipConfig config) : chip(std::move(config)), server(chip, Options()) {
        std::string error;
        const int rc = server.start(error);
        // Fatal assertions cannot be used in a constructor, so this marks the test failed and lets
        // it go on.
        if (rc != 0) ADD_FAILURE() << "pty server: " << error;
    }
    static sim::PtyServer::Options Options() {
        sim::PtyServer::Options o;
        o.registerPort = false;
        return o;
    }

    sim::ChipSim chip;
    sim::PtyServer server;
};

sim::ChipConfig Chip(std::string type, std::string identity = {}) {
    sim::ChipConfig c;
    c.chipType = std::move(type);
    c.identity = std::move(identity);
    return c;
}

// The last field is the rate both ends must have after connecting, which may differ from the rate
// the user picked.
struct PtyCase {
    const char* name;
    const char* chip;
    const char* identity;
    const char* baud;
    uint32_t finalRate;
};

class PtyConnectTest : public ::testing::TestWithParam<PtyCase> {};

// The same chip name configures the simulator and is selected by the user, so the pair matches.
// The chip's own rate is checked first; an information exchange then shows that both ends can talk
// at it, before the rate seen on the host's side is compared.
TEST_P(PtyConnectTest, ConnectsAtTheTablesRate) {
    const auto& c = GetParam();
    PtyServed served(Chip(c.chip, c.identity));
    PtyConnection conn(served.server.devicePath());
    ASSERT_EQ(conn.Connect(c.chip, c.baud), ConnectOutcome::Connected) << conn.report.log();
    EXPECT_EQ(conn.report.log(), msg::kConnectOk);
    EXPECT_EQ(served.chip.currentBaud(), c.finalRate);
    // The host's line follows; the chip answers at the final rate.
    EXPECT_TRUE(GetInfo(conn.session, conn.report));
    EXPECT_EQ(served.server.hostBaud(), c.finalRate);
}

// In the last row the user picks 9600, but the connection ends at 115200.
INSTANTIATE_TEST_SUITE_P(
    Chips, PtyConnectTest,
    ::testing::Values(PtyCase{"Rv6107At115200", "RV6107", "", "115200", 115200},
                      PtyCase{"Rv6107At38400", "RV6107", "", "38400", 38400},
                      PtyCase{"Kt470xPAt2000000", "KT470xP", "", "2000000", 2000000},
                      PtyCase{"Kt470xIdentityStaysAt115200", "KT470x", "KT470x_Boot_V1.0", "9600",
                              115200}),
    [](const auto& info) { return std::string(info.param.name); });

// The chip answers with the identity of a different type than the one selected. That is a
// rejection and not a link failure: a box asks the user to check the type, and the port stays open
// until Close, whereas a missing answer closes it.
TEST(PtyConnect, RejectedPairStaysOpenUntilClose) {
    PtyServed served(Chip("KT470xP", "KT470x_Boot_V1.0"));
    PtyConnection conn(served.server.devicePath());
    EXPECT_EQ(conn.Connect("KT470xP", "115200"), ConnectOutcome::ChipRejected);
    EXPECT_EQ(conn.report.boxes(), std::vector<std::string>{std::string(msg::kCheckMcuType)});
    EXPECT_TRUE(conn.session.link.isOpen());
    conn.Close();
    EXPECT_FALSE(conn.session.link.isOpen());
}

// A pty has no DTR line: a chip that needs a reset is probed until Close.
TEST(PtyConnect, CloseDuringProbing) {
    auto config = Chip("KT470xT");
    config.needsReset = true;
    PtyServed served(config);
    PtyConnection conn(served.server.devicePath());
    conn.dtrReset = true;  // the pulse cannot reach the chip over a pty
    // Connect blocks while it probes, so it runs on another thread and Close comes from this one.
    auto done = std::async(std::launch::async, [&] { return conn.Connect("KT470xT", "115200"); });
    // Waits until at least 20 bytes have reached the server, which shows that probing is under
    // way. Closing earlier could hit a port that is not open yet. The wait gives up after 5
    // seconds.
    ASSERT_TRUE([&] {
        for (auto end = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(2ms))
            if (served.server.stats().bytesIn >= 20) return true;
        return false;
    }());
    conn.Close();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    // Cancelling is the user's own act, so it ends with its own outcome and leaves no log text and
    // no box.
    EXPECT_EQ(done.get(), ConnectOutcome::Cancelled);
    EXPECT_EQ(conn.report.log(), "");
    EXPECT_TRUE(conn.report.boxes().empty());
}

// Synchronisation does not count as a frame, so frame 1 is the first query after it, and its reply
// is dropped. The chip is therefore found but never identified: the log says so, a box reports the
// communication error and the port is closed.
TEST(PtyConnect, AnswersSyncButNotGetInfo) {
    auto config = Chip("KT470xS");
    config.faults = {{sim::Fault::Kind::Drop, 1, 0}};
    PtyServed served(config);
    PtyConnection conn(served.server.devicePath());
    EXPECT_EQ(conn.Connect("KT470xS", "115200"), ConnectOutcome::LinkFailed);
    EXPECT_EQ(conn.report.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
    EXPECT_EQ(conn.report.log(), msg::kConnectStoppedNoIdentity);
    EXPECT_FALSE(conn.session.link.isOpen());
}

// The connection still counts as made, since the chip goes deaf after the rate switch. The loss
// shows at the next exchange, and the read wait of 100 ms keeps that failure short.
TEST(PtyConnect, DeafAfterSwitchFailsAtTheNextExchange) {
    auto config = Chip("KT470xR");
    config.faults = {{sim::Fault::Kind::DeafAfterSwitch, 0, 0}};
    PtyServed served(config);
    PtyConnection conn(served.server.devicePath());
    ASSERT_EQ(conn.Connect("KT470xR", "460800"), ConnectOutcome::Connected);
    EXPECT_FALSE(GetInfo(conn.session, conn.report, /*readWaitMs=*/100));
    EXPECT_EQ(conn.report.boxes(), std::vector<std::string>{std::string(msg::kUartCommError)});
}

// Here the chip lives in another process, which prints its port as its first line. Its state
// cannot be read directly, so the checks use what the session learned: the identity names RV6108,
// while the family word is the selected RV6107. The connection is closed while the process is
// still running.
TEST(ChipSimProcessConnect, ConnectsAndSwitchesOverItsPty) {
    sim::testing::Chipsim chipsim({"--chip", "RV6107"});
    const std::string port = chipsim.firstLine();
    ASSERT_FALSE(port.empty()) << "vesk-chipsim printed no port";
    PtyConnection conn(port);
    ASSERT_EQ(conn.Connect("RV6107", "115200"), ConnectOutcome::Connected) << conn.report.log();
    EXPECT_EQ(conn.session.ctx.bootIdentity, "RV6108_Boot_V1.0");
    EXPECT_EQ(conn.session.ctx.familyWord, "RV6107");
    EXPECT_TRUE(GetInfo(conn.session, conn.report));
    conn.Close();
}

}  // namespace
}  // namespace vesk::boot
