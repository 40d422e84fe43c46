#pragma once
// The command line of vesk-flash: what was asked, as parsed by CLI11, before
// any file or port is looked at.

#include <optional>
#include <string>
#include <vector>

namespace vesk::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitLink = 3,
    kExitInterrupted = 130,
};

enum class Command { None, List, Info, Erase, Write, Verify, Run, Auto, Send, Script, Image };

const char* CommandName(Command command);
// Commands that talk to a chip.
bool NeedsPort(Command command);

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
};

struct ParseResult {
    std::optional<Options> options;  // set when the run should go on
    int exitCode = kExitOk;          // otherwise: how to end
    std::string out;                 // text for stdout (help, chip list)
    std::string error;               // first line of the error for stderr
};

ParseResult ParseArguments(const std::vector<std::string>& args);

}  // namespace vesk::cli
