#pragma once
// The host end of a simulated port in tests: opens the pty slave like a
// serial port and talks to it with plain termios2 settings.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pty_termios.h"

namespace vesk::sim::testing {

class PtyHost {
public:
    PtyHost(const std::string& path, uint32_t baud) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) SetRawBaud(fd_, baud);
    }
    ~PtyHost() { close(); }
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    bool ok() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void setBaud(uint32_t baud) { SetRawBaud(fd_, baud); }
    bool write(const std::vector<uint8_t>& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `want` bytes came, `wait` passed or the line hung up.
    std::vector<uint8_t> read(size_t want, std::chrono::milliseconds wait) {
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (p.revents & (POLLHUP | POLLERR)) hungUp_ = true;
            uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Sends the sync probe; true when the chip answered it.
    bool sync(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        return write({0x7E, 0x7E}) && read(2, wait) == std::vector<uint8_t>{0xAA, 0xBB};
    }
    // True once poll reported the peer gone.
    bool waitHangUp(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) > 0 && (p.revents & (POLLHUP | POLLERR)))
            hungUp_ = true;
        return hungUp_;
    }

private:
    int fd_ = -1;
    bool hungUp_ = false;
};

}  // namespace vesk::sim::testing
