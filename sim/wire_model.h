#pragma once
// Timing of the simulated line: host bytes take 10 bit times each to reach
// the chip, a reply starts once the byte that completed its request has
// arrived plus the chip's delay, and the chip's bytes follow one another at
// baud/10 per second. Used by both transports; not thread-safe on its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/chip_sim.h"

namespace vesk::sim {

using WireClock = std::chrono::steady_clock;

struct TimedByte {
    uint8_t value = 0;
    uint32_t baud = 0;  // rate the chip sent it at: the host reads it only at that rate
    WireClock::time_point due;
};

class WireModel {
public:
    // Unpaced: every byte is due at once (fast unit tests).
    explicit WireModel(bool paced) : paced_(paced) {}

    static WireClock::duration byteTime(uint32_t baud);

    // The host wrote `count` bytes at `hostBaud` at `now`; `outputs` is what
    // the chip answered to them.
    void hostWrote(size_t count, uint32_t hostBaud, WireClock::time_point now,
                   std::vector<Output> outputs);

    std::deque<TimedByte>& queue() { return queue_; }
    bool paced() const { return paced_; }
    void clear();

private:
    bool paced_;
    WireClock::time_point inFree_{};
    WireClock::time_point outFree_{};
    std::deque<TimedByte> queue_;
};

}  // namespace vesk::sim
