// The command line is outside input: arguments split at zero bytes go to the
// parser, which must either give options or an exit code with its text, and
// never throw.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (size_t pos = 0; pos <= text.size();) {
        const size_t end = std::min(text.find('\0', pos), text.size());
        args.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    const vesk::cli::ParseResult r = vesk::cli::ParseArguments(args);
    if (r.options) {
        if (r.options->command == vesk::cli::Command::None) std::abort();
        if (r.options->timeoutSeconds <= 0) std::abort();
    } else if (r.exitCode != vesk::cli::kExitOk && r.error.empty()) {
        std::abort();
    }
    return 0;
}
