#pragma once
// Timed operations over one serial device: the one port through which the
// tool talks to a chip. Transfers say how they ended (Transfer), and every
// failure writes one line to the sink the front end gave; the link never
// shows anything.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "link/diagnostic_sink.h"
#include "link/serial_device.h"

namespace vesk::link {

// How one transfer ended, for callers that say why it failed.
struct Transfer {
    bool ok = false;
    bool timedOut = false;  // the wait ran out first
    int error = 0;          // errno of a failed call (ECANCELED: closed under it)
    uint32_t bytes = 0;     // bytes moved, also when it failed
    // The system's own number behind `error` where it has its own numbering
    // (Win32's GetLastError), 0 otherwise: what the user is told.
    unsigned long systemError = 0;
};

class SerialLink {
public:
    // The link owns its device backend (PosixSerialDevice for real ports,
    // SimDevice for the in-process simulator).
    SerialLink(std::unique_ptr<SerialDevice> device, DiagnosticSink& sink);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Closes any open port, then opens `portName` exclusively, 8N1 raw (or
    // the line format given), DTR de-asserted, both queues purged: 0 when it
    // opened, else the errno.
    int Open(const std::string& portName, uint32_t baud, uint8_t dataBits = 8, uint8_t parity = 0,
             uint8_t stopBits = 0);
    // Writes every byte within 5000 ms or fails ("Write timeout\n").
    Transfer Write(const uint8_t* bytes, uint32_t count);
    // Ends when `count` bytes arrived, or after at least one byte when the line
    // was silent for more than 300 ms; fails once more than `waitMs` passed
    // with nothing ("Read timeout\n", input purged). Every read is given its
    // wait; none is kept on the link for the next caller. `bytes` says how
    // many arrived, also when it failed.
    Transfer Read(uint8_t* buffer, uint32_t count, uint32_t waitMs);
    // Safe from any thread, also while another thread is inside a transfer:
    // that transfer is woken and fails ("Read error"/"Write error" with
    // ECANCELED); the descriptor closes once it has left. A port that hangs up
    // (adapter pulled) fails transfers with EIO; one that is closed, with EBADF.
    void ClosePort();
    bool isOpen() const;

    // DTR line control for the reset pulse. True on success (a port without
    // modem lines counts as success), false when no port is open.
    bool SetDtr(bool asserted);

    SerialDevice& device() { return *device_; }
    const SerialDevice& device() const { return *device_; }

private:
    struct Impl;
    std::unique_ptr<SerialDevice> device_;
    DiagnosticSink& sink_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::link
