/*
 * Produces the text form of time that chip records carry, and brings looser texts to it. UtcNow
 * prints the clock and NormaliseUtc prints checked fields through the same format, so texts from
 * either can be compared as plain strings: the fields run from year to millisecond at fixed
 * widths.
 */
#include "production/chip_record.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "link/system_host.h"

namespace vesk::production {

std::string UtcNow() {
    using namespace std::chrono;
    // One clock reading gives both the calendar fields and the milliseconds, so the two can't come
    // from different seconds.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm t = link::UtcCalendar(seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
}

std::optional<std::string> NormaliseUtc(std::string_view text) {
    // Fields: digits expected at each position, then a separator or the end.
    size_t at = 0;
    // Reads exactly `digits` digits at the cursor. The cursor moves before the range check, so a
    // caller must give up on nullopt and not try another reading.
    auto number = [&](size_t digits, int low, int high) -> std::optional<int> {
        if (at + digits > text.size()) return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += digits;
        if (value < low || value > high) return std::nullopt;
        return value;
    };
    // Leaves the cursor alone when nothing matches, which is what lets a part be optional.
    auto take = [&](std::string_view separators) {
        if (at < text.size() && separators.find(text[at]) != std::string_view::npos) {
            ++at;
            return true;
        }
        return false;
    };
    const auto year = number(4, 1970, 9999);
    if (!year || !take("-")) return std::nullopt;
    const auto month = number(2, 1, 12);
    if (!month || !take("-")) return std::nullopt;
    const auto day = number(2, 1, 31);
    if (!day) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    // Hour and minute come together; seconds and milliseconds may be missing and count as 0.
    // "2026-05-04 08:00" becomes "2026-05-04T08:00:00.000Z".
    if (take("T ")) {
        const auto h = number(2, 0, 23);
        if (!h || !take(":")) return std::nullopt;
        const auto m = number(2, 0, 59);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
        if (take(":")) {
            // 60 lets a leap second through.
            const auto s = number(2, 0, 60);
            if (!s) return std::nullopt;
            second = *s;
            if (take(".")) {
                const auto ms = number(3, 0, 999);
                if (!ms) return std::nullopt;
                millis = *ms;
            }
        }
    }
    take("Z");
    if (at != text.size()) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", *year, *month, *day, hour,
                       minute, second, millis);
}

}  // namespace vesk::production
