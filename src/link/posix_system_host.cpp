/*
 * Wraps gethostname and the reentrant gmtime_r.
 */
#include <unistd.h>

#include "link/system_host.h"

namespace vesk::link {

std::string HostName() {
    char name[256] = {};
    // The byte held back stays zero, so a name cut short still ends.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

std::tm UtcCalendar(std::time_t seconds) {
    std::tm t{};
    ::gmtime_r(&seconds, &t);
    return t;
}

}  // namespace vesk::link
