#pragma once
// The one place that touches an operating-system serial port. Everything
// above it (SerialLink, the boot protocol) talks to this interface, so a
// simulated chip can stand in for a real adapter in tests.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::link {

using Clock = std::chrono::steady_clock;

enum class WaitResult {
    Ready,        // the descriptor can be read (or written) now
    Timeout,      // the deadline passed first
    Interrupted,  // interrupt() was called: the caller must give up
    HangUp,       // the peer went away (adapter unplugged, pty master closed)
    Error,        // see lastError()
};

// What a backend's open port can do. A caller that needs a feature asks here
// first; a backend never pretends to have done what it cannot.
struct SerialCapabilities {
    bool modemLines = false;   // DTR can be driven (false on a pty)
    bool lineFormats = false;  // character formats other than 8N1
};

// Every call is made by one reader and one writer at a time (SerialLink keeps
// to that); open, close, setBaud and setLineFormat run while neither does.
// interrupt() is safe from any thread at any time.
//
// Results, one way per kind of call: settings return 0 or an errno value;
// transfers return the bytes moved (0 when nothing could move right now) or
// -errno; waits return a WaitResult, and after Error lastError() says why.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the port exclusively in raw 8N1 mode at `baud`. Returns 0 or an
    // errno value. A settings failure after a successful open is reported
    // through settingsError() but the port stays open.
    virtual int open(const std::string& path, uint32_t baud) = 0;
    virtual void close() = 0;

    // Valid while a port is open (a pty is known only once it is).
    virtual SerialCapabilities capabilities() const = 0;

    virtual int setBaud(uint32_t baud) = 0;
    // ENOTSUP without modem lines.
    virtual int setDtr(bool asserted) = 0;
    // Character format other than 8N1. parity: 0 none, 1 odd, 2 even, 3 mark,
    // 4 space; stopBits: 0 one, 1 one and a half, 2 two. ENOTSUP without
    // lineFormats (unless the format is 8N1).
    virtual int setLineFormat(uint8_t dataBits, uint8_t parity, uint8_t stopBits) = 0;
    virtual int purge(bool input, bool output) = 0;

    // Blocks until the condition, the deadline, interrupt() or a hang-up,
    // whichever comes first. Never spins.
    virtual WaitResult waitReadable(Clock::time_point deadline) = 0;
    virtual WaitResult waitWritable(Clock::time_point deadline) = 0;

    // Non-blocking transfers.
    virtual ssize_t readSome(uint8_t* buffer, size_t count) = 0;
    virtual ssize_t writeSome(const uint8_t* bytes, size_t count) = 0;

    // Wakes every waiting call of this device and makes further waits return
    // Interrupted until the next open().
    virtual void interrupt() = 0;

    // errno of the last failed call, for a wait that returned Error.
    virtual int lastError() const = 0;
    // The system's own number behind lastError() where it numbers errors
    // its own way (Win32), else 0.
    virtual unsigned long lastSystemError() const { return 0; }

    // errno of the line settings refused by the last open() (0 when they were
    // all taken). The port stays open either way.
    virtual int settingsError() const = 0;
};

}  // namespace vesk::link
