/*
 * Decides from plain flags and strings, keeping no state; an empty station name counts as none
 * given.
 */
#include "production/line_rules.h"

#include "link/system_host.h"

namespace vesk::production {

bool IsProductionRun(const RunAsks& asks) {
    return asks.job || asks.watch || asks.serialNumbers || asks.records || asks.station;
}

std::string StationName(const std::string& given) {
    return given.empty() ? link::HostName() : given;
}

}  // namespace vesk::production
