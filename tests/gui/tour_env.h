#pragma once
// What the GUI tours share: the event loop run as the program runs it, a
// heartbeat that measures the GUI thread's longest busy stretch, and
// simulated chips on ptys in a private folder.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace vesk::gui::tour {

// Runs the event loop as the program does (waiting when idle, so the
// heartbeat sees every stretch) until `done` or `limitMs`; true when done.
bool settleUntil(const std::function<bool()>& done, int limitMs = 30000);
void settle(int ms);

// The GUI thread's longest busy stretch: a 1 ms heartbeat timer on it, and
// the longest gap between two beats (whatever kept the thread from serving
// it: our own work, painting, or the machine's scheduler), over the whole
// measurement and per step. Busy time is the thread's CPU time.
class Heartbeat : public QObject {
public:
    Heartbeat();
    // The measurement starts again from here.
    void reset();
    // A step begins: its own longest gap starts from nothing.
    void step() { stepLongestMs_ = 0; }
    // The tour's own work so far (starting simulators, taking a screenshot)
    // is not the window's: the next gap starts now.
    void skip() { last_ = std::chrono::steady_clock::now(); }
    double longestMs() const { return longestMs_; }
    double stepLongestMs() const { return stepLongestMs_; }
    // The GUI thread's CPU time since reset().
    double busyMs() const;

private:
    QTimer beat_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double longestMs_ = 0;
    double stepLongestMs_ = 0;
    double cpuAtResetMs_ = 0;
};

// A folder of its own for one run, <temp>/vesk_NAME_PID, with the folder
// `ports` in it where the simulated chips register their ports.
std::filesystem::path makeTourDir(const std::string& name);

// Writes an image of `bytes` bytes of a fixed pattern.
void writeImage(const std::filesystem::path& path, size_t bytes);

// A simulated KT470xP with room for a 64 KiB image and its information
// block, served on a pty registered as `name` in `portDir`.
struct SimulatedChip {
    SimulatedChip(const std::string& name, const std::string& portDir, sim::ChipConfig config = {});
    SimulatedChip(const SimulatedChip&) = delete;
    SimulatedChip& operator=(const SimulatedChip&) = delete;

    sim::ChipSim chip;
    sim::PtyServer server;
    // False when the pty could not be served (the reason is on stderr).
    bool started = false;
};

}  // namespace vesk::gui::tour
