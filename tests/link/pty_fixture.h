#pragma once
// Test helpers for the link: a pty whose master plays the chip, a sink that
// keeps the diagnostic lines, and a device wrapper that says when a call
// starts waiting.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/diagnostic_sink.h"
#include "link/posix_serial_device.h"
#include "link/serial_device.h"

namespace vesk::link::test {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

class CapturingSink final : public DiagnosticSink {
public:
    void diagnostic(std::string_view line) override {
        std::lock_guard lock(m_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// The chip side of a pty. It keeps its own slave descriptor open, as the
// simulator does, so the pty outlives the link closing and reopening it.
class ChipPty {
public:
    ChipPty() {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        path_ = name;
    }
    ~ChipPty() {
        hangUp();
        ::close(slave_);
    }
    ChipPty(const ChipPty&) = delete;
    ChipPty& operator=(const ChipPty&) = delete;

    const std::string& path() const { return path_; }
    int slaveFd() const { return slave_; }

    void send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write failed");
            done += static_cast<size_t>(n);
        }
    }

    // Sends and waits until the bytes are queued on the host side.
    void sendAndSettle(const Bytes& bytes) {
        send(bytes);
        pollfd p{slave_, POLLIN, 0};
        ::poll(&p, 1, 2000);
    }

    // Reads up to `count` bytes, giving up after `quiet` without any.
    Bytes receive(size_t count, milliseconds quiet = milliseconds(2000)) {
        Bytes out;
        uint8_t chunk[4096];
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

    // Unplugs: the host sees a hang-up.
    void hangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A PosixSerialDevice that announces the first wait of each kind, so a test
// can act exactly while a transfer is blocked.
class AnnouncingDevice final : public SerialDevice {
public:
    std::future<void> readWaitStarted() { return readWait_.get_future(); }
    std::future<void> writeWaitStarted() { return writeWait_.get_future(); }

    int open(const std::string& path, uint32_t baud) override { return real_.open(path, baud); }
    void close() override { real_.close(); }
    SerialCapabilities capabilities() const override { return real_.capabilities(); }
    int setBaud(uint32_t baud) override { return real_.setBaud(baud); }
    int setDtr(bool asserted) override { return real_.setDtr(asserted); }
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override {
        return real_.setLineFormat(dataBits, parity, stopBits);
    }
    int purge(bool input, bool output) override { return real_.purge(input, output); }
    WaitResult waitReadable(Clock::time_point deadline) override {
        announce(readWait_, readAnnounced_);
        return real_.waitReadable(deadline);
    }
    WaitResult waitWritable(Clock::time_point deadline) override {
        announce(writeWait_, writeAnnounced_);
        return real_.waitWritable(deadline);
    }
    ssize_t readSome(uint8_t* buffer, size_t count) override {
        return real_.readSome(buffer, count);
    }
    ssize_t writeSome(const uint8_t* bytes, size_t count) override {
        return real_.writeSome(bytes, count);
    }
    void interrupt() override { real_.interrupt(); }
    int lastError() const override { return real_.lastError(); }
    int settingsError() const override { return real_.settingsError(); }

private:
    static void announce(std::promise<void>& p, bool& done) {
        if (!done) {
            done = true;
            p.set_value();
        }
    }
    PosixSerialDevice real_;
    std::promise<void> readWait_, writeWait_;
    bool readAnnounced_ = false, writeAnnounced_ = false;
};

inline std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start;
}

}  // namespace vesk::link::test
