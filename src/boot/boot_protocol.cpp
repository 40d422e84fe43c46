#include "boot/boot_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "boot/boot_frame.h"
#include "boot/chip_table.h"
#include "boot/messages.h"

namespace vesk::boot {
namespace {

constexpr size_t kCodeByte = kReplyCodeByte;
constexpr size_t kLengthByte = kReplyLengthByte;
constexpr size_t kStatusByte = kReplyStatusByte;
constexpr size_t kIdentityFirst = 3;
constexpr size_t kFlashCodeByte = 22;

enum class ExchangeResult { Ok, Failed, Refused };

// Reads the rest of a reply whose head turned out to be a late sync answer:
// drops the two bytes and reads two more, as often as such answers lead.
bool SkipLeadingSyncAnswers(link::SerialLink& link, uint8_t* reply, uint32_t length) {
    constexpr int kMostSkipped = 16;
    for (int skipped = 0; reply[0] == SYNC_ANSWER[0] && reply[1] == SYNC_ANSWER[1]; ++skipped) {
        if (skipped == kMostSkipped) return false;
        std::memmove(reply, reply + 2, length - 2);
        uint32_t got = 0;
        if (!link.ReadPortCount(reply + length - 2, 2, got) || got < 2) return false;
    }
    return true;
}

ExchangeResult Exchange(Session& session, uint8_t command, const uint8_t* payload, int32_t length,
                        bool afterSync = false) {
    if (length < 0 || static_cast<size_t>(length) > kMaxPayload) return ExchangeResult::Refused;
    auto& ctx = session.ctx;
    auto& link = session.link;
    std::lock_guard lock(session.exchangeMutex);
    if (command == CMD_VERIFY) link.readTimeoutMs = kVerifyReadTimeoutMs;
    const size_t frameLength = EncodeFrame(
        command, std::span<const uint8_t>(payload, static_cast<size_t>(length)), ctx.txFrame);
    bool ok = link.WritePort(ctx.txFrame.data(), static_cast<uint32_t>(frameLength)) != 0;
    if (ok) {
        // A reply cut short by the line's silence leaves stale bytes behind
        // otherwise; it is a failed exchange either way.
        std::fill_n(ctx.rxBuffer.begin(), kClearedReplyBytes, uint8_t{0});
        const uint32_t expected = ReplyLength(command);
        uint32_t got = 0;
        ok = link.ReadPortCount(ctx.rxBuffer.data(), expected, got) != 0 && got >= expected;
        // Right after the sync, answers to earlier probes that came after
        // their read wait may still be queued ahead of the reply.
        if (ok && afterSync) ok = SkipLeadingSyncAnswers(link, ctx.rxBuffer.data(), expected);
    }
    if (!ok) {
        // Closed before the message box so that nothing else can exchange on
        // the port while the box waits for OK.
        link.ClosePort();
        return ExchangeResult::Failed;
    }
    link.readTimeoutMs = kExchangeReadTimeoutMs;
    return ExchangeResult::Ok;
}

// A failed exchange is reported by the one message box; true when it went well.
bool Reported(ExchangeResult result, BootReport& report) {
    if (result == ExchangeResult::Failed) report.messageBox(msg::kUartCommError);
    return result == ExchangeResult::Ok;
}

void ReadIdentity(BootContext& ctx, BootReport& report) {
    const auto* block = reinterpret_cast<const char*>(&ctx.rxBuffer[kIdentityFirst]);
    ctx.bootIdentity.assign(block, strnlen(block, kIdentityBlockSize));
    const auto underscore = ctx.bootIdentity.find('_');
    ctx.familyWord =
        underscore == std::string::npos ? std::string() : ctx.bootIdentity.substr(0, underscore);
    ctx.flashSizeCode = ctx.rxBuffer[kFlashCodeByte];
    if (const IdentityRule* rule = IdentityRuleFor(ctx.bootIdentity)) {
        if (rule->familyWord) ctx.familyWord = *rule->familyWord;
        if (rule->flashSizeCode) ctx.flashSizeCode = *rule->flashSizeCode;
    }
    constexpr uint8_t kFirstBadFlashCode = 12;
    if (ctx.flashSizeCode >= kFirstBadFlashCode) {
        char text[128];
        std::snprintf(text, sizeof text, msg::kFlashSizeParamErrorFmt, unsigned{ctx.flashSizeCode});
        report.messageBox(text);
    }
}

}  // namespace

void StageCommand(BootContext& ctx, uint8_t command, std::span<const uint8_t> payload) {
    const size_t n = std::min(payload.size(), kMaxPayload);
    ctx.stagedCommand = command;
    ctx.stagedLength = static_cast<int32_t>(n);
    std::copy_n(payload.begin(), n, ctx.stagedPayload.begin());
}

bool SendFrame(Session& session, BootReport& report, uint8_t command, const uint8_t* payload,
               int32_t length) {
    return Reported(Exchange(session, command, payload, length), report);
}

bool SendStaged(Session& session, BootReport& report) {
    auto& ctx = session.ctx;
    return SendFrame(session, report, ctx.stagedCommand, ctx.stagedPayload.data(),
                     ctx.stagedLength);
}

void InterpretReply(BootContext& ctx, BootReport& report) {
    const auto& rx = ctx.rxBuffer;
    const uint8_t code = rx[kCodeByte];
    const uint8_t status = rx[kStatusByte];
    ctx.stagedCommand = code;
    ctx.stagedLength = rx[kLengthByte];
    switch (code) {
        case CMD_GET_INFO:
            ReadIdentity(ctx, report);
            break;
        case kReplyAck:
            break;
        case CMD_ERASE:
        case CMD_WRITE:
            report.appendLog(msg::kReplyOk);
            break;
        case CMD_VERIFY:
            ctx.verifyPassed = status == 0 ? 1 : 0;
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

bool GetInfo(Session& session, BootReport& report) {
    auto& ctx = session.ctx;
    // A failed query must not leave the previous chip's identity to be checked.
    ctx.bootIdentity.clear();
    ctx.familyWord.clear();
    ctx.flashSizeCode = 0;
    StageCommand(ctx, CMD_GET_INFO);
    if (!Reported(Exchange(session, CMD_GET_INFO, nullptr, 0, /*afterSync=*/true), report))
        return false;
    InterpretReply(ctx, report);
    return true;
}

BusyScope::BusyScope(Session& session) : session_(session) {
    bool expected = false;
    held_ = session_.busy.compare_exchange_strong(expected, true);
}

BusyScope::~BusyScope() {
    if (held_) session_.busy = false;
}

bool CheckNotBusy(Session& session, BootReport& report) {
    if (!session.busy) return true;
    report.appendLog(msg::kBusyRefused);
    report.showLog();
    return false;
}

}  // namespace vesk::boot
