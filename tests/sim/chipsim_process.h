#pragma once
// The one way tests start the real programs: vesk-chipsim as a child process
// (and vesk-flash, through SpawnProgram). Started with posix_spawn, not fork
// or QProcess: a vfork-style child that runs intercepted calls before exec
// corrupts ThreadSanitizer's view of the parent thread, and a forked child
// of a threaded test dies under it.

#include <fcntl.h>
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

// Starts `args` (the program's path first) with its standard output and
// error on the given descriptors (-1: the test's own). The child's pid, or
// -1 when it could not be started.
inline pid_t SpawnProgram(std::vector<std::string> args, int outFd, int errFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// vesk-chipsim with `args`; SIGTERM ends it when the object goes, so it
// unregisters its port and writes its --dump-flash files.
class Chipsim {
public:
    explicit Chipsim(std::vector<std::string> args) {
        args.insert(args.begin(), BinDir() + "/vesk-chipsim");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = SpawnProgram(std::move(args), out[1]);
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~Chipsim() {
        if (pid_ > 0) finish(SIGTERM);
        if (stdout_ >= 0) ::close(stdout_);
    }
    Chipsim(const Chipsim&) = delete;
    Chipsim& operator=(const Chipsim&) = delete;

    // Everything up to the first line break, or what came before exit: the
    // port's path.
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
    pid_t pid() const { return pid_; }
    // Exit status after `signal` (0 sends none).
    int finish(int signal) {
        if (pid_ <= 0) return -1;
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
