#include "console/console_runner.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "boot/boot_frame.h"
#include "boot/boot_protocol.h"
#include "boot/messages.h"
#include "console/command_script.h"
#include "console/messages.h"
#include "console/typed_frame.h"

namespace vesk::console {
namespace {

constexpr uint32_t kNormalReadTimeoutMs = boot::kExchangeReadTimeoutMs;
using boot::kVerifyReadTimeoutMs;
constexpr size_t kScriptReplyBytes = boot::kClearedReplyBytes;
using boot::kReplyLengthByte;

std::span<uint8_t, kMaxFrameBytes> TxSpan(boot::BootContext& ctx) {
    return std::span<uint8_t, kMaxFrameBytes>(ctx.txFrame.data(), kMaxFrameBytes);
}

// Write the frame, then read its reply with `read`. The exchange mutex keeps
// it apart from every other exchange; a failure closes the port before the
// caller reports it.
template <typename Read>
bool Exchange(boot::Session& session, size_t count, Read read) {
    std::lock_guard lock(session.exchangeMutex);
    auto& link = session.link;
    if (link.WritePort(session.ctx.txFrame.data(), static_cast<uint32_t>(count)) && read())
        return true;
    link.ClosePort();
    return false;
}

}  // namespace

SendResult SendTypedFrame(boot::Session& session, std::string_view text, ConsoleReport& report) {
    if (!boot::CheckNotBusy(session, report)) return {SendOutcome::Busy, 0, 0};
    auto& ctx = session.ctx;
    auto& link = session.link;
    const TypedFrame frame = ParseTypedFrame(text, TxSpan(ctx));
    if (frame.status == TypedStatus::OddCount) report.messageBox(msg::kOddCharacters);
    if (frame.status == TypedStatus::TooLong) report.messageBox(msg::kFrameTooLong);
    if (ctx.txFrame[1] == boot::CMD_VERIFY) link.readTimeoutMs = kVerifyReadTimeoutMs;

    SendResult result;
    if (frame.count != 0) {
        uint32_t got = 0;
        const bool ok = Exchange(session, frame.count, [&] {
            std::fill(ctx.rxBuffer.begin(), ctx.rxBuffer.end(), uint8_t{0});
            return link.ReadPortCount(ctx.rxBuffer.data(), ctx.rxBuffer.size(), got) != 0;
        });
        if (!ok) {
            report.messageBox(boot::msg::kUartCommError);
            return {SendOutcome::LinkFailed, static_cast<uint32_t>(frame.count), 0};
        }
        report.appendReply(FormatReply(ctx.txFrame, ctx.rxBuffer, got));
        report.setRxLength(got);
        result = {SendOutcome::Sent, static_cast<uint32_t>(frame.count), got};
    }
    link.readTimeoutMs = kNormalReadTimeoutMs;
    return result;
}

ScriptResult RunScript(boot::Session& session, const std::string& path, ConsoleReport& report) {
    boot::BusyScope busy(session);
    if (!busy) {
        report.appendLog(boot::msg::kBusyRefused);
        report.showLog();
        return {ScriptOutcome::Busy, 0, 0};
    }
    // The whole file is read first: a script is small, and a read failure
    // (a directory, an unreadable file) then happens before anything is sent.
    std::string contents;
    if (!ReadScriptFile(path, contents)) {
        char text[1024];
        std::snprintf(text, sizeof text, msg::kScriptOpenFailedFmt, path.c_str());
        report.messageBox(text);
        return {ScriptOutcome::OpenFailed, 0, 0};
    }

    auto& ctx = session.ctx;
    auto& link = session.link;
    const auto total = static_cast<uint32_t>(contents.size());
    report.setProgressRange(total / 16);
    session.progressPosition = 0;
    report.setProgressPos(0);
    report.setRunState(msg::kExecutingByStep);

    ScriptResult result;
    auto stop = [&](ScriptOutcome outcome) {
        report.setProgressPos(total / 16);
        result.outcome = outcome;
        return result;
    };

    size_t pos = 0;
    uint32_t consumed = 0;
    while (pos < contents.size()) {
        // The consumed count follows the real line ends, so a file with
        // single-character line ends is read to its last line.
        const ScriptTextLine next = NextScriptLine(contents, pos);
        const std::string_view line = next.text;
        consumed += static_cast<uint32_t>(next.next - pos);
        pos = next.next;
        ++result.lastLine;
        if (line.empty()) continue;
        session.progressPosition = consumed;

        const ScriptLine parsed = ParseScriptLine(line, TxSpan(ctx));
        switch (parsed.kind) {
            case ScriptLineKind::FirstByteNotAa:
            case ScriptLineKind::OddCount:
            case ScriptLineKind::TooLong:
                report.messageBox(ScriptLineMessage(parsed.kind, result.lastLine));
                return stop(ScriptOutcome::FormatError);
            case ScriptLineKind::Skip:
                break;
            case ScriptLineKind::Frame: {
                const bool ok = Exchange(session, parsed.count, [&] {
                    std::fill_n(ctx.rxBuffer.begin(), kScriptReplyBytes, uint8_t{0});
                    return link.ReadPort(ctx.rxBuffer.data(), kScriptReplyBytes) != 0;
                });
                if (!ok) {
                    report.messageBox(boot::msg::kUartCommError);
                    return stop(ScriptOutcome::LinkFailed);
                }
                ++result.framesSent;
                const uint32_t m = ctx.rxBuffer[kReplyLengthByte] + 4u;
                report.appendReply(FormatReply(ctx.txFrame, ctx.rxBuffer, m));
                report.setRxLength(m);
                break;
            }
        }
        report.setProgressPos(session.progressPosition / 16);
        if (!report.betweenLines()) {
            report.setRunState(msg::kScriptStopped);
            result.outcome = ScriptOutcome::Stopped;
            return result;
        }
    }
    report.setRunState(msg::kScriptComplete);
    return result;
}

}  // namespace vesk::console
