// process_bench: vesk-flash as a line runs it, a fresh process per board,
// against simulated chips this program serves on ptys, in one run:
//   start-up  CPU and wall time of commands that reach no chip, against a
//             bare program of ours (vesk-chipsim --help);
//   process   `auto` of 64 KiB at 115200 and 2000000 baud against the wire
//             time of the bytes it exchanged (the connection's at the opening
//             rate, the rest at the chosen one), and where the rest went: the
//             connection, the download, the other steps and what lies outside
//             the cycle (process start, image read, closing, exit);
//   gang      1, 8, 16 and 32 chips in one process against one chip;
//   watch     a watching station, running, that N chips reach together;
//   memory    peak resident size of each of those processes.
// Runs of the compared sides alternate; medians are printed with the load
// average before and after. Usage: process_bench [--rounds N] [--bin DIR]

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/chip_config.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk::sim::ChipConfig;
using vesk::sim::ChipSim;
using vesk::sim::PtyServer;

constexpr char kChip[] = "KT470xP";
constexpr uint32_t kOpeningBaud = 115200;
// 64 KiB less the last 256 bytes, which hold the chip's information block.
constexpr size_t kImageBytes = 65536 - 256;
constexpr uint8_t kFlashCode128K = 4;
constexpr int kGangSizes[] = {1, 8, 16, 32};

struct Run {
    int code = -1;
    double wall = 0;  // seconds, spawn to exit
    double cpu = 0;   // user + system seconds
    long peakKb = 0;  // peak resident size
    std::string out;
};

// Starts `args` with stdout in a file and stderr discarded.
pid_t Start(const std::vector<std::string>& args, const fs::path& outFile) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits for a process from Start; `start` is when it was started.
Run Finish(pid_t pid, Clock::time_point start, const fs::path& outFile) {
    Run run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKb = usage.ru_maxrss;
    run.out = ReadText(outFile);
    return run;
}

Run Measure(const std::vector<std::string>& args, const fs::path& outFile) {
    const auto start = Clock::now();
    return Finish(Start(args, outFile), start, outFile);
}

// CPU seconds of this process so far: the simulated chips' threads.
double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Fresh simulated chips, served from this process until the object goes.
class Chips {
public:
    // `portDir` "": not registered, the ports are named; else registered
    // there, as a watching station finds them.
    explicit Chips(int count, const std::string& portDir = {}) {
        ChipConfig config;
        config.chipType = kChip;
        config.flashSizeCode = kFlashCode128K;
        for (int i = 0; i < count; ++i) {
            chips_.push_back(std::make_unique<ChipSim>(config));
            servers_.push_back(std::make_unique<PtyServer>(
                *chips_.back(),
                PtyServer::Options{
                    .name = {}, .portDir = portDir, .registerPort = !portDir.empty()}));
            std::string error;
            if (servers_.back()->start(error) != 0) throw std::runtime_error(error);
        }
    }
    std::vector<std::string> portArgs() const {
        std::vector<std::string> args;
        for (const auto& s : servers_) args.insert(args.end(), {"--port", s->devicePath()});
        return args;
    }
    // The simulators' own side of each exchange so far, in microseconds: how
    // late a write of theirs went out after it was due (their wake-up), and
    // the host's turn, from the end of a reply to its next bytes (the pty's
    // two hops and vesk-flash's own work), each a mean over all chips.
    std::pair<double, double> turnaroundUs() const {
        double late = 0, turn = 0;
        uint64_t writes = 0, turns = 0;
        for (const auto& s : servers_) {
            const auto st = s->stats();
            late += std::chrono::duration<double, std::micro>(st.writesLate).count();
            turn += std::chrono::duration<double, std::micro>(st.hostTurn).count();
            writes += st.writes;
            turns += st.hostTurns;
        }
        return {writes ? late / static_cast<double>(writes) : 0,
                turns ? turn / static_cast<double>(turns) : 0};
    }
    // Bytes both ways on every chip's line so far.
    uint64_t lineBytes() const {
        uint64_t n = 0;
        for (const auto& s : servers_) n += s->stats().bytesIn + s->stats().bytesOut;
        return n;
    }

private:
    std::vector<std::unique_ptr<ChipSim>> chips_;
    std::vector<std::unique_ptr<PtyServer>> servers_;
};

class Bench {
public:
    Bench(fs::path bin, fs::path work, int rounds)
        : bin_(std::move(bin)), work_(std::move(work)), rounds_(rounds) {
        std::mt19937 random(5);
        std::string image(kImageBytes, '\0');
        for (auto& b : image) b = static_cast<char>(random());
        std::ofstream(work_ / "fw.bin", std::ios::binary) << image;
    }

    void StartUp() {
        const std::string flash = (bin_ / "vesk-flash").string();
        const std::string image = (work_ / "fw.bin").string();
        const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
            {"vesk-chipsim --help (bare)", {(bin_ / "vesk-chipsim").string(), "--help"}},
            {"vesk-flash --chip list", {flash, "--chip", "list"}},
            {"vesk-flash list", {flash, "list"}},
            {"vesk-flash image", {flash, "image", image}},
            {"vesk-flash auto, no port",
             {flash, "auto", "--port", (work_ / "none").string(), "--chip", kChip, "--code", image,
              "--log-dir", (work_ / "log").string(), "--quiet"}},
        };
        std::vector<std::vector<double>> cpu(commands.size()), wall(commands.size());
        for (int r = 0; r < rounds_ * 4; ++r) {
            for (size_t i = 0; i < commands.size(); ++i) {
                const Run run = Measure(commands[i].second, work_ / "out.txt");
                cpu[i].push_back(run.cpu);
                wall[i].push_back(run.wall);
            }
        }
        fmt::print("\nstart-up (medians of {} alternate runs)\n", rounds_ * 4);
        fmt::print("{:<30} {:>10} {:>10} {:>10} {:>10}\n", "command", "cpu_ms", "wall_ms",
                   "cpu_ratio", "wall_ratio");
        for (size_t i = 0; i < commands.size(); ++i) {
            fmt::print("{:<30} {:>10.2f} {:>10.2f} {:>10.2f} {:>10.2f}\n", commands[i].first,
                       Median(cpu[i]) * 1e3, Median(wall[i]) * 1e3, Median(cpu[i]) / Median(cpu[0]),
                       Median(wall[i]) / Median(wall[0]));
        }
    }

    void WholeProcess() {
        fmt::print("\nwhole process: auto of {} bytes, a fresh process and chip each run\n",
                   kImageBytes);
        fmt::print("{:>8} {:>8} {:>8} {:>6} {:>9} {:>8} {:>8} {:>8} {:>9} {:>8} {:>8} {:>8}\n",
                   "baud", "whole_s", "wire_s", "ratio", "connect_s", "write_s", "steps_s",
                   "outside", "conn_wire", "peak_kb", "late_us", "turn_us");
        for (const uint32_t baud : {115200u, 2000000u}) {
            const int rounds = baud == kOpeningBaud ? 1 : rounds_;
            // The connection's own bytes, all at the opening rate: an `info`.
            uint64_t connectBytes = 0;
            {
                Chips chip(1);
                Flash(chip, "info", baud, 1);
                connectBytes = chip.lineBytes();
            }
            std::vector<double> whole, wire, connect, write, steps, peak, late, turn;
            for (int r = 0; r < rounds; ++r) {
                Chips chip(1);
                const Run run = Flash(chip, "auto", baud, 1);
                const uint64_t bytes = chip.lineBytes();
                whole.push_back(run.wall);
                wire.push_back(static_cast<double>(connectBytes) / (kOpeningBaud / 10.0) +
                               static_cast<double>(bytes - connectBytes) / (baud / 10.0));
                peak.push_back(static_cast<double>(run.peakKb));
                const auto [lateUs, turnUs] = chip.turnaroundUs();
                late.push_back(lateUs);
                turn.push_back(turnUs);
                double sum = 0;
                for (const auto& line : Lines(run.out)) {
                    const auto device = nlohmann::json::parse(line);
                    for (const auto& step : device["steps"]) {
                        const double s = step["seconds"].get<double>();
                        sum += s;
                        if (step["step"] == "connect") connect.push_back(s);
                        if (step["step"] == "write") write.push_back(s);
                    }
                }
                steps.push_back(sum);
            }
            const double w = Median(whole), c = Median(connect), d = Median(write),
                         s = Median(steps);
            fmt::print(
                "{:>8} {:>8.3f} {:>8.3f} {:>6.2f} {:>9.3f} {:>8.3f} {:>8.3f} {:>8.3f} {:>9.4f} "
                "{:>8.0f} {:>8.1f} {:>8.1f}\n",
                baud, w, Median(wire), Median(wire) / w, c, d, s - c - d, w - s,
                static_cast<double>(connectBytes) / (kOpeningBaud / 10.0), Median(peak),
                Median(late), Median(turn));
        }
        fmt::print(
            "late_us: the simulator's wake-up, how late a reply went out after it was due; "
            "turn_us: a reply's end to the host's next bytes (both pty hops and vesk-flash); "
            "means per exchange\n");
    }

    void Gang() {
        fmt::print("\ngang: auto of {} bytes at 2000000 baud to N chips in one process\n",
                   kImageBytes);
        PrintCountHeading("whole_s");
        std::map<int, std::vector<double>> whole, cpu, simCpu, peak;
        for (int r = 0; r < rounds_; ++r) {
            for (const int n : kGangSizes) {
                Chips chips(n);
                const double sim0 = OwnCpuSeconds();
                const Run run = Flash(chips, "auto", 2000000, n);
                simCpu[n].push_back(OwnCpuSeconds() - sim0);
                whole[n].push_back(run.wall);
                cpu[n].push_back(run.cpu);
                peak[n].push_back(static_cast<double>(run.peakKb));
            }
        }
        PrintCountRows(whole, cpu, simCpu, peak);
    }

    // A watching station (a job with serial numbers and SQLite records)
    // already running when N chips arrive together: from their arrival to
    // the last chip's line.
    void Watch() {
        fmt::print(
            "\nwatching station: N chips arrive together, 2000000 baud, a serial number "
            "and a record each\n");
        PrintCountHeading("all_s");
        std::map<int, std::vector<double>> whole, cpu, simCpu, peak;
        for (int r = 0; r < rounds_; ++r) {
            for (const int n : kGangSizes) {
                const double sim0 = OwnCpuSeconds();
                const auto [seconds, run] = WatchOnce(n, r);
                simCpu[n].push_back(OwnCpuSeconds() - sim0);
                whole[n].push_back(seconds);
                cpu[n].push_back(run.cpu);
                peak[n].push_back(static_cast<double>(run.peakKb));
            }
        }
        PrintCountRows(whole, cpu, simCpu, peak);
    }

private:
    using PerCount = std::map<int, std::vector<double>>;
    // cpu_s: vesk-flash's CPU time; sim_cpu_s: the simulated chips' (this process).
    static void PrintCountHeading(const char* time) {
        fmt::print("{:>6} {:>8} {:>8} {:>8} {:>10} {:>8}\n", "chips", time, "ratio", "cpu_s",
                   "sim_cpu_s", "peak_kb");
    }
    static void PrintCountRows(PerCount& whole, PerCount& cpu, PerCount& simCpu, PerCount& peak) {
        for (const int n : kGangSizes)
            fmt::print("{:>6} {:>8.3f} {:>8.2f} {:>8.3f} {:>10.3f} {:>8.0f}\n", n, Median(whole[n]),
                       Median(whole[n]) / Median(whole[1]), Median(cpu[n]), Median(simCpu[n]),
                       Median(peak[n]));
    }

    std::pair<double, Run> WatchOnce(int count, int round) {
        const fs::path dir = work_ / fmt::format("watch-{}-{}", count, round);
        const fs::path runDir = dir / "run";
        fs::create_directories(runDir);
        fs::permissions(runDir, fs::perms::owner_all);
        const std::string portDir = (runDir / "vesk-boottool" / "ports").string();
        fs::create_directories(portDir);
        std::ofstream(dir / "job.toml")
            << "station = \"bench\"\nchip = \"" << kChip << "\"\nbaud = 2000000\ncode = \""
            << (work_ / "fw.bin").string() << "\"\ntimeout = 20\n[serial]\nat = 0x8000\n"
            << "bytes = 4\npool = \"bench\"\nstart = 1\n";
        setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        const fs::path out = dir / "out.txt";
        const auto started = Clock::now();
        const pid_t pid =
            Start({(bin_ / "vesk-flash").string(), "--job", (dir / "job.toml").string(), "auto",
                   "--watch", "--log-dir", (dir / "log").string()},
                  out);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_STATE_HOME");
        // The station is watching once its records are open: give it that moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto arrived = Clock::now();
        double seconds = -1;
        {
            Chips chips(count, portDir);
            while (LineCount(ReadText(out)) < static_cast<size_t>(count)) {
                if (Clock::now() - arrived > std::chrono::seconds(60))
                    throw std::runtime_error(fmt::format("watch of {} chips: no end", count));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            seconds = std::chrono::duration<double>(Clock::now() - arrived).count();
            kill(pid, SIGINT);
            Run run = Finish(pid, started, out);
            if (run.out.find(fmt::format("total: {} ok", count)) == std::string::npos)
                throw std::runtime_error("watch: " + run.out);
            return {seconds, run};
        }
    }

    // One vesk-flash run on every chip; fails loudly when a chip was not programmed.
    Run Flash(const Chips& chips, const std::string& command, uint32_t baud, int count) {
        std::vector<std::string> args{(bin_ / "vesk-flash").string(), command};
        const auto ports = chips.portArgs();
        args.insert(args.end(), ports.begin(), ports.end());
        args.insert(args.end(),
                    {"--chip", kChip, "--baud", std::to_string(baud), "--code",
                     (work_ / "fw.bin").string(), "--log-dir", (work_ / "log").string(), "--json"});
        const Run run = Measure(args, work_ / "out.txt");
        if (run.code != 0 || Lines(run.out).size() != static_cast<size_t>(count))
            throw std::runtime_error(
                fmt::format("{} on {} chips exited {}", command, count, run.code));
        return run;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    fs::path bin_, work_;
    int rounds_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vesk-flash as whole processes against simulated chips"};
    int rounds = 5;
    std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
    app.add_option("--rounds", rounds, "runs of each side (default 5)");
    app.add_option("--bin", bin, "folder of vesk-flash and vesk-chipsim");
    CLI11_PARSE(app, argc, argv);

    const fs::path work = fs::temp_directory_path() / fmt::format("process_bench_{}", getpid());
    fs::create_directories(work);
    int code = 0;
    fmt::print("load average before: {}\n", LoadAverage());
    try {
        Bench bench(bin, work, rounds);
        bench.StartUp();
        bench.WholeProcess();
        bench.Gang();
        bench.Watch();
    } catch (const std::exception& e) {
        fmt::print(stderr, "process_bench: {}\n", e.what());
        code = 1;
    }
    fmt::print("load average after: {}\n", LoadAverage());
    fs::remove_all(work);
    return code;
}
