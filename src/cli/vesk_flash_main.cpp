/*
 * Installs the stop handler first, so a stop request during start-up already reaches the flag
 * RunCli is given, and flushes both streams before RunCli's code becomes the exit status.
 */
#include <atomic>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/process_hooks.h"

namespace {

std::atomic<bool> g_stop{false};

}  // namespace

int main(int argc, char** argv) {
    vesk::cli::InstallStopHandler(g_stop);
    const std::vector<std::string> args = vesk::cli::ProgramArguments(argc, argv);
    const int code = vesk::cli::RunCli(args, vesk::cli::ResultStream(), vesk::cli::TextStream(),
                                       vesk::cli::StderrIsTerminal(), g_stop);
    vesk::cli::ResultStream().flush();
    vesk::cli::TextStream().flush();
    return code;
}
