#pragma once
// SerialDevice over a Linux tty: exclusive open, raw mode at any baud through
// termios2/BOTHER, DTR by modem-line ioctls, waits in ppoll() beside an eventfd
// that interrupt() signals.

#include <atomic>
#include <cstdint>
#include <string>

#include "link/serial_device.h"

namespace vesk::link {

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice();
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    int open(const std::string& path, uint32_t baud) override;
    void close() override;
    bool isOpen() const override;

    int setBaud(uint32_t baud) override;
    int setDtr(bool asserted) override;
    int purge(bool input, bool output) override;

    WaitResult waitReadable(Clock::time_point deadline) override;
    WaitResult waitWritable(Clock::time_point deadline) override;

    ssize_t readSome(uint8_t* buffer, size_t count) override;
    ssize_t writeSome(const uint8_t* bytes, size_t count) override;

    void interrupt() override;
    int lastError() const override;
    int settingsError() const override;
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;

    // The descriptor, for callers that need to look at the line (-1 when closed).
    int fd() const { return fd_.load(); }

private:
    WaitResult wait(short events, Clock::time_point deadline);
    int fail(int err);

    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;  // eventfd, lives as long as the device
    std::atomic<int> lastError_{0};
    std::atomic<int> settingsError_{0};
};

// Line speed of an open tty as termios2 reports it (works for any BOTHER
// speed, unlike cfgetospeed). Returns 0 or an errno value.
int readLineSpeed(int fd, uint32_t& baud);

// Puts an open tty into raw 8N1 at `baud`, any value. Returns 0 or an errno value.
int setRawLine(int fd, uint32_t baud);

}  // namespace vesk::link
