// Downloads a code image to the simulated chip served on a pty, paced at the
// line rate, and compares the time with the limit of the same run.
//
// Each block is one exchange: the frame goes out, the 5-byte reply comes
// back, only then the next frame. So the limit is the bytes that crossed the
// line both ways at baud/10 bytes per second (wire_s), plus one turnaround
// per frame: what a block exchange costs beyond its bytes with the simulator
// on this machine (pty hops, its wake-up). The turnaround is measured in the
// same run, before and after the download, by a bare client on the same
// port: the device's write, wait and read calls and nothing else, sending the
// image's first block again.
//
// Columns: ratio = (wire_s + frames * turnaround) / time; wire_ratio =
// wire_s / time (the bare line); turnaround_us; overhead_us = per frame,
// (time - wire_s) / frames; cpu_pct = CPU time of the downloading thread per
// second of download; ok = the chip verified the image.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet.h"
#include "boot/boot_frame.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "image/crc16.h"
#include "link/posix_serial_device.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace {

using namespace vesk;

using bench::Quiet;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint8_t kOneMebibyteFlash = 7;  // 8192 << 7
constexpr uint32_t kChipLatencyMs = 0;

// Seconds one 240-byte block exchange takes beyond its bytes on the line,
// over the device calls alone: writes the image's first block again (the
// chip's contents stay the image) and waits for the 5-byte reply.
double BareBlockTurnaround(boot::Session& session, const sim::PtyServer& server, uint32_t baud) {
    constexpr int kBlocks = 200;
    auto& device = session.link.device();
    std::vector<uint8_t> payload(4 + boot::kBlockBytes);
    std::copy_n(session.codeImage.bytes.begin(), boot::kBlockBytes, payload.begin() + 4);
    boot::PutLe32(payload.data(), session.codeImage.startAddress);
    const auto frame = boot::BuildFrame(boot::CMD_WRITE, payload);
    const auto stats0 = server.stats();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocks; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (size_t sent = 0; sent < frame.size();) {
            const ssize_t n = device.writeSome(frame.data() + sent, frame.size() - sent);
            if (n < 0) return 0;
            sent += static_cast<size_t>(n);
            if (sent < frame.size() && device.waitWritable(deadline) != link::WaitResult::Ready)
                return 0;
        }
        uint8_t reply[8];
        for (size_t got = 0; got < 5;) {
            if (device.waitReadable(deadline) != link::WaitResult::Ready) return 0;
            const ssize_t n = device.readSome(reply, 5 - got);
            if (n < 0) return 0;
            got += static_cast<size_t>(n);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
    const auto stats1 = server.stats();
    const double wire = static_cast<double>((stats1.bytesIn - stats0.bytesIn) +
                                            (stats1.bytesOut - stats0.bytesOut)) /
                        (baud / 10.0);
    return (elapsed.count() - wire) / kBlocks;
}

void BM_Download(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    const auto baud = static_cast<uint32_t>(state.range(1));

    sim::ChipConfig config;
    config.chipType = "KT470xP";
    config.flashSizeCode = kOneMebibyteFlash;
    config.latencyMs = kChipLatencyMs;
    sim::ChipSim chip(config);
    sim::PtyServer server(chip, {.name = {}, .portDir = {}, .registerPort = false});
    std::string error;
    if (server.start(error) != 0) return state.SkipWithError(error.c_str());

    Quiet quiet;
    boot::Session session(std::make_unique<link::PosixSerialDevice>(), quiet);
    const boot::ConnectRequest request{
        {config.chipType, server.devicePath(), std::to_string(baud)}};
    if (boot::OpenAtOpeningRate(session, request.selection) != 0)
        return state.SkipWithError("open failed");
    session.connection.markOpened();
    const boot::ConnectResult connected = boot::RunConnect(session, quiet, request);
    if (connected.outcome != boot::ConnectOutcome::Connected) {
        return state.SkipWithError("connect failed");
    }

    auto& code = session.codeImage;
    for (uint32_t i = 0; i < size; ++i) code.bytes[i] = static_cast<uint8_t>(i * 131 + 17);
    code.startAddress = 0;
    code.size = size;
    code.crc = image::ImageCrc16(std::span(code.bytes.data(), size));

    const double before0 = BareBlockTurnaround(session, server, baud);
    const uint64_t framesBefore = chip.counters().framesReceived;
    const auto before = server.stats();
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto result =
            boot::DownloadImages(session, quiet, connected.chip, {.code = true}, {}, {});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
        cpu += ThreadCpuSeconds() - cpu0;
        seconds += elapsed.count();
        state.SetIterationTime(elapsed.count());
        if (!result.written) return state.SkipWithError("download failed");
    }
    const auto after = server.stats();
    const double frames = static_cast<double>(chip.counters().framesReceived - framesBefore);
    const double turnaround = (before0 + BareBlockTurnaround(session, server, baud)) / 2;
    const double wireBytes =
        static_cast<double>((after.bytesIn - before.bytesIn) + (after.bytesOut - before.bytesOut));
    const double wire = wireBytes / (baud / 10.0) + frames * kChipLatencyMs / 1000.0;
    state.counters["wire_s"] = wire;
    state.counters["time_s"] = seconds;
    state.counters["ratio"] = (wire + frames * turnaround) / seconds;
    state.counters["wire_ratio"] = wire / seconds;
    state.counters["turnaround_us"] = turnaround * 1e6;
    state.counters["overhead_us"] = (seconds - wire) / frames * 1e6;
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    state.counters["ok"] = chip.verifyStatus() == 0 ? 1 : 0;
    server.stop();
}

BENCHMARK(BM_Download)
    ->ArgNames({"bytes", "baud"})
    ->ArgsProduct({{65536, 1048576}, {115200, 460800, 2000000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
