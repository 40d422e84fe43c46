#pragma once
// What vesk-flash needs from its process, chosen by the build (POSIX signals,
// or the Windows console).

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::cli {

// Ctrl-C (and a request to terminate) only raises `stop`: the run stops
// between blocks and closes its ports itself.
void InstallStopHandler(std::atomic<bool>& stop);

// The program's arguments after its name, as UTF-8 (on Windows from the wide
// command line, so a file name in any language arrives whole).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether stderr is a terminal that understands the progress rows' escape
// sequences.
bool StderrIsTerminal();

// Where the results (stdout) and the texts (stderr) go, written as UTF-8.
// On Windows a console gets them as Unicode, whatever its code page; pipes
// and files get the UTF-8 bytes.
std::ostream& ResultStream();
std::ostream& TextStream();

}  // namespace vesk::cli
