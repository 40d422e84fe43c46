#pragma once
// The image log files: after each file choice a hex dump of the image and its
// information lines are appended to log/Code_20YY_MM_DD__hh_mm_ss.log (or
// Data_...), named after the second the log is written. Lines end in CR LF.

#include <ctime>
#include <filesystem>
#include <string>

#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image {

enum class LogKind { Code, Data };

// The local time now, for log names and the status log's connection header.
std::tm LocalTimeNow();

// "Code_2024_03_05__09_07_02.log" for a code log of 5 March 2024, 09:07:02.
std::string LogFileName(LogKind kind, const std::tm& localTime);

// One dump: 16 bytes a line as upper-case hex, an empty line, then the
// information block of the kind.
std::string FormatImageLog(LogKind kind, const FirmwareImage& image);

// "log" under the process's current directory at the moment of the call.
std::filesystem::path DefaultLogFolder();

// Creates `folder` if needed and appends the dump to the file of that
// second. False, after "Open log file error!", when the file cannot be opened
// or written.
bool WriteImageLog(LogKind kind, const FirmwareImage& image, const std::filesystem::path& folder,
                   const std::tm& localTime, ImageReport& report);

}  // namespace vesk::image
