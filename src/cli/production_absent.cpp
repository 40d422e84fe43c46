// Builds without the production layer (no SQLite or PostgreSQL client for the
// target): every production option is refused before any port is opened.

#include <string>

#include "cli/messages.h"
#include "cli/production_run.h"

namespace vesk::cli {

const bool kProductionBuilt = false;

namespace {

[[noreturn]] void refuse() { throw InputError{kExitUsage, std::string(msg::kNoProductionHere)}; }

bool wantsProduction(const Options& o) {
    return !o.jobFile.empty() || o.watch || o.isGiven("serial-at") || o.isGiven("serial-bytes") ||
           o.isGiven("serial-pool") || o.isGiven("records") || o.isGiven("station");
}

}  // namespace

void ApplyJobFile(Options& o) {
    if (wantsProduction(o)) refuse();
}

bool IsProductionRun(const Options& o) { return o.command == Command::Auto && wantsProduction(o); }

int RunProduction(const Options&, std::shared_ptr<const image::ImageSet>,
                  const std::vector<std::string>&, std::ostream&, Terminal&,
                  const std::atomic<bool>&) {
    refuse();
}

int ListRecords(const Options&, std::ostream&) { refuse(); }

}  // namespace vesk::cli
