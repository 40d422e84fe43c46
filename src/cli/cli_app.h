#pragma once
// vesk-flash without its process: parse, check every input, run the command
// on each port, print, and return the exit code. main() adds the signal
// handling; tests call it directly.

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::cli {

// `args` without the program name. `stop` is raised by Ctrl-C.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTty, const std::atomic<bool>& stop);

}  // namespace vesk::cli
