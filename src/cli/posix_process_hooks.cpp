#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "cli/process_hooks.h"

namespace vesk::cli {

void InstallStopHandler(std::atomic<bool>& stop) {
    // SIGINT and SIGTERM are taken by a thread of their own with sigwait,
    // never by a handler: every thread started later inherits the mask, and
    // the stop is raised however busy the others are (a handler's delivery
    // can be held back indefinitely by a runtime that defers it, as the
    // thread sanitizer's does).
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread([&stop, stopping] {
        for (;;) {
            int taken = 0;
            if (sigwait(&stopping, &taken) == 0) stop.store(true);
        }
    }).detach();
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
