#pragma once
// What the window takes on its command line, in both views: `--job FILE`
// (or `--job=FILE`), which opens the Production Area with that job loaded,
// ready for Start. The view splits the line as its platform does and hands
// the arguments over in UTF-8, so a path in any language arrives whole.

#include <span>
#include <string>

namespace vesk::app {

struct WindowArguments {
    bool usable = true;  // false: show the usage and end
    std::string job;     // empty: no job to open
};

// `args` as the platform splits them, the program's name first.
WindowArguments ParseWindowArguments(std::span<const std::string> args);

}  // namespace vesk::app
