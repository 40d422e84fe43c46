#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "cli/process_hooks.h"

namespace vesk::cli {

namespace {

std::atomic<bool>* g_stop = nullptr;

void OnInterrupt(int) { g_stop->store(true); }

}  // namespace

void InstallStopHandler(std::atomic<bool>& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file at its size limit (ulimit -f), such as a full journal, is a
    // write error with a reason, not the end of the station.
    signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::ostream& ResultStream() { return std::cout; }
std::ostream& TextStream() { return std::cerr; }

}  // namespace vesk::cli
