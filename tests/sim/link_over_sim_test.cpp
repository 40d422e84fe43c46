// The link's SerialLink against the simulated chip through both transports:
// in process (SimDevice, paced) and over a pty (PosixSerialDevice + PtyServer).
// A connection's exchanges: DTR pulse, 6 ms sync reads, identity, baud switch
// with the reply read at the old rate, and the first command at the new one.

#include <gtest/gtest.h>

#include <filesystem>

#include "boot/connection.h"
#include "link/posix_serial_device.h"
#include "link/serial_link.h"
#include "sim/pty_server.h"
#include "sim/sim_device.h"

namespace vesk::sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct QuietSink : link::DiagnosticSink {
    void diagnostic(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

struct Backend {
    const char* name;
    bool pty;
};

class LinkOverSim : public ::testing::TestWithParam<Backend> {
protected:
    // Makes the chip and opens a link to it at `baud`; returns the port name
    // to reopen with.
    std::string connect(ChipConfig config, uint32_t baud) {
        chipHolder = std::make_unique<ChipSim>(std::move(config));
        ChipSim& chip = *chipHolder;
        std::string port = "sim";
        if (GetParam().pty) {
            server = std::make_unique<PtyServer>(
                chip, PtyServer::Options{.name = {}, .portDir = {}, .registerPort = false});
            std::string error;
            EXPECT_EQ(server->start(error), 0) << error;
            port = server->devicePath();
            serialLink = std::make_unique<link::SerialLink>(
                std::make_unique<link::PosixSerialDevice>(), sink);
        } else {
            serialLink = std::make_unique<link::SerialLink>(
                std::make_unique<SimDevice>(chip, SimDevice::Options{.paced = true, .path = port}),
                sink);
        }
        EXPECT_EQ(serialLink->Open(port, baud), 0);
        return port;
    }

    Bytes exchange(const Bytes& out, uint32_t replyLength, uint32_t waitMs = 2000) {
        EXPECT_TRUE(serialLink->Write(out.data(), static_cast<uint32_t>(out.size())).ok);
        Bytes reply(replyLength);
        const link::Transfer read = serialLink->Read(reply.data(), replyLength, waitMs);
        reply.resize(read.ok ? read.bytes : 0);
        return reply;
    }

    // Probes as the connect worker does until the chip answers.
    int syncAttempts() {
        for (int attempt = 1; attempt <= 200; ++attempt) {
            if (exchange({0x7E, 0x7E}, 2, 6) == Bytes{0xAA, 0xBB}) return attempt;
        }
        return 0;
    }

    // Destroyed in reverse: the link, then the server, then the chip it serves.
    QuietSink sink;
    std::unique_ptr<ChipSim> chipHolder;
    std::unique_ptr<PtyServer> server;
    std::unique_ptr<link::SerialLink> serialLink;
};

TEST_P(LinkOverSim, ConnectsSwitchesAndWrites) {
    const std::string port = connect({.chipType = "RV6107", .latencyMs = 2}, 38400);
    ASSERT_GT(syncAttempts(), 0);
    const Bytes info = exchange(boot::BuildFrame(boot::CMD_GET_INFO), 24);
    ASSERT_EQ(info.size(), 24u);
    EXPECT_EQ(std::string(info.begin() + 3, info.begin() + 19), "RV6108_Boot_V1.0");

    EXPECT_EQ(exchange(boot::BuildFrame(boot::CMD_SWITCH_115200, Bytes{0}), 5),
              boot::BuildStatusReply(boot::CMD_SWITCH_115200, 0));
    serialLink->ClosePort();
    ASSERT_EQ(serialLink->Open(port, 115200), 0);
    Bytes block{0x00, 0x10, 0x00, 0x00};
    block.resize(4 + 240, 0x3C);
    EXPECT_EQ(exchange(boot::BuildFrame(boot::CMD_WRITE, block), 5),
              boot::BuildStatusReply(boot::CMD_WRITE, 0));
    EXPECT_EQ(chipHolder->flash().bytes, Bytes(240, 0x3C));
}

TEST_P(LinkOverSim, ChipAtAnotherRateNeverAnswers) {
    connect({.chipType = "RV6107"}, 115200);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(exchange({0x7E, 0x7E}, 2, 6), Bytes{});
    EXPECT_EQ(chipHolder->counters().syncAnswers, 0u);
}

TEST_P(LinkOverSim, DroppedReplyTimesOutAndTheNextIsClean) {
    connect({.chipType = "KT470x", .faults = {{Fault::Kind::Drop, 1, 0}}}, 115200);
    ASSERT_GT(syncAttempts(), 0);
    EXPECT_EQ(exchange(boot::BuildFrame(boot::CMD_ERASE), 5, 300), Bytes{});
    EXPECT_EQ(exchange(boot::BuildFrame(boot::CMD_ERASE), 5),
              boot::BuildStatusReply(boot::CMD_ERASE, 0));
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkOverSim,
                         ::testing::Values(Backend{"SimDevice", false}, Backend{"Pty", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkOverSimDtr, PulseFromTheLinkResetsANeedsResetChip) {
    ChipSim chip({.chipType = "KT470x", .needsReset = true});
    QuietSink sink;
    link::SerialLink serial(std::make_unique<SimDevice>(chip), sink);
    ASSERT_EQ(serial.Open("sim", 115200), 0);
    // The port came up with DTR asserted; opening de-asserts it, no pulse.
    EXPECT_FALSE(static_cast<SimDevice&>(serial.device()).dtrAsserted());
    EXPECT_EQ(chip.dtrPulses(), 0u);
    ASSERT_TRUE(serial.SetDtr(true));
    ASSERT_TRUE(serial.SetDtr(false));
    EXPECT_EQ(chip.dtrPulses(), 1u);
    const uint8_t probe[] = {0x7E, 0x7E};
    ASSERT_TRUE(serial.Write(probe, 2).ok);
    uint8_t reply[2] = {};
    ASSERT_TRUE(serial.Read(reply, 2, 100).ok);
    EXPECT_EQ(reply[0], 0xAA);
    EXPECT_EQ(reply[1], 0xBB);
}

// With the DTR box ticked the first probe of a connection comes after one
// pulse: the levels are open's assertion, the de-assertion by OpenPort, then
// the pulse itself, held for its whole length.
TEST(LinkOverSimDtr, ConnectPulseLevelsAndLength) {
    ChipSim chip({.chipType = "KT470xP", .needsReset = true});
    auto device = std::make_unique<SimDevice>(chip);
    SimDevice& sim = *device;
    QuietSink sink;
    boot::Session session(std::move(device), sink);
    ASSERT_EQ(boot::OpenAtOpeningRate(session, {"KT470xP", "sim", "115200"}), 0);
    EXPECT_EQ(boot::SyncOnce(session, true), boot::SyncResult::Answered);
    // A synced chip ignores further probes; what matters is that no second pulse comes.
    EXPECT_EQ(boot::SyncOnce(session, true), boot::SyncResult::NoAnswer);

    const auto changes = sim.dtrChanges();
    std::vector<bool> levels;
    for (const auto& change : changes) levels.push_back(change.asserted);
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_GE(changes[3].at - changes[2].at, std::chrono::milliseconds(boot::kDtrPulseMs));
    EXPECT_EQ(chip.dtrPulses(), 1u);
}

}  // namespace
}  // namespace vesk::sim
