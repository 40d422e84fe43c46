// What production adds per chip, measured side by side in one run:
//
// - the cost of drawing a serial number and committing the chip's record,
//   for SQLite (a file) and PostgreSQL (a private server on a Unix socket,
//   started here, fsync on), and for PostgreSQL through the station's
//   journal (what the chip waits for, and the delivery that follows), each
//   as a ratio to programming one chip with a 64 KiB image at
//   2000000 baud (RunChip against the simulator on a pty, without a store:
//   connect, erase, write, verify, run);
// - watch mode with 16 simulated chips arriving together: the time from
//   their arrival until the last is programmed and recorded, against one
//   chip alone (2 shared cores: the chips' simulators run here too).
//
// Prints one line per measurement with its ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/crc16.h"
#include "production/port_watch.h"
#include "production/station.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "tests/production/pg_server.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageBytes = 65536;
constexpr uint8_t kOneMebibyteFlash = 7;
constexpr int kProgrammingRuns = 3;
constexpr int kStoreRounds = 200;
constexpr int kWatchChips = 16;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Numbers from a counter, records nowhere: programming alone.
class NullStore : public production::ProductionStore {
public:
    std::string location() const override { return "none"; }
    production::DrawResult draw(const std::string&, uint64_t start) override {
        return {start + next_++, {}};
    }
    production::CommitResult commit(const production::ChipRecord&) override { return {1, {}}; }
    production::ListResult list(const std::string&) override { return {}; }

private:
    std::atomic<uint64_t> next_{0};
};

// Counts finished chips and remembers when the last one finished.
class Counter : public production::StationListener {
public:
    void chipProgress(const production::ChipProgress&) override {}
    void chipFinished(const production::ChipResult& r) override {
        std::lock_guard lock(mutex_);
        ++finished_;
        if (!r.ok()) ++failed_;
        changed_.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120),
                                 [&] { return finished_ >= count; });
    }
    int failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int finished_ = 0;
    int failed_ = 0;
};

sim::ChipConfig ChipConfig() {
    sim::ChipConfig config;
    config.chipType = "KT470xP";
    config.flashSizeCode = kOneMebibyteFlash;
    return config;
}

production::StationSetup Setup(std::shared_ptr<production::ProductionStore> store) {
    auto images = std::make_shared<image::ImageSet>();
    auto& code = images->codeImage;
    std::fill(code.bytes.begin(), code.bytes.end(), uint8_t{0xFF});
    for (uint32_t i = 0; i < kImageBytes; ++i) code.bytes[i] = static_cast<uint8_t>(i * 131 + 17);
    code.size = kImageBytes;
    code.crc = image::ImageCrc16(std::span<const uint8_t>(code.bytes.data(), code.size));
    code.path = "bench.bin";
    production::StationSetup setup;
    setup.station = "bench";
    setup.chip = "KT470xP";
    setup.baud = "2000000";
    setup.timeoutSeconds = 20;
    setup.images = images;
    setup.kinds.code = true;
    setup.serial = {0x8000, 4, "bench", 1};
    setup.store = std::move(store);
    production::ChooseRecordPath(setup);
    return setup;
}

// Seconds one chip takes, the median of a few runs.
double ProgrammingSeconds() {
    sim::ChipSim chip(ChipConfig());
    sim::PtyServer server(chip, {.name = {}, .portDir = {}, .registerPort = false});
    std::string error;
    if (server.start(error) != 0) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    const auto setup = Setup(std::make_shared<NullStore>());
    Counter counter;
    std::vector<double> runs;
    for (int i = 0; i < kProgrammingRuns; ++i) {
        server.resetChip();  // back in the boot loader after the run
        std::atomic<bool> stop{false};
        const auto t0 = Clock::now();
        const auto result = production::RunChip(setup, server.devicePath(), stop, counter);
        runs.push_back(Seconds(t0));
        if (!result.ok()) {
            std::fprintf(stderr, "programming failed: %s\n", result.reason.c_str());
            std::exit(1);
        }
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Seconds per chip for drawing a number and committing its record.
double DrawAndCommitSeconds(production::ProductionStore& store) {
    production::ChipRecord record;
    record.station = "bench";
    record.port = "/dev/ttyUSB0";
    record.identity = "KT470xP_Boot_V1.0";
    record.flashSizeCode = 7;
    record.images = {{"code", "bench.bin", kImageBytes, 0x1234, {}, {}}};
    record.serialPool = "bench";
    record.result = "ok";
    record.seconds = 0.5;
    const auto t0 = Clock::now();
    for (int i = 0; i < kStoreRounds; ++i) {
        const auto drawn = store.draw("bench", 1);
        record.serialNumber = drawn.number;
        record.timeUtc = production::UtcNow();
        if (!drawn.number || !store.commit(record).stored()) {
            std::fprintf(stderr, "store %s failed\n", store.location().c_str());
            std::exit(1);
        }
    }
    return Seconds(t0) / kStoreRounds;
}

struct JournalCost {
    double onChip;    // take a leased number, keep the record: what a chip waits for
    double delivery;  // the forwarder's keyed commit and its removal, per record
};

// The journal's cost per chip with a server behind it: leases drawn ahead,
// records delivered afterwards, as the station's forwarder does.
JournalCost JournalSeconds(production::ProductionStore& store, const std::string& path) {
    auto opened = production::Journal::Open(path, store.location(), store.identity());
    auto& journal = opened.journal;
    const auto leased = store.lease("journal", 1, kStoreRounds);
    std::string error = journal ? journal->addLease("journal", leased.numbers) : opened.error;
    if (!journal || !error.empty()) {
        std::fprintf(stderr, "journal: %s %s\n", error.c_str(), leased.error.c_str());
        std::exit(1);
    }
    production::ChipRecord record;
    record.station = "bench";
    record.port = "/dev/ttyUSB0";
    record.identity = "KT470xP_Boot_V1.0";
    record.flashSizeCode = 7;
    record.images = {{"code", "bench.bin", kImageBytes, 0x1234, {}, {}}};
    record.serialPool = "journal";
    record.result = "ok";
    record.seconds = 0.5;
    auto t0 = Clock::now();
    for (int i = 0; i < kStoreRounds; ++i) {
        production::ChipRecord r = record;
        const production::DrawResult taken = journal->take("journal", 1);
        r.serialNumber = taken.number;
        r.timeUtc = production::UtcNow();
        error = r.serialNumber ? journal->keep(r) : taken.error;
        if (!r.serialNumber || !error.empty()) {
            std::fprintf(stderr, "journal: %s\n", error.c_str());
            std::exit(1);
        }
    }
    const double onChip = Seconds(t0) / kStoreRounds;
    t0 = Clock::now();
    for (const auto& r : journal->waiting().records)
        if (!store.commit(r).stored() || !journal->delivered(r.key).empty()) {
            std::fprintf(stderr, "delivery failed\n");
            std::exit(1);
        }
    return {onChip, Seconds(t0) / kStoreRounds};
}

// Seconds from the arrival of `chips` simulated chips until the last is
// programmed and recorded, with the watch loop finding them.
double WatchSeconds(int chips, std::shared_ptr<production::ProductionStore> store) {
    Counter counter;
    production::Station station(Setup(std::move(store)), counter);
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread watch([&] {
        production::WatchPorts(station, stop, {}, [&] {
            std::lock_guard lock(m);
            ready = true;
            cv.notify_all();
        });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready; });
    }
    std::vector<std::unique_ptr<sim::ChipSim>> sims;
    std::vector<std::unique_ptr<sim::PtyServer>> servers;
    for (int i = 0; i < chips; ++i) sims.push_back(std::make_unique<sim::ChipSim>(ChipConfig()));
    const auto t0 = Clock::now();
    for (int i = 0; i < chips; ++i) {
        servers.push_back(std::make_unique<sim::PtyServer>(
            *sims[i], sim::PtyServer::Options{
                          .name = "bench-" + std::to_string(chips) + "-" + std::to_string(i),
                          .portDir = {},
                          .registerPort = true}));
        std::string error;
        servers.back()->start(error);
    }
    const bool all = counter.waitFor(chips);
    const double seconds = Seconds(t0);
    stop = true;
    watch.join();
    station.wait();
    for (auto& server : servers) server->stop();
    if (!all || counter.failed()) {
        std::fprintf(stderr, "watch: %d of %d chips failed or never finished\n", counter.failed(),
                     chips);
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main() {
    // A port folder of this run's own, so nothing else is programmed.
    char folder[] = "/tmp/vesk-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("XDG_RUNTIME_DIR", folder, 1);

    const double programming = ProgrammingSeconds();
    std::printf("programming one chip, 64 KiB at 2000000 baud: %.3f s\n", programming);

    auto sqlite = production::OpenStore(std::string(folder) + "/bench.db");
    if (!sqlite.store) return std::fprintf(stderr, "%s\n", sqlite.error.c_str()), 1;
    const double sqliteCost = DrawAndCommitSeconds(*sqlite.store);
    std::printf("SQLite: draw + commit %.2f ms per chip, ratio to programming %.4f\n",
                sqliteCost * 1e3, sqliteCost / programming);

    {
        production::testing::PgServer server(true);
        auto pg = production::OpenStore(server.freshDatabase());
        if (!pg.store) return std::fprintf(stderr, "%s\n", pg.error.c_str()), 1;
        const double pgCost = DrawAndCommitSeconds(*pg.store);
        std::printf("PostgreSQL: draw + commit %.2f ms per chip, ratio to programming %.4f\n",
                    pgCost * 1e3, pgCost / programming);
        const JournalCost journal = JournalSeconds(*pg.store, std::string(folder) + "/journal.db");
        std::printf(
            "PostgreSQL through the journal: take + keep (SQLite, before the chip is ok) "
            "%.2f ms per chip, ratio %.4f; delivery (forwarder, afterwards) %.2f ms per "
            "record, ratio %.4f\n",
            journal.onChip * 1e3, journal.onChip / programming, journal.delivery * 1e3,
            journal.delivery / programming);
    }

    std::shared_ptr<production::ProductionStore> store = std::move(sqlite.store);
    const double one = WatchSeconds(1, store);
    const double many = WatchSeconds(kWatchChips, store);
    std::printf("watch: 1 chip %.3f s, %d chips arriving together %.3f s, ratio %.2f\n", one,
                kWatchChips, many, many / one);
    std::filesystem::remove_all(folder);
    return 0;
}
