// Connection timing against the simulated chip served on a pty: the time
// from Open (port opened at the opening rate) to "Connect OK!" for a few
// chip/baud/DTR choices, and the sync probe rate while no chip answers, with
// the probing thread's CPU use.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/quiet.h"
#include "boot/connection.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace {

using namespace std::chrono_literals;
using vesk::boot::ConnectOutcome;

using vesk::bench::Quiet;

struct Served {
    explicit Served(const std::string& type, bool needsReset = false)
        : chip([&] {
              vesk::sim::ChipConfig c;
              c.chipType = type;
              c.needsReset = needsReset;
              return c;
          }()),
          server(chip, [] {
              vesk::sim::PtyServer::Options o;
              o.registerPort = false;
              return o;
          }()) {
        std::string error;
        ok = server.start(error) == 0;
    }
    vesk::sim::ChipSim chip;
    vesk::sim::PtyServer server;
    bool ok = false;
    // The host side: a real serial device on the simulator's pty.
    Quiet sink;
    vesk::boot::Session session{std::make_unique<vesk::link::PosixSerialDevice>(), sink};
};

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Args: chip index, baud, DTR box.
const char* const kChips[] = {"KT470xP", "RV6107"};

void BM_OpenToConnectOk(benchmark::State& state) {
    const std::string type = kChips[state.range(0)];
    const std::string baud = std::to_string(state.range(1));
    Served served(type);
    if (!served.ok) {
        state.SkipWithError("pty server did not start");
        return;
    }
    Quiet report;
    auto& session = served.session;
    const vesk::boot::ConnectRequest request{{type, served.server.devicePath(), baud},
                                             state.range(2) != 0};
    for (auto _ : state) {
        session.dtrPulseDone = false;
        const auto start = std::chrono::steady_clock::now();
        if (vesk::boot::OpenAtOpeningRate(session, request.selection) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        session.connection.markOpened();
        const ConnectOutcome outcome = vesk::boot::RunConnect(session, report, request).outcome;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (outcome != ConnectOutcome::Connected) {
            state.SkipWithError("did not connect");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // Close, and put the chip back in its boot loader at the opening rate.
        vesk::boot::Disconnect(session);
        served.server.resetChip();
    }
    state.SetLabel(type + " @" + baud + (state.range(2) ? " DTR" : ""));
}
BENCHMARK(BM_OpenToConnectOk)
    ->ArgNames({"chip", "baud", "dtr"})
    ->Args({0, 115200, 0})
    ->Args({0, 115200, 1})
    ->Args({0, 2000000, 0})
    ->Args({0, 2000000, 1})
    ->Args({1, 115200, 0})
    ->Args({1, 115200, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A chip held in its application never answers: the worker probes every
// read wait (6 ms) until Close.
void BM_SyncProbesWhileSilent(benchmark::State& state) {
    Served served("KT470xP", /*needsReset=*/true);
    if (!served.ok) {
        state.SkipWithError("pty server did not start");
        return;
    }
    Quiet report;
    auto& session = served.session;
    const vesk::boot::ConnectRequest request{{"KT470xP", served.server.devicePath(), "115200"}};
    double probes = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        if (vesk::boot::OpenAtOpeningRate(session, request.selection) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        session.connection.markOpened();
        const uint64_t before = served.server.stats().bytesIn;
        std::atomic<double> workerCpu{0};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            const double c0 = ThreadCpuSeconds();
            vesk::boot::RunConnect(session, report, request);
            workerCpu = ThreadCpuSeconds() - c0;
        });
        std::this_thread::sleep_for(2s);
        vesk::boot::Disconnect(session);
        worker.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        probes += static_cast<double>(served.server.stats().bytesIn - before) / 2;
        cpu += workerCpu;
    }
    state.counters["probes_per_s"] = probes / seconds;
    state.counters["worker_cpu_pct"] = 100.0 * cpu / seconds;
}
BENCHMARK(BM_SyncProbesWhileSilent)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
