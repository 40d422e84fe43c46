// vesk-flash end to end: the real program against vesk-chipsim processes on
// ptys. The simulated chips dump their flash when they end, so each test can
// check that the chip holds exactly the image.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flash_process.h"

namespace vesk::cli {
namespace {

using testing::BinDir;
using testing::Chip;
using testing::ReadFile;
using testing::Spawn;

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct FlashRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CliE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_cli_e2e_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // 64 KiB of reproducible noise: every byte counts in the comparison.
        std::mt19937 random(7);
        image_.resize(65536);
        for (auto& b : image_) b = static_cast<char>(random());
        std::ofstream(dir_ / "fw.bin", std::ios::binary) << image_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs vesk-flash; `during` gets its process id while it runs.
    FlashRun Flash(std::vector<std::string> args, const std::function<void(pid_t)>& during = {}) {
        args.insert(args.begin(), BinDir() + "/vesk-flash");
        args.insert(args.end(), {"--log-dir", (dir_ / "log").string()});
        const auto outPath = dir_ / "out.txt", errPath = dir_ / "err.txt";
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = Spawn(args, out, err);
        close(out);
        close(err);
        if (during) during(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), ReadFile(errPath)};
    }
    std::unique_ptr<Chip> StartChip(const std::string& name, std::vector<std::string> extra) {
        // 128 KiB of flash unless the test says otherwise: a 64 KiB image
        // must leave room for the information block below the flash's end.
        if (std::find(extra.begin(), extra.end(), "--flash-size-code") == extra.end())
            extra.insert(extra.end(), {"--flash-size-code", "4"});
        auto chip = std::make_unique<Chip>(dir_, name, std::move(extra));
        EXPECT_FALSE(chip->port().empty()) << "vesk-chipsim did not start";
        return chip;
    }
    std::vector<json> JsonLines(const std::string& out) {
        std::vector<json> objects;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
        return objects;
    }
    std::string Code() { return (dir_ / "fw.bin").string(); }

    fs::path dir_;
    std::string image_;
};

// One Intel HEX record with its checksum.
std::string HexRecord(uint8_t type, uint16_t address, const std::string& data) {
    unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":";
    char pair[3];
    auto put = [&](unsigned byte) {
        std::snprintf(pair, sizeof pair, "%02X", byte & 0xFF);
        line += pair;
    };
    put(static_cast<unsigned>(data.size()));
    put(address >> 8);
    put(address);
    put(type);
    for (const char c : data) {
        put(static_cast<uint8_t>(c));
        sum += static_cast<uint8_t>(c);
    }
    put(0x100 - (sum & 0xFF));
    return line + "\n";
}

std::vector<std::string> StepNames(const json& device) {
    std::vector<std::string> names;
    for (const auto& s : device["steps"]) names.push_back(s["step"]);
    return names;
}

class AutoTest : public CliE2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutoTest, ChipHoldsExactlyTheImage) {
    // KT470xP switches to the chosen rate (a KT470x identity would keep 115200).
    auto chip = StartChip("auto", {"--chip", "KT470xP"});
    const FlashRun r = Flash({"auto", "--json", "--port", chip->port(), "--chip", "KT470xP",
                              "--baud", GetParam(), "--code", Code()});
    ASSERT_EQ(r.code, 0) << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["result"], "ok");
    EXPECT_EQ(device["failedStep"], nullptr);
    EXPECT_EQ(device["baud"], GetParam());
    EXPECT_EQ(device["bytesWritten"], 65536);
    EXPECT_EQ(device["verifyPassed"], true);
    EXPECT_EQ(device["identity"], "KT470xP_Boot_V1.0");
    EXPECT_EQ(StepNames(device),
              (std::vector<std::string>{"connect", "erase", "write", "verify", "run"}));
    EXPECT_EQ(device["images"]["code"]["size"], 65536);
    EXPECT_EQ(chip->flash(), image_);
}

INSTANTIATE_TEST_SUITE_P(Rates, AutoTest, ::testing::Values("115200", "2000000"));

// The compiler's own output programmed as it is: an ELF linked by ld, with
// initialised data stored in flash behind the code, lands in the chip
// exactly as objcopy flattens it.
TEST_F(CliE2eTest, AutoProgramsAnElfFileAsObjcopyFlattensIt) {
    if (std::system("{ command -v as && command -v ld && command -v objcopy; } >/dev/null") != 0)
        GTEST_SKIP() << "binutils is not installed";
    std::ofstream(dir_ / "text.bin", std::ios::binary) << image_.substr(0, 40000);
    std::ofstream(dir_ / "data.bin", std::ios::binary) << image_.substr(40000, 2001);
    std::ofstream(dir_ / "fw.s") << ".section .text\n.global _start\n_start:\n.incbin \""
                                 << (dir_ / "text.bin").string() << "\"\n.section .data\n.incbin \""
                                 << (dir_ / "data.bin").string()
                                 << "\"\n.section .bss\n.skip 256\n";
    std::ofstream(dir_ / "fw.ld") << "MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 64K\n"
                                     "         RAM (rw) : ORIGIN = 0x20000000, LENGTH = 4K }\n"
                                     "ENTRY(_start)\nSECTIONS {\n"
                                     "  .text : { *(.text) } > FLASH\n"
                                     "  .data : { *(.data) } > RAM AT> FLASH\n"
                                     "  .bss (NOLOAD) : { *(.bss) } > RAM\n"
                                     "  /DISCARD/ : { *(.note.gnu.property) *(.comment) }\n}\n";
    const std::string d = dir_.string();
    ASSERT_EQ(std::system(("as --32 -o '" + d + "/fw.o' '" + d + "/fw.s' && ld -m elf_i386 -T '" +
                           d + "/fw.ld' -o '" + d + "/fw.elf' '" + d +
                           "/fw.o' && objcopy -O binary --gap-fill 0xFF '" + d + "/fw.elf' '" + d +
                           "/objcopy.bin'")
                              .c_str()),
              0);
    const std::string expected = ReadFile(dir_ / "objcopy.bin");
    ASSERT_EQ(expected.size(), 42001u);

    auto chip = StartChip("elf", {"--chip", "KT470xP"});
    const FlashRun r = Flash({"auto", "--port", chip->port(), "--chip", "KT470xP", "--code",
                              (dir_ / "fw.elf").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string flash = chip->flash();
    ASSERT_EQ(flash.size(), 42004u);  // padded to whole words
    EXPECT_TRUE(flash.substr(0, expected.size()) == expected);
    EXPECT_EQ(flash.substr(expected.size()), std::string(3, '\xFF'));
}

TEST_F(CliE2eTest, GangProgramsTheGoodChipsWhenOneIsUnplugged) {
    auto a = StartChip("gang-a", {"--chip", "KT470xP"});
    // Unplugged once half of the image's bytes have arrived.
    auto b = StartChip("gang-b", {"--chip", "KT470xP", "--fault", "unplug:32768"});
    auto c = StartChip("gang-c", {"--chip", "KT470xP"});
    const FlashRun r =
        Flash({"auto", "--json", "--port", a->port(), "--port", b->port(), "--port", c->port(),
               "--chip", "KT470xP", "--baud", "2000000", "--code", Code()});
    EXPECT_EQ(r.code, 3) << r.err;
    const auto devices = JsonLines(r.out);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]["result"], "ok");
    EXPECT_EQ(devices[2]["result"], "ok");
    EXPECT_EQ(devices[1]["result"], "failed");
    EXPECT_EQ(devices[1]["exitCode"], 3);
    EXPECT_EQ(devices[1]["failedStep"], "write");
    EXPECT_LT(devices[1]["bytesWritten"].get<int>(), 65536);
    EXPECT_EQ(a->flash(), image_);
    EXPECT_EQ(c->flash(), image_);
    // The summary table names every port.
    const auto summary = r.err.find("port ");
    ASSERT_NE(summary, std::string::npos);
    for (const auto* chip : {a.get(), b.get(), c.get()})
        EXPECT_NE(r.err.find(chip->port(), summary), std::string::npos);
}

TEST_F(CliE2eTest, CtrlCStopsBetweenBlocksAndReleasesThePort) {
    auto chip = StartChip("stop", {"--chip", "KT470xP"});
    // At 115200 the image takes seconds: the interrupt lands mid-download.
    const FlashRun r =
        Flash({"auto", "--json", "--port", chip->port(), "--chip", "KT470xP", "--code", Code()},
              [](pid_t pid) {
                  std::this_thread::sleep_for(1500ms);
                  kill(pid, SIGINT);
              });
    EXPECT_EQ(r.code, 130) << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["failedStep"], "write");
    EXPECT_EQ(device["steps"].back()["result"], "stopped");
    // The port was closed: another run can open it and finds the boot loader.
    const FlashRun again = Flash({"info", "--port", chip->port(), "--chip", "KT470xP"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("identity: KT470xP_Boot_V1.0"), std::string::npos) << again.out;
}

TEST_F(CliE2eTest, SilentChipEndsAfterTheTimeout) {
    // Waits for a reset that never comes.
    auto chip = StartChip("silent", {"--chip", "KT470x", "--needs-reset"});
    const FlashRun r =
        Flash({"info", "--json", "--port", chip->port(), "--chip", "KT470x", "--timeout", "0.5"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no answer from the boot loader within 0.5 s"), std::string::npos)
        << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["failedStep"], "connect");
}

TEST_F(CliE2eTest, SendAndScriptPrintRepliesAsTheConsoleShowsThem) {
    auto chip = StartChip("console", {"--chip", "KT470x"});
    const FlashRun sent =
        Flash({"send", "AA D3 00 55", "--port", chip->port(), "--chip", "KT470x", "-q"});
    EXPECT_EQ(sent.code, 0) << sent.err;
    EXPECT_EQ(sent.out, "AAD3010055\n");

    std::ofstream(dir_ / "cmd.txt") << "AA D3 00 55 // erase\r\n\r\n// verify\r\nAA D8 00 55\r\n";
    const FlashRun script =
        Flash({"script", (dir_ / "cmd.txt").string(), "--port", chip->port(), "--chip", "KT470x"});
    EXPECT_EQ(script.code, 0) << script.err;
    std::istringstream lines(script.out);
    std::string first, second, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "AAD3010055");
    EXPECT_EQ(second.substr(0, 4), "AAD8");
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_NE(script.err.find("CMD text send complete!"), std::string::npos);
}

TEST_F(CliE2eTest, SingleCommandsChainLikeAuto) {
    auto chip = StartChip("steps", {"--chip", "KT470xP"});
    // A chip moved to another rate stays there until it is reset, and a pty
    // carries no DTR: every run here stays at the opening rate.
    const std::vector<std::string> link{"--port", chip->port(), "--chip", "KT470xP"};
    const std::string code = image_.substr(0, 4096);
    std::ofstream(dir_ / "steps.bin", std::ios::binary) << code;
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), link.begin(), link.end());
        return Flash(args);
    };
    // Nothing written yet: the chip's verify fails, an operation failure.
    EXPECT_EQ(run({"verify"}).code, 1);
    EXPECT_EQ(run({"erase"}).code, 0);
    const FlashRun written = run({"write", "--json", "--code", (dir_ / "steps.bin").string()});
    ASSERT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(json::parse(written.out)["steps"][1]["bytes"], 4096);
    const FlashRun verified = run({"verify", "--json"});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_EQ(json::parse(verified.out)["verifyPassed"], true);
    const FlashRun started = run({"run"});
    EXPECT_EQ(started.code, 0) << started.err;
    EXPECT_NE(started.err.find("App is running!"), std::string::npos) << started.err;
    EXPECT_EQ(chip->flash(), code);
}

TEST_F(CliE2eTest, CodeAndEepromImagesLandWhereTheyBelong) {
    auto chip = StartChip("eeprom", {"--chip", "RV610W"});
    // 32 bytes at 0x8A00, the EEPROM window, written as words.
    std::ofstream(dir_ / "ee.hex")
        << HexRecord(0x00, 0x8A00, image_.substr(0, 32)) << HexRecord(0x01, 0, "");
    std::ofstream(dir_ / "small.bin", std::ios::binary) << image_.substr(0, 64);
    const FlashRun r =
        Flash({"auto", "--json", "--port", chip->port(), "--chip", "RV610W", "--baud", "512000",
               "--code", (dir_ / "small.bin").string(), "--eeprom", (dir_ / "ee.hex").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["bytesWritten"], 96);
    EXPECT_EQ(chip->flash(), image_.substr(0, 64));
    EXPECT_EQ(ReadFile(dir_ / "eeprom.bin.eeprom"), image_.substr(0, 32));
}

// The simulated port is chosen over the motherboard's legacy ports (a
// /dev/ttyS0 with a UART, where the machine has one).
TEST_F(CliE2eTest, PortAutoPrefersTheSimulatedPortToLegacyPorts) {
    const char* saved = getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);  // no other simulator in sight
    auto chip = StartChip("auto-port", {"--chip", "KT470x"});
    const FlashRun r = Flash({"info", "--json", "--port", "auto", "--chip", "KT470x"});
    if (saved) {
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(JsonLines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(JsonLines(r.out)[0]["port"], chip->port());
}

// A failure's reason follows its own texts on stderr and in the messages.
TEST_F(CliE2eTest, ARefusedBlockNamesItsAddressAndStatus) {
    // Frame 1 is the identity query, frames 2 and 3 the first two blocks.
    auto chip = StartChip("refused", {"--chip", "KT470xP", "--fault", "status:3:01"});
    const FlashRun r =
        Flash({"write", "--json", "--port", chip->port(), "--chip", "KT470xP", "--code", Code()});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string reason =
        "The chip refused the block write at 0x000000F0: reply code 0xD7, status 0x01.";
    EXPECT_NE(r.err.find("Code fail!  \n" + reason + "\n"), std::string::npos) << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["messages"], json::array({reason}));
    EXPECT_EQ(device["failedStep"], "write");
}

// A failure's exit code says what kind it was: the chip refused (1) or the
// link lost a reply (3), whichever step it came at.
TEST_F(CliE2eTest, EachFailureExitsWithItsKind) {
    struct Case {
        const char* name;
        const char* fault;  // frame 1 is the identity query, 2 the erase, 3 the first block
        int code;
        const char* failedStep;
    };
    const Case cases[] = {
        {"erase-lost", "drop:2", 3, "erase"},
        {"erase-refused", "status:2:01", 1, "erase"},
        {"block-lost", "drop:3", 3, "write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chip = StartChip(c.name, {"--chip", "KT470xP", "--fault", c.fault});
        const FlashRun r = Flash(
            {"auto", "--json", "--port", chip->port(), "--chip", "KT470xP", "--code", Code()});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(json::parse(r.out)["failedStep"], c.failedStep);
    }
}

TEST_F(CliE2eTest, AMissingPortSaysTheAdapterIsGone) {
    const std::string port = "/dev/ttyUSB-vesk-gone";
    const FlashRun r = Flash({"info", "--json", "--port", port, "--chip", "KT470xP"});
    EXPECT_EQ(r.code, 3);
    const std::vector<std::string> messages{
        "Uart open fail， please check uart occupied or not",
        port + " is not there: the adapter was unplugged, or the port name is wrong."};
    EXPECT_EQ(json::parse(r.out)["messages"], json(messages));
    EXPECT_NE(r.err.find(messages[0] + "\n" + messages[1] + "\n"), std::string::npos) << r.err;
}

// An image larger than the chip's flash is refused once the chip said its
// size, before the erase: what the chip held stays.
TEST_F(CliE2eTest, AnImageLargerThanTheFlashErasesNothing) {
    auto chip = StartChip("small", {"--chip", "KT470xP", "--flash-size-code", "0"});
    const std::string held = image_.substr(0, 480);
    std::ofstream(dir_ / "held.bin", std::ios::binary) << held;
    ASSERT_EQ(Flash({"write", "--port", chip->port(), "--chip", "KT470xP", "--code",
                     (dir_ / "held.bin").string()})
                  .code,
              0);
    const FlashRun r =
        Flash({"auto", "--json", "--port", chip->port(), "--chip", "KT470xP", "--code", Code()});
    EXPECT_EQ(r.code, 1) << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["messages"],
              json::array({Code() +
                           ": the image holds 65536 bytes, more than the chip's 8192-byte flash; "
                           "nothing was erased or written."}));
    EXPECT_EQ(StepNames(device), (std::vector<std::string>{"connect", "write"}));
    EXPECT_EQ(device["bytesWritten"], 0);
    EXPECT_EQ(chip->flash(), held);
}

TEST_F(CliE2eTest, WrongChipIsAnOperationFailure) {
    auto chip = StartChip("wrong", {"--chip", "KT470x"});
    const FlashRun r = Flash({"info", "--port", chip->port(), "--chip", "KT470xP"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Error: Please check MCU Type！"), std::string::npos) << r.err;
}

// The identity is the chip's bytes: one that is not UTF-8 still gives whole
// JSON objects, the bad bytes escaped as \xNN, for a run that succeeded.
TEST_F(CliE2eTest, IdentityBytesThatAreNotUtf8KeepTheJsonWhole) {
    auto chip = StartChip("latin", {"--chip", "KT470xP", "--identity", "KT470xP_Boot_\xE9\xFF"});
    const FlashRun r = Flash({"info", "--port", chip->port(), "--chip", "KT470xP", "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    const json device = json::parse(r.out);
    EXPECT_EQ(device["result"], "ok");
    EXPECT_EQ(device["identity"], "KT470xP_Boot_\\xE9\\xFF");
}

// The PostgreSQL client and the libraries it needs load only for a
// postgresql:// location: the loader's own account (LD_DEBUG) of each run.
TEST_F(CliE2eTest, PostgresClientLoadsOnlyForAPostgresLocation) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> code;  // none: only what is loaded matters
        bool loaded;
    };
    const std::string image = (dir_ / "fw.bin").string();
    const fs::path sqlite = dir_ / "records.db";
    std::ofstream{sqlite};  // an empty SQLite file, opened as a store
    const Case cases[] = {
        {{"--chip", "list"}, 0, false},
        {{"list"}, 0, false},
        {{"image", image}, 0, false},
        {{"records", "--records", sqlite.string()}, std::nullopt, false},
        // No server there: the journal's part is listed, with exit 1.
        {{"records", "--records", "postgresql://nobody@127.0.0.1:1/none"}, 1, true},
    };
    setenv("LD_DEBUG", "files", 1);
    for (const Case& c : cases) {
        const FlashRun r = Flash(c.args);
        if (c.code) {
            EXPECT_EQ(r.code, *c.code) << c.args[0];
        }
        EXPECT_EQ(r.err.find("file=libpq.so.5") != std::string::npos, c.loaded) << c.args[0];
    }
    unsetenv("LD_DEBUG");
}

// A client library that cannot be loaded fails that store alone, with the
// loader's reason and no part of the location past its scheme.
TEST_F(CliE2eTest, PostgresClientThatCannotLoadIsAStoreFailure) {
    const fs::path libraries = dir_ / "lib";
    fs::create_directories(libraries);
    std::ofstream(libraries / "libpq.so.5") << "not a library";
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    const FlashRun r = Flash({"records", "--records", "postgresql://line3:s3cret@db.example/x"});
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("records postgresql://…: cannot be opened (the PostgreSQL client library "
                         "cannot be loaded: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vesk::cli
