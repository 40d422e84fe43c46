#pragma once
// The production line's rules that every front end shows the same way: when
// a run is a production one, and which name a station records under.

#include <string>

namespace vesk::production {

// What a run was asked for, as any front end collects it.
struct RunAsks {
    bool job = false;            // a job file
    bool watch = false;          // program each port as it appears
    bool serialNumbers = false;  // any serial-number setting
    bool records = false;        // a records location
    bool station = false;        // a station name
};

// A run is a production one (a station with records) when it asks for any
// of these; otherwise it programs its chips and records nothing.
bool IsProductionRun(const RunAsks& asks);

// The name a station records under: the one given, else this computer's.
std::string StationName(const std::string& given);

}  // namespace vesk::production
