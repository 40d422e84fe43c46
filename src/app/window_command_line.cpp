/*
 * Scans the arguments once from left to right; the first unusable one discards any job already
 * read.
 */
#include "app/window_command_line.h"

#include <string_view>

namespace vesk::app {

WindowArguments ParseWindowArguments(std::span<const std::string> args) {
    constexpr std::string_view kJob = "--job";
    constexpr std::string_view kJobIs = "--job=";
    const WindowArguments refused{.usable = false, .job = {}};
    WindowArguments result;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == kJob && i + 1 < args.size()) {
            // Takes the next argument whatever it looks like; a repeated option overwrites the
            // earlier file.
            result.job = args[++i];
        } else if (arg.starts_with(kJobIs)) {
            result.job = arg.substr(kJobIs.size());
        } else {
            // Also reached by a closing `--job`, which has no argument after it to take.
            return refused;
        }
        // A job without its file is no job.
        if (result.job.empty()) return refused;
    }
    return result;
}

}  // namespace vesk::app
