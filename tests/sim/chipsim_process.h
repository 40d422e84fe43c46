#pragma once
// vesk-chipsim as a child process, for tests that need the real program.
// Started with posix_spawn, not fork or QProcess: a vfork-style child that
// runs intercepted calls before exec corrupts ThreadSanitizer's view of the
// parent thread, and a forked child of a threaded test dies under it.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vesk::sim::testing {

class Chipsim {
public:
    explicit Chipsim(std::vector<std::string> args) {
        args.insert(args.begin(), BinDir() + "/vesk-chipsim");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~Chipsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // Everything up to the first line break, or what came before exit.
    std::string firstLine() {
        std::string line;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return line;
            char c;
            if (::read(stdout_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }
    // Exit status after `signal` (0 sends none).
    int finish(int signal) {
        if (signal) ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Programs and tests share one output folder; VESK_BIN_DIR names it too.
    static std::string BinDir() {
        const char* binDir = std::getenv("VESK_BIN_DIR");
        if (binDir && *binDir) return binDir;
        return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
};

}  // namespace vesk::sim::testing
