#pragma once
// A port that opens any path, takes every write whole and plays back scripted
// incoming bytes, for tests and fuzz targets that drive the link without a
// chip. Once the script is used up the line either stays silent (every read
// runs out of time at once) or hangs up, so no read waits out its limit.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/serial_device.h"

namespace vesk::test_support {

class ScriptedSerialDevice : public link::SerialDevice {
public:
    // What the line does once the scripted bytes are used up.
    enum class AtEnd { Silent, HangUp };

    explicit ScriptedSerialDevice(AtEnd atEnd = AtEnd::Silent) : atEnd_(atEnd) {}

    // The bytes the chip sends from now on, in place of any left over. They
    // are not copied: `in` must outlive the reads.
    void feed(std::span<const uint8_t> in) {
        in_ = in;
        pos_ = 0;
    }

    int open(const std::string&, uint32_t) override {
        open_ = true;
        return 0;
    }
    void close() override { open_ = false; }
    bool isOpen() const { return open_; }
    link::SerialCapabilities capabilities() const override { return {.modemLines = true}; }
    int setBaud(uint32_t) override { return 0; }
    int setDtr(bool) override { return 0; }
    int setLineFormat(uint8_t, uint8_t, uint8_t) override { return ENOTSUP; }
    int purge(bool, bool) override { return 0; }
    link::WaitResult waitReadable(link::Clock::time_point) override {
        if (pos_ < in_.size()) return link::WaitResult::Ready;
        return atEnd_ == AtEnd::HangUp ? link::WaitResult::HangUp : link::WaitResult::Timeout;
    }
    link::WaitResult waitWritable(link::Clock::time_point) override {
        return link::WaitResult::Ready;
    }
    ssize_t readSome(uint8_t* buffer, size_t count) override {
        const size_t n = std::min(count, in_.size() - pos_);
        std::copy_n(in_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t writeSome(const uint8_t*, size_t count) override { return static_cast<ssize_t>(count); }
    void interrupt() override {}
    // No call of this port ever fails.
    int lastError() const override { return 0; }
    int settingsError() const override { return 0; }

private:
    AtEnd atEnd_;
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    // The window's workers ask from their own threads.
    std::atomic<bool> open_{false};
};

}  // namespace vesk::test_support
