// Byte rate the chip simulator reaches over its pty against the wire limit
// baud/10: a stream of identity replies (output bound), and write blocks of
// 240 bytes exchanged one at a time as a download does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "sim/pty_termios.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One simulated chip behind a pty, with the host end open and the chip synced and switched to the
// wanted rate, so a benchmark can go straight to exchange().
struct Line {
    explicit Line(uint32_t baud, const char* chipType = "KT470x")
        : chip({.chipType = chipType}),
          server(chip, {.name = {}, .portDir = {}, .registerPort = false}) {
        std::string error;
        // A failed start leaves fd at -1, which the destructor takes as nothing to close.
        if (server.start(error) != 0) return;
        fd = ::open(server.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        sim::SetRawBaud(fd, 115200);
        exchange({0x7E, 0x7E}, 2);
        if (baud != 115200) {
            // The rate goes little-endian into bytes 1 to 4 after the leading 0x05: 2000000
            // (0x1E8480) becomes 80 84 1E 00.
            Bytes payload{0x05, 0, 0, 0, 0};
            boot::PutLe32(&payload[1], baud);
            exchange(boot::BuildFrame(boot::CMD_SET_BAUD, payload), 5);
            // Changed only after the 5-byte reply was awaited, because the request still goes out
            // at 115200.
            sim::SetRawBaud(fd, baud);
        }
    }
    ~Line() {
        if (fd >= 0) ::close(fd);
    }

    // Writes `out` and reads `want` bytes, both at once; returns bytes read.
    size_t exchange(const Bytes& out, size_t want) {
        // Reading must go on while writing: identity replies are six times as long as their
        // requests and could otherwise fill the pty and stall both sides.
        size_t sent = 0, got = 0;
        uint8_t buf[8192];
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while ((sent < out.size() || got < want) && Clock::now() < deadline) {
            // POLLOUT is asked for only while bytes remain; an idle writable pty would otherwise
            // wake poll at once, over and over.
            pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            if ((p.revents & POLLOUT) && sent < out.size()) {
                const ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                // A read may bring more than is still wanted, so the result can exceed `want`;
                // after the deadline it can be less.
                if (n > 0) got += static_cast<size_t>(n);
            }
        }
        return got;
    }

    // Declared before server, which is built on it, so it is constructed first and destroyed last.
    sim::ChipSim chip;
    sim::PtyServer server;
    int fd = -1;
};

// Ten bits per byte on the line: 253 bytes at 2000000 baud take 1.265 ms.
double WireSeconds(size_t bytes, uint32_t baud) { return static_cast<double>(bytes) * 10.0 / baud; }

// Identity replies streamed back to back: output bound, 24 bytes out per 4 in.
void BM_SimStream(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    Line line(baud);
    // At 115200 this gives 240 frames, whose 5760 reply bytes fill 0.5 s at 11520 bytes a second.
    const size_t frames = baud / 10 / 2 / 24;  // about half a second of wire time
    Bytes out;
    for (size_t i = 0; i < frames; ++i) {
        const auto f = boot::BuildFrame(boot::CMD_GET_INFO);
        out.insert(out.end(), f.begin(), f.end());
    }
    size_t got = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        got = line.exchange(out, frames * 24);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    // The counters describe the last iteration only, as got and seconds are overwritten each time.
    state.counters["bytes"] = static_cast<double>(got);
    state.counters["rate_Bps"] = static_cast<double>(got) / seconds;
    state.counters["limit_Bps"] = baud / 10.0;
    // Above 1 means faster than the wire: 5760 bytes at 115200 in 0.25 s give 2.
    state.counters["ratio"] = WireSeconds(got, baud) / seconds;
}

// Download-like exchange: one 240-byte write block, wait for its 5-byte reply.
void BM_SimBlocks(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    Line line(baud);
    Bytes payload(4 + boot::kMaxBlockData, 0x5A);
    // 253 is the 248-byte frame plus its 5-byte reply; 2000000 baud gives 395 blocks.
    const size_t blocks = baud / 10 / 2 / 253;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (size_t i = 0; i < blocks; ++i) {
            // The mask keeps start addresses below 64 KiB: block 274 would start at 65760 and
            // wraps to 224.
            boot::PutLe32(payload.data(), static_cast<uint32_t>(i * boot::kMaxBlockData) & 0xFFFF);
            line.exchange(boot::BuildFrame(boot::CMD_WRITE, payload), 5);
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    const size_t wire = blocks * (248 + 5);
    state.counters["blocks"] = static_cast<double>(blocks);
    // Mean time per block beyond its wire time: 395 blocks in 0.6 s at 2000000 baud leave about
    // 254 us. It goes negative when the pty outruns the wire.
    state.counters["turnaround_us"] = (seconds / blocks - WireSeconds(253, baud)) * 1e6;
    state.counters["ratio"] = WireSeconds(wire, baud) / seconds;
}

}  // namespace

BENCHMARK(BM_SimStream)
    ->Arg(115200)
    ->Arg(2000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimBlocks)
    ->Arg(115200)
    ->Arg(2000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
