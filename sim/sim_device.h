#pragma once
// SerialDevice backend that talks to a ChipSim in the same process: the host
// side of a simulated line for fast unit tests. It sees DTR (a pty cannot),
// so reset behaviour is tested through it.
//
// - open() accepts any path unless Options::path names the one port (then
//   other paths fail with ENOENT); it fails with ENOENT once the chip was
//   unplugged.
// - writeSome() hands the bytes to the chip at the host's baud; the chip's
//   answers become readable when due: at once by default, or, with
//   Options::paced, after the wire time (baud/10 bytes per second both ways)
//   and the chip's delays (latency, delay faults).
// - Bytes the chip sends at a rate other than the host's are line garbage
//   and never delivered.
// - After the unplug fault: waits report HangUp, reads return 0, writes fail
//   with EIO.
// - DTR is asserted by open(), as a real port's is once opened, so a host
//   that forgets to de-assert it is seen. The chip's reset input follows
//   only setDtr() and close(): a chip that needs a reset still needs the
//   connect-time pulse. Every level the line takes is kept with its time
//   (dtrChanges()).

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/serial_device.h"
#include "sim/chip_sim.h"
#include "sim/wire_model.h"

namespace vesk::sim {

class SimDevice : public link::SerialDevice {
public:
    struct Options {
        bool paced = false;
        std::string path;  // empty: any path opens
    };

    explicit SimDevice(ChipSim& chip) : SimDevice(chip, Options{}) {}
    SimDevice(ChipSim& chip, Options options);
    ~SimDevice() override;

    int open(const std::string& path, uint32_t baud) override;
    void close() override;
    bool isOpen() const;
    // DTR reaches the simulated chip; only 8N1 is spoken.
    link::SerialCapabilities capabilities() const override { return {.modemLines = true}; }
    int setBaud(uint32_t baud) override;
    int setDtr(bool asserted) override;
    int setLineFormat(uint8_t, uint8_t, uint8_t) override { return ENOTSUP; }
    int purge(bool input, bool output) override;
    link::WaitResult waitReadable(link::Clock::time_point deadline) override;
    link::WaitResult waitWritable(link::Clock::time_point deadline) override;
    ssize_t readSome(uint8_t* buffer, size_t count) override;
    ssize_t writeSome(const uint8_t* bytes, size_t count) override;
    void interrupt() override;
    int lastError() const override;
    int settingsError() const override { return 0; }

    struct DtrChange {
        bool asserted;
        link::Clock::time_point at;
    };

    ChipSim& chip() { return chip_; }
    uint32_t hostBaud() const;
    bool dtrAsserted() const;
    // The DTR levels since construction: one per open() and setDtr() call.
    std::vector<DtrChange> dtrChanges() const;

private:
    // Drops what the host could never read (wrong rate) from the queue front.
    void dropGarbageLocked();
    bool hungUpLocked() const { return chip_.unplugged(); }
    int failLocked(int error);

    ChipSim& chip_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    WireModel wire_;
    bool open_ = false;
    bool interrupted_ = false;
    bool dtr_ = false;
    uint32_t baud_ = 0;
    int lastError_ = 0;
    std::vector<DtrChange> dtrChanges_;
};

}  // namespace vesk::sim
