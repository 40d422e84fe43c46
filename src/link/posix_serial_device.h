#pragma once
// SerialDevice over a Linux tty: exclusive open, raw mode at any baud through
// termios2/BOTHER, DTR by modem-line ioctls, waits in ppoll() beside an eventfd
// that interrupt() signals.
//
// Low latency: after open the driver's ASYNC_LOW_LATENCY flag is set, and the
// flags it had are put back before close. USB adapters otherwise hold short
// replies back (an FTDI chip for its 16 ms latency timer), which a
// stop-and-wait protocol pays once per block. Drivers that do not know the
// flag (ptys, CDC-ACM) refuse or ignore it; that is no error.

#include <linux/serial.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/serial_device.h"

namespace vesk::link {

// How the device reads and writes a tty's serial_struct (TIOCGSERIAL and
// TIOCSSERIAL by default); each returns 0 or an errno value. Tests put a fake
// driver here.
struct SerialInfoAccess {
    std::function<int(int fd, serial_struct& info)> get;
    std::function<int(int fd, const serial_struct& info)> set;
};
SerialInfoAccess IoctlSerialInfo();

class PosixSerialDevice final : public SerialDevice {
public:
    explicit PosixSerialDevice(SerialInfoAccess serialInfo = IoctlSerialInfo());
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    int open(const std::string& path, uint32_t baud) override;
    void close() override;
    bool isOpen() const;
    SerialCapabilities capabilities() const override;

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
    void engageLowLatency(int fd);
    void restoreSerialFlags(int fd);

    const SerialInfoAccess serialInfo_;
    // The driver's settings before low latency was set; empty when nothing
    // was changed. Touched by open() and close() only.
    std::optional<serial_struct> savedSerialInfo_;

    std::atomic<int> fd_{-1};
    int wakeFd_ = -1;  // eventfd, lives as long as the device
    std::atomic<int> lastError_{0};
    std::atomic<int> settingsError_{0};
    std::atomic<bool> modemLines_{false};
};

// Line speed of an open tty as termios2 reports it (works for any BOTHER
// speed, unlike cfgetospeed). Returns 0 or an errno value.
int ReadLineSpeed(int fd, uint32_t& baud);

// Puts an open tty into raw 8N1 at `baud`, any value. Returns 0 or an errno value.
int SetRawLine(int fd, uint32_t baud);

}  // namespace vesk::link
