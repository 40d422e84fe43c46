#pragma once
// One device's run of a command: connect, the command's steps, close. Every
// step is timed and recorded for the JSON object and the gang summary.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/terminal.h"
#include "image/firmware_image.h"

namespace vesk::cli {

struct StepRecord {
    std::string name;
    std::string result;  // "ok", "failed", "stopped"
    double seconds = 0;
    uint64_t bytes = 0;
};

struct DeviceResult {
    std::string port;
    int exitCode = kExitOk;
    std::string failedStep;  // empty when every step succeeded
    std::vector<StepRecord> steps;
    double seconds = 0;
    uint64_t bytesWritten = 0;
    std::string identity;
    std::string familyWord;
    int flashSizeCode = -1;
    int verifyPassed = -1;  // -1: not verified
    std::vector<std::string> replies;
    std::vector<std::string> messages;
    std::string log;
};

// What every device of a run shares: the parsed options, the images loaded
// once before any port was touched, and the output streams.
struct JobContext {
    const Options& options;
    const image::ImageSet& images;
    Terminal& terminal;
    std::ostream& out;
    std::mutex& outMutex;
    const std::atomic<bool>& stop;
    bool gang = false;
};

DeviceResult RunDevice(const JobContext& job, const std::string& port);

}  // namespace vesk::cli
