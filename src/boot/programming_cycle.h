#pragma once
// The programming cycle: everything from a closed port to a running
// application, as one table of steps that every front end runs.
//
//   step      what it does                                       fails as
//   Open      connection header; the port at the chip's opening  LinkLost
//             rate (the open failure's reasons); the power-on
//             hint unless DTR resets the chip
//   Connect   sync probes (a DTR pulse first when asked) within  TimedOut, Stopped,
//             the deadline a stop ends; identity check; baud      Refused (identity),
//             switch                                              LinkLost
//   Fit       the code image fits the flash the chip reported    Refused
//   Prepare   the front end's own step once the chip is          Refused
//             accepted (the station's serial number)
//   Erase     the chosen areas                                   Refused, LinkLost
//   Write     (the front end reads its files again first, and    Refused, LinkLost, Stopped
//             the fit check follows) code, data, EEPROM as
//             chosen, with progress
//   Verify    the chip checks the image's CRC                    Refused, LinkLost
//   Run       the application starts                             Refused, LinkLost
//
// A stop asked for between two steps ends the cycle there (Stopped, the step
// not begun). Fit and Prepare run on the caller's thread; the steps that talk
// to the chip run where the front end's runStep hook puts them (the window:
// on its worker, waited for with the window live), else there too. The cycle leaves the connection
// as its last step left it; the run that ends a cycle of the command line or the station
// disconnects. Front ends map the outcome to exit codes, tiles or log lines; what the chip and the
// link said has already gone through their report.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "boot/boot_report.h"
#include "boot/connected_chip.h"
#include "boot/download.h"
#include "boot/operations.h"
#include "boot/session.h"

namespace vesk::boot {

enum class CycleStep { Open, Connect, Fit, Prepare, Erase, Write, Verify, Run };

enum class FailureKind {
    None,
    Refused,   // the chip refused or failed a step, or it is the wrong chip
    LinkLost,  // the port would not open, a reply never came, the adapter went
    Stopped,   // the front end asked the cycle to stop
    TimedOut,  // the boot loader did not answer within the connection's deadline
};

// What the run at the end does with the connection.
enum class RunMode {
    None,          // no run step
    Disconnect,    // the run that ends a cycle
    KeepPortOpen,  // Run App: the port stays open and what the application prints is read
};

// What one cycle does to one chip: its only input besides the session's
// link and images.
struct CyclePlan {
    ChipSelection selection;  // chip type, port, baud text
    bool dtrReset = false;    // reset the chip by a DTR pulse instead of asking for power-on
    // How long catching the boot loader may take; none: until the front end
    // closes the connection (the window's Close).
    std::optional<double> connectSeconds = 10;
    bool connect = true;  // false: the connection is open already
    // The chip connected earlier on this session: what the steps work on
    // when `connect` is false, and the addresses a new connection keeps where
    // the chip table leaves them unchanged.
    ConnectedChip chip;
    bool erase = false;
    bool write = false;
    bool verify = false;
    RunMode run = RunMode::None;
    ImageKinds kinds;         // which images are erased and written
    UnusableImages unusable;  // images whose reload failed: not sent
};

struct CycleHooks {
    // A step begins (after the stop check that could have ended the cycle).
    std::function<void(CycleStep)> stepStarted;
    // Asked between steps, between blocks and while catching the boot loader.
    std::function<bool()> stopRequested;
    // The write's progress bar, in units of 16 bytes.
    std::function<void(uint32_t high)> progressRange;
    std::function<void(uint32_t position)> progressPosition;
    // The Connect step caught an accepted chip, right before it says
    // "Connect OK!" (the window keeps it and enables its operations).
    std::function<void(const ConnectedChip&)> connected;
    // The Prepare step: the chip is accepted and its image fits; nothing is
    // erased yet. A returned text refuses the chip with that reason.
    std::function<std::optional<std::string>(Session&)> prepare;
    // The chip confirmed the run, before its reply is interpreted.
    std::function<void()> applicationStarted;
    // A step's work ended, on the thread that ran it: `kind` None when it was
    // done. Not called for a step a stop, the runner or readImages refused
    // before its work.
    std::function<void(CycleStep, FailureKind)> stepEnded;
    // Runs the work of a step that talks to the chip, through the report it
    // is handed (the window: its worker's report, silent after Close), and
    // returns once the work ended. A runner that does not call `work`
    // refuses the step and has said why. Without it the work runs at once
    // through the cycle's report.
    std::function<void(CycleStep, const std::function<void(BootReport&)>& work)> runStep;
    // Before the Write step, on the caller's thread: the front end reads its
    // image files again (the window: they may have changed since they were
    // chosen). The images that are not to be sent, or nothing to refuse the
    // write (it has said why). A code image read again is checked to fit.
    std::function<std::optional<UnusableImages>()> readImages;
};

// The one result of a cycle.
struct CycleOutcome {
    std::optional<CycleStep> failedStep;  // empty when every step succeeded
    FailureKind kind = FailureKind::None;
    // Why it failed: the Prepare hook's text, else the failing step's last
    // reason line (the block refused with its address and status), else its
    // last message box. Empty for Stopped and
    // TimedOut, whose words belong to the front end.
    std::string reason;

    // What the chip reported (empty when no identity came).
    std::string identity;
    std::string familyWord;
    std::optional<uint8_t> flashSizeCode;
    // The Connect step's result: the chip it caught and accepted.
    std::optional<ConnectedChip> chip;
    std::optional<bool> verifyPassed;  // set once a verify was answered
    int openError = 0;                 // the errno of a port that did not open

    bool ok() const { return !failedStep; }
};

// The name a step has in records, JSON and logs: the connection's two steps
// are one "connect", and a fit check refuses the "write".
std::string_view CycleStepName(CycleStep step);

// Runs `plan` on `session`, the connection held by the caller where it is
// not made here (Connect holds it itself while it catches the boot loader).
CycleOutcome RunProgrammingCycle(Session& session, BootReport& report, const CyclePlan& plan,
                                 const CycleHooks& hooks = {});

// One step of the table on its own, for the window's buttons: Open and
// Connect (Open's worker), Fit, Erase, Write, Verify and Run. The outcome is
// that of a cycle of this one step.
CycleOutcome RunCycleStep(Session& session, BootReport& report, CycleStep step,
                          const CyclePlan& plan, const CycleHooks& hooks = {});

}  // namespace vesk::boot
