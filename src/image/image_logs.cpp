/*
 * Renders a firmware image as a text dump and appends it to a log file named after a given local
 * time. The caller supplies the time and the folder, so the writer itself reads neither the clock
 * nor the current directory. The whole dump is built in memory before it is written in one call.
 */
#include "image/image_logs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "image/image_messages.h"

namespace vesk::image {
namespace {

constexpr size_t kDumpLineBytes = 16;
constexpr int kCenturyYears = 100;  // tm_year counts from 1900; the names from 2000
constexpr const char* kLineEnd = "\r\n";

template <typename... Args>
std::string Format(const char* pattern, Args... args) {
    // snprintf returns the length the full text would have had, or a negative value on error. The
    // clamp turns these into at most 95 characters or an empty string.
    char text[96];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

}  // namespace

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);  // MinGW has no localtime_r
#else
    localtime_r(&now, &local);
#endif
    return local;
}

std::string LogFileName(LogKind kind, const std::tm& t) {
    const char* pattern = kind == LogKind::Code ? "Code_20%.2d_%.2d_%.2d__%.2d_%.2d_%.2d.log"
                                                : "Data_20%.2d_%.2d_%.2d__%.2d_%.2d_%.2d.log";
    // For March 2024 tm_year is 124 and tm_mon is 2, which print as 24 and 03.
    return Format(pattern, t.tm_year - kCenturyYears, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

std::string FormatImageLog(LogKind kind, const FirmwareImage& image) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Guards the dump against a size larger than the buffer behind it.
    const size_t size = std::min<size_t>(image.size, image.bytes.size());
    std::string out;
    // Two digits per byte, a CR LF per 16 bytes, and room for the information block.
    out.reserve(size * 2 + size / kDumpLineBytes * 2 + 256);
    for (size_t line = 0; line < size; line += kDumpLineBytes) {
        // The last line may be short: 20 bytes give one line of 32 digits and one of 8.
        for (size_t i = line; i < std::min(size, line + kDumpLineBytes); ++i) {
            out += kHex[image.bytes[i] >> 4];
            out += kHex[image.bytes[i] & 0x0F];
        }
        out += kLineEnd;
    }
    out += kLineEnd;
    const auto line = [&out](const std::string& text) { out += text + kLineEnd; };
    if (kind == LogKind::Code) {
        line("---------- Code Information -----------");
        line(Format("Code Entrance:      0x%.8X ", image.startAddress));
        line(Format("Code Run Entrance:  0x%.8X ", image.runAddress));
        line(Format("Code Size:          0x%.8X ", image.size));
        line(Format("Code CRC Value:     0x%.4X ", unsigned{image.crc}));
    } else {
        line("---------- Data Information -----------");
        line(Format("Data Entrance:  0x%.8X ", image.startAddress));
        line(Format("Data Size:      0x%.8X ", image.size));
        line(Format("Data CRC Value:  0x%.4X ", unsigned{image.crc}));
    }
    return out;
}

std::filesystem::path DefaultLogFolder() {
    std::error_code error;
    // On failure current_path sets the error and returns an empty path, which leaves the relative
    // path "log".
    return std::filesystem::current_path(error) / "log";
}

bool WriteImageLog(LogKind kind, const FirmwareImage& image, const std::filesystem::path& folder,
                   const std::tm& localTime, ImageReport& report) {
    // An existing folder is fine; a missing one shows up as the open failing.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto path = folder / LogFileName(kind, localTime);
    // A stream takes the path in the platform's own form (UTF-16 on Windows).
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) {
        report.messageBox(msg::kOpenLogError);
        return false;
    }
    const std::string text = FormatImageLog(kind, image);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so a write that fails only then is still caught by the
    // check below.
    file.close();
    if (!file) {
        report.messageBox(msg::kOpenLogError);
        return false;
    }
    return true;
}

}  // namespace vesk::image
