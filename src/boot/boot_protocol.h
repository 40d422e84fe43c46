#pragma once
// One exchange with the boot loader (frame out, reply in), the meaning of a
// reply, and the identity query. Every protocol step goes through these.

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot/boot_context.h"
#include "boot/boot_report.h"
#include "boot/session.h"

namespace vesk::boot {

// Read waits callers set around an exchange, and the reply bytes an operation
// clears before it starts.
inline constexpr uint32_t kExchangeReadTimeoutMs = 2000;
inline constexpr uint32_t kVerifyReadTimeoutMs = 5000;
inline constexpr size_t kClearedReplyBytes = 512;

// Reply byte offsets.
inline constexpr size_t kReplyCodeByte = 1;
inline constexpr size_t kReplyLengthByte = 2;
inline constexpr size_t kReplyStatusByte = 3;

// Copies a command into the staging members of the context (stagedCommand,
// stagedLength, stagedPayload). `payload` must fit the 255-byte length byte.
void StageCommand(BootContext& ctx, uint8_t command, std::span<const uint8_t> payload = {});

// One exchange: builds the frame in txFrame, writes it, clears the first 512
// bytes of rxBuffer and reads the command's reply length into it. CMD_VERIFY
// gets a 5000 ms read wait; a complete exchange leaves readTimeoutMs at 2000.
// A failed write, a failed read or a reply shorter than its length closes the
// port, shows kUartCommError and returns false. Holds the session's exchange
// mutex for the transfer only, never while reporting. A length outside 0..255
// is refused (false) before anything is sent.
bool SendFrame(Session& session, BootReport& report, uint8_t command, const uint8_t* payload,
               int32_t length);
// SendFrame of what StageCommand staged.
bool SendStaged(Session& session, BootReport& report);

// Acts on the reply in rxBuffer: copies its code and length into the staging
// members, appends its text (or reads the identity), then shows the log.
void InterpretReply(BootContext& ctx, BootReport& report);

// Clears the identity values, asks the boot loader for its identity (late sync
// answers queued ahead of the reply are skipped) and, when
// the exchange succeeded, interprets the reply. True when the exchange did.
bool GetInfo(Session& session, BootReport& report);

// Passes everything on to `inner` except message boxes once the connection
// was closed (connectionClosed set): an exchange cut short by Close is the
// user's doing, not a link fault to report.
class ReportUntilClosed : public BootReport {
public:
    ReportUntilClosed(BootReport& inner, const Session& session)
        : inner_(inner), session_(session) {}
    void appendLog(std::string_view text) override { inner_.appendLog(text); }
    void showLog() override { inner_.showLog(); }
    void messageBox(std::string_view text) override {
        if (session_.ctx.connectionClosed == 0) inner_.messageBox(text);
    }

private:
    BootReport& inner_;
    const Session& session_;
};

// Marks the connection busy for one worker or script run. Operations started
// from elsewhere while it is held are refused with msg::kBusyRefused.
class BusyScope {
public:
    explicit BusyScope(Session& session);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    explicit operator bool() const { return held_; }

private:
    Session& session_;
    bool held_;
};

// For a single exchange from the GUI thread or the console: true (and nothing
// reported) when no worker or script holds the connection; otherwise appends
// and shows msg::kBusyRefused and returns false.
bool CheckNotBusy(Session& session, BootReport& report);

}  // namespace vesk::boot
