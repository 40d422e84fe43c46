#pragma once
// What vesk-boottool.exe takes on its command line: `--job FILE` (or
// `--job=FILE`), which opens the Production Area with that job loaded, as
// the window on Linux does. Read from the wide command line, so a path in
// any language arrives whole whatever the code page.

#include <string>

namespace vesk::win32gui {

struct WindowArguments {
    bool usable = true;  // false: show the usage and end
    std::wstring job;    // empty: no job to open
};

// `commandLine` as the system gives it, the program's name first.
WindowArguments ParseWindowArguments(const wchar_t* commandLine);

}  // namespace vesk::win32gui
