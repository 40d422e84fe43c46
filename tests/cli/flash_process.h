#pragma once
// vesk-flash and vesk-chipsim as processes, for the end-to-end tests: where
// the programs are, starting one with its output in files, and a simulated
// chip that dumps its flash when it ends. Both start through the one helper
// of tests/sim/chipsim_process.h.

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

#include "tests/sim/chipsim_process.h"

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

// Starts a program (its path first) with its output in the given files.
inline pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    return sim::testing::SpawnProgram(args, outFd, errFd);
}

// One vesk-chipsim process that dumps its flash when it ends.
class Chip {
public:
    Chip(const fs::path& dir, const std::string& name, std::vector<std::string> extra)
        : dump_(dir / (name + ".bin")), process_([&] {
              std::vector<std::string> args{"--dump-flash", dump_.string(), "--name",
                                            name + "-" + std::to_string(getpid())};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {
        // The port path is the first line the simulator prints.
        port_ = process_.firstLine();
        atStart_ = bytesRead();
    }

    // Bytes the simulator has read since it printed its port: what the host
    // sent it, which a test can wait on to act in the middle of a write.
    uint64_t bytesTaken() const { return bytesRead() - atStart_; }

    // Ends the process; afterwards the dump is on disk.
    std::string flash() {
        process_.finish(SIGTERM);
        return ReadFile(dump_);
    }
    const std::string& port() const { return port_; }

private:
    uint64_t bytesRead() const {
        std::ifstream io("/proc/" + std::to_string(process_.pid()) + "/io");
        for (std::string key; io >> key;) {
            uint64_t value = 0;
            io >> value;
            if (key == "rchar:") return value;
        }
        return 0;
    }

    fs::path dump_;
    sim::testing::Chipsim process_;
    std::string port_;
    uint64_t atStart_ = 0;
};

}  // namespace vesk::cli::testing
