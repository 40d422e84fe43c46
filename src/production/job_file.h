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
//   [serial]  at = 0x7F00   bytes = 4   pool = "line3"   start = 1000   lease = 100
//   code-sha256 = "…"              (the code image's SHA-256; data-sha256, eeprom-sha256)
//
// A refused file names the file, the line and the key.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_image.h"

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
// Numbers a station leases at once from a shared server.
inline constexpr unsigned kDefaultLeaseSize = 100;
inline constexpr unsigned kMaxLeaseSize = 100000;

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
    std::optional<unsigned> serialLease;
    // Image kind ("code", "data", "eeprom") -> the SHA-256 its file must
    // have, lower-case hex.
    std::map<std::string, std::string> pins;
    std::string folder;                     // the job file's folder, for defaults placed beside it
    std::string file;                       // the job file as named, for refusals
    std::map<std::string, uint32_t> lines;  // the line of each key given ("serial.at")
};

// "<file>, line <n>: <key>: <text>" for a key the job file gave; `text`
// alone for a value it did not give (the command line's own).
std::string JobKeyRefusal(const JobSettings& job, std::string_view key, std::string_view text);

// What can be checked of a job without its images: the chip is in the chip
// table, the baud is offered for it, the serial block is complete and its
// start fits its bytes. The refusal names file, line and key; "" when none.
// A caller whose own options replace some keys clears them first.
std::string CheckJob(const JobSettings& job);

// "" when the job pins no SHA-256 for image `kind` or the bytes `loaded`
// was read from have it; else the refusal, naming the job's line and key,
// the file and both digests.
std::string CheckPin(const JobSettings& job, const std::string& kind,
                     const image::FirmwareImage& loaded);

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
