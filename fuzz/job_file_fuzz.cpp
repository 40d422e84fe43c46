// Feeds arbitrary text to the job-file reader. It must either accept the
// text or refuse it with "<file>, line N: ..." (or a syntax error with its
// line), never crash or hang; accepted values must hold what the reader
// promises (serial bytes 1 to 8, valid pool names, timeouts above 0).
// Image paths are not looked up: the fuzzer must not touch the file system.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "production/job_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = "/jobs/fuzz.toml";
    const auto parsed = vesk::production::ParseJob(text, name, false);
    if (!parsed.job) {
        Check(parsed.error.starts_with(name + ", line ") || parsed.error.starts_with(name + ": "));
        return 0;
    }
    Check(parsed.error.empty());
    const auto& job = *parsed.job;
    if (job.serialBytes) Check(*job.serialBytes >= 1 && *job.serialBytes <= 8);
    if (job.serialPool) Check(vesk::production::ValidPoolName(*job.serialPool));
    if (job.timeoutSeconds) Check(*job.timeoutSeconds > 0);
    if (job.baud) Check(!job.baud->empty());
    for (const auto* path : {&job.codeFile, &job.dataFile, &job.eepromFile})
        if (*path) Check((*path)->starts_with("/"));
    return 0;
}
