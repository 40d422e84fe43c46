#include "link/serial_link.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "link/link_messages.h"

namespace vesk::link {

namespace {

using std::chrono::milliseconds;

// A read that has some bytes ends once the line has been silent this long.
constexpr auto kSilence = milliseconds(300);
constexpr auto kWriteLimit = milliseconds(5000);

template <typename... Args>
std::string Format(const char* pattern, Args... args) {
    char line[96];
    int n = std::snprintf(line, sizeof line, pattern, args...);
    return n > 0 ? std::string(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1))
                 : std::string();
}

int ErrorOf(SerialDevice& device, WaitResult result) {
    switch (result) {
        case WaitResult::Interrupted:
            return ECANCELED;  // the port is being closed
        case WaitResult::HangUp:
            return EIO;
        default: {
            int err = device.lastError();
            return err != 0 ? err : EIO;
        }
    }
}

}  // namespace

// Transfers register themselves in `inUse`; ClosePort interrupts the device and
// closes it only once that count is back at zero, so no call ever touches a
// descriptor that is being (or has been) closed.
struct SerialLink::Impl {
    Impl(SerialDevice& d, DiagnosticSink& s) : device(d), sink(s) {}

    SerialDevice& device;
    DiagnosticSink& sink;

    std::mutex lifecycle;  // one OpenPort or ClosePort at a time
    std::mutex m;          // guards the fields below
    std::condition_variable idle;
    int inUse = 0;
    bool open = false;
    bool closing = false;

    bool enter() {
        std::lock_guard lock(m);
        if (!open || closing) return false;
        ++inUse;
        return true;
    }
    void leave() {
        std::lock_guard lock(m);
        if (--inUse == 0) idle.notify_all();
    }

    void closeLocked() {
        {
            std::lock_guard lock(m);
            if (!open) return;
            closing = true;
        }
        device.interrupt();
        {
            std::unique_lock lock(m);
            idle.wait(lock, [this] { return inUse == 0; });
        }
        device.close();
        std::lock_guard lock(m);
        open = false;
        closing = false;
    }

    // Registers one call for as long as it runs.
    class Use {
    public:
        explicit Use(Impl& impl) : impl_(impl), entered_(impl.enter()) {}
        ~Use() {
            if (entered_) impl_.leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        Impl& impl_;
        bool entered_;
    };

    Transfer write(const uint8_t* bytes, uint32_t count);
    Transfer read(uint8_t* buffer, uint32_t count, uint32_t limitMs);

private:
    void writeAll(const uint8_t* bytes, uint32_t count, Transfer& t, std::string& line);
    void readUntil(uint8_t* buffer, uint32_t count, uint32_t limitMs, Transfer& t,
                   std::string& line);
};

namespace {
// A transfer that failed on errno `error`, with its diagnostic line.
void Failed(Transfer& t, std::string& line, const char* pattern, int error) {
    t.error = error;
    line = Format(pattern, error);
}
// The same for a device call that failed: the system's own number too, but
// not for a wait the close interrupted, whose last system error is stale.
void DeviceFailed(Transfer& t, std::string& line, const char* pattern, int error,
                  const SerialDevice& device) {
    Failed(t, line, pattern, error);
    if (error != ECANCELED) t.systemError = device.lastSystemError();
}
}  // namespace

// Both transfers leave their registration before the diagnostic line goes
// out, so a sink that waits on the GUI thread cannot hold up a ClosePort there.
Transfer SerialLink::Impl::write(const uint8_t* bytes, uint32_t count) {
    std::string line;
    Transfer t;
    {
        Use use(*this);
        if (use) {
            writeAll(bytes, count, t, line);
        } else {
            Failed(t, line, msg::kWriteError, EBADF);
        }
    }
    if (!line.empty()) sink.diagnostic(line);
    return t;
}

Transfer SerialLink::Impl::read(uint8_t* buffer, uint32_t count, uint32_t limitMs) {
    std::string line;
    Transfer t;
    {
        Use use(*this);
        if (use) {
            readUntil(buffer, count, limitMs, t, line);
        } else {
            Failed(t, line, msg::kReadError, EBADF);
        }
    }
    if (!line.empty()) sink.diagnostic(line);
    return t;
}

void SerialLink::Impl::writeAll(const uint8_t* bytes, uint32_t count, Transfer& t,
                                std::string& line) {
    const auto deadline = Clock::now() + kWriteLimit;
    while (t.bytes < count) {
        ssize_t n = device.writeSome(bytes + t.bytes, count - t.bytes);
        if (n < 0) return DeviceFailed(t, line, msg::kWriteError, static_cast<int>(-n), device);
        t.bytes += static_cast<uint32_t>(n);
        if (t.bytes == count) break;
        WaitResult w = device.waitWritable(deadline);
        if (w == WaitResult::Ready) continue;
        if (w == WaitResult::Timeout) {
            // Whatever is still queued would arrive out of context later.
            device.purge(false, true);
            t.timedOut = true;
            line = msg::kWriteTimeout;
            return;
        }
        return DeviceFailed(t, line, msg::kWriteError, ErrorOf(device, w), device);
    }
    t.ok = true;
}

void SerialLink::Impl::readUntil(uint8_t* buffer, uint32_t count, uint32_t limitMs, Transfer& t,
                                 std::string& line) {
    const auto deadline = Clock::now() + milliseconds(limitMs);
    Clock::time_point lastByte{};
    uint32_t& got = t.bytes;
    for (;;) {
        if (got < count) {
            ssize_t n = device.readSome(buffer + got, count - got);
            if (n < 0) return DeviceFailed(t, line, msg::kReadError, static_cast<int>(-n), device);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
                lastByte = Clock::now();
            }
        }
        if (got == count) break;
        const auto now = Clock::now();
        const auto silenceEnd = lastByte + kSilence;
        // A reply cut short by silence counts as success, but only if the
        // silence ended before the read's own time limit did.
        if (got > 0 && now > silenceEnd && silenceEnd <= deadline) break;
        if (now > deadline) {
            device.purge(true, false);
            t.timedOut = true;
            line = msg::kReadTimeout;
            return;
        }
        WaitResult w = device.waitReadable(got > 0 ? std::min(deadline, silenceEnd) : deadline);
        if (w == WaitResult::Ready || w == WaitResult::Timeout) continue;
        return DeviceFailed(t, line, msg::kReadError, ErrorOf(device, w), device);
    }
    t.ok = true;
}

SerialLink::SerialLink(std::unique_ptr<SerialDevice> device, DiagnosticSink& sink)
    : device_(std::move(device)), sink_(sink), impl_(std::make_unique<Impl>(*device_, sink_)) {}

SerialLink::~SerialLink() { ClosePort(); }

int SerialLink::Open(const std::string& portName, uint32_t baud, uint8_t dataBits, uint8_t parity,
                     uint8_t stopBits) {
    std::string line;
    int err = 0;
    {
        std::lock_guard life(impl_->lifecycle);
        impl_->closeLocked();
        err = device_->open(portName, baud);
        if (err != 0) {
            line = Format(msg::kOpenError, err);
        } else {
            const SerialCapabilities can = device_->capabilities();
            int settings = device_->settingsError();
            if (settings == 0 && (dataBits != 8 || parity != 0 || stopBits != 0)) {
                settings =
                    can.lineFormats ? device_->setLineFormat(dataBits, parity, stopBits) : ENOTSUP;
            }
            // The port still counts as opened; the line says what it refused.
            if (settings != 0) line = Format(msg::kSettingsError, baud, settings);
            if (can.modemLines) device_->setDtr(false);
            device_->purge(true, true);
            std::lock_guard lock(impl_->m);
            impl_->open = true;
        }
    }
    // Outside the lock, like the transfers' lines.
    if (!line.empty()) sink_.diagnostic(line);
    return err;
}

Transfer SerialLink::Write(const uint8_t* bytes, uint32_t count) {
    return impl_->write(bytes, count);
}

Transfer SerialLink::Read(uint8_t* buffer, uint32_t count, uint32_t waitMs) {
    return impl_->read(buffer, count, waitMs);
}

void SerialLink::ClosePort() {
    std::lock_guard life(impl_->lifecycle);
    impl_->closeLocked();
}

bool SerialLink::isOpen() const {
    std::lock_guard lock(impl_->m);
    return impl_->open;
}

bool SerialLink::SetDtr(bool asserted) {
    Impl::Use use(*impl_);
    if (!use) return false;
    // A port without modem lines (a pty, a simulated chip's port) has nothing
    // to pulse; its chip is reset another way.
    if (!device_->capabilities().modemLines) return true;
    return device_->setDtr(asserted) == 0;
}

}  // namespace vesk::link
