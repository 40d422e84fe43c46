/*
 * Checks which run requests count as a production run and which name a station goes by.
 */
#include "production/line_rules.h"

#include <gtest/gtest.h>

#include "link/system_host.h"

namespace vesk::production {
namespace {

TEST(LineRulesTest, AnyStationAskMakesAProductionRun) {
    // Each flag is set alone, so one that stopped counting would fail its own case.
    const struct {
        RunAsks asks;
        bool production;
    } cases[] = {
        {{}, false},
        {{.job = true}, true},
        {{.watch = true}, true},
        {{.serialNumbers = true}, true},
        {{.records = true}, true},
        {{.station = true}, true},
    };
    for (const auto& c : cases) {
        const RunAsks& a = c.asks;
        EXPECT_EQ(IsProductionRun(a), c.production)
            << a.job << a.watch << a.serialNumbers << a.records << a.station;
    }
}

TEST(LineRulesTest, StationNameIsTheGivenOneElseTheHostName) {
    EXPECT_EQ(StationName("line3-a"), "line3-a");
    EXPECT_EQ(StationName(""), link::HostName());
    // Needed because the line above would also pass if both names were empty.
    EXPECT_FALSE(StationName("").empty());
}

}  // namespace
}  // namespace vesk::production
