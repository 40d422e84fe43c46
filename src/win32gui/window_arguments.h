#pragma once
// vesk-boottool.exe's command line, read as the window on Linux reads its
// own (app/window_command_line.h): split by the system from the wide
// command line, so a path in any language arrives whole whatever the code
// page.

#include <string>

namespace vesk::win32gui {

struct WindowArguments {
    bool usable = true;  // false: show the usage and end
    std::wstring job;    // empty: no job to open
};

// `commandLine` as the system gives it, the program's name first.
WindowArguments ParseWindowArguments(const wchar_t* commandLine);

}  // namespace vesk::win32gui
