#pragma once
// What the factory keeps about one chip, success or failure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::production {

struct ImageRecord {
    std::string kind;  // "code", "data" or "eeprom"
    std::string file;
    uint32_t size = 0;
    uint16_t crc = 0;     // for a serialised code image: the chip's own CRC
    std::string sha256;   // of the file as released, lower-case hex; "" in older records
    std::string buildId;  // the ELF file's GNU build ID, lower-case hex; "" for other files

    bool operator==(const ImageRecord&) const = default;
};

struct ChipRecord {
    int64_t id = 0;       // given by the store; 0 before the commit
    std::string key;      // unique per record when it goes through a journal; "" otherwise
    std::string timeUtc;  // when the chip's run ended: "2026-05-04T08:01:02.345Z"
    std::string station;
    std::string job;  // the job's name; "" without a job and in older records
    std::string port;
    std::string adapterSerial;  // the USB adapter's serial number; "" when none
    std::string identity;       // the boot loader's identity text
    int flashSizeCode = -1;     // -1: never connected
    std::vector<ImageRecord> images;
    std::string serialPool;
    std::optional<uint64_t> serialNumber;  // drawn for this chip (spent even if it failed)
    std::string result;                    // "ok", "failed" or "stopped"
    std::string failedStep;                // "" for ok
    std::string reason;                    // "" for ok
    double seconds = 0;

    bool operator==(const ChipRecord&) const = default;
};

inline constexpr std::string_view kResultOk = "ok";
inline constexpr std::string_view kResultFailed = "failed";
inline constexpr std::string_view kResultStopped = "stopped";
// The station ended (killed, power lost) before the chip was finished.
inline constexpr std::string_view kResultInterrupted = "interrupted";

// The current time as records carry it: UTC, milliseconds, "Z".
std::string UtcNow();

// A --since text made comparable with timeUtc: "2026-05-04",
// "2026-05-04T08:00", "2026-05-04 08:00:00Z" and so on. nullopt when it is
// none of these.
std::optional<std::string> NormaliseUtc(std::string_view text);

}  // namespace vesk::production
