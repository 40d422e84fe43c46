/*
 * Carries requests to the boot loader over the session's link and turns replies into log lines,
 * message boxes and identity values. Exchange and SendRawFrame do the transfer under the exchange
 * mutex and report nothing; on failure they close the port and return the reason as text.
 * SendFrame and GetInfo call Exchange and report a failure once the mutex is free again, and
 * GetInfo hands a good reply to InterpretReply. BusyScope is a separate, longer hold on the
 * connection, which the exchanges themselves do not test.
 */
#include "boot/boot_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/chip_table.h"
#include "boot/chip_text.h"
#include "boot/reasons.h"

namespace vesk::boot {
namespace {

constexpr size_t kIdentityFirst = 3;
// The last byte of the identity block: 3 + 20 - 1 = 22.
constexpr size_t kFlashCodeByte = 22;

// Reads the rest of a reply whose head turned out to be a late sync answer:
// drops the two bytes and reads two more, as often as such answers lead.
// The failed read when the reply never came whole.
std::optional<link::Transfer> SkipLeadingSyncAnswers(link::SerialLink& link, uint8_t* reply,
                                                     uint32_t length, uint32_t readWaitMs) {
    // Bounds the loop: a line that sends nothing but sync answers ends as a timed-out read.
    constexpr int kMostSkipped = 16;
    // A reply frame starts with 0xAA as well, so the second byte decides: none of the codes in
    // boot_frame.h is 0xBB.
    for (int skipped = 0; reply[0] == SYNC_ANSWER[0] && reply[1] == SYNC_ANSWER[1]; ++skipped) {
        if (skipped == kMostSkipped) return link::Transfer{.timedOut = true, .bytes = length};
        // For a 24-byte reply, 22 bytes move to the front and the two still missing are read in at
        // offset 22.
        std::memmove(reply, reply + 2, length - 2);
        const link::Transfer t = link.Read(reply + length - 2, 2, readWaitMs);
        // The count covers what the buffer already holds: if one of the last two bytes of a
        // 24-byte reply came, it is 22 + 1 = 23.
        if (!t.ok || t.bytes < 2)
            return link::Transfer{t.ok, true, t.error, length - 2 + t.bytes, t.systemError};
    }
    return std::nullopt;
}

void ZeroReplyHead(BootContext& ctx) {
    std::fill_n(ctx.rxBuffer.begin(), kClearedReplyBytes, uint8_t{0});
}

bool Fits(size_t length) { return length <= kMaxPayload; }

// A failed exchange is reported by the one message box, and its reason.
std::optional<Reply> Reported(Exchanged exchanged, BootReport& report) {
    // Exchange has returned by now, so its mutex is free and the port is closed before the box
    // opens.
    if (!exchanged.reply) {
        report.messageBox(msg::kUartCommError);
        report.reason(exchanged.failure);
    }
    return std::move(exchanged.reply);
}

void ReadIdentity(BootContext& ctx, const Reply& reply, BootReport& report) {
    char block[kIdentityBlockSize] = {};
    for (size_t i = 0; i < kIdentityBlockSize; ++i)
        block[i] = static_cast<char>(reply.at(kIdentityFirst + i));
    // The text ends at the first zero byte; with none, all 20 bytes are taken, which is why the
    // length is bounded and the block needs no terminator.
    ctx.bootIdentity = ChipText(std::string_view(block, strnlen(block, kIdentityBlockSize)));
    // "AB_12" gives the family word "AB"; an identity without an underscore gives an empty one.
    const auto underscore = ctx.bootIdentity.find('_');
    ctx.familyWord =
        underscore == std::string::npos ? std::string() : ctx.bootIdentity.substr(0, underscore);
    ctx.flashSizeCode = reply.at(kFlashCodeByte);
    // A rule replaces only the values it sets. It is applied before the range check, so a size
    // code from a rule is the one checked.
    if (const IdentityRule* rule = IdentityRuleFor(ctx.bootIdentity)) {
        if (rule->familyWord) ctx.familyWord = *rule->familyWord;
        if (rule->flashSizeCode) ctx.flashSizeCode = *rule->flashSizeCode;
    }
    constexpr uint8_t kFirstBadFlashCode = 12;
    // Codes 0 to 11 pass. A higher one is reported but stays in the context, and the query still
    // counts as answered.
    if (ctx.flashSizeCode >= kFirstBadFlashCode) {
        char text[128];
        std::snprintf(text, sizeof text, msg::kFlashSizeParamErrorFmt, unsigned{ctx.flashSizeCode});
        report.messageBox(text);
    }
}

}  // namespace

// Not a test for CMD_GET_INFO, whose byte 3 is the first identity byte and not a status. The size
// is compared first so that length - 1 is surely the end byte's place.
bool ReplyAccepts(const Reply& reply, uint8_t command) {
    const size_t length = ReplyLength(command);
    return reply.bytes.size() >= length && reply.at(0) == kFrameStart && reply.code() == command &&
           reply.status() == 0 && reply.at(length - 1) == kFrameEnd;
}

// Looks at code and status only, not at the start and end bytes. An empty Reply reads as code 0
// and so does not pass.
bool VerifyPassed(const Reply& reply) { return reply.code() == CMD_VERIFY && reply.status() == 0; }

Exchanged Exchange(Session& session, const Request& request, bool afterSync) {
    auto& ctx = session.ctx;
    auto& link = session.link;
    const uint8_t command = request.command;
    std::lock_guard lock(session.exchangeMutex);
    // The payload limit is the caller's to keep; SendFrame tests it, this function does not. The
    // longest frame, 255 + 4 = 259 bytes, fits txFrame.
    const size_t frameLength = EncodeFrame(command, request.payload, ctx.txFrame);
    const uint32_t expected = ReplyLength(command);
    std::string failure;
    const link::Transfer write = link.Write(ctx.txFrame.data(), static_cast<uint32_t>(frameLength));
    if (!write.ok) {
        failure = NotSentReason(command, write);
    } else {
        // A reply cut short by the line's silence leaves stale bytes behind
        // otherwise; it is a failed exchange either way.
        ZeroReplyHead(ctx);
        link::Transfer read = link.Read(ctx.rxBuffer.data(), expected, request.readWaitMs);
        // Right after the sync, answers to earlier probes that came after
        // their read wait may still be queued ahead of the reply.
        if (read.ok && read.bytes >= expected && afterSync) {
            // A failed skip replaces the first read, so the check below handles both cases.
            if (auto skipped =
                    SkipLeadingSyncAnswers(link, ctx.rxBuffer.data(), expected, request.readWaitMs))
                read = *skipped;
        }
        if (!read.ok || read.bytes < expected)
            failure = NoReplyReason(command, read, expected, request.readWaitMs);
    }
    // The empty text stands for success here, so a reason must never be empty.
    if (!failure.empty()) {
        // Closed before the message box so that nothing else can exchange on
        // the port while the box waits for OK.
        link.ClosePort();
        return {std::nullopt, std::move(failure)};
    }
    // The bytes are copied while the mutex is still held; after that another exchange may
    // overwrite rxBuffer.
    return {Reply(std::span<const uint8_t>(ctx.rxBuffer.data(), expected)), {}};
}

RawExchanged SendRawFrame(Session& session, std::span<const uint8_t> frame, size_t capacity,
                          uint32_t readWaitMs) {
    auto& ctx = session.ctx;
    auto& link = session.link;
    // A larger capacity is cut to the 4096 bytes of rxBuffer, and the returned buffer then has
    // that size.
    capacity = std::min(capacity, ctx.rxBuffer.size());
    const size_t frameLength = std::min(frame.size(), ctx.txFrame.size());
    // The command byte follows the frame's start byte.
    const uint8_t command = frameLength > 1 ? frame[1] : 0;
    std::lock_guard lock(session.exchangeMutex);
    std::copy_n(frame.begin(), frameLength, ctx.txFrame.begin());
    std::string failure;
    const link::Transfer write = link.Write(ctx.txFrame.data(), static_cast<uint32_t>(frameLength));
    if (!write.ok) {
        failure = NotSentReason(command, write);
    } else {
        std::fill_n(ctx.rxBuffer.begin(), capacity, uint8_t{0});
        const link::Transfer read =
            link.Read(ctx.rxBuffer.data(), static_cast<uint32_t>(capacity), readWaitMs);
        // A short read is a success here, unlike in Exchange: the reply's length is not known
        // beforehand, so the caller goes by `received`.
        if (read.ok)
            return {RawReply{
                        std::vector<uint8_t>(ctx.rxBuffer.begin(), ctx.rxBuffer.begin() + capacity),
                        read.bytes},
                    {}};
        failure = NoReplyReason(command, read, static_cast<uint32_t>(capacity), readWaitMs);
    }
    link.ClosePort();
    return {std::nullopt, std::move(failure)};
}

std::optional<Reply> SendFrame(Session& session, BootReport& report, const Request& request) {
    // This refusal shows no box and leaves the port open, while an empty result from a failed
    // exchange has done both: shown the box and closed the port.
    if (!Fits(request.payload.size())) return std::nullopt;
    return Reported(Exchange(session, request), report);
}

void InterpretReply(BootContext& ctx, const Reply& reply, BootReport& report) {
    const uint8_t status = reply.status();
    switch (reply.code()) {
        case CMD_GET_INFO:
            ReadIdentity(ctx, reply, report);
            break;
        // Adds no text of its own, but the log is still shown below.
        case kReplyAck:
            break;
        case CMD_ERASE:
        case CMD_WRITE:
            report.appendLog(msg::kReplyOk);
            break;
        case CMD_VERIFY:
            // The bits are tested one by one: status 0x06 appends both failure lines.
            if (status == 0) report.appendLog(msg::kReplyOk);
            if (status & kVerifyImageCheckFailed) report.appendLog(msg::kVerifyFail);
            if (status & kVerifyCodeLengthAllOnes) report.appendLog(msg::kCodeLengthAllOnes);
            break;
        case CMD_RUN:
            if (status == 0) {
                report.appendLog(msg::kReplyOk);
                report.appendLog(msg::kAppRunning);
                report.appendLog(msg::kReconnectToDownload);
            } else {
                report.appendLog(msg::kAppRunError);
            }
            break;
        case kReplyUnknownCommand:
            report.appendLog(msg::kUnknownCommand);
            break;
        default:
            report.appendLog(msg::kUnknownResponse);
            break;
    }
    report.showLog();
}

bool GetInfo(Session& session, BootReport& report, uint32_t readWaitMs) {
    auto& ctx = session.ctx;
    // A failed query must not leave the previous chip's identity to be checked.
    ctx.bootIdentity.clear();
    ctx.familyWord.clear();
    ctx.flashSizeCode = 0;
    const auto reply =
        Reported(Exchange(session, {CMD_GET_INFO, {}, readWaitMs}, /*afterSync=*/true), report);
    if (!reply) return false;
    // The reply's code is not tested here. A whole reply with another code leaves the identity
    // empty although the result is true.
    InterpretReply(ctx, *reply, report);
    return true;
}

// When the connection is already held, the scope stays empty: it tests false and its release does
// nothing.
BusyScope::BusyScope(Session& session)
    : connection_(session.connection.tryHold() ? &session.connection : nullptr) {}

// The source is left empty, so the hold is released once, by its new owner.
BusyScope::BusyScope(BusyScope&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

BusyScope& BusyScope::operator=(BusyScope&& other) noexcept {
    // Without this test, moving a scope onto itself would release the hold it should keep.
    if (this != &other) {
        release();
        connection_ = std::exchange(other.connection_, nullptr);
    }
    return *this;
}

void BusyScope::release() {
    // The pointer is cleared before the call, so a later release or the destructor does nothing
    // more.
    if (connection_) std::exchange(connection_, nullptr)->release();
}

// Only looks and takes no hold, so the answer may be out of date by the time the worker tries to
// take the connection.
bool CheckNotBusy(Session& session, BootReport& report) {
    if (!session.connection.held()) return true;
    ReportBusy(report);
    return false;
}

void ReportBusy(BootReport& report) {
    report.appendLog(msg::kBusyRefused);
    report.showLog();
}

}  // namespace vesk::boot
