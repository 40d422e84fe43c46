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
//
// Prints runs, chips, outages, outcomes, the most records ever waiting and
// every violation with its run; exit 1 when there was one.

#include <fmt/format.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/crc16.h"
#include "production/station.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"
#include "tests/production/pg_server.h"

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
        if (!production::AttachJournal(setup, (soak.folder / "journal.db").string()).empty())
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
    if (!production::AttachJournal(setup, (soak.folder / "journal.db").string()).empty()) return 1;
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
    CLI11_PARSE(app, argc, argv);

    char folder[] = "/tmp/vesk-line-soak-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    production::testing::PgServer server;
    Soak soak(server, server.freshDatabase(), folder, lease);
    std::printf("seed %u\n", seed);
    const int code =
        outage > 0 ? OneOutage(soak, outage) : RandomOutages(soak, seconds, runs, seed);
    std::filesystem::remove_all(folder);
    return code;
}
