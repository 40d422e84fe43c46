#pragma once
// One exchange with the boot loader (frame out, reply in), the meaning of a
// reply, and the identity query. Every protocol step goes through these: an
// exchange takes everything it sends as its arguments and returns the reply
// it read as a value, and whoever acts on a reply is handed that value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/boot_context.h"
#include "boot/boot_frame.h"
#include "boot/boot_report.h"
#include "boot/session.h"

namespace vesk::boot {

// Read waits of the exchanges. Each exchange is given its wait; none is left
// behind on the link for the next caller.
inline constexpr uint32_t kExchangeReadTimeoutMs = 2000;
inline constexpr uint32_t kVerifyReadTimeoutMs = 5000;
// The bytes of rxBuffer an exchange clears before it reads a reply.
inline constexpr size_t kClearedReplyBytes = 512;

// Reply byte offsets.
inline constexpr size_t kReplyCodeByte = 1;
inline constexpr size_t kReplyLengthByte = 2;
inline constexpr size_t kReplyStatusByte = 3;

// The wait for a reply to `command`: CMD_VERIFY makes the chip check the
// whole image and gets the long wait.
constexpr uint32_t ReplyWaitMs(uint8_t command) {
    return command == CMD_VERIFY ? kVerifyReadTimeoutMs : kExchangeReadTimeoutMs;
}

// A reply as an exchange read it; it owns its bytes, so it stays valid
// whatever the next exchange reads.
struct Reply {
    Reply() = default;
    explicit Reply(std::span<const uint8_t> read) : bytes(read.begin(), read.end()) {}

    std::vector<uint8_t> bytes;

    uint8_t at(size_t index) const { return index < bytes.size() ? bytes[index] : uint8_t{0}; }
    uint8_t code() const { return at(kReplyCodeByte); }
    uint8_t length() const { return at(kReplyLengthByte); }
    uint8_t status() const { return at(kReplyStatusByte); }
};

// The one test of whether the chip accepted `command`: a whole reply frame
// (start and end byte) with the command's own code and status 0.
bool ReplyAccepts(const Reply& reply, uint8_t command);

// The chip's verdict in a reply to CMD_VERIFY: its own code and status 0.
bool VerifyPassed(const Reply& reply);

// Everything one exchange sends and how long it waits for the reply.
// `payload` must fit the 255-byte length byte.
struct Request {
    uint8_t command = 0;
    std::span<const uint8_t> payload;
    uint32_t readWaitMs = kExchangeReadTimeoutMs;
};

// A request for `command` with the command's own ReplyWaitMs.
inline Request RequestFor(uint8_t command, std::span<const uint8_t> payload = {}) {
    return {command, payload, ReplyWaitMs(command)};
}

// What one exchange came to: the reply, or the reason there is none.
struct Exchanged {
    std::optional<Reply> reply;
    std::string failure;  // set when reply is empty
};

// One exchange, reporting nothing: builds the frame in txFrame, writes it,
// clears the reply head and reads the command's reply length into rxBuffer,
// waiting up to request.readWaitMs. A failed write, a failed read or a reply
// shorter than its length closes the port and comes back as the failure's
// reason (the command, what the link said or how long it waited). Holds the
// session's exchange mutex for the whole transfer. With `afterSync`, sync
// answers queued ahead of the reply are skipped.
Exchanged Exchange(Session& session, const Request& request, bool afterSync = false);

// Exchange that reports a failure: shows kUartCommError with its reason, never
// while the exchange mutex is held. A payload over 255 bytes is refused
// (nothing) before anything is sent.
std::optional<Reply> SendFrame(Session& session, BootReport& report, const Request& request);

// What came back for a frame sent as it stands (the console's).
struct RawReply {
    std::vector<uint8_t> buffer;  // `capacity` bytes, the reply first, zeros after
    uint32_t received = 0;        // bytes read
};
struct RawExchanged {
    std::optional<RawReply> reply;
    std::string failure;  // the reason line, set when reply is empty
};

// Copies `frame` (at most the 512 bytes of txFrame) into txFrame, writes it
// and reads up to `capacity` bytes of reply, which the line's silence ends,
// waiting up to `readWaitMs` for the first. No reply when the write or the
// read failed: the port is closed then, and `failure` says why; nothing is
// reported.
RawExchanged SendRawFrame(Session& session, std::span<const uint8_t> frame, size_t capacity,
                          uint32_t readWaitMs);

// Acts on `reply`: appends its text (or reads the identity into the context),
// then shows the log.
void InterpretReply(BootContext& ctx, const Reply& reply, BootReport& report);

// Clears the identity values, asks the boot loader for its identity (late sync
// answers queued ahead of the reply are skipped) and, when the exchange
// succeeded, interprets the reply. True when the exchange did.
bool GetInfo(Session& session, BootReport& report, uint32_t readWaitMs = kExchangeReadTimeoutMs);

// The one rule of "say nothing after Close": passes everything on to `inner`
// except message boxes and reasons once the connection this report was made
// on has been closed, or once `stop` was requested (the window goes). An
// exchange cut short by Close is the user's doing, not a link fault to
// report. A report made while no connection is open (a console send before
// Open) keeps its boxes: nothing was closed under it.
class SilentAfterClose : public BootReport {
public:
    SilentAfterClose(BootReport& inner, const Session& session, std::stop_token stop = {})
        : inner_(inner),
          session_(session),
          stop_(std::move(stop)),
          openAtStart_(!session.connection.closed()) {}
    void say(ReportLevel level, std::string_view text) override {
        if ((level == ReportLevel::Box || level == ReportLevel::Reason) && ended()) return;
        inner_.say(level, text);
    }
    void refusedAt(std::string_view name, unsigned line) override { inner_.refusedAt(name, line); }
    // Close, or the window's end, came since the report was made.
    bool ended() const {
        return stop_.stop_requested() || (openAtStart_ && session_.connection.closed());
    }

private:
    BootReport& inner_;
    const Session& session_;
    std::stop_token stop_;
    bool openAtStart_;
};

// Holds the connection for one worker or script run. Operations started from
// elsewhere while it is held are refused with msg::kBusyRefused. A scope may
// be handed to the worker that ends the run (moved), or let go early.
class BusyScope {
public:
    BusyScope() = default;  // holds nothing
    explicit BusyScope(Session& session);
    ~BusyScope() { release(); }
    BusyScope(BusyScope&& other) noexcept;
    BusyScope& operator=(BusyScope&& other) noexcept;

    explicit operator bool() const { return connection_ != nullptr; }
    void release();

private:
    Connection* connection_ = nullptr;  // set while held
};

// For a handler that starts a worker which takes the connection itself (Open): true (and nothing
// reported) when no worker or script holds the connection; otherwise appends
// and shows msg::kBusyRefused and returns false.
bool CheckNotBusy(Session& session, BootReport& report);

// Appends and shows msg::kBusyRefused.
void ReportBusy(BootReport& report);

}  // namespace vesk::boot
