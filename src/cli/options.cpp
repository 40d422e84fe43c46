/*
 * Turns the argument list into a ParseResult, which holds either Options to run with or the text
 * and exit code to end with. One table of commands feeds both the CLI11 subcommands and
 * CommandName. CLI11 writes directly into a local Options through references bound before parsing.
 * After that the chosen command and the names of the given options are noted, a request for the
 * chip list is answered, and a missing command or a bad timeout is refused.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "boot/chip_table.h"
#include "boot/connect_limit.h"
#include "cli/cli_messages.h"

namespace vesk::cli {
namespace {

struct CommandEntry {
    Command command;
    const char* name;
    const char* help;
};

// Command::None has no row, so nobody can ask for it by name. A new row becomes a subcommand
// without further code; one that takes arguments of its own also needs a branch in the loop of
// ParseArguments.
constexpr CommandEntry kCommands[] = {
    {Command::List, "list", "list the serial ports present (the GUI's Port Number list)"},
    {Command::Info, "info",
     "connect and print the boot loader's identity, family word and flash size code"},
    {Command::Erase, "erase",
     "erase what --code/--data/--eeprom select (the code area when none is given)"},
    {Command::Write, "write", "download the images given by --code, --data, --eeprom"},
    {Command::Verify, "verify", "let the chip check its image CRC"},
    {Command::Run, "run", "start the application and show what it prints in the first 3 s"},
    {Command::Auto, "auto", "erase, download, verify and, when the chip accepts the image, run"},
    {Command::Send, "send",
     "send one frame typed as hex text and print the reply as the console shows it"},
    {Command::Script, "script", "run a command script: one frame per line, each reply printed"},
    {Command::Image, "image",
     "load a HEX or BIN file as the GUI does and print its start, size, run address and CRC"},
    {Command::Records, "records",
     "list the production records (--records or the job's store): one chip per line"},
};

// Each name ends in a newline, so the text can go to stdout as it is. The kNoChipEntry row is
// skipped because it is not a type one can choose.
std::string ChipNames() {
    std::string names;
    for (const auto& type : boot::McuTypeList()) {
        if (type == boot::kNoChipEntry) continue;
        names += std::string(type) + "\n";
    }
    return names;
}

// CLI11 messages are one line; the first line is what scripts look for.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

const char* CommandName(Command command) {
    for (const auto& entry : kCommands)
        if (entry.command == command) return entry.name;
    // Reached for Command::None, which the table does not hold.
    return "";
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    // The options below keep references to the fields of `o`, so it has to stay in place until
    // parsing is over and is moved out only at the end.
    Options o;
    CLI::App app{std::string(msg::kDescription), std::string(msg::kProgramName)};
    app.footer(std::string(msg::kExitCodesFooter));
    // Zero subcommands are let through here so that `--chip list` works alone; a run that lacks a
    // command is refused further down.
    app.require_subcommand(0, 1);

    app.add_option("--port", o.ports,
                   "serial port to use, e.g. /dev/ttyUSB0; \"auto\" takes the single port present "
                   "(USB adapters and simulated ports before /dev/ttyS*); "
                   "repeat it to program several chips at once")
        ->type_name("PATH");
    app.add_flag("--ports-from-list", o.portsFromList,
                 "use every port that `vesk-flash list` shows (gang programming)");
    app.add_option("--chip", o.chip, "MCU type; --chip list prints the types")->type_name("TYPE");
    // Kept as text and not compared with the chip's list at this point.
    app.add_option("--baud", o.baud, "baud rate, one of the chip's list (default 115200)")
        ->type_name("N");
    app.add_flag("--dtr-reset", o.dtrReset,
                 "reset the chip by a DTR pulse before the first sync probe");
    app.add_option("--code", o.codeFile, "code image: Intel HEX, BIN, ELF or S-record")
        ->type_name("FILE");
    app.add_option("--data", o.dataFile, "data image: Intel HEX, ELF or S-record")
        ->type_name("FILE");
    app.add_option("--eeprom", o.eepromFile,
                   "EEPROM image: Intel HEX, ELF or S-record (chips with EEPROM only)")
        ->type_name("FILE");
    app.add_option("--format", o.imageFormat,
                   "read every image file as hex, bin, elf or srec, whatever its extension "
                   "(default: by extension)")
        ->check(CLI::IsMember({"hex", "bin", "elf", "srec"}))
        ->type_name("FORMAT");
    app.add_flag(
        "--json", o.json,
        "print one JSON object per device on stdout: every step, its result, time and bytes");
    app.add_flag("-q,--quiet", o.quiet, "print only errors (no status log, no progress)");
    app.add_flag("-v,--verbose", o.verbose,
                 "also print every frame in hex and the link's diagnostics");
    app.add_option("--log-dir", o.logDir, "folder of the image logs (default: ./log)")
        ->type_name("DIR");
    app.add_option("--timeout", o.timeoutSeconds,
                   "seconds the connection may take to catch the boot loader (default 10)")
        ->type_name("SECONDS");
    app.add_option("--job", o.jobFile,
                   "production job (TOML): chip, baud, images, ports, serial numbers, records; "
                   "options given here override it")
        ->type_name("FILE");
    // Stays as typed; SettingsOf converts it and refuses what is not an address.
    app.add_option("--serial-at", o.serialAt,
                   "write each chip's serial number at this code address (0x... or decimal)")
        ->type_name("ADDR");
    app.add_option("--serial-bytes", o.serialBytes, "serial number length, 1 to 8 bytes")
        ->type_name("N");
    app.add_option("--serial-pool", o.serialPool, "the pool the numbers are drawn from")
        ->type_name("NAME");
    app.add_option("--serial-start", o.serialStart, "first number of a new pool (default 1)")
        ->type_name("S");
    app.add_option("--records", o.records,
                   "where chip records and pools live: a SQLite file (default "
                   "vesk-production.db beside the job file) or postgresql://...")
        ->type_name("FILE|URI");
    app.add_option("--station", o.station, "station name in the records (default: host name)")
        ->type_name("NAME");

    // The pointers belong to `app` and are valid only as long as it lives.
    std::vector<std::pair<CLI::App*, Command>> subs;
    for (const auto& entry : kCommands) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.help);
        // Lets the options of the main app follow the command name, as in `auto --port
        // /dev/ttyUSB0`; otherwise they would have to stand before it.
        sub->fallthrough();
        subs.emplace_back(sub, entry.command);
        if (entry.command == Command::Send)
            sub->add_option("HEXTEXT", o.hexText, "the frame, e.g. \"AA A1 00 55\"")->required();
        if (entry.command == Command::Script)
            sub->add_option("FILE", o.scriptFile, "command script")->required();
        if (entry.command == Command::Auto)
            sub->add_flag("--watch", o.watch,
                          "program every port as it appears, until Ctrl-C; then print totals");
        if (entry.command == Command::Records) {
            sub->add_option("--since", o.since, "only records from this UTC time on")
                ->type_name("TIME");
            sub->add_flag("--csv", o.csv, "comma-separated values with a heading line");
        }
        if (entry.command == Command::Image) {
            sub->add_option("FILE", o.imageFile, "HEX, BIN, ELF or S-record file")->required();
            // After `image`, --data is this flag and takes no file: a subcommand's own options are
            // matched before the main app's --data FILE is considered.
            sub->add_flag("--data", o.imageAsData, "read it as the data image (not BIN)");
            sub->add_option("-o", o.outFile,
                            "write the image's first `size` bytes to this file: Intel HEX for "
                            ".hex, S-record for .srec/.s19/.s28/.s37/.mot, BIN otherwise")
                ->type_name("OUT");
        }
    }

    ParseResult result;
    // This overload of CLI11's parse takes its arguments from the back of the vector, so {"auto",
    // "--port", "X"} has to be handed over as {"X", "--port", "auto"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must come first or help would end as
        // a usage error. The exit code stays kExitOk.
        result.out = app.help();
        return result;
    } catch (const CLI::ParseError& e) {
        result.exitCode = kExitUsage;
        result.error = FirstLine(e.what());
        return result;
    }
    // At most one subcommand was parsed; with none, the command stays None.
    for (const auto& [sub, command] : subs)
        if (sub->parsed()) o.command = command;
    // The name is stored without dashes and in its long form, so `-q` is noted as "quiet". What
    // counts is that the option was typed, not its value: `--baud 115200` is noted although it
    // equals the default. Options of the subcommands, such as --watch or --since, are not in this
    // list and never reach `given`.
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) o.given.insert(option->get_single_name());

    // Comes before the check for a command, so `--chip list` needs none; if one is given too, the
    // list is printed in its place.
    if (o.chip == "list") {
        result.out = ChipNames();
        return result;
    }
    if (o.command == Command::None) {
        result.exitCode = kExitUsage;
        result.error = std::string(msg::kNeedCommand);
        return result;
    }
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // Zero is refused, the maximum itself is accepted.
    if (!(o.timeoutSeconds > 0 && o.timeoutSeconds <= boot::kMaxConnectSeconds)) {
        result.exitCode = kExitUsage;
        result.error = fmt::format(msg::kBadTimeout, boot::kMaxConnectSeconds, o.timeoutSeconds);
        return result;
    }
    // Only this path sets `options`, which is how the caller knows that the run goes on.
    result.options = std::move(o);
    return result;
}

}  // namespace vesk::cli
