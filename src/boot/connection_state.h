#pragma once
// Who may use the connection, and whether there is one. Every handler,
// worker and the command line read this one value; its transitions are the
// members below and nothing else changes it.

#include <atomic>
#include <cstdint>

namespace vesk::boot {

enum class ConnectionState {
    Closed,              // no connection (also while a cut-short worker ends)
    Connecting,          // Open opened the port; the boot loader is not caught yet
    Connected,           // the boot loader answered and the chip was accepted
    Busy,                // a worker or script holds the open connection
    ApplicationRunning,  // the chip runs its application; the port stays open
};

class Connection {
public:
    // Busy while a holder has it, unless the connection was closed meanwhile.
    ConnectionState state() const;
    // Where the connection is, whoever holds it: never Busy.
    ConnectionState phase() const {
        return static_cast<ConnectionState>(bits_.load() & kPhaseMask);
    }
    // No connection is open (`connectionClosed`): ends the connect worker's
    // probing, and tells a worker whose exchange fails that Close, not the
    // link, ended it.
    bool closed() const { return phase() == ConnectionState::Closed; }
    // A worker or script holds the connection (also one still ending after Close).
    bool held() const { return (bits_.load() & kHeld) != 0; }

    // Open opened the port.
    void markOpened() { setPhase(ConnectionState::Connecting); }
    // The connect worker caught the boot loader; false when Close came first.
    bool markConnected() {
        return advance(ConnectionState::Connecting, ConnectionState::Connected);
    }
    // The chip confirmed the run; false when Close came first.
    bool markApplicationRunning() {
        return advance(ConnectionState::Connected, ConnectionState::ApplicationRunning);
    }
    // Close, removal, the end of a run: whoever holds the connection keeps
    // holding it until it lets go.
    void markClosed() { setPhase(ConnectionState::Closed); }

    // One holder at a time; see BusyScope.
    bool tryHold() { return (bits_.fetch_or(kHeld) & kHeld) == 0; }
    void release() { bits_.fetch_and(static_cast<uint8_t>(~kHeld)); }

private:
    static constexpr uint8_t kHeld = 0x80;
    static constexpr uint8_t kPhaseMask = 0x7F;

    void setPhase(ConnectionState next);
    bool advance(ConnectionState from, ConnectionState to);

    std::atomic<uint8_t> bits_{static_cast<uint8_t>(ConnectionState::Closed)};
};

inline ConnectionState Connection::state() const {
    const uint8_t bits = bits_.load();
    const auto phase = static_cast<ConnectionState>(bits & kPhaseMask);
    if (phase != ConnectionState::Closed && (bits & kHeld) != 0) return ConnectionState::Busy;
    return phase;
}

inline void Connection::setPhase(ConnectionState next) {
    uint8_t bits = bits_.load();
    while (!bits_.compare_exchange_weak(
        bits, static_cast<uint8_t>((bits & kHeld) | static_cast<uint8_t>(next)))) {
    }
}

inline bool Connection::advance(ConnectionState from, ConnectionState to) {
    uint8_t bits = bits_.load();
    do {
        if (static_cast<ConnectionState>(bits & kPhaseMask) != from) return false;
    } while (!bits_.compare_exchange_weak(
        bits, static_cast<uint8_t>((bits & kHeld) | static_cast<uint8_t>(to))));
    return true;
}

}  // namespace vesk::boot
