// How the link waits: CPU spent by a read that times out after 2000 ms (it
// must sleep in poll(), not spin), and how late the 6 ms read time-out of the
// sync loop fires (median and worst of 200 reads).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "link/posix_serial_device.h"
#include "link/serial_link.h"
#include "tests/link/pty_fixture.h"

namespace {

using namespace vesk::link;
using Clock = std::chrono::steady_clock;

class NullSink final : public DiagnosticSink {
public:
    void diagnostic(std::string_view) override {}
};

// The host side of a pty, opened the way a connection opens it.
struct OpenPty {
    test::ChipPty chip;
    NullSink sink;
    SerialLink link{std::make_unique<PosixSerialDevice>(), sink};

    bool open(benchmark::State& state) {
        if (link.Open(chip.path(), 115200) == 0) return true;
        state.SkipWithError("open failed");
        return false;
    }
};

double threadCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_ReadTimeout2000Cpu(benchmark::State& state) {
    OpenPty pty;
    if (!pty.open(state)) return;
    uint8_t buffer[2];
    double cpuMs = 0;
    for (auto _ : state) {
        double before = threadCpuMs();
        benchmark::DoNotOptimize(pty.link.Read(buffer, 2, 2000));
        cpuMs += threadCpuMs() - before;
    }
    state.counters["cpu_ms_per_read"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadTimeout2000Cpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTimeout6Lateness(benchmark::State& state) {
    OpenPty pty;
    if (!pty.open(state)) return;
    uint8_t buffer[2];
    std::vector<double> lateUs;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(pty.link.Read(buffer, 2, 6));
            auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            lateUs.push_back(took - 6000.0);
        }
    }
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["late_median_us"] = lateUs[lateUs.size() / 2];
    state.counters["late_max_us"] = lateUs.back();
    state.counters["late_min_us"] = lateUs.front();
}
BENCHMARK(BM_ReadTimeout6Lateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
