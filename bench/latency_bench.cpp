// What a USB adapter's latency timer costs a download. An FTDI adapter holds
// a short reply until its latency timer runs out (16 ms unless the driver is
// put into low-latency mode, which sets 1 ms); the boot protocol waits for
// every block's 5-byte reply before it sends the next block, so it pays that
// delay once per 240-byte block.
//
// The simulated chip on a pty stands in for chip and adapter: --latency-ms
// delays every reply as the timer would. Each case downloads the same 64 KiB
// image with 16 ms and with 1 ms, one after the other in the same run, and
// reports both times and their ratio (slow_s / fast_s), and the extra time
// per block (per_block_ms, expected about 15 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bench/quiet.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "image/crc16.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace {

using namespace vesk;

using bench::Quiet;

constexpr uint32_t kImageBytes = 64 * 1024;
constexpr uint32_t kSlowLatencyMs = 16;  // an FTDI adapter's default latency timer
constexpr uint32_t kFastLatencyMs = 1;   // the same adapter in low-latency mode

struct Timed {
    double seconds = 0;
    uint64_t frames = 0;
};

// Connects to a fresh simulated chip whose replies come `latencyMs` late and
// times one code download; empty when the download failed.
std::optional<Timed> TimeDownload(uint32_t baud, uint32_t latencyMs) {
    sim::ChipConfig config;
    config.chipType = "KT470xP";
    config.latencyMs = latencyMs;
    sim::ChipSim chip(config);
    sim::PtyServer server(chip, {.name = {}, .portDir = {}, .registerPort = false});
    std::string error;
    if (server.start(error) != 0) return std::nullopt;

    Quiet quiet;
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), quiet);
    const boot::ConnectRequest request{
        {config.chipType, server.devicePath(), std::to_string(baud)}};
    if (boot::OpenAtOpeningRate(session, request.selection) != 0) return std::nullopt;
    session.connection.markOpened();
    const boot::ConnectResult connected = boot::RunConnect(session, quiet, request);
    if (connected.outcome != boot::ConnectOutcome::Connected) return std::nullopt;

    auto& code = session.codeImage;
    for (uint32_t i = 0; i < kImageBytes; ++i) code.bytes[i] = static_cast<uint8_t>(i * 131 + 17);
    code.startAddress = 0;
    code.size = kImageBytes;
    code.crc = image::ImageCrc16(std::span(code.bytes.data(), kImageBytes));

    const uint64_t frames0 = chip.counters().framesReceived;
    const auto t0 = std::chrono::steady_clock::now();
    const auto result =
        boot::DownloadImages(session, quiet, connected.chip, {.code = true}, {}, {});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
    if (!result.written || chip.verifyStatus() != 0) return std::nullopt;
    return Timed{elapsed.count(), chip.counters().framesReceived - frames0};
}

void BM_AdapterLatency(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    Timed slow, fast;
    for (auto _ : state) {
        const auto s = TimeDownload(baud, kSlowLatencyMs);
        const auto f = TimeDownload(baud, kFastLatencyMs);
        if (!s || !f) return state.SkipWithError("download failed");
        slow = *s;
        fast = *f;
        state.SetIterationTime(s->seconds + f->seconds);
    }
    state.counters["slow_s"] = slow.seconds;
    state.counters["fast_s"] = fast.seconds;
    state.counters["ratio"] = slow.seconds / fast.seconds;
    state.counters["per_block_ms"] =
        (slow.seconds - fast.seconds) / static_cast<double>(slow.frames) * 1e3;
}

BENCHMARK(BM_AdapterLatency)
    ->ArgName("baud")
    ->Arg(115200)
    ->Arg(2000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
