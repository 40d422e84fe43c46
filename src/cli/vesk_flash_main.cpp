#include <atomic>
#include <iostream>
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
    const int code =
        vesk::cli::RunCli(args, std::cout, std::cerr, vesk::cli::StderrIsTerminal(), g_stop);
    std::cout.flush();
    return code;
}
