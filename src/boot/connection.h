#pragma once
// The connection: from a port opened at the chip's opening rate to a boot
// loader that answers at the chosen rate with an accepted identity. The
// window's connect worker and the command line run the same procedure.

#include <ctime>
#include <functional>

#include "boot/boot_report.h"
#include "boot/session.h"

namespace vesk::boot {

enum class ConnectOutcome {
    Connected,     // "    Connect OK! \r\n": port open at the final rate
    Cancelled,     // Close ended it; nothing reported
    ChipRejected,  // identity family not accepted; port left open at the opening rate
    LinkFailed,    // an exchange, the baud switch or the sync write failed; port closed
    Busy,          // another worker or script held the connection
};

struct ConnectHooks {
    // Called once, right before "    Connect OK! \r\n": enable the operation
    // buttons. May be empty.
    std::function<void()> enableOperations;
};

enum class SyncResult { Answered, NoAnswer, WriteFailed };

inline constexpr uint32_t kSyncReadTimeoutMs = 6;
inline constexpr uint32_t kDtrPulseMs = 8;
inline constexpr uint32_t kAfterSyncPauseMs = 5;

// One sync probe (0x7E 0x7E, answer 0xAA 0xBB), waiting kSyncReadTimeoutMs for
// the answer. Before the connection's first probe, when ctx.dtrReset is set,
// pulses DTR for 8 ms. A failed write closes the port.
// When the write fails, `writeFailure` (if given) says how.
SyncResult SyncOnce(Session& session, link::Transfer* writeFailure = nullptr);

// Moves the boot loader and the port from the opening rate to
// selection.baudText by the chip table's rule, unless the identity suppresses
// it. False when the switch exchange or the reopen failed (message box shown,
// port closed) or when the connection was closed meanwhile (nothing shown).
bool SwitchBaud(Session& session, BootReport& report);

// Sets infoBlockAddress and imageBaseAddress for selection.chipType from the
// identity's flash size code and codeImage.startAddress.
void SetConnectAddresses(Session& session);

// Opens selection.portName at the chip's opening rate: 0 when it opened,
// else the errno that ReportOpenFailureReasons explains.
int OpenAtOpeningRate(Session& session);

// The status-log header of one connection attempt: the rule line, the date,
// the chip count (incremented here) and the line settings, then
// "0: Connecting ..............\r\n", and shows the log.
void AppendConnectHeader(Session& session, BootReport& report, const std::tm& localTime);
// The same at the local time now.
void AppendConnectHeader(Session& session, BootReport& report);

// The connect worker's steps once Open opened the port at the opening rate
// (connection Connecting): sync until answered or closed, identity, chip
// check, baud switch, addresses, the connection Connected,
// hooks.enableOperations, "    Connect OK! \r\n". Stops at the first failure:
// no "Connect OK!" and no enabling after a failed identity query or baud
// switch; the log says why. Holds the connection for its whole run. Once the
// connection is closed (Close) it shows no more boxes.
ConnectOutcome RunConnect(Session& session, BootReport& report, const ConnectHooks& hooks);

// Which watchdog limit of RunConnectWithin ended the connection, if any.
enum class ConnectCutOff { None, TimedOut, Stopped };

struct LimitedConnect {
    ConnectOutcome outcome = ConnectOutcome::Cancelled;
    ConnectCutOff cutOff = ConnectCutOff::None;  // not None: outcome is what the cut left
};

// RunConnect for the front ends without a Close button (the command line, the
// production station): the connection waits for the boot loader without
// limit, so a watchdog ends it through Disconnect, as Close would, once
// `timeoutSeconds` have passed or `stopRequested` returns true (asked every
// 20 ms from the watchdog's thread).
LimitedConnect RunConnectWithin(Session& session, BootReport& report, double timeoutSeconds,
                                const std::function<bool()>& stopRequested);

// Ends the connection, from Close, a removed adapter, the run that ends a
// programming cycle or the command line: marks it closed first (a worker
// whose exchange the close cuts short then reports nothing), closes the port
// and clears dtrPulseDone and ctx.dtrReset, so the next connect pulses DTR
// only when the box is ticked again.
void Disconnect(Session& session);

// The chip confirmed Run App: the application runs on the open port, and the
// next connect pulses DTR only when the box is ticked again.
void ApplicationStarted(Session& session);

}  // namespace vesk::boot
