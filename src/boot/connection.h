#pragma once
// The connection: from a port opened at the chip's opening rate to a boot
// loader that answers at the chosen rate with an accepted identity. The
// window's connect worker and the command line run the same procedure.

#include <ctime>
#include <functional>

#include "boot/boot_report.h"
#include "boot/connected_chip.h"
#include "boot/session.h"

namespace vesk::boot {

enum class ConnectOutcome {
    Connected,     // "    Connect OK! \r\n": port open at the final rate
    Cancelled,     // Close ended it; nothing reported
    ChipRejected,  // identity family not accepted; port left open at the opening rate
    LinkFailed,    // an exchange, the baud switch or the sync write failed; port closed
    Busy,          // another worker or script held the connection
};

// What one connection is asked for: the chip, port and rate, whether a DTR
// pulse resets the chip before the first probe, and the chip connected
// before on this session, whose addresses a chip type that leaves them
// unchanged keeps.
struct ConnectRequest {
    ChipSelection selection;
    bool dtrReset = false;
    ConnectAddresses previous{0, 0};
};

// How a connection ended and, when it connected, the chip it caught.
struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::Cancelled;
    ConnectedChip chip;
};

struct ConnectHooks {
    // Called once with the chip caught, right before "    Connect OK! \r\n":
    // the window keeps the chip for its buttons' steps and enables them. May
    // be empty.
    std::function<void(const ConnectedChip&)> connected;
};

enum class SyncResult { Answered, NoAnswer, WriteFailed };

inline constexpr uint32_t kSyncReadTimeoutMs = 6;
inline constexpr uint32_t kDtrPulseMs = 8;
inline constexpr uint32_t kAfterSyncPauseMs = 5;

// One sync probe (0x7E 0x7E, answer 0xAA 0xBB), waiting kSyncReadTimeoutMs for
// the answer. Before the connection's first probe (dtrPulseDone), when
// `dtrReset`, pulses DTR for 8 ms. A failed write closes the port. When the
// write fails, `writeFailure` (if given) says how.
SyncResult SyncOnce(Session& session, bool dtrReset, link::Transfer* writeFailure = nullptr);

// Moves the boot loader and the port from the opening rate to
// selection.baudText by the chip table's rule, unless the identity suppresses
// it. False when the switch exchange or the reopen failed (message box shown,
// port closed) or when the connection was closed meanwhile (nothing shown).
bool SwitchBaud(Session& session, BootReport& report, const ChipSelection& selection);

// The chip just identified as `chipType`: its flash size code, and its
// addresses from that code and codeImage.startAddress (those the chip table
// leaves unchanged kept from `previous`).
ConnectedChip CaughtChip(Session& session, const std::string& chipType, ConnectAddresses previous);

// Opens selection.portName at the opening rate of selection.chipType: 0 when
// it opened, else the errno that ReportOpenFailureReasons explains.
int OpenAtOpeningRate(Session& session, const ChipSelection& selection);

// The status-log header of one connection attempt: the rule line, the date,
// the chip count (incremented here) and the line settings at `baudText`,
// then "0: Connecting ..............\r\n", and shows the log.
void AppendConnectHeader(Session& session, BootReport& report, const std::string& baudText,
                         const std::tm& localTime);
// The same at the local time now.
void AppendConnectHeader(Session& session, BootReport& report, const std::string& baudText);

// The connect worker's steps once Open opened the port at the opening rate
// (connection Connecting): sync until answered or closed, identity, chip
// check, baud switch, addresses, the connection Connected,
// hooks.connected, "    Connect OK! \r\n". Stops at the first failure:
// no "Connect OK!" and no enabling after a failed identity query or baud
// switch; the log says why. Holds the connection for its whole run. Once the
// connection is closed (Close) it shows no more boxes.
ConnectResult RunConnect(Session& session, BootReport& report, const ConnectRequest& request,
                         const ConnectHooks& hooks = {});

// Which watchdog limit of RunConnectWithin ended the connection, if any.
enum class ConnectCutOff { None, TimedOut, Stopped };

struct LimitedConnect {
    ConnectOutcome outcome = ConnectOutcome::Cancelled;
    ConnectCutOff cutOff = ConnectCutOff::None;  // not None: outcome is what the cut left
    ConnectedChip chip;                          // when outcome is Connected
};

// RunConnect for the front ends without a Close button (the command line, the
// production station): the connection waits for the boot loader without
// limit, so a watchdog ends it through Disconnect, as Close would, once
// `timeoutSeconds` have passed or `stopRequested` returns true (asked every
// 20 ms from the watchdog's thread).
LimitedConnect RunConnectWithin(Session& session, BootReport& report, const ConnectRequest& request,
                                double timeoutSeconds, const std::function<bool()>& stopRequested,
                                const ConnectHooks& hooks = {});

// Ends the connection, from Close, a removed adapter, the run that ends a
// programming cycle or the command line: marks it closed first (a worker
// whose exchange the close cuts short then reports nothing), closes the port
// and clears dtrPulseDone: the next connection pulses DTR when it is asked to.
void Disconnect(Session& session);

// The chip confirmed Run App: the application runs on the open port, and the
// next connection pulses DTR when it is asked to.
void ApplicationStarted(Session& session);

}  // namespace vesk::boot
