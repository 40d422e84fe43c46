/*
 * Carries out erase, verify and run as single commands and turns the chip's answers into outcomes
 * and log text. The three share one path: SendFrame gives a reply or nothing, nothing ends the
 * step as LinkFailed, and a reply is judged and handed to InterpretReply with the session's
 * context. ReadApplicationOutput sends no command; it reads the link directly under the exchange
 * mutex, so the port must still be open.
 */
#include "boot/operations.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/chip_text.h"
#include "boot/connection.h"
#include "boot/download.h"
#include "boot/reasons.h"

namespace vesk::boot {
namespace {

// The EEPROM pages an erase clears, and the data-image starts that put the
// image on the lower page too.
constexpr uint32_t kEepromUpperPage = 0x8C00;
constexpr uint32_t kEepromLowerPage = 0x8A00;
// Ends just below the upper page: an image starting at 0x8C00 needs only that page, which is
// erased in any case.
constexpr uint32_t kLowerPageLast = 0x8BFF;

// What the log reports for the data area, which needs no command of its own.
constexpr uint8_t kDataAreaErased[] = {kFrameStart, CMD_ERASE, 0x01, 0x00, kFrameEnd};
// What is interpreted when no command went out at all.
constexpr uint8_t kNothingSent[5] = {};

// The page goes out masked, so 0x8C00 is sent as 0x0C00.
std::optional<Reply> SendSectorErase(Session& session, BootReport& report, uint32_t page) {
    uint8_t payload[4];
    PutLe32(payload, page & kEepromAddressMask);
    return SendFrame(session, report, RequestFor(CMD_ERASE_SECTOR, payload));
}

// Expects the caller to have appended kErasing already, so that the fail word completes that line
// and the reason comes after it.
EraseOutcome EraseRefused(BootReport& report, uint8_t command, const Reply& reply) {
    report.appendLog(msg::kEraseFail);
    report.showLog();
    report.reason(RefusedReason(command, reply));
    return EraseOutcome::Rejected;
}

}  // namespace

// The order decides which refusal is given: Data and EEPROM together on a chip without EEPROM is
// NoEeprom, not DataAndEeprom.
ImageChoice CheckImageChoice(const ChipRow& row, ImageKinds kinds) {
    if (kinds.eeprom && !row.hasEeprom) return ImageChoice::NoEeprom;
    if (kinds.data && kinds.eeprom) return ImageChoice::DataAndEeprom;
    return kinds.any() ? ImageChoice::Taken : ImageChoice::NoImage;
}

EraseOutcome Erase(Session& session, BootReport& report, const ConnectedChip& chip,
                   ImageKinds kinds) {
    auto& ctx = session.ctx;
    if (!kinds.any()) {
        report.messageBox(msg::kSelectDataTypes);
        return EraseOutcome::NothingSelected;
    }
    // The reply the log reports: that of the last command sent.
    Reply last{kNothingSent};
    // kErasing is appended only once a reply is there, so an unanswered CMD_ERASE leaves no such
    // line in the log.
    if (kinds.code) {
        const auto reply = SendFrame(session, report, RequestFor(CMD_ERASE));
        if (!reply) return EraseOutcome::LinkFailed;
        if (!ReplyAccepts(*reply, CMD_ERASE)) {
            report.appendLog(msg::kErasing);
            return EraseRefused(report, CMD_ERASE, *reply);
        }
        last = *reply;
    }
    // Replaces the code area's reply, which was already accepted above; an EEPROM erase below
    // replaces it in turn.
    if (kinds.data) last = Reply{kDataAreaErased};
    report.appendLog(msg::kErasing);

    if (kinds.eeprom && ChipFor(chip.chipType).hasEeprom) {
        std::vector<uint32_t> pages = {kEepromUpperPage};
        // Copies the start under the lock and lets go before the erase commands, so the image
        // mutex is not held while the chip works.
        const uint32_t start = [&session] {
            std::lock_guard lock(session.imageMutex);
            return session.dataImage.startAddress;
        }();
        if (start >= kEepromLowerPage && start <= kLowerPageLast) pages.push_back(kEepromLowerPage);
        for (const uint32_t page : pages) {
            const auto reply = SendSectorErase(session, report, page);
            if (!reply) return EraseOutcome::LinkFailed;
            if (!ReplyAccepts(*reply, CMD_ERASE_SECTOR))
                return EraseRefused(report, CMD_ERASE_SECTOR, *reply);
            last = *reply;
        }
    }
    InterpretReply(ctx, last, report);
    return EraseOutcome::Erased;
}

VerifyOutcome Verify(Session& session, BootReport& report) {
    auto& ctx = session.ctx;
    report.appendLog(msg::kVerifying);
    const auto reply = SendFrame(session, report, RequestFor(CMD_VERIFY));
    if (!reply) return VerifyOutcome::LinkFailed;
    InterpretReply(ctx, *reply, report);
    // Comes after InterpretReply, so the reason follows what that reports.
    if (!ReplyAccepts(*reply, CMD_VERIFY)) report.reason(RefusedReason(CMD_VERIFY, *reply));
    return VerifyPassed(*reply) ? VerifyOutcome::Passed : VerifyOutcome::Failed;
}

RunOutcome RunApplication(Session& session, BootReport& report, AfterRun after,
                          const std::function<void()>& onStarted) {
    auto& ctx = session.ctx;
    report.appendLog(msg::kRunning);
    const auto reply = SendFrame(session, report, RequestFor(CMD_RUN));
    if (!reply) return RunOutcome::LinkFailed;
    const bool started = ReplyAccepts(*reply, CMD_RUN);
    // A refused run leaves the connection as it is and does not call onStarted.
    if (started) {
        if (after == AfterRun::Disconnect) {
            Disconnect(session);
        } else {
            ApplicationStarted(session);
        }
        if (onStarted) onStarted();
    }
    InterpretReply(ctx, *reply, report);
    return started ? RunOutcome::Started : RunOutcome::RunError;
}

bool ReadApplicationOutput(Session& session, BootReport& report, uint32_t waitMs) {
    auto& ctx = session.ctx;
    bool arrived = false;
    std::string output;
    {
        // The receive buffer is shared through the session, so the lock covers both the read and
        // the copy into `output`; reporting waits until it is released.
        std::lock_guard lock(session.exchangeMutex);
        ctx.rxBuffer.fill(0);
        const link::Transfer read = session.link.Read(
            ctx.rxBuffer.data(), static_cast<uint32_t>(ctx.rxBuffer.size()), waitMs);
        arrived = read.ok;
        if (arrived) {
            const auto* text = reinterpret_cast<const char*>(ctx.rxBuffer.data());
            // strnlen is capped at the bytes read because a full buffer may hold no zero byte.
            // Five bytes 'A' 'B' 0 'C' 'D' give "AB".
            output = ChipText(std::string_view(text, strnlen(text, read.bytes)), true);
        }
    }
    if (!arrived) return false;
    report.appendLog(msg::kLineEnd);
    report.appendLog(output);
    report.showLog();
    return true;
}

}  // namespace vesk::boot
