// A line soak: a station programs simulated chips against a private
// PostgreSQL server that is stopped and started at random meanwhile, and after
// each run every chip is checked against the records:
//
// - every chip tried has exactly one record in the shared store once the
//   journal has drained (none lost, none twice), whatever happened to the
//   server;
// - every chip reported ok holds its record's serial number in its flash;
// - no serial number appears twice, across all runs;
// - the journal drains once the server is back.
//
//   line_soak --seconds 60            random outages while chips are programmed
//   line_soak --runs 20 --seed 7      the same, by run count; a seed replays
//   line_soak --outage-seconds 30     one run: chips programmed while the server
//                                     is stopped for 30 s, then the time until
//                                     every waiting record was delivered
//   line_soak --kills --seconds 600   vesk-flash --watch as a process of its own
//                                     over vesk-chipsim chips, killed (SIGKILL) at
//                                     random moments and started again, while the
//                                     server is stopped or hung behind a held table
//                                     lock; at the end every number found in a
//                                     chip's flash has exactly one record, no
//                                     number has two and every chip reported ok
//                                     has its record
//
// Prints runs, chips, outages, outcomes, the most records ever waiting and
// every violation with its run; exit 1 when there was one.

#include <fcntl.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/crc16.h"
#include "production/station.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/production/pg_server.h"
#include "tests/sim/chipsim_process.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kImageBytes = 4096;
constexpr uint32_t kSerialAt = 0x800;
constexpr unsigned kSerialBytes = 8;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

class Results : public production::StationListener {
public:
    void chipProgress(const production::ChipProgress&) override {}
    void chipFinished(const production::ChipResult& r) override {
        std::lock_guard lock(mutex_);
        results_.push_back(r);
    }
    std::vector<production::ChipResult> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(results_, {});
    }

private:
    std::mutex mutex_;
    std::vector<production::ChipResult> results_;
};

struct Soak {
    Soak(production::testing::PgServer& s, std::string where, std::filesystem::path f, unsigned l)
        : server(s), location(std::move(where)), folder(std::move(f)), lease(l) {}

    production::testing::PgServer& server;
    std::string location;
    std::filesystem::path folder;
    unsigned lease;

    std::mutex chipsMutex;
    std::map<std::string, std::unique_ptr<sim::ChipSim>> chips;
    std::set<uint64_t> numbersSeen;  // over every run
    size_t recordsBefore = 0;        // in the store before this run
    unsigned outages = 0, ok = 0, failed = 0, maxWaiting = 0;
    std::vector<std::string> violations;
    std::map<std::string, unsigned> failures;  // by step and reason

    production::StationSetup setup(std::shared_ptr<production::ProductionStore> store) {
        auto images = std::make_shared<image::ImageSet>();
        auto& code = images->codeImage;
        std::fill(code.bytes.begin(), code.bytes.end(), uint8_t{0xFF});
        for (uint32_t i = 0; i < kImageBytes; ++i) code.bytes[i] = static_cast<uint8_t>(i * 29 + 5);
        code.size = kImageBytes;
        code.crc = image::ImageCrc16(std::span<const uint8_t>(code.bytes.data(), code.size));
        code.path = "soak.bin";
        production::StationSetup s;
        s.station = "soak";
        s.chip = "KT470xP";
        s.baud = "460800";
        s.timeoutSeconds = 10;
        s.images = images;
        s.kinds.code = true;
        s.serial = {kSerialAt, kSerialBytes, "soak", 1};
        s.leaseSize = lease;
        s.store = std::move(store);
        s.adapterSerial = [](const std::string&) { return std::string(); };
        s.makeDevice = [this](const std::string& port) {
            std::lock_guard lock(chipsMutex);
            // Paced at the line's rate, so outages fall on chips in every step.
            return std::make_unique<sim::SimDevice>(
                *chips.at(port), sim::SimDevice::Options{.paced = true, .path = {}});
        };
        return s;
    }

    void addChip(const std::string& port) {
        sim::ChipConfig config;
        config.chipType = "KT470xP";
        std::lock_guard lock(chipsMutex);
        chips[port] = std::make_unique<sim::ChipSim>(config);
    }

    uint64_t serialIn(const std::string& port) {
        std::lock_guard lock(chipsMutex);
        uint64_t n = 0;
        for (unsigned i = 0; i < kSerialBytes; ++i)
            n |= uint64_t{chips.at(port)->flashByte(kSerialAt + i)} << (8 * i);
        return n;
    }

    void violation(int run, const std::string& text) {
        violations.push_back(fmt::format("run {}: {}", run, text));
    }

    // Checks the run's chips against the store once the journal drained.
    void check(int run, const std::vector<production::ChipResult>& results,
               production::ProductionStore& store) {
        const production::ListResult all = store.list("");
        if (!all.error.empty()) return violation(run, "records: " + all.error);
        std::map<std::string, std::vector<const production::ChipRecord*>> byPort;
        for (size_t i = recordsBefore; i < all.records.size(); ++i)
            byPort[all.records[i].port].push_back(&all.records[i]);
        for (const auto& r : results) {
            r.ok() ? ++ok : ++failed;
            if (!r.ok()) ++failures[r.failedStep + ": " + r.reason];
            const auto& recs = byPort[r.port];
            if (recs.size() != 1) {
                violation(run, fmt::format("{}: {} records", r.port, recs.size()));
                continue;
            }
            if (recs[0]->serialNumber != r.serialNumber)
                violation(run, fmt::format("{}: record has another number", r.port));
            if (r.ok() && (!r.serialNumber || serialIn(r.port) != *r.serialNumber))
                violation(run, fmt::format("{}: flash holds another number", r.port));
        }
        if (byPort.size() != results.size())
            violation(run, fmt::format("{} records for {} chips", byPort.size(), results.size()));
        for (size_t i = recordsBefore; i < all.records.size(); ++i)
            if (const auto& n = all.records[i].serialNumber; n && !numbersSeen.insert(*n).second)
                violation(run, fmt::format("number {} twice", *n));
        recordsBefore = all.records.size();
    }

    // Waits until nothing waits (the forwarder delivers); seconds taken.
    double drain(production::Station& station, double limit) {
        const auto t0 = Clock::now();
        while (station.waiting() > 0 && Seconds(t0) < limit) std::this_thread::sleep_for(20ms);
        return Seconds(t0);
    }
};

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The number a chip's flash holds at the serial place; none when that part
// was never written (erased cells read 0xFF).
std::optional<uint64_t> NumberInDump(const std::string& flash) {
    if (flash.size() < kSerialAt + kSerialBytes) return std::nullopt;
    uint64_t n = 0;
    bool erased = true;
    for (unsigned i = 0; i < kSerialBytes; ++i) {
        const auto byte = static_cast<uint8_t>(flash[kSerialAt + i]);
        erased = erased && byte == 0xFF;
        n |= uint64_t{byte} << (8 * i);
    }
    if (erased) return std::nullopt;
    return n;
}

// One vesk-chipsim process, plugged in until retired.
struct PluggedChip {
    std::unique_ptr<sim::testing::Chipsim> process;
    std::string port;
    fs::path dump;
    size_t from = 0;  // how much the station had printed when it was plugged in
};

class KillSoak {
public:
    KillSoak(production::testing::PgServer& server, std::string location, fs::path folder,
             unsigned seed)
        : server_(server),
          location_(std::move(location)),
          folder_(std::move(folder)),
          random_(seed) {
        bin_ = fs::read_symlink("/proc/self/exe").parent_path();
        // Ports and the journal of this soak's own.
        const fs::path run = folder_ / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        std::string image(16384, '\0');
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 29 + 5);
        std::ofstream(folder_ / "soak.bin", std::ios::binary) << image;
        job_ = (folder_ / "soak.toml").string();
        std::ofstream(job_) << "station = \"soak\"\nchip = \"KT470xP\"\nbaud = 460800\n"
                            << "code = \"soak.bin\"\ntimeout = 10\nrecords = \"" << location_
                            << "\"\n[serial]\nat = " << kSerialAt << "\nbytes = " << kSerialBytes
                            << "\npool = \"soak\"\nstart = 1\nlease = 5\n";
    }

    int run(double seconds) {
        std::atomic<bool> done{false};
        std::thread chaos([&] { troubleTheServer(done); });
        const auto t0 = Clock::now();
        while (Seconds(t0) < seconds)
            oneStationRun(std::uniform_real_distribution(1.0, 8.0)(random_));
        done = true;
        chaos.join();
        server_.start();
        drain();
        check();
        std::printf(
            "kill soak: %.0f s, %u station runs (%u killed, %u ended by SIGINT), %u chips, "
            "%u reported ok, %u with a number in flash, %u outages and %u hangs of the server; "
            "records: %s; %zu numbers, %zu violations\n",
            Seconds(t0), stationRuns_, kills_, stationRuns_ - kills_, chips_, reportedOk_,
            numbered_, outages_.load(), hangs_.load(), resultCounts_.c_str(), numbers_,
            violations_.size());
        for (const auto& v : violations_) std::printf("  %s\n", v.c_str());
        return violations_.empty() ? 0 : 1;
    }

private:
    pid_t startStation(const std::string& tag) {
        const int out =
            open((folder_ / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            open((folder_ / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid =
            sim::testing::SpawnProgram({(bin_ / "vesk-flash").string(), "--job", job_, "auto",
                                        "--watch", "--log-dir", (folder_ / "log").string()},
                                       out, err);
        close(out);
        close(err);
        return pid;
    }

    // A station that watches for ports, chips plugged in while it runs, and
    // its end after `life` seconds: mostly a kill.
    void oneStationRun(double life) {
        const std::string tag = fmt::format("station-{}", ++stationRuns_);
        const pid_t pid = startStation(tag);
        // Ports present when it starts are not its own: plug in once it watches.
        const auto t0 = Clock::now();
        while (ReadAll(folder_ / (tag + ".err")).find("watching") == std::string::npos &&
               Seconds(t0) < 30)
            std::this_thread::sleep_for(20ms);
        while (Seconds(t0) < life) {
            const std::string out = ReadAll(folder_ / (tag + ".out"));
            // A chip the station is done with goes; a new one comes. A port
            // path comes back with a later chip: only lines after its plug count.
            for (auto it = plugged_.begin(); it != plugged_.end();)
                if (out.find(it->port + "  serial ", it->from) != std::string::npos) {
                    retire(*it);
                    it = plugged_.erase(it);
                } else {
                    ++it;
                }
            while (plugged_.size() < 3) plug(out.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random_() % 150));
        }
        const bool kill = random_() % 5 != 0;
        ::kill(pid, kill ? SIGKILL : SIGINT);
        if (kill) ++kills_;
        waitpid(pid, nullptr, 0);
        readReported(ReadAll(folder_ / (tag + ".out")));
        // What it left half done stays as it is; the next station sees new chips.
        for (auto& chip : plugged_) retire(chip);
        plugged_.clear();
    }

    void plug(size_t printed) {
        PluggedChip chip;
        chip.from = printed;
        const std::string name = fmt::format("k{}", ++chips_);
        chip.dump = folder_ / (name + ".bin");
        chip.process = std::make_unique<sim::testing::Chipsim>(
            std::vector<std::string>{"--chip", "KT470xP", "--dump-flash", chip.dump.string(),
                                     "--name", name + "-" + std::to_string(getpid())});
        chip.port = chip.process->firstLine();
        plugged_.push_back(std::move(chip));
    }

    void retire(PluggedChip& chip) {
        chip.process->finish(SIGTERM);
        if (const auto n = NumberInDump(ReadAll(chip.dump))) {
            ++numbered_;
            inFlash_.push_back({chip.port, *n});
        }
        fs::remove(chip.dump);
    }

    // "<port>  serial <n>  ok  <s> s" lines of a station's output.
    void readReported(const std::string& out) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("  serial ");
            if (at == std::string::npos) continue;
            std::istringstream rest(line.substr(at + 9));
            std::string number, result;
            rest >> number >> result;
            if (result != "ok") continue;
            ++reportedOk_;
            if (number == "-")
                violation(fmt::format("{}: reported ok without a number", line.substr(0, at)));
            else
                reported_.push_back({line.substr(0, at), std::stoull(number)});
        }
    }

    // Outages (the server stopped) and hangs (a table lock held while the
    // session sleeps), one at a time, until `done`.
    void troubleTheServer(const std::atomic<bool>& done) {
        std::mt19937 r(random_());
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + r() % 2500));
            if (done) break;
            if (r() % 2) {
                server_.stop();
                ++outages_;
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + r() % 1500));
                server_.start();
                continue;
            }
            PGconn* conn = PQconnectdb(location_.c_str());
            PGresult* locked = PQexec(conn, "BEGIN; LOCK vesk_chip_records IN SHARE MODE");
            if (PQresultStatus(locked) == PGRES_COMMAND_OK) {
                ++hangs_;
                std::this_thread::sleep_for(std::chrono::milliseconds(500 + r() % 4000));
            }
            PQclear(locked);
            PQfinish(conn);  // ends the transaction and lets go of the lock
        }
    }

    // A last station run with the server there delivers what waits.
    void drain() {
        const pid_t pid = startStation("drain");
        const auto t0 = Clock::now();
        std::string waiting;
        do {
            std::this_thread::sleep_for(1s);
            const std::string out = (folder_ / "records.out").string();
            std::system(fmt::format("'{}' records --job '{}' --csv >'{}' 2>&1",
                                    (bin_ / "vesk-flash").string(), job_, out)
                            .c_str());
            waiting = ReadAll(out);
        } while (waiting.find(",yes\n") != std::string::npos && Seconds(t0) < 120);
        if (waiting.find(",yes\n") != std::string::npos)
            violation("records still wait in the journal two minutes after the end");
        ::kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
    }

    void check() {
        auto opened = production::OpenStore(location_);
        if (!opened.store) return violation(opened.error);
        const production::ListResult all = opened.store->list("");
        if (!all.error.empty()) return violation(all.error);
        std::map<uint64_t, std::vector<const production::ChipRecord*>> byNumber;
        std::map<std::string, unsigned> results;
        for (const auto& r : all.records) {
            ++results[r.result];
            if (r.serialNumber) byNumber[*r.serialNumber].push_back(&r);
        }
        for (const auto& [result, count] : results)
            resultCounts_ +=
                fmt::format("{}{} {}", resultCounts_.empty() ? "" : ", ", count, result);
        numbers_ = byNumber.size();
        for (const auto& [n, records] : byNumber)
            if (records.size() > 1)
                violation(fmt::format("number {} has {} records", n, records.size()));
        std::set<uint64_t> flashed;
        for (const auto& [port, n] : inFlash_) {
            if (!flashed.insert(n).second) violation(fmt::format("number {} in two chips", n));
            if (!byNumber.count(n))
                violation(fmt::format("{}: number {} in flash has no record", port, n));
        }
        for (const auto& [port, n] : reported_) {
            const auto found = byNumber.find(n);
            if (found == byNumber.end() || found->second.front()->result != "ok" ||
                found->second.front()->port != port)
                violation(fmt::format("{}: reported ok with {} but no such record", port, n));
        }
    }

    void violation(const std::string& text) { violations_.push_back(text); }

    production::testing::PgServer& server_;
    const std::string location_;
    const fs::path folder_;
    std::mt19937 random_;
    fs::path bin_;
    std::string job_;
    std::vector<PluggedChip> plugged_;
    std::vector<std::pair<std::string, uint64_t>> inFlash_, reported_;
    unsigned stationRuns_ = 0, kills_ = 0, chips_ = 0, reportedOk_ = 0, numbered_ = 0;
    std::atomic<unsigned> outages_{0}, hangs_{0};
    size_t numbers_ = 0;
    std::string resultCounts_;
    std::vector<std::string> violations_;
};

int RandomOutages(Soak& soak, double seconds, int runs, unsigned seed) {
    auto opened = production::OpenStore(soak.location);
    if (!opened.store) return std::fprintf(stderr, "%s\n", opened.error.c_str()), 1;
    std::shared_ptr<production::ProductionStore> store = std::move(opened.store);
    std::mt19937 random(seed);
    const auto t0 = Clock::now();
    int run = 0;
    for (; runs ? run < runs : Seconds(t0) < seconds; ++run) {
        auto setup = soak.setup(store);
        setup.leaseSize = 2 + random() % 12;  // small leases run out during outages too
        if (!production::ChooseRecordPath(setup, (soak.folder / "journal.db").string()).empty())
            return 1;
        Results results;
        const int chips = 3 + static_cast<int>(random() % 8);
        {
            production::Station station(setup, results);
            std::atomic<bool> done{false};
            std::thread chaos([&, chaosSeed = static_cast<unsigned>(random())] {
                std::mt19937 r(chaosSeed);
                while (!done) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(r() % 400));
                    if (done) break;
                    soak.server.stop();
                    ++soak.outages;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50 + r() % 600));
                    soak.server.start();
                }
            });
            for (int i = 0; i < chips; ++i) {
                const std::string port = fmt::format("r{}-c{}", run, i);
                soak.addChip(port);
                station.program(port);
                if (random() % 3 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
            }
            station.wait();
            soak.maxWaiting = std::max(soak.maxWaiting, static_cast<unsigned>(station.waiting()));
            done = true;
            chaos.join();
            soak.server.start();
            if (soak.drain(station, 30) >= 30) soak.violation(run, "the journal did not drain");
        }
        soak.check(run, results.take(), *store);
        std::lock_guard lock(soak.chipsMutex);
        soak.chips.clear();
    }
    std::printf(
        "line soak: %d runs, %u chips (%u ok, %u failed), %u outages of the server, "
        "at most %u records waiting, %zu numbers, %zu violations\n",
        run, soak.ok + soak.failed, soak.ok, soak.failed, soak.outages, soak.maxWaiting,
        soak.numbersSeen.size(), soak.violations.size());
    for (const auto& [reason, count] : soak.failures)
        std::printf("  %u failed: %s\n", count, reason.c_str());
    for (const auto& v : soak.violations) std::printf("  %s\n", v.c_str());
    return soak.violations.empty() ? 0 : 1;
}

int OneOutage(Soak& soak, double outageSeconds) {
    auto opened = production::OpenStore(soak.location);
    if (!opened.store) return std::fprintf(stderr, "%s\n", opened.error.c_str()), 1;
    std::shared_ptr<production::ProductionStore> store = std::move(opened.store);
    auto setup = soak.setup(store);
    if (!production::ChooseRecordPath(setup, (soak.folder / "journal.db").string()).empty())
        return 1;
    Results results;
    double delivered = 0;
    size_t waiting = 0;
    unsigned during = 0;
    {
        production::Station station(setup, results);
        soak.addChip("warm-up");  // the lease is drawn while the server is there
        station.program("warm-up");
        station.wait();
        station.forward();
        soak.server.stop();
        const auto t0 = Clock::now();
        for (int batch = 0; Seconds(t0) < outageSeconds; ++batch) {
            for (int i = 0; i < 4; ++i) {
                const std::string port = fmt::format("b{}-c{}", batch, i);
                soak.addChip(port);
                station.program(port);
            }
            station.wait();
        }
        waiting = station.waiting();
        for (const auto& r : results.take()) {
            if (r.ok() && r.port != "warm-up") ++during;
            results.chipFinished(r);  // kept for the check
        }
        soak.server.start();
        delivered = soak.drain(station, 120);
    }
    soak.check(0, results.take(), *store);
    std::printf(
        "outage run: server stopped %.0f s, %u chips programmed ok meanwhile (lease %u), "
        "%zu records waiting at its end, all delivered %.2f s after the restart; "
        "%u ok, %u failed, %zu violations\n",
        outageSeconds, during, soak.lease, waiting, delivered, soak.ok, soak.failed,
        soak.violations.size());
    for (const auto& v : soak.violations) std::printf("  %s\n", v.c_str());
    return soak.violations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("line soak: chips programmed while the records server comes and goes");
    double seconds = 60;
    int runs = 0;
    unsigned seed = std::random_device()();
    double outage = 0;
    unsigned lease = production::kDefaultLeaseSize;
    app.add_option("--seconds", seconds, "how long to soak");
    app.add_option("--runs", runs, "how many runs (instead of --seconds)");
    app.add_option("--seed", seed, "seed of the random choices");
    app.add_option("--outage-seconds", outage, "one run with one outage this long");
    app.add_option("--lease", lease, "numbers per lease in the outage run");
    bool kills = false;
    app.add_flag("--kills", kills, "a station process killed and started again, a server hung");
    CLI11_PARSE(app, argc, argv);

    char folder[] = "/tmp/vesk-line-soak-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    production::testing::PgServer server;
    Soak soak(server, server.freshDatabase(), folder, lease);
    std::printf("seed %u\n", seed);
    const int code = kills        ? KillSoak(server, soak.location, folder, seed).run(seconds)
                     : outage > 0 ? OneOutage(soak, outage)
                                  : RandomOutages(soak, seconds, runs, seed);
    std::filesystem::remove_all(folder);
    return code;
}
