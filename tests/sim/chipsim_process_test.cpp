// vesk-chipsim as a process: the command line other tests and scripts use.

#include "tests/sim/chipsim_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot/boot_frame.h"
#include "link/port_enumerator.h"
#include "pty_host.h"

namespace vesk::sim {
namespace {

namespace fs = std::filesystem;
using testing::Chipsim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Each test gets its own runtime directory. SpawnProgram hands the child this process's environ,
// so the simulators and the PortEnumerator used here share that directory, apart from the user's
// real registrations. It has to be set before the first Chipsim is built, because a child keeps
// the environment it started with.
class ChipsimProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vesk-chipsim-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    // Runs after the test body's locals are gone, and ~Chipsim waits for its child, so no
    // simulator still uses root here.
    void TearDown() override { fs::remove_all(root); }

    fs::path ports() const { return root / "vesk-boottool" / "ports"; }
    // A file that can't be opened reads as an empty string, so a missing dump fails the comparison
    // with its expected content.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

TEST_F(ChipsimProcess, PrintsItsPortFirstAndUnregistersOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Chipsim sim({"--chip", "KT470xP", "--name", "board"});
        const std::string path = sim.firstLine();
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(fs::read_symlink(ports() / "board"), path);
        // The host still holds the port open when the signal arrives, so a connected peer must not
        // keep the simulator from leaving.
        testing::PtyHost host(path, 115200);
        EXPECT_TRUE(host.sync());
        // 0 means the program handled the signal and returned; dying from SIGTERM itself would
        // give 128 + 15 = 143.
        EXPECT_EQ(sim.finish(signal), 0);
        EXPECT_FALSE(fs::is_symlink(ports() / "board"));
    }
}

// SIGKILL leaves the registration behind. The list leaves it out, also once
// its pty number serves another simulator, and the name can be taken again.
TEST_F(ChipsimProcess, AKilledSimulatorsPortIsNotListed) {
    // Keeps only virtual ports, so serial hardware on the test machine can't change the result.
    const auto virtualEntries = [] {
        std::vector<std::string> out;
        for (const auto& port : link::PortEnumerator().ports())
            if (port.kind == link::PortKind::Virtual) out.push_back(port.entry);
        return out;
    };
    Chipsim killed({"--chip", "KT470xP", "--name", "board"});
    ASSERT_FALSE(killed.firstLine().empty());
    EXPECT_EQ(killed.finish(SIGKILL), 128 + SIGKILL);
    // is_symlink looks at the link itself; exists() would follow it to a pty that may be gone.
    ASSERT_TRUE(fs::is_symlink(ports() / "board"));

    Chipsim other({"--chip", "KT470xP", "--name", "other"});
    const std::string otherPath = other.firstLine();
    // The pty number the killed one had now serves the other simulator.
    fs::remove(ports() / "board");
    // Pointing the leftover link by hand avoids depending on the kernel reusing the number. Its
    // target now exists, so a check for a live pty alone would list "board" as well.
    fs::create_symlink(otherPath, ports() / "board");
    EXPECT_EQ(virtualEntries(), std::vector<std::string>{otherPath + " #other"});

    Chipsim again({"--chip", "KT470xP", "--name", "board"});
    const std::string againPath = again.firstLine();
    EXPECT_EQ(virtualEntries(),
              (std::vector<std::string>{againPath + " #board", otherPath + " #other"}));
}

TEST_F(ChipsimProcess, DumpsFlashAndEepromOnExit) {
    const fs::path dump = root / "flash.bin";
    Chipsim sim({"--chip", "RV610W", "--dump-flash", dump.string()});
    testing::PtyHost host(sim.firstLine(), 115200);
    ASSERT_TRUE(host.sync());
    // The first two payload bytes are the address, low byte first: 0x00, 0x10 is 0x1000 and 0x06,
    // 0x10 is 0x1006.
    const std::pair<uint8_t, Bytes> frames[] = {
        {boot::CMD_WRITE, {0x00, 0x10, 0, 0, 1, 2, 3, 4}},
        {boot::CMD_WRITE, {0x06, 0x10, 0, 0, 9}},
        {boot::CMD_WRITE_WORD, {0x00, 0x0A, 0, 0, 5, 6, 7, 8}},
    };
    for (const auto& [command, payload] : frames) {
        host.write(boot::BuildFrame(command, payload));
        ASSERT_EQ(host.read(5, 2000ms), boot::BuildStatusReply(command, 0));
    }
    EXPECT_EQ(sim.finish(SIGTERM), 0);
    // The dump spans 0x1000 to 0x1006, seven bytes; the unwritten 0x1004 and 0x1005 read as 0xFF.
    EXPECT_EQ(Slurp(dump), std::string("\x01\x02\x03\x04\xFF\xFF\x09", 7));
    EXPECT_EQ(Slurp(root / "flash.bin.map"), "0x00001000\n");
    EXPECT_EQ(Slurp(root / "flash.bin.eeprom"), "\x05\x06\x07\x08");
    EXPECT_EQ(Slurp(root / "flash.bin.eeprom.map"), "0x00000A00\n");
}

TEST_F(ChipsimProcess, BadCommandLinesExitWithTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--chip", "KT999"},
        {"--chip", "KT470x", "--fault", "drop"},
        {"--chip", "KT470x", "--flash-size-code", "300"},
        {"--chip", "KT470x", "--latency-ms", "soon"},
        {"--chip", "KT470x", "--unknown"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Chipsim sim(args);
        EXPECT_EQ(sim.firstLine(), "");
        // No signal is sent, so the status is the program's own; -1 would mean it never started.
        EXPECT_EQ(sim.finish(0), 2);
    }
}

}  // namespace
}  // namespace vesk::sim
