/*
 * Words the reason lines for what went wrong between the program and the chip: a frame that did
 * not go out, a reply that was lost, missing or short, a refusal, an identity not accepted. The
 * functions build on CommandText for the command and TransferText for the link's side, and fill
 * their patterns through FormatReason. They return text and keep no state;
 * ReportOpenFailureReasons instead hands its lines straight to the report.
 */
#include "boot/reasons.h"

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "link/open_failure.h"
#include "link/system_error.h"

namespace vesk::boot {

namespace {

// Both baud commands share one wording, and a code without a case gets a general name. Callers
// copy the view into a std::string because a printf pattern needs a terminated string, which a
// view does not promise.
std::string_view CommandName(uint8_t command) {
    switch (command) {
        case CMD_GET_INFO:
            return msg::kCommandIdentity;
        case CMD_SWITCH_115200:
        case CMD_SET_BAUD:
            return msg::kCommandBaud;
        case CMD_ERASE:
            return msg::kCommandErase;
        case CMD_ERASE_SECTOR:
            return msg::kCommandEraseSector;
        case CMD_WRITE:
            return msg::kCommandWrite;
        case CMD_WRITE_WORD:
            return msg::kCommandWriteWord;
        case CMD_VERIFY:
            return msg::kCommandVerify;
        case CMD_RUN:
            return msg::kCommandRun;
        default:
            return msg::kCommandOther;
    }
}

}  // namespace

std::string CommandText(uint8_t command) {
    return FormatReason(msg::kCommandFmt, unsigned{command},
                        std::string(CommandName(command)).c_str());
}

std::string TransferText(const link::Transfer& transfer) {
    if (transfer.timedOut) return std::string(msg::kTimedOut);
    const link::SystemError error = link::DescribeSystemError(transfer.error, transfer.systemError);
    return FormatReason(msg::kSystemErrorFmt, error.number, error.text.c_str());
}

std::string NotSentReason(uint8_t command, const link::Transfer& write) {
    return FormatReason(msg::kNotSentFmt, CommandText(command).c_str(),
                        TransferText(write).c_str());
}

// A link failure is told first, then silence, then a cut reply. With 8 bytes expected, a timed-out
// read of 0 bytes gives the no-reply text with the wait, one of 3 bytes the short-reply text with
// 3 and 8.
std::string NoReplyReason(uint8_t command, const link::Transfer& read, uint32_t expected,
                          uint32_t waitMs) {
    const std::string what = CommandText(command);
    if (!read.ok && !read.timedOut)
        return FormatReason(msg::kReplyLostFmt, what.c_str(), TransferText(read).c_str());
    if (read.bytes == 0) return FormatReason(msg::kNoReplyFmt, what.c_str(), waitMs);
    return FormatReason(msg::kShortReplyFmt, what.c_str(), read.bytes, expected);
}

std::string BlockRefusedReason(uint8_t command, uint32_t address, const Reply& reply) {
    return FormatReason(msg::kBlockRefusedFmt, std::string(CommandName(command)).c_str(), address,
                        unsigned{reply.code()}, unsigned{reply.status()});
}

std::string RefusedReason(uint8_t command, const Reply& reply) {
    return FormatReason(msg::kRefusedFmt, std::string(CommandName(command)).c_str(),
                        unsigned{reply.code()}, unsigned{reply.status()});
}

std::string IdentityRejectedReason(const std::string& identity, const std::string& chipType) {
    // An empty identity gets a placeholder, so the line shows no blank where the chip's answer
    // belongs.
    const std::string shown = identity.empty() ? std::string(msg::kEmptyIdentity) : identity;
    return FormatReason(msg::kIdentityRejectedFmt, shown.c_str(), chipType.c_str());
}

std::string ProbeFailedReason(const link::Transfer& transfer) {
    return FormatReason(msg::kProbeFailedFmt, TransferText(transfer).c_str());
}

void ReportOpenFailureReasons(const Session& session, BootReport& report,
                              const std::string& portName, int error) {
    for (const auto& line :
         link::OpenFailureReasons(portName, error, session.link.device().lastSystemError()))
        report.reason(line);
}

}  // namespace vesk::boot
