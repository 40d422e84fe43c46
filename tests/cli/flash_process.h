#pragma once
// vesk-flash and vesk-chipsim as processes, for the end-to-end tests: where
// the programs are, starting one with its output in files, and a simulated
// chip that dumps its flash when it ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::cli::testing {

namespace fs = std::filesystem;

// The programs live beside the test program unless VESK_BIN_DIR says otherwise.
inline std::string BinDir() {
    const char* dir = std::getenv("VESK_BIN_DIR");
    if (dir && *dir && fs::exists(fs::path(dir) / "vesk-flash")) return dir;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// One vesk-chipsim process; ends it with SIGTERM so that it dumps its flash.
class Chip {
public:
    Chip(const fs::path& dir, const std::string& name, std::vector<std::string> extra)
        : dump_(dir / (name + ".bin")) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        const int null = open("/dev/null", O_WRONLY);
        std::vector<std::string> args{BinDir() + "/vesk-chipsim", "--dump-flash", dump_.string(),
                                      "--name", name + "-" + std::to_string(getpid())};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = Spawn(args, fds[1], null);
        close(fds[1]);
        close(null);
        out_ = fds[0];
        // The port path is the first line the simulator prints.
        char c;
        pollfd p{out_, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') port_ += c;
    }
    ~Chip() { stop(); }

    // Ends the process; afterwards the dump is on disk.
    std::string flash() {
        stop();
        return ReadFile(dump_);
    }
    const std::string& port() const { return port_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(out_);
    }

    fs::path dump_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_;
};

}  // namespace vesk::cli::testing
