#include "win32gui/window_arguments.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string_view>
#include <vector>

namespace vesk::win32gui {

WindowArguments ParseWindowArguments(const wchar_t* commandLine) {
    // The system's own splitting: quotes and backslashes as every Windows
    // program reads them.
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(commandLine, &count);
    if (!split) return {.usable = false, .job = {}};
    const std::vector<std::wstring> args(split, split + count);
    ::LocalFree(split);

    constexpr std::wstring_view kJob = L"--job";
    constexpr std::wstring_view kJobIs = L"--job=";
    WindowArguments result;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring_view arg = args[i];
        if (arg == kJob && i + 1 < args.size()) {
            result.job = args[++i];
        } else if (arg.starts_with(kJobIs)) {
            result.job = arg.substr(kJobIs.size());
        } else {
            return {.usable = false, .job = {}};
        }
        if (result.job.empty()) return {.usable = false, .job = {}};
    }
    return result;
}

}  // namespace vesk::win32gui
