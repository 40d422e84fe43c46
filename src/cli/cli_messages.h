#pragma once
// Texts of the command line itself. The protocol's, the images' and the
// console's texts come from their own layers, exactly as the window shows them.

#include <string_view>

namespace vesk::cli::msg {

inline constexpr std::string_view kProgramName = "vesk-flash";

inline constexpr std::string_view kDescription =
    "vesk-flash: programs microcontrollers with a serial boot loader (the command line of VESK "
    "BootTool).";

inline constexpr std::string_view kExitCodesFooter =
    "Exit codes:\n"
    "  0    success\n"
    "  1    an operation failed (the chip refused a command, verify failed, wrong chip identity)\n"
    "  2    usage or input error (bad option, unreadable or rejected file), found before any port "
    "is opened\n"
    "  3    port or link error (cannot open the port, no answer within --timeout, unplugged, "
    "no reply)\n"
    "  130  stopped by Ctrl-C (between blocks; the port is closed)\n"
    "With several --port options the exit code is the worst of all devices.";

// Usage and input errors ({} arguments are fmt style).
inline constexpr std::string_view kNeedCommand =
    "a command is required: list, info, erase, write, verify, run, auto, send, script or image";
inline constexpr std::string_view kNeedPort =
    "--port PATH (or --port auto, --ports-from-list) is required";
inline constexpr std::string_view kNeedChip =
    "--chip TYPE is required (vesk-flash --chip list shows the types)";
inline constexpr char kUnknownChip[] =
    "unknown chip type \"{}\" (vesk-flash --chip list shows the types)";
inline constexpr char kBaudNotInList[] = "baud rate {} is not offered for {}: use one of {}";
inline constexpr char kNoEeprom[] = "--eeprom: {} has no EEPROM";
inline constexpr std::string_view kDataAndEeprom =
    "--data and --eeprom load the same data image: give only one of them";
inline constexpr char kNoSuchFile[] = "{}: no such file";
inline constexpr char kIsDirectory[] = "{}: is a directory, not a file";
inline constexpr char kUnreadable[] = "{}: cannot be read ({})";
// {} file, {} the extensions the image's readers take.
inline constexpr char kNotImageFile[] = "{}: the file name must end in {}, or give --format";
inline constexpr char kNoDataBin[] = "{}: --format bin: the data image has no BIN reader";
inline constexpr char kFileProblem[] = "{}: {}";
inline constexpr char kFileLineProblem[] = "{}, line {}: {}";
inline constexpr std::string_view kNothingToSend = "send: the frame text is empty";
inline constexpr char kSeveralPorts[] = "several ports are present ({}): give --port PATH";
inline constexpr std::string_view kNoPorts = "no serial port is present";
inline constexpr char kSamePortTwice[] = "{}: given twice";
inline constexpr char kBadTimeout[] =
    "--timeout must be a number of seconds above 0 and at most {}, not {}";
inline constexpr char kOutWriteFailed[] = "{}: cannot be written ({})";

// Link outcomes.
inline constexpr char kNoAnswer[] = "{}: no answer from the boot loader within {} s";
inline constexpr std::string_view kInterrupted = "stopped by Ctrl-C";

// The summary table after a gang run: one format for the heading and the rows
// (port, result, exit code, time, bytes written, failed step).
inline constexpr char kSummaryRowFmt[] = "{:<24} {:<8} {:>4}  {:>8} {:>8}  {}";
inline constexpr std::string_view kSummaryHeading[] = {"port", "result", "exit",
                                                       "time", "bytes",  "failed step"};
inline constexpr std::string_view kResultOk = "ok";
inline constexpr std::string_view kResultFailed = "FAILED";

// Production runs.
inline constexpr char kBadSerialAt[] = "--serial-at {}: not an address (0x... or decimal)";
inline constexpr char kNoRecords[] = "records {}: no such file";
inline constexpr char kSerialStartTooLarge[] =
    "--serial-start {}: the records hold numbers up to {}";
// The store's own words come last: they may run over several lines.
inline constexpr char kStoreUnreachable[] =
    "store unreachable; only what waits in this station's journal is listed: {}";
// records: a record still in the station's journal.
inline constexpr char kWaitingResultFmt[] = "{} (waiting)";
inline constexpr std::string_view kWatching =
    "watching for ports: each new port is programmed; Ctrl-C ends";
// One line per chip: port, serial number, result, seconds, then what failed.
inline constexpr char kChipLineFmt[] = "{}  serial {}  {}  {:.2f} s{}";
inline constexpr char kChipFailureFmt[] = "  {}: {}";
inline constexpr char kTotalsFmt[] = "total: {} ok, {} failed, {} serial numbers used";
// records: time, station, port, serial, result, seconds, failed step and reason.
inline constexpr char kRecordRowFmt[] = "{:<24}  {:<12}  {:<20}  {:>10}  {:<7}  {:>7}  {}";
inline constexpr std::string_view kRecordHeading[] = {
    "time (UTC)", "station", "port", "serial", "result", "seconds", "failed step: reason"};

}  // namespace vesk::cli::msg
