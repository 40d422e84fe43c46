/*
 * Sends frames written as text over a boot session and shows the replies through a ConsoleReport:
 * one typed frame, or a script line by line. Both entry points take the session's BusyScope before
 * anything else and hold it until they return, so a second call meanwhile reports busy. Each frame
 * is parsed into a local buffer and goes through boot::SendRawFrame, and the next script line
 * waits until that exchange has ended.
 */
#include "console/console_runner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "console/command_script.h"
#include "console/console_messages.h"
#include "console/typed_frame.h"

namespace vesk::console {
namespace {

constexpr size_t kScriptReplyBytes = boot::kClearedReplyBytes;
using boot::kReplyLengthByte;

// A typed or script frame, parsed before it is handed to the exchange.
using FrameBytes = std::array<uint8_t, kMaxFrameBytes>;

}  // namespace

SendResult SendTypedFrame(boot::Session& session, std::string_view text, ConsoleReport& report) {
    // Held while the reply is awaited: the window's page sends from a worker.
    boot::BusyScope busy(session);
    if (!busy) {
        boot::ReportBusy(report);
        return {SendOutcome::Busy, 0, 0};
    }
    FrameBytes tx{};
    const TypedFrame frame = ParseTypedFrame(text, tx);
    if (frame.status == TypedStatus::OddCount) report.messageBox(msg::kOddCharacters);
    if (frame.status == TypedStatus::TooLong) report.messageBox(msg::kFrameTooLong);
    // Only the count decides here: the message boxes above do not themselves end the send.
    if (frame.count == 0) return {};

    const auto [reply, failure] =
        boot::SendRawFrame(session, std::span(tx.data(), frame.count), session.ctx.rxBuffer.size(),
                           boot::ReplyWaitMs(tx[1]));
    if (!reply) {
        report.messageBox(boot::msg::kUartCommError);
        report.reason(failure);
        return {SendOutcome::LinkFailed, static_cast<uint32_t>(frame.count), 0};
    }
    report.appendReply(FormatReply(tx, reply->buffer, reply->received));
    report.setRxLength(reply->received);
    return {SendOutcome::Sent, static_cast<uint32_t>(frame.count), reply->received};
}

// Lines are parsed as they are reached, so frames before a malformed line have already been sent
// when it ends the run; framesSent tells how many got a reply.
ScriptResult RunScript(boot::Session& session, const std::string& path, ConsoleReport& report) {
    boot::BusyScope busy(session);
    if (!busy) {
        boot::ReportBusy(report);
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

    FrameBytes tx{};
    const auto total = static_cast<uint32_t>(contents.size());
    // Progress counts in units of 16 file bytes: a 1000-byte script has range 62, and 500 bytes
    // consumed show as 31.
    report.setProgressRange(total / 16);
    session.progressPosition = 0;
    report.setProgressPos(0);
    report.setRunState(msg::kExecutingByStep);

    ScriptResult result;
    // Ends a run on a bad line or a failed link: the bar goes to its end, while lastLine and
    // framesSent keep what was reached.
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
        // Counted before the empty-line test, so the number in a message matches the file.
        ++result.lastLine;
        // An empty line passes over the progress update and the stop check below; a comment line
        // goes through both.
        if (line.empty()) continue;
        session.progressPosition = consumed;

        const ScriptLine parsed = ParseScriptLine(line, tx);
        switch (parsed.kind) {
            case ScriptLineKind::FirstByteNotAa:
            case ScriptLineKind::OddCount:
            case ScriptLineKind::TooLong:
                report.messageBox(ScriptLineMessage(parsed.kind, result.lastLine));
                return stop(ScriptOutcome::FormatError);
            case ScriptLineKind::Skip:
                break;
            case ScriptLineKind::Frame: {
                // Unlike a typed frame, every script frame gets the same reply size and read
                // timeout, whatever its second byte.
                const auto [reply, failure] =
                    boot::SendRawFrame(session, std::span(tx.data(), parsed.count),
                                       kScriptReplyBytes, boot::kExchangeReadTimeoutMs);
                if (!reply) {
                    report.messageBox(boot::msg::kUartCommError);
                    report.reason(failure);
                    return stop(ScriptOutcome::LinkFailed);
                }
                ++result.framesSent;
                // The reply's own length byte says how much of it to show.
                const uint32_t m = reply->buffer[kReplyLengthByte] + 4u;
                report.appendReply(FormatReply(tx, reply->buffer, m));
                report.setRxLength(m);
                break;
            }
        }
        report.setProgressPos(session.progressPosition / 16);
        // Asked only after a line is finished, so a stop does not cut an exchange short and the
        // last reply is already shown. The bar stays where it was, unlike after an error.
        if (!report.betweenLines()) {
            report.setRunState(msg::kScriptStopped);
            result.outcome = ScriptOutcome::Stopped;
            return result;
        }
    }
    // An empty file comes straight here, with no line read and nothing sent.
    report.setRunState(msg::kScriptComplete);
    return result;
}

}  // namespace vesk::console
