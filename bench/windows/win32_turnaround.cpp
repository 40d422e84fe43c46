// Per-block turnaround under Wine (or Windows): what one 240-byte block
// exchange costs beyond its bytes on the line, for our Win32SerialDevice and
// for a bare Win32 stop-and-wait client on the same port, in one run.
//
//   win32_turnaround COMn [BAUD]
//
// The chip (vesk-chipsim on a pty mapped as COMn) is connected once through
// our Session at BAUD. Then, alternately, in rounds:
//   ours   the device calls the link makes, in its order (writeSome,
//          waitWritable, then readSome and waitReadable until the reply is
//          whole) writing the image's first block again and waiting for its
//          5-byte reply;
//   bare   the port opened again by plain CreateFile, the frame sent by one
//          blocking WriteFile, the reply read by a blocking ReadFile whose
//          time-outs make it return as soon as the reply's bytes are there;
//   download  a whole 64 KiB DownloadImages through our stack, per block.
// Prints the medians and ours / bare. The wire time of a block (frame and
// reply at BAUD/10 bytes a second) is taken off both.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet.h"
#include "boot/boot_frame.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "boot/session.h"
#include "image/crc16.h"
#include "link/win32_serial_device.h"
#include "link/windows_api.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr int kBlocksPerRound = 200;
constexpr int kRounds = 3;
constexpr uint32_t kImageBytes = 64 * 1024;
constexpr size_t kReplyBytes = 5;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<uint8_t> BlockFrame(const image::FirmwareImage& code) {
    std::vector<uint8_t> payload(4 + boot::kBlockBytes);
    std::copy_n(code.bytes.begin(), boot::kBlockBytes, payload.begin() + 4);
    boot::PutLe32(payload.data(), code.startAddress);
    return boot::BuildFrame(boot::CMD_WRITE, payload);
}

// Seconds per block exchange over our device's calls, or -1.
double OursPerBlock(link::SerialDevice& device, const std::vector<uint8_t>& frame) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlocksPerRound; ++i) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (size_t sent = 0; sent < frame.size();) {
            const ssize_t n = device.writeSome(frame.data() + sent, frame.size() - sent);
            if (n < 0) return -1;
            sent += static_cast<size_t>(n);
            if (device.waitWritable(deadline) != link::WaitResult::Ready) return -1;
        }
        uint8_t reply[kReplyBytes];
        for (size_t got = 0;;) {
            const ssize_t n = device.readSome(reply + got, kReplyBytes - got);
            if (n < 0) return -1;
            got += static_cast<size_t>(n);
            if (got == kReplyBytes) break;
            if (device.waitReadable(deadline) != link::WaitResult::Ready) return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kBlocksPerRound;
}

// The same exchanges over a plain blocking handle, or -1.
double BarePerBlock(const std::string& port, uint32_t baud, const std::vector<uint8_t>& frame) {
    const std::string path = "\\\\.\\" + port;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.fBinary = TRUE;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = 5000;
    t.WriteTotalTimeoutConstant = 5000;
    double result = -1;
    if (::SetCommState(h, &dcb) && ::SetCommTimeouts(h, &t)) {
        ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        const auto t0 = Clock::now();
        bool ok = true;
        for (int i = 0; ok && i < kBlocksPerRound; ++i) {
            DWORD n = 0;
            ok = ::WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr) &&
                 n == frame.size();
            uint8_t reply[kReplyBytes];
            for (DWORD got = 0; ok && got < kReplyBytes; got += n)
                ok = ::ReadFile(h, reply + got, kReplyBytes - got, &n, nullptr) && n > 0;
        }
        if (ok) result = std::chrono::duration<double>(Clock::now() - t0).count() / kBlocksPerRound;
    }
    ::CloseHandle(h);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: win32_turnaround COMn [BAUD]\n");
        return 2;
    }
    const std::string port = argv[1];
    const uint32_t baud =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 2000000;
    bench::Quiet quiet;
    auto session =
        std::make_unique<boot::Session>(std::make_unique<link::Win32SerialDevice>(), quiet);
    const boot::ConnectRequest request{{"KT470xP", port, std::to_string(baud)}};
    boot::ConnectedChip chip;
    auto& code = session->codeImage;
    for (uint32_t i = 0; i < kImageBytes - 256; ++i) code.bytes[i] = static_cast<uint8_t>(i * 131);
    code.startAddress = 0;
    code.size = kImageBytes - 256;  // leaves the information block free
    code.crc = image::ImageCrc16(std::span(code.bytes.data(), code.size));
    const std::vector<uint8_t> frame = BlockFrame(code);
    const double wire = static_cast<double>(frame.size() + kReplyBytes) / (baud / 10.0);

    std::vector<double> ours, bare, download;
    for (int round = 0; round < kRounds; ++round) {
        // The first round connects; later ones find the chip at BAUD already
        // and only open the port again.
        const bool opened = round == 0 ? boot::OpenAtOpeningRate(*session, request.selection) == 0
                                       : session->link.Open(port, baud) == 0;
        if (!opened) {
            std::fprintf(stderr, "cannot open %s\n", port.c_str());
            return 1;
        }
        if (round == 0) {
            session->connection.markOpened();
            const boot::ConnectResult connected = boot::RunConnect(*session, quiet, request);
            chip = connected.chip;
            if (connected.outcome != boot::ConnectOutcome::Connected) {
                std::fprintf(stderr, "the chip on %s did not connect\n", port.c_str());
                return 1;
            }
        }
        const double o = OursPerBlock(session->link.device(), frame);
        const auto t0 = Clock::now();
        const auto result = boot::DownloadImages(*session, quiet, chip, {.code = true}, {}, {});
        const double d = std::chrono::duration<double>(Clock::now() - t0).count();
        session->link.ClosePort();
        const double b = BarePerBlock(port, baud, frame);
        if (o < 0 || b < 0 || !result.written) {
            std::fprintf(stderr, "round %d failed (ours %.6f, bare %.6f, download %s)\n", round, o,
                         b, result.written ? "ok" : "failed");
            return 1;
        }
        ours.push_back(o - wire);
        bare.push_back(b - wire);
        download.push_back(d);
    }
    const double blocks = (code.size + boot::kBlockBytes - 1) / boot::kBlockBytes;
    std::printf("%-10s %14s %14s %8s %16s %14s\n", "baud", "ours_us", "bare_us", "ratio",
                "download_s", "per_block_us");
    std::printf("%-10u %14.0f %14.0f %8.2f %16.3f %14.0f\n", baud, Median(ours) * 1e6,
                Median(bare) * 1e6, Median(ours) / Median(bare), Median(download),
                Median(download) / blocks * 1e6);
    return 0;
}
