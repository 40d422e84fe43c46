#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

namespace {

std::atomic<bool> g_stop{false};

void OnInterrupt(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C only raises the flag: the run stops between blocks and closes
    // its ports itself.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code =
        vesk::cli::RunCli(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0, g_stop);
    std::cout.flush();
    return code;
}
