// The platform's host name and UTC calendar, the same on every platform.

#include "link/system_host.h"

#include <gtest/gtest.h>

namespace vesk::link {
namespace {

struct UtcCase {
    std::time_t seconds;
    int year, month, day, hour, minute, second;
};

TEST(SystemHost, UtcCalendarCountsFromTheEpochWithoutLocalTime) {
    const UtcCase cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951825600, 2000, 2, 29, 12, 0, 0},      // a leap day
        {1767225599, 2025, 12, 31, 23, 59, 59},  // the last second of a year
        {4102444800, 2100, 1, 1, 0, 0, 0},       // past 2038
    };
    for (const UtcCase& c : cases) {
        const std::tm t = UtcCalendar(c.seconds);
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(t.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(t.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(t.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(t.tm_sec, c.second) << c.seconds;
    }
}

TEST(SystemHost, HostNameIsThisComputersOwnNotTheFallback) {
    const std::string name = HostName();
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "station");
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace vesk::link
