#pragma once
// What vesk-flash needs from its process, chosen by the build (POSIX signals,
// or the Windows console).

#include <atomic>

namespace vesk::cli {

// Ctrl-C (and a request to terminate) only raises `stop`: the run stops
// between blocks and closes its ports itself.
void InstallStopHandler(std::atomic<bool>& stop);

// Whether stderr is a terminal that understands the progress rows' escape
// sequences.
bool StderrIsTerminal();

}  // namespace vesk::cli
