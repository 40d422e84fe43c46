#pragma once
// The command line of vesk-flash: what was asked, as parsed by CLI11, before
// any file or port is looked at.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitLink = 3,
    kExitInterrupted = 130,
};

// How a step, a device or a run ended, as the JSON objects say it: "ok",
// "stopped" (Ctrl-C) or "failed".
inline std::string_view ResultWord(int exitCode) {
    return exitCode == kExitOk ? "ok" : exitCode == kExitInterrupted ? "stopped" : "failed";
}

enum class Command {
    None,
    List,
    Info,
    Erase,
    Write,
    Verify,
    Run,
    Auto,
    Send,
    Script,
    Image,
    Records
};

const char* CommandName(Command command);

struct Options {
    Command command = Command::None;
    std::vector<std::string> ports;
    bool portsFromList = false;
    std::string chip;
    std::string baud = "115200";
    bool dtrReset = false;
    std::string codeFile;
    std::string dataFile;
    std::string eepromFile;
    std::string imageFormat;  // --format: every image file read as this; "" by extension
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string logDir;  // empty: ./log at the time of the run
    double timeoutSeconds = 10.0;

    std::string hexText;     // send
    std::string scriptFile;  // script
    std::string imageFile;   // image
    bool imageAsData = false;
    std::string outFile;

    // Production runs: a job file, serial numbers, records, watch mode.
    std::string jobFile;
    bool watch = false;
    std::string serialAt;  // as typed: 0x7F00 or 32512
    unsigned serialBytes = 0;
    std::string serialPool;
    uint64_t serialStart = 1;
    std::string records;  // SQLite file or postgresql:// URI
    std::string station;
    std::string since;  // records --since
    bool csv = false;
    // Long names of the options given on the command line ("baud", "port"),
    // so a job file fills in only what the command line left out.
    std::set<std::string> given;
    std::string jobFolder;  // the job file's folder once it was read
    // The line of each key the job file gave ("serial.at"), so a refusal of
    // a value that came from it names the file, the line and the key.
    std::map<std::string, uint32_t> jobLines;
    unsigned serialLease = 0;                      // from the job; 0: the default
    std::map<std::string, std::string> imagePins;  // from the job: kind -> SHA-256

    bool isGiven(const std::string& name) const { return given.count(name) != 0; }
};

struct ParseResult {
    std::optional<Options> options;  // set when the run should go on
    int exitCode = kExitOk;          // otherwise: how to end
    std::string out;                 // text for stdout (help, chip list)
    std::string error;               // first line of the error for stderr
};

ParseResult ParseArguments(const std::vector<std::string>& args);

// A refusal that ends the run before any port is opened.
struct InputError {
    int code;
    std::string text;
};

}  // namespace vesk::cli
