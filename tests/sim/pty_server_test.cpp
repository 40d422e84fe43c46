/*
 * Runs a PtyServer inside the test process with a ChipSim behind it, and talks to it through
 * PtyHost on the other end of the pty, as a serial program would. A test declares the chip first,
 * then its server, then any host, so destruction runs in reverse and the server goes before the
 * chip it was given. Whether a probe is answered shows if the chip is listening at the host's
 * speed and is in its boot loader. The remaining checks follow the registration link in the port
 * directory, the pace of output, and what the host sees when the device vanishes.
 */
#include "sim/pty_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "link/port_enumerator.h"
#include "pty_host.h"

namespace vesk::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::PtyHost;

// PtyHost::sync() sends the same bytes but only reports success; with the raw bytes a test can
// also assert that nothing came back.
const Bytes kProbe{0x7E, 0x7E};
const Bytes kAnswer{0xAA, 0xBB};

class PtyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vesk-sim-test-" + std::to_string(::getpid()));
        // The directory is removed but not created, so start() must also succeed when its port
        // directory doesn't exist yet.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
    // a failed start is reported and the server is still returned.
    std::unique_ptr<PtyServer> serve(ChipSim& chip, const std::string& name = "chip") {
        auto server = std::make_unique<PtyServer>(
            chip, PtyServer::Options{.name = name, .portDir = dir.string()});
        std::string error;
        EXPECT_EQ(server->start(error), 0) << error;
        return server;
    }

    fs::path dir;
};

TEST_F(PtyServerTest, AnswersSyncOnlyWhenTheHostSpeedMatches) {
    struct Row {
        const char* type;
        uint32_t hostBaud;
        bool answered;
    };
    // Chip, server and host live for one row only, so the name "chip" is free again when the next
    // row's server starts.
    for (const Row& row : {Row{"RV6107", 38400, true}, Row{"RV6107", 115200, false},
                           Row{"KT470x", 115200, true}, Row{"KT470x", 2000000, false}}) {
        SCOPED_TRACE(std::string(row.type) + " at " + std::to_string(row.hostBaud));
        ChipSim chip({.chipType = row.type});
        auto server = serve(chip);
        PtyHost host(server->devicePath(), row.hostBaud);
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host.write(kProbe));
        // An answer ends the read as soon as two bytes are in, so 2000 ms costs nothing; silence
        // has to be waited out in full, hence the shorter 200 ms.
        EXPECT_EQ(host.read(2, row.answered ? 2000ms : 200ms), row.answered ? kAnswer : Bytes{});
        // The server must know the host's speed in the silent rows too.
        EXPECT_EQ(server->hostBaud(), row.hostBaud);
    }
}

TEST_F(PtyServerTest, FollowsTheHostsSpeedChangesAndReopens) {
    ChipSim chip({.chipType = "RV6107"});
    auto server = serve(chip);
    {
        PtyHost host(server->devicePath(), 115200);
        host.write(kProbe);
        EXPECT_EQ(host.read(2, 200ms), Bytes{});
        host.setBaud(38400);
        EXPECT_TRUE(host.sync());
        // The switch reply comes at 38400, then the chip listens at 115200.
        host.write(boot::BuildFrame(boot::CMD_SWITCH_115200, Bytes{0}));
        EXPECT_EQ(host.read(5, 2000ms), boot::BuildStatusReply(boot::CMD_SWITCH_115200, 0));
    }
    PtyHost again(server->devicePath(), 115200);  // the pty survived the close
    // Sent without a new probe: the chip has to keep its session and its new rate while no host is
    // connected.
    again.write(boot::BuildFrame(boot::CMD_GET_INFO));
    EXPECT_EQ(again.read(24, 2000ms).size(), 24u);
    // The host set 115200, then 38400, then 115200 on reopening, which makes three.
    EXPECT_GE(server->stats().speedChanges, 3u);
}

TEST_F(PtyServerTest, RegistersWhileServingAndReplacesAStaleLink) {
    ChipSim chip({.chipType = "KT470x"});
    fs::create_directories(dir);
    // Stands for a registration whose pty is gone; start() has to replace it instead of failing
    // with EEXIST.
    fs::create_symlink("/dev/pts/does-not-exist", dir / "chip");
    auto server = serve(chip);
    const fs::path link = dir / "chip";
    ASSERT_EQ(server->registrationPath(), link.string());
    EXPECT_EQ(fs::read_symlink(link), server->devicePath());
    EXPECT_TRUE(fs::exists(server->devicePath()));

    // A live registration is not taken over.
    ChipSim other({.chipType = "KT470x"});
    PtyServer clash(other, {.name = "chip", .portDir = dir.string()});
    std::string error;
    EXPECT_EQ(clash.start(error), EEXIST);
    EXPECT_NE(error.find("chip"), std::string::npos);
    // ...and its owner record is left alone, so it can still be told stale.
    EXPECT_TRUE(fs::exists(link::OwnerRecordPath(link.string())));

    // The server object stays alive, so this shows that stop() by itself removes the link.
    server->stop();
    EXPECT_FALSE(fs::is_symlink(link));
}

TEST_F(PtyServerTest, PacesOutputAtAboutATenthOfTheBaud) {
    // 40 identity replies of 24 bytes at 38400 baud: 960 bytes, 250 ms on the wire.
    ChipSim chip({.chipType = "RV6107"});
    auto server = serve(chip);
    PtyHost host(server->devicePath(), 38400);
    ASSERT_TRUE(host.sync());
    Bytes frames;
    for (int i = 0; i < 40; ++i) {
        const auto f = boot::BuildFrame(boot::CMD_GET_INFO);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    const auto start = std::chrono::steady_clock::now();
    // All requests go out in one write, so the time measured is the replies' pacing and not 40
    // round trips.
    host.write(frames);
    EXPECT_EQ(host.read(960, 10000ms).size(), 960u);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Unpaced, 960 bytes would arrive almost at once, so the lower bound is what proves pacing.
    // The upper one is twenty times the 250 ms and only catches a stall; the read's 10 s limit
    // lies above it.
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 5000ms);
}

TEST_F(PtyServerTest, UnplugHangsUpAndUnregisters) {
    ChipSim chip({.chipType = "KT470x", .faults = {{Fault::Kind::Unplug, 0, 6}}});
    auto server = serve(chip);
    PtyHost host(server->devicePath(), 115200);
    ASSERT_TRUE(host.sync());
    host.write(boot::BuildFrame(boot::CMD_GET_INFO));
    EXPECT_TRUE(host.waitHangUp(2000ms));
    EXPECT_EQ(host.read(24, 100ms), Bytes{});
    // The host can see the hang-up before the link is removed, so this polls for up to 100 x 10
    // ms, one second.
    for (int i = 0; i < 100 && fs::is_symlink(dir / "chip"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::is_symlink(dir / "chip"));
    EXPECT_TRUE(server->unplugged());
}

TEST_F(PtyServerTest, ResetBringsARunningChipBackToTheBootLoader) {
    ChipSim chip({.chipType = "KT470x"});
    auto server = serve(chip);
    PtyHost host(server->devicePath(), 115200);
    ASSERT_TRUE(host.sync());
    host.write(boot::BuildFrame(boot::CMD_RUN));
    const std::string app = "Hello from KT470x app\r\n";
    // The five-byte status reply comes first, then the application's text, so the comparison
    // starts at offset 5.
    const Bytes reply = host.read(5 + app.size(), 2000ms);
    EXPECT_EQ(std::string(reply.begin() + 5, reply.end()), app);
    // The running application ignores the probe, so an answer after resetChip() can only come from
    // the boot loader. The host keeps the same descriptor open across the reset.
    host.write(kProbe);
    EXPECT_EQ(host.read(2, 200ms), Bytes{});
    server->resetChip();
    EXPECT_TRUE(host.sync());
}

}  // namespace
}  // namespace vesk::sim
