#pragma once
// Serves a ChipSim on a pseudo-terminal, as a USB serial adapter with a chip
// behind it would appear: the host opens the slave path like any port.
//
// - The pty is opened raw; the server keeps its own slave descriptor open so
//   the pty survives the host closing and reopening the port.
// - The host's line speed is followed without polling: the master is in
//   packet mode and EXTPROC is set on the slave, so every termios change the
//   host makes arrives as a TIOCPKT_IOCTL status byte; the server then reads
//   the slave's speed (and sets EXTPROC again when the host cleared it).
// - Bytes the host sends go to the chip at the host's speed (the chip
//   ignores them unless that is its own); the chip's bytes are written at
//   baud/10 bytes per second, and only while the host's speed equals the
//   rate they were sent at (otherwise they are line garbage and dropped).
// - The pty is registered as a symlink in the virtual-port folder, with an
//   owner record naming this process beside it, so port lists show it and
//   leave it out once this process is gone (even after SIGKILL); it is
//   unregistered on stop() or when the unplug fault fires (which also closes
//   the master: the host sees a hang-up). A registration of the same name
//   whose pty or owner is gone is taken over.
// - A pty has no modem lines: DTR cannot reach the chip. Reset a chip served
//   here with resetChip() (vesk-chipsim does it on SIGUSR1); DTR behaviour is
//   tested through SimDevice.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/chip_sim.h"
#include "sim/wire_model.h"

namespace vesk::sim {

class PtyServer {
public:
    struct Options {
        std::string name{};     // registration name; empty: chipsim-<type>-<pid>-<n>
        std::string portDir{};  // empty: link::VirtualPortDir()
        bool registerPort = true;
    };
    struct Stats {
        uint64_t bytesIn = 0;       // data bytes the host wrote
        uint64_t bytesOut = 0;      // bytes written to the host
        uint64_t bytesGarbled = 0;  // dropped: the host's speed was not theirs
        uint64_t speedChanges = 0;  // termios notifications seen
        // The simulator's own timing, for benchmarks. Its wake-up: how late
        // each write went out after its first byte was due. The host's turn:
        // from the end of a reply to the host's next bytes read here (both
        // pty hops and the host's own work).
        uint64_t writes = 0;
        std::chrono::nanoseconds writesLate{0};
        uint64_t hostTurns = 0;
        std::chrono::nanoseconds hostTurn{0};
    };

    explicit PtyServer(ChipSim& chip) : PtyServer(chip, Options{}) {}
    PtyServer(ChipSim& chip, Options options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens the pty, registers it and starts serving. Returns 0 or an errno
    // value, with a description in `error`.
    int start(std::string& error);
    // Stops serving, closes the pty and unregisters. Idempotent.
    void stop();

    const std::string& devicePath() const { return devicePath_; }      // /dev/pts/N
    const std::string& registrationPath() const { return linkPath_; }  // empty when none
    uint32_t hostBaud() const { return hostBaud_.load(); }
    bool unplugged() const { return unplugged_.load(); }
    Stats stats() const;
    void resetChip() { chip_.reset(); }

private:
    void serve();
    void readMaster();
    void onLineSettings();
    void writeDue();
    void hangUp();
    void unregister();
    void closeFds();

    ChipSim& chip_;
    Options options_;
    std::string devicePath_;
    std::string linkPath_;
    std::string ownerPath_;  // the registration's owner record
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<uint32_t> hostBaud_{0};
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> registered_{false};
    WireModel wire_{true};  // serving thread only
    // When the chip's last queued byte went out; unset while a reply is
    // under way or the host has spoken since. Serving thread only.
    WireClock::time_point replyEnd_{};
    mutable std::mutex statsMutex_;
    Stats stats_;
};

}  // namespace vesk::sim
