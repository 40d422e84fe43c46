/*
 * Brings a boot loader from the first sync probe to an accepted, connected chip, and ends that
 * connection again. The caller opens the port first; RunConnect then probes, reads the identity,
 * checks the family, switches the rate and marks the session connected. The steps share the
 * session's link, buffers and connection state. Disconnect may come from another thread at any
 * point, so the steps check for a closed connection again after operations that can block or fail.
 * RunConnectWithin adds a time limit by calling Disconnect from a watchdog thread.
 */
#include "boot/connection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/reasons.h"
#include "image/image_logs.h"

namespace vesk::boot {
namespace {

using std::chrono::milliseconds;

// Goes in front of the four rate bytes in the CMD_SET_BAUD payload.
constexpr uint8_t kSetBaudSelector = 0x05;

bool Closed(const Session& session) { return session.connection.closed(); }

}  // namespace

SyncResult SyncOnce(Session& session, bool dtrReset, link::Transfer* writeFailure) {
    auto& ctx = session.ctx;
    auto& link = session.link;
    // Held from filling txFrame to judging the answer, because both buffers belong to the session
    // and another exchange would overwrite them.
    std::lock_guard lock(session.exchangeMutex);
    std::copy(SYNC_PROBE.begin(), SYNC_PROBE.end(), ctx.txFrame.begin());
    // The flag limits the pulse to one per connection. RunConnect calls this in a loop, and a
    // pulse before each probe would keep resetting the chip. Disconnect and ApplicationStarted
    // clear the flag.
    if (!session.dtrPulseDone && dtrReset) {
        link.SetDtr(true);
        std::this_thread::sleep_for(milliseconds(kDtrPulseMs));
        link.SetDtr(false);
        session.dtrPulseDone = true;
    }
    if (const link::Transfer t = link.Write(ctx.txFrame.data(), SYNC_PROBE.size()); !t.ok) {
        link.ClosePort();
        if (writeFailure) *writeFailure = t;
        return SyncResult::WriteFailed;
    }
    // Wipes the previous probe's bytes, so an old answer can't be taken for a new one.
    ctx.rxBuffer[0] = ctx.rxBuffer[1] = 0;
    const link::Transfer read =
        link.Read(ctx.rxBuffer.data(), SYNC_ANSWER.size(), kSyncReadTimeoutMs);
    // A timeout, a short read and wrong bytes all count as NoAnswer, which simply leads RunConnect
    // to probe again.
    const bool answered = read.ok && read.bytes == SYNC_ANSWER.size() &&
                          std::equal(SYNC_ANSWER.begin(), SYNC_ANSWER.end(), ctx.rxBuffer.begin());
    return answered ? SyncResult::Answered : SyncResult::NoAnswer;
}

bool SwitchBaud(Session& session, BootReport& report, const ChipSelection& sel) {
    auto& ctx = session.ctx;
    // Success without any exchange: the chip and the port both stay at the opening rate.
    if (const IdentityRule* rule = IdentityRuleFor(ctx.bootIdentity);
        rule && rule->suppressesBaudSwitch)
        return true;

    uint32_t newRate = kBaud115200;
    uint8_t payload[5] = {};
    Request request = RequestFor(CMD_SWITCH_115200, std::span(payload, 1));
    if (ChipFor(sel.chipType).switchRule == SwitchRule::Only115200Command) {
        if (sel.baudText != kDefaultBaudText) return true;
    } else {
        // The rows with this rule, and the row for unknown types, already open at 115200, so there
        // is nothing to switch.
        if (sel.baudText == kDefaultBaudText) return true;
        const auto rate = ParseBaudText(sel.baudText);
        if (!rate) {
            // Never switch a chip to rate 0: it would be lost until reset.
            report.messageBox(msg::kBaudNotNumber);
            session.link.ClosePort();
            return false;
        }
        newRate = *rate;
        payload[0] = kSetBaudSelector;
        PutLe32(payload + 1, newRate);
        request = RequestFor(CMD_SET_BAUD, payload);
    }
    // The reply comes at the old rate; it is not interpreted.
    if (!SendFrame(session, report, request)) return false;
    // The chip has been told to change its rate, so the port is closed and reopened at newRate to
    // follow it. Example: KT470xP opened at 115200 with "460800" chosen is reopened at 460800.
    session.link.ClosePort();
    // Without this check a Disconnect during the exchange would be undone by the reopen below.
    if (Closed(session)) return false;
    if (const int error = session.link.Open(sel.portName, newRate); error != 0) {
        report.messageBox(msg::kUartCommError);
        ReportOpenFailureReasons(session, report, sel.portName, error);
        return false;
    }
    // Close may have run between the check and the open: it must win.
    if (Closed(session)) {
        session.link.ClosePort();
        return false;
    }
    return true;
}

ConnectedChip CaughtChip(Session& session, const std::string& chipType, ConnectAddresses previous) {
    uint32_t codeStart = 0;
    {
        // Holds the image lock just long enough to copy the start address; the address calculation
        // runs without it.
        std::lock_guard lock(session.imageMutex);
        codeStart = session.codeImage.startAddress;
    }
    const uint8_t flashSizeCode = session.ctx.flashSizeCode;
    return {chipType, flashSizeCode,
            AddressesFor(ChipFor(chipType), flashSizeCode, codeStart, previous)};
}

int OpenAtOpeningRate(Session& session, const ChipSelection& selection) {
    // Uses the row's opening rate, not selection.baudText. The chosen rate takes effect later, in
    // SwitchBaud.
    const ChipRow& row = ChipFor(selection.chipType);
    // The slow chips' adapters want a moment before the port is reopened.
    if (row.openingBaud != kBaud115200) std::this_thread::sleep_for(milliseconds(1));
    return session.link.Open(selection.portName, row.openingBaud);
}

void AppendConnectHeader(Session& session, BootReport& report, const std::string& baudText,
                         const std::tm& t) {
    auto& ctx = session.ctx;
    report.appendLog(msg::kHeaderRule);
    // Counts attempts, not successes: the number rises before the first probe is sent.
    ++ctx.chipCount;
    char date[96];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 stand for year 25, month 1.
    std::snprintf(date, sizeof date, msg::kHeaderDateFmt, t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    char count[48];
    std::snprintf(count, sizeof count, msg::kChipCountFmt, ctx.chipCount);
    ctx.chipCountLine = count;
    report.appendLog(std::string(date) + ctx.chipCountLine);
    report.appendLog(std::string(msg::kUartConfigPrefix) + baudText +
                     std::string(msg::kUartConfigSuffix));
    report.appendLog(msg::kConnecting);
    report.showLog();
}

void AppendConnectHeader(Session& session, BootReport& report, const std::string& baudText) {
    AppendConnectHeader(session, report, baudText, image::LocalTimeNow());
}

ConnectResult RunConnect(Session& session, BootReport& windowReport, const ConnectRequest& request,
                         const ConnectHooks& hooks) {
    SilentAfterClose report(windowReport, session);
    // Claims the connection until this function returns, by whichever path. A caller that finds it
    // taken leaves before touching the link or the buffers.
    BusyScope busy(session);
    if (!busy) {
        ReportBusy(report);
        return {ConnectOutcome::Busy, {}};
    }
    auto& ctx = session.ctx;
    const ChipSelection& sel = request.selection;

    // Has no limit of its own: it ends on an answer, a closed connection or a failed write.
    // RunConnectWithin depends on the closed check to stop it.
    for (;;) {
        link::Transfer failure;
        const SyncResult r = SyncOnce(session, request.dtrReset, &failure);
        if (r == SyncResult::Answered) break;
        // Tested before WriteFailed because Disconnect closes the port under a running probe. The
        // write error that may follow is then a cancellation, not a link failure to report.
        if (Closed(session)) return {ConnectOutcome::Cancelled, {}};
        if (r == SyncResult::WriteFailed) {
            report.reason(ProbeFailedReason(failure));
            return {ConnectOutcome::LinkFailed, {}};
        }
    }
    std::this_thread::sleep_for(milliseconds(kAfterSyncPauseMs));

    if (!GetInfo(session, report)) {
        if (Closed(session)) return {ConnectOutcome::Cancelled, {}};
        report.appendLog(msg::kConnectStoppedNoIdentity);
        report.showLog();
        return {ConnectOutcome::LinkFailed, {}};
    }
    // The check comes before SwitchBaud, so a chip of the wrong family is never sent a rate
    // command chosen for another type.
    if (!FamilyAccepted(sel.chipType, ctx.familyWord)) {
        report.messageBox(msg::kCheckMcuType);
        report.reason(IdentityRejectedReason(ctx.bootIdentity, sel.chipType));
        return {ConnectOutcome::ChipRejected, {}};
    }
    if (!SwitchBaud(session, report, sel)) {
        if (Closed(session)) return {ConnectOutcome::Cancelled, {}};
        report.appendLog(msg::kConnectStoppedBaudSwitch);
        report.showLog();
        return {ConnectOutcome::LinkFailed, {}};
    }
    const ConnectedChip chip = CaughtChip(session, sel.chipType, request.previous);
    // Refuses when the connection was closed in the meantime. The hook and the success text come
    // after it, so a cancelled connection never shows up as connected.
    if (!session.connection.markConnected()) return {ConnectOutcome::Cancelled, {}};
    // Calling an empty std::function would throw, and the default hooks are empty.
    if (hooks.connected) hooks.connected(chip);
    report.appendLog(msg::kConnectOk);
    report.showLog();
    return {ConnectOutcome::Connected, chip};
}

LimitedConnect RunConnectWithin(Session& session, BootReport& report, const ConnectRequest& request,
                                double timeoutSeconds, const std::function<bool()>& stopRequested,
                                const ConnectHooks& hooks) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    LimitedConnect result;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Runs beside RunConnect and checks about every 20 ms. stopRequested is called on this thread
    // with m held, so it should return quickly. When a stop and the deadline fall together,
    // Stopped is recorded.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        while (!done) {
            if (stopRequested())
                result.cutOff = ConnectCutOff::Stopped;
            else if (Clock::now() >= deadline)
                result.cutOff = ConnectCutOff::TimedOut;
            if (result.cutOff != ConnectCutOff::None) {
                // Closing the session is what makes RunConnect return; the watchdog has no other
                // hold on it.
                Disconnect(session);
                return;
            }
            cv.wait_for(lock, milliseconds(20));
        }
    });
    const ConnectResult connected = RunConnect(session, report, request, hooks);
    {
        // The flag changes under m, so the watchdog either sees it before waiting or is woken by
        // the notify.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    // The watchdog uses this function's locals and writes result.cutOff, so it must have ended
    // before result is returned.
    watchdog.join();
    // A cut can land just after RunConnect succeeded, which leaves Connected together with a
    // cutOff that is not None. Callers need to look at cutOff too.
    result.outcome = connected.outcome;
    result.chip = connected.chip;
    return result;
}

// Does not take exchangeMutex itself, so it need not wait for SyncOnce to finish its probe.
void Disconnect(Session& session) {
    session.connection.markClosed();
    session.link.ClosePort();
    session.dtrPulseDone = false;
}

// Unlike Disconnect, leaves the port open for the running application.
void ApplicationStarted(Session& session) {
    session.connection.markApplicationRunning();
    session.dtrPulseDone = false;
}

}  // namespace vesk::boot
