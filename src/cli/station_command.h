#pragma once
// vesk-flash as a production station: the job file merged under the command
// line, serial numbers, records and watch mode, all run by the production
// layer's Station. This file only turns options into a job's settings and
// results into lines.

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/terminal.h"
#include "image/firmware_image.h"

namespace vesk::cli {

// Fills in from o.jobFile what the command line left out. Throws InputError
// (exit 2) for a job file that cannot be read or is refused.
void ApplyJobFile(Options& o);

// Whether an auto run is a production one: a job, watch mode, serial
// numbers, a records location or a station name.
bool IsProductionRun(const Options& o);

// Prepares the station as the window does (production's PrepareJob: pinned
// digests, the serial number's place, the store), before any port is touched
// (InputError otherwise); then runs the chips of `ports` (or, with --watch,
// each port as it appears) and prints one line per chip. Returns the worst
// exit code.
int RunProduction(const Options& o, std::shared_ptr<const image::ImageSet> images,
                  const std::vector<std::string>& ports, std::ostream& out, Terminal& terminal,
                  const std::atomic<bool>& stop);

// vesk-flash records: the store's records as a table, CSV or JSON lines.
// A server that does not answer leaves what waits in this station's journal,
// listed after its reason on `terminal`, with exit 1.
int ListRecords(const Options& o, std::ostream& out, Terminal& terminal);

}  // namespace vesk::cli
