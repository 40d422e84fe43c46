#pragma once
// The host's name and the UTC calendar, from the platform's own calls (chosen
// by the build: posix_system_host.cpp or win32_system_host.cpp). Production
// records carry both, on every platform alike.

#include <ctime>
#include <string>

namespace vesk::link {

// This computer's name as UTF-8; "station" when the system gives none.
std::string HostName();

// `seconds` since the epoch as a UTC calendar (tm_year from 1900, tm_mon 0-11).
std::tm UtcCalendar(std::time_t seconds);

}  // namespace vesk::link
