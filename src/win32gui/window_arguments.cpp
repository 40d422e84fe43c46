#include "win32gui/window_arguments.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/window_command_line.h"
#include "win32gui/wide_text.h"

namespace vesk::win32gui {

WindowArguments ParseWindowArguments(const wchar_t* commandLine) {
    // The system's own splitting: quotes and backslashes as every Windows
    // program reads them.
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(commandLine, &count);
    if (!split) return {.usable = false, .job = {}};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Narrow(split[i]));
    ::LocalFree(split);
    const app::WindowArguments parsed = app::ParseWindowArguments(args);
    return {.usable = parsed.usable, .job = Widen(parsed.job)};
}

}  // namespace vesk::win32gui
