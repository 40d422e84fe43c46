#include "boot/operations.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "boot/boot_frame.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/download.h"
#include "boot/messages.h"

namespace vesk::boot {
namespace {

// The EEPROM pages an erase clears, and the data-image starts that put the
// image on the lower page too.
constexpr uint32_t kEepromUpperPage = 0x8C00;
constexpr uint32_t kEepromLowerPage = 0x8A00;
constexpr uint32_t kLowerPageLast = 0x8BFF;

void ClearReplyHead(Session& session) {
    std::lock_guard lock(session.exchangeMutex);
    std::fill_n(session.ctx.rxBuffer.begin(), kClearedReplyBytes, uint8_t{0});
}

// The reply in rxBuffer is the command's own and reports success.
bool ReplyAccepted(const BootContext& ctx, uint8_t command) {
    const auto& rx = ctx.rxBuffer;
    return rx[0] == kFrameStart && rx[1] == command && rx[3] == 0;
}

bool SendSectorErase(Session& session, BootReport& report, uint32_t page) {
    uint8_t payload[4];
    PutLe32(payload, page & kEepromAddressMask);
    StageCommand(session.ctx, CMD_ERASE_SECTOR, payload);
    return SendStaged(session, report);
}

EraseOutcome EraseRefused(BootReport& report) {
    report.appendLog(msg::kEraseFail);
    report.showLog();
    return EraseOutcome::Rejected;
}

}  // namespace

EraseOutcome Erase(Session& session, BootReport& report, ImageKinds kinds) {
    auto& ctx = session.ctx;
    ClearReplyHead(session);
    if (!kinds.any()) {
        report.messageBox(msg::kSelectDataTypes);
        return EraseOutcome::NothingSelected;
    }
    if (kinds.code) {
        StageCommand(ctx, CMD_ERASE);
        if (!SendStaged(session, report)) return EraseOutcome::LinkFailed;
        if (!ReplyAccepted(ctx, CMD_ERASE)) {
            report.appendLog(msg::kErasing);
            return EraseRefused(report);
        }
    }
    // The data area needs no command of its own; the log reports it erased.
    if (kinds.data) ctx.rxBuffer[1] = CMD_ERASE;
    report.appendLog(msg::kErasing);

    if (kinds.eeprom && ChipFor(session.selection.chipType).hasEeprom) {
        if (!SendSectorErase(session, report, kEepromUpperPage)) return EraseOutcome::LinkFailed;
        if (!ReplyAccepted(ctx, CMD_ERASE_SECTOR)) return EraseRefused(report);
        const uint32_t start = session.dataImage.startAddress;
        if (start >= kEepromLowerPage && start <= kLowerPageLast) {
            if (!SendSectorErase(session, report, kEepromLowerPage))
                return EraseOutcome::LinkFailed;
            if (!ReplyAccepted(ctx, CMD_ERASE_SECTOR)) return EraseRefused(report);
        }
    }
    InterpretReply(ctx, report);
    return EraseOutcome::Erased;
}

VerifyOutcome Verify(Session& session, BootReport& report) {
    auto& ctx = session.ctx;
    report.appendLog(msg::kVerifying);
    ClearReplyHead(session);
    // Only this reply may decide whether the application is started.
    ctx.verifyPassed = 0;
    StageCommand(ctx, CMD_VERIFY);
    if (!SendStaged(session, report)) return VerifyOutcome::LinkFailed;
    InterpretReply(ctx, report);
    return VerifyOutcome::Answered;
}

RunOutcome RunApplication(Session& session, BootReport& report,
                          const std::function<void()>& onStarted) {
    auto& ctx = session.ctx;
    report.appendLog(msg::kRunning);
    StageCommand(ctx, CMD_RUN);
    if (!SendStaged(session, report)) return RunOutcome::LinkFailed;
    const bool started = ReplyAccepted(ctx, CMD_RUN);
    if (started && onStarted) onStarted();
    InterpretReply(ctx, report);
    return started ? RunOutcome::Started : RunOutcome::RunError;
}

bool ReadApplicationOutput(Session& session, BootReport& report, uint32_t waitMs) {
    auto& ctx = session.ctx;
    auto& link = session.link;
    uint32_t got = 0;
    bool arrived = false;
    {
        std::lock_guard lock(session.exchangeMutex);
        ctx.rxBuffer.fill(0);
        link.readTimeoutMs = waitMs;
        arrived = link.ReadPortCount(ctx.rxBuffer.data(),
                                     static_cast<uint32_t>(ctx.rxBuffer.size()), got) != 0;
        link.readTimeoutMs = kExchangeReadTimeoutMs;
    }
    if (!arrived) return false;
    const auto* text = reinterpret_cast<const char*>(ctx.rxBuffer.data());
    report.appendLog(msg::kLineEnd);
    report.appendLog(std::string_view(text, strnlen(text, got)));
    report.showLog();
    return true;
}

}  // namespace vesk::boot
