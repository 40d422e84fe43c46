/*
 * Gives each byte the chip answers a due time, and when paced remembers when either direction
 * falls free so that successive transfers queue up instead of overlapping.
 */
#include "sim/wire_model.h"

#include <algorithm>

namespace vesk::sim {

WireClock::duration WireModel::byteTime(uint32_t baud) {
    // 8N1: start bit, 8 data bits, stop bit.
    return std::chrono::nanoseconds(baud == 0 ? 0 : 10'000'000'000LL / baud);
}

void WireModel::hostWrote(size_t count, uint32_t hostBaud, WireClock::time_point now,
                          std::vector<Output> outputs) {
    if (!paced_) {
        for (auto& out : outputs) {
            for (uint8_t b : out.bytes) queue_.push_back(TimedByte{b, out.baud, now});
        }
        return;
    }
    const auto inByte = byteTime(hostBaud);
    const auto inStart = std::max(now, inFree_);
    inFree_ = inStart + inByte * static_cast<int64_t>(count);
    for (auto& out : outputs) {
        // The offset counts from 0, and a byte has arrived only after its full time. At 1000000
        // baud a byte takes 10 us: on an idle line, offset 2 without delay arrives at 30 us, and
        // the reply bytes are due at 40, 50 us and so on.
        const auto arrival = inStart + inByte * static_cast<int64_t>(out.triggerOffset + 1);
        auto due = std::max(arrival + std::chrono::milliseconds(out.delayMs), outFree_);
        const auto outByte = byteTime(out.baud);
        for (uint8_t b : out.bytes) {
            due += outByte;
            queue_.push_back(TimedByte{b, out.baud, due});
        }
        outFree_ = due;
    }
}

void WireModel::clear() {
    queue_.clear();
    inFree_ = {};
    outFree_ = {};
}

}  // namespace vesk::sim
