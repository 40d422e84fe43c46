#pragma once
// SerialDevice over a Windows COM port: exclusive CreateFile with overlapped
// I/O, DCB for raw 8N1 at any baud, DTR by EscapeCommFunction, PurgeComm for
// the queues. The non-blocking transfers of the interface map onto Windows
// like this:
//
//   waitReadable  an overlapped ReadFile (the receive request) for the
//               bytes the last readSome still wanted is kept pending: it
//               completes when the whole reply is there. Should the reply be
//               overdue (short, or the chip busy), the request is ended for
//               what it holds and the wait goes on with one-byte requests,
//               which complete on arrival. The wait is on its event,
//               interrupt() and the deadline.
//   readSome    hands out what that request brought, then what the driver
//               holds (a ReadFile of its input count, which cannot wait for
//               the line)
//   writeSome   copies up to 4 KiB and starts one overlapped WriteFile; while
//               it is pending the next writeSome moves nothing
//   waitWritable  the pending write's completion
//
// A read completes on the bytes themselves instead of on a WaitCommEvent:
// Wine serves the comm event a few milliseconds late, which a stop-and-wait
// download pays once per block. Under Wine each pending request costs a trip
// through its server's poll and every event operation and wait a round trip,
// also paid once per block: so one request per reply where it can be (Wine
// does not end an overlapped read early on interval time-outs), no
// ResetEvent before a request (starting one clears its event), and
// interrupt() is seen through a flag before a wait and through its event
// during one.
//
// Both waits also wait on one manual-reset event that interrupt() sets and
// only the next open() clears, so every waiter of a closing port wakes. One
// reader and one writer may run at once (SerialLink keeps to that); open,
// close and setBaud run while neither does. Error
// codes are mapped onto the errno values the POSIX backend reports (a port
// held by another program is EBUSY, a vanished adapter EIO); lastWin32Error()
// keeps the system's own code.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_device.h"

namespace vesk::link {

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice();
    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    // `path` is a port name ("COM3") or a device path ("\\.\COM3").
    int open(const std::string& path, uint32_t baud) override;
    void close() override;
    bool isOpen() const;
    // Modem lines unless the driver refused DTR at open (a pty under Wine,
    // some virtual ports); any 8-bit or shorter character format.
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
    unsigned long lastSystemError() const override { return lastWin32Error(); }
    int settingsError() const override;
    int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;

    // GetLastError of the last failed call, for diagnostics.
    unsigned long lastWin32Error() const { return lastWin32Error_.load(); }

private:
    struct Overlapped;
    int fail(unsigned long win32Error);
    int applyLine(uint32_t baud);
    WaitResult finishPendingWrite(bool wait);
    // Starts the receive request unless one runs; Ready when it completed at
    // once, Timeout when it pends, else HangUp or Error.
    WaitResult startRead();
    // Takes a completed receive request's bytes: Ready when it has ended
    // (with or without bytes), Timeout while it still runs (unless `wait`),
    // else HangUp or Error.
    WaitResult collectRead(bool wait = false);
    // Ends an overdue receive request for what it holds, as collectRead.
    WaitResult endOverdueRead();
    // The line's time for `bytes` at the current baud.
    Clock::duration lineTime(size_t bytes) const;
    size_t takeReceived(uint8_t* buffer, size_t count);
    // Waits for `event` (a pending request's) to fire: Ready, or Interrupted,
    // Timeout at `deadline`, Error.
    WaitResult waitForEvent(void* event, Clock::time_point deadline);

    std::atomic<void*> handle_;
    // Both set by interrupt(), cleared by open(): the flag for the checks
    // between waits, the event for the waits themselves.
    std::atomic<bool> interrupted_{false};
    void* wakeEvent_ = nullptr;
    Overlapped* read_ = nullptr;   // the receive request
    Overlapped* queue_ = nullptr;  // a read of what the driver holds
    Overlapped* write_ = nullptr;
    // The receive request's buffer and what of it is not handed out yet.
    // Reader side only (waits, reads, purge of input).
    std::vector<uint8_t> received_;
    size_t receivedAt_ = 0;
    size_t receivedEnd_ = 0;
    size_t wanted_ = 1;  // what the next receive request asks for
    // When the pending receive request's reply is overdue (max(): never).
    Clock::time_point wholeReplyDue_ = Clock::time_point::max();
    bool readPending_ = false;
    bool writePending_ = false;
    std::atomic<bool> modemLines_{false};
    std::vector<uint8_t> writeBuffer_;  // the pending write's bytes
    // When the line will have sent what was written (writer side, read by
    // the reader).
    std::atomic<Clock::time_point> writerLineFreeAt_{Clock::time_point{}};
    std::atomic<uint32_t> baud_{0};
    std::atomic<int> lastError_{0};
    std::atomic<unsigned long> lastWin32Error_{0};
    std::atomic<int> settingsError_{0};
    bool timerPeriodSet_ = false;
};

// The errno value the POSIX backend reports for the same situation.
int ErrnoFromWin32(unsigned long win32Error);

}  // namespace vesk::link
