#pragma once
// A production job: everything an `auto` run takes, read from a TOML file so
// a line's settings live in one reviewed place. Paths in the file are
// relative to the file's folder; what is absent stays unset so the command
// line (or the caller) can fill it in or override it.
//
//   station = "line3-a"            chip = "KT470xP"        baud = 2000000
//   dtr-reset = true               timeout = 10            code = "fw.hex"
//   data = "data.hex"              eeprom = "ee.hex"       records = "line3.db"
//   ports = ["/dev/ttyUSB0"]       ports-from-list = false
//   [serial]  at = 0x7F00   bytes = 4   pool = "line3"   start = 1000
//
// A refused file names the file, the line and the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::production {

// Where each chip's serial number goes and which pool it comes from.
struct SerialSettings {
    uint32_t address = 0;
    unsigned bytes = 0;  // 1..8; 0: no serial numbers
    std::string pool;
    uint64_t start = 1;  // the first number of a new pool

    bool enabled() const { return bytes != 0; }
};

inline constexpr unsigned kMaxSerialBytes = 8;

// A pool name: 1 to 64 of [A-Za-z0-9._-], so every store can name it as is.
bool ValidPoolName(std::string_view name);

// The settings of one job. Every member is optional: absent in the file
// means "not set", so the command line's own defaults apply.
struct JobSettings {
    std::optional<std::string> station;
    std::optional<std::string> chip;
    std::optional<std::string> baud;  // digits, as the chip table lists them
    std::optional<bool> dtrReset;
    std::optional<double> timeoutSeconds;
    std::optional<std::string> codeFile;  // resolved against the job's folder
    std::optional<std::string> dataFile;
    std::optional<std::string> eepromFile;
    std::optional<std::vector<std::string>> ports;
    std::optional<bool> portsFromList;
    std::optional<std::string> records;  // a file (resolved) or a postgresql:// URI
    // Set only when the file has a [serial] table; each key inside may be
    // absent (the command line may add it).
    std::optional<uint32_t> serialAt;
    std::optional<unsigned> serialBytes;
    std::optional<std::string> serialPool;
    std::optional<uint64_t> serialStart;
    std::string folder;  // the job file's folder, for defaults placed beside it
};

struct JobParse {
    std::optional<JobSettings> job;  // set when the file was accepted
    std::string error;               // "<file>, line <n>: <key>: <text>" otherwise
};

// Parses job text. `fileName` is the name errors show and the base of
// relative paths. With `checkFiles`, image paths must name readable files.
JobParse ParseJob(std::string_view text, const std::string& fileName, bool checkFiles = true);

// Reads and parses the file at `path`.
JobParse LoadJobFile(const std::string& path);

// "vesk-production.db" beside the job file (or in the current folder when
// there is none): where records go when no location is given.
std::string DefaultRecordsPath(const std::string& jobFolder);

}  // namespace vesk::production
