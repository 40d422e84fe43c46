// Auto Download end to end: the window model with the POSIX serial device on
// a real pty, the simulated chip served in process at its paced line rate.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window_model.h"
#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "tests/app/fake_window_port.h"
#include "tests/quiet_sink.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test_support::QuietSink;

// One run of the whole chain. The faults go into the chip's configuration before it starts, and
// succeeds picks which of the two sets of checks applies.
struct Case {
    const char* name;
    const char* baud;
    std::vector<sim::Fault> faults;
    bool succeeds;
};

// Frames at 115200: 1 CMD_GET_INFO, 2 CMD_ERASE, 3.. the blocks.
constexpr uint32_t kThirdBlock = 5;
// That makes 240 bytes per block.
constexpr size_t kImageBytes = 9600;  // 40 blocks, about 9900 bytes on the wire
using K = sim::Fault::Kind;

class AutoDownloadE2e : public ::testing::TestWithParam<Case> {
protected:
    // The folder is emptied first, so files left by an earlier process with the same id cannot
    // leak into this run.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_auto_e2e_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Plays the user's steps on the model: pick the chip, rate and port, open, choose a file, start
// Auto Download. It then compares the log with the state of the chip itself, so a success message
// alone is not enough to pass.
TEST_P(AutoDownloadE2e, EndsWithTheImageVerifiedOrWithAFailureWord) {
    const Case& c = GetParam();
    sim::ChipConfig config;
    config.chipType = "KT470xP";
    config.faults = c.faults;
    sim::ChipSim chip(config);
    sim::PtyServer server(chip, {.name = {}, .portDir = {}, .registerPort = false});
    std::string error;
    ASSERT_EQ(server.start(error), 0) << error;

    QuietSink sink;
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), sink);
    testing::FakeWindowPort window;
    const std::string port = server.devicePath() + " #pty";
    // The model works on window and session by reference, so both are declared before it and
    // outlive it. The callback supplies the port list with the pty as its one entry.
    auto model = std::make_unique<MainWindowModel>(
        window, session, [port] { return std::vector<std::string>{port}; });
    model->InitMainWindow();
    model->setImageLogFolder(dir_ / "log");
    // Looks the entry up by its exact text, so a test does not depend on list order. A failed
    // ASSERT inside the lambda leaves the lambda, not the test.
    const auto pick = [&](int list, std::string_view text) {
        const auto& entries = model->listEntries(list);
        const auto it = std::find(entries.begin(), entries.end(), text);
        ASSERT_NE(it, entries.end()) << text;
        window.userPicks(list, static_cast<int>(it - entries.begin()));
    };
    pick(id::kMcuType, "KT470xP");
    model->OnMcuTypeChanged();
    pick(id::kBaudRate, c.baud);
    pick(id::kPortNumber, port);
    model->OnOpen();
    // OnOpen can return before the connection is made, so this polls for two things: the success
    // text on the display, and the connection no longer being held. The text alone could appear
    // while the session is still busy, and the next step would then meet a held connection.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (window.display().find(boot::msg::kConnectOk) == std::string::npos ||
           session.connection.held()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << window.display();
        std::this_thread::sleep_for(5ms);
    }

    Bytes image(kImageBytes);
    // The factor 31 is odd, so 256 neighbouring bytes all differ. The pattern repeats every 256
    // bytes and not every 240, so adjacent blocks differ too: byte 0 is 7, byte 240 is 7447 mod
    // 256 = 23. A block written in its neighbour's place would show in the flash comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
    const fs::path file = dir_ / "fw.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // The choice is set up before the handler runs, because the handler is what asks for the file.
    window.userWillChoose(file.string());
    model->OnCodeFile();

    // Never a hang: the whole chain ends within a generous bound.
    auto run = std::async(std::launch::async, [&] { model->OnAutoDownload(); });
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << window.display();

    const std::string log = window.display();
    if (c.succeeds) {
        // One search over all three lines also proves their order and that nothing was logged
        // between them.
        EXPECT_NE(log.find("2: Downloading ............ Code OK!  \r\n"
                           "3: Verifying ................... OK! \r\n"
                           "4: Running ................... OK! \r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(chip.flash().bytes, image);
        EXPECT_EQ(chip.verifyStatus(), 0);
        EXPECT_FALSE(chip.inBootLoader());
        EXPECT_TRUE(window.messages().empty());
    } else {
        // After a failed download the later steps must leave no trace in the log, the chip must
        // have no info block, and the model must remember that the download is unfinished.
        EXPECT_NE(log.find("2: Downloading ............ Code fail!  \r\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("Code OK!"), std::string::npos);
        EXPECT_EQ(log.find(boot::msg::kVerifying), std::string::npos);
        EXPECT_EQ(log.find(boot::msg::kAppRunning), std::string::npos);
        EXPECT_FALSE(chip.infoBlock());
        EXPECT_TRUE(model->situation().marks.autoDownloadUnfinished);
    }
    // The model goes first, while the window, the session and the served port all still exist.
    model.reset();
    server.stop();
}

// The fault rows stay at 115200, the rate for which the frame numbers above hold. Frame 5 is the
// third block, after the information query, the erase and two blocks. The unplug is set by a byte
// count instead, 9600 / 2 = 4800, and so falls in the middle of the download.
INSTANTIATE_TEST_SUITE_P(
    Pty, AutoDownloadE2e,
    ::testing::Values(Case{"At115200", "115200", {}, true}, Case{"At2000000", "2000000", {}, true},
                      Case{"DroppedReply", "115200", {{K::Drop, kThirdBlock, 0}}, false},
                      Case{"CorruptedReply", "115200", {{K::Corrupt, kThirdBlock, 0}}, false},
                      Case{"UnplugAtHalf", "115200", {{K::Unplug, 0, kImageBytes / 2}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::app
