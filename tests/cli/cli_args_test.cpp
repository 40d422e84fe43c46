// Every argument line is checked before a port is touched: the table gives
// the exit code and the first line on stderr. Ports in the table do not exist,
// so a check that let a line through would end in exit code 3 instead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "boot/boot_messages.h"
#include "cli/cli_app.h"
#include "cli/cli_messages.h"
#include "cli/station_command.h"
#include "console/console_messages.h"
#include "production/production_messages.h"
#include "tests/image/elf_builder.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;

// Runs whole vesk-flash command lines inside the test process and compares exit code, stderr and,
// in the single tests, stdout and written files. The fixture first writes one folder of good and
// faulty images, scripts and job files; each table row then names files in it and goes through
// Replace, RunFlash and RunCli. The table holds placeholders rather than paths because googletest
// builds it before SetUpTestSuite has filled dir_. Line numbers in the expected messages count
// lines of the files written there, so a fixture file and its rows must change together.
struct ArgCase {
    const char* name;
    std::vector<std::string> args;  // "{d}" stands for the fixture folder
    int exitCode;
    std::string firstErrorLine;  // "{d}" likewise; "" when stderr stays empty
};

// Googletest finds this overload by argument-dependent lookup and calls it when it prints a
// parameter, so a failure shows the row's name instead of a dump of the struct's bytes. It has to
// stay in the same namespace as ArgCase.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Windows has no Unix sockets (and a build may lack libpq): the reason a
// socket location fails with is the system's own there.
#ifdef VESK_TEST_SOCKET_REASON_VARIES
constexpr bool kSocketReasonVaries = true;
#else
// A constant instead of a second #ifdef inside the test: both branches are compiled on every
// platform, and only the value decides which one runs.
constexpr bool kSocketReasonVaries = false;
#endif

// Fills the placeholders of a table text, in arguments and expected lines alike. With dir
// "/tmp/x", "{d}{/}good.hex" becomes "/tmp/x/good.hex" where the preferred separator is a slash,
// and "/tmp/x\good.hex" on Windows. Text without placeholders comes back unchanged.
std::string Replace(std::string text, const std::string& dir) {
    // Each search starts again at the front of the text, so the loop ends only because dir does
    // not itself contain "{d}". The 3 is the length of the placeholder.
    for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
    // A path the job file names is joined to the job's folder the system's way.
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    for (size_t at; (at = text.find("{/}")) != std::string::npos;) text.replace(at, 3, separator);
    return text;
}

// What one run left behind. RunFlash fills it by position, so the order of code, out and err
// matters.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// Calls the tool's entry point directly with string streams, so a run needs no child process and
// its two outputs stay apart. The arguments start at the first option or command, without a
// program name.
CliRun RunFlash(std::vector<std::string> args) {
    std::ostringstream out, err;
    // Nothing here sets the flag, so a run ends by its own result and never by a stop request from
    // the test.
    std::atomic<bool> stop{false};
    const int code = RunCli(args, out, err, false, stop);
    return {code, out.str(), err.str()};
}

// Image files of every kind the checks must tell apart.
class CliArgsTest : public ::testing::TestWithParam<ArgCase> {
protected:
    // Googletest treats the table's instance (Lines/CliArgsTest) and the TEST_F tests
    // (CliArgsTest) as two suites, so this runs once for each of them in a full run, and
    // TearDownTestSuite empties the folder in between. Everything a test reads must therefore be
    // written here and not be left over from another test. The process ID in the folder name keeps
    // test processes running side by side out of each other's files.
    static void SetUpTestSuite() {
        dir_ =
            (fs::temp_directory_path() / ("vesk_cli_args_" + std::to_string(::getpid()))).string();
        // One call makes the fixture folder and, inside it, a directory with an image file's
        // extension. The name passes the extension check, so DirectoryAsFile is refused for being
        // a directory; RecordsUnopenable uses the same directory as a database path.
        fs::create_directories(dir_ + "/dir.hex");
        // A station's journal of this test's own.
        const std::string state = dir_ + "/state";
#ifdef _WIN32
        // The variable is set for the whole process, which is where RunCli runs, so it must be in
        // place before the first run.
        _putenv_s("XDG_STATE_HOME", state.c_str());
#else
        // The last argument, 1, replaces a value the environment already has; with 0 a developer's
        // own state folder would stay in use.
        setenv("XDG_STATE_HOME", state.c_str(), 1);
#endif
        // Intel HEX: an extended address record with upper half 0, two data records of 0x20 bytes
        // at 0x1000 and 0x1020, and the end record. That makes 64 bytes from 0x1000 to 0x103F, the
        // start and size the image test expects. The bytes of a record, checksum included, add up
        // to 0 modulo 256: in the first, 02 + 04 + FA = 0x100. A changed byte also changes the
        // SHA-256 and the CRC that the tests spell out.
        const std::string good =
            ":020000040000FA\n"
            ":20100000C26E488DDD9A6B157C4AE272C779D89301CCDE80EA519F976DC5854C87033FD8CF\n"
            ":201020005CB85303940E208C96616E199A0E36D783F8D10CF84EB4C9059B232A65ED54EF28\n"
            ":00000001FF\n";
        std::string bad = good;
        // Only the last digit changes, CF to C0, so the record keeps its length and form and
        // nothing but the checksum test can refuse it. The searched text has to occur in the good
        // image, or replace throws on npos.
        bad.replace(bad.find("3FD8CF"), 6, "3FD8C0");  // line 2's checksum
        // Binary: the pinned image's hash is of these very bytes on every system.
        std::ofstream(dir_ + "/good.hex", std::ios::binary) << good;
        // The unnamed stream is destroyed at the end of its statement, which flushes and closes
        // the file; the same goes for the other files here, so they are complete before a test
        // opens them.
        std::ofstream(dir_ + "/bad.hex", std::ios::binary) << bad;
        // A valid HEX image under an extension that is not accepted, so the refusal can come only
        // from the name.
        std::ofstream(dir_ + "/fw.txt") << good;
        // A raw image carries no address, which is why the JSON test expects startAddress 0 along
        // with these 64 bytes.
        std::ofstream(dir_ + "/small.bin", std::ios::binary) << std::string(64, '\x5A');
        // One plan gives two files: a linked one for the conversion test and, after the change of
        // type below, a relocatable one that must be refused.
        image::testing::ElfPlan elf;
        // The entry point differs from the segment's start at 0x1000, so a run address mixed up
        // with the start address would show in the conversion test.
        elf.entry = 0x1004;
        // The payload is the first 40 characters of the HEX text, taken as plain bytes and not
        // decoded. Their number is the "size: 40" the conversion test expects.
        elf.segments = {{0x1000, std::vector<uint8_t>(good.begin(), good.begin() + 40)}};
        // Note type 3 of the GNU notes is the build ID; its two bytes 0x12 and 0xAB are expected
        // as "12ab", in lower case and without separators.
        elf.noteSections = {image::testing::GnuNote(3, {0x12, 0xAB})};
        std::ofstream(dir_ + "/fw.elf", std::ios::binary) << image::testing::BuildElf(elf);
        elf.type = 1;  // ET_REL
        std::ofstream(dir_ + "/object.elf", std::ios::binary) << image::testing::BuildElf(elf);
        // 1 MiB is 1048576 bytes, so this file is the smallest one over the limit.
        std::ofstream(dir_ + "/big.bin", std::ios::binary) << std::string(1048577, '\x5A');
        std::ofstream(dir_ + "/bad_script.txt", std::ios::binary) << "AA A1 00 55\r\nAB 00\r\n";
        std::ofstream(dir_ + "/unknown.toml") << "chip = \"KT470x\"\nbauds = 9600\n";
        std::ofstream(dir_ + "/wrong.toml") << "chip = 7\n";
        std::ofstream(dir_ + "/missing.toml") << "chip = \"KT470x\"\n\ncode = \"none.hex\"\n";
        // The unknown chip is the only value refused here. One row expects that refusal, another
        // overrides the chip with --chip and must get as far as the port.
        std::ofstream(dir_ + "/other.toml")
            << "chip = \"KT999\"\ncode = \"good.hex\"\nrecords = \"records.db\"\n";
        std::ofstream(dir_ + "/baud.toml")
            << "chip = \"KT470x\"\n\nbaud = 12345\ncode = \"good.hex\"\n";
        std::ofstream(dir_ + "/part.toml")
            << "chip = \"KT470x\"\ncode = \"good.hex\"\n[serial]\nat = 0x1000\nbytes = 4\n";
        std::ofstream(dir_ + "/place.toml") << "chip = \"KT470x\"\ncode = \"good.hex\"\n[serial]\n"
                                               "pool = \"p\"\nbytes = 4\nat = 0x800\n";
        std::ofstream(dir_ + "/start.toml")
            << "chip = \"KT470x\"\ncode = \"good.hex\"\n[serial]\n"
               "pool = \"p\"\nbytes = 1\nat = 0x1000\nstart = 300\n";
        // The pin has the 64 hex digits of a SHA-256, so its form is right and the comparison with
        // the file's own hash is what fails.
        std::ofstream(dir_ + "/pin.toml")
            << "chip = \"KT470x\"\ncode = \"good.hex\"\ncode-sha256 = \"" << std::string(64, '0')
            << "\"\n";
        // Zero is just below the accepted range of 1 to 8 bytes.
        std::ofstream(dir_ + "/zero.toml") << "chip = \"KT470x\"\ncode = \"good.hex\"\n[serial]\n"
                                              "pool = \"p\"\nbytes = 0\nat = 0x1000\n";
    }
    // Takes away the logs, converted images and state folder of the runs together with the fixture
    // files.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Static because the suite's setup is static and runs before any test object exists; the tests
    // only read it.
    static std::string dir_;
};
std::string CliArgsTest::dir_;

// Checks one table row. Arguments and expected line get their placeholders filled from the same
// folder, so both name the same paths.
TEST_P(CliArgsTest, ExitCodeAndFirstErrorLine) {
    const ArgCase& c = GetParam();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(Replace(a, dir_));
    // The option goes in front, before any command, and sends the run's logs to the fixture
    // folder. The NoCommand row therefore still runs with no command at all.
    args.insert(args.begin(), {"--log-dir", dir_ + "/log"});
    const CliRun r = RunFlash(args);
    // Matches the row by its name, so renaming it in the table without changing this text would
    // send it to the exact comparison below.
    if (kSocketReasonVaries && std::string_view(c.name) == "RecordsPasswordNeverShown") {
        EXPECT_EQ(r.code, c.exitCode) << r.err;
        // The row's expected text up to the opening parenthesis, after which the system's own
        // reason follows. A change to the wording has to be made here and in the table.
        const std::string shown = Replace(
            "vesk-flash: store unreachable; chips take the numbers this station leased and their "
            "records wait in its journal until it answers: records "
            "postgresql://vesk@/production?host={d}/no-server: cannot be opened (",
            dir_);
        EXPECT_EQ(r.err.substr(0, shown.size()), shown);
        // Searches all of stderr and not just its first line, since the password must not turn up
        // in a later message either.
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
        return;
    }
    EXPECT_EQ(r.code, c.exitCode) << r.err;
    // With an empty stderr, find gives npos and substr returns the empty string, which equals the
    // "" of rows that expect no error. Later lines are left out of the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), Replace(c.firstErrorLine, dir_));
}

// One argument in the --port=value form. Nothing creates this path in the fixture folder, so
// opening it fails on any machine.
const std::string P = "--port={d}/no-such-port";
// Adds the program's prefix to a message. The rows where the port fails to open do without it,
// because their expected line is the bare text or starts with the port in brackets.
std::string Err(std::string_view text) { return "vesk-flash: " + std::string(text); }

// Each row becomes a test named after its first field, so names must be unique and made of
// letters, digits or underscores. Code 2 is a refused input and 3 a port that did not open; the
// rows expecting 3 show that a line passed the checks. Several values sit right at a limit:
// 9223372036854775808 is 2^63, one more than a signed 64-bit number holds, and the window
// 0x00001000 to 0x00100FFF is exactly 1 MiB long.
INSTANTIATE_TEST_SUITE_P(
    Lines, CliArgsTest,
    ::testing::Values(
        ArgCase{"NoCommand", {}, 2, Err(msg::kNeedCommand)},
        ArgCase{"UnknownOption",
                {"info", "--bogus"},
                2,
                Err("The following argument was not expected: --bogus")},
        ArgCase{
            "OptionWithoutValue", {"info", "--port"}, 2, Err("--port: 1 required PATH missing")},
        ArgCase{"Help", {"--help"}, 0, ""}, ArgCase{"ChipList", {"--chip", "list"}, 0, ""},
        ArgCase{"NoPort", {"info", "--chip", "KT470x"}, 2, Err(msg::kNeedPort)},
        ArgCase{"NoChip", {"info", P}, 2, Err(msg::kNeedChip)},
        ArgCase{"UnknownChip",
                {"info", P, "--chip", "KT999"},
                2,
                Err("unknown chip type \"KT999\" (vesk-flash --chip list shows the types)")},
        ArgCase{"NoChoiceIsNoChip",
                {"info", P, "--chip", "Select MCU"},
                2,
                Err("unknown chip type \"Select MCU\" (vesk-flash --chip list shows the types)")},
        ArgCase{"BaudNotInList",
                {"info", P, "--chip", "RV6107", "--baud", "2000000"},
                2,
                Err("baud rate 2000000 is not offered for RV6107: use one of 38400, 115200")},
        ArgCase{"BadTimeout",
                {"info", P, "--chip", "KT470x", "--timeout", "0"},
                2,
                Err("--timeout must be a number of seconds above 0 and at most 86400, not 0")},
        ArgCase{"TimeoutBeyondADay",
                {"info", P, "--chip", "KT470x", "--timeout", "1e10"},
                2,
                Err("--timeout must be a number of seconds above 0 and at most 86400, not "
                    "10000000000")},
        ArgCase{"EepromWithoutEeprom",
                {"write", P, "--chip", "KT470x", "--eeprom", "{d}/good.hex"},
                2,
                Err("--eeprom: KT470x has no EEPROM")},
        ArgCase{
            "DataAndEeprom",
            {"write", P, "--chip", "RV610W", "--data", "{d}/good.hex", "--eeprom", "{d}/good.hex"},
            2,
            Err(msg::kDataAndEeprom)},
        ArgCase{"WriteWithoutImages",
                {"write", P, "--chip", "KT470x"},
                2,
                Err(boot::msg::kSelectDataType)},
        ArgCase{"MissingFile",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/missing.hex"},
                2,
                Err("{d}/missing.hex: no such file")},
        ArgCase{"DirectoryAsFile",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/dir.hex"},
                2,
                Err("{d}/dir.hex: is a directory, not a file")},
        ArgCase{"HexBadRecord",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/bad.hex"},
                2,
                Err("{d}/bad.hex, line 2: CheckSum error in HEX Record File!")},
        ArgCase{"BinOver1MiB",
                {"write", P, "--chip", "KT470x", "--code", "{d}/big.bin"},
                2,
                Err("Error: {d}/big.bin: the file is larger than the 1 MiB image!")},
        ArgCase{"NeitherHexNorBin",
                {"write", P, "--chip", "KT470x", "--code", "{d}/fw.txt"},
                2,
                Err("{d}/fw.txt: the file name must end in .hex, .bin, .elf, .axf, .out, .srec, "
                    ".s19, .s28, .s37 or .mot (lower or upper case), or give --format")},
        ArgCase{"DataMustBeHex",
                {"write", P, "--chip", "KT470x", "--data", "{d}/small.bin"},
                2,
                Err("{d}/small.bin: the file name must end in .hex, .elf, .axf, .out, .srec, "
                    ".s19, .s28, .s37 or .mot (lower or upper case), or give --format")},
        ArgCase{"ElfNotLinked",
                {"write", P, "--chip", "KT470x", "--code", "{d}/object.elf"},
                2,
                Err("Error: {d}/object.elf: a relocatable object (not linked); link it into an "
                    "executable first!")},
        ArgCase{"FormatOverridesTheExtension",
                {"write", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--format", "srec"},
                2,
                Err("Error: {d}/good.hex, line 1: the line does not start with 'S'!")},
        ArgCase{"SendOddDigits",
                {"send", "AA A", P, "--chip", "KT470x"},
                2,
                Err(console::msg::kOddCharacters)},
        ArgCase{"SendNothing", {"send", "  ", P, "--chip", "KT470x"}, 2, Err(msg::kNothingToSend)},
        ArgCase{"ScriptBadLine",
                {"script", "{d}/bad_script.txt", P, "--chip", "KT470x"},
                2,
                Err("{d}/bad_script.txt: 格式错误：文本(第2行)中,第一个字节不是“AA” !")},
        ArgCase{"ScriptMissing",
                {"script", "{d}/none.txt", P, "--chip", "KT470x"},
                2,
                Err("{d}/none.txt: no such file")},
        ArgCase{"SamePortTwice",
                {"info", P, P, "--chip", "KT470x"},
                2,
                Err("{d}/no-such-port: given twice")},
        // Past every check: the port itself is the problem.
        ArgCase{"PortCannotOpen",
                {"info", "-q", P, "--chip", "KT470x"},
                3,
                std::string(boot::msg::kUartOpenFail)},
        ArgCase{"JobUnknownKey",
                {"auto", "--job", "{d}/unknown.toml", P},
                2,
                Err("{d}/unknown.toml, line 2: bauds: unknown key")},
        ArgCase{"JobWrongType",
                {"auto", "--job", "{d}/wrong.toml", P},
                2,
                Err("{d}/wrong.toml, line 1: chip: must be a string")},
        ArgCase{"JobMissingImage",
                {"auto", "--job", "{d}/missing.toml", P},
                2,
                Err("{d}/missing.toml, line 3: code: no such file")},
        ArgCase{"JobMissing",
                {"records", "--job", "{d}/none.toml"},
                2,
                Err("{d}/none.toml: cannot be read")},
        // The job's unknown chip is overridden, so the run gets as far as the port.
        ArgCase{"JobOverriddenByTheCommandLine",
                {"auto", "-q", "--job", "{d}/other.toml", "--chip", "KT470x", P},
                3,
                "[{d}/no-such-port] " + std::string(boot::msg::kUartOpenFail)},
        // Refusals of the job's own values name its file, line and key.
        ArgCase{"JobUnknownChip",
                {"auto", "--job", "{d}/other.toml", P},
                2,
                Err("{d}/other.toml, line 1: chip: KT999 is not in the MCU Type list")},
        ArgCase{"JobBaudNotOffered",
                {"auto", "--job", "{d}/baud.toml", P},
                2,
                Err("{d}/baud.toml, line 3: baud: 12345 is not offered for KT470x: use one of "
                    "9600, 38400, 115200, 230400, 460800, 1000000, 2000000")},
        ArgCase{"JobSerialIncomplete",
                {"auto", "--job", "{d}/part.toml", P},
                2,
                Err("{d}/part.toml, line 3: serial: serial numbers need at, bytes and pool "
                    "together")},
        ArgCase{"JobSerialOutsideImage",
                {"auto", "--job", "{d}/place.toml", P},
                2,
                Err("{d}/place.toml, line 6: serial.at: serial number at 0x00000800 (4 bytes) lies "
                    "outside the code image's window 0x00001000 to 0x00100FFF")},
        // The address given on the command line is its own: no line of the file.
        ArgCase{"JobSerialReplacedOutsideImage",
                {"auto", "--job", "{d}/place.toml", P, "--serial-at", "0x900"},
                2,
                Err("serial number at 0x00000900 (4 bytes) lies outside the code image's window "
                    "0x00001000 to 0x00100FFF")},
        ArgCase{"JobSerialStartTooBig",
                {"auto", "--job", "{d}/start.toml", P},
                2,
                Err("{d}/start.toml, line 7: serial.start: serial start 300 does not fit in 1 "
                    "bytes")},
        ArgCase{"JobSerialBytesZero",
                {"auto", "--job", "{d}/zero.toml", P},
                2,
                Err("{d}/zero.toml, line 5: serial.bytes: must be 1 to 8")},
        // sha256sum of good.hex: a6a04819…; the job approved another file.
        ArgCase{
            "JobPinMismatch",
            {"auto", "--job", "{d}/pin.toml", P},
            2,
            Err("{d}/pin.toml, line 3: code-sha256: {d}{/}good.hex is not the pinned image: its "
                "SHA-256 is a6a0481946b528393c3e4c95772b5f91efef118933bcdf4a83331d48696686ce, "
                "the job pins 0000000000000000000000000000000000000000000000000000000000000000")},
        ArgCase{
            "SerialStartBeyondTheRecords",
            {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--serial-at", "0x1000",
             "--serial-bytes", "8", "--serial-pool", "p", "--serial-start", "9223372036854775808"},
            2,
            Err("--serial-start 9223372036854775808: the records hold numbers up to "
                "9223372036854775807")},
        // A server away at the start is ridden out; the port then fails.
        ArgCase{"RecordsPasswordNeverShown",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--records",
                 "postgresql://vesk:s3cr3t-pw@/production?host={d}/no-server&password=s3cr3t-pw"},
                3,
                Err("store unreachable; chips take the numbers this station leased and their "
                    "records wait in its journal until it answers: records "
                    "postgresql://vesk@/production?host={d}/no-server: cannot be opened "
                    "(connection to server on socket \"{d}/no-server/.s.PGSQL.5432\" failed: No "
                    "such file or directory")},
        ArgCase{"SerialIncomplete",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--serial-at", "0x1000"},
                2,
                Err(production::msg::kSerialIncomplete)},
        ArgCase{"SerialBadAddress",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--serial-at", "12k",
                 "--serial-bytes", "4", "--serial-pool", "p"},
                2,
                Err("--serial-at 12k: not an address (0x... or decimal)")},
        ArgCase{"SerialOutsideImage",
                {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--serial-at", "0x800",
                 "--serial-bytes", "4", "--serial-pool", "p"},
                2,
                Err("serial number at 0x00000800 (4 bytes) lies outside the code image's window "
                    "0x00001000 to 0x00100FFF")},
        ArgCase{"SerialWithoutCode",
                {"auto", P, "--chip", "RV610W", "--data", "{d}/good.hex", "--serial-at", "0x1000",
                 "--serial-bytes", "4", "--serial-pool", "p"},
                2,
                Err(production::msg::kSerialNeedsCode)},
        ArgCase{
            "RecordsUnopenable",
            {"auto", P, "--chip", "KT470x", "--code", "{d}/good.hex", "--records", "{d}/dir.hex"},
            2,
            Err("records {d}/dir.hex: cannot be opened (unable to open database file)")},
        ArgCase{"RecordsNoFile",
                {"records", "--records", "{d}/none.db"},
                2,
                Err("records {d}/none.db: no such file")},
        ArgCase{"RecordsBadSince",
                {"records", "--records", "{d}/good.hex", "--since", "yesterday"},
                2,
                Err("--since yesterday: use a UTC time such as 2026-05-04, 2026-05-04T08:00 or "
                    "2026-05-04T08:00:00Z")},
        ArgCase{"ImageBadRecord",
                {"image", "{d}/bad.hex"},
                2,
                Err("{d}/bad.hex, line 2: CheckSum error in HEX Record File!")},
        ArgCase{"ImageDataFromBin",
                {"image", "{d}/small.bin", "--data"},
                2,
                Err("{d}/small.bin: the file name must end in .hex, .elf, .axf, .out, .srec, "
                    ".s19, .s28, .s37 or .mot (lower or upper case), or give --format")},
        ArgCase{"ImageDataAsBin",
                {"image", "{d}/good.hex", "--data", "--format", "bin"},
                2,
                Err("{d}/good.hex: --format bin: the data image has no BIN reader")},
        ArgCase{"ImageToElf",
                {"image", "{d}/good.hex", "-o", "{d}/out.elf"},
                2,
                Err("Error: {d}/out.elf: images are written as BIN, HEX or S-record, not ELF!")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliArgsTest, ImagePrintsItsValuesAndWritesItsBytes) {
    const CliRun r = RunFlash(
        {"image", dir_ + "/good.hex", "-o", dir_ + "/out.bin", "--log-dir", dir_ + "/imglog"});
    // ASSERT ends the test here, since the output and the file mean nothing after a failed run;
    // the text of stderr then tells why.
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole of stdout is compared, so an added or reordered line fails. The run address is 0
    // because the HEX file has no start address record.
    EXPECT_EQ(r.out, "start address: 0x00001000\nsize: 64\nrun address: 0x00000000\ncrc: 483A\n");
    // 64 bytes, not 0x1040: the BIN output begins at the image's start address and is not padded
    // from address 0.
    EXPECT_EQ(fs::file_size(dir_ + "/out.bin"), 64u);
    EXPECT_FALSE(fs::is_empty(dir_ + "/imglog"));  // the image log, as a file choice writes one

    const CliRun j =
        RunFlash({"image", dir_ + "/small.bin", "--json", "--log-dir", dir_ + "/imglog"});
    ASSERT_EQ(j.code, 0) << j.err;
    // parse throws on text before or after the object, so this also requires that --json puts
    // nothing else on stdout.
    const auto obj = nlohmann::json::parse(j.out);
    EXPECT_EQ(obj["size"], 64);
    EXPECT_EQ(obj["startAddress"], 0);
}

// An ELF file shows its build ID; -o converts by the output's extension,
// and what is written reads back as the same image.
TEST_F(CliArgsTest, ImageReadsElfAndConvertsByExtension) {
    // Ends just before the CRC digits, which are taken from the first run rather than written
    // down; the later runs are then compared with that value.
    const std::string values =
        "start address: 0x00001000\nsize: 40\nrun address: 0x00001004\ncrc: ";
    const CliRun elf =
        RunFlash({"image", dir_ + "/fw.elf", "-o", dir_ + "/fw.s19", "--log-dir", dir_ + "/log"});
    ASSERT_EQ(elf.code, 0) << elf.err;
    EXPECT_EQ(elf.out.substr(0, values.size()), values);
    // The line breaks on both sides make this match a complete line, so a longer ID that merely
    // begins with 12ab would fail.
    EXPECT_NE(elf.out.find("\nbuild id: 12ab\n"), std::string::npos) << elf.out;
    // Five characters: the four CRC digits and the line break, as in "483A\n". This relies on the
    // CRC following directly after the compared values.
    const std::string crcLine = elf.out.substr(values.size(), 5);
    ASSERT_EQ(
        RunFlash({"image", dir_ + "/fw.elf", "-o", dir_ + "/fw.hex", "--log-dir", dir_ + "/log"})
            .code,
        0);
    // Both formats keep the load address and the entry point, so start and run address must
    // survive the conversion. The exact comparison also requires that no build ID line appears, as
    // neither format carries the ELF note.
    for (const char* out : {"/fw.s19", "/fw.hex"}) {
        const CliRun back = RunFlash({"image", dir_ + out, "--log-dir", dir_ + "/log"});
        ASSERT_EQ(back.code, 0) << back.err;
        EXPECT_EQ(back.out, values + crcLine) << out;
    }
    // Any other extension is BIN, here read back by --format.
    ASSERT_EQ(
        RunFlash({"image", dir_ + "/fw.elf", "-o", dir_ + "/fw.img", "--log-dir", dir_ + "/log"})
            .code,
        0);
    // --format is needed because .img is not among the extensions accepted for reading.
    const CliRun bin =
        RunFlash({"image", dir_ + "/fw.img", "--format", "bin", "--log-dir", dir_ + "/log"});
    ASSERT_EQ(bin.code, 0) << bin.err;
    // BIN holds only the bytes, so start and run address fall back to 0. The CRC stays the same,
    // which shows that it covers the contents and not the address.
    EXPECT_EQ(bin.out,
              "start address: 0x00000000\nsize: 40\nrun address: 0x00000000\ncrc: " + crcLine);
    const CliRun json = RunFlash({"image", dir_ + "/fw.elf", "--json", "--log-dir", dir_ + "/log"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["buildId"], "12ab");
}

// A script that reads stdout gets one JSON object even when the run fails before any chip is
// involved. The bad checksum in the image causes the refusal, and the exit code inside the object
// must equal the one returned.
TEST_F(CliArgsTest, RefusedInputStillGivesJson) {
    const CliRun r = RunFlash({"auto", "--json", "--port", dir_ + "/no-such-port", "--chip",
                               "KT470x", "--code", dir_ + "/bad.hex", "--log-dir", dir_ + "/log"});
    EXPECT_EQ(r.code, 2);
    const auto obj = nlohmann::json::parse(r.out);
    EXPECT_EQ(obj["result"], "failed");
    EXPECT_EQ(obj["exitCode"], 2);
    EXPECT_EQ(obj["failedStep"], "input");
}

// Looks for a few types as samples and does not compare the whole list. The "Select MCU" entry
// must be absent, since the table expects it to be refused as a chip type.
TEST_F(CliArgsTest, ChipListNamesEveryMcuType) {
    const CliRun r = RunFlash({"--chip", "list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("Select MCU"), std::string::npos);
    // The line break after the name keeps a longer type with the same beginning from counting as a
    // match.
    for (const char* type : {"RV6107", "KT470xP", "KT490xT", "HS5542L04"})
        EXPECT_NE(r.out.find(std::string(type) + "\n"), std::string::npos) << type;
}

// The footer is searched as one piece, so help output that wraps or indents it differently from
// the constant would fail.
TEST_F(CliArgsTest, HelpDocumentsTheExitCodes) {
    const CliRun r = RunFlash({"--help"});
    EXPECT_NE(r.out.find(msg::kExitCodesFooter), std::string::npos);
    EXPECT_NE(r.out.find("--timeout"), std::string::npos);
}

}  // namespace
}  // namespace vesk::cli
