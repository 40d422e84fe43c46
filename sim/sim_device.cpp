/*
 * Runs the host's side of the line against a chip model called directly in the process.
 * writeSome() feeds the chip and queues its answers in the wire model, waitReadable() sleeps until
 * the front byte is due, and readSome() takes the due bytes out. One mutex guards the port state
 * and the queue, and the condition variable wakes sleeping waiters when a write, close() or
 * interrupt() changes something. Methods ending in Locked expect the caller to hold that mutex.
 * Calls that use the line need a successful open() first and otherwise report EBADF.
 */
#include "sim/sim_device.h"

#include <cerrno>

namespace vesk::sim {

using link::WaitResult;

SimDevice::SimDevice(ChipSim& chip, Options options)
    : chip_(chip), options_(std::move(options)), wire_(options_.paced) {}

SimDevice::~SimDevice() { close(); }

int SimDevice::failLocked(int error) {
    lastError_ = error;
    return error;
}

int SimDevice::open(const std::string& path, uint32_t baud) {
    std::lock_guard lock(mutex_);
    if (!options_.path.empty() && path != options_.path) return failLocked(ENOENT);
    if (hungUpLocked()) return failLocked(ENOENT);
    if (baud == 0) return failLocked(EINVAL);
    open_ = true;
    // An interrupt stays set through any number of waits; only a successful open() ends it.
    interrupted_ = false;
    baud_ = baud;
    wire_.clear();
    dtr_ = true;
    dtrChanges_.push_back({true, link::Clock::now()});
    return 0;
}

void SimDevice::close() {
    bool releaseDtr = false;
    {
        std::lock_guard lock(mutex_);
        // A second close, such as the destructor's after an explicit one, ends here and does not
        // touch the chip.
        if (!open_) return;
        open_ = false;
        wire_.clear();
        // Closing a port drops its modem lines; the chip only ever saw the
        // levels setDtr() gave it.
        releaseDtr = dtr_;
        dtr_ = false;
    }
    if (releaseDtr) chip_.dtr(false);
    // A reader asleep in waitReadable() wakes, finds the port closed and returns Error with EBADF.
    changed_.notify_all();
}

bool SimDevice::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int SimDevice::setBaud(uint32_t baud) {
    std::lock_guard lock(mutex_);
    if (!open_) return failLocked(EBADF);
    if (baud == 0) return failLocked(EINVAL);
    baud_ = baud;
    return 0;
}

int SimDevice::setDtr(bool asserted) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return failLocked(EBADF);
        dtr_ = asserted;
        dtrChanges_.push_back({asserted, link::Clock::now()});
    }
    chip_.dtr(asserted);
    return 0;
}

int SimDevice::purge(bool input, bool /*output*/) {
    std::lock_guard lock(mutex_);
    if (!open_) return failLocked(EBADF);
    if (input) {
        // What is still on the wire arrives after the purge.
        const auto now = WireClock::now();
        auto& q = wire_.queue();
        while (!q.empty() && q.front().due <= now) q.pop_front();
    }
    return 0;
}

void SimDevice::dropGarbageLocked() {
    // Stops at the first byte of the right rate, so wrong-rate bytes behind it stay until they
    // reach the front. Bytes not yet due go too, which keeps waitReadable() from waking for one
    // that cannot be read.
    auto& q = wire_.queue();
    while (!q.empty() && q.front().baud != baud_) q.pop_front();
}

WaitResult SimDevice::waitReadable(link::Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (interrupted_) return WaitResult::Interrupted;
        if (!open_) {
            lastError_ = EBADF;
            return WaitResult::Error;
        }
        dropGarbageLocked();
        if (hungUpLocked()) return WaitResult::HangUp;
        const auto now = link::Clock::now();
        auto& q = wire_.queue();
        if (!q.empty() && q.front().due <= now) return WaitResult::Ready;
        if (now >= deadline) return WaitResult::Timeout;
        auto wake = deadline;
        if (!q.empty()) wake = std::min(wake, q.front().due);
        // The loop checks everything again after waking, as a write may have queued an earlier
        // byte or the port may have closed meanwhile.
        changed_.wait_until(lock, wake);
    }
}

WaitResult SimDevice::waitWritable(link::Clock::time_point /*deadline*/) {
    std::lock_guard lock(mutex_);
    if (interrupted_) return WaitResult::Interrupted;
    if (!open_) {
        lastError_ = EBADF;
        return WaitResult::Error;
    }
    if (hungUpLocked()) return WaitResult::HangUp;
    return WaitResult::Ready;
}

ssize_t SimDevice::readSome(uint8_t* buffer, size_t count) {
    std::lock_guard lock(mutex_);
    if (!open_) return -failLocked(EBADF);
    if (hungUpLocked()) return 0;
    const auto now = WireClock::now();
    auto& q = wire_.queue();
    size_t n = 0;
    while (n < count && !q.empty() && q.front().due <= now) {
        // A wrong-rate byte is removed without using up room in the buffer, so the result can be 0
        // although bytes were taken from the queue.
        if (q.front().baud == baud_) buffer[n++] = q.front().value;
        q.pop_front();
    }
    return static_cast<ssize_t>(n);
}

ssize_t SimDevice::writeSome(const uint8_t* bytes, size_t count) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return -failLocked(EBADF);
        if (hungUpLocked()) return -failLocked(EIO);
        const auto now = WireClock::now();
        // The chip handles the bytes at once even when paced; only the delivery of its answers is
        // delayed. Holding the lock across both calls keeps these answers paired with this write.
        chip_.receive(std::span(bytes, count), baud_);
        wire_.hostWrote(count, baud_, now, chip_.takeOutput());
    }
    changed_.notify_all();
    return static_cast<ssize_t>(count);
}

void SimDevice::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

int SimDevice::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

uint32_t SimDevice::hostBaud() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

bool SimDevice::dtrAsserted() const {
    std::lock_guard lock(mutex_);
    return dtr_;
}

std::vector<SimDevice::DtrChange> SimDevice::dtrChanges() const {
    std::lock_guard lock(mutex_);
    return dtrChanges_;
}

}  // namespace vesk::sim
